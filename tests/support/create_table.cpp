/*
 * Compares what a desk's store does with a write against what the collection's access rule says of
 * it, asked here directly. Both tables lay their fixtures past the rules, then for each role make
 * an account, sign it in and take its access subject over the raw store. The rule is asked before
 * the write goes through the desk, and the raw store is read afterwards to see what was kept. One
 * table tries a single candidate document in every collection; the other crosses existing records
 * with writer names and the roles that own them.
 */
#include "support/create_table.h"

#include "support/link_table_support.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/access_rules.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/failure_watch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QStringList>

#include <map>

namespace veltra::test {

namespace {

constexpr const char *kCreatePassword = "secret-pass-1";

// Both tables run once per entry, and the number of entries is also the threshold of the create
// table's closing check, so a role added here raises it.
const char *const kCreateRoles[] = {"superadmin", "schooladmin", "campusadmin",      "principal",        "viceprincipal",
                                    "teacher",    "classteacher", "accountant",      "librarian",        "receptionist",
                                    "transportmanager", "inventorymanager", "hrmanager", "parent",       "student"};

// A document of the school as the program writes most of them, naming the writer as writers do; each rule takes
// what it reads of it.
Json createCandidate(const QString &uid, const char *role)
{
    // One document goes to every collection, so it carries the fields of several kinds of record
    // at once. The user, the creator and a participant are the caller itself, while kid1, C1 and
    // peer1 match the records that runCreateTable lays down.
    return Json {{"schoolId", "S1"},   {"userId", uid.toStdString()},    {"role", role},
                 {"createdBy", uid.toStdString()}, {"module", "payments"}, {"action", "fee.collect"},
                 {"details", "Receipt R-1"},       {"title", "Entry"},     {"status", "pending"},
                 {"studentId", "kid1"},            {"classId", "C1"},      {"participantIds", Json::array({uid.toStdString(), "peer1"})}};
}

// The document at `path` as the back end holds it (none when missing).
std::optional<Json> createStored(PersonLinkBackend &backend, const QString &path)
{
    // A rule may answer with something that is no document path; that counts as no document and
    // never reaches the store.
    if (!platform::documentpath::isDocumentPath(path)) {
        return std::nullopt;
    }
    // A failed read and a missing document both give an empty result, so a caller cannot tell one
    // from the other.
    const auto got = tableWait(backend.raw()->get(path));
    return got && got->exists ? std::optional(got->data) : std::nullopt;
}

// What the collection's rule says of this create, with the documents it looks at as the back end holds them.
bool createAllowedByTable(PersonLinkBackend &backend, const platform::AccessRule &rule,
                          const platform::AccessSubject &subject, const QString &path, const Json &incoming)
{
    // The request holds plain pointers to the incoming, related and caller documents, so the
    // locals they point to have to live until the rule has answered.
    platform::AccessRequest request;
    request.op = platform::AccessOp::create;
    request.path = path;
    request.subject = subject;
    request.incoming = &incoming;
    std::optional<Json> related;
    if (rule.related) {
        related = createStored(backend, rule.related(request));
        request.related = related ? &*related : nullptr;
        // Nothing else is written along with this create, so the related document is the same
        // before the commit, during it and at its end.
        request.relatedStored = request.related;
        request.relatedAtEnd = request.related;
    }
    std::optional<Json> own;
    if (rule.callerRecord) {
        // Asked after the related document is filled in, so the rule's function gets a request
        // that already holds it.
        own = createStored(backend, rule.callerRecord(request));
        request.callerRecord = own ? &*own : nullptr;
    }
    // A collection whose rule has no write function allows no create.
    return rule.write && rule.write(request);
}

// What the collection's rule says of a change of the record `stored` into `incoming`, with the documents it looks at
// as the back end holds them (the write being the only one of its commit).
bool updateAllowedByTable(PersonLinkBackend &backend, const platform::AccessRule &rule,
                          const platform::AccessSubject &subject, const QString &path, const Json &stored,
                          const Json &incoming)
{
    platform::AccessRequest request;
    request.op = platform::AccessOp::update;
    request.path = path;
    request.subject = subject;
    // Both sides are whole documents: the caller merges its change first, so the rule compares the
    // record before with the record after, not with the bare change.
    request.stored = &stored;
    request.incoming = &incoming;
    std::optional<Json> related;
    if (rule.related) {
        related = createStored(backend, rule.related(request));
        request.related = related ? &*related : nullptr;
        request.relatedStored = request.related;
        request.relatedAtEnd = request.related;
    }
    std::optional<Json> own;
    if (rule.callerRecord) {
        own = createStored(backend, rule.callerRecord(request));
        request.callerRecord = own ? &*own : nullptr;
    }
    // As with creates, a rule without a write function refuses.
    return rule.write && rule.write(request);
}

// The record laid down past the rules as it is; afresh where the collection takes no blind write of a record.
void layDown(PersonLinkBackend &backend, const QString &path, const Json &data)
{
    if (tableWait(backend.raw()->set(path, data)).has_value()) {
        return;
    }
    // Removing the record first lets the set in the same batch lay it down as a new one instead of
    // writing over what is there.
    platform::WriteBatch batch;
    batch.remove(path);
    batch.set(path, data);
    // A failed assertion leaves only this function; the table that called it goes on with the next
    // step.
    ASSERT_TRUE(tableWait(backend.raw()->commit(std::move(batch))).has_value()) << path.toStdString();
}

} // namespace

void runCreateTable(PersonLinkBackend &backend)
{
    // These three records give the rules something to find when they look up the school, the
    // student or the other participant that the candidate names.
    putPastRules(backend, QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}});
    putPastRules(backend, QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "kid1"}});
    putPastRules(backend, QStringLiteral("users/peer1"),
                 Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});

    const platform::AccessRules &rules = platform::AccessRules::standard();
    const QStringList collections = rules.collections();
    int allowedCreates = 0;
    for (const char *role : kCreateRoles) {
        SCOPED_TRACE(role);
        const QString email = QStringLiteral("create-%1@s1.in").arg(QString::fromLatin1(role));
        const QString uid = backend.account(email, QString::fromLatin1(kCreatePassword),
                                            Json {{"role", role}, {"schoolId", "S1"}, {"approved", true},
                                                  {"approvalStatus", "approved"}, {"email", email.toStdString()},
                                                  {"firstName", role}, {"lastName", "Rao"}});
        ASSERT_FALSE(uid.isEmpty());
        const PersonLinkBackend::Desk desk = backend.signIn(email, QString::fromLatin1(kCreatePassword));
        ASSERT_TRUE(desk.store);
        // The caller as the rules see it on this back end.
        const auto control = std::make_shared<platform::AccessControl>(desk.identity, backend.raw());
        const platform::AccessSubject subject = tableWait(control->subject());
        // If the subject were another account, each verdict below would be about the wrong caller.
        ASSERT_EQ(subject.uid, uid);

        const Json candidate = createCandidate(uid, role);
        // The audit trail takes every member's entries (a family's of its payments).
        const platform::AccessRule *audit = rules.find(QStringLiteral("audit_logs"));
        ASSERT_TRUE(audit);
        // Only the rule is asked here; nothing is written to the probe path.
        EXPECT_TRUE(createAllowedByTable(backend, *audit, subject, QStringLiteral("audit_logs/probe"), candidate));

        for (const QString &collection : collections) {
            QString path = collection;
            path.replace(QLatin1Char('*'), QStringLiteral("parent1"));
            path += QStringLiteral("/new_") + QString::fromLatin1(role);
            const platform::AccessRule *rule = rules.find(path);
            ASSERT_TRUE(rule) << path.toStdString();
            // Asked before the write, while the new path is still empty.
            const bool allowed = createAllowedByTable(backend, *rule, subject, path, candidate);
            // A new watch for each collection, so that a failure reported during an earlier create
            // is not counted against this one.
            platform::FailureWatch refusals;
            const auto written = tableWait(desk.store->set(path, candidate));
            EXPECT_EQ(written.has_value(), allowed)
                << role << " creates " << path.toStdString() << ": "
                << (written ? "stored" : written.error().toString().toStdString()) << ", the table says "
                << (allowed ? "yes" : "no");
            // The raw store has the last word: a refusal that still stored the document, or a
            // success that stored none, fails here.
            EXPECT_EQ(createStored(backend, path).has_value(), allowed) << role << " " << path.toStdString();
            if (allowed) {
                ++allowedCreates;
                // A create the rule allows must also go through without a failure being reported
                // on the way; a refused one may report its refusal.
                EXPECT_TRUE(refusals.seen().isEmpty()) << refusals.seen().join(QLatin1Char('\n')).toStdString();
            }
        }
    }
    // The table is not refused wholesale: most roles create somewhere.
    EXPECT_GT(allowedCreates, int(std::size(kCreateRoles)));
}


void runReplacingWriterTable(PersonLinkBackend &backend)
{
    putPastRules(backend, QStringLiteral("schools/S1"), Json {{"active", true}, {"name", "Sunrise"}, {"schoolId", "S1"}});
    // The writers and the roles that own them; nobody owns a repair.
    const struct
    {
        // Handed to the batch as the writer's name, and later looked for in quotes in the
        // refusal's message.
        const char *writer;
        QStringList owners;
    } writers[] = {
        {"restore", {QStringLiteral("superadmin"), QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
                     QStringLiteral("principal"), QStringLiteral("viceprincipal")}},
        {"seeding", {QStringLiteral("superadmin")}},
        {"repair", {}},
    };
    // Records of the school that one role or another changes (held collections among them), and the caller's own
    // profile, which every role changes.
    const struct
    {
        // The paths are the same for all roles, so each case has to lay its record down again
        // before it writes.
        const char *path;
        Json data;
    } records[] = {
        {"fee_structures/fs1", Json {{"schoolId", "S1"}, {"name", "Tuition"}, {"amount", 1000}}},
        {"homeworks/hw1", Json {{"schoolId", "S1"}, {"classId", "C1"}, {"title", "Fractions"}}},
        {"transport_vehicles/tv1", Json {{"schoolId", "S1"}, {"name", "Bus 1"}}},
        {"hr_salary_structures/ss1", Json {{"schoolId", "S1"}, {"name", "Grade A"}}},
        {"school_profile/S1", Json {{"schoolId", "S1"}, {"name", "Sunrise"}}},
    };
    const platform::AccessRules &rules = platform::AccessRules::standard();
    // The second map takes only refusals of changes that the collection's rule would have let
    // through; a write the rule itself refuses is counted in neither.
    std::map<QString, int> storedBy, refusedByWriter;
    for (const char *role : kCreateRoles) {
        SCOPED_TRACE(role);
        const QString email = QStringLiteral("replace-%1@s1.in").arg(QString::fromLatin1(role));
        const Json profile {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"},
                            {"email", email.toStdString()}, {"firstName", role}, {"lastName", "Rao"}};
        const QString uid = backend.account(email, QString::fromLatin1(kCreatePassword), profile);
        ASSERT_FALSE(uid.isEmpty());
        const PersonLinkBackend::Desk desk = backend.signIn(email, QString::fromLatin1(kCreatePassword));
        ASSERT_TRUE(desk.store);
        const auto control = std::make_shared<platform::AccessControl>(desk.identity, backend.raw());
        const platform::AccessSubject subject = tableWait(control->subject());
        ASSERT_EQ(subject.uid, uid);

        std::vector<std::pair<QString, Json>> targets;
        for (const auto &record : records) {
            targets.emplace_back(QString::fromLatin1(record.path), record.data);
        }
        // The profile is a target of its own per role, with the same data the account was made
        // from.
        targets.emplace_back(QStringLiteral("users/") + uid, profile);
        for (const auto &[path, data] : targets) {
            const platform::AccessRule *rule = rules.find(path);
            ASSERT_TRUE(rule) << path.toStdString();
            for (const auto &w : writers) {
                const QString writer = QString::fromLatin1(w.writer);
                // Laid down again for each writer, since a write that went in just before would
                // have left the name as "Replaced".
                layDown(backend, path, data);
                // On the fee structure the name turns from "Tuition" to "Replaced" and firstName
                // is added; on the caller's profile the name is added and firstName keeps its
                // value.
                const Json change {{"name", "Replaced"}, {"firstName", role}};
                // The rule judges the merged record, as the batch below merges its change into the
                // stored one. The change has only top-level keys, so a plain update gives the same
                // result.
                Json after = data;
                after.update(change);
                const bool ruleAllows = updateAllowedByTable(backend, *rule, subject, path, data, after);
                // A principal owns "restore" but not "seeding"; the empty list of "repair" makes
                // this false for every role.
                const bool owner = w.owners.contains(QString::fromLatin1(role));
                platform::WriteBatch batch;
                batch.replace(path, change, writer, platform::SetOptions {true});
                const auto written = tableWait(desk.store->commit(std::move(batch)));
                const std::string trace = std::string(role) + " as \"" + w.writer + "\" on " + path.toStdString();
                // Both halves are needed: a teacher owns none of the three writers, so each of its
                // writes is expected to fail even where the rule allows the change.
                EXPECT_EQ(written.has_value(), ruleAllows && owner)
                    << trace << ": " << (written ? "stored" : written.error().toString().toStdString());
                const auto now = createStored(backend, path);
                ASSERT_TRUE(now.has_value()) << trace;
                // The homework and the profile start without a name, so after a refusal both sides
                // read as an empty string; a name that slipped in would show.
                EXPECT_EQ(now->value("name", std::string()), written ? "Replaced" : data.value("name", std::string()))
                    << trace;
                if (written) {
                    ++storedBy[writer];
                } else {
                    EXPECT_TRUE(written.error().is("permission-denied")) << trace << ": " << written.error().toString().toStdString();
                    if (ruleAllows) {
                        // The collection's rule lets the role change the record: the writer alone refuses it.
                        EXPECT_TRUE(written.error().message.contains(QStringLiteral("\"%1\" writer").arg(writer)))
                            << trace << ": " << written.error().toString().toStdString();
                        ++refusedByWriter[writer];
                    }
                }
            }
        }
        // Ends the role with its profile as the account was made, whatever the last write did to
        // it.
        layDown(backend, QStringLiteral("users/") + uid, profile);
    }
    // The table decides something: each owned writer goes in somewhere, and roles the rules let change a record are
    // kept from each writer that is not theirs.
    EXPECT_GT(storedBy[QStringLiteral("restore")], 0);
    EXPECT_GT(storedBy[QStringLiteral("seeding")], 0);
    // A writer that never got a count has no entry, and the lookup then gives 0.
    EXPECT_EQ(storedBy[QStringLiteral("repair")], 0);
    for (const char *writer : {"restore", "seeding", "repair"}) {
        EXPECT_GT(refusedByWriter[QString::fromLatin1(writer)], 0) << writer;
    }
}

} // namespace veltra::test
