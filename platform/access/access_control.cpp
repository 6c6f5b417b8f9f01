/*
 * Decides who the signed-in account is and which school's data it may reach.
 * AccessControl::subject takes the current user, checks the session's standing, then uses the
 * cached profile or reads "users/<uid>", and accessSubjectFrom turns that into an AccessSubject
 * whose methods answer the role and school questions. A document listener keeps the cache current.
 * The identity callback, the listener and suspended coroutines share one State, so the uid is
 * checked again after each wait, and a generation counter keeps a late read from overwriting newer
 * data.
 */
#include "veltra/platform/access_control.h"
#include "veltra/platform/remote_backend.h"

#include "veltra/foundation/deployment_settings.h"

#include "../cloud/default_app_document_store.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_core.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/identity.h"

#include <QStringTokenizer>

#include <nlohmann/json.hpp>

#include <chrono>

namespace veltra::platform {

namespace {

// The roles behind the word "admins" in hasAnyRole and behind isSchoolAdmin. The operator role
// "superadmin" is not among them.
const QStringList &accessAdminRoles()
{
    static const QStringList roles {QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
                                    QStringLiteral("principal"), QStringLiteral("viceprincipal")};
    return roles;
}

// A missing key and a value that is not text both read as an empty string, so callers need no type
// check of their own.
QString accessProfileText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed()
                                               : QString();
}

// The role as the account mapping reads it: lower-cased, "_" removed, "staff" read as "receptionist"; a
// text that names no role is read as "student", the least trusted role.
QString accessRoleOf(const Json &data)
{
    static const QStringList known {QStringLiteral("superadmin"),    QStringLiteral("schooladmin"),
                                    QStringLiteral("campusadmin"),   QStringLiteral("principal"),
                                    QStringLiteral("viceprincipal"), QStringLiteral("teacher"),
                                    QStringLiteral("classteacher"),  QStringLiteral("accountant"),
                                    QStringLiteral("librarian"),     QStringLiteral("receptionist"),
                                    QStringLiteral("transportmanager"), QStringLiteral("inventorymanager"),
                                    QStringLiteral("hrmanager"),     QStringLiteral("parent"),
                                    QStringLiteral("student")};
    QString role = accessProfileText(data, "role").toLower().remove(QLatin1Char('_'));
    if (role == QLatin1String("staff")) {
        role = QStringLiteral("receptionist");
    }
    return known.contains(role) ? role : QStringLiteral("student");
}

AccessSubject accessSubjectFrom(const IdentityUser &user, const Json *profile)
{
    AccessSubject subject;
    subject.uid = user.uid;
    subject.email = user.email.trimmed().toLower();
    subject.emailVerified = user.emailVerified;
    // Without a usable profile the subject keeps only the identity's fields; hasProfile, role and
    // approval are not filled in.
    if (!profile || !profile->is_object()) {
        return subject;
    }
    const Json &data = *profile;
    subject.hasProfile = true;
    subject.role = accessRoleOf(data);
    subject.schoolId = accessProfileText(data, "schoolId");
    subject.tenantId = accessProfileText(data, "tenantId");
    if (const auto it = data.find("permissions"); it != data.end() && it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_string()) {
                subject.permissions << QString::fromStdString(entry.get<std::string>());
            }
        }
    }
    // The approval rules of the account mapping: without approval information the account is approved.
    const bool hasApproval = data.contains("approved") || data.contains("approvalStatus");
    const auto approvedIt = data.find("approved");
    // Once either approval field exists, only a boolean true in "approved" counts. A profile that
    // has just approvalStatus "approved" therefore ends up not approved, unless its role is
    // superadmin.
    const bool approvedFlag = !hasApproval || (approvedIt != data.end() && approvedIt->is_boolean()
                                               && approvedIt->get<bool>());
    QString status;
    if (const auto it = data.find("approvalStatus"); it != data.end() && !it->is_null()) {
        // A status that is not text is kept as its JSON form, which can never equal "approved".
        status = it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
    }
    if (status.isEmpty()) {
        status = approvedFlag ? QStringLiteral("approved") : QStringLiteral("pending_school_approval");
    }
    subject.approvalStatus = status;
    subject.parentRecordId = accessProfileText(data, "parentRecordId");
    // A "/" would split the id into several path segments, so such an id, like an empty one, gives
    // way to the uid. The teacher and staff ids follow the same rule.
    if (subject.parentRecordId.isEmpty() || subject.parentRecordId.contains(QLatin1Char('/'))) {
        subject.parentRecordId = user.uid;
    }
    subject.teacherRecordId = accessProfileText(data, "teacherRecordId");
    if (subject.teacherRecordId.isEmpty() || subject.teacherRecordId.contains(QLatin1Char('/'))) {
        subject.teacherRecordId = user.uid;
    }
    subject.staffRecordId = accessProfileText(data, "staffRecordId");
    if (subject.staffRecordId.isEmpty() || subject.staffRecordId.contains(QLatin1Char('/'))) {
        subject.staffRecordId = user.uid;
    }
    const auto mustChange = data.find("mustChangePassword");
    subject.mustChangePassword = mustChange != data.end() && mustChange->is_boolean() && mustChange->get<bool>();
    // A deactivated or deleted profile keeps its document but none of its access.
    const auto isActive = data.find("isActive");
    const auto isDeleted = data.find("isDeleted");
    const bool withdrawn = (isActive != data.end() && isActive->is_boolean() && !isActive->get<bool>())
        || (isDeleted != data.end() && isDeleted->is_boolean() && isDeleted->get<bool>());
    // Withdrawal outranks everything, the operator role included. Otherwise a superadmin needs no
    // approval, and other roles need both the flag and the status.
    subject.approved = !withdrawn
        && (subject.role == QLatin1String("superadmin") || (approvedFlag && status == QLatin1String("approved")));
    return subject;
}

AccessSubject accessSubjectFrom(const IdentityUser &user, const DocumentSnapshot &profile)
{
    return accessSubjectFrom(user, profile.exists ? &profile.data : nullptr);
}

} // namespace

AccessSubject accessSubjectOfProfile(const QString &uid, const Json &profile)
{
    // Judges a stored profile without a sign-in: only the uid is set on the user, so the subject's
    // email is empty.
    IdentityUser user;
    user.uid = uid;
    return accessSubjectFrom(user, &profile);
}

bool AccessSubject::isOperator() const
{
    return signedIn() && role == QLatin1String("superadmin") && approved;
}

bool AccessSubject::reachesEverySchool() const
{
    // Opening a preview narrows an operator to one school until the preview ends.
    return isOperator() && !previewSchoolId;
}

bool AccessSubject::hasAnyRole(const QString &roles) const
{
    if (role.isEmpty()) {
        return false;
    }
    for (const QStringView name : QStringTokenizer(roles, u' ', Qt::SkipEmptyParts)) {
        // The list is separated by spaces and compared exactly. "members" stands for each role but
        // the payment webhook's, and "admins" for the four school roles, so "admins accountant"
        // accepts a principal. Approval plays no part here.
        if ((name == u"members" && role != QLatin1String(kPaymentWebhookRole)) || name == role
            || (name == u"admins" && accessAdminRoles().contains(role))) {
            return true;
        }
    }
    return false;
}

bool AccessSubject::isSchoolAdmin() const
{
    return approved && accessAdminRoles().contains(role);
}

QString AccessSubject::effectiveSchool() const
{
    // A preview replaces the operator's own school; a blank one leaves schoolId in force.
    if (isOperator() && previewSchoolId && !previewSchoolId->trimmed().isEmpty()) {
        return previewSchoolId->trimmed();
    }
    return schoolId;
}

bool AccessSubject::actsFor(const QString &school) const
{
    // Refusing an empty school matters: an approved account without a schoolId would otherwise
    // match it in the last comparison.
    if (!signedIn() || school.isEmpty()) {
        return false;
    }
    if (reachesEverySchool()) {
        return true;
    }
    // An operator with an open preview also arrives here and reaches the previewed school only.
    return approved && school == effectiveSchool();
}

struct AccessControl::State
{
    std::shared_ptr<IdentityService> identity;
    std::shared_ptr<DocumentStore> profiles;
    ServiceSubscription identitySubscription;
    // The profile of `cachedUid`, valid while `fresh`.
    QString cachedUid;
    // Holds the profile's result alone. Session details and the preview are added to a copy on
    // each call, so they never grow stale in here.
    std::optional<AccessSubject> cached;
    // False asks subject() for a new read but leaves `cached` in place, and signedInSchoolNow goes
    // on answering from it.
    bool fresh = false;
    ListenerRegistration profileListener;
    QString watchedUid;
    // An operator's preview and the account that opened it.
    std::optional<QString> previewSchool;
    QString previewUid;
    // Raised by each profile the listener delivers and by invalidateProfile. A read that began
    // under an older number is not stored.
    quint64 generation = 0;
    // The back end's last word on the session of `standingUid`, and when it was asked (steady clock).
    QString standingUid;
    std::optional<SessionStanding> standing;
    std::chrono::steady_clock::time_point standingAt;
    // `forService`: the fixed subject.
    std::optional<AccessSubject> service;
};

namespace {

// How long the answer of the session look-up is trusted: a disabled account or revoked session loses
// access within this.
constexpr auto kAccessStandingFor = std::chrono::seconds(2);

// One lifetime for the whole process, taken from the setting on first use. It is returned by
// reference so that setTemporaryPasswordLifetime can replace it for all controls.
std::chrono::seconds &accessTemporaryPasswordLifetime()
{
    // The deployment setting (VELTRA_TEMPORARY_PASSWORD_DAYS, default 7), which the sign-in checks too.
    static std::chrono::seconds lifetime = std::chrono::days(DeploymentSettings::temporaryPasswordDays());
    return lifetime;
}

} // namespace

void AccessControl::setTemporaryPasswordLifetime(std::chrono::seconds lifetime)
{
    accessTemporaryPasswordLifetime() = lifetime;
}

std::chrono::seconds AccessControl::temporaryPasswordLifetime()
{
    return accessTemporaryPasswordLifetime();
}

bool AccessControl::temporaryPasswordLapsed(const AccessSubject &subject, qint64 nowMs)
{
    const qint64 lifetimeMs = qint64(accessTemporaryPasswordLifetime().count()) * 1000;
    // A passwordSetAt of 0 counts as unknown and never lapses. With 7 days the limit is
    // 604,800,000 ms, and a password exactly that old still holds.
    return subject.mustChangePassword && !subject.passwordChangedByUser && subject.passwordSetAt > 0
           && nowMs - subject.passwordSetAt > lifetimeMs;
}

AccessControl::AccessControl(std::shared_ptr<IdentityService> identity, std::shared_ptr<DocumentStore> profiles)
    : m_state(std::make_unique<State>())
{
    // The profile store has to be in place before the identity is bound, because an identity event
    // leads to watchProfile, which uses the store.
    m_state->profiles = std::move(profiles);
    bindIdentity(std::move(identity));
}

AccessControl::~AccessControl() = default;

std::shared_ptr<AccessControl> AccessControl::shared()
{
    // The common control starts without an identity and treats the caller as nobody until
    // bindIdentity supplies one.
    static const auto control = std::make_shared<AccessControl>(
        nullptr, std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared()));
    return control;
}

std::shared_ptr<AccessControl> AccessControl::forService(AccessSubject subject)
{
    // Neither service is needed: subject() and signedInSchoolNow return the fixed subject's data
    // before they touch either.
    auto control = std::make_shared<AccessControl>(nullptr, nullptr);
    control->m_state->service = std::move(subject);
    return control;
}

std::shared_ptr<AccessControl> AccessControl::forIdentity(const std::shared_ptr<IdentityService> &identity)
{
    const auto common = shared();
    // The common control is reused for its own identity, so both sides share one cache and one
    // preview. Another identity gets a separate control.
    if (!identity || common->identity() == identity) {
        return common;
    }
    return std::make_shared<AccessControl>(identity,
                                           std::make_shared<detail::DefaultAppDocumentStore>(CloudCore::shared()));
}

const std::shared_ptr<IdentityService> &AccessControl::identity() const
{
    return m_state->identity;
}

void AccessControl::bindIdentity(std::shared_ptr<IdentityService> identity)
{
    State &s = *m_state;
    // The old subscription ends before the identity changes, so its events cannot be taken for the
    // new one's.
    s.identitySubscription.cancel();
    s.identity = std::move(identity);
    s.cached.reset();
    s.fresh = false;
    if (!s.identity) {
        return;
    }
    // The subscription lives in the state, so no event reaches a destroyed control.
    s.identitySubscription = s.identity->listenAuthState([this](const std::optional<IdentityUser> &) {
        onIdentityChanged();
    });
}

void AccessControl::onIdentityChanged()
{
    State &s = *m_state;
    const auto user = s.identity ? s.identity->currentUser() : std::nullopt;
    const QString uid = user ? user->uid : QString();
    // A cached profile belongs to one account and is dropped as soon as the uid differs, sign-out
    // included. An event for the same account keeps it.
    if (uid != s.cachedUid) {
        s.cached.reset();
        s.fresh = false;
        s.cachedUid = uid;
    }
    // The preview ends with the account that opened it and is not handed to the next one.
    if (uid != s.previewUid) {
        s.previewSchool.reset();
        s.previewUid.clear();
    }
    if (uid.isEmpty()) {
        s.profileListener.remove();
        s.watchedUid.clear();
        return;
    }
    watchProfile(uid);
}

void AccessControl::watchProfile(const QString &uid)
{
    State &s = *m_state;
    // Called after identity events and after direct reads, so an active listener for the same
    // account is left as it is.
    if (s.watchedUid == uid && s.profileListener.isActive()) {
        return;
    }
    s.watchedUid = uid;
    s.profileListener = s.profiles->listenDocument(
        QStringLiteral("users/") + uid, [this, uid](const PlatformResult<DocumentSnapshot> &result) {
            State &state = *m_state;
            const auto user = state.identity ? state.identity->currentUser() : std::nullopt;
            // A result can arrive after a sign-out or a change of account; storing it would put
            // one account's profile under another.
            if (!user || user->uid != uid) {
                return;
            }
            if (!result) {
                // After a listener error the old profile is no longer taken as current, and the
                // next subject() reads the document itself.
                state.fresh = false;
                return;
            }
            state.cachedUid = uid;
            state.cached = accessSubjectFrom(*user, *result);
            state.fresh = true;
            ++state.generation;
        });
}

AccessSubject AccessControl::withPreview(AccessSubject subject) const
{
    const State &s = *m_state;
    // setPreviewSchool does not look at the role, so the test is made here: same account, and an
    // approved superadmin. The subject is a copy, and the cache stays without a preview.
    if (s.previewSchool && s.previewUid == subject.uid && subject.isOperator()) {
        subject.previewSchoolId = s.previewSchool;
    }
    return subject;
}

QCoro::Task<AccessSubject> AccessControl::subject()
{
    // Keeps the control alive across the waits below, when the caller may let go of it. The
    // control must therefore be owned by a shared_ptr.
    const auto self = shared_from_this();
    State &s = *m_state;
    if (s.service) {
        // A copy: `co_return` of the member itself would move it out.
        AccessSubject fixed = *s.service;
        co_return fixed;
    }
    const auto user = s.identity ? s.identity->currentUser() : std::nullopt;
    if (!user) {
        co_return AccessSubject {};
    }
    const IdentityUser account = *user;
    // The session itself first: a disabled account or a revoked session is nobody from its next request on.
    const auto now = std::chrono::steady_clock::now();
    // The back end is asked when the last answer is for another account, is absent, or is two
    // seconds old or more.
    if (s.standingUid != account.uid || !s.standing || now - s.standingAt >= kAccessStandingFor) {
        // A copy of the pointer keeps this service alive during the wait even if bindIdentity
        // replaces it.
        const auto identity = s.identity;
        const auto asked = co_await identity->sessionStanding();
        State &state = *self->m_state;
        const auto still = state.identity ? state.identity->currentUser() : std::nullopt;
        // The account may have changed during the wait, and an answer about the old one must not
        // be filed under the new one.
        if (!still || still->uid != account.uid) {
            co_return AccessSubject {};
        }
        // A back end that does not answer is no verdict: the last answer (or none) stands.
        if (asked) {
            state.standingUid = account.uid;
            state.standing = *asked;
            // `now` was taken before the request, so the two seconds run from the question and a
            // slow answer is not trusted for longer.
            state.standingAt = now;
        }
    }
    const std::optional<SessionStanding> standing =
        self->m_state->standingUid == account.uid ? self->m_state->standing : std::nullopt;
    // Only an explicit refusal makes the caller nobody; having no answer yet does not.
    if (standing && !standing->accepted) {
        co_return AccessSubject {};
    }
    const auto finish = [standing, account](AccessSubject subject) {
        // The account as it is now: a verification since the profile was read counts at once.
        subject.emailVerified = account.emailVerified;
        if (standing) {
            subject.passwordChangedByUser = standing->passwordSetByUser;
            subject.passwordSetAt = standing->passwordSetAt;
        }
        // A temporary password that was never replaced lapses after its lifetime: the account keeps its
        // profile, not the school's data.
        if (temporaryPasswordLapsed(subject, Clock::instance().nowMicros() / 1000)) {
            subject.approved = false;
        }
        return subject;
    };
    State &current = *self->m_state;
    if (current.fresh && current.cached && current.cachedUid == account.uid) {
        // finish must run before withPreview: it can withdraw approval, and withPreview grants the
        // preview only to an approved operator.
        co_return self->withPreview(finish(*current.cached));
    }
    // Noted before the read, so that the comparison afterwards shows whether the listener or
    // invalidateProfile acted meanwhile.
    const quint64 generation = current.generation;
    const auto profiles = current.profiles;
    const auto profile = co_await profiles->get(QStringLiteral("users/") + account.uid);
    State &after = *self->m_state;
    if (!profile) {
        // Unreadable: the caller counts as signed in without a profile, the least it can be.
        AccessSubject bare;
        bare.uid = account.uid;
        bare.email = account.email.trimmed().toLower();
        bare.emailVerified = account.emailVerified;
        co_return bare;
    }
    AccessSubject fresh = accessSubjectFrom(account, *profile);
    const auto signedInNow = after.identity ? after.identity->currentUser() : std::nullopt;
    // The result is stored only for the same account with no newer data in between. Otherwise this
    // caller still gets it, but the cache is left alone.
    if (signedInNow && signedInNow->uid == account.uid && after.generation == generation) {
        after.cachedUid = account.uid;
        after.cached = fresh;
        after.fresh = true;
        // From here on the listener refreshes the cache, so later calls need no read of their own.
        self->watchProfile(account.uid);
    }
    co_return self->withPreview(finish(std::move(fresh)));
}

// Answers at once from the cache, even a stale one, and gives nullopt until a profile was read for
// the current user. Session standing and password lifetime are not considered here; subject() does
// that.
std::optional<QString> AccessControl::signedInSchoolNow() const
{
    const State &s = *m_state;
    if (s.service) {
        return s.service->schoolId.isEmpty() ? std::nullopt : std::optional(s.service->schoolId);
    }
    const auto user = s.identity ? s.identity->currentUser() : std::nullopt;
    if (!user || !s.cached || s.cachedUid != user->uid) {
        return std::nullopt;
    }
    const QString school = withPreview(*s.cached).effectiveSchool();
    return school.isEmpty() ? std::nullopt : std::optional(school);
}

void AccessControl::setPreviewSchool(std::optional<QString> schoolId)
{
    State &s = *m_state;
    const auto user = s.identity ? s.identity->currentUser() : std::nullopt;
    // A shared back-end server decides on its side too: it hears of the preview (and honours it for the
    // operator only).
    const auto forwardPreview = [&s] {
        if (auto remote = RemoteBackend::shared()) {
            remote->setPreviewSchool(s.previewSchool);
        }
    };
    // A blank school or a missing user ends the preview. In both branches the state is changed
    // first, because forwardPreview sends what the state holds.
    if (!schoolId || schoolId->trimmed().isEmpty() || !user) {
        s.previewSchool.reset();
        s.previewUid.clear();
        forwardPreview();
        return;
    }
    s.previewSchool = schoolId->trimmed();
    s.previewUid = user->uid;
    forwardPreview();
}

void AccessControl::invalidateProfile()
{
    m_state->fresh = false;
    // Raising the number also keeps a read already under way, which may carry the old profile, out
    // of the cache.
    ++m_state->generation;
    // The session's standing is asked again too: a password just changed shows at once.
    m_state->standing.reset();
}

} // namespace veltra::platform
