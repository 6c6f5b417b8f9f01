/*
 * Tests the two teacher repositories: the cloud one, which works on the back end directly, and the
 * local-first one, which puts a local table, a cache and an upload queue in front of it. Both
 * suites share one fixture, in which putTeacher() and putDoc() place documents on the back end,
 * doc() and localRow() show what each side holds, and setOnline() chooses the path the local-first
 * repository takes. It starts offline, so tests that need the cloud path switch it on first. Most
 * cases compare the answer with the stored state, since a refused write must also leave nothing
 * behind.
 */
#include "teachers_test_support.h"

#include "core/cache/app_cache.h"
#include "veltra/platform/cloud_values.h"

#include <algorithm>

namespace veltra::teachers {
namespace {

using test::TeachersBackendTest;
using test::teacherNamed;

using TeacherCloudRepositoryTest = TeachersBackendTest;

TEST_F(TeacherCloudRepositoryTest, WritesStampTheSchoolAndItsTenant)
{
    // The tenant is not part of the teacher that is passed in; the repository takes it from the
    // school's document when it creates the record.
    putDoc(QStringLiteral("schools/s1"), Json {{"tenantId", "t1"}});
    auto created = wait(cloudRepo->createTeacher(teacherNamed(QStringLiteral("Asha"))));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    auto stored = doc(QStringLiteral("teachers/") + created->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("schoolId"), "s1");
    EXPECT_EQ(stored->at("tenantId"), "t1");
    // The id is the document's name and is not repeated among its fields.
    EXPECT_FALSE(stored->contains("id"));
    // On the back end dates are stored as timestamps, unlike the text form of TeacherDto.
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("dateOfBirth")).has_value());
    EXPECT_TRUE(platform::cloud::asTimestamp(stored->at("createdAt")).has_value());
    EXPECT_FALSE(created->createdAt.has_value()); // the passed teacher's own dates

    // A school document without a tenant leaves the teacher without one; an unreadable one too.
    putDoc(QStringLiteral("schools/s1"), Json {{"name", "Green Field"}});
    auto second = wait(cloudRepo->createTeacher(teacherNamed(QStringLiteral("Bina"))));
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(doc(QStringLiteral("teachers/") + second->id)->contains("tenantId"));

    // By now the school's document has no tenant any more. An update that worked the tenant out
    // again would lose "t1", so it must leave the stored one alone.
    Teacher changed = *created;
    changed.lastName = QStringLiteral("Rao");
    ASSERT_TRUE(wait(cloudRepo->updateTeacher(changed)).has_value());
    EXPECT_EQ(doc(QStringLiteral("teachers/") + created->id)->at("tenantId"), "t1"); // kept by the update
    auto read = wait(cloudRepo->getTeacherById(created->id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->fullName(), "Asha Rao");
    // The date of birth has gone to a timestamp and back by now and must still be the same day.
    EXPECT_EQ(read->dateOfBirth, changed.dateOfBirth);
    EXPECT_TRUE(read->updatedAt.has_value());

    ASSERT_TRUE(wait(cloudRepo->archiveTeacher(created->id)).has_value());
    EXPECT_EQ(doc(QStringLiteral("teachers/") + created->id)->at("archived"), true);
    ASSERT_TRUE(wait(cloudRepo->restoreTeacher(created->id)).has_value());
    EXPECT_EQ(doc(QStringLiteral("teachers/") + created->id)->at("archived"), false);
    ASSERT_TRUE(wait(cloudRepo->deleteTeacher(created->id)).has_value());
    EXPECT_FALSE(doc(QStringLiteral("teachers/") + created->id));
    // Reading a deleted teacher gives the same failure as reading one of another school.
    EXPECT_EQ(wait(cloudRepo->getTeacherById(created->id)).error(), GenericFailure(kTeacherNotFound));
}

TEST_F(TeacherCloudRepositoryTest, AnotherSchoolsTeacherIsNeitherReadNorChanged)
{
    putTeacher(QStringLiteral("theirs"), QStringLiteral("Other"), QStringLiteral("s2"));
    putTeacher(QStringLiteral("ours"), QStringLiteral("Ours"));
    const QString theirs = QStringLiteral("theirs");
    EXPECT_EQ(wait(cloudRepo->getTeacherById(theirs)).error(), GenericFailure(kTeacherNotFound));
    // A teacher of this school's making that carries the other school's document id: the update
    // has to look at the stored document, not at the data it is given.
    Teacher forged = teacherNamed(QStringLiteral("Forged"));
    forged.id = theirs;
    EXPECT_EQ(wait(cloudRepo->updateTeacher(forged)).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(wait(cloudRepo->archiveTeacher(theirs)).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(wait(cloudRepo->deleteTeacher(theirs)).error(), GenericFailure(kTeacherNotFound));
    // A bulk write that names it changes none of the ids.
    EXPECT_EQ(wait(cloudRepo->bulkArchive({QStringLiteral("ours"), theirs})).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(doc(QStringLiteral("teachers/ours"))->at("archived"), false);
    const auto stored = doc(QStringLiteral("teachers/theirs"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("firstName"), "Other");
    EXPECT_EQ(stored->at("archived"), false);
    EXPECT_EQ(names(wait(cloudRepo->getTeachers({}))), QStringList {"Ours"});

    // Without a school nothing is listed, read or written.
    TeacherRepositoryImpl noSchool(faulty, QStringLiteral("  "));
    EXPECT_EQ(wait(noSchool.getTeachers({})).error(), ServerFailure(kTeacherNoSchool));
    EXPECT_EQ(wait(noSchool.createTeacher(teacherNamed(QStringLiteral("X")))).error(), ServerFailure(kTeacherCreateNoSchool));
    // Listing and creating name the missing school as the reason, whereas calls for one id answer
    // "not found", just as they do for another school's teacher.
    EXPECT_EQ(wait(noSchool.getTeacherById(QStringLiteral("ours"))).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(wait(noSchool.deleteTeacher(QStringLiteral("ours"))).error(), GenericFailure(kTeacherNotFound));
    EXPECT_TRUE(doc(QStringLiteral("teachers/ours")));
}

TEST_F(TeacherCloudRepositoryTest, ListsSkipMalformedDocumentsSearchAndPage)
{
    for (int i = 0; i < 25; ++i) {
        // Numbers 4, 9, 14, 19 and 24 are archived, which leaves 20 in the working list.
        putTeacher(QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Kavya%1").arg(i, 2, 10, QLatin1Char('0')),
                   QStringLiteral("s1"), i % 5 == 4);
    }
    Json broken = TeacherDto::fromDomain(teacherNamed(QStringLiteral("Broken"))).toJson();
    // The e-mail is a required field, so this document cannot be read as a teacher. It must be
    // left out without failing the whole list.
    broken.erase("email");
    broken.erase("id");
    broken["schoolId"] = "s1";
    putDoc(QStringLiteral("teachers/zz"), broken);
    // Has to be in place before the lists are read, as it collects their messages.
    test::LogCapture console;
    // The default query lists every teacher that is not archived, not the first 20.
    EXPECT_EQ(names(wait(cloudRepo->getTeachers({}))).size(), 20);
    TeacherQueryParams archived;
    archived.archived = true;
    EXPECT_EQ(names(wait(cloudRepo->getTeachers(archived))).size(), 5);
    // One message for each of the two lists read so far. The archived list reports the document
    // too, although it is not archived, so reading comes before that filter.
    EXPECT_EQ(console.count(QStringLiteral("[TeacherRepository] skipping malformed teacher doc zz: ")), 2);

    TeacherQueryParams page;
    // The working list has 20 entries, so positions 18 and 19 are the last two. They are numbers
    // 22 and 23, as the archived ones do not count as positions, and a limit of 5 beyond the end
    // is no error.
    page.offset = 18;
    page.limit = 5;
    EXPECT_EQ(names(wait(cloudRepo->getTeachers(page))), (QStringList {"Kavya22", "Kavya23"}));
    TeacherQueryParams search;
    // Trimmed and blind to case, this finds the employee id EMP-Kavya07.
    search.searchQuery = QStringLiteral("  EMP-KAVYA07 ");
    EXPECT_EQ(names(wait(cloudRepo->getTeachers(search))), QStringList {"Kavya07"});
    // "t13" is the document's id, which the search covers as well.
    search.searchQuery = QStringLiteral("t13");
    EXPECT_EQ(names(wait(cloudRepo->getTeachers(search))), QStringList {"Kavya13"});
}

TEST_F(TeacherCloudRepositoryTest, ASlowListFailsWithTheTimeOutMessage)
{
    putTeacher(QStringLiteral("t1"), QStringLiteral("Slow"));
    // The answer takes 400 ms and the repository below waits 40 ms, so the limit passes long
    // before the answer without slowing the test much.
    faulty->setDelay(std::chrono::milliseconds(400));
    TeacherRepositoryImpl impatient(faulty, QStringLiteral("s1"), std::chrono::milliseconds(40));
    EXPECT_EQ(wait(impatient.getTeachers({})).error(),
              ServerFailure(QStringLiteral("Network timed out loading teachers. Check your connection and retry.")));
    // The delay has to go first, or the next failure could again be the time limit instead of the
    // unreachable back end. That one must show its own error code, not the time-out text.
    faulty->clearFaults();
    faulty->setUnreachable(true);
    const auto down = wait(cloudRepo->getTeachers({}));
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().message().startsWith(QStringLiteral("unavailable")));
}

// ---- local-first ----

using TeacherHybridRepositoryTest = TeachersBackendTest;

TEST_F(TeacherHybridRepositoryTest, OfflineWritesLandInTheLocalStoreAndTheQueue)
{
    auto created = wait(hybridRepo->createTeacher(teacherNamed(QStringLiteral("Ira"))));
    ASSERT_TRUE(created.has_value());
    // The id is made on this machine, as there is no back end to ask; 36 characters is the length
    // of a UUID written with hyphens.
    EXPECT_EQ(created->id.size(), 36);
    EXPECT_TRUE(created->createdAt.has_value());
    auto row = localRow(created->id);
    ASSERT_TRUE(row);
    // Dirty and pending mark a row that still has to be uploaded.
    EXPECT_EQ(row->at("dirty"), true);
    EXPECT_EQ(row->at("syncStatus"), "pending");
    // The row repeats some of the teacher's values under its own column names, beside the full
    // record.
    EXPECT_EQ(row->at("name"), "Ira Iyer");
    EXPECT_EQ(row->at("employeeCode"), "EMP-Ira");
    EXPECT_EQ(row->at("schoolId"), "s1");
    EXPECT_FALSE(doc(QStringLiteral("teachers/") + created->id));

    Teacher edited = *created;
    edited.department = QStringLiteral("Maths");
    ASSERT_TRUE(wait(hybridRepo->updateTeacher(edited)).has_value());
    // The archive goes by id alone, yet its queue entry below must carry the whole record, with
    // the department from the edit before it.
    ASSERT_TRUE(wait(hybridRepo->archiveTeacher(created->id)).has_value());
    EXPECT_EQ(localRow(created->id)->at("archived"), true);
    ASSERT_TRUE(wait(hybridRepo->deleteTeacher(created->id)).has_value());
    // An offline delete keeps the row and only stamps it, so the teacher is hidden here while the
    // deletion waits for upload.
    EXPECT_TRUE(localRow(created->id)->at("deletedAt").is_string());

    const auto items = queueItems();
    QStringList kinds;
    for (const auto &item : items) {
        kinds << item.operation + QLatin1Char('/') + QString::number(item.priority);
        EXPECT_EQ(item.entityType, "teacher");
        EXPECT_EQ(item.entityId, created->id);
        EXPECT_EQ(item.schoolId, "s1");
        EXPECT_EQ(item.payload.at("schoolId"), "s1") << item.operation.toStdString();
        if (item.operation == QLatin1String("UPDATE")) {
            // Both the edit and the archive are queued as UPDATE; the priority tells them apart, 3
            // for an edit and 4 for an archive.
            const bool archive = item.priority == 4;
            EXPECT_EQ(item.payload.at("archived"), archive);
            EXPECT_EQ(item.payload.at("department"), "Maths");
        }
    }
    // Sorted because the test is about which entries there are, not the order the queue hands them
    // out in. Four calls give four entries: the edit is not folded into the insert, nor do the
    // earlier ones vanish with the delete.
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList {"DELETE/2", "INSERT/3", "UPDATE/3", "UPDATE/4"}));
    // The stamped row is still in the table, so both reading one teacher and listing have to pass
    // over it.
    EXPECT_EQ(wait(hybridRepo->getTeacherById(created->id)).error(), GenericFailure(kTeacherNotFound));
    EXPECT_TRUE(names(wait(hybridRepo->getTeachers({}))).isEmpty());
}

TEST_F(TeacherHybridRepositoryTest, AnEmptyLocalTableWaitsForTheCloudThenAnswersFromTheCache)
{
    EXPECT_TRUE(names(wait(hybridRepo->getTeachers({}))).isEmpty()); // offline, nothing local: no failure
    putTeacher(QStringLiteral("a"), QStringLiteral("zara"));
    putTeacher(QStringLiteral("b"), QStringLiteral("Bela"));
    putTeacher(QStringLiteral("c"), QStringLiteral("Chitra"), QStringLiteral("s1"), true);
    setOnline(true);
    // With no local rows the call waits for the cloud. The order follows the document ids a and b,
    // not the names, and the archived teacher is left out.
    EXPECT_EQ(names(wait(hybridRepo->getTeachers({}))), (QStringList {"zara", "Bela"}));
    // A row that came from the cloud has nothing to upload.
    EXPECT_EQ(localRow(QStringLiteral("a"))->at("dirty"), false);
    EXPECT_EQ(syncedSchools, QStringList {"s1"});
    const auto cached = wait(bootstrap->cache()->getJson(QStringLiteral("cache.teachers::s1")));
    ASSERT_TRUE(cached);
    // Two and not three: the cached working list leaves the archived teacher out.
    EXPECT_EQ(cached->at("teachers").size(), 2U);

    // The archived list is refreshed from the cloud but does not take the working list's place.
    setOnline(false);
    TeacherQueryParams archived;
    archived.archived = true;
    ASSERT_TRUE(wait(hybridRepo->refreshFromCloud(archived)).has_value());
    // A refresh with a search brings back only part of the teachers; caching that as the working
    // list would make the others disappear.
    ASSERT_TRUE(wait(hybridRepo->refreshFromCloud([] {
                         TeacherQueryParams q;
                         q.searchQuery = QStringLiteral("bela");
                         return q;
                     }()))
                    .has_value());
    EXPECT_EQ(names(wait(hybridRepo->getTeachers(archived))), QStringList {"Chitra"});
    // The working list still comes from the cache (even without its local rows), as the local table answered
    // it once the cloud's copies were stored.
    test::run(bootstrap->localDb()->hardDelete(database::LocalEntityType::teacher, QStringLiteral("b")));
    // Bela's row is gone, so her name can only come from the cache.
    EXPECT_EQ(names(wait(hybridRepo->getTeachers({}))), (QStringList {"Bela", "zara"}));
    // A search bypasses the cache, reads the local rows and matches without regard to case.
    TeacherQueryParams search;
    // Stored in small letters and asked for in capitals; zara's row is still there to be found.
    search.searchQuery = QStringLiteral("ZAR");
    EXPECT_EQ(names(wait(hybridRepo->getTeachers(search))), QStringList {"zara"});
}

// A teacher added on this desktop and not uploaded yet stays listed after the list was refreshed from the back
// end, which knows only the other desk's teacher.
TEST_F(TeacherHybridRepositoryTest, AListRefreshedFromTheBackEndKeepsTheTeachersNotUploadedYet)
{
    putTeacher(QStringLiteral("a"), QStringLiteral("Bela"));
    // Made while offline, so Ira exists only as a local row and a queue entry.
    ASSERT_TRUE(wait(hybridRepo->createTeacher(teacherNamed(QStringLiteral("Ira")))).has_value());
    setOnline(true);
    // Sorted so that the checks do not depend on whether the cache, the table or the cloud
    // answered.
    const auto sorted = [&] {
        QStringList listed = names(wait(hybridRepo->getTeachers({})));
        listed.sort();
        return listed;
    };
    // Being online is not enough to wait for the cloud: the local table has a row, so it answers
    // at once and does not know Bela yet.
    EXPECT_EQ(sorted(), QStringList {"Ira"});
    // The refresh has to add the back end's teachers to the waiting row. If its result simply took
    // the list's place, Ira would be missing until the upload.
    ASSERT_TRUE(wait(hybridRepo->refreshFromCloud({})).has_value());
    EXPECT_EQ(sorted(), (QStringList {"Bela", "Ira"}));
}

TEST_F(TeacherHybridRepositoryTest, ADownloadedRowWithoutFlagsIsListedOffline)
{
    // The shape the synchronisation manager writes: the document's own fields, no "archived" anywhere.
    Json payload = TeacherDto::fromDomain(teacherNamed(QStringLiteral("Dev"))).toJson();
    // Neither the row nor its payload says whether the teacher is archived or active, so reading
    // has to fall back on defaults.
    payload.erase("archived");
    payload.erase("active");
    payload["id"] = "dl1";
    test::run(bootstrap->localDb()->put(database::LocalEntityType::teacher,
                                        Json {{"id", "dl1"}, {"schoolId", "s1"}, {"name", "Dev"}, {"payload", payload}}));
    EXPECT_EQ(names(wait(hybridRepo->getTeachers({}))), QStringList {"Dev"});
    TeacherQueryParams archived;
    archived.archived = true;
    // The missing flag counts as "not archived", so the same row must not turn up in the archived
    // list as well.
    EXPECT_TRUE(names(wait(hybridRepo->getTeachers(archived))).isEmpty());
}

// A record with a member named "seconds" is a record like any other (it once made every listing and opening
// of it throw, on every machine of the school once synchronised).
TEST_F(TeacherHybridRepositoryTest, ARecordWithASecondsFieldIsListedAndOpens)
{
    setOnline(false);
    Json payload = TeacherDto::fromDomain(teacherNamed(QStringLiteral("Sec"))).toJson();
    payload["id"] = "sec1";
    // Together these two members look like a stored timestamp; the reader must not take the whole
    // record for one.
    payload["seconds"] = 0;
    payload["nanoseconds"] = 0;
    test::run(bootstrap->localDb()->put(database::LocalEntityType::teacher,
                                        Json {{"id", "sec1"}, {"schoolId", "s1"}, {"name", "Sec"}, {"payload", payload}}));
    EXPECT_EQ(names(wait(hybridRepo->getTeachers({}))), QStringList {"Sec"});
    // Listing and opening are checked apart, since each reads the payload by its own call.
    const auto opened = wait(hybridRepo->getTeacherById(QStringLiteral("sec1")));
    ASSERT_TRUE(opened.has_value()) << opened.error().message().toStdString();
    EXPECT_EQ(opened->firstName, QStringLiteral("Sec"));
}

TEST_F(TeacherHybridRepositoryTest, OnlineWritesGoToTheCloudFirstAndBulkStopsAtTheFirstFailure)
{
    putTeacher(QStringLiteral("k1"), QStringLiteral("Kabir"));
    putTeacher(QStringLiteral("k2"), QStringLiteral("Kiran"));
    putTeacher(QStringLiteral("k3"), QStringLiteral("Komal"));
    putTeacher(QStringLiteral("x9"), QStringLiteral("Xena"), QStringLiteral("s2"));
    setOnline(true);
    // Brings the three teachers into the local table and fills the cache, which the checks below
    // rely on.
    ASSERT_EQ(names(wait(hybridRepo->getTeachers({}))).size(), 3);

    auto created = wait(hybridRepo->createTeacher(teacherNamed(QStringLiteral("Neel"))));
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(doc(QStringLiteral("teachers/") + created->id));
    // The cloud took the write first, so the row is stored as already uploaded and nothing is
    // queued.
    EXPECT_EQ(localRow(created->id)->at("dirty"), false);
    EXPECT_TRUE(queueItems().empty());
    // A write has to drop the cached list; otherwise the next listing would still show the
    // teachers as they were without Neel.
    EXPECT_FALSE(wait(bootstrap->cache()->getJson(QStringLiteral("cache.teachers::s1"))));

    // The other school's id stands in the middle to show both sides of the stop: k1 is done and
    // stays archived, k3 is never reached. The cloud repository's bulk call behaves differently,
    // as it changes none of the ids when one is refused.
    const auto bulk = wait(hybridRepo->bulkArchive({QStringLiteral("k1"), QStringLiteral("x9"), QStringLiteral("k3")}));
    EXPECT_EQ(bulk.error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(doc(QStringLiteral("teachers/k1"))->at("archived"), true);
    EXPECT_EQ(localRow(QStringLiteral("k1"))->at("archived"), true);
    EXPECT_EQ(doc(QStringLiteral("teachers/x9"))->at("archived"), false);
    EXPECT_EQ(doc(QStringLiteral("teachers/k3"))->at("archived"), false);

    ASSERT_TRUE(wait(hybridRepo->bulkDelete({QStringLiteral("k1"), QStringLiteral("k2")})).has_value());
    EXPECT_FALSE(doc(QStringLiteral("teachers/k2")));
    // Online, the row itself is removed, as no deletion is left to upload; offline it would stay
    // with its `deletedAt`.
    EXPECT_FALSE(localRow(QStringLiteral("k2")));
}

// A teacher's form opened before another desk changed the record: a save of the same field is refused with that
// desk's value, a save of another field keeps theirs; offline, the edit is queued as the fields it changed with
// their values before it.
TEST_F(TeacherHybridRepositoryTest, AnEditOfACopyAnotherDeskChangedKeepsTheirFieldsAndRefusesTheSameField)
{
    putTeacher(QStringLiteral("k1"), QStringLiteral("Kabir"));
    setOnline(true);
    const auto opened = wait(hybridRepo->getTeacherById(QStringLiteral("k1")));
    ASSERT_TRUE(opened.has_value());
    Teacher theirs = *opened;
    theirs.mobile = QStringLiteral("9111111111");
    // Saved through the cloud repository, as another machine would, so this machine's local copy
    // still holds the old number.
    ASSERT_TRUE(wait(cloudRepo->updateTeacherFrom(*opened, theirs)).has_value());

    Teacher sameField = *opened;
    sameField.mobile = QStringLiteral("9000000000");
    // The first argument is the copy the form was opened with, the second the edited one; the
    // difference between them is what the user changed. The mobile was changed here and differs on
    // the back end from the opened copy too, so the save is refused and the message quotes the
    // other value.
    const auto refused = wait(hybridRepo->updateTeacherFrom(*opened, sameField));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Mobile is now \"9111111111\" there")))
        << refused.error().message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("teachers/k1"))->at("mobile"), "9111111111");

    Teacher otherField = *opened;
    // This copy still carries the old mobile number. As it equals the opened copy, it is no change
    // of this user and must not overwrite the other desk's number.
    otherField.address = QStringLiteral("7 Lake Road");
    const auto saved = wait(hybridRepo->updateTeacherFrom(*opened, otherField));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    // The returned teacher is the merged one, so the form can go on from what is really stored.
    EXPECT_EQ(saved->mobile, QStringLiteral("9111111111"));
    EXPECT_EQ(doc(QStringLiteral("teachers/k1"))->at("mobile"), "9111111111");
    EXPECT_EQ(doc(QStringLiteral("teachers/k1"))->at("address"), "7 Lake Road");

    setOnline(false);
    // Starts from the merged copy, so that the city is the only difference to it.
    Teacher offline = *saved;
    offline.city = QStringLiteral("Nashik");
    ASSERT_TRUE(wait(hybridRepo->updateTeacherFrom(*saved, offline)).has_value());
    const auto queued = queueItems();
    // One entry only: the two saves made online, the refused one included, left nothing in the
    // queue.
    ASSERT_EQ(queued.size(), 1u);
    // Only the edited field is kept with its earlier value, which lets a later upload tell whether
    // somebody changed the city meanwhile. The payload is still the whole record, hence the mobile
    // number in it.
    EXPECT_EQ(queued[0].baseValues, std::optional<Json>(Json {{"city", saved->city.toStdString()}}));
    EXPECT_EQ(queued[0].payload.value("mobile", std::string()), "9111111111");
}

TEST_F(TeacherHybridRepositoryTest, WithoutASchoolOrForAnotherSchoolNothingIsReadOrWritten)
{
    // A row of another school in the local store (written by a previous session) is not this school's.
    test::run(bootstrap->localDb()->put(database::LocalEntityType::teacher,
                                        HybridTeacherRepository::teacherLocalRow(
                                            Json(TeacherDto::fromDomain([] {
                                                     Teacher t = teacherNamed(QStringLiteral("Other"));
                                                     t.id = QStringLiteral("o1");
                                                     return t;
                                                 }())
                                                     .toJson()),
                                            QStringLiteral("s2"), false)));
    // The row is in the local table, but it belongs to s2; reading, archiving and deleting each
    // have to compare the school before they act on it.
    EXPECT_EQ(wait(hybridRepo->getTeacherById(QStringLiteral("o1"))).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(wait(hybridRepo->archiveTeacher(QStringLiteral("o1"))).error(), GenericFailure(kTeacherNotFound));
    EXPECT_EQ(wait(hybridRepo->deleteTeacher(QStringLiteral("o1"))).error(), GenericFailure(kTeacherNotFound));
    EXPECT_TRUE(names(wait(hybridRepo->getTeachers({}))).isEmpty());
    // A refused write must not leave an entry behind, or the upload would later try it against the
    // other school.
    EXPECT_TRUE(queueItems().empty());

    // The same local storage, with a cloud repository that has no school. The failures match those
    // of the cloud repository on its own, so callers need not know which one they hold.
    auto unscoped = hybridOver(std::make_shared<TeacherRepositoryImpl>(faulty, QString()));
    EXPECT_EQ(wait(unscoped->getTeachers({})).error(), ServerFailure(kTeacherNoSchool));
    EXPECT_EQ(wait(unscoped->createTeacher(teacherNamed(QStringLiteral("Y")))).error(),
              ServerFailure(kTeacherCreateNoSchool));
    EXPECT_EQ(wait(unscoped->getTeacherById(QStringLiteral("o1"))).error(), GenericFailure(kTeacherNotFound));
    // Without a school a new teacher is refused before it is queued, since an entry without one
    // could not be assigned to any school.
    EXPECT_TRUE(queueItems().empty());
}

} // namespace
} // namespace veltra::teachers
