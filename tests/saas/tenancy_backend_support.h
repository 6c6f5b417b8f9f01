#pragma once

#include "features/saas/data/secondary_auth_service.h"
#include "features/saas/domain/tenancy_config.h"
#include "support/test_env.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/identity_admin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QCoroTimer>

#include <chrono>
#include <memory>

namespace veltra::test {

// The checked store whose transactions start only after a pause (work that outlives its time limit or its job).
class LateTransactions : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options = {}) override
    {
        if (late.count() > 0) {
            co_await QCoro::sleepFor(late);
        }
        co_return co_await FaultyDocumentStore::runTransaction(std::move(handler), options);
    }

    std::chrono::milliseconds late {0};
};

// A back end of its own (one database file) with the operator signed in on the identity service of this
// machine, the document store checked for whoever that service has signed in, the account console, the
// tenancy deployment settings and a clock pinned to 15 March 2026, 10:00 local time.
class TenancyBackendTest : public ::testing::Test
{
protected:
    static constexpr const char *kPassword = "secret-pass-1";
    static constexpr const char *kOperatorEmail = "operator@veltra.in";

    TenancyBackendTest();
    ~TenancyBackendTest() override;
    void SetUp() override;
    void TearDown() override;

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    // Another machine (or program) on the same back end.
    std::shared_ptr<platform::EmbeddedIdentityService> makeIdentity();
    // Its checked document store.
    std::shared_ptr<platform::DocumentStore> checkedFor(const std::shared_ptr<platform::IdentityService> &identity);
    // An account with that "users" profile; answers the uid.
    QString account(const QString &email, Json profile);
    void signIn(const std::shared_ptr<platform::IdentityService> &on, const QString &email,
                const QString &password = QString::fromLatin1(kPassword));
    Json data(const QString &path);
    // Lays `fields` onto a record another program wrote (merged, the seeding writer): whether it went in.
    bool seed(const QString &path, Json fields);
    bool exists(const QString &path);
    // How many documents the collection holds (read unchecked).
    int countOf(const char *collection);
    // Whether an account of that e-mail exists.
    bool accountExists(const QString &email);

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::DocumentStore> checked;
    std::unique_ptr<platform::IdentityAdmin> admin;
    std::shared_ptr<FakeClock> clock;
    QString operatorUid;
    saas::TenancyConfig previousConfig;
};

} // namespace veltra::test
