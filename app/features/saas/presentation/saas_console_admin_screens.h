#pragma once
// The operator's console screens over every tenant's branches, branding, domains and usage.

#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "features/saas/domain/saas_branch.h"
#include "features/saas/domain/saas_branding.h"
#include "features/saas/domain/saas_domain.h"
#include "features/saas/domain/saas_tenant.h"
#include "features/saas/domain/saas_usage_event.h"
#include "veltra/foundation/failure.h"

#include <QWidget>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QDialog;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class DataList;
class FormView;
class KitTableModel;
class ScreenFrame;
} // namespace veltra::presentation

namespace veltra::saas {

class SaasRepository;

// The TXT records of a host name (DNS); an interface so that tests answer without a network.
class DomainTxtLookup
{
public:
    virtual ~DomainTxtLookup() = default;
    virtual QCoro::Task<Result<QStringList>> txtRecords(QString hostname) = 0;
};
// QDnsLookup over the system's resolver.
std::shared_ptr<DomainTxtLookup> makeSystemTxtLookup();
extern const providers::Provider<std::shared_ptr<DomainTxtLookup>> domainTxtLookupProvider;

// The typed text of a platform subdomain as a slug: lower case, anything outside a-z, 0-9 and "-" becomes
// "-", runs of "-" become one ("Green  Valley!!" -> "green-valley-").
QString platformSubdomainSlug(const QString &typed);
// Marks the domain verifying, then verified only when the host's TXT records hold its verification record;
// answers whether it was found.
QCoro::Task<Result<bool>> verifyDomain(std::shared_ptr<SaasRepository> repository,
                                       std::shared_ptr<DomainTxtLookup> lookup, SaasDomain domain);
// "Storage", "AI Requests", ... for a metric's name.
QString usageMetricLabel(UsageMetricType metric);

// The common frame: a list of every tenant's records and the tenants to choose from.
class SaasAdminListScreen : public QWidget
{
    Q_OBJECT
public:
    presentation::DataList *list() const { return m_list; }
    presentation::KitTableModel *model() const { return m_model; }
    const std::vector<SaasTenant> &tenants() const { return m_tenants; }
    presentation::ScreenFrame *frame() const { return m_frame; }
    // Tests reach a dialog before it runs.
    void setDialogHook(std::function<void(QDialog *)> hook) { m_dialogHook = std::move(hook); }

protected:
    SaasAdminListScreen(providers::ProviderContainer &container, const QString &objectName, const QString &title,
                        QWidget *parent);
    QComboBox *tenantCombo() const;
    void showDialog(QDialog *dialog);
    virtual void tenantsChanged() {}

    providers::ProviderContainer &m_container;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    std::vector<SaasTenant> m_tenants;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::function<void(QDialog *)> m_dialogHook;
};

// "/dashboard/saas/branches".
class SaasBranchesScreen : public SaasAdminListScreen
{
    Q_OBJECT
public:
    explicit SaasBranchesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    const std::vector<SaasBranch> &branches() const { return m_branches; }
    void setBranchActive(int row, bool active);
    void openAddBranch();

private:
    std::vector<SaasBranch> m_branches;
};

// "/dashboard/saas/branding".
class SaasBrandingScreen : public SaasAdminListScreen
{
    Q_OBJECT
public:
    explicit SaasBrandingScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    presentation::FormView *form() const { return m_form; }
    QComboBox *tenants() const { return m_tenantBox; }
    void save();

protected:
    void tenantsChanged() override;

private:
    void watchTenant();

    QComboBox *m_tenantBox = nullptr;
    presentation::FormView *m_form = nullptr;
    QWidget *m_formHost = nullptr;
    providers::ProviderSubscription m_branding;
    // The branding the form was filled from (or last saved): a save writes what changed from it.
    std::optional<SaasBranding> m_opened;
};

// "/dashboard/saas/domains".
class SaasDomainsScreen : public SaasAdminListScreen
{
    Q_OBJECT
public:
    explicit SaasDomainsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    const std::vector<SaasDomain> &domains() const { return m_domains; }
    void openAddDomain();
    void runVerification(int row);
    void activateSsl(int row);

private:
    std::vector<SaasDomain> m_domains;
};

// "/dashboard/saas/usage".
class SaasUsageScreen : public SaasAdminListScreen
{
    Q_OBJECT
public:
    explicit SaasUsageScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    QComboBox *schoolFilter() const { return m_school; }
    QString summaryText() const;
    QPushButton *sampleButton() const { return m_sample; }
    void recordSampleUsage();

protected:
    void tenantsChanged() override;

private:
    void watchSchool();

    QComboBox *m_school = nullptr;
    QLabel *m_chips = nullptr;
    QLabel *m_summary = nullptr;
    QPushButton *m_sample = nullptr;
    providers::ProviderSubscription m_events;
    providers::ProviderSubscription m_summarySubscription;
};

} // namespace veltra::saas
