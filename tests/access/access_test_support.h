#pragma once

#include "support/test_env.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/identity.h"

#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra::test {

// An identity service whose signed-in account the test chooses; everything else is out of its scope.
class ChosenIdentity : public platform::IdentityService
{
public:
    void signIn(const QString &uid, const QString &email = {})
    {
        m_user = platform::IdentityUser {uid, email, {}, {}, {QString::fromLatin1(platform::kPasswordProviderId)}, false};
        notify();
    }
    void signOutNow()
    {
        m_user.reset();
        notify();
    }

    std::optional<platform::IdentityUser> currentUser() const override { return m_user; }
    platform::ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override
    {
        const int id = m_next++;
        m_listeners[id] = std::move(listener);
        return platform::ServiceSubscription([this, id] { m_listeners.erase(id); });
    }
    std::optional<QString> sessionBinding() const override
    {
        return m_user ? std::optional(m_user->uid) : std::nullopt;
    }
    QCoro::Task<platform::PlatformResult<void>> undoGoogleSignIn(bool) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> createUserWithEmailAndPassword(QString, QString) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithEmailAndPassword(QString, QString) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithGoogle() override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<void>> signOut() override
    {
        signOutNow();
        co_return platform::PlatformResult<void> {};
    }
    QCoro::Task<platform::PlatformResult<QString>> getIdToken(bool) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<void>> sendPasswordResetEmail(QString) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<void>> updatePassword(QString) override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    QCoro::Task<platform::PlatformResult<void>> deleteCurrentUser() override
    {
        co_return platform::platformError(QStringLiteral("operation-not-allowed"));
    }
    std::shared_ptr<platform::IdentityService> secondaryInstance(const QString &) override { return nullptr; }

private:
    void notify()
    {
        const auto listeners = m_listeners;
        platform::IdentityStateChange change;
        change.user = m_user;
        for (const auto &[id, listener] : listeners) {
            listener(change);
        }
    }

    std::optional<platform::IdentityUser> m_user;
    std::map<int, AuthStateChangeListener> m_listeners;
    int m_next = 1;
};

// A fresh back end with its unchecked store (the test's own hand), and the checked store the
// application would hold, bound to a chosen identity.
class AccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString path = QDir(veltraHome()).filePath(
            QStringLiteral("access-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(path);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        backend = *opened;
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(backend);
        embedded->setPollInterval(10);
        raw = embedded;
        identity = std::make_shared<ChosenIdentity>();
        access = std::make_shared<platform::AccessControl>(identity, raw);
        store = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
    }

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    void put(const QString &path, const Json &data)
    {
        ASSERT_TRUE(wait(raw->set(path, data)).has_value()) << path.toStdString();
    }

    // Signs in an account whose "users" document says `profile`.
    void signInAs(const QString &uid, Json profile)
    {
        if (!profile.contains("email")) {
            profile["email"] = (uid + QStringLiteral("@school.in")).toStdString();
        }
        put(QStringLiteral("users/") + uid, profile);
        identity->signIn(uid, uid + QStringLiteral("@school.in"));
        access->invalidateProfile();
    }

    static bool denied(const platform::PlatformError &error) { return error.is("permission-denied"); }

    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<ChosenIdentity> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::AuthorizedDocumentStore> store;
};

} // namespace veltra::test
