// The building blocks of the access table and the lookup of rules by path.
#include "veltra/platform/access_rules.h"

#include "veltra/platform/document_store.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/record_catalogue.h"

#include <QVarLengthArray>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace veltra::platform {

namespace {

// Calls `visit` with each "/"-separated segment of `text`, empty ones included (as QString::split does).
template<typename Visit>
void accessKitForEachSegment(QStringView text, Visit visit)
{
    qsizetype start = 0;
    while (true) {
        const qsizetype slash = text.indexOf(u'/', start);
        if (slash < 0) {
            // The text after the last slash is a segment too, so "a/" gives "a" and an empty
            // segment, and an empty text gives one empty segment. The visitor therefore runs at
            // least once.
            visit(text.mid(start));
            return;
        }
        visit(text.mid(start, slash - start));
        start = slash + 1;
    }
}

} // namespace

// Counts from zero, so in "schools/s1/items" index 1 is "s1". An index outside the path gives a
// null string rather than an error, which lets callers compare the result without checking the
// path's length first.
QString AccessRequest::segment(int index) const
{
    const QStringList parts = path.split(QLatin1Char('/'));
    return index >= 0 && index < parts.size() ? parts[index] : QString();
}

// Empty for a collection path. Predicates that take the school or the student from the document's
// id rely on this and must treat an empty id as no match.
QString AccessRequest::documentId() const
{
    return documentpath::isDocumentPath(path) ? documentpath::documentId(path) : QString();
}

// The text comes back trimmed, and an absent document, an absent field and a value that is not a
// string all give the same empty string.
QString AccessRequest::storedText(const char *name) const
{
    return rules::text(stored, name);
}

QString AccessRequest::incomingText(const char *name) const
{
    return rules::text(incoming, name);
}

AccessRules::AccessRules(std::vector<AccessRule> collections, std::vector<StorageRule> storage)
    : m_collections(std::move(collections))
    , m_storage(std::move(storage))
{
}

QString AccessRules::collectionKey(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    // Collections and document ids alternate along a path, so an even count of segments means that
    // it ends in a document id.
    if (parts.size() % 2 == 0) {
        parts.removeLast();
    }
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        parts[i] = QStringLiteral("*");
    }
    return parts.join(QLatin1Char('/'));
}

// Each pattern is named once, in the order of its first rule, even when several rules share it.
QStringList AccessRules::collections() const
{
    QStringList names;
    for (const AccessRule &rule : m_collections) {
        if (!names.contains(rule.collection)) {
            names.append(rule.collection);
        }
    }
    return names;
}

// Returns the first rule whose pattern matches, so the order of the table decides between
// overlapping patterns. The pointer leads into this object's own vector and is valid only as long
// as that is; null means that no rule covers the path.
const AccessRule *AccessRules::find(const QString &path) const
{
    // A document's deletion mark is read under the rule of the document (the mark holds its fields).
    if (path.contains(QLatin1String(documentpath::kDeletionMarksSuffix))) {
        QString marked = path;
        marked.replace(QLatin1String(documentpath::kDeletionMarksSuffix) + QLatin1Char('/'), QStringLiteral("/"));
        if (documentpath::isDeletionMarksCollection(marked)) {
            marked = documentpath::markedCollectionOf(marked);
        }
        // Recursing only on a changed path ends the recursion: a path that the replacement leaves
        // as it was falls through to the ordinary match below instead of calling itself again.
        if (marked != path) {
            return find(marked);
        }
    }
    // The path's collection key ("schools/*/inventory_items"), segment by segment, and each rule's pattern
    // compared with it in place: this runs for every document a query answers.
    QVarLengthArray<QStringView, 8> key;
    accessKitForEachSegment(path, [&key](QStringView segment) { key.push_back(segment); });
    if (key.size() % 2 == 0) {
        key.removeLast();
    }
    for (qsizetype i = 1; i < key.size(); i += 2) {
        // Because ids are replaced here, a pattern has to write "*" at its odd positions: a
        // literal id there would be compared with "*" and never match. A "*" at an even position
        // matches any collection name.
        key[i] = u"*";
    }
    for (const AccessRule &rule : m_collections) {
        qsizetype i = 0;
        bool matches = true;
        accessKitForEachSegment(rule.collection, [&](QStringView segment) {
            // The bound is tested before key[i] is read, since the visitor goes on through the
            // rest of a pattern that is longer than the key.
            matches = matches && i < key.size() && (segment == u"*" || segment == key[i]);
            ++i;
        });
        if (matches && i == key.size()) {
            return &rule;
        }
    }
    return nullptr;
}

const StorageRule *AccessRules::findStorage(const QString &objectPath) const
{
    // An area is one segment ("hr") or a pattern of leading segments ("schools/*/compliance", "*" any one
    // segment) that the object's name must follow; the first rule that matches holds.
    const QStringList segments = objectPath.split(QLatin1Char('/'));
    for (const StorageRule &rule : m_storage) {
        const QStringList pattern = rule.area.split(QLatin1Char('/'));
        if (pattern.size() > 1 && segments.size() <= pattern.size()) {
            continue;
        }
        bool matches = true;
        for (qsizetype i = 0; i < pattern.size() && matches; ++i) {
            matches = pattern[i] == QLatin1String("*") || pattern[i] == segments[i];
        }
        if (matches) {
            return &rule;
        }
    }
    return nullptr;
}

namespace {

// The roles that school topics name ("<prefix>_<school>_<role>").
const QStringList &topicRoles()
{
    static const QStringList roles {
        QStringLiteral("superadmin"), QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
        QStringLiteral("principal"), QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
        QStringLiteral("classteacher"), QStringLiteral("accountant"), QStringLiteral("librarian"),
        QStringLiteral("receptionist"), QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
        QStringLiteral("hrmanager"), QStringLiteral("parent"), QStringLiteral("student")};
    return roles;
}

// Words that no school id and no topic prefix may be: the roles and the words of the platform's own topics
// and records.
bool isReservedTopicWord(const QString &word)
{
    static const QStringList reserved {QStringLiteral("all"),      QStringLiteral("users"),  QStringLiteral("user"),
                                       QStringLiteral("role"),     QStringLiteral("roles"),  QStringLiteral("platform"),
                                       QStringLiteral("operator"), QStringLiteral("staff"),  QStringLiteral("admin"),
                                       QStringLiteral("admins"),   QStringLiteral("members"), QStringLiteral("topics")};
    const QString lower = word.toLower();
    // Reserved words are compared in lower case, so "Teacher" is reserved as well, whereas the
    // role at the end of a school topic has to match in exact case.
    return reserved.contains(lower) || topicRoles().contains(lower);
}

// Accepts 1 to 64 ASCII letters and digits, plus hyphens where allowed. The underscore is refused
// in every case because it separates the parts of a topic; a word containing one would make the
// split in isSchoolTopic ambiguous.
bool isTopicWord(const QString &word, bool allowHyphen)
{
    if (word.isEmpty() || word.size() > 64) {
        return false;
    }
    for (const QChar c : word) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!plain && !(allowHyphen && u == u'-')) {
            return false;
        }
    }
    return true;
}

} // namespace

// Hyphens are allowed in a school id though not in a topic prefix, and an id equal to a role or a
// reserved word is refused so that a topic cannot be read in two ways.
bool AccessRules::isStrictSchoolId(const QString &schoolId)
{
    return isTopicWord(schoolId, true) && !isReservedTopicWord(schoolId);
}

qint64 AccessRules::assistantMemberShare(qint64 dailyLimit)
{
    // A limit of zero or less means no limit, so the share is the largest value the type holds
    // rather than nothing.
    if (dailyLimit <= 0) {
        return std::numeric_limits<qint64>::max();
    }
    // A quarter of the limit, rounded up: 10 gives 13 / 4 = 3, and 1 gives 4 / 4 = 1, so one
    // member can use at least one.
    return std::max<qint64>(1, (dailyLimit + 3) / 4);
}

bool AccessRules::isPlatformTopic(const QString &topic)
{
    return topic == QLatin1String("all_users") || topic.startsWith(QLatin1String("role_"));
}

bool AccessRules::isSchoolTopic(const QString &schoolId, const QString &topic)
{
    // Platform topics are ruled out first, so "role_teacher" can't pass as the topic of a school
    // called "teacher" with the prefix "role".
    if (!isStrictSchoolId(schoolId) || isPlatformTopic(topic)) {
        return false;
    }
    // "<prefix>_<school>" or "<prefix>_<school>_<role>": what follows the prefix is exactly the school, or the
    // school and one of the roles the subscribers use (never another school whose id begins with this one's).
    const qsizetype cut = topic.indexOf(QLatin1Char('_'));
    // A cut of -1 means there is no underscore and 0 means the prefix is empty; neither is a
    // school topic.
    if (cut <= 0) {
        return false;
    }
    const QString prefix = topic.left(cut);
    if (!isTopicWord(prefix, false) || isReservedTopicWord(prefix)) {
        return false;
    }
    const QString rest = topic.mid(cut + 1);
    const QString schoolAnd = schoolId + QLatin1Char('_');
    // For school "abc", "news_abc_teacher" leaves the rest "abc_teacher"; it starts with "abc_"
    // and what follows, "teacher", is a known role. "news_abc2" is refused, since "abc2" neither
    // equals "abc" nor starts with "abc_".
    return rest == schoolId || (rest.startsWith(schoolAnd) && topicRoles().contains(rest.mid(schoolAnd.size())));
}

bool AccessRules::maySubscribe(const AccessSubject &subject, const QString &topic)
{
    if (!subject.signedIn()) {
        return false;
    }
    // This stands before the approval check, so a signed-in account that still awaits approval can
    // follow "all_users" and nothing else. A subject who reaches every school may follow a topic
    // of any form.
    if (subject.reachesEverySchool() || topic == QLatin1String("all_users")) {
        return true;
    }
    if (!subject.approved || subject.role.isEmpty()) {
        return false;
    }
    // Role topics are settled here by an exact match, because isSchoolTopic refuses every platform
    // topic and would turn them all away.
    if (topic.startsWith(QLatin1String("role_"))) {
        return topic == QLatin1String("role_") + subject.role;
    }
    // One of the caller's school's topics: the school's own, or the one of the caller's role.
    const QString school = subject.effectiveSchool();
    if (!isSchoolTopic(school, topic)) {
        return false;
    }
    const QString rest = topic.mid(topic.indexOf(QLatin1Char('_')) + 1);
    // isSchoolTopic accepts the topic of any known role, so the role is narrowed here to the
    // caller's own: a teacher of "abc" may follow "news_abc" and "news_abc_teacher" but not
    // "news_abc_parent".
    return rest == school || rest == school + QLatin1Char('_') + subject.role;
}

bool AccessRules::maySendToTopic(const AccessSubject &subject, const QString &schoolId, const QString &topic)
{
    if (!subject.signedIn()) {
        return false;
    }
    // The platform-wide topics reach every school: the operator's alone.
    if (isPlatformTopic(topic)) {
        return subject.reachesEverySchool();
    }
    if (schoolId.isEmpty()) {
        return false;
    }
    const bool sender = subject.reachesEverySchool()
        || ((subject.isSchoolAdmin() || subject.isOperator()) && subject.actsFor(schoolId));
    // Even a sender who reaches every school must name the school that the topic belongs to; a
    // topic of another school is refused.
    return sender && isSchoolTopic(schoolId, topic);
}

bool AccessRules::mayManageCommunications(const AccessSubject &subject, const QString &schoolId)
{
    if (!subject.signedIn()) {
        return false;
    }
    if (subject.reachesEverySchool()) {
        return true;
    }
    return (subject.isSchoolAdmin() || subject.isOperator()) && subject.actsFor(schoolId);
}

// An empty optional means no objection, and a string is the reason for refusing. A request that
// names no replacing writer passes straight through, leaving the decision to the ordinary rules.
std::optional<QString> AccessRules::replacingWriterRefusal(const AccessRequest &request)
{
    const QString &writer = request.replacing;
    if (writer.isEmpty()) {
        return std::nullopt;
    }
    const AccessSubject &s = request.subject;
    if (writer == QLatin1String("restore")) {
        // Every school the record names: its path ("schools/<id>/..."), its id where the collection keeps one
        // document per school, and its "schoolId" as stored and as written.
        QStringList schools;
        if (request.segment(0) == QLatin1String("schools")) {
            schools << request.segment(1);
        }
        const CatalogueEntry *entry = RecordCatalogue::standard().find(request.path);
        if (entry && entry->schoolDocument) {
            schools << request.documentId();
        }
        // Both versions are read, so a restore can neither overwrite a record of another school
        // nor write one that names another school.
        for (const Json *doc : {request.stored, request.incoming}) {
            if (const Json *school = rules::field(doc, "schoolId"); school && !school->is_null()) {
                // A "schoolId" of the wrong type goes in as an empty name instead of being
                // skipped, so it still has to pass the actsFor check below.
                schools << (school->is_string() ? QString::fromStdString(school->get<std::string>()) : QString());
            }
        }
        const bool restorer = s.isSchoolAdmin() || s.isOperator();
        if (restorer && std::ranges::all_of(schools, [&s](const QString &school) { return s.actsFor(school); })) {
            return std::nullopt;
        }
        return QStringLiteral("only an administrator of the school restores its backup");
    }
    if (writer == QLatin1String("seeding")) {
        if (s.reachesEverySchool()) {
            return std::nullopt;
        }
        return QStringLiteral("only the operator seeds records");
    }
    if (writer == QLatin1String("repair")) {
        return QStringLiteral("repairs are the back end's own and are never sent by a caller");
    }
    // An unknown writer name is refused, so a new kind of writer has to be given its own branch
    // above before it can be used.
    return QStringLiteral("no such replacing writer");
}

// Answers by building the query that the caller would send, filtered to the caller's own school,
// and putting it to the collection's list predicate. The outcome thus follows the rule itself and
// needs no second copy of its conditions.
bool AccessRules::mayQueryOwnSchool(const AccessSubject &subject, const QString &collection) const
{
    const AccessRule *rule = find(collection);
    // find also accepts document paths, since it drops a trailing id, so the path has to be
    // checked separately as being a collection.
    if (!rule || !documentpath::isCollectionPath(collection)) {
        return false;
    }
    if (!rule->list) {
        return subject.signedIn();
    }
    const Query query =
        Query(collection).whereEqualTo(QStringLiteral("schoolId"), subject.effectiveSchool().toStdString());
    AccessRequest request;
    request.op = AccessOp::list;
    request.path = collection;
    request.subject = subject;
    // The request only points at the local query, which lives until this call returns; a list
    // predicate must not keep the pointer.
    request.query = &query;
    return rule->list(request);
}

namespace rules {

// The result points into the document and lasts no longer than it does. A field holding JSON null
// is still present and gives a non-null pointer, so callers that care must test is_null
// themselves.
const Json *field(const Json *document, const char *name)
{
    if (!document || !document->is_object()) {
        return nullptr;
    }
    const auto it = document->find(name);
    return it == document->end() ? nullptr : &*it;
}

QString text(const Json *document, const char *name)
{
    const Json *value = field(document, name);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()).trimmed() : QString();
}

bool sameFields(const Json *before, const Json *after, std::initializer_list<const char *> fields)
{
    for (const char *name : fields) {
        const Json *a = field(before, name);
        const Json *b = field(after, name);
        // Presence is compared before value, so a field that is missing on one side and null on
        // the other counts as changed, while one missing on both sides counts as the same.
        if (bool(a) != bool(b) || (a && *a != *b)) {
            return false;
        }
    }
    return true;
}

AccessPredicate anyone()
{
    return [](const AccessRequest &) { return true; };
}

AccessPredicate nobody()
{
    return [](const AccessRequest &) { return false; };
}

AccessPredicate signedIn()
{
    return [](const AccessRequest &r) { return r.subject.signedIn(); };
}

AccessPredicate operatorOnly()
{
    return [](const AccessRequest &r) { return r.subject.reachesEverySchool(); };
}

namespace {

// Shared by the school-owned predicates: `schoolOf` names the school of a document.
bool kitSchoolAllows(const AccessRequest &r, const QString &roles,
                     const std::function<QString(const Json *)> &schoolOf)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    // Operators need no listed role, but they still have to pass the school checks that follow.
    if (!s.isOperator() && !s.hasAnyRole(roles)) {
        return false;
    }
    if (!r.stored && !r.incoming) {
        // A missing document: its absence is all that is learnt, and only by someone working in a school.
        const QString school = schoolOf(nullptr);
        // With no document to read, schoolMember gets an empty school and falls back to whether
        // the caller works in any school, while schoolKeyed still knows the school from the path's
        // id and checks that one.
        return school.isEmpty() ? (s.reachesEverySchool() || (s.approved && !s.effectiveSchool().isEmpty()))
                                : s.actsFor(school);
    }
    // The stored and the incoming version must both belong to a school the caller acts for;
    // otherwise an update could move a document into another school, or take one out of it.
    for (const Json *doc : {r.stored, r.incoming}) {
        if (doc && !s.actsFor(schoolOf(doc))) {
            return false;
        }
    }
    return true;
}

} // namespace

AccessPredicate schoolMember(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        return kitSchoolAllows(r, roles, [](const Json *doc) { return text(doc, "schoolId"); });
    };
}

AccessPredicate schoolKeyed(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        const QString id = r.documentId();
        // The school is the document's own id, whatever its fields say, so a written "schoolId"
        // has no influence here.
        return kitSchoolAllows(r, roles, [id](const Json *) { return id; });
    };
}

// Passes a query only when one of its filters pins "schoolId" to the caller's effective school.
// Filters on other fields neither help nor hurt, and a query without a school filter is refused
// unless the caller reaches every school.
AccessPredicate filtersOwnSchool()
{
    return [](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (!r.query || !s.signedIn()) {
            return false;
        }
        if (s.reachesEverySchool()) {
            return true;
        }
        const QString school = s.effectiveSchool();
        if (school.isEmpty() || !s.actsFor(school)) {
            return false;
        }
        const std::string wanted = school.toStdString();
        for (const FieldFilter &filter : r.query->filters()) {
            if (filter.field != QLatin1String("schoolId")) {
                continue;
            }
            if (filter.op == FilterOp::Equal && filter.value.is_string() && filter.value.get<std::string>() == wanted) {
                return true;
            }
            // A list passes only if every entry is the caller's school: ["s1", "s1"] does for
            // "s1", ["s1", "s2"] does not. The empty list is excluded beforehand because `all`
            // would stay true for it.
            if (filter.op == FilterOp::In && filter.value.is_array() && !filter.value.empty()) {
                bool all = true;
                for (const Json &value : filter.value) {
                    all = all && value.is_string() && value.get<std::string>() == wanted;
                }
                if (all) {
                    return true;
                }
            }
        }
        return false;
    };
}

namespace {

bool kitListHolds(const Json *list, const QString &wanted)
{
    // An empty id is never found, even if the list holds an empty string, so an unknown student or
    // class can't match by accident.
    if (!list || !list->is_array() || wanted.isEmpty()) {
        return false;
    }
    const std::string id = wanted.toStdString();
    for (const Json &entry : *list) {
        if (entry.is_string() && entry.get<std::string>() == id) {
            return true;
        }
    }
    return false;
}

// The student record a document of that link is about.
QString kitLinkedStudent(const AccessRequest &r, FamilyLink link)
{
    if (link == FamilyLink::memberField) {
        return r.storedText("memberId");
    }
    if (link == FamilyLink::studentTarget) {
        // The target's type is checked first because "targetId" may name something other than a
        // student; for any other type the result is empty and the callers refuse.
        return r.storedText("targetType") == QLatin1String("student") ? r.storedText("targetId") : QString();
    }
    return link == FamilyLink::studentRecord ? r.documentId() : r.storedText("studentId");
}

} // namespace

// Decides for parents and students by the stored document, and works with familyRelated, which
// names the record these checks expect in `related`. Without that record, parents see only their
// own parent record, and students only what names their uid directly.
AccessPredicate familyReads(FamilyLink link)
{
    return [link](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (link == FamilyLink::none || !r.stored || !s.signedIn() || !s.approved
            || !s.actsFor(r.storedText("schoolId"))) {
            return false;
        }
        if (s.hasRole(QStringLiteral("parent"))) {
            if (link == FamilyLink::parentRecord) {
                return r.storedText("userId") == s.uid;
            }
            // The caller's own parent record, of the same school, lists the child.
            return r.related && text(r.related, "userId") == s.uid
                && text(r.related, "schoolId") == r.storedText("schoolId")
                && kitListHolds(field(r.related, "linkedStudentIds"), kitLinkedStudent(r, link));
        }
        if (s.hasRole(QStringLiteral("student"))) {
            switch (link) {
            case FamilyLink::studentRecord:
                return r.documentId() == s.uid || r.storedText("userId") == s.uid;
            case FamilyLink::studentField:
            case FamilyLink::memberField:
            case FamilyLink::studentTarget: {
                const QString student = kitLinkedStudent(r, link);
                if (student.isEmpty()) {
                    return false;
                }
                // A student field may hold the caller's uid or the id of a student record. In the
                // second case the related record must name the caller in "userId" and be of the
                // document's school.
                return student == s.uid
                    || (r.related && text(r.related, "userId") == s.uid
                        && text(r.related, "schoolId") == r.storedText("schoolId"));
            }
            default:
                return false;
            }
        }
        return false;
    };
}

// Gives the path of the one extra record that familyReads needs, or an empty string when the
// stored document is enough. It has to cover the same links as familyReads: a link missing here
// would leave `related` unset and the read refused.
std::function<QString(const AccessRequest &)> familyRelated(FamilyLink link)
{
    return [link](const AccessRequest &r) -> QString {
        const AccessSubject &s = r.subject;
        if (r.op != AccessOp::get || !r.stored || link == FamilyLink::none || link == FamilyLink::parentRecord) {
            return {};
        }
        if (s.hasRole(QStringLiteral("parent")) && !s.parentRecordId.isEmpty()) {
            return QStringLiteral("parents/") + s.parentRecordId;
        }
        if (s.hasRole(QStringLiteral("student"))
            && (link == FamilyLink::studentField || link == FamilyLink::memberField
                || link == FamilyLink::studentTarget)) {
            const QString student = kitLinkedStudent(r, link);
            // An id that is the caller's own uid needs no lookup. One with a slash is dropped
            // because "students/" plus "a/b" would name a path other than a student record.
            return student.isEmpty() || student == s.uid || student.contains(QLatin1Char('/'))
                ? QString()
                : QStringLiteral("students/") + student;
        }
        return {};
    };
}

namespace {

// The filters that keep a family's query to its children's documents, for the links that name the student in
// a field (a student record or a parent record is found by its id or "userId": those are read as they are).
std::function<bool(Query &, const AccessSubject &, const QStringList &)> familyNarrowing(FamilyLink link,
                                                                                        const QString &readers)
{
    const char *fieldName = link == FamilyLink::studentField ? "studentId"
        : link == FamilyLink::memberField                    ? "memberId"
        : link == FamilyLink::studentTarget                  ? "targetId"
                                                             : nullptr;
    if (!fieldName) {
        // For the other links an empty function is returned, so it has to be tested before it is
        // called.
        return {};
    }
    const QString linkField = QString::fromLatin1(fieldName);
    const bool target = link == FamilyLink::studentTarget;
    return [linkField, target, readers](Query &query, const AccessSubject &subject, const QStringList &children) {
        // Returns false with the query untouched for staff who read the collection by role and for
        // anyone who is neither parent nor student; true means that the filters were added.
        if (subject.isOperator() || subject.hasAnyRole(readers)
            || !subject.hasAnyRole(QStringLiteral("parent student"))) {
            return false;
        }
        Json ids = Json::array();
        for (const QString &child : children) {
            ids.push_back(child.toStdString());
        }
        query = query.where(linkField, FilterOp::In, std::move(ids));
        if (target) {
            // Ids are only known to be students' when the type says so, so both conditions are
            // needed to match what kitLinkedStudent accepts.
            query = query.whereEqualTo(QStringLiteral("targetType"), Json("student"));
        }
        return true;
    };
}

// The roles whose reads a ClassLink keeps to their own classes.
bool kitClassScoped(const AccessSubject &s)
{
    return s.hasAnyRole(QStringLiteral("teacher classteacher"));
}

// The class a document of that link belongs to (empty when it cannot be told).
QString kitDocumentClass(const AccessRequest &r, ClassLink classes)
{
    if (classes == ClassLink::documentClass) {
        return r.storedText("classId");
    }
    // The student record must be of the document's school.
    if (!r.related || text(r.related, "schoolId") != r.storedText("schoolId")) {
        return {};
    }
    return text(r.related, "classId");
}

// Whether the teacher's own record lists the document's class.
bool kitTeacherReachesClass(const AccessRequest &r, ClassLink classes)
{
    const Json *own = r.callerRecord;
    // The record must name the caller and the document's school before its class list counts. When
    // the class can't be told, kitDocumentClass gives an empty string, kitListHolds finds nothing
    // and the read is refused.
    return own && text(own, "userId") == r.subject.uid && text(own, "schoolId") == r.storedText("schoolId")
        && kitListHolds(field(own, "assignedClassIds"), kitDocumentClass(r, classes));
}

// Wraps the predicates already in the rule, so it has to run after the role and family reads are
// set; a read assigned later would drop the class limit.
void kitScopeToClasses(AccessRule &rule, ClassLink classes)
{
    // The old predicate is copied out before it is replaced and captured by value, because the new
    // one calls it after this function has returned.
    const AccessPredicate read = rule.read;
    rule.read = [read, classes](const AccessRequest &r) {
        if (!read(r)) {
            return false;
        }
        // Only an existing document tells a class; a missing one says no more than its absence.
        return !r.stored || !kitClassScoped(r.subject) || r.subject.reachesEverySchool()
            || kitTeacherReachesClass(r, classes);
    };
    rule.callerRecord = [](const AccessRequest &r) -> QString {
        const QString uid = r.subject.uid;
        if (!r.stored || !kitClassScoped(r.subject) || uid.isEmpty() || uid.contains(QLatin1Char('/'))) {
            return {};
        }
        // The record the teacher's profile names (her own only while it names her back, see above).
        const QString record = r.subject.teacherRecordId.isEmpty() || r.subject.teacherRecordId.contains(QLatin1Char('/'))
            ? uid
            : r.subject.teacherRecordId;
        return QStringLiteral("teachers/") + record;
    };
    if (classes == ClassLink::studentClass) {
        // Teachers need the student's record to learn the class, other callers the record their
        // family link asks for. The earlier function is kept for the latter and may be empty when
        // there is no family link, hence the test before the call.
        auto family = rule.related;
        rule.related = [family](const AccessRequest &r) -> QString {
            if (r.op == AccessOp::get && r.stored && kitClassScoped(r.subject)) {
                const QString student = r.storedText("studentId");
                return student.isEmpty() || student.contains(QLatin1Char('/')) ? QString()
                                                                              : QStringLiteral("students/") + student;
            }
            return family ? family(r) : QString();
        };
    }
}

} // namespace

// Builds the rule in layers: school and role first, then the family link widens reads and lists,
// then the class link narrows reads for teachers. `readers` and `writers` are lists of roles
// separated by spaces, and family links never widen writes.
AccessRule schoolOwned(const QString &collection, const QString &readers, const QString &writers, FamilyLink link,
                       ClassLink classes)
{
    const AccessPredicate roleReads = schoolMember(readers);
    const AccessPredicate ownSchool = filtersOwnSchool();
    AccessRule rule {collection, roleReads, ownSchool, schoolMember(writers), {}};
    if (link != FamilyLink::none) {
        const AccessPredicate family = familyReads(link);
        const QString familyRoles = link == FamilyLink::parentRecord ? QStringLiteral("parent")
                                                                     : QStringLiteral("parent student");
        rule.read = [roleReads, family](const AccessRequest &r) { return roleReads(r) || family(r); };
        // A family queries its school's collection; what comes back is what `read` lets it see.
        rule.list = [ownSchool, readers, familyRoles](const AccessRequest &r) {
            const AccessSubject &s = r.subject;
            // The own-school filter binds families as well as staff; the role only decides who may
            // ask at all.
            return ownSchool(r) && (s.isOperator() || s.hasAnyRole(readers) || s.hasAnyRole(familyRoles));
        };
        rule.related = familyRelated(link);
        rule.narrowToFamily = familyNarrowing(link, readers);
    } else {
        rule.list = [ownSchool, readers](const AccessRequest &r) {
            return ownSchool(r) && (r.subject.isOperator() || r.subject.hasAnyRole(readers));
        };
    }
    if (classes != ClassLink::none) {
        kitScopeToClasses(rule, classes);
    }
    // A query of the caller's own school by a role among the readers returns only documents of that school,
    // which the role reads, unless a class link narrows it.
    rule.listsOnlyReadable = [ownSchool, readers, classes](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (classes != ClassLink::none && kitClassScoped(s) && !s.reachesEverySchool()) {
            return false;
        }
        return ownSchool(r) && (s.isOperator() || s.hasAnyRole(readers));
    };
    return rule;
}

// For collections that keep one document per school under the school's id. No list predicate is
// set, so mayQueryOwnSchool asks only for a signed-in caller here.
AccessRule schoolDocument(const QString &collection, const QString &readers, const QString &writers)
{
    return AccessRule {collection, schoolKeyed(readers), {}, schoolKeyed(writers), {}};
}

} // namespace rules

} // namespace veltra::platform
