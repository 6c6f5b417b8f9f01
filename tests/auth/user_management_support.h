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

    void SetUp() override
    {
        databasePath = QDir(veltraHome()).filePath(
            QStringLiteral("users-%1/cloud.sqlite").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        auto opened = platform::EmbeddedBackend::open(databasePath);
        ASSERT_TRUE(opened.has_value()) << opened.error().toString().toStdString();
        auto embedded = std::make_shared<platform::EmbeddedDocumentStore>(*opened);
        embedded->setPollInterval(10);
        raw = embedded;
        identity = makeIdentity();
        access = std::make_shared<platform::AccessControl>(identity, raw);
        checked = std::make_shared<platform::AuthorizedDocumentStore>(raw, access);
        admin = std::make_unique<platform::IdentityAdmin>(databasePath, platform::PasswordHashing::cheapest());
    }

    // Another machine (or program) on the same back end.
    std::shared_ptr<platform::EmbeddedIdentityService> makeIdentity()
    {
        platform::EmbeddedIdentityOptions options;
        options.databasePath = databasePath;
        options.persistSession = false;
        options.hashing = platform::PasswordHashing::cheapest();
        options.installationId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        return std::make_shared<platform::EmbeddedIdentityService>(options);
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

    // An account and its "users" document; answers the uid.
    QString account(const QString &email, Json profile)
    {
        auto created = admin->createAccount(email, QString::fromLatin1(kPassword));
        EXPECT_TRUE(created.has_value()) << email.toStdString();
        if (!created) {
            return {};
        }
        if (!profile.contains("email")) {
            profile["email"] = email.toStdString();
        }
        put(QStringLiteral("users/") + created->user.uid, profile);
        return created->user.uid;
    }

    static Json profileOf(const char *role, const char *school, bool approved = true)
    {
        Json p = Json::object();
        p["role"] = role;
        if (school) {
            p["schoolId"] = school;
        }
        p["approved"] = approved;
        p["approvalStatus"] = approved ? "approved" : "pending_school_approval";
        return p;
    }

    // Signs the administrator's machine in.
    void signIn(const QString &email)
    {
        auto result = wait(identity->signInWithEmailAndPassword(email, QString::fromLatin1(kPassword)));
        ASSERT_TRUE(result.has_value()) << result.error().toString().toStdString();
    }

    // What a sign-in of that account on another machine answers: empty when it got in, else the error code.
    QString signInElsewhere(const QString &email, const QString &password = QString::fromLatin1(kPassword))
    {
        auto other = makeIdentity();
        auto result = wait(other->signInWithEmailAndPassword(email, password));
        return result ? QString() : result.error().code;
    }

    std::shared_ptr<users::UserRepositoryImpl> repository(const QString &uid, const char *role,
                                                           std::optional<QString> school)
    {
        users::UserAdministrator administrator;
        administrator.uid = uid;
        administrator.role = QString::fromLatin1(role);
        administrator.schoolId = std::move(school);
        return std::make_shared<users::UserRepositoryImpl>(checked, identity, administrator);
    }

    QString databasePath;
    std::shared_ptr<platform::DocumentStore> raw;
    std::shared_ptr<platform::EmbeddedIdentityService> identity;
    std::shared_ptr<platform::AccessControl> access;
    std::shared_ptr<platform::DocumentStore> checked;
    std::unique_ptr<platform::IdentityAdmin> admin;
};

} // namespace veltra::test
