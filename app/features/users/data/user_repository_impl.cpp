#include "features/users/data/user_repository_impl.h"

#include "features/users/data/person_account_link.h"

#include "core/session/temporary_password.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <nlohmann/json.hpp>

#include <QDebug>

#include <algorithm>

namespace veltra::users {

namespace {

const QString kUserNotFound = QStringLiteral("User not found.");
// Named, not built inside a co_await expression (GCC 12 destroys such temporaries twice).
const platform::SetOptions kUserRepoMerge {true};

std::string userRepoStd(const QString &text)
{
    return text.toStdString();
}

QString userRepoText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                               : QString();
}

bool userRepoGrantsOperator(const Json &data)
{
    if (userRepoText(data, "role").toLower().remove(QLatin1Char('_')) == QLatin1String("superadmin")) {
        return true;
    }
    if (const auto it = data.find("permissions"); it != data.end() && it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_string() && entry.get<std::string>() == "platformManage") {
                return true;
            }
        }
    }
    return false;
}

Failure userRepoCloudFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.message.isEmpty() ? error.code : error.message);
}

// The stored profile of a user id; a malformed id is "not found", never a path.
QCoro::Task<Result<platform::DocumentSnapshot>> userRepoRead(std::shared_ptr<platform::DocumentStore> documents,
                                                              QString id)
{
    if (id.isEmpty() || id.contains(QLatin1Char('/'))) {
        co_return fail(UnknownFailure(kUserNotFound));
    }
    auto snapshot = co_await documents->get(QStringLiteral("users/") + id);
    if (!snapshot) {
        co_return fail(userRepoCloudFailure(snapshot.error()));
    }
    co_return std::move(*snapshot);
}

// The identity service's refusals in the words of the sign-in screens.
Failure userRepoIdentityFailure(const platform::PlatformError &error)
{
    if (error.is("email-already-in-use")) {
        return ServerFailure(QStringLiteral("An account already exists with this email address."));
    }
    if (error.is("invalid-email") || error.is("missing-email")) {
        return ServerFailure(QStringLiteral("Invalid email address."));
    }
    if (error.is("network-request-failed")) {
        return ServerFailure(QStringLiteral("Network unavailable."));
    }
    if (error.is("user-not-found")) {
        return ServerFailure(QStringLiteral("The sign-in account of this user does not exist."));
    }
    return userRepoCloudFailure(error);
}

const std::unexpected<Failure> userRepoOperatorOnly()
{
    return fail(ServerFailure(QStringLiteral("Only the platform administrator can grant the Super Admin role.")));
}

// Newest first; accounts without a creation time last, then by e-mail.
void userRepoSort(std::vector<ManagedUser> &users)
{
    std::stable_sort(users.begin(), users.end(), [](const ManagedUser &a, const ManagedUser &b) {
        if (a.createdAt.isValid() != b.createdAt.isValid()) {
            return a.createdAt.isValid();
        }
        if (a.createdAt != b.createdAt) {
            return a.createdAt > b.createdAt;
        }
        return a.email.toLower() < b.email.toLower();
    });
}

} // namespace

bool UserAdministrator::isOperator() const
{
    return role.toLower().remove(QLatin1Char('_')) == QLatin1String("superadmin");
}

UserRepositoryImpl::UserRepositoryImpl(std::shared_ptr<platform::DocumentStore> documents,
                                       std::shared_ptr<platform::IdentityService> identity,
                                       UserAdministrator administrator, saas::TenantCredentialFactory credentials)
    : m_documents(std::move(documents))
    , m_identity(std::move(identity))
    , m_administrator(std::move(administrator))
    , m_credentials(credentials)
{
}

QCoro::Task<Result<std::vector<ManagedUser>>> UserRepositoryImpl::getUsers(UserQueryParams filter)
{
    const std::optional<QString> school = m_administrator.schoolId;
    if (!school && !m_administrator.isOperator()) {
        co_return fail(ServerFailure(QStringLiteral("No school selected.")));
    }
    platform::Query query(QStringLiteral("users"));
    if (school) {
        query = query.whereEqualTo(QStringLiteral("schoolId"), userRepoStd(*school));
    }
    const auto documents = m_documents;
    auto result = co_await documents->runQuery(query);
    if (!result) {
        co_return fail(userRepoCloudFailure(result.error()));
    }
    std::vector<ManagedUser> users;
    users.reserve(result->docs.size());
    for (const auto &doc : result->docs) {
        users.push_back(ManagedUser::fromDocument(doc.id, doc.data));
    }
    userRepoSort(users);
    co_return selectUserPage(users, filter);
}

QCoro::Task<Result<ManagedUser>> UserRepositoryImpl::getUserById(QString id)
{
    id = id.trimmed();
    const auto snapshot = co_await userRepoRead(m_documents, id);
    if (!snapshot) {
        co_return fail(snapshot.error());
    }
    if (!snapshot->exists
        || (m_administrator.schoolId && userRepoText(snapshot->data, "schoolId") != *m_administrator.schoolId)) {
        co_return fail(UnknownFailure(kUserNotFound));
    }
    co_return ManagedUser::fromDocument(id, snapshot->data);
}

QCoro::Task<Result<ManagedUser>> UserRepositoryImpl::manageableAccount(QString id)
{
    id = id.trimmed();
    const auto snapshot = co_await userRepoRead(m_documents, id);
    if (!snapshot) {
        co_return fail(snapshot.error());
    }
    if (!snapshot->exists) {
        co_return fail(UnknownFailure(kUserNotFound));
    }
    if (m_administrator.schoolId && userRepoText(snapshot->data, "schoolId") != *m_administrator.schoolId) {
        co_return fail(ServerFailure(QStringLiteral("This account belongs to another school.")));
    }
    if (!m_administrator.isOperator() && userRepoGrantsOperator(snapshot->data)) {
        co_return fail(ServerFailure(QStringLiteral("Only the platform administrator can change this account.")));
    }
    co_return ManagedUser::fromDocument(id, snapshot->data);
}

QCoro::Task<Result<CreatedUser>> UserRepositoryImpl::createUser(ManagedUser user)
{
    const UserAdministrator administrator = m_administrator;
    const QString email = user.email.trimmed().toLower();
    if (user.role == ManagedUserRole::superAdmin && !administrator.isOperator()) {
        co_return userRepoOperatorOnly();
    }
    if (!administrator.schoolId && user.role != ManagedUserRole::superAdmin) {
        co_return fail(ServerFailure(QStringLiteral("No school selected.")));
    }
    const QString password = m_credentials.temporaryPassword(saas::TenantCredentialFactory::PasswordTag::reset);
    if (password.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("No one-time password could be generated.")));
    }
    const auto documents = m_documents;
    const auto identity = m_identity;
    // The profile goes first, under the account's uid; the back end then makes the account only beside it, in
    // one step with the office's word for the address it typed (which counts for this school's links only,
    // never as the account's own verified address). No purge and no sign-up of the address ever finds the
    // account without its profile.
    const QString uid = IdGenerator::instance().cloudId();
    Json profile = Json::object();
    profile["email"] = userRepoStd(email);
    profile["firstName"] = userRepoStd(user.firstName);
    profile["lastName"] = userRepoStd(user.lastName);
    profile["role"] = userRepoStd(ManagedUserRoles::storedText(user.role));
    if (administrator.schoolId) {
        profile["schoolId"] = userRepoStd(*administrator.schoolId);
    }
    if (administrator.tenantId && !administrator.tenantId->isEmpty()) {
        profile["tenantId"] = userRepoStd(*administrator.tenantId);
    }
    profile["approved"] = true;
    profile["approvalStatus"] = "approved";
    profile["mustChangePassword"] = true;
    // The one-time password is good for a limited time from now (the sign-in refuses it afterwards).
    profile[auth::TemporaryPassword::kIssuedAtField] = platform::cloud::serverTimestamp();
    profile["isActive"] = true;
    profile["isDeleted"] = false;
    profile["createdAt"] = platform::cloud::serverTimestamp();
    profile["updatedAt"] = platform::cloud::serverTimestamp();
    profile["createdBy"] = userRepoStd(administrator.uid);
    profile["source"] = "user_management";
    const QString path = QStringLiteral("users/") + uid;
    auto written = co_await documents->set(path, std::move(profile));
    if (!written) {
        co_return fail(userRepoCloudFailure(written.error()));
    }
    const QString schoolId = administrator.schoolId.value_or(QString());
    auto created = co_await identity->createSchoolAccount(email, password, schoolId, uid);
    if (!created) {
        // No account: the profile written for it goes again.
        auto removed = co_await documents->remove(path);
        if (!removed) {
            qWarning().noquote() << QStringLiteral("[Users] profile of an account not made left behind: ")
                    + removed.error().code;
        }
        co_return fail(userRepoIdentityFailure(created.error()));
    }

    // A teacher's or staff member's account and the school's record of that person (and their HR employee)
    // are one person, whichever was made first. A link that fails is the office's to know: the account stays.
    QString linkProblem;
    if (administrator.schoolId && (user.role == ManagedUserRole::teacher || user.role == ManagedUserRole::staff)) {
        PersonAccountLink link(documents);
        const auto kind = user.role == ManagedUserRole::teacher ? PersonAccountLink::Kind::teacher : PersonAccountLink::Kind::staff;
        const QString school = *administrator.schoolId;
        const PersonAccountLink::Account account {uid, email, user.firstName, user.lastName, QString()};
        const Json noStub;
        auto plan = co_await link.forAccount(school, account, kind, noStub, true);
        QString problem;
        if (!plan) {
            problem = plan.error().message();
        } else {
            const auto linked = co_await link.apply(std::move(*plan));
            problem = linked ? QString() : linked.error().message();
        }
        if (!problem.isEmpty()) {
            qWarning().noquote() << QStringLiteral("[Users] account not linked to its record: ") + problem;
            linkProblem = problem;
        }
    }

    if (!user.isActive) {
        auto disabled = co_await m_identity->setAccountDisabled(uid, true);
        if (disabled) {
            Json patch = Json::object();
            patch["isActive"] = false;
            auto marked = co_await documents->set(path, std::move(patch), kUserRepoMerge);
            if (!marked) {
                qWarning().noquote() << QStringLiteral("[Users] inactive state not stored: ") + marked.error().code;
            }
        } else {
            qWarning().noquote() << QStringLiteral("[Users] new account not disabled: ") + disabled.error().code;
        }
    }
    auto stored = co_await documents->get(path);
    CreatedUser result;
    result.user = stored && stored->exists ? ManagedUser::fromDocument(uid, stored->data) : user;
    result.user.id = uid;
    result.oneTimePassword = password;
    result.linkProblem = linkProblem;
    co_return result;
}

QCoro::Task<Result<ManagedUser>> UserRepositoryImpl::updateUserFrom(std::optional<ManagedUser> opened, ManagedUser user)
{
    const UserAdministrator administrator = m_administrator;
    const QString id = user.id.trimmed();
    auto stored = co_await manageableAccount(id);
    if (!stored) {
        co_return fail(stored.error());
    }
    const ManagedUser before = *stored;
    // What the form changed is weighed against the copy it opened: an account another administrator
    // deactivated (or moved to another role) since stays so unless this form changed that field too.
    const ManagedUser base = opened && opened->id.trimmed() == id ? *opened : before;
    if (user.role == ManagedUserRole::superAdmin && base.role != ManagedUserRole::superAdmin
        && !administrator.isOperator()) {
        co_return userRepoOperatorOnly();
    }
    const auto documents = m_documents;
    const auto identity = m_identity;
    const QString path = QStringLiteral("users/") + id;
    // Only the fields the form changed travel, each with its value as the form opened it. A field the stored
    // profile leaves out reads as its default (active, no name, the student role): opened at that default, its
    // base is the field left out.
    const auto snapshot = co_await userRepoRead(documents, id);
    const Json current = snapshot && snapshot->exists ? snapshot->data : Json::object();
    Json openedDoc = Json::object();
    Json editedDoc = Json::object();
    const auto weigh = [&](const char *field, const Json &was, const Json &now, const Json &absentReadsAs) {
        if (was == now) {
            return;
        }
        if (current.contains(field) || was != absentReadsAs) {
            openedDoc[field] = was;
        }
        editedDoc[field] = now;
    };
    weigh("firstName", userRepoStd(base.firstName), userRepoStd(user.firstName), "");
    weigh("lastName", userRepoStd(base.lastName), userRepoStd(user.lastName), "");
    weigh("isActive", base.isActive, user.isActive, true);
    if (user.role != base.role) {
        // A finer stored role (principal, accountant, ...) stays while the form shows the same group: the role
        // travels only when the form changed its group, based on the stored text of the group it opened.
        const QString storedRole = userRepoText(current, "role");
        const QString openedRole = ManagedUserRoles::fromStored(storedRole) == base.role
            ? storedRole
            : ManagedUserRoles::storedText(base.role);
        weigh("role", userRepoStd(openedRole), userRepoStd(ManagedUserRoles::storedText(user.role)), "");
    }
    sync::OnlineFieldChange change;
    change.documents = documents;
    change.path = path;
    change.what = QStringLiteral("user");
    change.opened = std::move(openedDoc);
    change.edited = std::move(editedDoc);
    change.schoolId = administrator.schoolId;
    change.notFound = UnknownFailure(kUserNotFound);
    change.alsoWritten["updatedBy"] = userRepoStd(administrator.uid);
    auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    const ManagedUser after = ManagedUser::fromDocument(id, written->document);
    // The sign-in account follows the Active box only when this form changed it.
    if (base.isActive != user.isActive) {
        auto changed = co_await identity->setAccountDisabled(id, !user.isActive);
        // A profile without a sign-in account has nothing to disable.
        if (!changed && !(changed.error().is("user-not-found") && !user.isActive)) {
            Json back = Json::object();
            back["isActive"] = base.isActive;
            auto undone = co_await documents->set(path, std::move(back), kUserRepoMerge);
            if (!undone) {
                qWarning().noquote() << QStringLiteral("[Users] active state not restored: ") + undone.error().code;
            }
            co_return fail(userRepoIdentityFailure(changed.error()));
        }
    }
    auto reread = co_await documents->get(path);
    if (!reread || !reread->exists) {
        co_return after;
    }
    co_return ManagedUser::fromDocument(id, reread->data);
}

QCoro::Task<Result<void>> UserRepositoryImpl::deleteUser(QString id)
{
    const UserAdministrator administrator = m_administrator;
    id = id.trimmed();
    auto stored = co_await manageableAccount(id);
    if (!stored) {
        co_return fail(stored.error());
    }
    const auto documents = m_documents;
    auto disabled = co_await m_identity->setAccountDisabled(id, true);
    if (!disabled && !disabled.error().is("user-not-found")) {
        co_return fail(userRepoIdentityFailure(disabled.error()));
    }
    Json patch = Json::object();
    patch["isDeleted"] = true;
    patch["isActive"] = false;
    patch["deletedAt"] = platform::cloud::serverTimestamp();
    patch["updatedAt"] = platform::cloud::serverTimestamp();
    patch["updatedBy"] = userRepoStd(administrator.uid);
    auto written = co_await documents->set(QStringLiteral("users/") + id, std::move(patch), kUserRepoMerge);
    if (!written) {
        if (disabled && stored->isActive) {
            auto undone = co_await m_identity->setAccountDisabled(id, false);
            if (!undone) {
                qWarning().noquote() << QStringLiteral("[Users] account state not restored: ") + undone.error().code;
            }
        }
        co_return fail(userRepoCloudFailure(written.error()));
    }
    co_return Result<void>();
}

} // namespace veltra::users
