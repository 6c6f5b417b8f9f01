#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/fees/domain/fee_receipt.h"
#include "features/fees/domain/fee_records.h"
#include "features/fees/domain/fee_repository.h"
#include "features/fees/presentation/fee_request_id.h"
#include "features/fees/presentation/fee_screen_kit.h"

#include <QWidget>

#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;

namespace veltra::presentation {
class DataList;
class EnterpriseKpiCard;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::fees {

// Opens the receipt page with a receipt.
using FeeOpenReceipt = std::function<void(const FeeReceiptData &receipt)>;

// The receipt as the route's extra map, and back.
Json feeReceiptMap(const FeeReceiptData &receipt);
FeeReceiptData feeReceiptFromMap(const Json &map);

// The year choice of the fee lists: the school's years, starting on its active year.
class FeeYearChoice : public QWidget
{
    Q_OBJECT
public:
    FeeYearChoice(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~FeeYearChoice() override;

    QString year() const;
    void setYear(const QString &year);
    QComboBox *combo() const { return m_combo; }

signals:
    void yearChanged(const QString &year);

private:
    QComboBox *m_combo;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    bool m_chosen = false;
};

// "/dashboard/financials": the day's, month's and outstanding figures and the desk's pages.
class FeeDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    FeeDashboardScreen(providers::ProviderContainer &container, FeeNavigate go, QWidget *parent = nullptr);
    ~FeeDashboardScreen() override;

    void reload();
    QString figure(const QString &title) const;
    FeeYearChoice *years() const { return m_years; }

private:
    void showFigures(const providers::AsyncValue<std::optional<FeeDashboardMetrics>> &figures);

    providers::ProviderContainer &m_container;
    FeeYearChoice *m_years;
    std::vector<presentation::EnterpriseKpiCard *> m_cards;
    QLabel *m_error;
    // feeDashboardMetricsProvider of the year shown.
    providers::ProviderSubscription m_follow;
    QString m_followYear;
};

// "/dashboard/financials/structures": the fee heads of each class, a new structure and raising its ledgers.
class FeeStructureListScreen : public QWidget
{
    Q_OBJECT
public:
    FeeStructureListScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~FeeStructureListScreen() override;

    void reload();
    presentation::DataList *list() const { return m_list; }
    const std::vector<FeeStructure> &structures() const { return m_structures; }
    FeeYearChoice *years() const { return m_years; }
    void setDialogRunner(FeeDialogRunner runner) { m_dialogs = std::move(runner); }
    // The structure form, blank; saved through the repository when accepted.
    void addStructure();
    // The structure form opened with `listed` (one the list shows): its class, session, heads and due date.
    // Choosing a class and session the list holds a structure for fills the form with that one's.
    void openStructure(std::optional<FeeStructure> listed);
    // Raises the ledgers of the selected structure after a confirmation.
    void raiseSelected();

private:
    void showStructures(const providers::AsyncValue<std::vector<FeeStructure>> &structures);
    void showClassNames();

    providers::ProviderContainer &m_container;
    presentation::ScreenFrame *m_frame;
    FeeYearChoice *m_years;
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    QPushButton *m_raise;
    providers::ProviderSubscription m_follow;
    QString m_followYear;
    std::vector<FeeStructure> m_structures;
    std::vector<QPair<QString, QString>> m_classes;
    // The school's session names, the current one first.
    QStringList m_sessions;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    FeeDialogRunner m_dialogs;
};

// "/dashboard/financials/ledgers": every student's ledger of the year.
class StudentFeesListScreen : public QWidget
{
    Q_OBJECT
public:
    StudentFeesListScreen(providers::ProviderContainer &container, FeeNavigate push, QWidget *parent = nullptr);
    ~StudentFeesListScreen() override;

    void reload();
    void setSearch(const QString &text);
    presentation::DataList *list() const { return m_list; }
    const std::vector<FeeLedger> &ledgers() const { return m_ledgers; }
    FeeYearChoice *years() const { return m_years; }
    void select(int sourceRow);
    // Enabled only for a selected ledger with something pending.
    QPushButton *collectButton() const { return m_collect; }

private:
    void showLedgers(const providers::AsyncValue<std::vector<FeeLedger>> &ledgers);

    providers::ProviderContainer &m_container;
    FeeNavigate m_push;
    presentation::ScreenFrame *m_frame;
    FeeYearChoice *m_years;
    presentation::DataList *m_list;
    presentation::KitTableModel *m_model;
    QPushButton *m_collect;
    QPushButton *m_open;
    std::vector<FeeLedger> m_ledgers;
    providers::ProviderSubscription m_follow;
    QString m_followYear;
    // Names are looked up after each list; only the newest lookup is shown.
    quint64 m_shown = 0;
};

// "/dashboard/financials/ledger/:studentId": one student's ledger and payment history.
class StudentFeeLedgerScreen : public QWidget
{
    Q_OBJECT
public:
    StudentFeeLedgerScreen(providers::ProviderContainer &container, QString studentId, FeeNavigate push,
                           FeeOpenReceipt openReceipt, QWidget *parent = nullptr);
    ~StudentFeeLedgerScreen() override;

    void reload();
    QString summaryText() const;
    presentation::DataList *payments() const { return m_payments; }
    const std::vector<FeePayment> &paymentList() const { return m_paymentList; }
    // Builds the receipt of a payment of the history and opens it.
    void openReceipt(int sourceRow);
    // Opens the newest refund note of a payment of the history; a toast when it has none.
    void openRefundNote(int sourceRow);
    // The payment the buttons act on: the row chosen, else the first (newest); -1 when there is none.
    int chosenPayment() const;
    // Gives back part or all of the chosen payment, whatever path took it: the payment, the amount and the
    // reason, then a question naming the student, the receipt and the amount; one refund service decides.
    void refundChosen();
    void setDialogRunner(FeeDialogRunner runner) { m_dialogs = std::move(runner); }

private:
    void showLedger(const providers::AsyncValue<std::optional<FeeLedger>> &ledger);
    void showPayments(const providers::AsyncValue<std::vector<FeePayment>> &payments);

    providers::ProviderContainer &m_container;
    QString m_studentId;
    FeeNavigate m_push;
    FeeOpenReceipt m_openReceipt;
    FeeYearChoice *m_years;
    QLabel *m_status;
    QLabel *m_figures;
    QPushButton *m_record;
    QPushButton *m_refund;
    FeeDialogRunner m_dialogs;
    // "Asha Verma (ADM-042)", once read.
    QString m_studentName;
    presentation::DataList *m_payments;
    presentation::KitTableModel *m_model;
    std::optional<FeeLedger> m_ledger;
    std::vector<FeePayment> m_paymentList;
    providers::ProviderSubscription m_follow;
    QString m_followYear;
    providers::ProviderSubscription m_followPayments;
    QString m_followLedger;
    // The refund request of the dialog, sent again as it was when its answer was lost.
    FeeRequestId m_refundRequest;
};

// "/dashboard/financials/collection/:ledgerId": a quick payment into one ledger, through the collection
// service (the day's receipt number, audit, journal and the parents' notice).
class FeeCollectionScreen : public QWidget
{
    Q_OBJECT
public:
    FeeCollectionScreen(providers::ProviderContainer &container, QString ledgerId, FeeNavigate go,
                        QWidget *parent = nullptr);

    void save();
    bool saving() const { return m_saving; }
    QString issuedReceipt() const;
    // The first line: the student and the fee the payment is for.
    QString ledgerLine() const;
    void setDialogRunner(FeeDialogRunner runner) { m_dialogs = std::move(runner); }

private:
    providers::ProviderContainer &m_container;
    QString m_ledgerId;
    FeeNavigate m_go;
    bool m_saving = false;
    presentation::VeltraTextField *m_amount;
    QComboBox *m_mode;
    presentation::VeltraTextField *m_notes;
    QLabel *m_issued;
    QLabel *m_ledgerLine;
    presentation::VeltraPrimaryButton *m_save;
    // The payment this form records, sent again as it was when its answer was lost.
    FeeRequestId m_request;
    FeeDialogRunner m_dialogs;
    // When the form read the ledger: payments after it are another desk's.
    QDateTime m_readAt;
    // The first line is read again after every change of the fee records, here or on another desk.
    void readLedgerLine();
    std::vector<providers::ProviderSubscription> m_followLine;
    quint64 m_lineRead = 0;
};

// "/dashboard/financials/collection-workflow": collection with receipt, late fee, concession and reminder
// over the stored ledgers.
class FeeCollectionWorkflowScreen : public QWidget
{
    Q_OBJECT
public:
    FeeCollectionWorkflowScreen(providers::ProviderContainer &container, FeeOpenReceipt openReceipt,
                                QWidget *parent = nullptr);
    ~FeeCollectionWorkflowScreen() override;

    void loadLedgers();
    void collect();
    void applyLateFee();
    void applyConcession();
    void dueReminder();

    QString message() const;
    bool busy() const { return m_busy; }
    const std::vector<FeeLedger> &ledgers() const { return m_ledgers; }
    void selectLedger(const QString &ledgerId);
    QComboBox *ledgerChoice() const { return m_ledgerChoice; }
    // Shows the selected ledger's due date (its own, else its structure's); editable only while
    // changeDueDate() is ticked.
    QDateEdit *dueDate() const { return m_dueDate; }
    QCheckBox *changeDueDate() const { return m_changeDue; }

private:
    void reloadLedgers(bool announce);
    void showLedgers(const providers::AsyncValue<std::vector<FeeLedger>> &list);
    // Reads the selected ledger's due date.
    void loadDueDate();
    void showDueDate();
    void setMessage(const QString &message);
    void setBusy(bool busy);
    QString school() const;
    // The stored ledger of the selection, read again; the action runs on it.
    void withSelected(std::function<void(FeeLedger)> action);

    providers::ProviderContainer &m_container;
    FeeOpenReceipt m_openReceipt;
    FeeYearChoice *m_years;
    QComboBox *m_ledgerChoice;
    presentation::VeltraTextField *m_amount;
    QComboBox *m_mode;
    presentation::VeltraTextField *m_notes;
    presentation::VeltraTextField *m_reason;
    QDateEdit *m_dueDate;
    QCheckBox *m_changeDue;
    // The selected ledger's stored due date, and whose it is.
    std::optional<QDate> m_storedDue;
    QString m_dueOf;
    QWidget *m_banner;
    QLabel *m_message;
    QList<QPushButton *> m_actions;
    std::vector<FeeLedger> m_ledgers;
    bool m_busy = false;
    // studentLedgersProvider of the loaded year; `m_announce`: the next list says how many were loaded.
    providers::ProviderSubscription m_follow;
    QString m_followYear;
    bool m_announce = false;
    quint64 m_shown = 0;
    // The collection this page sends, sent again as it was when its answer was lost.
    FeeRequestId m_collectRequest;
    FeeDialogRunner m_dialogs;
    // When the page last read the ledgers: payments after it are another desk's.
    QDateTime m_readAt;
public:
    void setDialogRunner(FeeDialogRunner runner) { m_dialogs = std::move(runner); }
};

// "/dashboard/financials/reports": the names of the fee reports.
class FeeReportsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit FeeReportsScreen(QWidget *parent = nullptr);
};

} // namespace veltra::fees
