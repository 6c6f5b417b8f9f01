#pragma once

#include "core/providers/provider_container.h"
#include "features/fees/presentation/fee_request_id.h"
#include "features/fees/presentation/fee_screen_kit.h"

#include <QWidget>

#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltra::presentation {
class DataList;
class EnterpriseKpiCard;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::payment {

struct PaymentTransaction;
struct PaymentNames;
struct PaymentGatewayConfig;
enum class PaymentProviderType;

// "/dashboard/payments": the summary figures, the actions and the latest transactions.
class PaymentDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    PaymentDashboardScreen(providers::ProviderContainer &container, fees::FeeNavigate push, QWidget *parent = nullptr);
    ~PaymentDashboardScreen() override;

    void reload();
    presentation::DataList *list() const { return m_list; }
    QString figure(const QString &title) const;

private:
    providers::ProviderContainer &m_container;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<presentation::EnterpriseKpiCard *> m_cards;
    QLabel *m_figuresError = nullptr;
};

// "/dashboard/payments/collect": starts an online payment, or records one taken at the desk ("offline=1").
class PaymentCollectScreen : public QWidget
{
    Q_OBJECT
public:
    PaymentCollectScreen(providers::ProviderContainer &container, bool offline, fees::FeeNavigate go,
                         QWidget *parent = nullptr);

    void submit();
    bool busy() const { return m_busy; }
    // The payer's checkout of the last order: a UPI deep link or the address of the gateway's payment page
    // (empty when none is shown).
    QString checkoutLink() const;
    // Sends the shown checkout to the student's linked parents.
    void sendCheckoutToParents() { sendCheckout(); }
    // The school's students and ledgers are in the pickers.
    bool ready() const { return m_ready; }
    void setDialogRunner(fees::FeeDialogRunner runner) { m_dialogs = std::move(runner); }
    // Picks the payer, then the fee (one of the payer's ledgers); false when it is not offered.
    bool chooseStudent(const QString &studentId);
    bool chooseLedger(const QString &ledgerId);

private:
    // Offers the chosen student's ledgers, by fee and session.
    void showLedgers();
    // Shows what the payer pays with: the UPI deep link or the payment page's address, and its QR code.
    void showCheckout(const QString &link, const QString &orderId, PaymentProviderType provider);
    void sendCheckout();

    providers::ProviderContainer &m_container;
    bool m_offline;
    QWidget *m_checkout = nullptr;
    QLabel *m_checkoutHint = nullptr;
    QLabel *m_checkoutQr = nullptr;
    QLineEdit *m_checkoutLink = nullptr;
    // Whom the checkout is for, to send it to the student's parents.
    QString m_checkoutSchool;
    QString m_checkoutStudent;
    Money m_checkoutAmount;
    fees::FeeNavigate m_go;
    bool m_busy = false;
    bool m_ready = false;
    // The desk payment this form records, sent again as it was when its answer was lost.
    fees::FeeRequestId m_request;
    fees::FeeDialogRunner m_dialogs;
    // When the fees were read: payments after it are another desk's.
    QDateTime m_readAt;
    std::shared_ptr<PaymentNames> m_names;
    // The payer by name (class and section beside it), and the fee by its session and what is pending.
    QComboBox *m_student;
    QComboBox *m_ledger;
    presentation::VeltraTextField *m_amount;
    presentation::VeltraTextField *m_notes;
    QComboBox *m_provider;
    QCheckBox *m_partial;
    presentation::VeltraPrimaryButton *m_submit;
};

// "/dashboard/payments/history": search, status filters, archived ones, and the row actions.
class PaymentHistoryScreen : public QWidget
{
    Q_OBJECT
public:
    PaymentHistoryScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~PaymentHistoryScreen() override;

    void reload();
    void setSearch(const QString &text);
    // "All", "Success", "Pending", "Failed", "Refunded" or "Partial".
    void setStatusFilter(const QString &status);
    void setArchived(bool archived);
    presentation::DataList *list() const { return m_list; }
    // The transactions shown, in order.
    const std::vector<PaymentTransaction> &shown() const;
    // Selects the shown row of a transaction.
    void select(const QString &transactionId);
    void setDialogRunner(fees::FeeDialogRunner runner) { m_dialogs = std::move(runner); }

    // The actions on the selected row; each asks first where money or a record changes.
    void refundSelected();
    void archiveSelected();
    void restoreSelected();
    void markPaidSelected();
    void checkStatusSelected();
    // A payment that never reached its ledger: collected once (into the fee it names, else the one chosen) after a
    // question that shows what goes in, the fee's paid and pending, what was handed back and the payments of the
    // same student and amount since that day; or cancelled with a reason.
    void collectNowSelected();
    void cancelSelected();

private:
    void applyFilters();
    void refreshActions();
    const PaymentTransaction *selected() const;
    bool mayManage() const;

    providers::ProviderContainer &m_container;
    presentation::ScreenFrame *m_frame = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    QButtonGroup *m_chips = nullptr;
    QPushButton *m_archivedChip = nullptr;
    QPushButton *m_refund = nullptr;
    QPushButton *m_archive = nullptr;
    QPushButton *m_restore = nullptr;
    QPushButton *m_markPaid = nullptr;
    QPushButton *m_check = nullptr;
    QPushButton *m_collectNow = nullptr;
    QPushButton *m_cancel = nullptr;
    QString m_search;
    QString m_status = QStringLiteral("All");
    bool m_archived = false;
    struct Data;
    std::unique_ptr<Data> m_data;
    fees::FeeDialogRunner m_dialogs;
    // The refund request of the dialog, sent again as it was when its answer was lost.
    fees::FeeRequestId m_refundRequest;
};

// "/dashboard/payments/settings": the school's gateway switches and placeholders.
class PaymentGatewaySettingsScreen : public QWidget
{
    Q_OBJECT
public:
    PaymentGatewaySettingsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);

    void save();
    bool loaded() const { return m_loaded; }

private:
    providers::ProviderContainer &m_container;
    QCheckBox *m_razorpay;
    QCheckBox *m_stripe;
    QCheckBox *m_upi;
    presentation::VeltraTextField *m_razorpayKey;
    presentation::VeltraTextField *m_stripeKey;
    presentation::VeltraTextField *m_upiVpa;
    // Shown, never changed here: the currency and the name of the webhook secret's reference.
    presentation::VeltraTextField *m_currency;
    presentation::VeltraTextField *m_webhookRef;
    presentation::VeltraPrimaryButton *m_save;
    bool m_loaded = false;
    // The settings the screen showed (or last saved): a save writes what changed from them.
    std::shared_ptr<const PaymentGatewayConfig> m_opened;
};

} // namespace veltra::payment
