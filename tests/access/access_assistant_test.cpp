// The assistant's collections through the rules, for every role in its own school and another one: prompt
// records of a school and platform-wide ones, private conversations, usage events and the daily counters.
#include "access_test_support.h"

#include "veltra/platform/access_rules.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// A change of an existing record as its writers make it: naming the version of the copy it was read at, so that
// only the access rule decides.
PlatformResult<void> assistantChange(DocumentStore &raw, DocumentStore &store, const QString &path, Json data, bool merge)
{
    // Read through the raw store, so that a role which may not read the record still reaches the
    // decision on its write.
    const auto held = QCoro::waitFor(raw.get(path));
    // A missing record is no error here: it comes back with `exists` false and is handled by the
    // precondition below.
    if (!held) {
        return std::unexpected(held.error());
    }
    WriteBatch batch;
    // An existing record is held to the syncRevision it was read with, or to null when it has
    // none, as with the records dataOf() makes. For an absent one the precondition names no field
    // and asks that it still be absent. Since nothing writes between the read and the commit, the
    // precondition holds and a refusal comes from the rule.
    batch.write(WriteOperation {WriteOperation::Kind::Set, path, std::move(data), merge,
                                WritePrecondition {held->exists, held->exists ? QStringLiteral("syncRevision") : QString(),
                                                   held->exists ? held->data.value("syncRevision", Json()) : Json()}});
    return QCoro::waitFor(store.commit(std::move(batch)));
}

// A role missing from this list is not tried by the role matrix. The first five have rights of
// their own in assistantExpected(); the other ten are treated alike there, as plain members.
const QStringList kAssistantRoles {
    QStringLiteral("superadmin"),       QStringLiteral("schooladmin"),   QStringLiteral("campusadmin"),
    QStringLiteral("principal"),        QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
    QStringLiteral("classteacher"),     QStringLiteral("accountant"),    QStringLiteral("librarian"),
    QStringLiteral("receptionist"),     QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
    QStringLiteral("hrmanager"),        QStringLiteral("parent"),        QStringLiteral("student")};

// The order must match kAssistantOpNames, which is indexed by the enumerator's value.
enum class AssistantOp { read, query, write, remove, add };
const char *const kAssistantOpNames[] = {"read", "query", "write", "delete", "add"};

// Own and other refer to the record's userId compared with the signed-in actor, not to the school.
// The order must match kAssistantDocNames.
enum class AssistantDoc { schoolPrompt, globalPrompt, ownConversation, otherConversation, ownEvent, otherEvent, counter };
const char *const kAssistantDocNames[] = {"school prompt", "global prompt", "own conversation", "other's conversation",
                                          "own event", "other's event", "counter"};

// What the rules are meant to say, written out independently of them.
bool assistantExpected(const QString &role, bool ownSchool, AssistantDoc doc, AssistantOp op)
{
    // The operator is kept apart from the administrators below, because its rights do not depend
    // on the school.
    const bool isOperator = role == QLatin1String("superadmin");
    const bool admin = QStringList {QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
                                    QStringLiteral("principal"), QStringLiteral("viceprincipal")}
                           .contains(role);
    const bool reads = op == AssistantOp::read || op == AssistantOp::query;
    switch (doc) {
    case AssistantDoc::schoolPrompt:
        // Members of the school may read its prompts, while changing or deleting them takes an
        // administrator of that school.
        return isOperator || (ownSchool && (reads || admin));
    case AssistantDoc::globalPrompt:
        // There is no school to compare, so any role reads it; a school's administrator gets no
        // right to change it.
        return isOperator || reads;
    case AssistantDoc::ownConversation:
        // Ownership alone decides: the school is not looked at, so a teacher of S1 also reaches an
        // own conversation stored under S2.
        return true;
    case AssistantDoc::otherConversation:
        // This holds for the operator too, which is why isOperator is not consulted here.
        return false;
    case AssistantDoc::ownEvent:
    case AssistantDoc::otherEvent:
        if (isOperator) {
            return true;
        }
        // Adding is the one thing a plain member may do with events, and only in its own name and
        // school. An accountant of S1 may add its event there but not read it back, and an
        // administrator may read events but not change or delete them.
        if (op == AssistantOp::add) {
            return ownSchool && doc == AssistantDoc::ownEvent;
        }
        return reads && admin && ownSchool;
    case AssistantDoc::counter:
        // Members take one request at a time (ConversationsAndEventsKeepTheirOwner); a write of any other
        // figure and a removal are the administrators'.
        return isOperator || (ownSchool && (reads || admin));
    }
    return false;
}

class AccessAssistantTest : public test::AccessTest
{
protected:
    // Ids are fixed by kind and school, so seeding again overwrites the same record. The
    // platform-wide prompt ignores the school and has one path for both.
    static QString pathOf(AssistantDoc doc, const QString &school)
    {
        switch (doc) {
        case AssistantDoc::schoolPrompt:
            return QStringLiteral("ai_prompts/P_") + school;
        case AssistantDoc::globalPrompt:
            return QStringLiteral("ai_prompts/P_global");
        case AssistantDoc::ownConversation:
            return QStringLiteral("campus_sage_conversations/C_own_") + school;
        case AssistantDoc::otherConversation:
            return QStringLiteral("campus_sage_conversations/C_other_") + school;
        case AssistantDoc::ownEvent:
            return QStringLiteral("ai_usage_events/E_own_") + school;
        case AssistantDoc::otherEvent:
            return QStringLiteral("ai_usage_events/E_other_") + school;
        case AssistantDoc::counter:
            // The id joins school and day, and the day must agree with the one dataOf() stores.
            return QStringLiteral("ai_usage_counters/") + school + QStringLiteral("_2026-03-15");
        }
        return {};
    }

    // The document as stored (and as a writer sends it) for that actor.
    static Json dataOf(AssistantDoc doc, const QString &school, const QString &actor)
    {
        const std::string s = school.toStdString();
        const std::string own = actor.toStdString();
        switch (doc) {
        case AssistantDoc::schoolPrompt:
            return Json {{"key", "school.note"}, {"scope", "school"}, {"schoolId", s}, {"body", "Be kind."}};
        case AssistantDoc::globalPrompt:
            // Having no schoolId is what sets a platform-wide prompt apart from a school's.
            return Json {{"key", "system.core"}, {"scope", "system"}, {"body", "Core."}};
        case AssistantDoc::ownConversation:
            return Json {{"title", "Fees"}, {"userId", own}, {"schoolId", s}, {"messages", Json::array()}};
        case AssistantDoc::otherConversation:
            // The same userId is used by the query in attempt(), so that query asks for a record
            // that does exist.
            return Json {{"title", "Fees"}, {"userId", "someone_else"}, {"schoolId", s}, {"messages", Json::array()}};
        case AssistantDoc::ownEvent:
            return Json {{"providerId", "gemini"}, {"userId", own}, {"schoolId", s}, {"success", true}};
        case AssistantDoc::otherEvent:
            return Json {{"providerId", "gemini"}, {"userId", "someone_else"}, {"schoolId", s}, {"success", true}};
        case AssistantDoc::counter:
            // Carries no count per user, and sending it back leaves `reserved` at 3. A member's
            // write of it is therefore not the taking of one request and is expected to be
            // refused.
            return Json {{"schoolId", s}, {"day", "2026-03-15"}, {"reserved", 3}};
        }
        return Json::object();
    }

    // Answers nothing when the operation was allowed and the error when it was not. The records
    // must have been seeded just before, or a missing record could pass for a refusal.
    std::optional<PlatformError> attempt(AssistantDoc doc, const QString &school, const QString &actor, AssistantOp op)
    {
        const QString path = pathOf(doc, school);
        const QString collection = documentpath::collectionOf(path);
        switch (op) {
        case AssistantOp::read: {
            const auto got = wait(store->get(path));
            return got ? std::nullopt : std::optional(got.error());
        }
        case AssistantOp::query: {
            // Each collection as its readers ask it: prompts whole, conversations by owner, the rest by school.
            Query query(collection);
            if (collection == QLatin1String("campus_sage_conversations")) {
                query = query.whereEqualTo(QStringLiteral("userId"),
                                           doc == AssistantDoc::ownConversation ? actor.toStdString() : "someone_else");
            } else if (collection != QLatin1String("ai_prompts")) {
                query = query.whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
            }
            // The store may refuse the whole query or answer it without the records the caller may
            // not see. Prompts are asked for without a filter, so an S1 teacher's query can
            // succeed while P_S2 is missing from it.
            const auto got = wait(store->runQuery(query));
            if (!got) {
                return got.error();
            }
            const bool found = std::any_of(got->docs.begin(), got->docs.end(),
                                           [&](const DocumentSnapshot &d) { return d.path == path; });
            // A record left out counts as a refusal, so it gets the error code of one and the
            // caller can treat both outcomes alike.
            return found ? std::nullopt
                         : std::optional(PlatformError {QStringLiteral("permission-denied"), QStringLiteral("left out")});
        }
        case AssistantOp::write: {
            Json changed = dataOf(doc, school, actor);
            // An extra field makes this a real change while the owner and school stay as they
            // were, so the rules on moving a record do not come into play.
            changed["note"] = "changed";
            const auto written = assistantChange(*raw, *store, path, changed, false);
            return written ? std::nullopt : std::optional(written.error());
        }
        case AssistantOp::remove: {
            const auto removed = wait(store->remove(path));
            return removed ? std::nullopt : std::optional(removed.error());
        }
        case AssistantOp::add: {
            // Goes to the collection, not the fixed path, so the new record gets an id of its own
            // and the seeded one is untouched. Records added here pile up during the test, which
            // is harmless because the query case looks for one exact path.
            const auto added = wait(store->add(collection, dataOf(doc, school, actor)));
            return added ? std::nullopt : std::optional(added.error());
        }
        }
        return std::nullopt;
    }
};

} // namespace

// Tries each role on each kind of record in both schools: 7 kinds with 4 operations plus 2 kinds
// of event to add make 30 attempts, times 2 schools and 15 roles, 900 in all. Each outcome is
// compared with assistantExpected().
TEST_F(AccessAssistantTest, RolesBySchoolAndOperation)
{
    const AssistantDoc docs[] = {AssistantDoc::schoolPrompt, AssistantDoc::globalPrompt, AssistantDoc::ownConversation,
                                 AssistantDoc::otherConversation, AssistantDoc::ownEvent, AssistantDoc::otherEvent,
                                 AssistantDoc::counter};
    for (const QString &role : kAssistantRoles) {
        const QString actor = QStringLiteral("actor_") + role;
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        // The operator's profile names no school, so for it S1 and S2 are both expected to be
        // open.
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = "S1";
        }
        signInAs(actor, profile);
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            for (const AssistantDoc doc : docs) {
                for (const AssistantOp op : {AssistantOp::read, AssistantOp::query, AssistantOp::write,
                                             AssistantOp::remove, AssistantOp::add}) {
                    // Creating conversations and counters depends on the values written, which the
                    // tests below go through.
                    if (op == AssistantOp::add && doc != AssistantDoc::ownEvent && doc != AssistantDoc::otherEvent) {
                        continue;
                    }
                    // Seeded anew before each attempt, because an allowed write or delete would
                    // change what the next one finds. Both schools are filled, so that a query
                    // across the collection has something to leave out.
                    for (const QString &seeded : {QStringLiteral("S1"), QStringLiteral("S2")}) {
                        for (const AssistantDoc each : docs) {
                            put(pathOf(each, seeded), dataOf(each, seeded, actor));
                        }
                    }
                    const auto error = attempt(doc, school, actor, op);
                    // Checks both directions: a right that is missing fails here just as one that
                    // goes too far.
                    EXPECT_EQ(!error.has_value(), assistantExpected(role, own, doc, op))
                        << role.toStdString() << ' ' << school.toStdString() << ' ' << kAssistantDocNames[int(doc)] << ' '
                        << kAssistantOpNames[int(op)] << ": " << (error ? error->toString().toStdString() : "allowed");
                    if (error) {
                        // The refusal must be one of access; a stale version or a missing record
                        // would also give an error, but prove nothing about the rules.
                        EXPECT_TRUE(denied(*error)) << error->toString().toStdString();
                    }
                }
            }
        }
    }
}

TEST_F(AccessAssistantTest, ConversationsAndEventsKeepTheirOwner)
{
    signInAs(QStringLiteral("teacher_1"), Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true},
                                               {"approvalStatus", "approved"}});
    // A conversation cannot be handed to someone else, nor created in another's name.
    put(QStringLiteral("campus_sage_conversations/C1"), Json {{"userId", "teacher_1"}, {"title", "Mine"}});
    // The teacher owns the stored record, so the rule has to look at the new userId as well as the
    // old one.
    EXPECT_FALSE(wait(store->update(QStringLiteral("campus_sage_conversations/C1"), Json {{"userId", "teacher_2"}})));
    EXPECT_FALSE(wait(store->add(QStringLiteral("campus_sage_conversations"), Json {{"userId", "teacher_2"}})));
    // The same call as the refused one before it except for the userId, which shows that the
    // owner's name makes the difference.
    EXPECT_TRUE(wait(store->add(QStringLiteral("campus_sage_conversations"), Json {{"userId", "teacher_1"}})));
    // A query that is not kept to the caller's own conversations is refused.
    EXPECT_FALSE(wait(store->runQuery(Query(QStringLiteral("campus_sage_conversations")))));
    // Narrowing to the caller's own school is not enough. Such a query is refused outright instead
    // of being answered with the hidden records left out.
    EXPECT_FALSE(wait(store->runQuery(Query(QStringLiteral("campus_sage_conversations"))
                                          .whereEqualTo(QStringLiteral("schoolId"), "S1"))));
    // An administrator neither moves a school prompt into the platform-wide records nor takes a platform-wide
    // one over for the school.
    signInAs(QStringLiteral("admin_1"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                             {"approvalStatus", "approved"}});
    // Replaces the record instead of merging, so a field missing from `data` disappears from it;
    // the prompt checks below rely on that.
    const auto change = [this](const QString &path, Json data) {
        return assistantChange(*raw, *store, path, std::move(data), false).has_value();
    };
    put(QStringLiteral("ai_prompts/P1"), Json {{"schoolId", "S1"}, {"body", "x"}});
    // Leaving out schoolId would turn the school's prompt into a platform-wide one.
    EXPECT_FALSE(change(QStringLiteral("ai_prompts/P1"), Json {{"body", "y"}}));
    // The same change with its schoolId kept goes through, so the refusal before it was about the
    // move and not the new text.
    EXPECT_TRUE(change(QStringLiteral("ai_prompts/P1"), Json {{"schoolId", "S1"}, {"body", "y"}}));
    put(QStringLiteral("ai_prompts/G1"), Json {{"key", "system.core"}, {"body", "core"}});
    // The new copy alone would look like an ordinary prompt of S1; the stored one has no schoolId,
    // so the rule must consider both.
    EXPECT_FALSE(change(QStringLiteral("ai_prompts/G1"), Json {{"schoolId", "S1"}, {"body", "mine"}}));
}

// Each case states the counter before, the write a student attempts and whether it may pass. An
// accepted write raises `reserved` by exactly one, raises the student's own entry in `byUser` by
// one within its share, and leaves the other entries, the day and the school alone.
TEST_F(AccessAssistantTest, AMemberTakesOneRequestOfTheDailyCounterAtATime)
{
    signInAs(QStringLiteral("student_1"), Json {{"role", "student"}, {"schoolId", "S1"}, {"approved", true},
                                               {"approvalStatus", "approved"}});
    const QString path = QStringLiteral("ai_usage_counters/S1_2026-03-15");
    const Json day {{"schoolId", "S1"}, {"day", "2026-03-15"}};
    // A daily limit of 8: a member's share is 2.
    put(QStringLiteral("ai_settings/S1"), Json {{"schoolId", "S1"}, {"dailyRequestLimit", 8}});
    // Builds a `byUser` map with the student's count set in a copy of the others' counts: mine(1,
    // {"other": 3}) gives other 3 and student_1 1.
    const auto mine = [](int n, Json others = Json::object()) {
        others["student_1"] = n;
        return others;
    };
    // Lays the fields over the school and day shared by most cases; a case about a wrong or
    // missing day or school writes its record out in full.
    const auto with = [&](Json fields) {
        Json doc = day;
        doc.update(fields);
        return doc;
    };
    // With a share of 2, raising the own count from 1 to 2 passes, while 2 to 3 is refused
    // although `reserved` only goes from 3 to 4, well below the limit of 8.
    const struct
    {
        const char *name;
        // Empty means that no counter exists yet, so the write creates it.
        std::optional<Json> stored;
        // Empty means that the case removes the counter instead of writing it.
        std::optional<Json> written;
        bool allowed;
    } cases[] = {
        {"create at 1", std::nullopt, with({{"reserved", 1}, {"byUser", mine(1)}}), true},
        {"create at 1 without its own count", std::nullopt, with({{"reserved", 1}}), false},
        {"create at 1 counted to another", std::nullopt, with({{"reserved", 1}, {"byUser", Json {{"other", 1}}}}), false},
        {"create higher", std::nullopt, with({{"reserved", 1000000}, {"byUser", mine(1)}}), false},
        {"create at 0", std::nullopt, with({{"reserved", 0}, {"byUser", mine(1)}}), false},
        {"raise by one", with({{"reserved", 3}, {"byUser", Json {{"other", 3}}}}),
         with({{"reserved", 4}, {"byUser", mine(1, Json {{"other", 3}})}}), true},
        {"raise by one up to its share", with({{"reserved", 3}, {"byUser", mine(1)}}), with({{"reserved", 4}, {"byUser", mine(2)}}), true},
        {"raise past its share", with({{"reserved", 3}, {"byUser", mine(2)}}), with({{"reserved", 4}, {"byUser", mine(3)}}), false},
        {"raise without its own count", with({{"reserved", 3}, {"byUser", mine(1)}}), with({{"reserved", 4}, {"byUser", mine(1)}}), false},
        {"raise another's count", with({{"reserved", 3}, {"byUser", Json {{"other", 3}}}}),
         with({{"reserved", 4}, {"byUser", Json {{"other", 4}}}}), false},
        {"lower another's count", with({{"reserved", 3}, {"byUser", Json {{"other", 3}}}}),
         with({{"reserved", 4}, {"byUser", mine(1, Json {{"other", 0}})}}), false},
        {"raise by two", with({{"reserved", 3}, {"byUser", mine(0)}}), with({{"reserved", 5}, {"byUser", mine(1)}}), false},
        {"lower", with({{"reserved", 3}}), with({{"reserved", 0}, {"byUser", mine(1)}}), false},
        {"raise and move the day", with({{"reserved", 3}}),
         Json {{"schoolId", "S1"}, {"day", "2026-03-16"}, {"reserved", 4}, {"byUser", mine(1)}}, false},
        {"raise a text", with({{"reserved", "3"}}), with({{"reserved", 4}, {"byUser", mine(1)}}), false},
        {"another school's", Json {{"schoolId", "S2"}, {"reserved", 3}},
         Json {{"schoolId", "S2"}, {"reserved", 4}, {"byUser", mine(1)}}, false},
        {"remove", with({{"reserved", 3}}), std::nullopt, false},
        // The counter another school's check reads, or another day's, is not made under this school's name.
        {"create under another school's key", std::nullopt, with({{"reserved", 1}, {"byUser", mine(1)}}), false},
        {"create under another day's key", std::nullopt, with({{"reserved", 1}, {"byUser", mine(1)}}), false},
        {"create without a day", std::nullopt, Json {{"schoolId", "S1"}, {"reserved", 1}, {"byUser", mine(1)}}, false},
    };
    for (const auto &c : cases) {
        const std::string name = c.name;
        // These two cases are recognised by their names, so renaming one in the table alone would
        // send it to the usual key, where the same write is the allowed "create at 1".
        const QString at = name == "create under another school's key" ? QStringLiteral("ai_usage_counters/S2_2026-03-15")
            : name == "create under another day's key"                 ? QStringLiteral("ai_usage_counters/S1_2026-03-16")
                                                                        : path;
        (void)wait(raw->remove(at));
        // The key was cleared first, so a case without a stored counter starts from nothing;
        // otherwise the record created by "create at 1" would turn the following creations into
        // changes.
        if (c.stored) {
            put(at, *c.stored);
        }
        // The written document replaces the stored one whole, so a count left out of it would be
        // lost, not kept.
        const auto done = c.written ? wait(store->set(at, *c.written)) : wait(store->remove(at));
        EXPECT_EQ(done.has_value(), c.allowed) << c.name;
    }
}
