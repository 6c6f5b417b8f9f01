/*
 * Turns stored account documents into typed users, gives roles, users and filters their texts, and
 * cuts one filtered page out of a user list. The readers at the top answer a missing or wrongly
 * typed field with an empty value or a given default, and ManagedUser::fromDocument is built on
 * them, so one odd field does not stop an account from being read. Role texts are mapped in both
 * directions, but several stored texts share one role, so the mapping cannot be reversed exactly.
 * selectUserPage works in memory on users already read and keeps the order it is given.
 */
#include "features/users/domain/managed_user.h"

#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::users {

namespace {

QString managedUserText(const Json &data, const char *key)
{
    // A JSON null or a number fails the string test and reads like a missing field, as an empty
    // text.
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::optional<QString> managedUserOptionalText(const Json &data, const char *key)
{
    // An empty stored text counts as no value, so callers never receive an optional that holds "".
    const QString text = managedUserText(data, key);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

bool managedUserFlag(const Json &data, const char *key, bool absent)
{
    // Only a real JSON boolean counts: the text "false" or the number 0 gives the value for an
    // absent field.
    const auto it = data.find(key);
    return it != data.end() && it->is_boolean() ? it->get<bool>() : absent;
}

// A stored time: a cloud time stamp or ISO-8601 text.
std::optional<QDateTime> managedUserTime(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end()) {
        return std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(*it)) {
        return stamp->toDateTime();
    }
    // Text that does not parse as a time falls through to no value and is not reported.
    if (it->is_string()) {
        if (const auto parsed = Timestamp::parseIso(QString::fromStdString(it->get<std::string>()))) {
            return parsed->toDateTime();
        }
    }
    return std::nullopt;
}

QString managedUserOptional(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString managedUserTimeText(const std::optional<QDateTime> &value)
{
    // An invalid QDateTime prints as "null" too, which covers createdAt, a plain field with no
    // optional around it.
    return value && value->isValid() ? value->toString(Qt::ISODateWithMs) : QStringLiteral("null");
}

bool managedUserContains(const QString &text, const QString &lowerQuery)
{
    // Only the text is lowered here, so the query must already be lower case or it would miss
    // matches.
    return text.toLower().contains(lowerQuery);
}

} // namespace

const std::vector<ManagedUserRole> &ManagedUserRoles::all()
{
    // Built once on the first call; the returned reference stays valid for the rest of the
    // program.
    static const std::vector<ManagedUserRole> roles {ManagedUserRole::superAdmin, ManagedUserRole::schoolAdmin,
                                                     ManagedUserRole::teacher,    ManagedUserRole::parent,
                                                     ManagedUserRole::student,    ManagedUserRole::staff};
    return roles;
}

QString ManagedUserRoles::label(ManagedUserRole role)
{
    switch (role) {
    case ManagedUserRole::superAdmin:
        return QStringLiteral("Super Admin");
    case ManagedUserRole::schoolAdmin:
        return QStringLiteral("School Admin");
    case ManagedUserRole::teacher:
        return QStringLiteral("Teacher");
    case ManagedUserRole::parent:
        return QStringLiteral("Parent");
    case ManagedUserRole::student:
        return QStringLiteral("Student");
    case ManagedUserRole::staff:
        return QStringLiteral("Staff");
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators points here when a role is added.
    return {};
}

QString ManagedUserRoles::storedText(ManagedUserRole role)
{
    switch (role) {
    case ManagedUserRole::superAdmin:
        return QStringLiteral("superadmin");
    case ManagedUserRole::schoolAdmin:
        return QStringLiteral("schooladmin");
    case ManagedUserRole::teacher:
        return QStringLiteral("teacher");
    case ManagedUserRole::parent:
        return QStringLiteral("parent");
    case ManagedUserRole::student:
        return QStringLiteral("student");
    case ManagedUserRole::staff:
        // The account mapping reads the stored "staff" as the receptionist; store that role by its name.
        return QStringLiteral("receptionist");
    }
    return {};
}

ManagedUserRole ManagedUserRoles::fromStored(const QString &text)
{
    // Case, outer blanks and underscores do not matter: " Class_Teacher " becomes "classteacher".
    // Other separators stay, so "class-teacher" matches nothing below and ends as student.
    const QString role = text.trimmed().toLower().remove(QLatin1Char('_'));
    if (role == QLatin1String("superadmin")) {
        return ManagedUserRole::superAdmin;
    }
    // These texts fold into one role, so passing the result to storedText gives "schooladmin" even
    // for a stored "principal". Code that writes the role back has to allow for that.
    if (role == QLatin1String("schooladmin") || role == QLatin1String("campusadmin")
        || role == QLatin1String("principal") || role == QLatin1String("viceprincipal")) {
        return ManagedUserRole::schoolAdmin;
    }
    if (role == QLatin1String("teacher") || role == QLatin1String("classteacher")) {
        return ManagedUserRole::teacher;
    }
    if (role == QLatin1String("parent")) {
        return ManagedUserRole::parent;
    }
    if (role == QLatin1String("staff") || role == QLatin1String("accountant") || role == QLatin1String("librarian")
        || role == QLatin1String("receptionist") || role == QLatin1String("transportmanager")
        || role == QLatin1String("inventorymanager") || role == QLatin1String("hrmanager")) {
        return ManagedUserRole::staff;
    }
    // An empty or missing role ends here as well, so unreadable data gets a non-administrative
    // role.
    return ManagedUserRole::student;
}

QString ManagedUser::fullName() const
{
    return firstName + QLatin1Char(' ') + lastName;
}

QString ManagedUser::initials() const
{
    QString text;
    if (!firstName.isEmpty()) {
        text += firstName.left(1);
    }
    if (!lastName.isEmpty()) {
        text += lastName.left(1);
    }
    // The e-mail counts only when both names are empty: "ada" and "lovelace" give "AL", "ada"
    // alone gives "A", and with neither name nor e-mail the result is "U".
    if (text.isEmpty()) {
        text = email.isEmpty() ? QStringLiteral("U") : email.left(1);
    }
    return text.toUpper();
}

QString ManagedUser::toString() const
{
    // The role appears by its label, not its stored text, and optional fields without a value
    // print as "null".
    return QStringLiteral("ManagedUser(id: ") + id + QStringLiteral(", email: ") + email
        + QStringLiteral(", firstName: ") + firstName + QStringLiteral(", lastName: ") + lastName
        + QStringLiteral(", role: ") + ManagedUserRoles::label(role) + QStringLiteral(", isActive: ")
        + (isActive ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", isDeleted: ")
        + (isDeleted ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", schoolId: ")
        + managedUserOptional(schoolId) + QStringLiteral(", profileImageUrl: ") + managedUserOptional(profileImageUrl)
        + QStringLiteral(", createdAt: ") + managedUserTimeText(createdAt) + QStringLiteral(", updatedAt: ")
        + managedUserTimeText(updatedAt) + QStringLiteral(", createdBy: ") + managedUserOptional(createdBy)
        + QStringLiteral(", updatedBy: ") + managedUserOptional(updatedBy) + QLatin1Char(')');
}

ManagedUser ManagedUser::fromDocument(const QString &id, const Json &data)
{
    ManagedUser user;
    user.id = id;
    // Data that is not an object gives a user with only the id set and the defaults of the struct:
    // student, active, not deleted.
    if (!data.is_object()) {
        return user;
    }
    user.email = managedUserText(data, "email");
    user.firstName = managedUserText(data, "firstName");
    user.lastName = managedUserText(data, "lastName");
    user.role = ManagedUserRoles::fromStored(managedUserText(data, "role"));
    user.isActive = managedUserFlag(data, "isActive", true);
    user.isDeleted = managedUserFlag(data, "isDeleted", false);
    user.schoolId = managedUserOptionalText(data, "schoolId");
    user.profileImageUrl = managedUserOptionalText(data, "profileImageUrl");
    // A missing or unreadable creation time becomes an invalid QDateTime, so check isValid()
    // before using it; updatedAt stays an optional.
    user.createdAt = managedUserTime(data, "createdAt").value_or(QDateTime());
    user.updatedAt = managedUserTime(data, "updatedAt");
    user.createdBy = managedUserOptionalText(data, "createdBy");
    user.updatedBy = managedUserOptionalText(data, "updatedBy");
    return user;
}

QString UserQueryParams::toString() const
{
    return QStringLiteral("UserQueryParams(searchQuery: ") + managedUserOptional(searchQuery)
        + QStringLiteral(", role: ") + (role ? ManagedUserRoles::label(*role) : QStringLiteral("null"))
        + QStringLiteral(", isActive: ")
        + (isActive ? (*isActive ? QStringLiteral("true") : QStringLiteral("false")) : QStringLiteral("null"))
        + QStringLiteral(", offset: ") + QString::number(offset) + QStringLiteral(", limit: ")
        + QString::number(limit) + QLatin1Char(')');
}

// Filters first and pages afterwards, so the offset counts matching users, not positions in the
// input. A condition left unset in the filter lets every user pass it.
std::vector<ManagedUser> selectUserPage(const std::vector<ManagedUser> &users, const UserQueryParams &filter)
{
    // Lowered once for all users; an absent and an empty search text both mean no text filter.
    // Blanks are not trimmed and take part in the match.
    const QString query = filter.searchQuery ? filter.searchQuery->toLower() : QString();
    // Pointers into `users` avoid copying accounts that fall outside the page; they hold because
    // the vector is not changed during the call.
    std::vector<const ManagedUser *> kept;
    for (const ManagedUser &user : users) {
        if (user.isDeleted) {
            continue;
        }
        // The text has to occur within one single field, so a search for "ada lovelace" does not
        // find first name "Ada" with last name "Lovelace".
        if (!query.isEmpty() && !managedUserContains(user.firstName, query)
            && !managedUserContains(user.lastName, query) && !managedUserContains(user.email, query)) {
            continue;
        }
        if (filter.role && user.role != *filter.role) {
            continue;
        }
        if (filter.isActive && user.isActive != *filter.isActive) {
            continue;
        }
        kept.push_back(&user);
    }
    std::vector<ManagedUser> page;
    // A negative offset starts at the first match, and below a negative limit gives an empty page.
    const qsizetype offset = std::max(0, filter.offset);
    if (offset >= qsizetype(kept.size())) {
        return page;
    }
    // The end is cut to the number of matches: with 45 matches, offset 40 and limit 20, min(45,
    // 60) is 45 and the page holds 5 users.
    const qsizetype end = std::min(qsizetype(kept.size()), offset + std::max(0, filter.limit));
    for (qsizetype i = offset; i < end; ++i) {
        page.push_back(*kept[size_t(i)]);
    }
    return page;
}

} // namespace veltra::users
