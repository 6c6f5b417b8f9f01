// Who reads what inside one school: every role against the school's people, money, marks, HR and messaging
// records, by document and by query, through the checked store over the embedded back end; and the download
// pass of a parent's machine.
#include "access_test_support.h"

#include "access_sync_support.h"

#include <set>
#include <tuple>

using namespace veltra;
using namespace veltra::platform;

namespace {

// The records of school S1 (two families) and one of school S2, by collection.
const std::map<QString, QStringList> kReaderDocs {
    {QStringLiteral("students"), {QStringLiteral("kid1"), QStringLiteral("kid2")}},
    {QStringLiteral("parents"), {QStringLiteral("prec1"), QStringLiteral("prec2")}},
    {QStringLiteral("fee_ledgers"), {QStringLiteral("fl1"), QStringLiteral("fl2")}},
    {QStringLiteral("fee_payments"), {QStringLiteral("fp1"), QStringLiteral("fp2")}},
    {QStringLiteral("student_marks"), {QStringLiteral("m1"), QStringLiteral("m2")}},
    {QStringLiteral("attendance"), {QStringLiteral("a1"), QStringLiteral("a2")}},
    {QStringLiteral("staff"), {QStringLiteral("st1")}},
    {QStringLiteral("hr_employees"), {QStringLiteral("e1")}},
    {QStringLiteral("hr_payslips"), {QStringLiteral("ps1")}},
    {QStringLiteral("audit_logs"), {QStringLiteral("al1")}},
};

// One row of the role table: who signs in, under which conditions, and what they should reach. The
// rows are filled by position, so a new field belongs at the end with a default, or the existing
// rows would shift their values into the wrong members.
struct ReaderCase
{
    // Doubles as the trace label and, with its spaces removed, as the source of the uid for rows
    // that have no entry in the uid map, so renaming a row can change who signs in.
    const char *name;
    Json profile;
    // What it reads of S1, as "collection/id"; "*" for everything.
    QStringList reads;
    // Expected answer for the two school S2 documents that are probed after the collections; true
    // just for an operator who is not previewing a school.
    bool readsOtherSchool = false;
    std::optional<QString> preview = std::nullopt;
    bool disabled = false;
};

// Builds the profile of an approved member of S1. Fields in the extra object are added or replace
// the defaults, so a row states just what sets it apart: passing "approved" false turns the
// approved teacher into a pending one while role and school stay as they are.
Json readerProfile(const char *role, Json extra = Json::object())
{
    Json profile {{"role", role}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        profile[it.key()] = it.value();
    }
    return profile;
}

// Seeds the same two schools before each test and works out expected reads from the table of ids.
// A new S1 document in a collection of that table must be added there too, because the query check
// compares complete sets and an unlisted id would fail every role that reads it.
class AccessSchoolReadersTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the stores that the following writes go through
        // belong to it.
        test::AccessTest::SetUp();
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("schools/") + school, Json {{"active", true}, {"tenantId", std::string("T") + school}});
        }
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}, {"classId", "10A"}});
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"firstName", "Ravi"}, {"address", "4 Lake Rd"},
                                                   {"classId", "10B"}});
        // The teacher of the table teaches class 10A only.
        put(QStringLiteral("teachers/actor_teacher"),
            Json {{"schoolId", "S1"}, {"userId", "actor_teacher"}, {"assignedClassIds", {"10A"}}});
        put(QStringLiteral("students/far"), Json {{"schoolId", "S2"}, {"firstName", "Meera"}});
        // The family link has two halves: "userId" ties the record to the account parent1, and
        // "linkedStudentIds" ties it to kid1. The second family mirrors this with parent2 and
        // kid2, so a leak between families shows up as a wrong id.
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
        put(QStringLiteral("parents/prec2"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", {"kid2"}},
                                                   {"address", "4 Lake Rd"}});
        // The three collections share one shape, so each prefix gets a digit: "fee_ledgers/fl"
        // becomes fl1 for kid1, fl2 for kid2 and fl9 for the child of S2. The digit 9 documents
        // stay out of the id table, so an S1 query that returned one would fail the set
        // comparison.
        for (const char *kind : {"fee_ledgers/fl", "fee_payments/fp", "student_marks/m"}) {
            put(QString::fromLatin1(kind) + QLatin1Char('1'), Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"classId", "10A"}});
            put(QString::fromLatin1(kind) + QLatin1Char('2'), Json {{"schoolId", "S1"}, {"studentId", "kid2"}, {"classId", "10B"}});
            put(QString::fromLatin1(kind) + QLatin1Char('9'), Json {{"schoolId", "S2"}, {"studentId", "far"}});
        }
        // Attendance names its person by "targetId" and "targetType", as the attendance repository writes it.
        for (const auto &[id, school, kid, classId] : {std::tuple {"a1", "S1", "kid1", "10A"}, std::tuple {"a2", "S1", "kid2", "10B"},
                                                       std::tuple {"a9", "S2", "far", ""}}) {
            put(QStringLiteral("attendance/") + QLatin1String(id),
                Json {{"schoolId", school}, {"targetId", kid}, {"targetType", "student"}, {"classId", classId}});
        }
        put(QStringLiteral("staff/st1"), Json {{"schoolId", "S1"}, {"salary", 30000}});
        // "someone" matches no uid that the role table signs in with, so a read of this record is
        // owed to the role and not to it being the reader's own.
        put(QStringLiteral("hr_employees/e1"), Json {{"schoolId", "S1"}, {"userId", "someone"}});
        put(QStringLiteral("hr_payslips/ps1"), Json {{"schoolId", "S1"}, {"employeeId", "e1"}});
        put(QStringLiteral("audit_logs/al1"), Json {{"schoolId", "S1"}, {"userId", "x"}});
        // The school appears here as the document id alone; there is no "schoolId" field to judge
        // the read by.
        put(QStringLiteral("communication_config/S1"), Json {{"sms", {{"apiKey", "secret"}}}});
    }

    // Turns a row's list into the expected ids of one collection. With the student's list,
    // "students" gives {kid1} and "parents" gives an empty set; "*" gives every id in the table. A
    // collection missing from the table makes at() throw. The result is a set, so the order in
    // which a query returns documents does not matter.
    std::set<QString> readable(const QString &collection, const QStringList &reads)
    {
        std::set<QString> ids;
        for (const QString &id : kReaderDocs.at(collection)) {
            if (reads.contains(QStringLiteral("*")) || reads.contains(collection + QLatin1Char('/') + id)) {
                ids.insert(id);
            }
        }
        return ids;
    }
};

} // namespace

// Runs each row through three checks: single reads of every listed document, a query per
// collection, and a few documents outside the table. The single reads and the query are held to
// the same expected set, so a rule enforced on one path but not on the other fails here.
TEST_F(AccessSchoolReadersTest, EachRoleReadsWhatItsScreensShow)
{
    // Shared by the parent and the student rows. The parent record is left out because the student
    // is not expected to read it; the parent row appends it.
    const QStringList family1 {QStringLiteral("students/kid1"), QStringLiteral("fee_ledgers/fl1"),
                               QStringLiteral("fee_payments/fp1"), QStringLiteral("student_marks/m1"),
                               QStringLiteral("attendance/a1")};
    // A teacher reads the students, marks and attendance of the class they teach (10A: kid1).
    const QStringList classWork {QStringLiteral("students/kid1"), QStringLiteral("student_marks/m1"),
                                 QStringLiteral("attendance/a1")};
    // Everything in the id table except marks and audit logs, and for both families, as an
    // accountant is not tied to one child.
    const QStringList money {QStringLiteral("students/kid1"), QStringLiteral("students/kid2"),
                             QStringLiteral("fee_ledgers/fl1"), QStringLiteral("fee_ledgers/fl2"),
                             QStringLiteral("fee_payments/fp1"), QStringLiteral("fee_payments/fp2"),
                             QStringLiteral("staff/st1"), QStringLiteral("hr_employees/e1"),
                             QStringLiteral("hr_payslips/ps1"), QStringLiteral("attendance/a1"),
                             QStringLiteral("attendance/a2"), QStringLiteral("parents/prec1"),
                             QStringLiteral("parents/prec2")};
    const QStringList hr {QStringLiteral("staff/st1"), QStringLiteral("hr_employees/e1"), QStringLiteral("hr_payslips/ps1"),
                          QStringLiteral("attendance/a1"), QStringLiteral("attendance/a2")};
    // The operator rows skip the profile helper because that profile has neither a school nor an
    // approval. The pending, deactivated and deleted rows take a role that reads in another row
    // and change its state, so their empty lists come from that state and not from the role.
    const std::vector<ReaderCase> cases {
        {"parent", readerProfile("parent", Json {{"parentRecordId", "prec1"}}), family1 + QStringList {QStringLiteral("parents/prec1")}},
        {"student", readerProfile("student"), family1},
        {"teacher", readerProfile("teacher"), classWork},
        {"accountant", readerProfile("accountant"), money},
        {"hrmanager", readerProfile("hrmanager"), hr},
        {"principal", readerProfile("principal"), {QStringLiteral("*")}},
        {"schooladmin", readerProfile("schooladmin"), {QStringLiteral("*")}},
        {"operator", Json {{"role", "superadmin"}}, {QStringLiteral("*")}, true},
        {"operator in preview", Json {{"role", "superadmin"}}, {QStringLiteral("*")}, false, QStringLiteral("S1")},
        {"pending", readerProfile("teacher", Json {{"approved", false}, {"approvalStatus", "pending_school_approval"}}), {}},
        {"deactivated", readerProfile("schooladmin", Json {{"isActive", false}}), {}},
        {"deleted", readerProfile("principal", Json {{"isDeleted", true}}), {}},
        {"disabled", readerProfile("schooladmin"), {}, false, std::nullopt, true},
    };
    // These two uids must match the seeded data: parent1 is the "userId" in prec1, and kid1 is the
    // id of the student record itself. The other rows get "actor_" plus their name, which for the
    // teacher gives actor_teacher, the id of the seeded teacher record.
    const std::map<QString, QString> uids {{QStringLiteral("parent"), QStringLiteral("parent1")},
                                           {QStringLiteral("student"), QStringLiteral("kid1")}};
    for (const ReaderCase &c : cases) {
        const QString name = QString::fromLatin1(c.name);
        SCOPED_TRACE(c.name);
        // Assigned on every pass, so the refusal set for the disabled row cannot carry over to a
        // row added after it. That row keeps a valid administrator profile, which leaves the
        // account's standing as the sole reason to refuse.
        identity->standing.accepted = !c.disabled;
        signInAs(uids.contains(name) ? uids.at(name) : QStringLiteral("actor_") + QString(name).remove(QLatin1Char(' ')),
                 c.profile);
        // Rows without a preview pass an empty optional, which clears the S1 preview left by the
        // operator row before them.
        access->setPreviewSchool(c.preview);
        for (const auto &[collection, ids] : kReaderDocs) {
            const std::set<QString> expected = readable(collection, c.reads);
            for (const QString &id : ids) {
                const auto got = wait(store->get(collection + QLatin1Char('/') + id));
                EXPECT_EQ(got.has_value(), expected.contains(id)) << collection.toStdString() << '/' << id.toStdString();
                // A refused read must fail as a denial; any other error would mean the read broke
                // for a different reason and the row passed by accident.
                if (!got) {
                    EXPECT_TRUE(denied(got.error())) << got.error().toString().toStdString();
                }
            }
            // A query of the school answers exactly the readable documents: the others leave no trace.
            const auto listed = wait(store->runQuery(Query(collection).whereEqualTo(QStringLiteral("schoolId"), "S1")));
            // Stays empty when the query is refused as a whole. A role with nothing to read may
            // therefore get either a denial or an empty list, while a denial for a role that
            // should see documents fails the comparison below.
            std::set<QString> returned;
            if (listed) {
                for (const DocumentSnapshot &doc : listed->docs) {
                    returned.insert(doc.id);
                }
            } else {
                EXPECT_TRUE(denied(listed.error())) << listed.error().toString().toStdString();
            }
            EXPECT_EQ(returned, expected) << collection.toStdString() << " queried";
        }
        // The "*" marker serves as the flag for the messaging settings, so a row that listed every
        // document by name instead would be expected to be refused them.
        const bool config = c.reads.contains(QStringLiteral("*"));
        EXPECT_EQ(wait(store->get(QStringLiteral("communication_config/S1"))).has_value(), config);
        // With preview set to S1 the operator loses both S2 documents, although the role is
        // unchanged.
        EXPECT_EQ(wait(store->get(QStringLiteral("students/far"))).has_value(), c.readsOtherSchool);
        EXPECT_EQ(wait(store->get(QStringLiteral("fee_ledgers/fl9"))).has_value(), c.readsOtherSchool);
    }
}

// Covers each way an account is tied to a child, and the mismatches that must break the tie. All
// accounts here have an S1 profile, so the differences lie in the records.
TEST_F(AccessSchoolReadersTest, AFamilyLinkIsTheParentRecordOfTheSameSchool)
{
    // A parent record of another parent, or naming a child of another school, opens nothing.
    put(QStringLiteral("parents/prec3"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", {"kid1"}}});
    put(QStringLiteral("parents/prec4"), Json {{"schoolId", "S2"}, {"userId", "parent4"}, {"linkedStudentIds", {"kid1"}}});
    // The seeded prec1 still links parent1 to kid1, yet the read is refused: the record named in
    // the profile decides, and no other record of the same account is looked up in its place.
    signInAs(QStringLiteral("parent1"), readerProfile("parent", Json {{"parentRecordId", "prec3"}}));
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/kid1"))).has_value());
    // Here the account does match the record, so the school S2 on it is what closes the link.
    signInAs(QStringLiteral("parent4"), readerProfile("parent", Json {{"parentRecordId", "prec4"}}));
    EXPECT_FALSE(wait(store->get(QStringLiteral("students/kid1"))).has_value());

    // Without a "parentRecordId" the parent record is the one under the parent's uid.
    put(QStringLiteral("parents/parent5"), Json {{"schoolId", "S1"}, {"userId", "parent5"}, {"linkedStudentIds", {"kid2"}}});
    signInAs(QStringLiteral("parent5"), readerProfile("parent"));
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/kid2"))).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("fee_payments/fp2"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("fee_payments/fp1"))).has_value());

    // A student record linked to the account by "userId" counts as the student's own.
    put(QStringLiteral("students/adm77"), Json {{"schoolId", "S1"}, {"userId", "stud7"}});
    // The mark names the student by record id, adm77, and not by the uid stud7, so reading it
    // requires going from the account to the record first. In the role table the uid and the
    // record id are both kid1, which would not show this.
    put(QStringLiteral("student_marks/m7"), Json {{"schoolId", "S1"}, {"studentId", "adm77"}});
    signInAs(QStringLiteral("stud7"), readerProfile("student"));
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/adm77"))).has_value());
    EXPECT_TRUE(wait(store->get(QStringLiteral("student_marks/m7"))).has_value());
    EXPECT_FALSE(wait(store->get(QStringLiteral("student_marks/m1"))).has_value());
}

// Reuses the single record teachers/t1 for all cases, replacing or removing it before each
// sign-in. The class list opens documents only when the record's account and school both agree
// with the teacher's profile.
TEST_F(AccessSchoolReadersTest, ATeachersOwnRecordNamesTheClassesTheyRead)
{
    struct TeacherCase
    {
        const char *name;
        const char *role;
        std::optional<Json> record;
        // Of kid1 (10A) and kid2 (10B): students, marks (by the student's class) and attendance.
        QStringList reads;
    };
    const Json both {"10A", "10B"};
    const std::vector<TeacherCase> cases {
        {"no teacher record", "teacher", std::nullopt, {}},
        {"no classes yet", "teacher", Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", Json::array()}}, {}},
        {"both classes", "classteacher", Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", both}},
         {QStringLiteral("kid1"), QStringLiteral("kid2")}},
        {"record of another account", "teacher", Json {{"schoolId", "S1"}, {"userId", "t9"}, {"assignedClassIds", both}}, {}},
        {"record of another school", "teacher", Json {{"schoolId", "S2"}, {"userId", "t1"}, {"assignedClassIds", both}}, {}},
        {"class 10B", "teacher", Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"10B"}}},
         {QStringLiteral("kid2")}},
    };
    const std::vector<std::pair<QString, QString>> docs {
        {QStringLiteral("students/kid1"), QStringLiteral("kid1")},       {QStringLiteral("students/kid2"), QStringLiteral("kid2")},
        {QStringLiteral("student_marks/m1"), QStringLiteral("kid1")},    {QStringLiteral("student_marks/m2"), QStringLiteral("kid2")},
        {QStringLiteral("attendance/a1"), QStringLiteral("kid1")},       {QStringLiteral("attendance/a2"), QStringLiteral("kid2")},
    };
    for (const TeacherCase &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.record) {
            put(QStringLiteral("teachers/t1"), *c.record);
        } else {
            // The first case runs before t1 has been written, so this assertion also relies on
            // removing an absent document being a success.
            ASSERT_TRUE(wait(raw->remove(QStringLiteral("teachers/t1"))).has_value());
        }
        signInAs(QStringLiteral("t1"), readerProfile(c.role));
        for (const auto &[path, kid] : docs) {
            EXPECT_EQ(wait(store->get(path)).has_value(), c.reads.contains(kid)) << path.toStdString();
        }
        const auto listed = wait(store->runQuery(Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), "S1")));
        // Stricter than the role table: a teacher with no readable student must get an empty
        // answer, not a denial.
        ASSERT_TRUE(listed.has_value()) << listed.error().toString().toStdString();
        QStringList ids;
        for (const DocumentSnapshot &doc : listed->docs) {
            ids << doc.id;
        }
        // Compares lists, not sets, so the expected kids must stand in the order the query returns
        // them.
        EXPECT_EQ(ids, c.reads);
    }

    // A mark follows the class of its student as the student record holds it now.
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"10A"}}});
    signInAs(QStringLiteral("t1"), readerProfile("teacher"));
    EXPECT_TRUE(wait(store->get(QStringLiteral("student_marks/m1"))).has_value());
    // Moves kid1 to 11A and leaves m1 untouched with its own "classId" of 10A. The refusal that
    // follows shows that the copy on the mark does not count.
    put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"firstName", "Asha"}, {"classId", "11A"}});
    EXPECT_FALSE(wait(store->get(QStringLiteral("student_marks/m1"))).has_value());
    // The other readers are not held to classes.
    signInAs(QStringLiteral("acc"), readerProfile("accountant"));
    EXPECT_TRUE(wait(store->get(QStringLiteral("students/kid1"))).has_value());
}

// The page limit has to count readable documents, not scanned ones. By id the payments run a00 to
// a29, then fp1 and fp2; kid1 owns a27 and fp1. Cutting at five before filtering would leave a00
// to a04, all of kid2, and the parent would see an empty page.
TEST_F(AccessSchoolReadersTest, LimitedPagesStillReachEveryReadableDocument)
{
    for (int i = 0; i < 30; ++i) {
        // Padding to two digits keeps the text order of the ids equal to the number order, which
        // puts 27 unreadable payments ahead of a27.
        put(QStringLiteral("fee_payments/a%1").arg(i, 2, 10, QLatin1Char('0')),
            Json {{"schoolId", "S1"}, {"studentId", i == 27 ? "kid1" : "kid2"}});
    }
    signInAs(QStringLiteral("parent1"), readerProfile("parent", Json {{"parentRecordId", "prec1"}}));
    const auto page = wait(store->runQuery(
        Query(QStringLiteral("fee_payments")).whereEqualTo(QStringLiteral("schoolId"), "S1").orderByDocumentId().limit(5)));
    ASSERT_TRUE(page.has_value()) << page.error().toString().toStdString();
    // Two is less than the limit of five because the family has no further payments, so a short
    // page here means the end of the data.
    ASSERT_EQ(page->size(), 2);
    EXPECT_EQ(page->docs[0].id, QStringLiteral("a27"));
    EXPECT_EQ(page->docs[1].id, QStringLiteral("fp1"));
}

// Runs a download into a local database while a parent is signed in, then looks at which rows
// arrived. The local rows are the evidence: the sync stack reads through the checked store, so
// another family's documents must never reach this machine.
TEST_F(AccessSchoolReadersTest, TheDownloadPassOfAParentsMachineHoldsOnlyItsFamily)
{
    test::SyncStack stack = test::SyncStack::create(store, QStringLiteral("home-pc"));
    test::followSignedInSchool(stack, access);
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"firstName", "Kavya"}});
    signInAs(QStringLiteral("parent1"), readerProfile("parent", Json {{"parentRecordId", "prec1"}}));
    (void)wait(access->subject());

    test::run(stack.manager->downloadLatest(false, QStringLiteral("S1")));
    // Looks the row up in the local database, not in the remote store, so it tells what was
    // actually downloaded.
    const auto has = [&](database::LocalEntityType table, const QString &id) {
        return stack.db->store().rowNow(table, id).has_value();
    };
    using database::LocalEntityType;
    EXPECT_TRUE(has(LocalEntityType::student, QStringLiteral("kid1")));
    // Ledgers and payments share the local fee table, and a prefix on the id tells them apart: fl1
    // is kept as ledger_fl1 and fp1 as payment_fp1. Marks get "mark_" in the result table, while
    // students, parents and attendance keep their ids.
    EXPECT_TRUE(has(LocalEntityType::fee, QStringLiteral("ledger_fl1")));
    EXPECT_TRUE(has(LocalEntityType::fee, QStringLiteral("payment_fp1")));
    EXPECT_TRUE(has(LocalEntityType::result, QStringLiteral("mark_m1")));
    EXPECT_TRUE(has(LocalEntityType::attendance, QStringLiteral("a1")));
    EXPECT_TRUE(has(LocalEntityType::parent, QStringLiteral("prec1")));
    EXPECT_FALSE(has(LocalEntityType::teacher, QStringLiteral("t1"))) << "the teachers' records are the staff's";
    // An absence check also passes for a misspelt id, so these must use the same prefixes as the
    // rows expected above; if the local id format changes, both groups have to change together.
    for (const auto &[table, id] : std::vector<std::pair<LocalEntityType, QString>> {
             {LocalEntityType::student, QStringLiteral("kid2")}, {LocalEntityType::parent, QStringLiteral("prec2")},
             {LocalEntityType::fee, QStringLiteral("ledger_fl2")}, {LocalEntityType::fee, QStringLiteral("payment_fp2")},
             {LocalEntityType::result, QStringLiteral("mark_m2")}, {LocalEntityType::attendance, QStringLiteral("a2")},
             {LocalEntityType::staff, QStringLiteral("st1")}}) {
        EXPECT_FALSE(has(table, id)) << id.toStdString() << " is another family's or the staff's";
    }
    // Staff records are not asked for at all: the pass records no refused download.
    EXPECT_EQ(stack.observability->session().downloadsFailed, 0);
}
