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

    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        if (failCommit) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("commit failed"));
        }
        auto result = co_await FaultyDocumentStore::commit(std::move(batch));
        co_return result;
    }

    QCoro::Task<platform::PlatformResult<void>> set(QString documentPath, Json data,
                                                    platform::SetOptions options = {}) override
    {
        if (failSet && failSet(documentPath)) {
            co_return platform::platformError(QStringLiteral("unavailable"), QStringLiteral("write failed"));
        }
        auto result = co_await FaultyDocumentStore::set(documentPath, std::move(data), options);
        co_return result;
    }
};

// A back end of its own (one database file), the identity service of this machine over it (behind
// faults), the checked document store bound to it, the relay double, and the sign-up service on them.
class SignupBackendTest : public ::testing::Test
{
protected:
    static constexpr const char *kOperatorInbox = "operator@veltra.test";

    void SetUp() override
    {
        databasePath = QDir(veltraHome()).filePath(
            QStringLiteral("signup-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(databasePath);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        embedded->setPollInterval(10);
        raw = embedded;
        platform::EmbeddedIdentityOptions options;
        options.databasePath = databasePath;
        options.persistSession = false;
        options.hashing = platform::PasswordHashing::cheapest();
        options.installationId = QStringLiteral("signup-tests");
        identity = std::make_shared<platform::FaultyIdentityService>(
            std::make_shared<platform::EmbeddedIdentityService>(options));
        access = std::make_shared<platform::AccessControl>(identity, raw);
        checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
        faulty = std::make_shared<WriteFaultyDocumentStore>(checked);
        store = faulty;
        admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
        ASSERT_TRUE(relay.start());
        communication::RelaySettings settings;
        settings.baseUrl = relay.baseUrl();
        settings.apiKey = QStringLiteral("relay-key");
        relayClient = std::make_shared<communication::NotificationBackendClient>(&network, settings);
        notifications = std::make_shared<auth::SignupNotificationService>(store, relayClient,
                                                                          QString::fromLatin1(kOperatorInbox));
        service = std::make_shared<auth::SignupService>(identity, store, notifications, limits);
    }

    void TearDown() override
    {
        // Keep-alive connections would hold the double's threads until they time out.
        network.clearConnectionCache();
        relay.stop();
    }

    // Rebuilds the service with other time limits.
    void useLimits(auth::SignupTimeLimits newLimits)
    {
        limits = newLimits;
        service = std::make_shared<auth::SignupService>(identity, store, notifications, limits);
    }

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    void put(const QString &path, const Json &data)
    {
        ASSERT_TRUE(wait(raw->set(path, data)).has_value()) << path.toStdString();
    }
    Json get(const QString &path)
    {
        auto snapshot = wait(raw->get(path));
        return snapshot && snapshot->exists ? snapshot->data : Json();
    }
    std::vector<platform::DocumentSnapshot> all(const QString &collection)
    {
        auto result = wait(raw->runQuery(platform::Query(collection)));
        return result ? result->docs : std::vector<platform::DocumentSnapshot> {};
    }

    // Lists a school in the public directory through the back-end console.
    void listSchool(const QStringList &options)
    {
        QString input;
        QString output;
        QString errors;
        QTextStream in(&input);
        QTextStream out(&output);
        QTextStream err(&errors);
        QStringList arguments {QStringLiteral("--database"), databasePath, QStringLiteral("directory-add")};
        arguments << options;
        ASSERT_EQ(tools::runBackendConsole(arguments, in, out, err), 0) << errors.toStdString();
    }

    // An account with its "users" document, signed in on this machine.
    QString signInWith(const QString &email, Json profile)
    {
        auto created = admin->createAccount(email, QStringLiteral("secret-pass"));
        EXPECT_TRUE(created.has_value());
        const QString uid = created->user.uid;
        profile["email"] = email.toStdString();
        put(QStringLiteral("users/") + uid, profile);
        EXPECT_TRUE(wait(identity->signInWithEmailAndPassword(email, QStringLiteral("secret-pass"))).has_value());
        access->invalidateProfile();
        return uid;
    }

    bool accountExists(const QString &email)
    {
        return admin->accountByEmail(email).has_value();
    }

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
