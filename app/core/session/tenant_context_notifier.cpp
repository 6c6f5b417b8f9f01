#include "core/session/tenant_context_notifier.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace veltra::auth {

namespace {

// Text under `key`; absent or null reads as nothing; another type is an error.
std::optional<QString> requireText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw std::runtime_error(std::string("users field \"") + key + "\" is not text");
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

TenantContextNotifier::TenantContextNotifier(Dependencies dependencies)
    : StateNotifier(TenantSession {})
    , m_deps(std::move(dependencies))
{
}

void TenantContextNotifier::scheduleSync()
{
    QTimer::singleShot(0, this, [this] { fireAndForget(syncFromAuth(), QStringLiteral("TenantContext")); });
}

void TenantContextNotifier::openSchoolPreview(const QString &schoolId, const QString &tenantId,
                                              const QString &schoolCode, const QString &displayName,
                                              std::optional<QString> branchId)
{
    const AuthSnapshot auth = m_deps.readAuth ? m_deps.readAuth() : AuthSnapshot {};
    const AppUser *user = auth.state.userOrNull();
    if (!user || !user->hasPermission(AppPermission::platformManage)) {
        qDebug().noquote() << "[TenantContext] school preview refused: not the operator";
        return;
    }
    m_previewUid = user->uid;
    setState(TenantSession {schoolId, tenantId, schoolCode, std::move(branchId), displayName, false, true});
}

void TenantContextNotifier::clearPreview()
{
    m_previewUid.reset();
    setState(TenantSession {});
}

void TenantContextNotifier::switchBranch(std::optional<QString> branchId)
{
    const bool clear = !branchId.has_value();
    setState(state().copyWith(std::move(branchId), clear));
}

void TenantContextNotifier::setMustChangePassword(bool value)
{
    setState(state().copyWith(std::nullopt, false, value));
    const AuthSnapshot auth = m_deps.readAuth ? m_deps.readAuth() : AuthSnapshot {};
    const AppUser *user = auth.state.userOrNull();
    if (!user || !m_deps.makeStore) {
        return;
    }
    const auto store = m_deps.makeStore();
    auto stored = store->load();
    if (!stored || stored->uid != user->uid || stored->mustChangePassword == value) {
        return;
    }
    stored->mustChangePassword = value;
    if (const auto saved = store->save(*stored); !saved) {
        qDebug().noquote() << "[WIN_SESSION] could not keep the password-change flag:"
                           << saved.error().toString();
    }
}

QCoro::Task<bool> TenantContextNotifier::isOnline()
{
    if (!m_deps.isOnline) {
        co_return true;
    }
    try {
        co_return co_await m_deps.isOnline();
    } catch (...) {
        co_return true;
    }
}

TenantSession TenantContextNotifier::fromStoredSession(const AppUser &user, bool keepBranch,
                                                       bool *matched) const
{
    TenantSession next;
    next.isPreview = state().isPreview;
    const auto store = m_deps.makeStore ? m_deps.makeStore() : nullptr;
    const auto stored = store ? store->load() : std::nullopt;
    *matched = stored && stored->uid == user.uid;
    if (*matched) {
        next.schoolId = stored->schoolId ? stored->schoolId : user.schoolId;
        next.tenantId = stored->tenantId;
        next.schoolCode = stored->schoolCode;
        next.displayName = stored->displayName;
        next.branchId = keepBranch ? state().branchId : std::nullopt;
        // The forced password change travels with the stored session.
        next.mustChangePassword = stored->mustChangePassword;
    } else {
        next.schoolId = user.schoolId;
        next.branchId = keepBranch ? state().branchId : std::nullopt;
    }
    return next;
}

QCoro::Task<void> TenantContextNotifier::syncFromAuth()
{
    QPointer<TenantContextNotifier> self(this);
    const AuthSnapshot auth = m_deps.readAuth();
    const AppUser *current = auth.state.userOrNull();
    // A preview belongs to the operator who opened it: another account (or none) never inherits it.
    if (state().isPreview && (!current || !m_previewUid || *m_previewUid != current->uid)) {
        m_previewUid.reset();
        TenantSession ended = state();
        ended.isPreview = false;
        setState(ended);
    }
    if (!current) {
        setState(TenantSession {});
        co_return;
    }
    const AppUser user = *current;
    if (user.role == UserRole::superAdmin && !state().isPreview
        && (!user.schoolId || user.schoolId->isEmpty())) {
        TenantSession empty;
        empty.mustChangePassword = state().mustChangePassword;
        setState(empty);
        co_return;
    }

    bool useStored = auth.source == AuthSessionSource::offlineRestored;
    if (!useStored) {
        const bool online = co_await isOnline();
        if (!self) {
            co_return;
        }
        useStored = !online;
    }
    bool matched = false;
    if (useStored) {
        setState(fromStoredSession(user, true, &matched));
        co_return;
    }

    const auto documents = m_deps.documents;
    const auto read = co_await documents->get(QStringLiteral("users/") + user.uid);
    if (!self) {
        co_return;
    }
    try {
        if (!read) {
            throw std::runtime_error(read.error().toString().toStdString());
        }
        const Json data = read->exists && read->data.is_object() ? read->data : Json::object();
        TenantSession next;
        next.isPreview = state().isPreview;
        next.schoolId = requireText(data, "schoolId");
        if (!next.schoolId) {
            next.schoolId = user.schoolId;
        }
        next.tenantId = requireText(data, "tenantId");
        next.schoolCode = requireText(data, "schoolCode");
        next.branchId = requireText(data, "branchId");
        if (!next.branchId) {
            next.branchId = state().branchId;
        }
        next.displayName = requireText(data, "displayName");
        const auto must = data.find("mustChangePassword");
        if (must != data.end() && !must->is_null() && !must->is_boolean()) {
            throw std::runtime_error("users field \"mustChangePassword\" is not a boolean");
        }
        next.mustChangePassword = must != data.end() && must->is_boolean() && must->get<bool>();
        setState(next);
    } catch (const std::exception &error) {
        qDebug().noquote() << "[TenantContext] users read failed, using the stored session:" << error.what();
        TenantSession fallback = fromStoredSession(user, false, &matched);
        if (!matched) {
            fallback.isPreview = false;
        }
        setState(fallback);
    }
}

} // namespace veltra::auth
