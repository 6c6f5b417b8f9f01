#include "core/session/app_user.h"

#include <nlohmann/json.hpp>

namespace veltra::auth {

namespace {

QString optionalText(const std::optional<QString> &value)
{
    return value ? QStringLiteral("\"") + *value + QStringLiteral("\"") : QStringLiteral("null");
}

// A document value read "as text": null is empty, text is itself, anything else its JSON form.
QString anyAsText(const Json &value)
{
    if (value.is_null()) {
        return {};
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QString::fromStdString(value.dump());
}

// The text under `key`, nothing when absent or null; a value of another type is an error.
Result<std::optional<QString>> typedText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::optional<QString> {};
    }
    if (!it->is_string()) {
        return fail(UnknownFailure(QStringLiteral("users field \"%1\" holds %2, not text")
                                       .arg(QString::fromLatin1(key), QString::fromLatin1(it->type_name()))));
    }
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

} // namespace

PermissionSet AppUser::permissions() const
{
    return UserRolePermissions::defaultPermissions(role);
}

bool AppUser::hasPermission(AppPermission permission) const
{
    if (role == UserRole::superAdmin) {
        return true;
    }
    return permissions().contains(permission);
}

bool AppUser::hasAdminAccess() const
{
    switch (role) {
    case UserRole::superAdmin:
    case UserRole::schoolAdmin:
    case UserRole::campusAdmin:
    case UserRole::principal:
    case UserRole::vicePrincipal:
        return true;
    default:
        return false;
    }
}

QString AppUser::fullName() const
{
    if (!firstName.isEmpty() || !lastName.isEmpty()) {
        return (firstName + QLatin1Char(' ') + lastName).trimmed();
    }
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at < 0 ? email : email.left(at);
}

QString AppUser::initials() const
{
    QString out;
    if (!firstName.isEmpty()) {
        out += firstName.front();
    }
    if (!lastName.isEmpty()) {
        out += lastName.front();
    }
    if (!out.isEmpty()) {
        return out.toUpper();
    }
    if (!email.isEmpty()) {
        return QString(email.front()).toUpper();
    }
    return QStringLiteral("U");
}

bool AppUser::isRejected() const
{
    if (role == UserRole::superAdmin) {
        return false;
    }
    return approvalStatus == QLatin1String(approval_status::kRejected)
        || approvalStatus == QLatin1String(approval_status::kChangesRequested);
}

bool AppUser::canAccessDashboard() const
{
    return AuthApproval::canAccessDashboard(approvalStatus, approved, role == UserRole::superAdmin);
}

QString AppUser::toString() const
{
    return QStringLiteral("AppUser(uid: %1, email: %2, firstName: %3, lastName: %4, role: %5, schoolId: %6, "
                          "profileImageUrl: %7, approved: %8, approvalStatus: %9, rejectionReason: %10, "
                          "tenantId: %11)")
        .arg(uid, email, firstName, lastName, UserRoleX::storedText(role), optionalText(schoolId),
             optionalText(profileImageUrl), approved ? QStringLiteral("true") : QStringLiteral("false"),
             approvalStatus)
        .arg(optionalText(rejectionReason), optionalText(tenantId));
}

Result<AppUser> AppUser::fromUsersDocument(const QString &uid, const Json &data, const QString &fallbackEmail,
                                           const std::optional<QString> &fallbackPhoto)
{
    static const Json kEmpty = Json::object();
    const Json &doc = data.is_object() ? data : kEmpty;

    AppUser user;
    user.uid = uid;

    const auto roleText = typedText(doc, "role");
    if (!roleText) {
        return fail(roleText.error());
    }
    QString role = roleText->value_or(QString()).toLower();
    if (role == QLatin1String("staff")) {
        role = QStringLiteral("receptionist");
    }
    user.role = UserRoleX::tryFromString(role).value_or(UserRole::student);

    const bool hasApprovalInfo = doc.contains("approved") || doc.contains("approvalStatus");
    if (!hasApprovalInfo) {
        user.approved = true;
        user.approvalStatus = QString::fromLatin1(approval_status::kApproved);
    } else {
        const auto approvedIt = doc.find("approved");
        user.approved = approvedIt != doc.end() && approvedIt->is_boolean() && approvedIt->get<bool>();
        const auto statusIt = doc.find("approvalStatus");
        const QString status = statusIt == doc.end() ? QString() : anyAsText(*statusIt);
        if (!status.isEmpty()) {
            user.approvalStatus = status;
        } else if (user.approved) {
            user.approvalStatus = QString::fromLatin1(approval_status::kApproved);
        } else {
            user.approvalStatus = QString::fromLatin1(approval_status::kPendingSchoolApproval);
        }
    }

    const auto reasonIt = doc.find("rejectionReason");
    if (reasonIt != doc.end() && !reasonIt->is_null()) {
        user.rejectionReason = anyAsText(*reasonIt);
    } else if (const auto noteIt = doc.find("changeRequestNote"); noteIt != doc.end() && !noteIt->is_null()) {
        user.rejectionReason = anyAsText(*noteIt);
    }

    const auto email = typedText(doc, "email");
    const auto firstName = typedText(doc, "firstName");
    const auto lastName = typedText(doc, "lastName");
    const auto schoolId = typedText(doc, "schoolId");
    const auto photo = typedText(doc, "profileImageUrl");
    const auto tenantId = typedText(doc, "tenantId");
    for (const auto *field : {&email, &firstName, &lastName, &schoolId, &photo, &tenantId}) {
        if (!*field) {
            return fail(field->error());
        }
    }
    user.email = email->value_or(fallbackEmail);
    user.firstName = firstName->value_or(QString());
    user.lastName = lastName->value_or(QString());
    user.schoolId = *schoolId;
    user.profileImageUrl = photo->has_value() ? *photo : fallbackPhoto;
    user.tenantId = *tenantId;
    return user;
}

bool AuthApproval::isApprovedStatus(const QString &status)
{
    return status.isEmpty() || status == QLatin1String(approval_status::kApproved);
}

bool AuthApproval::canAccessDashboard(const QString &status, bool approved, bool isSuperAdmin)
{
    if (isSuperAdmin) {
        return true;
    }
    if (status == QLatin1String(approval_status::kRejected)
        || status == QLatin1String(approval_status::kChangesRequested)) {
        return false;
    }
    if (status == QLatin1String(approval_status::kPendingTenant)
        || status == QLatin1String(approval_status::kPendingSchoolApproval)) {
        return false;
    }
    if (!approved) {
        return false;
    }
    return isApprovedStatus(status);
}

Json AuthApproval::approvedUserPatch(const ApprovalActor &actor)
{
    Json patch = Json::object();
    patch["approved"] = true;
    patch["approvalStatus"] = approval_status::kApproved;
    if (actor.actorUid) {
        patch["approvedBy"] = actor.actorUid->toStdString();
    }
    if (actor.actorName) {
        patch["approvedByName"] = actor.actorName->toStdString();
    }
    return patch;
}

QString LoginRoleX::label(LoginRole role)
{
    switch (role) {
    case LoginRole::superAdmin:
        return QStringLiteral("Super Admin");
    case LoginRole::schoolAdmin:
        return QStringLiteral("School Admin");
    case LoginRole::teacher:
        return QStringLiteral("Teacher");
    case LoginRole::staff:
        return QStringLiteral("Staff");
    case LoginRole::parent:
        return QStringLiteral("Parent");
    case LoginRole::student:
        return QStringLiteral("Student");
    }
    return {};
}

bool LoginRoleX::matches(LoginRole loginRole, UserRole accountRole)
{
    switch (loginRole) {
    case LoginRole::superAdmin:
        return accountRole == UserRole::superAdmin;
    case LoginRole::schoolAdmin:
        return accountRole == UserRole::schoolAdmin || accountRole == UserRole::campusAdmin
            || accountRole == UserRole::principal || accountRole == UserRole::vicePrincipal;
    case LoginRole::teacher:
        return accountRole == UserRole::teacher || accountRole == UserRole::classTeacher;
    case LoginRole::staff:
        return accountRole == UserRole::receptionist || accountRole == UserRole::accountant
            || accountRole == UserRole::librarian || accountRole == UserRole::transportManager
            || accountRole == UserRole::inventoryManager || accountRole == UserRole::hrManager;
    case LoginRole::parent:
        return accountRole == UserRole::parent;
    case LoginRole::student:
        return accountRole == UserRole::student;
    }
    return false;
}

QString authSessionSourceName(AuthSessionSource source)
{
    switch (source) {
    case AuthSessionSource::restoring:
        return QStringLiteral("restoring");
    case AuthSessionSource::online:
        return QStringLiteral("online");
    case AuthSessionSource::offlineRestored:
        return QStringLiteral("offlineRestored");
    case AuthSessionSource::loggedOut:
        return QStringLiteral("loggedOut");
    }
    return {};
}

} // namespace veltra::auth
