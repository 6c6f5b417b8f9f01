/*
 * Runs the student cloud repository and the local-first (hybrid) repository against the back end
 * supplied by the test fixture. The cloud tests put documents in directly, call the repository and
 * read the raw documents back, so they check the stored form as well as the returned one. The
 * hybrid tests follow a change through three places: the local row with its dirty flag, the upload
 * queue, and the cloud document once the test goes online and synchronises. Class names take one
 * spelling on the way, while class document ids pass through unchanged. Many expected counts
 * follow from the arithmetic of the seeding loops, so a change to a loop means recomputing them.
 */
#include "students_test_support.h"

#include "core/cache/app_cache.h"
#include "veltra/platform/cloud_values.h"

namespace veltra::students {
namespace {

using test::StudentsBackendTest;

// Adds a fixed school population and a list helper to the shared back end fixture. Tests that need
// the population call seed() themselves; the others put in only the documents they check.
class StudentCloudRepositoryTest : public StudentsBackendTest
{
protected:
    // 120 students of s1 (classes "5", "Class 6" and the class document "cls_s1_class_7" in turn, every
    // fourth archived) and 3 of s2.
    void seed()
    {
        // The names run against the ids: st000 is "Kid119" and st119 is "Kid000", so an order by
        // name cannot be mistaken for an order by id. The remainders overlap on purpose-sized
        // cycles: each class gets 40 students, and of those 10 are archived, which leaves 30.
        for (int i = 0; i < 120; ++i) {
            const char *classes[] = {"5", "Class 6", "cls_s1_class_7"};
            putDoc(QStringLiteral("students/st%1").arg(i, 3, 10, QLatin1Char('0')),
                   Json {{"schoolId", "s1"},
                         {"firstName", QStringLiteral("Kid%1").arg(119 - i, 3, 10, QLatin1Char('0')).toStdString()},
                         {"lastName", "Rao"},
                         {"classId", classes[i % 3]},
                         {"sectionId", "A"},
                         {"gender", i % 2 ? "Male" : "Female"},
                         {"archived", i % 4 == 3},
                         {"customFields", {{"cf_bus", i == 42 ? "Route Nine" : "Route One"}}}});
        }
        // These belong to another school and carry no class or archived flag. If the school filter
        // leaked, they would raise the counts expected for s1.
        for (int i = 0; i < 3; ++i) {
            putDoc(QStringLiteral("students/other%1").arg(i), Json {{"schoolId", "s2"}, {"firstName", "Else"}});
        }
    }
    // Lists through the cloud repository, filling in school s1 when the query names none. A failed
    // read is reported as a test failure and answered as an empty list. A test of the missing
    // school itself must therefore call getStudents directly.
    std::vector<Student> list(StudentQueryParams q)
    {
        if (!q.schoolId) {
            q.schoolId = QStringLiteral("s1");
        }
        auto result = wait(cloudRepo->getStudents(q));
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message().toStdString());
        return result ? *result : std::vector<Student> {};
    }
};

TEST_F(StudentCloudRepositoryTest, CreateUpdateArchiveRestoreDelete)
{
    // The school document has to be there before the create: its tenantId "t9" is the one expected
    // on the stored student further down.
    putDoc(QStringLiteral("schools/s1"), Json {{"tenantId", "t9"}, {"schoolName", "Green Field"}});
    EXPECT_EQ(wait(cloudRepo->createStudent(student("Anu", "Class 5", "school_1"))).error().message(),
              kStudentInvalidSchool);
    // A blank school is refused with the same message as an unknown one.
    EXPECT_EQ(wait(cloudRepo->createStudent(student("Anu", "Class 5", " "))).error().message(), kStudentInvalidSchool);

    // The custom field value is put in the shared store before the create, when the student has no
    // id yet. The create is expected to carry it into the document's customFields.
    desktop::EntityExtrasStore::instance().put(QStringLiteral("student"), QString(), {{"cf_bus", Json("Route 4")}});
    auto created = wait(cloudRepo->createStudent(student("Anu", "Std. 5")));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    // The returned student keeps the class as it was typed, while the document holds the common
    // form: "Std. 5" comes back, "Class 5" is stored. The update below differs, as it returns the
    // common form for "vi".
    EXPECT_EQ(created->classId, "Std. 5");
    const auto stored = doc(QStringLiteral("students/") + created->id);
    ASSERT_TRUE(stored) << created->id.toStdString();
    EXPECT_EQ(stored->at("classId"), "Class 5");
    EXPECT_EQ(stored->at("tenantId"), "t9");
    // The id is the last part of the document path and is not repeated among the fields.
    EXPECT_FALSE(stored->contains("id"));
    EXPECT_EQ(stored->at("customFields").at("cf_bus"), "Route 4");
    // Dates must be stored as cloud timestamps; asTimestamp gives no value for a field of another
    // kind. On failure the whole document is printed.
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("dateOfBirth")).has_value()) << stored->dump();
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("createdAt")).has_value());

    // This copy outlives the delete below and is saved again afterwards, to stand for a desk that
    // still has the old record open.
    Student changed = *created;
    changed.lastName = QStringLiteral("Menon");
    changed.classId = QStringLiteral("vi");
    auto updated = wait(cloudRepo->updateStudent(changed));
    ASSERT_TRUE(updated.has_value());
    EXPECT_EQ(updated->classId, "Class 6");
    auto read = wait(cloudRepo->getStudentById(created->id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->fullName(), "Anu Menon");
    EXPECT_EQ(read->classId, "Class 6");

    ASSERT_TRUE(wait(cloudRepo->archiveStudent(created->id)).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/") + created->id)->at("archived"), true);
    ASSERT_TRUE(wait(cloudRepo->restoreStudent(created->id)).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/") + created->id)->at("archived"), false);
    ASSERT_TRUE(wait(cloudRepo->deleteStudent(created->id)).has_value());
    EXPECT_FALSE(doc(QStringLiteral("students/") + created->id));
    // The whole failure is compared here, kind and message, whereas the checks after the delete
    // compare only the message.
    EXPECT_EQ(wait(cloudRepo->getStudentById(created->id)).error(), GenericFailure(kStudentNotFound));

    // A change saved after another desk deleted the student says so, in words; nothing is made again.
    const auto gone = wait(cloudRepo->updateStudent(changed));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message(), QStringLiteral("This student was deleted on another desk."));
    EXPECT_EQ(wait(cloudRepo->archiveStudent(created->id)).error().message(),
              QStringLiteral("This student was deleted on another desk."));
    // Neither the late update nor the late archive may write the document back, as a write that
    // creates missing documents would.
    EXPECT_FALSE(doc(QStringLiteral("students/") + created->id));
}

TEST_F(StudentCloudRepositoryTest, ListsFilterSearchSortAndPageInFifties)
{
    seed();
    StudentQueryParams q;
    q.limit = 50;
    EXPECT_EQ(list(q).size(), 50U);
    q.offset = 50;
    // Of the 120 students 30 are archived and left out by default, so the second page holds 90 -
    // 50 = 40. An offset past the end, as in the next step, gives an empty list and not a failure.
    EXPECT_EQ(list(q).size(), 40U); // 90 not archived
    q.offset = 100;
    EXPECT_TRUE(list(q).empty());

    q = {};
    q.limit = 500;
    q.archived = true;
    EXPECT_EQ(list(q).size(), 30U);

    // The class filter and the stored classes take one form; class document ids stay as they are.
    q = {};
    q.limit = 500;
    // The filter says "Std 5" and the documents say "5"; both become "Class 5" before they are
    // compared. Class "5" has 40 students (i = 0, 3, 6, ...), of which 10 are archived (i = 3, 15,
    // 27, ...), leaving 30.
    q.classId = QStringLiteral("Std 5");
    const auto fifth = list(q);
    EXPECT_EQ(fifth.size(), 30U);
    EXPECT_EQ(fifth.front().classId, "Class 5");
    q.classId = QStringLiteral("cls_s1_class_7");
    EXPECT_EQ(list(q).size(), 30U);
    q.classId = QString(); // an empty class filter is no filter in the cloud read
    EXPECT_EQ(list(q).size(), 90U);

    q = {};
    q.gender = QStringLiteral("Male");
    q.sortBy = QStringLiteral("name");
    q.limit = 3;
    // The males not archived are st001, st005, up to st117. Names fall as ids rise, so the
    // ascending order starts from the highest id, and the descending order below starts from
    // st001, which is "Kid118".
    const auto males = list(q);
    ASSERT_EQ(males.size(), 3U);
    EXPECT_EQ(males[0].firstName, "Kid002"); // st117 (st119 is archived)
    q.sortAscending = false;
    EXPECT_EQ(list(q)[0].firstName, "Kid118");

    // Search reaches custom field values and the exact id.
    q = {};
    // The spaces around the text and the lower case must not matter: only st042 has "Route Nine",
    // and it is not archived, so the default list can show it.
    q.searchQuery = QStringLiteral("  route nine ");
    ASSERT_EQ(list(q).size(), 1U);
    EXPECT_EQ(list(q)[0].id, "st042");
    q.searchQuery = QStringLiteral("ST017");
    EXPECT_EQ(list(q).size(), 1U);
    // Listing has a side effect: the custom fields of the students read are put in the shared
    // extras store under the student's id. Nothing in this test puts the value there itself.
    EXPECT_EQ(desktop::EntityExtrasStore::instance().get(QStringLiteral("st042"), QStringLiteral("cf_bus")),
              "Route Nine");

    // The helper would fill in s1, so the repository is called directly. A query without a school
    // must fail rather than list the students of every school.
    StudentQueryParams none;
    EXPECT_EQ(wait(cloudRepo->getStudents(none)).error(), ServerFailure(kStudentNoSchool));
}

TEST_F(StudentCloudRepositoryTest, AReadByIdAnswersOnlyTheSchoolsOwnStudent)
{
    seed();
    EXPECT_TRUE(wait(cloudRepo->getStudentById(QStringLiteral("st001"))).has_value());
    // The document exists but belongs to s2. The answer is the same as for an id that does not
    // exist, so the caller cannot tell the two apart.
    EXPECT_EQ(wait(cloudRepo->getStudentById(QStringLiteral("other1"))).error(), GenericFailure(kStudentNotFound));
    // A repository built without a school finds nothing, not even a student that the s1 repository
    // has just returned.
    StudentRepositoryImpl noSchool(platform->cloud, QString());
    EXPECT_EQ(wait(noSchool.getStudentById(QStringLiteral("st001"))).error(), GenericFailure(kStudentNotFound));
}

TEST_F(StudentCloudRepositoryTest, ClassDocumentIdsOfTheSchoolAreNeverRewritten)
{
    // This id starts like a spelling of class 4 and could be taken for "Std 4". It must be kept
    // because s1 has a class document with that id. The id of student b is kept without such a
    // document, and "IV" on student c is a plain name, so it becomes "Class 4".
    putDoc(QStringLiteral("classes/Std4xQ9vLm2PzT7kYw1R"), Json {{"schoolId", "s1"}, {"name", "Class 4"}});
    putDoc(QStringLiteral("students/a"), Json {{"schoolId", "s1"}, {"classId", "Std4xQ9vLm2PzT7kYw1R"}});
    putDoc(QStringLiteral("students/b"), Json {{"schoolId", "s1"}, {"classId", "cls_s1_class_4"}});
    putDoc(QStringLiteral("students/c"), Json {{"schoolId", "s1"}, {"classId", "IV"}});
    EXPECT_EQ(wait(cloudRepo->getStudentById(QStringLiteral("a")))->classId, "Std4xQ9vLm2PzT7kYw1R");
    EXPECT_EQ(wait(cloudRepo->getStudentById(QStringLiteral("b")))->classId, "cls_s1_class_4");
    EXPECT_EQ(wait(cloudRepo->getStudentById(QStringLiteral("c")))->classId, "Class 4");

    // A read followed by a save of another field must leave the class link alone; a rewritten id
    // would cut the student off from the class document.
    auto a = *wait(cloudRepo->getStudentById(QStringLiteral("a")));
    a.firstName = QStringLiteral("Zoya");
    ASSERT_TRUE(wait(cloudRepo->updateStudent(a)).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/a"))->at("classId"), "Std4xQ9vLm2PzT7kYw1R");
}

TEST_F(StudentCloudRepositoryTest, BulkWritesAreAllOrNothing)
{
    seed();
    // The valid id comes first, so a repository that wrote one student at a time would have
    // archived st000 before failing on the missing one. The unchanged flag shows that nothing was
    // written.
    const auto result = wait(cloudRepo->bulkArchive({QStringLiteral("st000"), QStringLiteral("missing")}));
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(doc(QStringLiteral("students/st000"))->at("archived"), false);
    ASSERT_TRUE(wait(cloudRepo->bulkArchive({QStringLiteral("st000"), QStringLiteral("st001")})).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/st001"))->at("archived"), true);
    ASSERT_TRUE(wait(cloudRepo->bulkRestore({QStringLiteral("st001")})).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/st001"))->at("archived"), false);
    // At this point st000 is archived and st001 is restored, so the bulk delete takes students in
    // both states.
    ASSERT_TRUE(wait(cloudRepo->bulkDelete({QStringLiteral("st000"), QStringLiteral("st001")})).has_value());
    EXPECT_FALSE(doc(QStringLiteral("students/st000")));
}

// ---- local-first ----

using StudentHybridRepositoryTest = StudentsBackendTest;

// Follows one student from an offline create, through the row and the queue, to the cloud
// document. Nothing may reach the cloud before the test goes online and synchronises.
TEST_F(StudentHybridRepositoryTest, AStudentCreatedOfflineUploadsLater)
{
    auto created = wait(hybridRepo->createStudent(student("Ira", "5")));
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created->id.isEmpty());
    // Unlike the cloud create, the local create returns the class already in its common form: "5"
    // comes back as "Class 5".
    EXPECT_EQ(created->classId, "Class 5");
    EXPECT_TRUE(created->createdAt.has_value());
    const auto row = localRow(created->id);
    ASSERT_TRUE(row);
    // The dirty flag and the pending status mark a row that the cloud has not received. The flag
    // is cleared only after the upload, which the end of this test waits for.
    EXPECT_EQ(row->at("dirty"), true);
    EXPECT_EQ(row->at("syncStatus"), "pending");
    EXPECT_EQ(row->at("name"), "Ira Sharma");
    EXPECT_EQ(row->at("admissionNo"), "ADM-Ira");
    const auto items = queueItems();
    // One create leaves exactly one queued item. Its priority 3 sets it apart from the archive (4)
    // and the delete (2) checked in a later test.
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].operation, "INSERT");
    EXPECT_EQ(items[0].priority, 3);
    EXPECT_EQ(items[0].entityType, "student");
    EXPECT_EQ(items[0].schoolId, "s1");
    // Offline, a create only queues its upload and asks for no background synchronisation.
    EXPECT_EQ(backgroundSyncs, 0);
    EXPECT_FALSE(doc(QStringLiteral("students/") + created->id));

    // Offline, the list answers from the local store.
    StudentQueryParams q;
    q.schoolId = QStringLiteral("s1");
    auto listed = wait(hybridRepo->getStudents(q));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1U);
    EXPECT_EQ(listed->front().id, created->id);

    setOnline(true);
    test::run(bootstrap->syncManager()->syncAll(true));
    // The document and the cleared dirty flag are awaited separately, since the document can be
    // visible in the cloud before the local row has been marked as sent.
    ASSERT_TRUE(test::waitUntil([&] { return doc(QStringLiteral("students/") + created->id).has_value(); }, 10000));
    EXPECT_EQ(doc(QStringLiteral("students/") + created->id)->at("schoolId"), "s1");
    ASSERT_TRUE(test::waitUntil([&] { return localRow(created->id)->at("dirty") == false; }, 10000));

    // Online, a create is still local first; it asks for an upload in the background.
    ASSERT_TRUE(wait(hybridRepo->createStudent(student("Jai"))).has_value());
    EXPECT_EQ(backgroundSyncs, 1);
}

TEST_F(StudentHybridRepositoryTest, TheCacheAnswersOnlyTheQueryItWasFilledFor)
{
    // Four students in one class and three in the other, so the size of an answer tells which
    // class it came from.
    for (int i = 0; i < 4; ++i) {
        putDoc(QStringLiteral("students/a%1").arg(i), Json {{"schoolId", "s1"}, {"firstName", "A"}, {"classId", "Class 1"}});
    }
    for (int i = 0; i < 3; ++i) {
        putDoc(QStringLiteral("students/b%1").arg(i), Json {{"schoolId", "s1"}, {"firstName", "B"}, {"classId", "Class 2"}});
    }
    setOnline(true);
    StudentQueryParams classA;
    classA.schoolId = QStringLiteral("s1");
    classA.classId = QStringLiteral("Class 1");
    StudentQueryParams classB = classA;
    classB.classId = QStringLiteral("Class 2");

    // Nothing local: both pages come from the cloud, and each read fills the cache for its own query.
    EXPECT_EQ(wait(hybridRepo->getStudents(classB))->size(), 3U);
    // The order of these two reads matters. The cache key names only the school, so the second
    // read replaces the first page, and the cache is left with the four students of Class 1.
    EXPECT_EQ(wait(hybridRepo->getStudents(classA))->size(), 4U);
    const auto cached = wait(bootstrap->cache()->getJson(QStringLiteral("cache.students::s1")));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->at("students").size(), 4U);

    // Class B's first page is not answered from class A's cached page.
    setOnline(false);
    // The cache now holds the other class, so this answer has to come from the local rows that the
    // online reads left behind.
    auto b = wait(hybridRepo->getStudents(classB));
    ASSERT_TRUE(b.has_value());
    ASSERT_EQ(b->size(), 3U);
    EXPECT_EQ(b->front().firstName, "B");
    // Class A's page is answered from the cache even once the local rows are gone.
    test::run(bootstrap->localDb()->hardDelete(database::LocalEntityType::student, QStringLiteral("a0")));
    EXPECT_EQ(wait(hybridRepo->getStudents(classA))->size(), 4U);
}

// The office admits one student and the upload takes it to the back end; two more are saved before their
// upload. The list read in between refreshes from the back end, which knows only the first: the list read
// after that refresh still shows all three, and so does the one after a later refresh.
TEST_F(StudentHybridRepositoryTest, AListRefreshedFromTheBackEndKeepsTheStudentsNotUploadedYet)
{
    // Created before going online, then uploaded, so this is the one student the back end knows
    // and the only row that is no longer dirty.
    const auto first = wait(hybridRepo->createStudent(student("Aarav")));
    ASSERT_TRUE(first.has_value());
    setOnline(true);
    test::run(bootstrap->syncManager()->syncAll(true));
    ASSERT_TRUE(test::waitUntil([&] { return doc(QStringLiteral("students/") + first->id).has_value(); }, 10000));
    ASSERT_TRUE(test::waitUntil([&] { return localRow(first->id)->at("dirty") == false; }, 10000));
    // Their upload waits (a long download holds the synchronisation).
    bootstrap->syncManager()->pause();
    for (const char *name : {"Diya", "Kabir"}) {
        ASSERT_TRUE(wait(hybridRepo->createStudent(student(QString::fromLatin1(name)))).has_value());
    }

    StudentQueryParams q;
    q.schoolId = QStringLiteral("s1");
    // Lists the first names in sorted order, so the comparisons depend on who is listed and not on
    // the order of the list.
    const auto names = [&] {
        std::vector<std::string> out;
        auto listed = wait(hybridRepo->getStudents(q));
        EXPECT_TRUE(listed.has_value());
        for (const Student &s : listed.value_or(std::vector<Student> {})) {
            out.push_back(s.firstName.toStdString());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> all {"Aarav", "Diya", "Kabir"};
    // Answered from the local table; a refresh from the back end starts behind the reader's back.
    EXPECT_EQ(names(), all);
    // The cache entry shows that the background refresh has finished its write. Without this wait
    // the next list could run before the refresh, and the test would pass without checking what
    // the refresh left.
    ASSERT_TRUE(test::waitUntil([&] { return wait(bootstrap->cache()->getJson(QStringLiteral("cache.students::s1"))).has_value(); }, 10000));
    EXPECT_EQ(names(), all);
    // A refresh awaited directly leaves the same answer.
    ASSERT_TRUE(wait(hybridRepo->refreshFromCloud(q)).has_value());
    EXPECT_EQ(names(), all);
}

// Without a connection each change lands in the local row and in the queue. The rows are checked
// for what the lists show, the queue for what will be uploaded.
TEST_F(StudentHybridRepositoryTest, OfflineArchiveRestoreAndDeleteQueueTheirUploads)
{
    std::vector<QString> ids;
    for (const char *name : {"One", "Two", "Three"}) {
        ids.push_back(wait(hybridRepo->createStudent(student(QString::fromLatin1(name)))).value().id);
    }
    ASSERT_TRUE(wait(hybridRepo->archiveStudent(ids[0])).has_value());
    auto items = queueItems();
    // The three creates are queued as well, with priority 3, so the archive is picked out by its
    // priority 4.
    const auto archive = std::find_if(items.begin(), items.end(), [&](const auto &i) { return i.priority == 4; });
    ASSERT_NE(archive, items.end());
    EXPECT_EQ(archive->operation, "UPDATE");
    EXPECT_EQ(archive->payload.at("archived"), true);
    EXPECT_EQ(localRow(ids[0])->at("archived"), true);
    EXPECT_EQ(localRow(ids[0])->at("syncStatus"), "pending");
    ASSERT_TRUE(wait(hybridRepo->restoreStudent(ids[0])).has_value());
    EXPECT_EQ(localRow(ids[0])->at("archived"), false);

    ASSERT_TRUE(wait(hybridRepo->deleteStudent(ids[1])).has_value());
    // An offline delete keeps the row and stamps it with deletedAt, while the list and the read by
    // id below treat the student as gone. An online delete removes the row itself, as a later test
    // checks.
    EXPECT_TRUE(localRow(ids[1])->at("deletedAt").is_string());
    // The queue is read again to see the delete. This replaces the vector and makes the iterator
    // to the archive item invalid, so the checks on it have to come before.
    items = queueItems();
    const auto removal = std::find_if(items.begin(), items.end(), [](const auto &i) { return i.operation == "DELETE"; });
    ASSERT_NE(removal, items.end());
    EXPECT_EQ(removal->priority, 2);
    // The comparison is exact: a queued delete carries the id and the school and none of the
    // student's other fields.
    EXPECT_EQ(removal->payload, (Json {{"id", ids[1].toStdString()}, {"schoolId", "s1"}}));
    StudentQueryParams q;
    q.schoolId = QStringLiteral("s1");
    EXPECT_EQ(wait(hybridRepo->getStudents(q))->size(), 2U);
    EXPECT_EQ(wait(hybridRepo->getStudentById(ids[1])).error(), GenericFailure(kStudentNotFound));

    // A bulk archive whose second id fails answers that failure; the others are archived.
    const auto bulk = wait(hybridRepo->bulkArchive({ids[0], QStringLiteral("nobody"), ids[2]}));
    // The failing id stands in the middle, so the archived third student shows that the loop went
    // on after the failure. This differs from the cloud repository, where one missing id stops the
    // whole bulk write.
    EXPECT_EQ(bulk.error(), GenericFailure(kStudentNotFound));
    EXPECT_EQ(localRow(ids[0])->at("archived"), true);
    EXPECT_EQ(localRow(ids[2])->at("archived"), true);
}

TEST_F(StudentHybridRepositoryTest, AReadByIdOfAnotherSchoolsLocalRowIsNotFound)
{
    // The create accepts a student of another school and stores the row locally, so the refusals
    // below come from the school check and not from a missing row.
    auto theirs = wait(hybridRepo->createStudent(student("Other", "Class 5", QStringLiteral("s2"))));
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(wait(hybridRepo->getStudentById(theirs->id)).error(), GenericFailure(kStudentNotFound));
    EXPECT_EQ(wait(hybridRepo->archiveStudent(theirs->id)).error(), GenericFailure(kStudentNotFound));
    EXPECT_EQ(wait(hybridRepo->deleteStudent(theirs->id)).error(), GenericFailure(kStudentNotFound));
    EXPECT_EQ(localRow(theirs->id)->at("archived"), false);
    // The counterpart: a student made the same way without naming another school can be read, so
    // the refusals above are not a general failure to read local rows.
    auto ours = wait(hybridRepo->createStudent(student("Ours")));
    EXPECT_TRUE(wait(hybridRepo->getStudentById(ours->id)).has_value());
}

TEST_F(StudentHybridRepositoryTest, OnlineChangesGoToTheCloudFirstAndKeepUnsentEdits)
{
    putDoc(QStringLiteral("students/k1"), Json {{"schoolId", "s1"}, {"firstName", "Kabir"}, {"classId", "Class 3"}});
    putDoc(QStringLiteral("students/k2"), Json {{"schoolId", "s1"}, {"firstName", "Kiran"}, {"classId", "Class 3"}});
    setOnline(true);
    StudentQueryParams q;
    q.schoolId = QStringLiteral("s1");
    // This read also copies both students into local rows, which start clean because they came
    // from the cloud.
    ASSERT_EQ(wait(hybridRepo->getStudents(q))->size(), 2U);
    EXPECT_EQ(localRow(QStringLiteral("k1"))->at("dirty"), false);

    auto kabir = *wait(hybridRepo->getStudentById(QStringLiteral("k1")));
    kabir.lastName = QStringLiteral("Das");
    ASSERT_TRUE(wait(hybridRepo->updateStudent(kabir)).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/k1"))->at("lastName"), "Das");
    EXPECT_EQ(localRow(QStringLiteral("k1"))->at("payload").at("lastName"), "Das");
    // The update went straight to the cloud and then into the row, so nothing is left to upload. A
    // queued item here would send the same change twice.
    EXPECT_TRUE(queueItems().empty());

    ASSERT_TRUE(wait(hybridRepo->archiveStudent(QStringLiteral("k1"))).has_value());
    EXPECT_EQ(doc(QStringLiteral("students/k1"))->at("archived"), true);
    EXPECT_EQ(localRow(QStringLiteral("k1"))->at("archived"), true);

    // An edit made offline stays in its row when the list is refreshed from the cloud before the upload.
    setOnline(false);
    auto kiran = *wait(hybridRepo->getStudentById(QStringLiteral("k2")));
    kiran.lastName = QStringLiteral("Bose");
    ASSERT_TRUE(wait(hybridRepo->updateStudent(kiran)).has_value());
    // The queue is paused before going online. Otherwise the edit could be uploaded and its row
    // marked clean before the refresh, and the refresh would have no unsent edit to keep.
    bootstrap->syncQueue()->pauseQueue();
    setOnline(true);
    ASSERT_TRUE(wait(hybridRepo->refreshFromCloud(q)).has_value());
    // The cloud copy of k2 has no last name at this point, so "Bose" survives only if the refresh
    // leaves the dirty row alone.
    EXPECT_EQ(localRow(QStringLiteral("k2"))->at("payload").at("lastName"), "Bose");
    EXPECT_EQ(localRow(QStringLiteral("k2"))->at("dirty"), true);

    ASSERT_TRUE(wait(hybridRepo->deleteStudent(QStringLiteral("k1"))).has_value());
    EXPECT_FALSE(doc(QStringLiteral("students/k1")));
    // Online, the delete removes the local row together with the document; no row marked with
    // deletedAt stays behind.
    EXPECT_FALSE(localRow(QStringLiteral("k1")));
}

} // namespace
} // namespace veltra::students

namespace veltra::students {
namespace {

// Checks paging, search, filters and sorting over rows that exist only locally, as the test does
// not go online.
TEST_F(StudentHybridRepositoryTest, LocalPagesOfSearchesFiltersAndSorts)
{
    // Odd numbers are "Asha" and female, even ones "Ravi" and male. The archived ones (9, 19, ...
    // 69) are all odd, so all 7 are female and none of the 35 males is archived. The two-digit
    // number makes the order by name follow the number.
    for (int i = 0; i < 70; ++i) {
        Student s = student(QStringLiteral("%1%2").arg(i % 2 ? "Asha" : "Ravi").arg(i, 2, 10, QLatin1Char('0')));
        s.gender = i % 2 ? QStringLiteral("Female") : QStringLiteral("Male");
        s.archived = i % 10 == 9;
        ASSERT_TRUE(wait(hybridRepo->createStudent(s)).has_value());
    }
    StudentQueryParams q;
    q.schoolId = QStringLiteral("s1");
    q.limit = 20;
    const auto names = [&](StudentQueryParams query) {
        QStringList out;
        const auto page = wait(hybridRepo->getStudents(query));
        EXPECT_TRUE(page.has_value());
        for (const Student &s : page.value_or(std::vector<Student> {})) {
            out << s.firstName;
        }
        return out;
    };
    EXPECT_EQ(names(q).size(), 20); // 63 not archived
    q.offset = 60;
    EXPECT_EQ(names(q).size(), 3);
    // 35 "Asha", of which 7 archived: 28; page 2 of 20 holds 8.
    q.searchQuery = QStringLiteral("asha");
    q.offset = 20;
    const QStringList secondPage = names(q);
    EXPECT_EQ(secondPage.size(), 8);
    EXPECT_TRUE(std::all_of(secondPage.begin(), secondPage.end(), [](const QString &n) { return n.startsWith("Asha"); }));
    q.offset = 0;
    q.limit = 100;
    const QStringList all = names(q);
    // Page two must equal the same stretch of the full list, so no student is repeated or skipped
    // between pages.
    EXPECT_EQ(all.mid(20), secondPage);
    q.searchQuery.reset();
    q.gender = QStringLiteral("Male");
    EXPECT_EQ(names(q).size(), 35);
    q.sortBy = QStringLiteral("name");
    q.sortAscending = false;
    q.limit = 2;
    EXPECT_EQ(names(q), QStringList({"Ravi68", "Ravi66"}));
    q.archived = true;
    // The gender filter has to go before archived students are counted: all 7 are female, and with
    // "Male" still set the list would be empty.
    q.gender.reset();
    q.limit = 100;
    EXPECT_EQ(names(q).size(), 7);
}

} // namespace
} // namespace veltra::students
