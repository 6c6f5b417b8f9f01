#pragma once

#include "support/test_env.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/identity.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>

namespace veltra::test {

// An identity service whose signed-in account the test chooses; everything else is out of its scope.
class ChosenIdentity : public platform::IdentityService
{
public:
    // `emailVerified`: the account has shown that the e-mail is its own (false: a sign-up before its code).
    void signIn(const QString &uid, const QString &email = {}, bool emailVerified = true);
    void signOutNow();

    std::optional<platform::IdentityUser> currentUser() const override;
    platform::ServiceSubscription listenAuthStateChanges(AuthStateChangeListener listener) override;
    std::optional<QString> sessionBinding() const override;
    QCoro::Task<platform::PlatformResult<void>> undoGoogleSignIn(bool) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> createUserWithEmailAndPassword(QString, QString) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithEmailAndPassword(QString, QString) override;
    QCoro::Task<platform::PlatformResult<platform::IdentityUser>> signInWithGoogle() override;
    QCoro::Task<platform::PlatformResult<void>> signOut() override;
    QCoro::Task<platform::PlatformResult<QString>> getIdToken(bool) override;
    QCoro::Task<platform::PlatformResult<void>> sendPasswordResetEmail(QString) override;
    QCoro::Task<platform::PlatformResult<void>> updatePassword(QString) override;
    QCoro::Task<platform::PlatformResult<void>> deleteCurrentUser() override;
    std::shared_ptr<platform::IdentityService> secondaryInstance(const QString &) override;
    QCoro::Task<platform::PlatformResult<platform::SessionStanding>> sessionStanding() override;

    // What the back end answers about the session: accepted (false: the account was disabled), and how
    // its password was last set.
    platform::SessionStanding standing;
    int standingLookups = 0;

private:
    void notify();

    std::optional<platform::IdentityUser> m_user;
    std::map<int, AuthStateChangeListener> m_listeners;
    int m_next = 1;
};

// Makes the unchecked store of each access test instead of a fresh embedded back end (the shared back-end
// server's tests run the same rule tests over its PostgreSQL store); answering null skips the test.
using AccessStoreFactory = std::function<std::shared_ptr<platform::DocumentStore>()>;
void setAccessStoreFactory(AccessStoreFactory factory);

// A fresh back end with its unchecked store (the test's own hand), and the checked store the
// application would hold, bound to a chosen identity.
class AccessTest : public ::testing::Test
{
protected:
    void SetUp() override;

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    void put(const QString &path, const Json &data);
    // A write of `data` at `path` naming the version the back end holds there (or that there is none), as every
    // writer of a record names it: only the access rules decide it.
    platform::WriteOperation asRead(const QString &path, Json data, bool merge = false);
    platform::PlatformResult<void> writeAsRead(const QString &path, Json data, bool merge = false);

    // A change of an existing record as a writer that read it makes it: an update (or a merged set) held to the
    // version the back end holds now, through the checked store.
    QCoro::Task<platform::PlatformResult<void>> heldChange(const QString &path, Json data, bool update = true);

    // Signs in an account whose "users" document says `profile`.
    void signInAs(const QString &uid, Json profile);

    static bool denied(const platform::PlatformError &error) { return error.is("permission-denied"); }

    std::shared_ptr<platform::EmbeddedBackend> backend;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<ChosenIdentity> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::AuthorizedDocumentStore> store;
};

} // namespace veltra::test
