// Records written by the program's own writers and read by every reader that shows them: the attendance list,
// the school statistics, the executive analytics and the school backup with its restore agree on the count.
#include "analytics_test_support.h"

#include "core/services/statistics/erp_statistics_service.h"
#include "features/analytics/data/executive_analytics_service.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "features/reports/data/report_repository_impl.h"
#include "core/session/app_user.h"
#include "features/settings/data/school_backup_service.h"
#include "veltra/foundation/json_text.h"

#include <QFile>
#include <QTemporaryDir>

#include <tuple>

#include <nlohmann/json.hpp>

using namespace veltra;

namespace {

class RecordSeamTest : public test::AnalyticsBackendTest
{
};

// Four attendance records of students today, three present, marked through the attendance repository's cloud
// writer, beside the day's marks of two teachers (absent) and a staff member (present): the school's rate is its
// students' for every reader.
TEST_F(RecordSeamTest, AttendanceMarkedByItsWriterCountsTheSameForEveryReader)
{
    signInAs(QStringLiteral("u_admin"), Json {{"role", "schooladmin"}, {"schoolId", "S1"}, {"approved", true},
                                              {"approvalStatus", "approved"}});
    put(QStringLiteral("schools/S1"), Json {{"name", "Green Valley"}});
    // The writer is given no clock, unlike the statistics and analytics services below, so the
    // process-wide one is replaced by the fixture's. The last step of the test puts it back.
    Clock::setInstance(clock);
    attendance::AttendanceRepositoryImpl writer(store, hybrid::RecordWriteGuard::always());
    // The day comes from the test's clock, not the machine's, so that the records fall on the same
    // "today" that the readers work out from that clock.
    const QDateTime today = localDateTime(clock->now().date(), 0);
    for (int i = 0; i < 4; ++i) {
        attendance::AttendanceRecord record;
        record.schoolId = QStringLiteral("S1");
        record.targetId = QStringLiteral("kid%1").arg(i);
        record.targetType = QStringLiteral("student");
        record.classId = QStringLiteral("10");
        record.date = today;
        // Records 0, 1 and 2 are present and record 3 is absent: 3 of 4 gives the 75 percent
        // expected below.
        record.status = i < 3 ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent;
        const auto saved = wait(writer.saveRecord(record));
        ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    }
    // These three marks would shift the rate if a reader mixed them in: 3 + 1 present of 4 + 3
    // records is 4 of 7, about 57 percent instead of 75.
    for (const auto &[person, type, status] : {std::tuple {"t1", "teacher", attendance::AttendanceStatus::absent},
                                               std::tuple {"t2", "teacher", attendance::AttendanceStatus::absent},
                                               std::tuple {"s1", "staff", attendance::AttendanceStatus::present}}) {
        attendance::AttendanceRecord record;
        record.schoolId = QStringLiteral("S1");
        record.targetId = QString::fromLatin1(person);
        record.targetType = QString::fromLatin1(type);
        record.date = today;
        record.status = status;
        const auto saved = wait(writer.saveRecord(record));
        ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    }

    // Every reader of the school's attendance.
    const auto readers = [&](const char *stage) {
        // The checks run twice, so the trace names the stage a failure belongs to. A failed ASSERT
        // in here leaves only this lambda, and the test goes on after the call.
        SCOPED_TRACE(stage);
        attendance::AttendanceQueryParams day;
        day.schoolId = QStringLiteral("S1");
        // The list is narrowed to students by the query, whereas the readers below get only the
        // school and must leave out the teachers and the staff member themselves.
        day.targetType = QStringLiteral("student");
        day.date = today;
        const auto listed = wait(writer.getRecords(day));
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(listed->size(), 4u);
        // The services are built anew at each call, so nothing held in memory at the first stage
        // can answer for the second.
        const auto stats = test::awaitTask(statistics::ErpStatisticsService(store, clock).recomputeAndGetSchoolStats(QStringLiteral("S1")));
        ASSERT_TRUE(stats.has_value());
        EXPECT_EQ(stats->todayAttendanceRate, 75.0);
        const analytics::ExecutiveAnalyticsBundle bundle
            = test::awaitTask(analytics::ExecutiveAnalyticsService(store, clock, {}).load(QStringLiteral("daily"), QStringLiteral("S1")));
        EXPECT_EQ(bundle.overview.value(QStringLiteral("attendance_pct")), 75.0);
        // An event is one student's mark: 4, not the 7 records stored for the day.
        EXPECT_EQ(bundle.daily.value(QStringLiteral("attendance_events")), 4.0);
        const auto reported = test::awaitTask(reports::loadReportsAnalytics(store, QStringLiteral("S1")));
        ASSERT_TRUE(reported.has_value());
        EXPECT_EQ(reported->attendanceRate, 75.0);
    };
    readers("as written");

    // The backup holds the four; restored after they are gone, every reader counts them again.
    QTemporaryDir folder;
    // The time source is a fixed value, so the backup does not depend on when the test runs.
    settings::SchoolBackupService backups(store, folder.path(), [] { return qint64(1765000000000); });
    auth::AppUser admin;
    admin.uid = QStringLiteral("u_admin");
    admin.role = auth::UserRole::schoolAdmin;
    admin.schoolId = QStringLiteral("S1");
    admin.approved = true;
    const auto path = test::awaitTask(backups.backup(admin, {}));
    ASSERT_TRUE(path.has_value()) << path.error().message().toStdString();
    QFile file(path->path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The backup takes the whole collection, 4 students and 3 others, although the readers count
    // only 4.
    EXPECT_EQ(json::parseTextOrThrow(bytes.toStdString())["attendance"].size(), 7u);
    // The query has no filter and goes to the raw store, so each attendance document is found and
    // removed. Otherwise the second round could pass on the original records even if the restore
    // wrote nothing.
    const auto stored = wait(raw->runQuery(platform::Query(QStringLiteral("attendance"))));
    ASSERT_TRUE(stored.has_value());
    for (const auto &doc : stored->docs) {
        ASSERT_TRUE(wait(raw->remove(QStringLiteral("attendance/") + doc.id)).has_value());
    }
    // The plan is made from the bytes read before the removal. It is moved into the restore, so it
    // must not be used after that.
    auto plan = test::awaitTask(backups.planRestore(admin, bytes));
    ASSERT_TRUE(plan.has_value());
    const auto restored = test::awaitTask(backups.restore(admin, std::move(*plan), {}));
    ASSERT_TRUE(restored.has_value()) << restored.error().message().toStdString();
    readers("restored");
    // The clock is process-wide, so it is reset here to keep the fixture's clock from reaching
    // later tests.
    Clock::setInstance(nullptr);
}

} // namespace
