#pragma once

#include "core/services/communication/notification_backend_client.h"
#include "features/auth/data/signup_notification_service.h"
#include "features/auth/data/signup_service.h"
#include "relay_double/relay_double.h"
#include "support/test_env.h"
#include "backend_console/backend_console.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/faulty_document_store.h"
#include "veltra/platform/faulty_identity_service.h"
#include "veltra/platform/identity_admin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace veltra::test {

// The fault-injecting store with one more fault: writes (set) of chosen paths fail "unavailable".
// It sits in front of the checked store, as a lost connection would.
class WriteFaultyDocumentStore : public platform::FaultyDocumentStore
{
public:
    using FaultyDocumentStore::FaultyDocumentStore;

    std::function<bool(const QString &path)> failSet;
    // Batch commits fail "unavailable" while set.
    bool failCommit = false;
    // A write of someone else's (path and fields, merged past the rules) that lands just before the next batch
    // commit: what the office changed while a decision was being made.
    std::optional<std::pair<QString, Json>> meanwhile;
    // The store past the rules that `meanwhile` writes to.
    std::shared_ptr<platform::DocumentStore> meanwhileStore;

    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override;
    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override;
};

// A back end of its own (one database file), the identity service of this machine over it (behind
// faults), the checked document store bound to it, the relay double, and the sign-up service on them.
class SignupBackendTest : public ::testing::Test
{
protected:
    static constexpr const char *kOperatorInbox = "operator@veltra.test";

    SignupBackendTest();
    ~SignupBackendTest() override;
    void SetUp() override;
    void TearDown() override;

    // Rebuilds the service with other time limits.
    void useLimits(auth::SignupTimeLimits newLimits);

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    void put(const QString &path, const Json &data);
    Json get(const QString &path);
    std::vector<platform::DocumentSnapshot> all(const QString &collection);

    // Runs the back-end console on this back end; answers what it printed (a failure fails the test).
    QString console(const QStringList &arguments);
    // Lists a school in the public directory through the back-end console.
    void listSchool(const QStringList &options);

    // An account with its "users" document, signed in on this machine.
    QString signInWith(const QString &email, Json profile);

    bool accountExists(const QString &email);
    // An identity account under that uid (no password) whose address the identity holds as proved.
    void provedAccount(const QString &uid, const QString &email);

    // The code of the newest message to `email` in this back end's mail folder (the identity service has no
    // mail channel here); empty when there is none.
    QString mailedCode(const QString &email);
    // A sign-up as the applicant makes it: the code step, then the form with the code from the mail folder.
    Result<void> signUp(auth::SchoolSignupRequest request);
    Result<void> signUp(auth::RoleSignupRequest request);

    // The identity service's local mail folder of this back end.
    QString outbox;

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<WriteFaultyDocumentStore> faulty;
    std::shared_ptr<platform::FaultyIdentityService> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::DocumentStore> checked;
    // The checked store behind write faults: what the application's code gets.
    std::shared_ptr<platform::DocumentStore> store;
    std::unique_ptr<platform::IdentityAdmin> admin;
    tools::RelayDouble relay;
    QNetworkAccessManager network;
    std::shared_ptr<communication::NotificationBackendClient> relayClient;
    std::shared_ptr<auth::SignupNotificationService> notifications;
    auth::SignupTimeLimits limits;
    std::shared_ptr<auth::SignupService> service;
};

} // namespace veltra::test
