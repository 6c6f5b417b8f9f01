#include "features/accounting/presentation/accounting_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/data_list.h"
#include "core/utils/money_format.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/theme/app_theme.h"
#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/presentation/accounting_providers.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace veltra::accounting {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr int kLedgerToastMs = 4000;
constexpr presentation::IconGlyph kLockIcon = 0xe897;

std::optional<AccountingActor> ledgerActor(providers::ProviderContainer &container)
{
    return resolveAccountingActor(container.read(auth::authProvider), container.read(auth::effectiveSchoolIdProvider));
}

bool ledgerMayView(providers::ProviderContainer &container)
{
    const auto actor = ledgerActor(container);
    return actor && actor->canView;
}

bool ledgerMayManage(providers::ProviderContainer &container)
{
    const auto actor = ledgerActor(container);
    return actor && actor->canManage;
}

bool ledgerRunDialog(const AccountingDialogRunner &runner, QDialog *dialog)
{
    return runner ? runner(dialog) : dialog->exec() == QDialog::Accepted;
}

// A frame filling the screen; without accountingView its body says so instead of showing an empty ledger.
ScreenFrame *ledgerFrame(QWidget *screen, const QString &title, bool allowed)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    if (!allowed) {
        auto *denied = new presentation::ErpEmptyState(kLockIcon, QStringLiteral("Permission denied"),
                                                       QStringLiteral("Your role may not open the school's accounts."));
        denied->setObjectName(QStringLiteral("accountingDenied"));
        frame->setBody(denied);
    }
    return frame;
}

QWidget *ledgerScrolling(QWidget *body)
{
    auto *scroll = presentation::scrollArea(body);
    return scroll;
}

DataList *ledgerList(QWidget *parent, KitTableModel *model)
{
    auto *list = new DataList(parent);
    list->setModel(model);
    list->setPageSize(0);
    return list;
}

template<typename T> void ledgerShowAsync(DataList *list, const providers::AsyncValue<T> &value)
{
    if (value.isLoading() && !value.hasValue()) {
        list->setLoading();
    } else if (value.error() && !value.hasValue()) {
        list->setError(value.error()->message());
    } else {
        list->setReady();
    }
}

const auto kLedgerRight = Qt::AlignRight | Qt::AlignVCenter;

QString ledgerDebitOrCredit(Money debit, Money credit)
{
    return debit.isPositive() ? QStringLiteral("Dr ") + accountingMoney(debit) : QStringLiteral("Cr ") + accountingMoney(credit);
}

} // namespace

QString accountingMoney(Money amount)
{
    // The one money text of the program: ₹, Indian grouping (₹1,24,000.00), two decimals.
    return utils::inrCurrency(amount);
}

QString accountingDate(const std::optional<QDateTime> &date)
{
    if (!date || !date->isValid()) {
        return QStringLiteral("-");
    }
    return SafeDate::shownDate(date->toLocalTime().date());
}

// ---------------------------------------------------------------------------------------------------------

AccountingHubScreen::AccountingHubScreen(providers::ProviderContainer &container, AccountingNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("accountingHubScreen"));
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, QStringLiteral("Accounting & General Ledger"), allowed);
    if (!allowed) {
        return;
    }
    frame->setRefreshAction([this] { refresh(); });
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceL);
    auto *card = new presentation::VeltraCard;
    auto *cardLayout = new QVBoxLayout(card->body());
    cardLayout->setContentsMargins(16, 16, 16, 16);
    auto *title = new QLabel(QStringLiteral("Financial snapshot"));
    title->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    cardLayout->addWidget(title);
    m_snapshot = new QLabel(QString::fromUtf8("Loading\u2026"));
    m_snapshot->setObjectName(QStringLiteral("accountingSnapshot"));
    m_snapshot->setWordWrap(true);
    cardLayout->addWidget(m_snapshot);
    m_net = new QLabel;
    m_net->setObjectName(QStringLiteral("accountingNet"));
    m_net->setFont(theme::AppTheme::font(theme::TextStyle::bodyLarge, QFont::Bold));
    cardLayout->addWidget(m_net);
    m_trial = new QLabel;
    m_trial->setObjectName(QStringLiteral("accountingTrial"));
    cardLayout->addSpacing(8);
    cardLayout->addWidget(m_trial);
    column->addWidget(card);
    auto *modules = new QLabel(QStringLiteral("Modules"));
    modules->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    column->addWidget(modules);
    auto *grid = new QWidget;
    auto *gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setSpacing(12);
    int index = 0;
    const struct
    {
        const char *label;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *route;
    } tiles[] = {
        {"Chart of Accounts", presentation::icons::kChecklist, theme::Accent::blue, "/dashboard/financials/coa"},
        {"Journal Entries", presentation::icons::kReceipt, theme::Accent::violet, "/dashboard/financials/journals"},
        {"Cash Book", presentation::icons::kWallet, theme::Accent::green, "/dashboard/financials/cash-book"},
        {"Bank Book", presentation::icons::kAccountBalance, theme::Accent::cyan, "/dashboard/financials/bank-book"},
        {"Expenses", presentation::icons::kPayments, theme::Accent::red, "/dashboard/financials/expenses"},
        {"Income", presentation::icons::kPayments, theme::Accent::emerald, "/dashboard/financials/income"},
        {"Trial Balance", presentation::icons::kChecklist, theme::Accent::amber, "/dashboard/financials/trial-balance"},
        {"Statements", presentation::icons::kReceipt, theme::Accent::forest, "/dashboard/financials/statements"},
        {"Ledger Reports", presentation::icons::kAccountBalance, theme::Accent::slate, "/dashboard/financials/ledgers-gl"},
        {"Legacy transactions", presentation::icons::kInbox, theme::Accent::grey, "/dashboard/financials/accounting-legacy"},
    };
    for (const auto &t : tiles) {
        auto *tile = new presentation::VeltraCard;
        tile->setTappable(true);
        tile->setPadding(14);
        tile->setObjectName(QStringLiteral("accountingTile:") + QString::fromLatin1(t.label));
        auto *row = new QHBoxLayout(tile->body());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(presentation::KitIcons::label(t.icon, 26, t.accent));
        auto *label = new QLabel(QString::fromLatin1(t.label));
        label->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
        row->addWidget(label, 1);
        const QString route = QString::fromLatin1(t.route);
        connect(tile, &presentation::VeltraCard::tapped, this, presentation::goTo(go, route));
        gridLayout->addWidget(tile, index / 3, index % 3);
        ++index;
    }
    column->addWidget(grid);
    auto *note = new QLabel(QStringLiteral("Integrations: Fee collections and payroll runs post to this GL automatically. "
                                           "Student fee ledgers remain under Fees."));
    note->setWordWrap(true);
    note->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
    column->addWidget(note);
    column->addStretch(1);
    frame->setBody(ledgerScrolling(body));

    QPointer<AccountingHubScreen> self(this);
    m_subscriptions.push_back(container.listen(
        accountingIncomeStatementProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showSnapshot();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(
        accountingTrialBalanceProvider,
        [self](const auto &, const auto &) {
            if (self) {
                self->showSnapshot();
            }
        },
        providers::ListenOptions {true}));
}

AccountingHubScreen::~AccountingHubScreen() = default;

QString AccountingHubScreen::snapshotText() const
{
    if (!m_snapshot) {
        return {};
    }
    return m_snapshot->text() + QLatin1Char('\n') + m_net->text() + QLatin1Char('\n') + m_trial->text();
}

void AccountingHubScreen::showSnapshot()
{
    const auto statement = m_container.read(accountingIncomeStatementProvider);
    if (statement.isLoading() && !statement.hasValue()) {
        m_snapshot->setText(QString::fromUtf8("Loading\u2026"));
        return;
    }
    if (statement.error() && !statement.hasValue()) {
        m_snapshot->setText(QStringLiteral("Error: ") + statement.error()->message());
        return;
    }
    const auto &value = *statement.valueOrPrevious();
    if (!value) {
        m_snapshot->setText(QStringLiteral("Income statement unavailable\nSeed chart of accounts to begin"));
        m_net->clear();
        m_trial->clear();
        return;
    }
    m_snapshot->setText(QStringLiteral("Income: ") + accountingMoney(value->totalIncome) + QStringLiteral("\nExpenses: ")
                        + accountingMoney(value->totalExpense));
    m_net->setText(QStringLiteral("Net surplus: ") + accountingMoney(value->netSurplus));
    m_net->setProperty("kitAccent", value->netSurplus.isNegative() ? QStringLiteral("red") : QStringLiteral("green"));
    m_net->style()->unpolish(m_net);
    m_net->style()->polish(m_net);
    const auto rows = m_container.read(accountingTrialBalanceProvider);
    if (rows.isData() && rows.hasValue()) {
        Money debit;
        Money credit;
        for (const auto &row : *rows.valueOrPrevious()) {
            debit += row.debit;
            credit += row.credit;
        }
        m_trial->setText(QStringLiteral("Trial balance Dr ") + accountingMoney(debit) + QStringLiteral(" / Cr ")
                         + accountingMoney(credit));
    } else {
        m_trial->clear();
    }
}

void AccountingHubScreen::refresh()
{
    m_container.invalidate(accountingAccountsProvider);
    m_container.invalidate(accountingJournalsProvider);
    m_container.invalidate(accountingTrialBalanceProvider);
    m_container.invalidate(accountingIncomeStatementProvider);
    m_container.invalidate(accountingBalanceSheetProvider);
    m_container.invalidate(accountingCashBookProvider);
    m_container.invalidate(accountingBankBookProvider);
}

// ---------------------------------------------------------------------------------------------------------

ChartOfAccountsScreen::ChartOfAccountsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("chartOfAccountsScreen"));
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, QStringLiteral("Chart of Accounts"), allowed);
    if (!allowed) {
        return;
    }
    const bool manage = ledgerMayManage(container);
    if (manage) {
        frame->addAction(QStringLiteral("Add account"), [this] { addAccount(); }, ScreenFrame::ActionKind::primary,
                         presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
            ->setObjectName(QStringLiteral("coaAdd"));
        frame->addAction(QStringLiteral("Seed defaults"), [this] { seed(); })->setObjectName(QStringLiteral("coaSeed"));
    }
    frame->setRefreshAction([this] { m_container.invalidate(accountingAccountsProvider); });
    m_model = new KitTableModel({{QStringLiteral("Code")}, {QStringLiteral("Name")}, {QStringLiteral("Details")}}, this);
    m_list = ledgerList(this, m_model);
    m_list->setColumnWidth(0, 90);
    m_list->setColumnWidth(1, 260);
    m_list->setEmptyState(presentation::icons::kChecklist, QStringLiteral("No accounts yet"),
                          QStringLiteral("Start from the standard chart of a school."));
    if (manage) {
        m_list->emptyState()->setAction(QStringLiteral("Initialize standard chart"), [this] { seed(); });
    }
    connect(m_list, &DataList::retryRequested, this, [this] { m_container.invalidate(accountingAccountsProvider); });
    frame->setBody(m_list);
    QPointer<ChartOfAccountsScreen> self(this);
    m_subscriptions.push_back(container.listen(
        accountingAccountsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<Account>> &next) {
            if (!self) {
                return;
            }
            QList<QVariantList> rows;
            if (next.hasValue()) {
                for (const auto &a : *next.valueOrPrevious()) {
                    QStringList details {AccountTypeX::label(a.type)};
                    if (a.isCash) {
                        details << QStringLiteral("Cash");
                    }
                    if (a.isBank) {
                        details << QStringLiteral("Bank");
                    }
                    if (a.isSystem) {
                        details << QStringLiteral("System");
                    }
                    if (!a.isActive) {
                        details << QStringLiteral("Inactive");
                    }
                    rows.push_back({a.code, a.name, details.join(QString::fromUtf8(" \u00b7 "))});
                }
            }
            self->m_model->setRows(std::move(rows));
            ledgerShowAsync(self->m_list, next);
        },
        providers::ListenOptions {true}));
}

ChartOfAccountsScreen::~ChartOfAccountsScreen() = default;

void ChartOfAccountsScreen::seed()
{
    const auto actor = ledgerActor(m_container);
    if (!actor || actor->schoolId.isEmpty()) {
        return;
    }
    auto repository = m_container.read(accountingRepositoryProvider);
    fireAndForget(repository->ensureDefaultChart(actor->schoolId), QStringLiteral("LedgerSeed"), this,
                  [this](Result<std::vector<Account>> seeded) {
                      if (!seeded) {
                          Toast::show(this, seeded.error().message(), ToastKind::error, kLedgerToastMs);
                      }
                      m_container.invalidate(accountingAccountsProvider);
                  });
}

void ChartOfAccountsScreen::addAccount()
{
    const auto actor = ledgerActor(m_container);
    if (!actor || actor->schoolId.isEmpty() || !actor->canManage) {
        return;
    }
    presentation::FormDialog dialog(QStringLiteral("Add account"), this);
    dialog.setObjectName(QStringLiteral("coaDialog"));
    auto *form = dialog.form();
    auto *code = form->addTextField(QStringLiteral("code"), QStringLiteral("Code"),
                                    presentation::requiredField(QStringLiteral("Enter the account code")));
    auto *name = form->addTextField(QStringLiteral("name"), QStringLiteral("Name"),
                                    presentation::requiredField(QStringLiteral("Enter the account name")));
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("coaType"));
    for (auto t : {AccountType::asset, AccountType::liability, AccountType::equity, AccountType::income, AccountType::expense}) {
        type->addItem(AccountTypeX::label(t), int(t));
    }
    type->setCurrentIndex(4);
    form->addField(QStringLiteral("Type"), type);
    connect(form, &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(form, &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (!ledgerRunDialog(m_dialogs, &dialog)) {
        return;
    }
    Account account;
    account.schoolId = actor->schoolId;
    account.code = code->text().trimmed();
    account.name = name->text().trimmed();
    account.type = AccountType(type->currentData().toInt());
    auto repository = m_container.read(accountingRepositoryProvider);
    fireAndForget(repository->saveAccount(account), QStringLiteral("LedgerAccount"), this, [this](Result<Account> saved) {
        if (!saved) {
            Toast::show(this, saved.error().message(), ToastKind::error, kLedgerToastMs);
            return;
        }
        m_container.invalidate(accountingAccountsProvider);
        Toast::show(this, QStringLiteral("Account saved"), ToastKind::success, kLedgerToastMs);
    });
}

// ---------------------------------------------------------------------------------------------------------

JournalEntriesScreen::JournalEntriesScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("journalEntriesScreen"));
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, QStringLiteral("Journal Entries"), allowed);
    if (!allowed) {
        return;
    }
    if (ledgerMayManage(container)) {
        frame->addAction(QStringLiteral("Post"), [this] { post(); }, ScreenFrame::ActionKind::primary,
                         presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
            ->setObjectName(QStringLiteral("journalPost"));
    }
    frame->setRefreshAction([this] { m_container.invalidate(accountingJournalsProvider); });
    m_model = new KitTableModel({{QStringLiteral("Entry")},
                                 {QStringLiteral("Date")},
                                 {QStringLiteral("Narration")},
                                 {QStringLiteral("Source")},
                                 {QStringLiteral("Total"), kLedgerRight}},
                                this);
    m_list = ledgerList(this, m_model);
    m_list->setColumnWidth(0, 170);
    m_list->setColumnWidth(1, 110);
    m_list->setColumnWidth(2, 300);
    m_list->setEmptyState(presentation::icons::kReceipt, QStringLiteral("No journal entries yet"),
                          QStringLiteral("Fee collections, payroll runs and manual journals appear here."));
    connect(m_list, &DataList::retryRequested, this, [this] { m_container.invalidate(accountingJournalsProvider); });
    connect(m_list, &DataList::selectionChanged, this, &JournalEntriesScreen::showLines);
    m_lineModel = new KitTableModel({{QStringLiteral("Account")}, {QStringLiteral("Amount"), kLedgerRight}}, this);
    m_lines = ledgerList(this, m_lineModel);
    m_lines->setEmptyState(presentation::icons::kReceipt, QStringLiteral("Choose an entry"),
                           QStringLiteral("Its lines show here."));
    m_lines->setColumnWidth(0, 320);
    m_lines->setMaximumHeight(220);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_list, 3);
    column->addWidget(m_lines, 1);
    frame->setBody(body);
    QPointer<JournalEntriesScreen> self(this);
    m_subscriptions.push_back(container.listen(
        accountingJournalsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<JournalEntry>> &next) {
            if (!self) {
                return;
            }
            self->m_journals = next.hasValue() ? *next.valueOrPrevious() : std::vector<JournalEntry> {};
            QList<QVariantList> rows;
            for (const auto &e : self->m_journals) {
                rows.push_back({e.entryNo, accountingDate(e.date), e.narration, e.sourceModule, accountingMoney(e.totalDebit())});
            }
            self->m_model->setRows(std::move(rows));
            ledgerShowAsync(self->m_list, next);
            self->showLines();
        },
        providers::ListenOptions {true}));
}

JournalEntriesScreen::~JournalEntriesScreen() = default;

void JournalEntriesScreen::showLines()
{
    const auto rows = m_list->selectedSourceRows();
    QList<QVariantList> lines;
    if (rows.size() == 1 && size_t(rows.front()) < m_journals.size()) {
        for (const auto &l : m_journals[size_t(rows.front())].lines) {
            lines.push_back({l.accountCode + QLatin1Char(' ') + l.accountName, ledgerDebitOrCredit(l.debit, l.credit)});
        }
    }
    m_lineModel->setRows(std::move(lines));
    m_lines->setReady();
}

void JournalEntriesScreen::post()
{
    const auto actor = ledgerActor(m_container);
    if (!actor || actor->schoolId.isEmpty() || !actor->canManage) {
        return;
    }
    const QString school = actor->schoolId;
    auto repository = m_container.read(accountingRepositoryProvider);
    const auto current = m_container.read(accountingAccountsProvider);
    const auto open = [this, school, repository](std::vector<Account> accounts) {
        presentation::FormDialog dialog(QStringLiteral("Post journal entry"), this);
        dialog.setObjectName(QStringLiteral("journalDialog"));
        auto *form = dialog.form();
        auto *narration = form->addTextField(QStringLiteral("narration"), QStringLiteral("Narration"));
        const auto accountBox = [&](const char *name, const QString &initial) {
            auto *box = new QComboBox;
            box->setObjectName(QString::fromLatin1(name));
            for (const auto &a : accounts) {
                box->addItem(a.code + QLatin1Char(' ') + a.name, a.code);
            }
            const int at = box->findData(initial);
            if (at >= 0) {
                box->setCurrentIndex(at);
            }
            return box;
        };
        auto *debitAccount = accountBox("journalDebitAccount", accounts.empty() ? QStringLiteral("1000") : accounts[0].code);
        form->addField(QStringLiteral("Debit account"), debitAccount);
        auto *debit = form->addTextField(QStringLiteral("debit"), QStringLiteral("Debit amount"));
        auto *creditAccount = accountBox("journalCreditAccount", accounts.size() < 2 ? QStringLiteral("5300") : accounts[1].code);
        form->addField(QStringLiteral("Credit account"), creditAccount);
        auto *credit = form->addTextField(QStringLiteral("credit"), QStringLiteral("Credit amount"));
        form->saveButton()->setLabel(QStringLiteral("Post"));
        connect(form, &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
        connect(form, &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
        if (!ledgerRunDialog(m_dialogs, &dialog)) {
            return;
        }
        bool ok = false;
        double d = debit->text().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            d = 0;
        }
        double c = credit->text().trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(c)) {
            c = d;
        }
        const auto nameOf = [&accounts](const QString &code) {
            for (const auto &a : accounts) {
                if (a.code == code) {
                    return a.name;
                }
            }
            return code;
        };
        const QString debitCode = debitAccount->currentData().toString().isEmpty() ? QStringLiteral("1000")
                                                                                    : debitAccount->currentData().toString();
        const QString creditCode = creditAccount->currentData().toString().isEmpty() ? QStringLiteral("5300")
                                                                                      : creditAccount->currentData().toString();
        std::vector<JournalLine> lines {
            JournalLine {debitCode, nameOf(debitCode), Money::fromRupees(d), Money(), QString()},
            JournalLine {creditCode, nameOf(creditCode), Money(), Money::fromRupees(c), QString()}};
        const QString typed = narration->text().trimmed();
        fireAndForget(repository->postJournal(school, Clock::instance().now(),
                                              typed.isEmpty() ? QStringLiteral("Manual journal") : typed, lines,
                                              QStringLiteral("manual"), std::nullopt),
                      QStringLiteral("LedgerJournal"), this, [this](Result<JournalEntry> posted) {
                          if (!posted) {
                              Toast::show(this, posted.error().message(), ToastKind::error, kLedgerToastMs);
                              return;
                          }
                          m_container.invalidate(accountingJournalsProvider);
                          m_container.invalidate(accountingTrialBalanceProvider);
                          m_container.invalidate(accountingIncomeStatementProvider);
                          Toast::show(this, QStringLiteral("Journal posted"), ToastKind::success, kLedgerToastMs);
                      });
    };
    if (current.hasValue() && !current.valueOrPrevious()->empty()) {
        open(*current.valueOrPrevious());
        return;
    }
    fireAndForget(repository->ensureDefaultChart(school), QStringLiteral("LedgerSeed"), this,
                  [this, school, repository, open](Result<std::vector<Account>>) {
                      m_container.invalidate(accountingAccountsProvider);
                      fireAndForget(repository->listAccounts(school), QStringLiteral("LedgerAccounts"), this, open);
                  });
}

// ---------------------------------------------------------------------------------------------------------

ExpenseIncomeScreen::ExpenseIncomeScreen(providers::ProviderContainer &container, bool expense, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_expense(expense)
{
    setObjectName(expense ? QStringLiteral("expenseScreen") : QStringLiteral("incomeScreen"));
    const bool allowed = ledgerMayManage(container);
    auto *frame = ledgerFrame(this, expense ? QStringLiteral("Expense Management") : QStringLiteral("Income Management"),
                              allowed);
    if (!allowed) {
        return;
    }
    auto *body = new QWidget;
    body->setMaximumWidth(560);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceM);
    m_amount = new presentation::VeltraTextField(QStringLiteral("Amount"));
    m_amount->setObjectName(QStringLiteral("ledgerAmount"));
    m_amount->setRequired(true);
    m_amount->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_amount);
    m_description = new presentation::VeltraTextField(QStringLiteral("Description"));
    m_description->setObjectName(QStringLiteral("ledgerDescription"));
    column->addWidget(m_description);
    m_viaBank = new QCheckBox(QStringLiteral("Via bank (off = cash)"));
    m_viaBank->setObjectName(QStringLiteral("ledgerViaBank"));
    column->addWidget(m_viaBank);
    m_post = new presentation::VeltraPrimaryButton(expense ? QStringLiteral("Post expense") : QStringLiteral("Post income"));
    m_post->setObjectName(QStringLiteral("ledgerPost"));
    connect(m_post, &QPushButton::clicked, this, &ExpenseIncomeScreen::submit);
    connect(m_amount, &presentation::VeltraTextField::submitted, this, &ExpenseIncomeScreen::submit);
    connect(m_description, &presentation::VeltraTextField::submitted, this, &ExpenseIncomeScreen::submit);
    column->addWidget(m_post);
    auto *note = new QLabel(QStringLiteral("Posts balanced double-entry journals to the General Ledger (does not create a "
                                           "second fees or payroll system)."));
    note->setWordWrap(true);
    note->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
    column->addWidget(note);
    column->addStretch(1);
    frame->setBody(ledgerScrolling(body));
}

void ExpenseIncomeScreen::submit()
{
    const auto actor = ledgerActor(m_container);
    if (!actor || actor->schoolId.isEmpty() || !actor->canManage || m_busy) {
        return;
    }
    bool ok = false;
    const double amount = m_amount->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(amount) || amount <= 0) {
        Toast::show(this, QStringLiteral("Enter a valid amount"), ToastKind::error, kLedgerToastMs);
        return;
    }
    m_busy = true;
    m_post->setLoading(true);
    const QString school = actor->schoolId;
    const QString typed = m_description->text().trimmed();
    const QString narration = typed.isEmpty() ? (m_expense ? QStringLiteral("Expense") : QStringLiteral("Income")) : typed;
    const bool viaBank = m_viaBank->isChecked();
    const AccountingEngine engine;
    const auto lines = m_expense ? engine.simpleExpenseLines(Money::fromRupees(amount), narration, viaBank)
                                 : engine.simpleIncomeLines(Money::fromRupees(amount), narration, viaBank);
    auto repository = m_container.read(accountingRepositoryProvider);
    const QString module = m_expense ? QStringLiteral("expense") : QStringLiteral("income");
    fireAndForget(repository->ensureDefaultChart(school), QStringLiteral("LedgerSeed"), this,
                  [this, repository, school, narration, lines, module](Result<std::vector<Account>>) {
                      fireAndForget(repository->postJournal(school, Clock::instance().now(), narration, lines, module,
                                                            std::nullopt),
                                    QStringLiteral("LedgerPost"), this, [this](Result<JournalEntry> posted) {
                                        m_busy = false;
                                        m_post->setLoading(false);
                                        if (!posted) {
                                            Toast::show(this, posted.error().message(), ToastKind::error, kLedgerToastMs);
                                            return;
                                        }
                                        Toast::show(this, m_expense ? QStringLiteral("Expense posted") : QStringLiteral("Income posted"),
                                                    ToastKind::success, kLedgerToastMs);
                                        m_container.invalidate(accountingJournalsProvider);
                                        m_container.invalidate(accountingIncomeStatementProvider);
                                        m_container.invalidate(accountingCashBookProvider);
                                        m_container.invalidate(accountingBankBookProvider);
                                        m_amount->setText({});
                                        m_description->setText({});
                                    });
                  });
}

// ---------------------------------------------------------------------------------------------------------

CashBankBookScreen::CashBankBookScreen(providers::ProviderContainer &container, bool bank, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(bank ? QStringLiteral("bankBookScreen") : QStringLiteral("cashBookScreen"));
    const QString title = bank ? QStringLiteral("Bank Book") : QStringLiteral("Cash Book");
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, title, allowed);
    if (!allowed) {
        return;
    }
    const auto &provider = bank ? accountingBankBookProvider : accountingCashBookProvider;
    frame->setRefreshAction([&container, &provider] { container.invalidate(provider); });
    m_model = new KitTableModel({{QStringLiteral("Entry")},
                                 {QStringLiteral("Date")},
                                 {QStringLiteral("Narration")},
                                 {QStringLiteral("Voucher total"), kLedgerRight}},
                                this);
    m_list = ledgerList(this, m_model);
    m_list->setColumnWidth(0, 170);
    m_list->setColumnWidth(1, 110);
    m_list->setColumnWidth(2, 320);
    m_list->setEmptyState(presentation::icons::kWallet, QStringLiteral("No ") + title + QStringLiteral(" entries"), QString());
    frame->setBody(m_list);
    QPointer<CashBankBookScreen> self(this);
    m_subscriptions.push_back(container.listen(
        provider,
        [self](const auto &, const providers::AsyncValue<std::vector<JournalEntry>> &next) {
            if (!self) {
                return;
            }
            QList<QVariantList> rows;
            if (next.hasValue()) {
                for (const auto &e : *next.valueOrPrevious()) {
                    rows.push_back({e.entryNo, accountingDate(e.date), e.narration, accountingMoney(e.totalDebit())});
                }
            }
            self->m_model->setRows(std::move(rows));
            ledgerShowAsync(self->m_list, next);
        },
        providers::ListenOptions {true}));
}

CashBankBookScreen::~CashBankBookScreen() = default;

// ---------------------------------------------------------------------------------------------------------

FinancialStatementsScreen::FinancialStatementsScreen(providers::ProviderContainer &container, const QString &initial,
                                                     QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("financialStatementsScreen"));
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, QStringLiteral("Financial Statements"), allowed);
    if (!allowed) {
        return;
    }
    m_mode = initial == QLatin1String("trial-balance") ? Mode::trialBalance
        : initial == QLatin1String("ledgers-gl")       ? Mode::ledger
                                                       : Mode::profitAndLoss;
    frame->setRefreshAction([this] { refresh(); });
    m_chips = new QButtonGroup(this);
    const char *const names[] = {"P&L", "Balance Sheet", "Trial Balance", "Ledger"};
    for (int i = 0; i < 4; ++i) {
        auto *chip = new QPushButton(QString::fromLatin1(names[i]).replace(QLatin1Char('&'), QStringLiteral("&&")));
        chip->setObjectName(QStringLiteral("statementChip:") + QString::fromLatin1(names[i]));
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setChecked(i == int(m_mode));
        m_chips->addButton(chip, i);
        frame->addFilter(chip);
    }
    connect(m_chips, &QButtonGroup::idClicked, this, [this](int id) { setMode(Mode(id)); });
    m_account = new QComboBox;
    m_account->setObjectName(QStringLiteral("statementAccount"));
    m_account->setMinimumWidth(260);
    m_account->setToolTip(QStringLiteral("Account"));
    frame->addFilter(m_account);
    connect(m_account, &QComboBox::activated, this, [this](int index) { chooseAccount(m_account->itemData(index).toString()); });
    m_headline = new QLabel;
    m_headline->setObjectName(QStringLiteral("statementHeadline"));
    m_headline->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
    m_headline->setContentsMargins(12, 12, 12, 4);
    m_model = new KitTableModel({{QStringLiteral("Account")},
                                 {QStringLiteral("Details")},
                                 {QStringLiteral("Debit"), kLedgerRight},
                                 {QStringLiteral("Credit"), kLedgerRight},
                                 {QStringLiteral("Amount"), kLedgerRight}},
                                this);
    m_list = ledgerList(this, m_model);
    m_list->setColumnWidth(0, 300);
    m_list->setColumnWidth(1, 200);
    m_list->setColumnWidth(2, 180);
    m_list->setColumnWidth(3, 180);
    connect(m_list, &DataList::retryRequested, this, &FinancialStatementsScreen::refresh);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_headline);
    column->addWidget(m_list, 1);
    frame->setBody(body);

    QPointer<FinancialStatementsScreen> self(this);
    const auto rerender = [self](const auto &, const auto &) {
        if (self) {
            self->render();
        }
    };
    m_subscriptions.push_back(container.listen(
        accountingAccountsProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<Account>> &next) {
            if (!self) {
                return;
            }
            self->m_accounts = next.hasValue() ? *next.valueOrPrevious() : std::vector<Account> {};
            QSignalBlocker block(self->m_account);
            self->m_account->clear();
            for (const auto &a : self->m_accounts) {
                self->m_account->addItem(a.code + QLatin1Char(' ') + a.name, a.code);
            }
            if (self->m_chosen.isEmpty() && !self->m_accounts.empty()) {
                self->chooseAccount(self->m_accounts.front().code);
                return;
            }
            self->m_account->setCurrentIndex(self->m_account->findData(self->m_chosen));
            self->render();
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(accountingTrialBalanceProvider, rerender, providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(accountingIncomeStatementProvider, rerender, providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(accountingBalanceSheetProvider, rerender, providers::ListenOptions {true}));
    render();
}

FinancialStatementsScreen::~FinancialStatementsScreen() = default;

QString FinancialStatementsScreen::headline() const
{
    return m_headline ? m_headline->text() : QString();
}

void FinancialStatementsScreen::setMode(Mode mode)
{
    m_mode = mode;
    if (auto *chip = m_chips->button(int(mode))) {
        chip->setChecked(true);
    }
    render();
}

void FinancialStatementsScreen::chooseAccount(const QString &code)
{
    m_chosen = code;
    m_account->setCurrentIndex(m_account->findData(code));
    readLedger();
}

void FinancialStatementsScreen::refresh()
{
    m_container.invalidate(accountingAccountsProvider);
    m_container.invalidate(accountingTrialBalanceProvider);
    m_container.invalidate(accountingIncomeStatementProvider);
    m_container.invalidate(accountingBalanceSheetProvider);
    readLedger();
}

// The account's ledger is read once per choice or refresh and kept for the repaints in between.
void FinancialStatementsScreen::readLedger()
{
    m_movements.clear();
    m_ledgerError.clear();
    const QString school = m_container.read(accountingSchoolIdProvider);
    if (m_chosen.isEmpty() || school.isEmpty()) {
        render();
        return;
    }
    m_ledgerLoading = true;
    ++m_ledgerReads;
    render();
    auto repository = m_container.read(accountingRepositoryProvider);
    const QString code = m_chosen;
    fireAndForget(repository->ledger(school, code), QStringLiteral("LedgerAccount"), this,
                  [this, code](Result<std::vector<LedgerMovement>> movements) {
                      if (code != m_chosen) {
                          return;
                      }
                      m_ledgerLoading = false;
                      if (!movements) {
                          m_ledgerError = movements.error().message();
                      } else {
                          m_movements = *movements;
                      }
                      render();
                  });
}

void FinancialStatementsScreen::render()
{
    m_account->setVisible(m_mode == Mode::ledger);
    // Columns: account, details (class or narration), debit, credit, amount (or running balance).
    const bool statement = m_mode == Mode::profitAndLoss || m_mode == Mode::balanceSheet;
    m_list->setColumnVisible(1, !statement);
    m_list->setColumnVisible(2, !statement);
    m_list->setColumnVisible(3, !statement);
    m_list->setColumnVisible(4, m_mode != Mode::trialBalance);
    QList<QVariantList> rows;
    const QString none;
    const auto loadingOrError = [this](const auto &value) {
        if (value.isLoading() && !value.hasValue()) {
            m_list->setLoading();
            return true;
        }
        if (value.error() && !value.hasValue()) {
            m_list->setError(value.error()->message());
            return true;
        }
        return false;
    };
    const auto section = [&rows](const QString &heading, const std::vector<StatementLine> &lines, const QString &totalLabel,
                                 Money total) {
        rows.push_back({heading, QString(), QString(), QString(), QString()});
        for (const auto &l : lines) {
            rows.push_back({QStringLiteral("    ") + l.code + QLatin1Char(' ') + l.name, QString(), QString(), QString(),
                            accountingMoney(l.amount)});
        }
        rows.push_back({totalLabel, QString(), QString(), QString(), accountingMoney(total)});
    };
    QString headline;
    QString empty;
    switch (m_mode) {
    case Mode::trialBalance: {
        const auto value = m_container.read(accountingTrialBalanceProvider);
        if (loadingOrError(value)) {
            m_headline->clear();
            return;
        }
        Money debit;
        Money credit;
        for (const auto &r : *value.valueOrPrevious()) {
            debit += r.debit;
            credit += r.credit;
            rows.push_back({r.code + QLatin1Char(' ') + r.name, AccountTypeX::label(r.type),
                            r.debit.isPositive() ? QStringLiteral("Dr ") + accountingMoney(r.debit) : QString(),
                            r.debit.isPositive() ? QString() : QStringLiteral("Cr ") + accountingMoney(r.credit), QString()});
        }
        if (!rows.isEmpty()) {
            headline = QStringLiteral("Total Dr ") + accountingMoney(debit) + QString::fromUtf8(" \u00b7 Cr ") + accountingMoney(credit);
        }
        empty = QStringLiteral("No balances");
        break;
    }
    case Mode::profitAndLoss: {
        const auto value = m_container.read(accountingIncomeStatementProvider);
        if (loadingOrError(value)) {
            m_headline->clear();
            return;
        }
        const auto &statement = *value.valueOrPrevious();
        if (statement) {
            section(QStringLiteral("Income"), statement->income, QStringLiteral("Total income"), statement->totalIncome);
            section(QStringLiteral("Expenses"), statement->expenses, QStringLiteral("Total expenses"), statement->totalExpense);
            rows.push_back({QStringLiteral("Net surplus / (deficit)"), QString(), QString(), QString(),
                            accountingMoney(statement->netSurplus)});
            headline = QStringLiteral("Net surplus / (deficit): ") + accountingMoney(statement->netSurplus);
        }
        empty = QStringLiteral("Unavailable");
        break;
    }
    case Mode::balanceSheet: {
        const auto value = m_container.read(accountingBalanceSheetProvider);
        if (loadingOrError(value)) {
            m_headline->clear();
            return;
        }
        const auto &sheet = *value.valueOrPrevious();
        if (sheet) {
            section(QStringLiteral("Assets"), sheet->assets, QStringLiteral("Total Assets"), sheet->totalAssets);
            section(QStringLiteral("Liabilities"), sheet->liabilities, QStringLiteral("Total Liabilities"), sheet->totalLiabilities);
            section(QStringLiteral("Equity"), sheet->equity, QStringLiteral("Total Equity"), sheet->totalEquity);
            rows.push_back({QStringLiteral("Liabilities + Equity"), QString(), QString(), QString(),
                            accountingMoney(sheet->totalLiabilities + sheet->totalEquity)});
            headline = QStringLiteral("Total Assets ") + accountingMoney(sheet->totalAssets)
                + QString::fromUtf8(" \u00b7 Liabilities + Equity ") + accountingMoney(sheet->totalLiabilities + sheet->totalEquity);
        }
        empty = QStringLiteral("Unavailable");
        break;
    }
    case Mode::ledger: {
        const auto accounts = m_container.read(accountingAccountsProvider);
        if (loadingOrError(accounts)) {
            m_headline->clear();
            return;
        }
        if (m_chosen.isEmpty()) {
            empty = QStringLiteral("Select account");
        } else if (m_container.read(accountingSchoolIdProvider).isEmpty()) {
            empty = QStringLiteral("No school");
        } else if (m_ledgerLoading) {
            m_headline->clear();
            m_list->setLoading();
            return;
        } else if (!m_ledgerError.isEmpty()) {
            m_headline->clear();
            m_model->setRows({});
            m_list->setError(m_ledgerError);
            return;
        } else {
            for (const auto &m : m_movements) {
                const bool opening = m.ref == QLatin1String("OPEN");
                rows.push_back({m.ref + QString::fromUtf8(" \u00b7 ")
                                    + (opening ? SafeDate::shownDate(QDate(1970, 1, 1)) : accountingDate(m.date)),
                                m.narration, m.debit.isPositive() ? QStringLiteral("Dr ") + accountingMoney(m.debit) : QString(),
                                m.credit.isPositive() ? QStringLiteral("Cr ") + accountingMoney(m.credit) : QString(),
                                QStringLiteral("Bal ") + accountingMoney(m.balance)});
            }
            if (!m_movements.empty()) {
                headline = m_account->currentText();
            }
            empty = QStringLiteral("No movements");
        }
        break;
    }
    }
    m_headline->setText(headline);
    m_headline->setVisible(!headline.isEmpty());
    m_list->setEmptyState(presentation::icons::kAccountBalance, empty, QString());
    m_model->setRows(std::move(rows));
    m_list->setReady();
}

// ---------------------------------------------------------------------------------------------------------

AccountingDashboardScreen::AccountingDashboardScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("accountingDashboardScreen"));
    const bool allowed = ledgerMayView(container);
    auto *frame = ledgerFrame(this, QStringLiteral("Income & Expense Register"), allowed);
    if (!allowed) {
        return;
    }
    if (ledgerMayManage(container)) {
        frame->addAction(QStringLiteral("Add Transaction"), [this] { addTransaction(); }, ScreenFrame::ActionKind::primary,
                         presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
            ->setObjectName(QStringLiteral("legacyAdd"));
    }
    frame->setRefreshAction([this] { retry(); });
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceL);
    auto *stats = new presentation::ResponsiveStatGrid;
    const struct
    {
        const char *title;
        theme::Accent accent;
    } cards[] = {{"Total Income", theme::Accent::green}, {"Total Expense", theme::Accent::red}, {"Net Balance", theme::Accent::blue}};
    for (const auto &c : cards) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromLatin1(c.title), QString::fromUtf8("\u20b90.00"),
                                                         presentation::icons::kWallet);
        card->setObjectName(QStringLiteral("legacyFigure:") + QString::fromLatin1(c.title));
        card->setAccent(c.accent);
        stats->addWidget(card);
        m_cards.push_back(card);
    }
    column->addWidget(stats);
    m_model = new KitTableModel({{QStringLiteral("Description")},
                                 {QStringLiteral("Category")},
                                 {QStringLiteral("Date")},
                                 {QStringLiteral("Amount"), kLedgerRight, {},
                                  [](const QVariant &v) -> std::optional<theme::Accent> {
                                      return v.toString().startsWith(QLatin1Char('+')) ? theme::Accent::green : theme::Accent::red;
                                  }}},
                                this);
    m_list = ledgerList(this, m_model);
    m_list->setColumnWidth(0, 320);
    m_list->setColumnWidth(1, 140);
    m_list->setColumnWidth(2, 140);
    m_list->setEmptyState(presentation::icons::kInbox, QStringLiteral("No transactions"),
                          QStringLiteral("Add income or expense to get started."));
    if (ledgerMayManage(container)) {
        m_list->emptyState()->setAction(QStringLiteral("Add Transaction"), [this] { addTransaction(); });
    }
    connect(m_list, &DataList::retryRequested, this, &AccountingDashboardScreen::retry);
    column->addWidget(m_list, 1);
    frame->setBody(body);
    listen();
}

AccountingDashboardScreen::~AccountingDashboardScreen() = default;

QString AccountingDashboardScreen::figure(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled(m_cards, title));
}

void AccountingDashboardScreen::retry()
{
    ++m_retries;
    listen();
}

void AccountingDashboardScreen::listen()
{
    const QString school = m_container.read(accountingSchoolIdProvider);
    m_registration.reset();
    if (school.isEmpty()) {
        m_list->setEmptyState(presentation::icons::kInbox, QStringLiteral("No school assigned"),
                              QStringLiteral("Your account is not linked to a school. Contact Super Admin."));
        m_model->setRows({});
        m_list->setReady();
        return;
    }
    m_list->setLoading();
    auto documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    QPointer<AccountingDashboardScreen> self(this);
    // Sorted here, newest first: the register is small and needs no index on the date.
    auto registration = documents->listenQuery(
        platform::Query(QStringLiteral("accounting_transactions")).whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString())),
        [self](const platform::PlatformResult<platform::QuerySnapshot> &snapshot) {
            if (!self) {
                return;
            }
            if (!snapshot) {
                self->m_list->setError(snapshot.error().toString());
                return;
            }
            struct Row
            {
                std::optional<QDateTime> date;
                QVariantList cells;
            };
            std::vector<Row> list;
            Money income;
            Money expense;
            for (const auto &doc : snapshot->docs) {
                const bool isIncome = json::getString(doc.data, "type") == QLatin1String("Income");
                const auto amountValue = doc.data.find("amount");
                const bool numeric = amountValue != doc.data.end() && amountValue->is_number();
                const Money amount = numeric ? Money::fromRupees(amountValue->get<double>()) : Money();
                (isIncome ? income : expense) += amount;
                const auto found = doc.data.find("date");
                const auto stamp = found != doc.data.end() ? platform::cloud::asTimestamp(*found) : std::nullopt;
                Row row;
                if (stamp) {
                    row.date = stamp->toDateTime();
                }
                const QString when = row.date ? SafeDate::shownDate(row.date->toLocalTime().date())
                                              : QString();
                row.cells = {json::getString(doc.data, "description"), json::getString(doc.data, "category"), when,
                             (isIncome ? QStringLiteral("+ ") : QStringLiteral("- ")) + accountingMoney(amount)};
                list.push_back(std::move(row));
            }
            std::stable_sort(list.begin(), list.end(), [](const Row &a, const Row &b) {
                return a.date.value_or(QDateTime()) > b.date.value_or(QDateTime());
            });
            QList<QVariantList> rows;
            for (auto &r : list) {
                rows.push_back(std::move(r.cells));
            }
            self->m_cards[0]->setValue(accountingMoney(income));
            self->m_cards[1]->setValue(accountingMoney(expense));
            self->m_cards[2]->setValue(accountingMoney(income - expense));
            self->m_model->setRows(std::move(rows));
            self->m_list->setReady();
        });
    m_registration = std::make_unique<platform::ListenerRegistration>(std::move(registration));
}

void AccountingDashboardScreen::save(const QString &type, const QString &category, const QString &amountText,
                                     const QString &description, std::function<void(bool, QString)> done)
{
    if (amountText.trimmed().isEmpty() || description.trimmed().isEmpty()) {
        done(false, QStringLiteral("Amount and description are required"));
        return;
    }
    const auto actor = ledgerActor(m_container);
    if (!actor || actor->schoolId.isEmpty()) {
        done(false, QStringLiteral("No school assigned to your account"));
        return;
    }
    bool ok = false;
    const double amount = amountText.trimmed().toDouble(&ok);
    // The register adds money in or out; a sign or a zero would turn one into the other.
    if (!ok || !std::isfinite(amount) || !Money::fromRupees(amount).isPositive()) {
        done(false, QStringLiteral("Enter a valid amount"));
        return;
    }
    if (!actor->canManage) {
        done(false, QStringLiteral("permission-denied: your role may not add transactions"));
        return;
    }
    m_saving = true;
    Json doc = Json::object();
    doc["schoolId"] = actor->schoolId.toStdString();
    doc["type"] = type.toStdString();
    doc["category"] = category.toStdString();
    doc["amount"] = Money::fromRupees(amount).rupees();
    doc["description"] = description.toStdString();
    doc["date"] = platform::cloud::timestampValue(Timestamp::now());
    doc["createdBy"] = actor->uid.toStdString();
    auto documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    fireAndForget(documents->add(QStringLiteral("accounting_transactions"), std::move(doc)), QStringLiteral("LegacyAdd"), this,
                  [this, done](platform::PlatformResult<QString> added) {
                      m_saving = false;
                      if (!added) {
                          done(false, QStringLiteral("Failed to add transaction: ") + added.error().toString());
                          return;
                      }
                      done(true, QStringLiteral("Transaction Added"));
                  });
}

void AccountingDashboardScreen::addTransaction()
{
    presentation::FormDialog dialog(QStringLiteral("Add Transaction"), this);
    dialog.setObjectName(QStringLiteral("legacyDialog"));
    auto *form = dialog.form();
    auto *type = new QComboBox;
    type->setObjectName(QStringLiteral("legacyType"));
    type->addItems({QStringLiteral("Income"), QStringLiteral("Expense")});
    form->addField(QStringLiteral("Type"), type);
    auto *category = new QComboBox;
    category->setObjectName(QStringLiteral("legacyCategory"));
    category->addItems({QStringLiteral("General"), QStringLiteral("Salary"), QStringLiteral("Maintenance"),
                        QStringLiteral("Utilities"), QStringLiteral("Events")});
    form->addField(QStringLiteral("Category"), category);
    auto *amount = form->addTextField(QStringLiteral("amount"), QStringLiteral("Amount"),
                                      presentation::requiredField(QStringLiteral("Amount and description are required")));
    auto *description = form->addTextField(QStringLiteral("description"), QStringLiteral("Description"),
                                           presentation::requiredField(QStringLiteral("Amount and description are required")));
    QPointer<QDialog> guard(&dialog);
    connect(form, &presentation::FormView::saveRequested, &dialog, [this, form, type, category, amount, description, guard] {
        form->setSaving(true);
        save(type->currentText(), category->currentText(), amount->text(), description->text(),
             [this, form, guard](bool saved, QString message) {
                 if (!guard) {
                     return;
                 }
                 form->setSaving(false);
                 if (!saved) {
                     form->setFormError(message);
                     Toast::show(this, message, ToastKind::error, kLedgerToastMs);
                     return;
                 }
                 Toast::show(this, message, ToastKind::success, kLedgerToastMs);
                 guard->accept();
             });
    });
    connect(form, &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    ledgerRunDialog(m_dialogs, &dialog);
}

} // namespace veltra::accounting
