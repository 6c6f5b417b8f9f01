#pragma once

#include "veltra/foundation/json.h"
#include "veltra/platform/access_control.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace veltra::platform {

class Query;

enum class AccessOp { get, list, create, update, remove };

// One request as the rules see it.
struct AccessRequest
{
    AccessOp op = AccessOp::get;
    // The document path (for `list`: the collection path).
    QString path;
    AccessSubject subject;
    // The document as stored; null when it is missing (or for `list`).
    const Json *stored = nullptr;
    // The document as it would be after the write (create and update); null otherwise.
    const Json *incoming = nullptr;
    // The query being run (`list` only).
    const Query *query = nullptr;
    // The document that the rule's `related` names, when it exists.
    const Json *related = nullptr;
    // Whether the related document did not exist before this commit and an earlier write of the same commit
    // created it (writes only): "created together with".
    bool relatedIsNew = false;
    // The related document as stored before the commit (writes only; null when it was missing), where
    // `related` is the document as the commit's earlier writes leave it.
    const Json *relatedStored = nullptr;
    // The related document as the whole commit leaves it (writes only; null when it is missing then).
    const Json *relatedAtEnd = nullptr;
    // The caller's own record that the rule's `callerRecord` names, when it exists (for a write, as stored
    // before the commit).
    const Json *callerRecord = nullptr;
    // The replacing writer the write names (WriteOperation::replacing; writes only): empty for an ordinary write.
    QString replacing;

    bool isWrite() const { return op == AccessOp::create || op == AccessOp::update || op == AccessOp::remove; }
    // The segment at that index of the path, or empty text.
    QString segment(int index) const;
    QString documentId() const;
    // A text field of the stored document (empty when absent or not a text).
    QString storedText(const char *field) const;
    QString incomingText(const char *field) const;
};

using AccessPredicate = std::function<bool(const AccessRequest &)>;

// The rule of one collection.
struct AccessRule
{
    // The collection path; "*" stands for any document id ("chatRooms/*/messages").
    QString collection;
    // get, and every document a query or a listener returns.
    AccessPredicate read;
    // A query before it runs (it sees the filters); empty: only the returned documents are checked.
    AccessPredicate list;
    // create, update and delete; sees the stored and the new document.
    AccessPredicate write;
    // Optional: the path of one further document that `read` and `write` look at (for instance the chat
    // room of a message); empty text: none.
    std::function<QString(const AccessRequest &)> related;
    // Optional: the path of a record of the caller's own that `read` and `write` look at besides (a
    // teacher's record, with the classes they teach); empty text: none.
    std::function<QString(const AccessRequest &)> callerRecord = {};
    // Optional: for a query that `list` allowed, whether `read` allows every document it can return (the
    // caller reads the whole collection of its school), so the query runs and counts without a check of
    // each document. Empty: every document is checked. A rule that replaces `read` restates or clears it.
    AccessPredicate listsOnlyReadable = {};
    // Optional: how a family's query is narrowed to its own children. Given the allowed query of a parent or
    // student and the student record ids the family's own records link it to, adds the filters that keep
    // exactly those children's documents (the link field `in` the ids), so that the store reads no other
    // family's rows, and answers true; false when the caller reads the collection otherwise (the query stays
    // as it is). The documents returned are still checked by `read`. Empty: the query is read as it is and
    // checked document by document.
    std::function<bool(Query &query, const AccessSubject &subject, const QStringList &children)> narrowToFamily = {};
};

// A storage area: objects under "<area>/<school id>/...", read and written by members of that school in
// the roles named (role lists as for `rules::schoolMember`). `area` may also be a pattern of leading segments
// ("schools/*/compliance"); the first matching rule of the table holds.
// What a storage rule's own decision sees, once the roles allowed the request: the caller, the object, whether
// it is a write (a put or a delete), and the record the rule names for the object (`recordRead` false when
// it could not be read; `record` null when it is missing).
struct StorageRequest
{
    const AccessSubject &subject;
    QString path;
    bool write = false;
    bool recordRead = false;
    const Json *record = nullptr;
};

struct StorageRule
{
    QString area;
    QString readers;
    QString writers;
    // Optional: the document that decides the object beside the roles (the catalogue entry of a file), from
    // the object's path; empty text: none.
    std::function<QString(const QString &objectPath)> record = {};
    // Optional: the rule's own decision after the roles (the uploader's own folder, the entry's uploader).
    std::function<bool(const StorageRequest &)> decide = {};
};

// The table. `find` answers the rule of the collection a document or collection path lies in, or null.
class AccessRules
{
public:
    AccessRules(std::vector<AccessRule> collections, std::vector<StorageRule> storage);

    // The table of this system (access_rules.cpp).
    static const AccessRules &standard();

    const AccessRule *find(const QString &path) const;
    // The collection keys of the table ("chatRooms/*/messages" as written), each once.
    QStringList collections() const;
    const StorageRule *findStorage(const QString &objectPath) const;
    // Whether the caller may subscribe to that push topic: "all_users"; once approved "role_<own role>",
    // "<prefix>_<own school id>" and "<prefix>_<own school id>_<own role>", where the prefix is one word
    // without "_" (the topic prefix of the school's messaging configuration).
    static bool maySubscribe(const AccessSubject &subject, const QString &topic);
    // Whether the caller may send a message to that topic of the school: the topic is one of the school's
    // ("<prefix>_<school id>" or "<prefix>_<school id>_<role>"), and the caller an approved administrator of
    // that school or the operator (in a preview, of that school only).
    static bool maySendToTopic(const AccessSubject &subject, const QString &schoolId, const QString &topic);
    // Whether the topic is one of the school's own ("<prefix>_<school id>" or "<prefix>_<school id>_<role>", the
    // prefix one word of letters and digits that is not a platform word), never a platform-wide topic
    // ("all_users", "role_<role>"), and the school id of the strict form.
    static bool isSchoolTopic(const QString &schoolId, const QString &topic);
    // The platform-wide topics, which only the operator sends to: "all_users" and "role_<anything>".
    static bool isPlatformTopic(const QString &topic);
    // The strict form of a school id: 1 to 64 letters, digits and "-" (never "_", which joins topic names),
    // and no reserved word (a role, "all", "users", "role"...), compared without case.
    static bool isStrictSchoolId(const QString &schoolId);
    // How many of the school's daily assistant requests one member may reserve in a day: a quarter of the
    // daily limit, rounded up (at least 1); no limit (0 or less): no cap.
    static qint64 assistantMemberShare(qint64 dailyLimit);
    // Whether the caller holds the management of the school's outbound messages (the role permission
    // "communicationsManage"): an approved administrator of that school, or the operator (during a preview,
    // of the previewed school only; outside one also for messages without a school). The queue's rule and
    // its processor, which re-checks an item's creator before sending it, both ask this.
    static bool mayManageCommunications(const AccessSubject &subject, const QString &schoolId);
    // Whether the caller may query that collection for its own school (a query filtering "schoolId" to the
    // caller's school): the question of screens and the download pass that need to know whether a role reads
    // a collection at all. A collection without a rule: false.
    bool mayQueryOwnSchool(const AccessSubject &subject, const QString &collection) const;
    // Why the caller may not write as the replacing writer the write names (AccessRequest::replacing), or none
    // when it may (or the write names none). Each writer is its owner's: "restore" an approved administrator of
    // every school the record names (or the operator acting for it), as only they restore a school's backup;
    // "seeding" the operator outside a preview, who provisions demo and first records; "repair" nobody: the back
    // end runs its repairs on its own store, and no caller sends one. Decided beside the collection's rule, in
    // the same check of the write.
    static std::optional<QString> replacingWriterRefusal(const AccessRequest &request);

    // The collection path with document ids replaced by "*" (the text of refusals).
    static QString collectionKey(const QString &path);

private:
    std::vector<AccessRule> m_collections;
    std::vector<StorageRule> m_storage;
};

// Building blocks of the table (access_rule_kit.cpp).
namespace rules {

// Role lists are space-separated role texts; "admins" stands for schooladmin campusadmin principal
// viceprincipal. The operator passes every role check; outside a preview it reaches every school
// (AccessSubject::reachesEverySchool), during one only the previewed school.
AccessPredicate anyone();
AccessPredicate nobody();
AccessPredicate signedIn();
// The operator outside a preview.
AccessPredicate operatorOnly();
// The document's "schoolId" (stored and new) is a school the caller acts for, and the caller's role is in
// `roles` ("members": any approved member of the school).
AccessPredicate schoolMember(const QString &roles = QStringLiteral("members"));
// The same for documents whose id is the school id (school profile and the like).
AccessPredicate schoolKeyed(const QString &roles = QStringLiteral("members"));
// A query that filters "schoolId" to the caller's school (== or in), or any query of an operator outside a
// preview.
AccessPredicate filtersOwnSchool();

// How a family reaches school-owned records of its own that its role does not read. A parent reaches the
// children linked on its parent record ("parents/<parentRecordId>", whose "userId" is the parent and whose
// "linkedStudentIds" lists the student record ids); a student reaches its own student record (whose id or
// "userId" is the student's uid).
enum class FamilyLink {
    none,
    // The document is a student record (its id names the student).
    studentRecord,
    // The document's "studentId" names the student record (fees, marks, attendance).
    studentField,
    // The document is a parent record: the parent whose "userId" it holds reads it.
    parentRecord,
    // The document's "memberId" names the student record (library loans and reservations).
    memberField,
    // The document's "targetId" names the student record when its "targetType" is "student" (attendance,
    // which also holds the attendance of teachers and staff: those are no family's).
    studentTarget,
};
// The read of a family member through `link`; the document must be of the caller's school.
AccessPredicate familyReads(FamilyLink link);
// The `related` document that `familyReads` needs: the caller's parent record for a parent, the named
// student record for a student.
std::function<QString(const AccessRequest &)> familyRelated(FamilyLink link);

// How a teacher's reads of a collection are kept to the classes they teach: the "assignedClassIds" of their
// own teacher record ("teachers/<uid>", of the same school, whose "userId" is the teacher). Applies to the
// roles teacher and class teacher; the other readers are not affected.
enum class ClassLink {
    none,
    // The document's "classId" (student records, attendance).
    documentClass,
    // The "classId" of the student record that the document's "studentId" names (marks).
    studentClass,
};

// A collection of school-owned documents: the roles in `readers` ("members": every approved member) read
// and query it, and a family through `link`; queries must filter on "schoolId" to the caller's school and
// return only the documents the caller may read; the roles in `writers` write it. With a `classes` link a
// teacher among the readers reads only the documents of their own classes.
AccessRule schoolOwned(const QString &collection, const QString &readers, const QString &writers,
                       FamilyLink link = FamilyLink::none, ClassLink classes = ClassLink::none);
// A collection whose document ids are school ids.
AccessRule schoolDocument(const QString &collection, const QString &readers, const QString &writers);

// Helpers for custom rules.
const Json *field(const Json *document, const char *name);
QString text(const Json *document, const char *name);
// Whether the listed fields hold the same value in both documents (absent equals absent).
bool sameFields(const Json *before, const Json *after, std::initializer_list<const char *> fields);

} // namespace rules

} // namespace veltra::platform
