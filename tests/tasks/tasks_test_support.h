/*
 * Gives task tests a signed-in school administrator, a fixed time and a document store whose
 * failures can be switched on. WriteFaultStore wraps the fixture's `store` and either answers with
 * an error itself or passes the call to the inner store. A test hands `writes` to the code under
 * test and sets its public fields just before the step that should fail. What was really stored is
 * then read through `raw`, which the faults do not touch.
 */
#pragma once

// The school "S1" on a fresh embedded back end behind the access rules, a fixed clock (Wednesday
// 16 December 2026, 10:00 in Asia/Kolkata) and a store in front that can refuse commits.
#include "access/access_test_support.h"
#include "support/await_task.h"
#include "support/forwarding_store.h"
#include "sync/local_store_fixture.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <QDate>
#include <QDateTime>

#include <optional>

namespace veltra::test {

// Passes everything through; refuses commits and single writes while `failWrites` is set, and those that
// touch the collection `refuseCollection` names.
class WriteFaultStore : public ForwardingStore
{
public:
    // Shares ownership of the inner store, so the wrapper stays usable however long the code under
    // test keeps it.
    explicit WriteFaultStore(std::shared_ptr<platform::DocumentStore> inner)
        : ForwardingStore(std::move(inner))
    {
    }

    bool failWrites = false;
    // A collection name without a slash; empty means that no collection is refused.
    QString refuseCollection;
    // Queries of this collection are refused.
    QString refuseQuery;
    // Writes (single or batched) still let through; negative: any number.
    int writesLeft = -1;
    // Counts each call of commit(), the refused ones too, so a test can tell a batch that was
    // tried from one that was never sent.
    int commits = 0;

    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options) override
    {
        // spent() has to come last because asking it uses up one of the writes left. A write
        // refused for another reason stops the chain earlier and leaves the count as it was.
        if (failWrites || touches(path) || spent()) {
            return refused();
        }
        return m_inner->set(path, data, options);
    }
    QCoro::Task<platform::PlatformResult<void>> update(QString path, Json fields) override
    {
        return failWrites ? refused() : m_inner->update(path, fields);
    }
    QCoro::Task<platform::PlatformResult<void>> remove(QString path) override
    {
        return failWrites ? refused() : m_inner->remove(path);
    }
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        ++commits;
        // One operation in the refused collection is enough to refuse the whole batch, so that no
        // part of it reaches the inner store.
        const bool refusedBatch = std::any_of(batch.operations().begin(), batch.operations().end(),
                                              [this](const platform::WriteOperation &op) { return touches(op.path); });
        // A batch takes one from `writesLeft`, however many operations it holds.
        return failWrites || refusedBatch || spent() ? refused() : m_inner->commit(batch);
    }
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override
    {
        // The name is compared whole, so a query of a different collection that merely begins the
        // same way passes.
        if (!refuseQuery.isEmpty() && query.collectionPath() == refuseQuery) {
            return refusedQuery();
        }
        return m_inner->runQuery(query);
    }
    QString newDocumentPath(const QString &collection) override { return m_inner->newDocumentPath(collection); }

private:
    // Once the writes let through are used up, every later one is refused too.
    bool spent()
    {
        // With `writesLeft` at 2, two calls pass and bring it to 0, where it stays and refuses the
        // rest. A negative value is never counted down, so the default of -1 sets no limit.
        if (writesLeft < 0) {
            return false;
        }
        if (writesLeft == 0) {
            return true;
        }
        --writesLeft;
        return false;
    }
    bool touches(const QString &path) const
    {
        // The added slash keeps "tasks" from also matching a path such as "tasks_old/x".
        return !refuseCollection.isEmpty() && path.startsWith(refuseCollection + QLatin1Char('/'));
    }
    static QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> refusedQuery()
    {
        // Queries fail with a different code from writes, so a test can tell a denied read from an
        // unreachable back end.
        co_return platform::platformError(QStringLiteral("permission-denied"), QStringLiteral("query refused by the test"));
    }
    static QCoro::Task<platform::PlatformResult<void>> refused()
    {
        co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write refused by the test"));
    }
};

// The base for task tests: SetUp() makes the clock, the fault store and the session in that order,
// and the helpers below prepare or inspect documents.
class TasksTest : public AccessTest
{
protected:
    void SetUp() override
    {
        // The base has to run first, since it provides the `store` that is wrapped two lines
        // below.
        AccessTest::SetUp();
        clock.emplace(at(QDate(2026, 12, 16), 10));
        // `store` itself stays unwrapped: only code that is given `writes` meets the faults.
        writes = std::make_shared<WriteFaultStore>(store);
        signInRole(QStringLiteral("schooladmin"));
    }
    void TearDown() override { clock.reset(); }

    static QDateTime at(const QDate &day, int hour, int minute = 0)
    {
        // Turns the time of day into milliseconds after local midnight: 10:00 is 600 minutes, or
        // 36,000,000 ms.
        return localDateTime(day, (hour * 60 + minute) * 60 * 1000LL);
    }

    // The user id follows from the role, for example "u_schooladmin", so signing in with the same
    // role again is the same user. A superadmin belongs to no school, and `school` is then
    // ignored.
    void signInRole(const QString &role, const QString &school = QStringLiteral("S1"))
    {
        Json profile {{"role", role.toStdString()}, {"approved", true}, {"approvalStatus", "approved"}};
        if (role != QLatin1String("superadmin")) {
            profile["schoolId"] = school.toStdString();
        }
        signInAs(QStringLiteral("u_") + role, profile);
    }

    // A member of S1 who can be notified.
    void addUser(const QString &uid)
    {
        put(QStringLiteral("users/") + uid,
            Json {{"role", "teacher"}, {"schoolId", "S1"}, {"approved", true}, {"approvalStatus", "approved"}});
    }

    std::vector<Json> docsWhere(const QString &collection, const char *field, const Json &value)
    {
        // Asks `raw`, so faults set on `writes` do not disturb the check.
        auto found = wait(raw->runQuery(platform::Query(collection).whereEqualTo(QString::fromLatin1(field), value)));
        std::vector<Json> out;
        // A failed query gives the same empty list as one without matches; a test that expects
        // nothing here cannot tell them apart.
        if (found) {
            for (const auto &doc : found->docs) {
                out.push_back(doc.data);
            }
        }
        return out;
    }

    std::optional<Json> doc(const QString &path)
    {
        auto read = wait(raw->get(path));
        // A failed read and a missing document both come back as nullopt.
        if (!read || !read->exists) {
            return std::nullopt;
        }
        return read->data;
    }

    // Built with the fixture and therefore in force before SetUp() calls at(); otherwise 10:00
    // would be taken in the zone of the machine running the test.
    ScopedTimeZone zone {"Asia/Kolkata"};
    // Optional because it can only be made in SetUp(), once the zone is set.
    std::optional<FakeClockScope> clock;
    std::shared_ptr<WriteFaultStore> writes;
};

} // namespace veltra::test
