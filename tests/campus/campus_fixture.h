#pragma once

#include "../sync/hybrid_fixture.h"
#include "core/enterprise/audit_logger.h"
#include "core/enterprise/campus_notice_publisher.h"
#include "core/services/hybrid/hybrid_offline_bootstrap.h"
#include "features/inventory/data/campus_list_store.h"
#include "features/inventory/domain/campus_workflow_support.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

namespace veltra::test {

// Notices as published, in order.
class RecordingNoticePublisher : public enterprise::CampusNoticePublisher
{
public:
    QCoro::Task<Result<void>> publish(enterprise::CampusNotice notice) override;
    std::vector<enterprise::CampusNotice> notices;
    bool failing = false;
};

// A store that fails every batch or transaction that writes a document whose path contains `failing`
// ("the store refused the write"): nothing of that commit is stored.
class WriteFaultStore : public platform::DocumentStore
{
public:
    explicit WriteFaultStore(std::shared_ptr<platform::DocumentStore> inner);

    QString failing;
    // Runs after a query has been answered and before its answer is handed on, while `afterQueries` is above
    // zero (counted down each time): a write that overtakes a read.
    std::function<QCoro::Task<>()> afterQuery;
    int afterQueries = 0;

    QCoro::Task<platform::PlatformResult<platform::DocumentSnapshot>> get(QString path) override;
    QCoro::Task<platform::PlatformResult<void>> set(QString path, Json data, platform::SetOptions options = {}) override;
    QCoro::Task<platform::PlatformResult<void>> update(QString path, Json fields) override;
    QCoro::Task<platform::PlatformResult<void>> remove(QString path) override;
    QCoro::Task<platform::PlatformResult<QString>> add(QString collection, Json data) override;
    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override;
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override;
    QCoro::Task<platform::PlatformResult<platform::QuerySnapshot>> runQuery(platform::Query query) override;
    QCoro::Task<platform::PlatformResult<qint64>> count(platform::Query query) override;
    platform::ListenerRegistration listenDocument(QString path, platform::DocumentListener listener) override;
    platform::ListenerRegistration listenQuery(platform::Query query, platform::QueryListener listener) override;
    QString newDocumentPath(const QString &collection) override;

private:
    bool refuses(const QString &path) const { return !failing.isEmpty() && path.contains(failing); }
    std::shared_ptr<platform::DocumentStore> m_inner;
};

// One desktop's local-first layer over an embedded back end (its own, or a shared file), with a
// recording notice publisher and an audit logger of a signed-in inventory and transport keeper of S1.
class CampusTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    template<typename T> static T run(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }
    static void run(QCoro::Task<> &&task) { QCoro::waitFor(std::move(task)); }

    void setOnline(bool online);
    void putDoc(const QString &path, Json data);
    std::optional<Json> doc(const QString &path);
    // Runs the upload of the write queue until `path` exists in the cloud (a pass already running when it
    // is asked for leaves the new items to the next one); false after ten seconds.
    bool uploadedTo(const QString &path);
    std::vector<Json> docs(const QString &collection);
    // Audit entries as "action|details", oldest first.
    QStringList audits();
    campus::CampusListStore::Collaborators collaborators(bool localFirst = true);
    campus::CampusSideEffects sideEffects(bool signedIn = true);

    std::unique_ptr<HybridPlatform> platform;
    std::unique_ptr<hybrid::HybridOfflineBootstrap> bootstrap;
    std::shared_ptr<WriteFaultStore> faults;
    std::shared_ptr<RecordingNoticePublisher> notices = std::make_shared<RecordingNoticePublisher>();
    std::shared_ptr<enterprise::AuditLogger> audit;
    std::shared_ptr<FakeClock> clock;
    QString cloudFile;
};

} // namespace veltra::test
