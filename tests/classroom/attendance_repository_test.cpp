// Attendance offline-first: the record's forms, the save sequence, one record per person and day, the
// cache that answers only its own query, reads to the last row, and the read sequence online.
#include "classroom_test_support.h"

#include "core/cache/app_cache.h"

#include "core/cache/cache_keys.h"
#include "core/services/hybrid/record_json.h"
#include "veltra/platform/cloud_values.h"

using namespace veltra;
using namespace veltra::attendance;
using database::LocalEntityType;
using test::waitUntil;

namespace {

const QDateTime kMarch5 = QDateTime(QDate(2026, 3, 5), QTime(0, 0), Qt::LocalTime);
const QDateTime kMarch6 = QDateTime(QDate(2026, 3, 6), QTime(0, 0), Qt::LocalTime);

class AttendanceTest : public test::ClassroomTest
{
protected:
    AttendanceQueryParams dayQuery(const QDateTime &day, std::optional<QString> classId = std::nullopt)
    {
        AttendanceQueryParams params;
        params.schoolId = QStringLiteral("s1");
        params.targetType = QStringLiteral("student");
        params.classId = std::move(classId);
        params.date = day;
        return params;
    }
    std::vector<AttendanceRecord> read(AttendanceQueryParams params)
    {
        auto records = wait(attendanceRepo->getRecords(std::move(params)));
        EXPECT_TRUE(records.has_value()) << (records ? "" : records.error().message().toStdString());
        return records ? *records : std::vector<AttendanceRecord> {};
    }
    AttendanceRecord save(AttendanceRecord record)
    {
        auto saved = wait(attendanceRepo->saveRecord(std::move(record)));
        EXPECT_TRUE(saved.has_value()) << (saved ? "" : saved.error().message().toStdString());
        return saved ? *saved : AttendanceRecord {};
    }
};

} // namespace

TEST_F(AttendanceTest, RecordJsonAndCloudFormsReadBackTheSameRecord)
{
    AttendanceRecord record = attendanceOf(QStringLiteral("kid1"), QDateTime(QDate(2026, 3, 5), QTime(14, 45), Qt::LocalTime),
                                           AttendanceStatus::halfDay, QStringLiteral("10"));
    record.id = QStringLiteral("att_1");
    record.createdAt = QDateTime(QDate(2026, 3, 5), QTime(9, 0), Qt::UTC);
    const Json json = record.toJson();
    EXPECT_EQ(json.size(), 11u);
    EXPECT_EQ(json["date"], "2026-03-05T14:45:00.000");
    EXPECT_EQ(json["createdAt"], "2026-03-05T09:00:00.000Z");
    EXPECT_TRUE(json["notes"].is_null());
    EXPECT_EQ(AttendanceRecord::fromJson(json), record);

    // The repository's cloud document and one the queue's upload wrote (its date texts turned into time
    // stamps) read the same.
    putCloud(QStringLiteral("attendance/att_1"), AttendanceRepositoryImpl::cloudDocument(record));
    putCloud(QStringLiteral("attendance/att_2"), [&] {
        Json doc = record.toJson();
        doc.erase("id");
        doc["targetId"] = "kid2";
        for (const char *key : {"date", "createdAt"}) {
            doc[key] = platform::cloud::timestampValue(*Timestamp::parseIso(QString::fromStdString(doc[key].get<std::string>())));
        }
        return doc;
    }());
    setOnline(true);
    const auto cloud = wait(attendanceCloud->getRecords(dayQuery(kMarch5)));
    ASSERT_TRUE(cloud.has_value());
    ASSERT_EQ(cloud->size(), 2u);
    for (const AttendanceRecord &read : *cloud) {
        EXPECT_EQ(read.date.toMSecsSinceEpoch(), record.date.toMSecsSinceEpoch()) << read.toString().toStdString();
        EXPECT_EQ(read.createdAt->toMSecsSinceEpoch(), record.createdAt->toMSecsSinceEpoch());
    }

    // The day key is the day in the zone the date carries (TZ is pinned to India, UTC+05:30).
    AttendanceRecord utcLate = record;
    utcLate.date = QDateTime(QDate(2026, 3, 5), QTime(20, 0), Qt::UTC); // 01:30 on 6 March in India
    EXPECT_EQ(utcLate.dateKey(), QStringLiteral("2026-03-05"));
    EXPECT_EQ(AttendanceRecord::fromJson(utcLate.toJson()).dateKey(), QStringLiteral("2026-03-05"));
    EXPECT_EQ(hybrid::record_json::dateKey(utcLate.date.toLocalTime()), QStringLiteral("2026-03-06"));

    // Any status name but the five fails the record.
    Json bad = json;
    bad["status"] = "excused";
    EXPECT_THROW(AttendanceRecord::fromJson(bad), std::invalid_argument);
}

TEST_F(AttendanceTest, OfflineSaveWritesADirtyRowAQueueItemAndDropsTheCache)
{
    const QString cacheKey = cache::CacheKeys::schoolScoped(cache::CacheKeys::attendance, QStringLiteral("s1"));
    wait(bootstrap->cache()->putJson(cacheKey, Json {{"query", "x"}, {"records", Json::array()}}));

    const AttendanceRecord saved = save(attendanceOf(QStringLiteral("kid1"), QDateTime(QDate(2026, 3, 5), QTime(11, 20), Qt::LocalTime),
                                                     AttendanceStatus::late, QStringLiteral("10")));
    // The record of the person and day, under the id made of them.
    EXPECT_EQ(saved.id, QStringLiteral("att_s1_student_kid1_2026-03-05"));
    EXPECT_EQ(saved.createdAt, clock->now());
    EXPECT_EQ(saved.updatedAt, clock->now());

    const auto stored = row(LocalEntityType::attendance, saved.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["studentId"], "kid1");
    EXPECT_EQ((*stored)["dateKey"], "2026-03-05");
    EXPECT_EQ((*stored)["status"], "late");
    EXPECT_EQ((*stored)["dirty"], true);
    EXPECT_EQ((*stored)["syncStatus"], "pending");
    EXPECT_EQ((*stored)["payload"]["id"], saved.id.toStdString());

    const auto items = queueItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].entityType, QStringLiteral("attendance"));
    // An update: another desk may hold the record of the person and day already.
    EXPECT_EQ(items[0].operation, QStringLiteral("UPDATE"));
    EXPECT_EQ(items[0].entityId, saved.id);
    EXPECT_EQ(items[0].priority, 2);
    EXPECT_EQ(items[0].schoolId, QStringLiteral("s1"));
    EXPECT_EQ(items[0].payload, saved.toJson());
    EXPECT_FALSE(cacheEntry(cacheKey).has_value());
    EXPECT_TRUE(syncRuns.isEmpty()); // offline: no run

    // A record that comes with an id no stored record has is the person and day's record too.
    AttendanceRecord named = attendanceOf(QStringLiteral("kid2"), kMarch5, AttendanceStatus::present);
    named.id = QStringLiteral("att_1741150000000_kid2");
    EXPECT_EQ(save(named).id, QStringLiteral("att_s1_student_kid2_2026-03-05"));
    EXPECT_EQ(operationsOf(QStringLiteral("att_s1_student_kid2_2026-03-05")), QStringList {QStringLiteral("UPDATE")});
}

TEST_F(AttendanceTest, OnePersonHasOneRecordPerDayWhateverTheClassFilter)
{
    // Marked from a screen without a class, then again from class "10": one record, the second status.
    const AttendanceRecord first = save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present));
    AttendanceRecord again = attendanceOf(QStringLiteral("kid1"), QDateTime(QDate(2026, 3, 5), QTime(15, 0), Qt::LocalTime),
                                          AttendanceStatus::absent, QStringLiteral("10"));
    again.id = QStringLiteral("att_1741166000000_kid1"); // the screen's own id for a first mark of the day
    const AttendanceRecord second = save(again);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.createdAt, first.createdAt);
    const auto day = read(dayQuery(kMarch5));
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0].status, AttendanceStatus::absent);
    EXPECT_EQ(day[0].classId, QStringLiteral("10"));
    EXPECT_EQ(operationsOf(first.id), (QStringList {QStringLiteral("UPDATE"), QStringLiteral("UPDATE")}));

    // Another day, another person, another target type or another school is another record.
    EXPECT_NE(save(attendanceOf(QStringLiteral("kid1"), kMarch6, AttendanceStatus::present)).id, first.id);
    EXPECT_NE(save(attendanceOf(QStringLiteral("kid2"), kMarch5, AttendanceStatus::present)).id, first.id);
    AttendanceRecord teacher = attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present);
    teacher.targetType = QStringLiteral("teacher");
    EXPECT_NE(save(teacher).id, first.id);
    AttendanceRecord elsewhere = attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present);
    elsewhere.schoolId = QStringLiteral("s2");
    EXPECT_NE(save(elsewhere).id, first.id);

    // A row another writer stored for that person and day (a download) is found too.
    AttendanceRecord downloaded = attendanceOf(QStringLiteral("kid3"), kMarch5, AttendanceStatus::leave);
    downloaded.id = QStringLiteral("cloud-kid3");
    wait(bootstrap->localDb()->put(LocalEntityType::attendance, HybridAttendanceRepository::localRow(downloaded, false)));
    EXPECT_EQ(save(attendanceOf(QStringLiteral("kid3"), kMarch5, AttendanceStatus::present)).id, QStringLiteral("cloud-kid3"));

    // Online, a record only the cloud holds keeps its id as well.
    AttendanceRecord cloudOnly = attendanceOf(QStringLiteral("kid4"), kMarch5, AttendanceStatus::present);
    cloudOnly.id = QStringLiteral("cloud-kid4");
    putCloud(QStringLiteral("attendance/cloud-kid4"), AttendanceRepositoryImpl::cloudDocument(cloudOnly));
    setOnline(true);
    EXPECT_EQ(save(attendanceOf(QStringLiteral("kid4"), kMarch5, AttendanceStatus::absent)).id, QStringLiteral("cloud-kid4"));
}

// Two desks mark kid1 for the same day, this one offline and the other online first: both write the one record
// of kid1 and the day, so this desk's upload is an update of it and the school keeps one record.
TEST_F(AttendanceTest, TwoDesksMarkingOnePersonForADayWriteOneRecord)
{
    realSync = true;
    makeRepositories();
    const AttendanceRecord here = save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::absent, QStringLiteral("10")));
    const auto there = wait(attendanceCloud->saveRecord(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present, QStringLiteral("10"))));
    ASSERT_TRUE(there.has_value()) << there.error().message().toStdString();
    EXPECT_EQ(there->id, here.id);

    setOnline(true);
    ASSERT_TRUE(waitUntil([&] {
        const auto status = bootstrap->syncManager()->status();
        return status.lastSyncAt.has_value() && !status.isRunning;
    }));
    wait(bootstrap->syncManager()->syncAll(true, QStringLiteral("s1")));
    EXPECT_EQ(wait(bootstrap->syncQueue()->count()), 0);
    AttendanceQueryParams kid1 = dayQuery(kMarch5);
    kid1.targetId = QStringLiteral("kid1");
    const auto cloud = wait(attendanceCloud->getRecords(kid1));
    ASSERT_TRUE(cloud.has_value());
    EXPECT_EQ(cloud->size(), 1u);
    EXPECT_EQ(read(kid1).size(), 1u);
}

TEST_F(AttendanceTest, TheCacheAnswersOnlyTheQueryItWasFilledFor)
{
    const QString key = cache::CacheKeys::schoolScoped(cache::CacheKeys::attendance, QStringLiteral("s1"));
    setOnline(true);
    AttendanceRecord yesterday = attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present, QStringLiteral("10"));
    yesterday.id = QStringLiteral("a-5");
    putCloud(QStringLiteral("attendance/a-5"), AttendanceRepositoryImpl::cloudDocument(yesterday));
    // A day's cloud list fills the school's entry, marked with the query it answers.
    ASSERT_EQ(read(dayQuery(kMarch5, QStringLiteral("10"))).size(), 1u);
    const auto entry = cacheEntry(key);
    ASSERT_TRUE(entry);
    EXPECT_EQ((*entry)["query"], dayQuery(kMarch5, QStringLiteral("10")).cacheKey().toStdString());
    EXPECT_EQ((*entry)["records"].size(), 1u);

    // Offline with nothing local, the entry answers only that query: never a date-less query for teachers
    // or students, another day or another class.
    setOnline(false);
    wait(bootstrap->localDb()->hardDelete(LocalEntityType::attendance, QStringLiteral("a-5")));
    EXPECT_EQ(read(dayQuery(kMarch5, QStringLiteral("10"))).size(), 1u);
    AttendanceQueryParams teachers;
    teachers.schoolId = QStringLiteral("s1");
    teachers.targetType = QStringLiteral("teacher");
    EXPECT_TRUE(read(teachers).empty());
    AttendanceQueryParams students = teachers;
    students.targetType = QStringLiteral("student");
    EXPECT_TRUE(read(students).empty());
    EXPECT_TRUE(read(dayQuery(kMarch6, QStringLiteral("10"))).empty());
    EXPECT_TRUE(read(dayQuery(kMarch5, QStringLiteral("9"))).empty());
}

TEST_F(AttendanceTest, LocalReadsSeeEveryRowOfTheDay)
{
    // More rows of one day than the old cap of 10,000, among rows of other days.
    std::vector<Json> rows;
    for (int i = 0; i < 10'050; ++i) {
        AttendanceRecord r = attendanceOf(QStringLiteral("kid%1").arg(i), kMarch5, AttendanceStatus::present);
        r.id = QStringLiteral("d5-%1").arg(i);
        rows.push_back(HybridAttendanceRepository::localRow(r, false));
        r.id = QStringLiteral("d6-%1").arg(i);
        r.date = kMarch6;
        rows.push_back(HybridAttendanceRepository::localRow(r, false));
    }
    wait(bootstrap->localDb()->putAll(LocalEntityType::attendance, std::move(rows)));
    EXPECT_EQ(read(dayQuery(kMarch5)).size(), 10'050u);
    AttendanceQueryParams all;
    all.schoolId = QStringLiteral("s1");
    all.targetType = QStringLiteral("student");
    EXPECT_EQ(read(all).size(), 20'100u);
    // startDate and endDate are carried, never applied.
    AttendanceQueryParams ranged = dayQuery(kMarch5);
    ranged.startDate = kMarch6;
    ranged.endDate = kMarch6;
    EXPECT_EQ(read(ranged).size(), 10'050u);
}

TEST_F(AttendanceTest, OnlineReadsFollowTheReadSequence)
{
    AttendanceRecord cloudRecord = attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present);
    cloudRecord.id = QStringLiteral("c1");
    putCloud(QStringLiteral("attendance/c1"), AttendanceRepositoryImpl::cloudDocument(cloudRecord));

    // Offline with nothing local: the empty local answer, no cloud read.
    EXPECT_TRUE(read(dayQuery(kMarch5)).empty());

    // Online with nothing local: the caller waits for the cloud, and its list is kept as clean rows.
    setOnline(true);
    const auto first = read(dayQuery(kMarch5));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, QStringLiteral("c1"));
    const auto kept = row(LocalEntityType::attendance, QStringLiteral("c1"));
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["dirty"], false);
    EXPECT_EQ((*kept)["syncStatus"], "synced");

    // Online with local records: the local answer at once, and a refresh in the background.
    cloudRecord.status = AttendanceStatus::absent;
    putCloud(QStringLiteral("attendance/c1"), AttendanceRepositoryImpl::cloudDocument(cloudRecord));
    EXPECT_EQ(read(dayQuery(kMarch5))[0].status, AttendanceStatus::present);
    ASSERT_TRUE(waitUntil([&] {
        const auto stored = row(LocalEntityType::attendance, QStringLiteral("c1"));
        return stored && (*stored)["status"] == "absent";
    }));

    // A local change not uploaded yet is not overwritten by the cloud copy.
    save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::leave));
    read(dayQuery(kMarch5));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return !syncRuns.isEmpty(); }));
    EXPECT_EQ((*row(LocalEntityType::attendance, QStringLiteral("c1")))["status"], "leave");
}

TEST_F(AttendanceTest, OnlineSaveIsUploadedByTheBackgroundSynchronisation)
{
    realSync = true;
    makeRepositories();
    setOnline(true);
    // Coming online starts a run of its own, and a run asked for while one is going is dropped: the save
    // comes once that run has ended, so that its own run takes the write.
    ASSERT_TRUE(waitUntil([&] {
        const auto status = bootstrap->syncManager()->status();
        return status.lastSyncAt.has_value() && !status.isRunning;
    }));
    const AttendanceRecord saved = save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::absent, QStringLiteral("10")));
    ASSERT_TRUE(waitUntil([&] { return cloudDoc(QStringLiteral("attendance/") + saved.id).has_value(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return (*row(LocalEntityType::attendance, saved.id))["dirty"] == false; }));
    EXPECT_EQ((*row(LocalEntityType::attendance, saved.id))["syncStatus"], "synced");
    EXPECT_EQ((*cloudDoc(QStringLiteral("attendance/") + saved.id))["status"], "absent");
}

TEST_F(AttendanceTest, SavesAreRefusedSignedOutAndWithoutASchool)
{
    signedIn = false;
    auto refused = wait(attendanceRepo->saveRecord(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present)));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("Not authenticated"));
    signedIn = true;
    AttendanceRecord schoolless = attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present);
    schoolless.schoolId = QStringLiteral("  ");
    refused = wait(attendanceRepo->saveRecord(schoolless));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), QStringLiteral("No school selected"));
    refused = wait(attendanceCloud->saveRecord(schoolless));
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(queueItems().empty());
    EXPECT_EQ(bootstrap->localDb()->count(LocalEntityType::attendance), 0);
}

TEST_F(AttendanceTest, CloudFaultsAreValuesAndLoseNoLocalWrite)
{
    const AttendanceRecord saved = save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present));
    setOnline(true);
    for (const bool unreachable : {true, false}) {
        SCOPED_TRACE(unreachable ? "unreachable" : "permission denied");
        faulty->clearFaults();
        if (unreachable) {
            faulty->setUnreachable(true);
        } else {
            faulty->setPermissionDenied(true);
        }
        // The cloud alone fails as a value; the local-first read still answers the local row.
        const auto cloud = wait(attendanceCloud->getRecords(dayQuery(kMarch5)));
        ASSERT_FALSE(cloud.has_value());
        EXPECT_TRUE(cloud.error().message().contains(unreachable ? "unavailable" : "permission-denied"));
        ASSERT_EQ(read(dayQuery(kMarch5)).size(), 1u);
        // A save online goes to the local row and the queue whatever the cloud says.
        EXPECT_EQ(save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::late)).id, saved.id);
        // With nothing local the failed cloud read gives the empty local answer.
        EXPECT_TRUE(read(dayQuery(kMarch6)).empty());
    }
    // Both online saves were queued (the first, offline, may have gone up when the network came back; every
    // save of a person's day is queued as an update).
    const auto updates = operationsOf(saved.id).count(QStringLiteral("UPDATE"));
    EXPECT_GE(updates, 2);
    EXPECT_LE(updates, 3);
    EXPECT_EQ((*row(LocalEntityType::attendance, saved.id))["status"], "late");
    EXPECT_EQ((*row(LocalEntityType::attendance, saved.id))["dirty"], true);
}

namespace {

// The cloud read of one day asks the back end for that day and target type only, with bounds in the form
// the writers store "date" in: the records of the day still come back, the others are never read.
TEST_F(AttendanceTest, TheCloudDayReadIsBoundedInTheStoredFormOfTheDate)
{
    std::vector<AttendanceRecord> written {attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::present),
                                           attendanceOf(QStringLiteral("kid2"), kMarch5, AttendanceStatus::absent),
                                           attendanceOf(QStringLiteral("kid1"), kMarch6, AttendanceStatus::present)};
    AttendanceRecord teacher = attendanceOf(QStringLiteral("t1"), kMarch5, AttendanceStatus::present);
    teacher.targetType = QStringLiteral("teacher");
    written.push_back(teacher);
    for (const AttendanceRecord &record : written) {
        ASSERT_TRUE(wait(attendanceCloud->saveRecord(record)).has_value());
    }
    std::vector<platform::Query> asked;
    faulty->setMissingIndex([&asked](const platform::Query &query) {
        if (query.collectionPath() == QLatin1String("attendance")) {
            asked.push_back(query);
        }
        return false;
    });
    const auto day = wait(attendanceCloud->getRecords(dayQuery(kMarch5)));
    faulty->setMissingIndex({});
    ASSERT_TRUE(day.has_value()) << day.error().message().toStdString();
    QStringList targets;
    for (const auto &record : *day) {
        targets << record.targetId;
    }
    targets.sort();
    EXPECT_EQ(targets, (QStringList {QStringLiteral("kid1"), QStringLiteral("kid2")}));
    ASSERT_EQ(asked.size(), 1u);
    QStringList filtered;
    for (const auto &filter : asked.front().filters()) {
        filtered << filter.field;
    }
    EXPECT_TRUE(filtered.contains(QStringLiteral("targetType"))) << filtered.join(u' ').toStdString();
    EXPECT_EQ(filtered.count(QStringLiteral("date")), 2) << filtered.join(u' ').toStdString();
}

} // namespace

// A mark saved on this desktop and not uploaded yet stays in the day's list after a read refreshed it from the
// back end, which holds only the other desk's mark of another child.
TEST_F(AttendanceTest, ADayRefreshedFromTheBackEndKeepsTheMarksNotUploadedYet)
{
    AttendanceRecord there = attendanceOf(QStringLiteral("kid2"), kMarch5, AttendanceStatus::present, QStringLiteral("10"));
    there.id = QStringLiteral("a-there");
    putCloud(QStringLiteral("attendance/a-there"), AttendanceRepositoryImpl::cloudDocument(there));
    save(attendanceOf(QStringLiteral("kid1"), kMarch5, AttendanceStatus::absent, QStringLiteral("10")));
    setOnline(true);
    const auto children = [&] {
        QStringList out;
        for (const AttendanceRecord &record : read(dayQuery(kMarch5, QStringLiteral("10")))) {
            out << record.targetId;
        }
        out.sort();
        return out;
    };
    EXPECT_EQ(children(), QStringList {QStringLiteral("kid1")});
    const QString key = cache::CacheKeys::schoolScoped(cache::CacheKeys::attendance, QStringLiteral("s1"));
    ASSERT_TRUE(waitUntil([&] { return cacheEntry(key).has_value(); }));
    EXPECT_EQ(children(), (QStringList {QStringLiteral("kid1"), QStringLiteral("kid2")}));
}
