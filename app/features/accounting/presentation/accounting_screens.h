#pragma once

#include "core/providers/provider_container.h"
#include "features/accounting/domain/accounting_records.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltra::presentation {
class DataList;
class EnterpriseKpiCard;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
class VeltraTextField;
} // namespace veltra::presentation

namespace veltra::platform {
class ListenerRegistration;
}

namespace veltra::accounting {

using AccountingNavigate = std::function<void(const QString &location)>;
// Shows a dialog and answers whether it was accepted; the default runs it modally.
using AccountingDialogRunner = std::function<bool(QDialog *dialog)>;

// "₹1,250.00": thousands separators and two decimals; "-₹50.00" below zero.
QString accountingMoney(Money amount);
// "Apr 5, 2026"; "-" for none.
QString accountingDate(const std::optional<QDateTime> &date);

// "/dashboard/financials/accounting": the financial snapshot and the ledger's modules.
class AccountingHubScreen : public QWidget
{
    Q_OBJECT
public:
    AccountingHubScreen(providers::ProviderContainer &container, AccountingNavigate go, QWidget *parent = nullptr);
    ~AccountingHubScreen() override;

    void refresh();
    QString snapshotText() const;

private:
    void showSnapshot();

    providers::ProviderContainer &m_container;
    QLabel *m_snapshot = nullptr;
    QLabel *m_net = nullptr;
    QLabel *m_trial = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "/dashboard/financials/coa": the chart of accounts, its seeding and new accounts.
class ChartOfAccountsScreen : public QWidget
{
    Q_OBJECT
public:
    ChartOfAccountsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~ChartOfAccountsScreen() override;

    void seed();
    void addAccount();
    presentation::DataList *list() const { return m_list; }
    void setDialogRunner(AccountingDialogRunner runner) { m_dialogs = std::move(runner); }

private:
    providers::ProviderContainer &m_container;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    AccountingDialogRunner m_dialogs;
};

// "/dashboard/financials/journals": the journal entries and the manual journal.
class JournalEntriesScreen : public QWidget
{
    Q_OBJECT
public:
    JournalEntriesScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~JournalEntriesScreen() override;

    // Opens the journal form; posted when accepted.
    void post();
    presentation::DataList *list() const { return m_list; }
    presentation::DataList *lines() const { return m_lines; }
    void setDialogRunner(AccountingDialogRunner runner) { m_dialogs = std::move(runner); }

private:
    void showLines();

    providers::ProviderContainer &m_container;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    presentation::DataList *m_lines = nullptr;
    presentation::KitTableModel *m_lineModel = nullptr;
    std::vector<JournalEntry> m_journals;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    AccountingDialogRunner m_dialogs;
};

// "/dashboard/financials/expenses" and ".../income": a simple expense or income posted as a journal.
class ExpenseIncomeScreen : public QWidget
{
    Q_OBJECT
public:
    ExpenseIncomeScreen(providers::ProviderContainer &container, bool expense, QWidget *parent = nullptr);

    void submit();
    bool busy() const { return m_busy; }

private:
    providers::ProviderContainer &m_container;
    bool m_expense;
    bool m_busy = false;
    presentation::VeltraTextField *m_amount = nullptr;
    presentation::VeltraTextField *m_description = nullptr;
    QCheckBox *m_viaBank = nullptr;
    presentation::VeltraPrimaryButton *m_post = nullptr;
};

// "/dashboard/financials/cash-book" and ".../bank-book".
class CashBankBookScreen : public QWidget
{
    Q_OBJECT
public:
    CashBankBookScreen(providers::ProviderContainer &container, bool bank, QWidget *parent = nullptr);
    ~CashBankBookScreen() override;

    presentation::DataList *list() const { return m_list; }

private:
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "/dashboard/financials/statements", ".../trial-balance" and ".../ledgers-gl": the four statement modes.
class FinancialStatementsScreen : public QWidget
{
    Q_OBJECT
public:
    enum class Mode { profitAndLoss, balanceSheet, trialBalance, ledger };

    FinancialStatementsScreen(providers::ProviderContainer &container, const QString &initial, QWidget *parent = nullptr);
    ~FinancialStatementsScreen() override;

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    void chooseAccount(const QString &code);
    QString chosenAccount() const { return m_chosen; }
    // The rows of the body shown, as text.
    presentation::DataList *list() const { return m_list; }
    QString headline() const;
    int ledgerReads() const { return m_ledgerReads; }
    void refresh();

private:
    void render();
    void readLedger();

    providers::ProviderContainer &m_container;
    Mode m_mode = Mode::profitAndLoss;
    QString m_chosen;
    QButtonGroup *m_chips = nullptr;
    QComboBox *m_account = nullptr;
    QLabel *m_headline = nullptr;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<Account> m_accounts;
    std::vector<LedgerMovement> m_movements;
    QString m_ledgerError;
    bool m_ledgerLoading = false;
    int m_ledgerReads = 0;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

// "/dashboard/financials/accounting-legacy": the simple income and expense register.
class AccountingDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    AccountingDashboardScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~AccountingDashboardScreen() override;

    void retry();
    void addTransaction();
    QString figure(const QString &title) const;
    presentation::DataList *list() const { return m_list; }
    void setDialogRunner(AccountingDialogRunner runner) { m_dialogs = std::move(runner); }
    // Saves the register's form; answers the message shown ("Transaction Added" or what stopped it).
    void save(const QString &type, const QString &category, const QString &amount, const QString &description,
              std::function<void(bool saved, QString message)> done);

private:
    void listen();

    providers::ProviderContainer &m_container;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    std::vector<presentation::EnterpriseKpiCard *> m_cards;
    std::unique_ptr<platform::ListenerRegistration> m_registration;
    int m_retries = 0;
    bool m_saving = false;
    AccountingDialogRunner m_dialogs;
};

} // namespace veltra::accounting
