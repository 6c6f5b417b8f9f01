#pragma once
// The operator's console: the dashboard, the tenant list with provisioning and the demo school, and one
// tenant's detail with its lifecycle actions.

#include "core/providers/provider_container.h"
#include "features/saas/domain/saas_branch.h"
#include "features/saas/domain/saas_tenant.h"
#include "features/saas/domain/tenant_status.h"

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDate;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltra::presentation {
class DataList;
class EnterpriseKpiCard;
class KitTableModel;
class ProgressDialog;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::saas {

struct TenantDetailData;

using SaasNavigate = std::function<void(const QString &location)>;

// "Draft", "Pending Verification", ... as the console shows a tenant's status.
QString tenantStatusLabel(TenantStatus status);
// The first letter of the display name, or "?" when it is empty.
QString tenantAvatarLetter(const QString &displayName);
// The academic session a new school starts in, from today's date ("2026-2027").
QString defaultProvisionSession(const QDate &today);
// "Blocks the school's 412 users." (a full first page of users reads "100+").
QString blockedUsersText(int userCount);

// A dialog of text shown once (credentials): selectable, put on the clipboard only by "Copy".
class SaasCredentialsDialog : public QDialog
{
    Q_OBJECT
public:
    SaasCredentialsDialog(const QString &title, const QString &text, QWidget *parent = nullptr);
    // A further button that closes the dialog and then runs `onClick`.
    QPushButton *addButton(const QString &label, std::function<void()> onClick);
    QString text() const;
    QPushButton *copyButton() const { return m_copy; }

private:
    QPlainTextEdit *m_text;
    QPushButton *m_copy;
    QWidget *m_buttons;
};

// "/dashboard/saas": the chips to the console's screens and the platform's figures.
class SaasDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    SaasDashboardScreen(providers::ProviderContainer &container, SaasNavigate go, QWidget *parent = nullptr);
    ~SaasDashboardScreen() override;

    presentation::EnterpriseKpiCard *card(const QString &title) const;

private:
    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QList<presentation::EnterpriseKpiCard *> m_cards;
    QWidget *m_emptyCard = nullptr;
};

// "/dashboard/saas/tenants": every school tenant, provisioning, the demo school and its clean-up.
class SaasTenantsScreen : public QWidget
{
    Q_OBJECT
public:
    SaasTenantsScreen(providers::ProviderContainer &container, SaasNavigate go, QWidget *parent = nullptr);
    ~SaasTenantsScreen() override;

    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }
    const std::vector<SaasTenant> &tenants() const { return m_tenants; }

    // Tests reach the dialogs before they run modally.
    void setDialogHook(std::function<void(QDialog *)> hook) { m_dialogHook = std::move(hook); }
    // Asks for a clean-up's confirmation (tests answer it).
    void setConfirmer(std::function<bool(const QString &title, const QString &text)> confirmer)
    {
        m_confirmer = std::move(confirmer);
    }

    void openProvisionDialog();
    void startDemo();
    void cleanupDemo();

private:
    void provision(const QMap<QString, QString> &values, QDialog *dialog);
    void showDialog(QDialog *dialog);
    bool confirm(const QString &title, const QString &text);

    providers::ProviderContainer &m_container;
    SaasNavigate m_go;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::vector<SaasTenant> m_tenants;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    QPushButton *m_demoButton = nullptr;
    presentation::ProgressDialog *m_progress = nullptr;
    bool m_demoPending = false;
    std::function<void(QDialog *)> m_dialogHook;
    std::function<bool(const QString &, const QString &)> m_confirmer;
};

// "/dashboard/saas/tenants/:tenantId": one tenant, its credentials' names, users and branches, and what the
// operator may do with it.
class SaasTenantDetailScreen : public QWidget
{
    Q_OBJECT
public:
    SaasTenantDetailScreen(providers::ProviderContainer &container, QString tenantId, SaasNavigate go,
                           QWidget *parent = nullptr);
    ~SaasTenantDetailScreen() override;

    void reload();
    bool isLoading() const { return m_loading; }
    const std::optional<SaasTenant> &tenant() const { return m_tenant; }
    int userCount() const { return int(m_users.size()); }
    int branchCount() const { return int(m_branches.size()); }
    // The shown action buttons by label (hidden ones are absent).
    QStringList actionLabels() const;
    QPushButton *actionButton(const QString &label) const;
    QString metaText() const;
    QString credentialsText() const;

    void setDialogHook(std::function<void(QDialog *)> hook) { m_dialogHook = std::move(hook); }
    // Answers a confirmation; for "Reject school?" the answer's text is the reason (none: cancelled).
    void setConfirmer(std::function<std::optional<QString>(const QString &title, const QString &text)> confirmer)
    {
        m_confirmer = std::move(confirmer);
    }
    void switchToBranch(int row);
    void createBranch(const QString &code, const QString &name);

private:
    void apply(const TenantDetailData &loaded);
    void rebuildActions();
    void runLifecycle(const QString &label, TenantStatus target, const QString &action);
    void afterLifecycle(const QString &message, bool backToList);
    void resetPassword();
    void openPreview();
    std::optional<QString> confirm(const QString &title, const QString &text, const QString &confirmLabel,
                                   bool withReason = false);
    std::optional<QString> actorUid() const;

    providers::ProviderContainer &m_container;
    QString m_tenantId;
    SaasNavigate m_go;
    bool m_loading = false;
    std::optional<SaasTenant> m_tenant;
    std::vector<SaasBranch> m_branches;
    std::vector<QString> m_users;
    presentation::ScreenFrame *m_frame = nullptr;
    QLabel *m_meta = nullptr;
    QLabel *m_credentials = nullptr;
    QWidget *m_actions = nullptr;
    QList<QPushButton *> m_actionButtons;
    QLabel *m_usersTitle = nullptr;
    QLabel *m_branchesTitle = nullptr;
    presentation::DataList *m_usersList = nullptr;
    presentation::KitTableModel *m_usersModel = nullptr;
    presentation::DataList *m_branchesList = nullptr;
    presentation::KitTableModel *m_branchesModel = nullptr;
    std::function<void(QDialog *)> m_dialogHook;
    std::function<std::optional<QString>(const QString &, const QString &)> m_confirmer;
};

} // namespace veltra::saas
