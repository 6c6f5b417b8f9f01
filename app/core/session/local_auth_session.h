#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"
#include "core/session/app_user.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::auth {

// The signed-in session kept on this machine so that the next start can authenticate without the network.
struct LocalAuthSession
{
    QString uid;
    QString email;
    QString displayName;
    UserRole role = UserRole::schoolAdmin;
    std::optional<QString> schoolId;
    std::optional<QString> tenantId;
    std::optional<QString> schoolCode;
    QString firstName;
    QString lastName;
    std::optional<QString> profileImageUrl;
    QStringList permissions;
    QDateTime lastLogin;
    bool tenantSuspended = false;
    bool rememberMe = true;
    bool authenticated = true;
    bool approved = true;
    QString approvalStatus = QStringLiteral("approved");
    std::optional<QString> rejectionReason;
    // The account must change its temporary password before it reaches the dashboards; kept with the
    // session so that an offline start still enforces it.
    bool mustChangePassword = false;
    // The sign-in session of the identity service that this record was made in (its binding digest): the
    // record restores only while that session lives.
    QString identitySession;
    // The store's generation when the record was written; a record of an older generation (from before a
    // sign-out, a refused sign-in or an account removal) never restores.
    qint64 generation = 0;

    // Sessions older than this, or dated in the future, are expired.
    static constexpr qint64 kMaxAgeSeconds = 30LL * 24 * 60 * 60;

    static LocalAuthSession fromAppUser(const AppUser &user, const std::optional<QString> &schoolCode,
                                        const std::optional<QString> &tenantId, bool tenantSuspended);

    Json toJson() const;
    // A missing key takes its default; a value of the wrong type or an unknown role is a failure.
    static Result<LocalAuthSession> fromJson(const Json &json);

    bool isExpired() const;
    bool isValidForRestore() const;
    AppUser toAppUser() const;

    bool operator==(const LocalAuthSession &other) const = default;
};

} // namespace veltra::auth
