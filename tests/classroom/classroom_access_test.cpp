// The access rules of the classroom collections, every role through the checked store over the embedded
// back end: submissions (a student writes only their own record's, teachers grade), exam schedules,
// attendance and marks; and a queued mark of another school refused at upload and kept as a dead letter.
#include "access/access_test_support.h"
#include "features/examinations/data/examination_repository_impl.h"
#include "features/examinations/data/hybrid_examination_repository.h"
#include "sync/sync_engine_fixture.h"

using namespace veltra;
using namespace veltra::platform;

namespace {

// Keys in extra are laid over the defaults and win on a clash, so a caller adds only what its role
// needs: the parent rows pass parentRecordId and keep the approved S1 profile around it.
Json classroomProfile(const char *role, const char *school = "S1", Json extra = Json::object())
{
    Json profile {{"role", role}, {"schoolId", school}, {"approved", true}, {"approvalStatus", "approved"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        profile[it.key()] = it.value();
    }
    return profile;
}

// Builds a submission as a student hands it in: completed, with a remark, and with the teacher's
// fields present but null. Extra overwrites single keys, which is how the refused cases below slip
// a grade or a "graded" status into an otherwise valid document.
Json submissionDoc(const char *student, const char *homework = "h1", Json extra = Json::object())
{
    Json doc {{"schoolId", "S1"}, {"homeworkId", homework}, {"studentId", student}, {"status", "completed"},
              {"studentRemarks", "done"}, {"teacherRemarks", nullptr}, {"grade", nullptr},
              {"studentAttachments", Json::array()}, {"teacherAttachments", Json::array()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        doc[it.key()] = it.value();
    }
    return doc;
}

// Two handles reach the same records: raw looks up and clears them whoever is signed in, while
// store is the one whose answers are being tested. Keeping the two apart matters, because a setup
// step sent through store would succeed or fail with the role of the moment.
class ClassroomAccessTest : public test::AccessTest
{
protected:
    void SetUp() override
    {
        test::AccessTest::SetUp();
        // Both schools are active and have a tenant of their own, TS1 and TS2, so a refusal across
        // schools comes from the school boundary and not from a school that is missing or closed.
        for (const char *school : {"S1", "S2"}) {
            put(QStringLiteral("schools/") + school, Json {{"active", true}, {"tenantId", std::string("T") + school}});
        }
        // The record id and the sign-in id differ on purpose: stu1 is tied to kid1 only through
        // userId. The tests also sign in with the uid kid1 itself, to cover the other way of
        // matching a student.
        put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"userId", "stu1"}});
        put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"userId", "stu2"}});
        // This parent is linked to kid1 alone, so kid2 serves as the child of another family.
        put(QStringLiteral("parents/prec1"), Json {{"schoolId", "S1"}, {"userId", "parent1"}, {"linkedStudentIds", {"kid1"}}});
        // A submission's id is the homework id and the student record id joined by an underscore.
        // The student tests rely on this, since a write under another form of id is expected to be
        // refused.
        put(QStringLiteral("homework_submissions/h1_kid1"), submissionDoc("kid1"));
        put(QStringLiteral("homework_submissions/h1_kid2"), submissionDoc("kid2"));
        put(QStringLiteral("exam_schedules/sc1"), Json {{"schoolId", "S1"}, {"examinationId", "e1"}});
        // The one schedule of S2; the S1 roles must not be able to read it, and the S2 teacher
        // must.
        put(QStringLiteral("exam_schedules/sc9"), Json {{"schoolId", "S2"}, {"examinationId", "e9"}});
    }
    // True when the get succeeds. The snapshot's exists flag is not looked at, so a path checked
    // here should be seeded first, or the answer says nothing about a real record.
    bool reads(const char *path) { return wait(store->get(QString::fromLatin1(path))).has_value(); }
    // A write naming the version the back end holds (or that there is none), as every writer of a record does:
    // only the access rules decide it.
    bool writes(const char *path, Json data, bool merge = false)
    {
        // The current version is looked up through raw, because the signed-in role may be
        // forbidden to read the very record it tries to write.
        const auto held = wait(raw->get(QString::fromLatin1(path)));
        const bool exists = held && held->exists;
        WriteBatch batch;
        // For a record that exists, the precondition carries its syncRevision, or null when the
        // document has no such field. For an absent one it says "must not exist", with an empty
        // field name. Without a matching precondition a refusal could come from a version conflict
        // and hide what the access rules decided.
        batch.write(WriteOperation {WriteOperation::Kind::Set, QString::fromLatin1(path), std::move(data), merge,
                                    WritePrecondition {exists, exists ? QStringLiteral("syncRevision") : QString(),
                                                       exists ? held->data.value("syncRevision", Json()) : Json()}});
        const auto done = wait(store->commit(std::move(batch)));
        // A false result has to mean a denial. A commit that fails for another reason is reported
        // as a test failure here, so it cannot pass for the refusal that a caller expects.
        if (!done) {
            EXPECT_TRUE(denied(done.error())) << done.error().toString().toStdString();
        }
        return done.has_value();
    }
    // Lists what the signed-in user gets when asking for the records of S1, whatever their own
    // school is. A refused query and an empty result both come back as an empty list. The ids are
    // sorted so that they compare with expected lists written in alphabetical order.
    QStringList listed(const char *collection)
    {
        QStringList ids;
        const auto got = wait(store->runQuery(Query(QString::fromLatin1(collection)).whereEqualTo(QStringLiteral("schoolId"), "S1")));
        if (got) {
            for (const auto &doc : got->docs) {
                ids << doc.id;
            }
        }
        ids.sort();
        return ids;
    }
};

} // namespace

TEST_F(ClassroomAccessTest, SubmissionsByRole)
{
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        QStringList readable; // of h1_kid1, h1_kid2
        bool submitsOwn; // creates h2_kid1 as kid1's
        bool grades; // sets a grade on h1_kid1
    };
    const QStringList both {QStringLiteral("h1_kid1"), QStringLiteral("h1_kid2")};
    const QStringList own {QStringLiteral("h1_kid1")};
    // The first two rows reach kid1 by different routes, one by the userId on the record and one
    // by a uid equal to the record id, and must end with the same rights. The row for stu2 is the
    // mirror image: it reads h1_kid2 only and may not create h2_kid1, which is kid1's.
    const std::vector<Case> cases {
        {"student linked by userId", "stu1", classroomProfile("student"), own, true, false},
        {"student whose record id is the uid", "kid1", classroomProfile("student"), own, true, false},
        {"another student", "stu2", classroomProfile("student"), {QStringLiteral("h1_kid2")}, false, false},
        {"parent", "parent1", classroomProfile("parent", "S1", Json {{"parentRecordId", "prec1"}}), own, false, false},
        // A teacher reads the submissions of the students of the classes on their teacher record.
        {"teacher of kid1's class", "t1", classroomProfile("teacher"), own, true, true},
        {"class teacher of both classes", "ct1", classroomProfile("classteacher"), both, true, true},
        {"principal", "p1", classroomProfile("principal"), both, true, true},
        {"accountant", "acc1", classroomProfile("accountant"), {}, false, false},
        {"librarian", "lib1", classroomProfile("librarian"), {}, false, false},
        {"teacher of another school", "t9", classroomProfile("teacher", "S2"), {}, false, false},
    };
    // SetUp gives the students no class, so they are written again with one each. With kid1 in C1
    // and kid2 in C2, the teacher assigned C1 reads one submission and the class teacher assigned
    // both reads two.
    put(QStringLiteral("students/kid1"), Json {{"schoolId", "S1"}, {"userId", "stu1"}, {"classId", "C1"}});
    put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"userId", "stu2"}, {"classId", "C2"}});
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"C1"}}});
    put(QStringLiteral("teachers/ct1"), Json {{"schoolId", "S1"}, {"userId", "ct1"}, {"assignedClassIds", {"C1", "C2"}}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier row may have graded this submission; after the teacher's row, for instance,
        // it holds grade A and status "graded". Writing it afresh gives each role the same
        // ungraded starting point.
        put(QStringLiteral("homework_submissions/h1_kid1"), submissionDoc("kid1"));
        // Removed through raw so that the write further down is a creation for each role. If the
        // copy made by the previous permitted role stayed, the next one would be tested on an
        // update instead.
        wait(raw->remove(QStringLiteral("homework_submissions/h2_kid1")));
        signInAs(QString::fromLatin1(c.uid), c.profile);
        EXPECT_EQ(reads("homework_submissions/h1_kid1"), c.readable.contains(QStringLiteral("h1_kid1")));
        EXPECT_EQ(reads("homework_submissions/h1_kid2"), c.readable.contains(QStringLiteral("h1_kid2")));
        // The query has to return exactly the documents that can be read one by one, so a rule
        // that holds for single reads but not for lists shows up here.
        EXPECT_EQ(listed("homework_submissions"), c.readable);
        EXPECT_EQ(writes("homework_submissions/h2_kid1", submissionDoc("kid1", "h2")), c.submitsOwn);
        // Merged, so only the grade and the status change and the student's own fields stay as
        // they were. A full set would drop studentId and schoolId from the document.
        EXPECT_EQ(writes("homework_submissions/h1_kid1", Json {{"grade", "A"}, {"status", "graded"}}, true), c.grades);
    }
    // Puts the ungraded submission back, so the student checks below do not depend on what the
    // last row of the table did.
    put(QStringLiteral("homework_submissions/h1_kid1"), submissionDoc("kid1"));

    // A student never writes another's submission, one under a foreign id, a grade of their own, or a delete.
    signInAs(QStringLiteral("stu1"), classroomProfile("student"));
    EXPECT_FALSE(writes("homework_submissions/h3_kid2", submissionDoc("kid2", "h3")));
    // The content is the student's own and valid; only the id is wrong, as it would have to be
    // h3_kid1.
    EXPECT_FALSE(writes("homework_submissions/mine", submissionDoc("kid1", "h3")));
    // The reverse case: the document names kid1, but the path is that of kid2's existing
    // submission, which the write would replace.
    EXPECT_FALSE(writes("homework_submissions/h1_kid2", submissionDoc("kid1")));
    // The grade and the "graded" status are tried separately, so that each is refused on its own
    // account. Both attempts are creations, because a refused one leaves no h3_kid1 behind.
    EXPECT_FALSE(writes("homework_submissions/h3_kid1", submissionDoc("kid1", "h3", Json {{"grade", "A+"}})));
    EXPECT_FALSE(writes("homework_submissions/h3_kid1", submissionDoc("kid1", "h3", Json {{"status", "graded"}})));
    EXPECT_FALSE(wait(store->remove(QStringLiteral("homework_submissions/h1_kid1"))).has_value());
    // Re-marking their own completed submission is allowed.
    EXPECT_TRUE(writes("homework_submissions/h1_kid1", submissionDoc("kid1", "h1", Json {{"studentRemarks", "again"}})));
}

TEST_F(ClassroomAccessTest, SchedulesAttendanceAndMarksByRole)
{
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}, {"targetId", "kid1"}});
    put(QStringLiteral("student_marks/m1"), Json {{"schoolId", "S1"}, {"studentId", "kid1"}});
    // The teachers teach kid2's class: a teacher marks the attendance of her own classes' students.
    put(QStringLiteral("students/kid2"), Json {{"schoolId", "S1"}, {"userId", "stu2"}, {"classId", "C2"}});
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"C2"}}});
    put(QStringLiteral("teachers/ct1"), Json {{"schoolId", "S1"}, {"userId", "ct1"}, {"assignedClassIds", {"C2"}}});
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        bool readsSchedules;
        bool writesSchedules;
        bool writesClassWork; // attendance and marks
    };
    // Only the administrator's row writes schedules. The teachers write attendance and marks but
    // no schedules, and the remaining S1 roles can only read schedules.
    const std::vector<Case> cases {
        {"school administrator", "a1", classroomProfile("schooladmin"), true, true, true},
        {"teacher", "t1", classroomProfile("teacher"), true, false, true},
        {"class teacher", "ct1", classroomProfile("classteacher"), true, false, true},
        {"accountant", "acc1", classroomProfile("accountant"), true, false, false},
        {"parent", "parent1", classroomProfile("parent", "S1", Json {{"parentRecordId", "prec1"}}), true, false, false},
        {"student", "stu1", classroomProfile("student"), true, false, false},
        {"teacher of another school", "t9", classroomProfile("teacher", "S2"), false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each role so that the list check finds sc1 alone and the schedule write
        // is a creation. The list is read before that write for the same reason.
        wait(raw->remove(QStringLiteral("exam_schedules/sc2")));
        signInAs(QString::fromLatin1(c.uid), c.profile);
        EXPECT_EQ(reads("exam_schedules/sc1"), c.readsSchedules);
        const bool ofS1 = c.profile["schoolId"] == "S1";
        // The schedule of S2 is readable exactly when sc1 is not, which shows that the S2 teacher
        // is a working account and not one that is refused everything.
        EXPECT_EQ(reads("exam_schedules/sc9"), !ofS1);
        EXPECT_EQ(listed("exam_schedules"), c.readsSchedules ? QStringList {QStringLiteral("sc1")} : QStringList {});
        EXPECT_EQ(writes("exam_schedules/sc2", Json {{"schoolId", "S1"}, {"examinationId", "e1"}, {"subject", "Maths"}}),
                  c.writesSchedules);
        // Unlike sc2, the attendance and mark records are not cleared between rows. The
        // administrator creates them and the teachers after him update them, each with the version
        // that writes() has just looked up.
        EXPECT_EQ(writes("attendance/a2", Json {{"schoolId", "S1"}, {"targetType", "student"}, {"targetId", "kid2"},
                                                {"classId", "C2"}, {"status", "present"}}),
                  c.writesClassWork);
        EXPECT_EQ(writes("student_marks/m2", Json {{"schoolId", "S1"}, {"studentId", "kid2"}, {"marksObtained", 5}}),
                  c.writesClassWork);
        // A mark that names S2 must be refused to the S1 roles, even to the administrator, and
        // accepted from the S2 teacher. The name is compared as a std::string because comparing
        // two char pointers would compare addresses.
        EXPECT_EQ(writes("student_marks/m9", Json {{"schoolId", "S2"}, {"studentId", "far"}, {"marksObtained", 5}}),
                  !ofS1 && c.name == std::string("teacher of another school"));
    }
}

TEST_F(ClassroomAccessTest, AttendanceIsReadByItsPersonsFamilyAndTheSchoolsStaff)
{
    // Attendance names its person by "targetId" and "targetType"; a "studentId" on the document links nothing.
    put(QStringLiteral("attendance/a1"), Json {{"schoolId", "S1"}, {"targetId", "kid1"}, {"targetType", "student"}, {"classId", "10A"}});
    put(QStringLiteral("attendance/a2"), Json {{"schoolId", "S1"}, {"targetId", "kid2"}, {"targetType", "student"}, {"classId", "10A"}});
    put(QStringLiteral("attendance/named"),
        Json {{"schoolId", "S1"}, {"targetId", "kid2"}, {"targetType", "student"}, {"studentId", "kid1"}, {"classId", "10A"}});
    // A teacher's mark under an id that is also a student's is no family's.
    put(QStringLiteral("attendance/staff"), Json {{"schoolId", "S1"}, {"targetId", "kid1"}, {"targetType", "teacher"}});
    // Names kid1 as its person but belongs to S2. Nobody in the table may read it, neither kid1's
    // own family nor the S2 parent, whose profile points to an S1 parent record.
    put(QStringLiteral("attendance/far"), Json {{"schoolId", "S2"}, {"targetId", "kid1"}, {"targetType", "student"}});
    put(QStringLiteral("parents/prec2"), Json {{"schoolId", "S1"}, {"userId", "parent2"}, {"linkedStudentIds", {"kid2"}}});
    put(QStringLiteral("teachers/t1"), Json {{"schoolId", "S1"}, {"userId", "t1"}, {"assignedClassIds", {"10A"}}});
    // Kept in alphabetical order, because the loop below collects ids in this order and compares
    // them with the same expected list as the sorted query result.
    const QStringList all {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("named"), QStringLiteral("staff")};
    const QStringList kid1 {QStringLiteral("a1")};
    const QStringList kid2 {QStringLiteral("a2"), QStringLiteral("named")};
    struct Case
    {
        const char *name;
        const char *uid;
        Json profile;
        QStringList readable; // of the school's four
    };
    // The class teacher of 10A gets the three student marks but not "staff", which carries no
    // classId and is a teacher's. The administrator and the principal get all four.
    const std::vector<Case> cases {
        {"student linked by userId", "stu1", classroomProfile("student"), kid1},
        {"student whose record id is the uid", "kid1", classroomProfile("student"), kid1},
        {"parent", "parent1", classroomProfile("parent", "S1", Json {{"parentRecordId", "prec1"}}), kid1},
        {"parent of another family", "parent2", classroomProfile("parent", "S1", Json {{"parentRecordId", "prec2"}}), kid2},
        {"teacher of class 10A", "t1", classroomProfile("teacher"), {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("named")}},
        {"school administrator", "a1", classroomProfile("schooladmin"), all},
        {"principal", "p1", classroomProfile("principal"), all},
        {"librarian", "lib1", classroomProfile("librarian"), {}},
        {"parent of another school", "parent9", classroomProfile("parent", "S2", Json {{"parentRecordId", "prec1"}}), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        signInAs(QString::fromLatin1(c.uid), c.profile);
        QStringList read;
        for (const QString &id : all) {
            // The byte array made by toLatin1 is a temporary that lives until the end of this full
            // expression, so the pointer stays valid during the call to reads().
            if (reads(("attendance/" + id).toLatin1().constData())) {
                read << id;
            }
        }
        EXPECT_EQ(read, c.readable);
        EXPECT_EQ(listed("attendance"), c.readable);
        EXPECT_FALSE(reads("attendance/far"));
        // The own-record view's query: the school's marks of one person.
        for (const char *kid : {"kid1", "kid2"}) {
            // The query does not filter on targetType, so for kid1 an administrator gets both a1
            // and "staff" back. The loop below drops the teacher's mark, and a refused query
            // counts as no marks.
            const auto got = wait(store->runQuery(Query(QStringLiteral("attendance"))
                                                      .whereEqualTo(QStringLiteral("schoolId"), "S1")
                                                      .whereEqualTo(QStringLiteral("targetId"), kid)));
            QStringList ids;
            for (const auto &doc : got ? got->docs : std::vector<DocumentSnapshot> {}) {
                if (doc.data.value("targetType", "") == "student") {
                    ids << doc.id;
                }
            }
            ids.sort();
            QStringList expected;
            for (const QString &id : c.readable) {
                // Of the student marks only a1 is kid1's, so an id fits the kid when both
                // comparisons agree. For "named" and kid2 both are false, which makes it a match;
                // for a2 and kid1 they differ. "staff" would wrongly count as kid2's by this test
                // and is excluded separately.
                const bool ofKid = (id == QLatin1String("a1")) == (QLatin1String(kid) == QLatin1String("kid1"));
                if (id != QLatin1String("staff") && ofKid) {
                    expected << id;
                }
            }
            EXPECT_EQ(ids, expected) << kid;
        }
    }
}

TEST_F(ClassroomAccessTest, AQueuedMarkOfAnotherSchoolIsDeadLetteredAtUpload)
{
    signInAs(QStringLiteral("t1"), classroomProfile("teacher"));
    test::SyncStack stack = test::SyncStack::create(store, QStringLiteral("desk-1"));
    hybrid::OfflineFirstServices services;
    services.localDb = stack.db;
    services.connectivity = stack.connectivity;
    services.queue = stack.queue;
    // The remote repository inside writes through the checked store, so an upload meets the access
    // rules as the signed-in S1 teacher, while saving on the desktop does not depend on them.
    examinations::HybridExaminationRepository repository(
        std::make_shared<examinations::ExaminationRepositoryImpl>(store, hybrid::RecordWriteGuard::always()), services,
        hybrid::RecordWriteGuard::always());
    // The examination of the other school is known on this desktop (a copy kept from earlier).
    examinations::Examination elsewhere;
    elsewhere.id = QStringLiteral("e2");
    elsewhere.schoolId = QStringLiteral("S2");
    elsewhere.maxMarks = 100;
    wait(stack.db->put(database::LocalEntityType::result, examinations::HybridExaminationRepository::examinationRow(elsewhere, false)));
    examinations::StudentMark own;
    own.schoolId = QStringLiteral("S1");
    own.examId = QStringLiteral("e2");
    own.studentId = QStringLiteral("kid1");
    own.subject = QStringLiteral("Maths");
    own.marksObtained = 60;
    // A copy that differs only in school and student. Both marks name the same examination,
    // subject and points, so a different fate at upload can only come from those two fields.
    examinations::StudentMark foreign = own;
    foreign.schoolId = QStringLiteral("S2");
    foreign.studentId = QStringLiteral("far");
    // Both saves must succeed while the stack has not yet been set online: the foreign mark is
    // accepted and queued here, and refused only when it is uploaded.
    ASSERT_TRUE(QCoro::waitFor(repository.saveMarks({own})).has_value());
    ASSERT_TRUE(QCoro::waitFor(repository.saveMarks({foreign})).has_value());

    stack.setOnline(true);
    wait(stack.manager->syncAll(true, std::nullopt));
    // Counted because the loop alone would pass if no item of S2 were in the queue at all.
    int deadLetters = 0;
    for (const auto &item : wait(stack.queue->allItems())) {
        if (item.schoolId == QLatin1String("S2")) {
            EXPECT_EQ(item.status, sync::SyncOperationStatus::deadLetter);
            EXPECT_TRUE(item.lastError.value_or(QString()).contains(QStringLiteral("permission-denied")));
            ++deadLetters;
        } else {
            // The refused item must not hold up the others; the teacher's own mark goes through in
            // the same run.
            EXPECT_EQ(item.status, sync::SyncOperationStatus::completed);
        }
    }
    EXPECT_EQ(deadLetters, 1);
    // The refused mark stays on this desktop, still marked as not uploaded.
    const auto rows = stack.db->store().queryNow(database::LocalEntityType::result, database::LocalQuery {});
    int dirtyMarks = 0;
    for (const Json &row : rows) {
        // The examination row put above lies in the same table and is also of S2. The kind is
        // tested first, so that row is passed over before its other fields are read.
        dirtyMarks += row["kind"] == "mark" && row["schoolId"] == "S2" && row["dirty"] == true ? 1 : 0;
    }
    EXPECT_EQ(dirtyMarks, 1);
}
