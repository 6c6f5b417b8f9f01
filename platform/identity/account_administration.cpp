// Administrators changing other accounts: the back end's own check of who may do it, on the caller's live
// session and the "users" profiles kept in the document tables of the same database.
#include "veltra/platform/account_store.h"

#include "identity_tokens.h"

#include "veltra/foundation/json.h"
#include "veltra/platform/identity.h"
#include "veltra/platform/identity_admin.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::platform {

// Refuses without reading its arguments, which is why they have no names. The refusal is an
// ordinary result of the awaited task, not an exception. The methods down to createSchoolAccount
// answer in the same way, each with its own message.
QCoro::Task<PlatformResult<void>> IdentityService::setAccountDisabled(QString, bool)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot change other accounts."));
}

QCoro::Task<PlatformResult<void>> IdentityService::deleteAccount(QString)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot delete other accounts."));
}

QCoro::Task<PlatformResult<void>> IdentityService::setAccountPassword(QString, QString)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot change other accounts' passwords."));
}

QCoro::Task<PlatformResult<void>> IdentityService::sendEmailVerification()
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot verify e-mail addresses."));
}

QCoro::Task<PlatformResult<void>> IdentityService::verifyEmail(QString)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot verify e-mail addresses."));
}

QCoro::Task<PlatformResult<QStringList>> IdentityService::signupDeciders()
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot name who decides a sign-up."));
}

QCoro::Task<PlatformResult<std::map<QString, QString>>> IdentityService::provedEmails(QStringList)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot tell other accounts' addresses."));
}

QCoro::Task<PlatformResult<std::optional<QString>>> IdentityService::provedAccount(QString)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot find accounts by address."));
}

QCoro::Task<PlatformResult<QString>> IdentityService::createSchoolAccount(QString, QString, QString, QString)
{
    co_return platformError(QStringLiteral("operation-not-allowed"),
                            QStringLiteral("This identity service cannot make accounts for a school."));
}

// Knows no more than whether currentUser() has a value. The times and flags about the password
// keep their defaults, so they say nothing about the account.
QCoro::Task<PlatformResult<SessionStanding>> IdentityService::sessionStanding()
{
    SessionStanding standing;
    standing.accepted = currentUser().has_value();
    co_return standing;
}

} // namespace veltra::platform

namespace veltra::platform::detail {

namespace {

// What the back end needs of a "users" profile to decide on account administration.
struct AdministrationProfile
{
    // Stays false for an empty text, for broken JSON and for JSON that is not an object; the other
    // fields then keep their defaults, which grant nothing.
    bool exists = false;
    // Lower case and without underscores, so that it can be compared with the spellings used
    // below.
    QString role;
    QString schoolId;
    // The combined result of the approval flag, the approval status and the isActive and isDeleted
    // flags, not just the field of the same name.
    bool approved = false;
    // The profile makes its account the operator (the role, or the platform permission).
    bool grantsOperator = false;
};

// A missing key and a value of another type both read as empty, so a number stored as "schoolId"
// counts as no school. Trimming keeps stray blanks from making two equal ids differ.
QString administrationText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                               : QString();
}

// The profile of a stored text; an empty text (no profile) or one that is not an object reads as none.
AdministrationProfile administrationProfileOf(const QString &storedJson)
{
    AdministrationProfile profile;
    // The last argument makes a parse failure come back as a discarded value instead of an
    // exception, and the next test catches it.
    const Json data = Json::parse(storedJson.toStdString(), nullptr, false);
    if (data.is_discarded() || !data.is_object()) {
        return profile;
    }
    profile.exists = true;
    // Stored spellings differ only in case and underscores: "School_Admin" and "schoolAdmin" both
    // become "schooladmin".
    profile.role = administrationText(data, "role").toLower().remove(QLatin1Char('_'));
    profile.schoolId = administrationText(data, "schoolId");
    profile.grantsOperator = profile.role == QLatin1String("superadmin");
    // The platform permission marks the account as an operator's even when its role says something
    // else. Entries that are not strings are passed over.
    if (const auto it = data.find("permissions"); it != data.end() && it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_string() && entry.get<std::string>() == "platformManage") {
                profile.grantsOperator = true;
            }
        }
    }
    // The approval rules of the account mapping: without approval information the account is approved.
    const bool hasApproval = data.contains("approved") || data.contains("approvalStatus");
    // Once either approval key is present, the flag itself must be a true boolean. A profile with
    // only "approvalStatus" set to "approved" has no such flag and is therefore not approved.
    const auto flag = data.find("approved");
    const bool approvedFlag = !hasApproval || (flag != data.end() && flag->is_boolean() && flag->get<bool>());
    // A status given in the profile is used as it stands; an empty one follows the flag. So
    // "approved": true alone is approved, while the same flag beside the status "rejected" is not.
    QString status = administrationText(data, "approvalStatus");
    if (status.isEmpty()) {
        status = approvedFlag ? QStringLiteral("approved") : QStringLiteral("pending_school_approval");
    }
    // A profile the school deactivated or deleted administers nothing, whatever its account's state.
    const auto flagIs = [&data](const char *key, bool value) {
        // Matches only a boolean that is present. A profile without "isActive" is therefore not
        // taken for a deactivated one.
        const auto it = data.find(key);
        return it != data.end() && it->is_boolean() && it->get<bool>() == value;
    };
    // Each of the four conditions can withhold approval by itself: with the flag true and the
    // status "approved", "isDeleted": true still gives false.
    profile.approved = approvedFlag && status == QLatin1String("approved") && !flagIs("isActive", false)
        && !flagIs("isDeleted", true);
    return profile;
}

// The profile's role is the operator's (the platform permission alone does not make one here).
bool administrationHasOperatorRole(const AdministrationProfile &profile)
{
    return profile.exists && profile.role == QLatin1String("superadmin");
}

// Relies on the normalised role, so a stored "vice_principal" matches "viceprincipal". Approval
// and school are not looked at here; callers test them separately.
bool administrationIsSchoolAdmin(const AdministrationProfile &profile)
{
    return profile.role == QLatin1String("schooladmin") || profile.role == QLatin1String("campusadmin")
        || profile.role == QLatin1String("principal") || profile.role == QLatin1String("viceprincipal");
}

// Returns the unexpected wrapper, which converts to a PlatformResult of whatever value type the
// calling method has. accountCreationRefusal needs the bare error and unwraps it.
std::unexpected<PlatformError> administrationRefusal(const QString &why)
{
    return std::unexpected(PlatformError {QStringLiteral("permission-denied"), why});
}

// Who may make an account for `schoolId`: the operator for any school, an approved administrator of that school.
std::optional<PlatformError> accountCreationRefusal(const AdministrationProfile &caller, const QString &schoolId)
{
    // The operator passes before approval and school are looked at, and so also with an empty
    // schoolId.
    if (administrationHasOperatorRole(caller)) {
        return std::nullopt;
    }
    // The test for an empty school is needed beside the comparison: without it, a caller with no
    // school would match a request that names none.
    if (!caller.exists || !administrationIsSchoolAdmin(caller) || !caller.approved || caller.schoolId.isEmpty()
        || caller.schoolId != schoolId) {
        return administrationRefusal(QStringLiteral("Only an administrator of the school may make its accounts.")).error();
    }
    return std::nullopt;
}

// The one rule of account administration: none when the caller may change (or delete) the target.
std::optional<PlatformError> administrationRefusalFor(const QString &callerUid, const AdministrationProfile &callerProfile,
                                                      const QString &targetUid, const AdministrationProfile &targetProfile,
                                                      bool deleting)
{
    const auto refuse = [](const char *why) {
        return PlatformError {QStringLiteral("permission-denied"), QString::fromLatin1(why)};
    };
    // Tested before any role, so it binds the operator too: nobody disables or deletes their own
    // account by this way. An empty target gets the same answer and never reaches the comparison
    // of profiles.
    if (targetUid.isEmpty() || targetUid == callerUid) {
        return refuse(deleting ? "An administrator cannot delete their own account."
                               : "An administrator cannot disable their own account.");
    }
    // Rests on the role alone. A caller who has only the platform permission is judged as a school
    // administrator or refused.
    const bool isOperator = administrationHasOperatorRole(callerProfile);
    // Deletion never looks at the target's profile, so the operator can also delete an account
    // that has none. School administrators are stopped here, even within their own school.
    if (deleting) {
        if (!isOperator) {
            return refuse("Only the operator may delete other accounts.");
        }
        return std::nullopt;
    }
    if (!isOperator) {
        // An empty school is refused before the targets are compared; otherwise an administrator
        // without a school would match every profile without one.
        if (!callerProfile.exists || !administrationIsSchoolAdmin(callerProfile) || !callerProfile.approved
            || callerProfile.schoolId.isEmpty()) {
            return refuse("Only an administrator may change other accounts.");
        }
        // A target without a profile cannot be placed in any school, so it is refused with the
        // same words as one from elsewhere.
        if (!targetProfile.exists || targetProfile.schoolId != callerProfile.schoolId) {
            return refuse("The account belongs to another school.");
        }
        // Uses the wider mark, role or platform permission, where the caller above is tested for
        // the role only. An account of the same school that holds the permission is thus out of
        // its administrators' reach.
        if (targetProfile.grantsOperator) {
            return refuse("Only the operator may change this account.");
        }
    }
    return std::nullopt;
}

} // namespace

} // namespace veltra::platform::detail

namespace veltra::platform {

// Resolves a session token to the uid behind it, and is the first step of the administering
// methods below. It answers only who is calling; what that caller may do is decided afterwards
// from the profile.
PlatformResult<QString> AccountStore::administeringCaller(const QString &sessionToken)
{
    auto session = findSession(sessionToken);
    if (!session) {
        return std::unexpected(session.error());
    }
    // No error and no session: the token is unknown, or findSession found the session outlived and
    // removed it.
    if (!session->has_value()) {
        return platformError(QStringLiteral("user-token-expired"),
                             QStringLiteral("The user's credential is no longer valid."));
    }
    const QString callerUid = (*session)->uid;
    auto caller = findByUid(callerUid);
    if (!caller) {
        return std::unexpected(caller.error());
    }
    // A session row is not enough by itself, since the account may have been removed or disabled
    // after it was made. Both cases give the same error.
    if (!caller->has_value() || (*caller)->disabled) {
        return platformError(QStringLiteral("user-disabled"),
                             QStringLiteral("The user account has been disabled by an administrator."));
    }
    return callerUid;
}

// Hands the profile on as the stored text, because accountAdministrationRefusal takes texts and
// the other callers parse it themselves. An account without a profile is no error here: its text
// is empty and fails the later role tests.
PlatformResult<AccountStore::AdministeringCaller> AccountStore::administeringCallerWithProfile(const QString &sessionToken)
{
    auto uid = administeringCaller(sessionToken);
    if (!uid) {
        return std::unexpected(uid.error());
    }
    auto profile = profileText(*uid);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    return AdministeringCaller {*uid, *profile};
}

// Run after the permission tests by its callers, so that a refused caller is not told whether the
// account exists.
PlatformResult<void> AccountStore::checkTargetExists(const QString &targetUid)
{
    auto target = findByUid(targetUid);
    if (!target) {
        return std::unexpected(target.error());
    }
    if (!target->has_value()) {
        return platformError(QStringLiteral("user-not-found"),
                             QStringLiteral("There is no user record corresponding to this identifier."));
    }
    return {};
}

// Works in a fixed order: the caller's session, both profiles, the rule, and last the target's
// existence. It opens no transaction itself; a method that goes on to write must call it inside
// its own, or the answer may be stale by then.
PlatformResult<void> AccountStore::checkAdministration(const QString &sessionToken, const QString &targetUid, bool deletion)
{
    auto administering = administeringCallerWithProfile(sessionToken);
    if (!administering) {
        return std::unexpected(administering.error());
    }
    auto targetProfile = profileText(targetUid);
    if (!targetProfile) {
        return std::unexpected(targetProfile.error());
    }
    // A value here is a refusal and an empty optional is permission, the reverse of how the
    // results around it read.
    if (auto refused = accountAdministrationRefusal(administering->uid, administering->profile, targetUid, *targetProfile,
                                                    deletion)) {
        return std::unexpected(*refused);
    }
    return checkTargetExists(targetUid);
}

// Check, flag and sessions share one transaction, so the account is not left disabled with its
// sessions still there, nor changed on a permission that has since been withdrawn.
PlatformResult<void> AccountStore::administerDisabled(const QString &sessionToken, const QString &targetUid,
                                                      bool disabled)
{
    return transaction([&]() -> PlatformResult<void> {
        if (auto checked = checkAdministration(sessionToken, targetUid, false); !checked) {
            return checked;
        }
        if (auto done = setDisabledRow(targetUid, disabled); !done) {
            return done;
        }
        // Disabling ends the target's sessions, and the empty second argument names none to keep.
        // Enabling the account again brings none of them back: its owner signs in anew.
        if (disabled) {
            return removeSessionRowsOf(targetUid, QString());
        }
        return {};
    });
}

// An address is proved by the account's own verified mark or, failing that, by a school office's
// confirmation. An empty optional means "not proved" or "no such account"; an error means only
// that a lookup failed.
PlatformResult<std::optional<QString>> AccountStore::provedEmail(const QString &uid)
{
    auto account = findByUid(uid);
    if (!account) {
        return std::unexpected(account.error());
    }
    if (!account->has_value() || (*account)->email.trimmed().isEmpty()) {
        return std::optional<QString>();
    }
    // The same normal form as the stored marks and confirmations, which are compared with it
    // below.
    const QString email = (*account)->email.trimmed().toLower();
    auto verified = emailVerified(uid, email);
    if (!verified) {
        return std::unexpected(verified.error());
    }
    if (*verified) {
        return std::optional<QString>(email);
    }
    // The office's word counts only for its own school, and only while the profile is that school's.
    auto confirmed = officeConfirmationRow(uid);
    if (!confirmed) {
        return std::unexpected(confirmed.error());
    }
    // The confirmation is tied to the address it was given for: once the account's address
    // changes, the two no longer match and the proof is gone. A confirmation without a school
    // never counts.
    if (!confirmed->has_value() || (*confirmed)->schoolId.isEmpty() || (*confirmed)->email != email) {
        return std::optional<QString>();
    }
    auto profile = profileText(uid);
    if (!profile) {
        return std::unexpected(profile.error());
    }
    // A profile moved to another school ends the confirmation without any row being changed; moved
    // back, it counts again.
    if (profile->isEmpty() || detail::administrationProfileOf(*profile).schoolId != (*confirmed)->schoolId) {
        return std::optional<QString>();
    }
    return std::optional<QString>(email);
}

// Turns an account's verified mark into a confirmation by the given school. Afterwards the address
// is proved only as long as provedEmail accepts the school's word. The result tells whether
// anything was converted.
PlatformResult<bool> AccountStore::keepOfficeWordOnly(const QString &uid, const QString &schoolId)
{
    bool changed = false;
    auto done = transaction([&]() -> PlatformResult<void> {
        auto row = emailCheckRow(uid);
        if (!row) {
            return std::unexpected(row.error());
        }
        // Nothing to convert: no row, no verified mark, a code still pending in the row, or no
        // school to give the word. Each of these is a success that reports false.
        if (!row->has_value() || (*row)->verifiedAt <= 0 || !(*row)->codeDigest.isEmpty() || schoolId.isEmpty()) {
            return {};
        }
        // Starts from a copy so that the other columns keep their values and only the mark is
        // taken away.
        EmailCheckRecord unverified = **row;
        unverified.verifiedAt = 0;
        if (auto kept = putEmailCheckRow(unverified); !kept) {
            return kept;
        }
        // Set before the last write, yet never reported if that write fails, because the error is
        // returned first.
        changed = true;
        // The old time of the mark moves over: a verifiedAt of 500 becomes 0 in the check row and
        // 500 in the confirmation. Both writes belong in one transaction, or a failure between
        // them would lose the proof.
        return putOfficeConfirmationRow(OfficeConfirmationRecord {uid, (*row)->email, schoolId, (*row)->verifiedAt});
    });
    if (!done) {
        return std::unexpected(done.error());
    }
    return changed;
}

// Gives the proved addresses of those listed accounts that the caller may administer, and of the
// caller's own. Accounts refused, unknown or unproved are left out alike, so a missing key does
// not say which it was. A failed lookup ends the whole call with an error instead of a partial
// map.
PlatformResult<std::map<QString, QString>> AccountStore::administeredProvedEmails(const QString &sessionToken,
                                                                                   const QStringList &uids)
{
    // The limit is on the list as it was sent, so blanks and repeated ids count towards it.
    if (uids.size() > IdentityService::kProvedEmailsPageSize) {
        return platformError(QStringLiteral("invalid-argument"),
                             QStringLiteral("Ask for at most %1 accounts at a time.").arg(IdentityService::kProvedEmailsPageSize));
    }
    auto administering = administeringCallerWithProfile(sessionToken);
    if (!administering) {
        return std::unexpected(administering.error());
    }
    const QString *callerUid = &administering->uid;
    const QString *callerProfile = &administering->profile;
    std::map<QString, QString> proved;
    for (const QString &raw : uids) {
        const QString uid = raw.trimmed();
        // Skips a repeated id once its address is in the map. A repeated id without a proved
        // address is looked up again, with nothing added.
        if (uid.isEmpty() || proved.count(uid)) {
            continue;
        }
        // The administration rule refuses the caller's own account, so it has to be let past that
        // rule to be answered at all.
        if (uid != *callerUid) {
            auto targetProfile = profileText(uid);
            if (!targetProfile) {
                return std::unexpected(targetProfile.error());
            }
            // Asked with deleting set to false, which lets administrators see the accounts of
            // their own school; the stricter rule for deletion would leave only the operator.
            if (accountAdministrationRefusal(*callerUid, *callerProfile, uid, *targetProfile, false)) {
                continue;
            }
        }
        auto email = provedEmail(uid);
        if (!email) {
            return std::unexpected(email.error());
        }
        if (*email) {
            proved[uid] = **email;
        }
    }
    return proved;
}

// Looks an account up by its address, for the operator only. The role is tested before the lookup,
// so other callers cannot find out which addresses have accounts.
PlatformResult<std::optional<QString>> AccountStore::administeredProvedAccount(const QString &sessionToken,
                                                                              const QString &email)
{
    auto administering = administeringCallerWithProfile(sessionToken);
    if (!administering) {
        return std::unexpected(administering.error());
    }
    const auto caller = detail::administrationProfileOf(administering->profile);
    if (!detail::administrationHasOperatorRole(caller)) {
        return detail::administrationRefusal(QStringLiteral("Only the operator may find accounts by address."));
    }
    const QString address = email.trimmed().toLower();
    auto found = findByEmail(address);
    if (!found) {
        return std::unexpected(found.error());
    }
    // A lookup that finds nothing and an empty address are both answered with an empty optional,
    // not with an error.
    if (address.isEmpty() || !found->has_value()) {
        return std::optional<QString>();
    }
    auto proved = provedEmail((*found)->uid);
    if (!proved) {
        return std::unexpected(proved.error());
    }
    // Holding the address is not enough: the account must have proved it. An unproved account is
    // answered just like an absent one, so the uid of someone who merely typed the address is not
    // handed out.
    return *proved && **proved == address ? std::optional<QString>((*found)->uid) : std::optional<QString>();
}

// Inserts an account that an office makes for a school. The profile must be stored already under
// the new uid. The order matters: permission first, then the profile, then whether the address is
// free, and only then the writes, all in one transaction.
PlatformResult<void> AccountStore::administerAccountCreation(const QString &sessionToken, const AccountRecord &account,
                                                             const QString &schoolId, qint64 unclaimedBefore)
{
    return transaction([&]() -> PlatformResult<void> {
        auto administering = administeringCallerWithProfile(sessionToken);
        if (!administering) {
            return std::unexpected(administering.error());
        }
        const auto caller = detail::administrationProfileOf(administering->profile);
        if (auto refused = detail::accountCreationRefusal(caller, schoolId)) {
            return std::unexpected(*refused);
        }
        // The account is made only beside its profile: no moment in which it holds its address without one
        // (a purge, or a sign-up of the address, would take it over).
        auto written = profileText(account.uid);
        if (!written) {
            return std::unexpected(written.error());
        }
        const auto profile = detail::administrationProfileOf(*written);
        // With an empty schoolId, which only the operator gets this far with, the profile must
        // likewise name no school.
        if (!profile.exists || profile.schoolId != schoolId) {
            return platformError(QStringLiteral("failed-precondition"),
                                 QStringLiteral("The account's profile for the school is written before the account."));
        }
        // Keeps a school administrator from writing a profile with the operator's role or the
        // platform permission and then making the account that would hold it.
        if (profile.grantsOperator && !detail::administrationHasOperatorRole(caller)) {
            return detail::administrationRefusal(QStringLiteral("Only the operator may make this account."));
        }
        auto existing = findByEmail(account.email);
        if (!existing) {
            return std::unexpected(existing.error());
        }
        if (existing->has_value()) {
            // An account that nobody has claimed gives the address up; any other keeps it, and
            // creation fails. unclaimedBefore is the age limit that isUnclaimed applies.
            auto unclaimed = isUnclaimed(**existing, unclaimedBefore);
            if (!unclaimed) {
                return std::unexpected(unclaimed.error());
            }
            if (!*unclaimed) {
                return platformError(QStringLiteral("email-already-in-use"),
                                     QStringLiteral("The email address is already in use by another account."));
            }
            // The old rows go before the new one is inserted, so that two accounts never hold the
            // address at once.
            if (auto removed = removeAccountRows((*existing)->uid); !removed) {
                return removed;
            }
        }
        if (auto inserted = insertAccountRow(account); !inserted) {
            return inserted;
        }
        if (auto noted = recordPasswordSet(account.uid, false); !noted) {
            return noted;
        }
        // Without a school there is no office whose word could be recorded, so the address stays
        // unproved until its owner proves it.
        if (schoolId.isEmpty()) {
            return {};
        }
        // From here on provedEmail accepts the address while the profile stays in this school. It
        // is stored in normal form to match that comparison, and the time is at least 1, so a
        // createdAt of 0 is stored as 1.
        return putOfficeConfirmationRow(OfficeConfirmationRecord {account.uid, account.email.trimmed().toLower(),
                                                                  schoolId, std::max<qint64>(1, account.createdAt)});
    });
}

// Tests the permission without writing anything. A yes holds only for this moment, which is why
// administerAccountCreation tests it again inside its transaction.
PlatformResult<void> AccountStore::checkAccountCreation(const QString &sessionToken, const QString &schoolId)
{
    auto administering = administeringCallerWithProfile(sessionToken);
    if (!administering) {
        return std::unexpected(administering.error());
    }
    if (auto refused = detail::accountCreationRefusal(detail::administrationProfileOf(administering->profile), schoolId)) {
        return std::unexpected(*refused);
    }
    return {};
}

// Unlike disabling, which a school's administrators may do for their own school, this is left to
// the operator alone.
PlatformResult<void> AccountStore::checkPasswordAdministration(const QString &sessionToken, const QString &targetUid)
{
    return checkOperatorOver(sessionToken, targetUid,
                             QStringLiteral("An administrator cannot reset their own password here."));
}

// The self test comes before the role test, so a caller naming their own account, or none, gets
// the wording passed in whatever their role is.
PlatformResult<void> AccountStore::checkOperatorOver(const QString &sessionToken, const QString &targetUid,
                                                     const QString &ownAccountRefusal)
{
    auto callerUid = administeringCaller(sessionToken);
    if (!callerUid) {
        return std::unexpected(callerUid.error());
    }
    if (targetUid.isEmpty() || targetUid == *callerUid) {
        return detail::administrationRefusal(ownAccountRefusal);
    }
    auto callerProfile = profileText(*callerUid);
    if (!callerProfile) {
        return std::unexpected(callerProfile.error());
    }
    // The platform permission without the role does not pass here.
    if (!detail::administrationHasOperatorRole(detail::administrationProfileOf(*callerProfile))) {
        return detail::administrationRefusal(QStringLiteral("Only the operator may change other accounts."));
    }
    return checkTargetExists(targetUid);
}

// Takes a finished hash, so no hashing goes on while the transaction is open. The permission is
// tested inside it, so an operator who has lost the role by then changes nothing.
PlatformResult<void> AccountStore::administerPassword(const QString &sessionToken, const QString &targetUid,
                                                      const QByteArray &passwordHash)
{
    return transaction([&]() -> PlatformResult<void> {
        if (auto allowed = checkOperatorOver(sessionToken, targetUid,
                                             QStringLiteral("An administrator cannot reset their own password here."));
            !allowed) {
            return allowed;
        }
        auto target = findByUid(targetUid);
        if (!target) {
            return std::unexpected(target.error());
        }
        // Can be read without a test: checkOperatorOver ended by finding this account in the same
        // transaction.
        AccountRecord record = **target;
        // Also adds the password provider, so an account that had only Google can now sign in with
        // a password as well.
        detail::setPassword(record, passwordHash);
        if (auto updated = update(record); !updated) {
            return updated;
        }
        if (auto noted = recordPasswordSet(targetUid, false); !noted) {
            return noted;
        }
        // Ends the target's sessions, so that nobody who signed in before the reset stays signed
        // in.
        return removeSessionRowsOf(targetUid, QString());
    });
}

PlatformResult<void> AccountStore::administerDeletion(const QString &sessionToken, const QString &targetUid)
{
    return transaction([&]() -> PlatformResult<void> {
        if (auto checked = checkAdministration(sessionToken, targetUid, true); !checked) {
            return checked;
        }
        // Calls the row method directly, since remove() would open a transaction of its own inside
        // this one.
        return removeAccountRows(targetUid);
    });
}

} // namespace veltra::platform

namespace veltra::platform {

// The rule for callers that have the profiles as stored text. An empty optional means the change
// is allowed; a profile that is empty or cannot be parsed reads as none and earns no rights.
std::optional<PlatformError> accountAdministrationRefusal(const QString &callerUid, const QString &callerProfile,
                                                          const QString &targetUid, const QString &targetProfile,
                                                          bool deleting)
{
    return detail::administrationRefusalFor(callerUid, detail::administrationProfileOf(callerProfile), targetUid,
                                            detail::administrationProfileOf(targetProfile), deleting);
}

} // namespace veltra::platform
