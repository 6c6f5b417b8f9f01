#pragma once

#include "features/users/data/user_repository_impl.h"
#include "support/test_env.h"
#include "veltra/platform/access_control.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/embedded_backend.h"
#include "veltra/platform/embedded_document_store.h"
#include "veltra/platform/embedded_identity.h"
#include "veltra/platform/identity_admin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QUuid>

namespace veltra::test {

// A back end of its own (one database file), the identity service of the administrator's machine, the
// document store checked for whoever that service has signed in, and the operator's account console.
class UserManagementBackendTest : public ::testing::Test
{
protected:
    static constexpr const char *kPassword = "secret-pass-1";

    UserManagementBackendTest();
    ~UserManagementBackendTest() override;
    void SetUp() override;

    // Another machine (or program) on the same back end.
    std::shared_ptr<platform::EmbeddedIdentityService> makeIdentity();

    template<typename T> static T wait(QCoro::Task<T> &&task) { return QCoro::waitFor(std::move(task)); }

    void put(const QString &path, const Json &data);
    Json get(const QString &path);

    // An account and its "users" document; answers the uid.
    QString account(const QString &email, Json profile);

    static Json profileOf(const char *role, const char *school, bool approved = true);

    // Signs the administrator's machine in.
    void signIn(const QString &email);

    // What a sign-in of that account on another machine answers: empty when it got in, else the error code.
    QString signInElsewhere(const QString &email, const QString &password = QString::fromLatin1(kPassword));

    std::shared_ptr<users::UserRepositoryImpl> repository(const QString &uid, const char *role,
                                                           std::optional<QString> school);

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::DocumentStore> checked;
    std::unique_ptr<platform::IdentityAdmin> admin;
};

} // namespace veltra::test
