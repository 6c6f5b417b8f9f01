// Reads kept to what each role's screens need: report cards, student profile extensions, status history and
// homework submissions reach teachers through the classes on their teacher record; a family reads only the
// published notices meant for it, and the lifecycles of those; staff who do not work with results read none.
#include "access_test_support.h"

#include <QSet>

using namespace veltra;
using namespace veltra::platform;

namespace {

// A subject is joined to the expectations by name and to the seeded records by uid, so changing
// one of these strings means changing the tables and records that repeat it.
struct Subject
{
    // Matched as a whole word against the readers of a row.
    const char *name;
    // For the teacher, the parent and the student this equals the userId in their seeded record;
    // the other uids appear in no seeded record.
    const char *uid;
    const char *role;
};

// Five staff subjects and two family ones. A subject added here under another name counts as staff
// in rowReadBy and so inherits every row marked "staff".
const Subject kSubjects[] = {
    {"admin", "admin1", "schooladmin"},  {"teacher", "teacher1", "teacher"},       {"librarian", "lib1", "librarian"},
    {"receptionist", "desk1", "receptionist"}, {"accountant", "acc1", "accountant"}, {"parent", "parent1", "parent"},
    {"student", "kid1", "student"},
};

// One stored document together with the complete list of subjects expected to read it; whoever is
// not listed must be refused.
struct Row
{
    const char *path;
    Json data;
    // The subjects (by name) that read it; "staff" stands for the five staff subjects.
    const char *readers;
};

// Splits the readers on spaces and looks for the subject's own name, then for the group word. For
// "staff parent" the librarian matches through the group and the parent by name, while the student
// matches neither and is expected to be refused.
bool rowReadBy(const Row &row, const QString &subject)
{
    const QStringList readers = QString::fromLatin1(row.readers).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const bool staff = subject != QLatin1String("parent") && subject != QLatin1String("student");
    return readers.contains(subject) || (staff && readers.contains(QStringLiteral("staff")));
}

class AccessNarrowReadsTest : public test::AccessTest
{
};

TEST_F(AccessNarrowReadsTest, EachRoleReadsTheRecordsOfItsWorkAndNoMore)
{
    put(QStringLiteral("schools/S1"), Json {{"active", true}});
    // Both students belong to S1 but sit in different classes, so the school alone cannot explain
    // why the teacher reads the records of one and not the other.
    put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"classId", "C1"}, {"userId", "kid1"}});
    put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"classId", "C2"}});
    // The record id differs from the parent's uid, which is why the parent's profile below has to
    // carry parentRecordId. Only kid1 is linked, so nothing of kid2 is expected to reach this
    // family.
    put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
    // Assigning C1 alone is what puts kid1 inside the teacher's reach and leaves kid2 outside it.
    put(QStringLiteral("teachers/teacher1"), Json {{"schoolId", "S1"}, {"userId", "teacher1"}, {"assignedClassIds", {"C1"}}});
    const auto card = [](const char *student, const char *cls, const char *status) {
        return Json {{"schoolId", "S1"}, {"studentId", student}, {"classId", cls}, {"status", status}};
    };
    // These documents hold no classId, unlike the report cards, so the teacher's expected access
    // has to be worked out from the student's own record.
    const auto ofStudent = [](const char *student) { return Json {{"schoolId", "S1"}, {"studentId", student}}; };
    const auto notice = [](const char *audience) {
        return Json {{"schoolId", "S1"}, {"title", "Notice"}, {"audience", audience}};
    };
    const auto lifecycle = [](const char *status) { return Json {{"schoolId", "S1"}, {"status", status}}; };
    // Notices and lifecycles pair up by id. n_draft is addressed to All yet hidden from the family
    // because its lifecycle is a draft, and n_parents_before_lifecycles has no lifecycle at all
    // and must still reach the parent.
    const std::vector<Row> rows {
        {"report_cards/rc_kid1_draft", card("kid1", "C1", "Draft"), "admin teacher"},
        {"report_cards/rc_kid2", card("kid2", "C2", "Published"), "admin"},
        {"report_cards/rc_kid1", card("kid1", "C1", "Published"), "admin teacher parent student"},
        {"student_profile_extensions/kid1", ofStudent("kid1"), "admin teacher"},
        {"student_profile_extensions/kid2", ofStudent("kid2"), "admin"},
        {"student_status_history/h_kid1", ofStudent("kid1"), "admin teacher"},
        {"student_status_history/h_kid2", ofStudent("kid2"), "admin"},
        {"homework_submissions/hw1_kid1", Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"homeworkId", "hw1"}},
         "admin teacher parent student"},
        {"homework_submissions/hw1_kid2", Json {{"schoolId", "S1"}, {"studentId", "kid2"}, {"homeworkId", "hw1"}}, "admin"},
        {"notices/n_all", notice("All"), "staff parent student"},
        {"notices/n_draft", notice("All"), "staff"},
        {"notices/n_staff", notice("Staff"), "staff"},
        {"notices/n_parents_before_lifecycles", notice("Parents"), "staff parent"},
        {"notices/n_students", notice("Students"), "staff student"},
        {"notice_lifecycle/n_all", lifecycle("published"), "staff parent student"},
        {"notice_lifecycle/n_draft", lifecycle("draft"), "staff"},
        {"notice_lifecycle/n_staff", lifecycle("published"), "staff"},
        {"notice_lifecycle/n_students", lifecycle("published"), "staff student"},
    };
    // Every row is stored before the first sign-in, because who may read a notice depends on a
    // lifecycle that stands further down the table.
    for (const Row &row : rows) {
        put(QString::fromLatin1(row.path), row.data);
    }
    for (const Subject &subject : kSubjects) {
        const QString name = QString::fromLatin1(subject.name);
        Json profile {{"role", subject.role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
        if (name == QLatin1String("parent")) {
            profile["parentRecordId"] = "prec1";
        }
        signInAs(QString::fromLatin1(subject.uid), profile);
        // Gathers, for the current subject, the paths a query of each collection should return; it
        // starts afresh with each subject.
        std::map<QString, QSet<QString>> expectedByCollection;
        for (const Row &row : rows) {
            const QString path = QString::fromLatin1(row.path);
            const bool expected = rowReadBy(row, name);
            EXPECT_EQ(wait(store->get(path)).has_value(), expected) << subject.name << " reads " << row.path;
            // Looked up before the check on purpose: the lookup creates an empty set, so a
            // collection the subject cannot read at all is still queried below and must give
            // nothing.
            auto &expectedIds = expectedByCollection[documentpath::collectionOf(path)];
            if (expected) {
                expectedIds.insert(path);
            }
        }
        // A query of the school answers exactly the documents the subject reads (or is refused when none).
        for (const auto &[collection, expected] : expectedByCollection) {
            // All rows are in S1, so this filter by itself matches the whole collection. The
            // teacher's query of report_cards must still list only rc_kid1_draft and rc_kid1,
            // without rc_kid2.
            const auto found = wait(store->runQuery(
                Query(collection).whereEqualTo(QStringLiteral("schoolId"), Json("S1"))));
            QSet<QString> listed;
            // A refused query leaves the list empty. That passes when nothing was expected and
            // fails as soon as one document was.
            if (found) {
                for (const DocumentSnapshot &doc : found->docs) {
                    listed.insert(doc.path);
                }
            }
            EXPECT_EQ(listed, expected) << subject.name << " queries " << collection.toStdString();
        }
    }
}

TEST_F(AccessNarrowReadsTest, AuditEntriesNameTheirWritersRoleAndAFamilyWritesOnlyItsPayments)
{
    // role is the one signed in and entryRole the one written into the entry; the two are kept
    // apart so that a case can claim a role its writer does not have.
    struct Case
    {
        const char *role;
        const char *entryRole;
        const char *module;
        bool allowed;
    };
    // The role must match apart from letter case, as "schoolAdmin" written by a schooladmin shows.
    // A parent or student is further held to the payments module, even under their own role.
    const Case cases[] = {
        {"accountant", "accountant", "fees", true},
        {"accountant", "schooladmin", "fees", false},
        {"schooladmin", "schoolAdmin", "settings", true},
        {"teacher", "principal", "examinations", false},
        {"parent", "parent", "payments", true},
        {"parent", "parent", "fees", false},
        {"parent", "schooladmin", "payments", false},
        {"student", "student", "settings", false},
        {"student", "student", "payments", true},
    };
    // Numbers the entries from e1. The first case must stay an allowed one, since the checks after
    // this loop try to change the stored e1.
    int n = 0;
    for (const Case &c : cases) {
        const QString uid = QStringLiteral("writer_") + QString::fromLatin1(c.role);
        signInAs(uid, Json {{"role", c.role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
        // userId is the signed-in uid in every case, so the cases differ only in the roles and the
        // module.
        const Json entry {{"schoolId", "S1"}, {"userId", uid.toStdString()}, {"role", c.entryRole},
                          {"action", "x.y"}, {"module", c.module}, {"details", ""}};
        EXPECT_EQ(wait(store->set(QStringLiteral("audit_logs/e%1").arg(++n), entry)).has_value(), c.allowed)
            << c.role << " writes an entry as " << c.entryRole << " in " << c.module;
    }

    // The trail is appended only, in the writer's own name: no one, the operator included, edits or removes an
    // entry, and the operator's own entries name no one else.
    for (const char *role : {"schooladmin", "accountant", "superadmin"}) {
        const QString uid = QStringLiteral("keeper_") + QString::fromLatin1(role);
        // The accountant here is keeper_accountant, a different user from the writer_accountant
        // who wrote e1, so sharing the writer's role gives no right to the entry.
        signInAs(uid, Json {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
        EXPECT_FALSE(wait(store->update(QStringLiteral("audit_logs/e1"), Json {{"details", "changed"}})).has_value()) << role;
        // A set on an existing id would replace the entry whole, so it is tried separately from
        // the partial update above.
        EXPECT_FALSE(wait(store->set(QStringLiteral("audit_logs/e1"), Json {{"schoolId", "S1"}, {"userId", "writer_accountant"},
                                                                          {"role", "accountant"}, {"details", "changed"}}))
                         .has_value())
            << role;
        EXPECT_FALSE(wait(store->remove(QStringLiteral("audit_logs/e1"))).has_value()) << role;
    }
    // No new sign-in happens here: these writes are made by keeper_superadmin, the last user of
    // the loop above, so superadmin has to stay last in that list.
    for (const char *writer : {"userId", "actorUid"}) {
        const Json forged {{"schoolId", "S1"}, {"module", "saas_tenants"}, {"action", "suspend_school"}, {writer, "writer_accountant"}};
        EXPECT_FALSE(wait(store->set(QStringLiteral("audit_logs/o_%1").arg(QString::fromLatin1(writer)), forged)).has_value())
            << "the operator writes an entry naming another " << writer;
        // The same entry with only the named user changed, which shows that the refusal above
        // comes from the name and not from the module or action.
        const Json own {{"schoolId", "S1"}, {"module", "saas_tenants"}, {"action", "suspend_school"}, {writer, "keeper_superadmin"}};
        EXPECT_TRUE(wait(store->set(QStringLiteral("audit_logs/m_%1").arg(QString::fromLatin1(writer)), own)).has_value())
            << "the operator's own entry naming it as " << writer;
    }
}

} // namespace
