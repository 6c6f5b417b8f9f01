/*
 * Converts a signed-in user to a session record, the record to and from JSON, and the record back
 * to a user. `fromAppUser()` stamps the login time, `toJson()` and `fromJson()` carry the record
 * through storage, and `isValidForRestore()` decides from that time and the flags whether the
 * record may still be used. `fromJson()` is strict about types but lenient about absent fields,
 * which get defaults. Neither it nor `toAppUser()` checks expiry, so a caller must ask
 * `isValidForRestore()` separately.
 */
#include "core/session/local_auth_session.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace veltra::auth {

namespace {

// Names the field and the JSON type found, but not the value, so stored personal data stays out of
// the message.
Failure typeError(const char *key, const Json &value)
{
    return GenericFailure(QStringLiteral("stored session field \"%1\" holds %2")
                              .arg(QString::fromLatin1(key), QString::fromLatin1(value.type_name())));
}

// Text under `key`, or `fallback` when absent or null.
Result<std::optional<QString>> readText(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::optional<QString> {};
    }
    if (!it->is_string()) {
        return fail(typeError(key, *it));
    }
    return std::optional<QString>(QString::fromStdString(it->get<std::string>()));
}

// Absent and null both give an empty optional, leaving the default to the caller. Text such as
// "true" or a number such as 1 is an error, not converted.
Result<std::optional<bool>> readBool(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::optional<bool> {};
    }
    if (!it->is_boolean()) {
        return fail(typeError(key, *it));
    }
    return std::optional<bool>(it->get<bool>());
}

// Writes an explicit null for no value, which `readText` reads back as empty. An empty text is
// stored as "" and so stays distinct from no value.
void putOptional(Json &json, const char *key, const std::optional<QString> &value)
{
    if (value) {
        json[key] = value->toStdString();
    } else {
        json[key] = nullptr;
    }
}

// The login time given to a record without a readable one: its age then counts from 1970.
QDateTime epochLocal()
{
    return QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::LocalTime);
}

} // namespace

// `mustChangePassword`, `identitySession` and `generation` are not set here and keep their member
// defaults; a caller that needs them fills them in afterwards.
LocalAuthSession LocalAuthSession::fromAppUser(const AppUser &user, const std::optional<QString> &schoolCode,
                                               const std::optional<QString> &tenantId, bool tenantSuspended)
{
    LocalAuthSession session;
    session.uid = user.uid;
    session.email = user.email;
    session.displayName = user.fullName();
    session.role = user.role;
    session.schoolId = user.schoolId;
    // An explicitly passed tenant takes precedence over the one in the user's profile.
    session.tenantId = tenantId ? tenantId : user.tenantId;
    session.schoolCode = schoolCode;
    session.firstName = user.firstName;
    session.lastName = user.lastName;
    session.profileImageUrl = user.profileImageUrl;
    // Stores the defaults of the role, not the permissions the user actually holds. `toAppUser()`
    // does not read this list back.
    session.permissions = UserRolePermissions::defaultPermissions(user.role).names();
    // The age that `isExpired()` measures starts here, at the moment the record is made.
    session.lastLogin = Clock::instance().now();
    session.tenantSuspended = tenantSuspended;
    session.rememberMe = true;
    session.authenticated = true;
    session.approved = user.approved;
    session.approvalStatus = user.approvalStatus;
    session.rejectionReason = user.rejectionReason;
    return session;
}

// The key names must match those `fromJson()` reads: a renamed key would silently come back as its
// default.
Json LocalAuthSession::toJson() const
{
    Json json = Json::object();
    json["uid"] = uid.toStdString();
    json["email"] = email.toStdString();
    json["displayName"] = displayName.toStdString();
    json["role"] = UserRoleX::storedText(role).toStdString();
    putOptional(json, "schoolId", schoolId);
    putOptional(json, "tenantId", tenantId);
    putOptional(json, "schoolCode", schoolCode);
    json["firstName"] = firstName.toStdString();
    json["lastName"] = lastName.toStdString();
    putOptional(json, "profileImageUrl", profileImageUrl);
    Json list = Json::array();
    for (const QString &name : permissions) {
        list.push_back(name.toStdString());
    }
    json["permissions"] = std::move(list);
    // Converted to local time first, because the text is written as a local time.
    json["lastLogin"] = toLocalIsoString(lastLogin.toLocalTime()).toStdString();
    json["tenantSuspended"] = tenantSuspended;
    json["rememberMe"] = rememberMe;
    json["authenticated"] = authenticated;
    json["approved"] = approved;
    json["approvalStatus"] = approvalStatus.toStdString();
    putOptional(json, "rejectionReason", rejectionReason);
    json["mustChangePassword"] = mustChangePassword;
    json["identitySession"] = identitySession.toStdString();
    json["generation"] = generation;
    return json;
}

// Any field of the wrong type fails the whole record, so no half-read session is returned.
Result<LocalAuthSession> LocalAuthSession::fromJson(const Json &json)
{
    if (!json.is_object()) {
        return fail(GenericFailure(QStringLiteral("stored session is not an object")));
    }
    LocalAuthSession session;

    const auto uid = readText(json, "uid");
    const auto email = readText(json, "email");
    const auto displayName = readText(json, "displayName");
    const auto role = readText(json, "role");
    const auto schoolId = readText(json, "schoolId");
    const auto tenantId = readText(json, "tenantId");
    const auto schoolCode = readText(json, "schoolCode");
    const auto firstName = readText(json, "firstName");
    const auto lastName = readText(json, "lastName");
    const auto photo = readText(json, "profileImageUrl");
    const auto lastLogin = readText(json, "lastLogin");
    const auto approvalStatus = readText(json, "approvalStatus");
    const auto reason = readText(json, "rejectionReason");
    const auto identitySession = readText(json, "identitySession");
    // Every result must pass this loop before it is dereferenced below, so a newly read text field
    // has to be added to the list. The first error in list order is the one returned.
    for (const auto *field : {&uid, &email, &displayName, &role, &schoolId, &tenantId, &schoolCode,
                              &firstName, &lastName, &photo, &lastLogin, &approvalStatus, &reason,
                              &identitySession}) {
        if (!*field) {
            return fail(field->error());
        }
    }
    const auto suspended = readBool(json, "tenantSuspended");
    const auto rememberMe = readBool(json, "rememberMe");
    const auto authenticated = readBool(json, "authenticated");
    const auto approved = readBool(json, "approved");
    const auto mustChange = readBool(json, "mustChangePassword");
    for (const auto *field : {&suspended, &rememberMe, &authenticated, &approved, &mustChange}) {
        if (!*field) {
            return fail(field->error());
        }
    }

    session.uid = uid->value_or(QString());
    session.email = email->value_or(QString());
    session.displayName = displayName->value_or(QString());
    // Role text that is not recognised fails the record rather than falling back to some role.
    const auto parsedRole = UserRoleX::tryFromString(role->value_or(QStringLiteral("schooladmin")));
    if (!parsedRole) {
        return fail(GenericFailure(QStringLiteral("Unknown role: ") + role->value_or(QString())));
    }
    session.role = *parsedRole;
    session.schoolId = *schoolId;
    session.tenantId = *tenantId;
    session.schoolCode = *schoolCode;
    session.firstName = firstName->value_or(QString());
    session.lastName = lastName->value_or(QString());
    session.profileImageUrl = *photo;

    // Cleared first so that the list holds only what was stored; an absent or null list leaves it
    // empty.
    session.permissions.clear();
    if (const auto it = json.find("permissions"); it != json.end() && !it->is_null()) {
        if (!it->is_array()) {
            return fail(typeError("permissions", *it));
        }
        for (const Json &element : *it) {
            if (!element.is_string()) {
                return fail(typeError("permissions", element));
            }
            session.permissions.append(QString::fromStdString(element.get<std::string>()));
        }
    }

    // Login text that is missing or cannot be parsed is not an error: the record loads with the
    // 1970 date.
    session.lastLogin = epochLocal();
    if (lastLogin->has_value()) {
        if (const auto parsed = Timestamp::parseIso(**lastLogin)) {
            session.lastLogin = parsed->toDateTime();
        }
    }
    session.tenantSuspended = suspended->value_or(false);
    session.rememberMe = rememberMe->value_or(true);
    session.authenticated = authenticated->value_or(true);

    // A record with neither key counts as approved. With either one present, the flag and the
    // status are settled separately below.
    const bool hasApprovalInfo = json.contains("approved") || json.contains("approvalStatus");
    if (!hasApprovalInfo) {
        session.approved = true;
        session.approvalStatus = QString::fromLatin1(approval_status::kApproved);
    } else {
        session.approved = approved->value_or(true);
        const QString status = approvalStatus->value_or(QString());
        if (!status.isEmpty()) {
            session.approvalStatus = status;
        } else {
            // Without a stored status, the flag decides it: `approved` false gives
            // `kPendingSchoolApproval`, true or absent gives `kApproved`.
            session.approvalStatus = QString::fromLatin1(
                session.approved ? approval_status::kApproved : approval_status::kPendingSchoolApproval);
        }
    }
    session.rejectionReason = *reason;
    session.mustChangePassword = mustChange->value_or(false);
    session.identitySession = identitySession->value_or(QString());
    // Must be a JSON integer: 3 is accepted, 3.0 is refused. When absent, the member's default
    // stays.
    if (const auto it = json.find("generation"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer()) {
            return fail(typeError("generation", *it));
        }
        session.generation = it->get<qint64>();
    }
    return session;
}

bool LocalAuthSession::isExpired() const
{
    if (!lastLogin.isValid()) {
        return true;
    }
    const qint64 ageMs = lastLogin.msecsTo(Clock::instance().now());
    // A negative age means the login lies in the future, as after the clock was set back, and
    // counts as expired. An age of exactly the maximum is still accepted; one millisecond more is
    // not.
    return ageMs < 0 || ageMs > kMaxAgeSeconds * 1000;
}

// All conditions must hold together. A suspended tenant blocks everyone except a super admin.
bool LocalAuthSession::isValidForRestore() const
{
    return authenticated && rememberMe && !uid.isEmpty() && !isExpired()
        && (!tenantSuspended || role == UserRole::superAdmin);
}

// Login time, tenant suspension, `mustChangePassword` and the permission names are not carried
// over, so read them from the session itself.
AppUser LocalAuthSession::toAppUser() const
{
    AppUser user;
    user.uid = uid;
    user.email = email;
    user.role = role;
    user.schoolId = schoolId;
    user.profileImageUrl = profileImageUrl;
    user.approved = approved;
    user.approvalStatus = approvalStatus;
    user.rejectionReason = rejectionReason;
    user.tenantId = tenantId;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = displayName.trimmed().split(blanks, Qt::SkipEmptyParts);
    // The stored name parts win; each one that is empty is taken from the display name. With both
    // empty, "Ana Maria Lopez" gives "Ana" and "Maria Lopez", while a single word leaves the last
    // name empty.
    user.firstName = !firstName.isEmpty() ? firstName : (parts.isEmpty() ? QString() : parts.front());
    user.lastName = !lastName.isEmpty() ? lastName : parts.mid(1).join(QLatin1Char(' '));
    return user;
}

} // namespace veltra::auth
