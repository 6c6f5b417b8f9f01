#pragma once

// A school seeded on the embedded back end, and a document store in front of it that counts the queries
// per collection and can refuse the count aggregate of chosen collections.
#include "access/access_test_support.h"
#include "support/forwarding_store.h"
#include "features/attendance/data/attendance_repository_impl.h"
#include "support/await_task.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/faulty_document_store.h"

#include <QSet>

namespace veltra::test {

class CountingStore : public ForwardingStore
{
public:
    explicit CountingStore(std::shared_ptr<platform::DocumentStore> inner)
        : ForwardingStore(std::move(inner))
    {
    }

    QSet<QString> refuseCountOf;
    std::map<QString, int> queries;
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        ++queries[query.collectionPath()];
        return m_inner->runQuery(query);
    }
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query query) override
    {
        if (refuseCountOf.contains(query.collectionPath())) {
            return refused();
        }
        return m_inner->count(query);
    }

private:
    static QCoro::Task<platform::PlatformResult<qint64>> refused()
    {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("count aggregate refused"));
    }
};

// The back end of AccessTest with writes in batches and a fixed clock: Wednesday 16 December 2026, 10:00.
class AnalyticsBackendTest : public AccessTest
{
protected:
    void SetUp() override
    {
        AccessTest::SetUp();
        clock = std::make_shared<FakeClock>(localDateTime(QDate(2026, 12, 16), 10 * 3600 * 1000LL));
        faulty = std::make_shared<platform::FaultyDocumentStore>(raw);
        counting = std::make_shared<CountingStore>(faulty);
    }

    // Writes the documents (path, data) in batches of the back end's limit.
    void putAll(const std::vector<std::pair<QString, Json>> &docs)
    {
        platform::WriteBatch batch;
        for (const auto &[path, data] : docs) {
            batch.set(path, data);
            if (batch.size() == platform::WriteBatch::kMaxOperations) {
                ASSERT_TRUE(wait(raw->commit(batch)).has_value());
                batch = platform::WriteBatch();
            }
        }
        ASSERT_TRUE(wait(raw->commit(batch)).has_value());
    }

    std::optional<Json> doc(const QString &path)
    {
        auto read = wait(raw->get(path));
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }

    // An attendance document of that day as the attendance repository writes it to the cloud.
    static Json writtenAttendance(const QDate &day, bool present, const QString &school = QStringLiteral("S1"),
                                  const QString &target = QStringLiteral("kid"))
    {
        attendance::AttendanceRecord record;
        record.schoolId = school;
        record.targetId = target;
        record.targetType = QStringLiteral("student");
        record.date = localDateTime(day, 0);
        record.status = present ? attendance::AttendanceStatus::present : attendance::AttendanceStatus::absent;
        record.createdAt = record.date;
        record.updatedAt = record.date;
        return attendance::AttendanceRepositoryImpl::cloudDocument(record);
    }

    static Json stampOn(const QDate &day, int hour = 9)
    {
        return platform::cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, hour * 3600 * 1000LL)));
    }

    std::shared_ptr<FakeClock> clock;
    std::shared_ptr<platform::FaultyDocumentStore> faulty;
    std::shared_ptr<CountingStore> counting;
};

} // namespace veltra::test
