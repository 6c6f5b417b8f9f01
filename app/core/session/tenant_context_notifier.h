#pragma once

#include "core/providers/state_notifier_provider.h"
#include "core/session/local_auth_session_store.h"
#include "core/session/auth_state.h"
#include "core/session/tenant_session.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::auth {

// Keeps the tenant session in step with the authentication state, and carries the operator's preview.
class TenantContextNotifier : public providers::StateNotifier<TenantSession>
{
public:
    struct AuthSnapshot
    {
        AuthState state;
        AuthSessionSource source = AuthSessionSource::restoring;
    };
    struct Dependencies
    {
        // The current authentication state and where it came from.
        std::function<AuthSnapshot()> readAuth;
        std::shared_ptr<platform::DocumentStore> documents;
        // A fresh store for reading (and updating) the stored session.
        std::function<std::unique_ptr<LocalAuthSessionStore>()> makeStore;
        // Connectivity; empty counts as online.
        std::function<QCoro::Task<bool>()> isOnline;
    };

    explicit TenantContextNotifier(Dependencies dependencies);

    // Rebuilds the session from the authentication state on the next turn of the event loop.
    void scheduleSync();

    // Only a signed-in user with `platformManage` (the operator) can open a preview; it ends when another
    // account signs in, or nobody is signed in.
    void openSchoolPreview(const QString &schoolId, const QString &tenantId, const QString &schoolCode,
                           const QString &displayName, std::optional<QString> branchId = std::nullopt);
    void clearPreview();
    void switchBranch(std::optional<QString> branchId);
    // Also kept with the stored session of the signed-in user, so that an offline start enforces it too.
    void setMustChangePassword(bool value);

private:
    QCoro::Task<void> syncFromAuth();
    QCoro::Task<bool> isOnline();
    TenantSession fromStoredSession(const AppUser &user, bool keepBranch, bool *matched) const;

    Dependencies m_deps;
    // The operator whose preview is open.
    std::optional<QString> m_previewUid;
};

} // namespace veltra::auth
