// The general ledger's screens, offscreen, over the embedded back end and the local store, on the worked
// example of a school's year.
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/form_view.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_text_field.h"
#include "core/providers/providers.h"
#include "core/theme/app_theme.h"
#include "features/accounting/domain/accounting_engine.h"
#include "features/accounting/presentation/accounting_providers.h"
#include "features/accounting/presentation/accounting_screens.h"
#include "core/session/auth_notifier.h"
#include "core/session/auth_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "ledger_backend_fixture.h"
#include "support/gallery_themes.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QTableView>

using namespace veltra;
using namespace veltra::accounting;
using namespace veltra::test;

namespace {

// The same id goes into the provider override, the signed-in user and the seeded ledger data. If
// these differed, the screens would read another school's ledger than the one the tests fill.
const QString kScreensSchool = QStringLiteral("s1");

// Each test builds a real screen on a provider container whose document store, ledger repository,
// school id and session are replaced by the fixture's own. Data written through the repository, or
// by the screen itself, is then checked twice: in what the widgets show and in the documents that
// reach the cloud store. Screens load asynchronously, so most checks first wait for a row count,
// panel or text.
class AccountingScreensTest : public LedgerBackendTest
{
protected:
    // The base fixture goes first because the overrides take their store and repository from it,
    // and signIn comes last because it reads the auth notifier out of the finished container.
    void SetUp() override
    {
        LedgerBackendTest::SetUp();
        auto repo = repository();
        container = std::make_unique<providers::ProviderContainer>(std::vector<providers::Override> {
            saas::firebaseFirestoreInstanceProvider.overrideWithValue(std::shared_ptr<platform::DocumentStore>(cloud)),
            accountingRepositoryProvider.overrideWithValue(std::shared_ptr<AccountingRepository>(repo)),
            auth::effectiveSchoolIdProvider.overrideWithValue(std::optional<QString>(kScreensSchool)),
            auth::authProvider.overrideWith([](providers::Ref &) {
                // The notifier gets null collaborators, as the tests never log in through it:
                // signIn writes the session state straight into it.
                return std::make_unique<auth::AuthNotifier>(nullptr, nullptr, nullptr, auth::AuthEnvironment {});
            })});
        signIn(auth::UserRole::accountant);
    }
    // The screen goes before the container it was built with a reference to, and both go before
    // the base fixture takes down the back end behind them.
    void TearDown() override
    {
        screen.reset();
        container.reset();
        LedgerBackendTest::TearDown();
    }

    // Can be called again in the middle of a test to change role. The uid stays "acc1" whatever
    // the role, and the legacy register test expects that value as createdBy.
    void signIn(auth::UserRole role)
    {
        auth::AppUser user;
        user.uid = QStringLiteral("acc1");
        user.firstName = QStringLiteral("Meena");
        user.role = role;
        user.schoolId = kScreensSchool;
        container->read(auth::authProvider.notifier()).setState(auth::AuthState::authenticated(user));
    }

    // The worked example: capital, two fees, a payroll run reversed and run again, a library fine, a cash
    // expense and a void entry.
    void postWorkedExample()
    {
        auto repo = repository();
        const AccountingEngine engine;
        // The chart comes first, so that the account codes named in the lines below exist when the
        // entries are posted.
        ASSERT_TRUE(ledgerRun(repo->ensureDefaultChart(kScreensSchool)).has_value());
        int day = 1;
        // Each call takes the next day, so the nine entries are dated 1 to 9 April 2026 in posting
        // order. A failed post is reported with EXPECT because the fatal ASSERT macros need a
        // function that returns void, and this lambda returns the entry's id.
        const auto post = [&](std::vector<JournalLine> lines, const char *module) {
            auto posted = ledgerRun(repo->postJournal(kScreensSchool, QDateTime(QDate(2026, 4, day++), QTime(9, 0)),
                                                      QString::fromLatin1(module), std::move(lines), QString::fromLatin1(module)));
            EXPECT_TRUE(posted.has_value()) << posted.error().message().toStdString();
            return posted ? posted->id : QString();
        };
        post({line("1010", 500000, 0), line("3000", 0, 500000)}, "manual");
        post(engine.feeReceiptLines(money(1500), {}, false), "fees");
        post(engine.feeReceiptLines(money(12345.67), {}, true), "fees");
        post(engine.payrollLines(money(25613.63), {}), "payroll");
        // Mirrors the payroll entry before it, with bank debited and salaries credited. Together
        // with the next run, three payroll entries leave a single 25,613.63 in expenses.
        post({line("1010", 25613.63, 0), line("5000", 0, 25613.63)}, "payroll");
        post(engine.payrollLines(money(25613.63), {}), "payroll");
        post(engine.simpleIncomeLines(money(35), {}, false), "library");
        post(engine.simpleExpenseLines(money(1234.56), {}, false), "expense");
        const QString voided = post({line("5300", 999.99, 0), line("1000", 0, 999.99)}, "manual");
        // The status is changed directly in the stored document rather than through the
        // repository. The reports must then leave this entry out: counting it would raise expenses
        // from 26,848.19 to 27,848.18.
        ASSERT_TRUE(ledgerRun(embedded->update(QStringLiteral("fin_journal_entries/") + voided, Json {{"status", "void"}})).has_value());
    }

    // Takes ownership of the widget and deletes the screen opened before it, so pointers to the
    // earlier screen or its fields must not be used after this call. The new screen is already
    // constructed when the old one goes.
    template<typename W> W *open(W *widget)
    {
        screen.reset(widget);
        screen->resize(1100, 760);
        screen->show();
        return widget;
    }
    // Looks in the current screen's window and takes the last toast found there, or gives an empty
    // string if there is none. Toasts of a screen that open has replaced are gone with it, so they
    // can't satisfy a later wait.
    QString toast()
    {
        const auto toasts = screen->window()->findChildren<presentation::Toast *>();
        return toasts.isEmpty() ? QString() : toasts.last()->text();
    }
    // Reads the list's source model rather than its view, so row and column are the model's own
    // positions, whatever the view does with them. An index out of range yields an empty string.
    static QString cell(presentation::DataList *list, int row, int column)
    {
        auto *model = list->sourceModel();
        return model->data(model->index(row, column)).toString();
    }
    static QStringList column(presentation::DataList *list, int c)
    {
        QStringList texts;
        for (int row = 0; row < list->sourceModel()->rowCount(); ++row) {
            texts << cell(list, row, c);
        }
        return texts;
    }
    // Finds the field by its visible label, which must match exactly, and fills the first match. A
    // label that is not found fails the test but does not stop it, so the dialog runner still
    // returns.
    static void type(QDialog *dialog, const char *label, const QString &text)
    {
        for (auto *field : dialog->findChildren<presentation::VeltraTextField *>()) {
            if (field->label() == QString::fromUtf8(label)) {
                field->setText(text);
                return;
            }
        }
        ADD_FAILURE() << "no field " << label;
    }
    // Counts the documents in the cloud store, so an entry saved only locally would not be
    // included, while a void one would.
    size_t journals() { return cloudDocs("fin_journal_entries").size(); }

    std::unique_ptr<providers::ProviderContainer> container;
    std::unique_ptr<QWidget> screen;
};

} // namespace

// Money as everywhere in the program: ₹, Indian grouping in lakhs and crores, two decimals.
TEST(AccountingText, MoneyHasIndianGroupingAndTwoDecimals)
{
    const struct
    {
        double rupees;
        const char *text;
    } cases[] = {{1250, "\u20b91,250.00"}, {0, "\u20b90.00"},        {13880.67, "\u20b913,880.67"},
                 {-50, "-\u20b950.00"},    {999.5, "\u20b9999.50"},  {1234567.891, "\u20b912,34,567.89"},
                 {124000, "\u20b91,24,000.00"}, {-12345678, "-\u20b91,23,45,678.00"}};
    for (const auto &c : cases) {
        EXPECT_EQ(accountingMoney(money(c.rupees)), QString::fromUtf8(c.text)) << c.rupees;
    }
    EXPECT_EQ(accountingDate(QDateTime(QDate(2026, 4, 5), QTime(10, 0))), QStringLiteral("05/04/2026"));
    EXPECT_EQ(accountingDate(std::nullopt), QStringLiteral("-"));
}

TEST_F(AccountingScreensTest, HubShowsTheSnapshotOfTheWorkedExample)
{
    postWorkedExample();
    QStringList went;
    auto *hub = open(new AccountingHubScreen(*container, [&went](const QString &to) { went << to; }));
    ASSERT_TRUE(waitUntil([&] { return hub->snapshotText().contains(QStringLiteral("Trial balance")); }))
        << hub->snapshotText().toStdString();
    // Income is 1,500 + 12,345.67 + 35 and the surplus is 13,880.67 - 26,848.19. The trial balance
    // sums the net balance of each account, not every movement: debits are 300.44 + 486,732.04 +
    // 26,848.19 and credits 500,000 + 13,880.67, both 5,13,880.67.
    EXPECT_EQ(hub->snapshotText(), QString::fromUtf8("Income: \u20b913,880.67\nExpenses: \u20b926,848.19\n"
                                                     "Net surplus: -\u20b912,967.52\n"
                                                     "Trial balance Dr \u20b95,13,880.67 / Cr \u20b95,13,880.67"));
    // Tiles are counted by the prefix of their object names, so adding or removing a tile on the
    // hub changes this number.
    EXPECT_EQ(hub->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^accountingTile:"))).size(), 10);
}

TEST_F(AccountingScreensTest, FamiliesAndOtherRolesSeePermissionDeniedAndNothingIsSeeded)
{
    for (auto role : {auth::UserRole::parent, auth::UserRole::student, auth::UserRole::teacher}) {
        signIn(role);
        // All seven screens are constructed before the first is opened, so a screen that seeded
        // the chart from its constructor would be caught as well. Each is handed over to the
        // fixture when its turn comes.
        for (QWidget *widget : std::initializer_list<QWidget *> {
                 new AccountingHubScreen(*container, {}), new ChartOfAccountsScreen(*container),
                 new JournalEntriesScreen(*container), new ExpenseIncomeScreen(*container, true),
                 new CashBankBookScreen(*container, false), new FinancialStatementsScreen(*container, QStringLiteral("statements")),
                 new AccountingDashboardScreen(*container)}) {
            open(widget);
            auto *denied = widget->findChild<presentation::ErpEmptyState *>(QStringLiteral("accountingDenied"));
            ASSERT_NE(denied, nullptr) << widget->objectName().toStdString() << int(role);
            EXPECT_EQ(denied->title(), QStringLiteral("Permission denied"));
        }
    }
    // The expected result is that nothing happens, so there is no condition to wait for. Turning
    // the event loop a few times gives queued work the chance to run before the store is checked
    // for seeded accounts.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(cloudDocs("fin_accounts").empty());
}

TEST_F(AccountingScreensTest, ChartIsSeededOnOpeningAndAddsAccountsButNotAnExistingCode)
{
    auto *chart = open(new ChartOfAccountsScreen(*container));
    // Nothing is seeded by the test itself: the eleven default accounts appear because an
    // accountant opened the screen.
    ASSERT_TRUE(waitUntil([&] { return chart->list()->sourceModel()->rowCount() == 11; }));
    EXPECT_EQ(cell(chart->list(), 0, 0), QStringLiteral("1000"));
    EXPECT_EQ(cell(chart->list(), 0, 2), QString::fromUtf8("Asset \u00b7 Cash \u00b7 System"));
    const auto add = [&](const char *code, const char *name) {
        // Stands in for running the dialog modally, which would block the test: it fills in the
        // fields and returns true as if the user had confirmed. The two pointers are captured by
        // value because the runner stays stored in the screen after this lambda returns.
        chart->setDialogRunner([code, name](QDialog *dialog) {
            type(dialog, "Code", QString::fromLatin1(code));
            type(dialog, "Name", QString::fromLatin1(name));
            return true;
        });
        chart->addAccount();
    };
    add("5400", "Sports Equipment");
    ASSERT_TRUE(waitUntil([&] { return chart->list()->sourceModel()->rowCount() == 12; }));
    // The list's contains compares whole cells, so this needs a row that reads just "Expense",
    // without the "System" mark that the seeded cash account carries.
    EXPECT_TRUE(column(chart->list(), 2).contains(QStringLiteral("Expense")));
    EXPECT_EQ(toast(), QStringLiteral("Account saved"));
    add("1000", "Another cash");
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Account code already exists"); })) << toast().toStdString();
    // Eleven seeded accounts and 5400 make twelve. The refused second 1000 must neither add a
    // document nor replace the first.
    EXPECT_EQ(cloudDocs("fin_accounts").size(), 12u);
}

TEST_F(AccountingScreensTest, ManualJournalPostsBalancedEntriesAndShowsTheEnginesRefusals)
{
    // This local pointer hides the fixture's member of the same name inside the test. Both refer
    // to the same widget, so toast() still looks in the right window.
    auto *screen = open(new JournalEntriesScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return screen->list()->visiblePanel() == QStringLiteral("empty"); }));
    // A blank credit takes the debit's amount, so 500 alone posts 500 against 500. Typed amounts
    // are kept as given, so 500 and 400 reach the balance check and are refused. The journal count
    // is a running total, which must stay at 1 after both refusals.
    const struct
    {
        const char *debit;
        const char *credit;
        const char *toast;
        size_t journals;
    } cases[] = {{"500", "", "Journal posted", 1},
                 {"500", "400", "debit=500.0 credit=400.0", 1},
                 {"", "", "A line must have debit or credit", 1}};
    for (const auto &c : cases) {
        // Capturing by reference works here because c refers to an element of cases, which lives
        // until the test ends, longer than the screen needs the runner.
        screen->setDialogRunner([&c](QDialog *dialog) {
            type(dialog, "Debit amount", QString::fromLatin1(c.debit));
            type(dialog, "Credit amount", QString::fromLatin1(c.credit));
            return true;
        });
        screen->post();
        ASSERT_TRUE(waitUntil([&] { return toast().contains(QString::fromLatin1(c.toast)); }))
            << c.debit << "/" << c.credit << ": " << toast().toStdString();
        EXPECT_EQ(journals(), c.journals) << c.debit << "/" << c.credit;
    }
    ASSERT_TRUE(waitUntil([&] { return screen->list()->sourceModel()->rowCount() == 1; }));
    EXPECT_EQ(cell(screen->list(), 0, 2), QStringLiteral("Manual journal"));
    // The lines panel follows the selected journal, so a row must be selected before its lines can
    // be read. The accounts were not typed in: cash on the debit side and bank on the credit side
    // are what the dialog offers.
    screen->list()->view()->selectRow(0);
    EXPECT_EQ(column(screen->lines(), 0), (QStringList {QStringLiteral("1000 Cash in Hand"), QStringLiteral("1010 Bank Account")}));
    EXPECT_EQ(column(screen->lines(), 1), (QStringList {QString::fromUtf8("Dr \u20b9500.00"), QString::fromUtf8("Cr \u20b9500.00")}));
}

TEST_F(AccountingScreensTest, ExpenseAndIncomeArePostedAndReachTheCashAndBankBooks)
{
    auto *expense = open(new ExpenseIncomeScreen(*container, true));
    auto *amount = expense->findChild<presentation::VeltraTextField *>(QStringLiteral("ledgerAmount"));
    // Zero, text and negative numbers are refused before anything is posted, so the toast is there
    // as soon as submit returns and no wait is needed.
    for (const char *bad : {"0", "abc", "-5"}) {
        amount->setText(QString::fromLatin1(bad));
        expense->submit();
        EXPECT_EQ(toast(), QStringLiteral("Enter a valid amount")) << bad;
    }
    amount->setText(QStringLiteral("1234.56"));
    expense->submit();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Expense posted"); })) << toast().toStdString();
    // The field is emptied after a successful posting, so pressing submit again can't post the
    // same amount twice.
    EXPECT_TRUE(amount->text().isEmpty());

    auto *income = open(new ExpenseIncomeScreen(*container, false));
    income->findChild<presentation::VeltraTextField *>(QStringLiteral("ledgerAmount"))->setText(QStringLiteral("2000"));
    income->findChild<QCheckBox *>(QStringLiteral("ledgerViaBank"))->setChecked(true);
    income->submit();
    ASSERT_TRUE(waitUntil([&] { return toast() == QStringLiteral("Income posted"); })) << toast().toStdString();
    // One expense and one income: the three refused amounts above left no entry behind.
    EXPECT_EQ(journals(), 2u);

    // The expense was submitted without ticking the bank box and the income with it, so each must
    // show up in one book and be absent from the other. The single row in each book proves both.
    auto *cash = open(new CashBankBookScreen(*container, false));
    ASSERT_TRUE(waitUntil([&] { return cash->list()->sourceModel()->rowCount() == 1; }));
    EXPECT_EQ(cell(cash->list(), 0, 2), QStringLiteral("Expense"));
    EXPECT_EQ(cell(cash->list(), 0, 3), QString::fromUtf8("\u20b91,234.56"));
    auto *bank = open(new CashBankBookScreen(*container, true));
    ASSERT_TRUE(waitUntil([&] { return bank->list()->sourceModel()->rowCount() == 1; }));
    EXPECT_EQ(cell(bank->list(), 0, 2), QStringLiteral("Income"));
    EXPECT_EQ(cell(bank->list(), 0, 3), QString::fromUtf8("\u20b92,000.00"));
}

TEST_F(AccountingScreensTest, StatementsShowTheFourModesAndTheLedgerIsReadOncePerChoice)
{
    postWorkedExample();
    auto *statements = open(new FinancialStatementsScreen(*container, QStringLiteral("statements")));
    EXPECT_EQ(statements->mode(), FinancialStatementsScreen::Mode::profitAndLoss);
    // Each mode loads asynchronously, and the headline's opening words tell which mode the figures
    // belong to. Waiting for them keeps the checks from reading the previous mode's result.
    ASSERT_TRUE(waitUntil([&] { return statements->headline().startsWith(QStringLiteral("Net surplus")); }));
    EXPECT_EQ(statements->headline(), QString::fromUtf8("Net surplus / (deficit): -\u20b912,967.52"));
    EXPECT_TRUE(column(statements->list(), 0).contains(QStringLiteral("Total income")));

    statements->setMode(FinancialStatementsScreen::Mode::balanceSheet);
    ASSERT_TRUE(waitUntil([&] { return statements->headline().startsWith(QStringLiteral("Total Assets")); }));
    // Assets are cash 300.44 plus bank 486,732.04. The other side is capital of 500,000 less the
    // deficit of 12,967.52, so the period's result has to be counted in equity for the two to
    // agree at 4,87,032.48.
    EXPECT_EQ(statements->headline(),
              QString::fromUtf8("Total Assets \u20b94,87,032.48 \u00b7 Liabilities + Equity \u20b94,87,032.48"));

    statements->setMode(FinancialStatementsScreen::Mode::trialBalance);
    ASSERT_TRUE(waitUntil([&] { return statements->headline().startsWith(QStringLiteral("Total Dr")); }));
    EXPECT_EQ(statements->headline(), QString::fromUtf8("Total Dr \u20b95,13,880.67 \u00b7 Cr \u20b95,13,880.67"));

    // Saved after the balance sheet and trial balance are checked, because its opening balance of
    // 5,000 has no counterpart and is not part of the expected totals.
    Account petty;
    petty.schoolId = kScreensSchool;
    petty.code = QStringLiteral("1020");
    petty.name = QStringLiteral("Petty Cash");
    petty.type = AccountType::asset;
    petty.openingBalance = money(5000);
    ASSERT_TRUE(ledgerRun(repository()->saveAccount(petty)).has_value());
    auto *ledger = open(new FinancialStatementsScreen(*container, QStringLiteral("ledgers-gl")));
    EXPECT_EQ(ledger->mode(), FinancialStatementsScreen::Mode::ledger);
    // Account 1000 is chosen by the screen on its own. Its table must be showing before the reads
    // are counted, or that first read could land after the count and be mistaken for a repeated
    // one.
    ASSERT_TRUE(waitUntil([&] { return ledger->chosenAccount() == QStringLiteral("1000") && ledger->list()->visiblePanel() == "table"; }));
    const int reads = ledger->ledgerReads();
    ledger->chooseAccount(QStringLiteral("1020"));
    ASSERT_TRUE(waitUntil([&] { return ledger->list()->sourceModel()->rowCount() == 1; }));
    // The account has no journal lines, so its one row is the opening balance, which carries the
    // epoch date.
    EXPECT_EQ(cell(ledger->list(), 0, 0), QString::fromUtf8("OPEN \u00b7 01/01/1970"));
    EXPECT_EQ(cell(ledger->list(), 0, 2), QString::fromUtf8("Dr \u20b95,000.00"));
    EXPECT_EQ(cell(ledger->list(), 0, 4), QString::fromUtf8("Bal \u20b95,000.00"));
    // Repaints and resizes read nothing again.
    ledger->resize(900, 600);
    ledger->repaint();
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    // The one extra read is the choice of 1020. Resizing, repainting and the event loop turns must
    // add none.
    EXPECT_EQ(ledger->ledgerReads(), reads + 1);
    ledger->chooseAccount(QStringLiteral("2000"));
    ASSERT_TRUE(waitUntil([&] { return ledger->list()->visiblePanel() == QStringLiteral("empty"); }));
    EXPECT_EQ(ledger->list()->emptyState()->title(), QStringLiteral("No movements"));
}

TEST_F(AccountingScreensTest, LegacyRegisterRefusesAmountsThatAreNotPositiveAndAddsItsTotalsExactly)
{
    auto *legacy = open(new AccountingDashboardScreen(*container));
    ASSERT_TRUE(waitUntil([&] { return legacy->list()->visiblePanel() == QStringLiteral("empty"); }));
    struct Case
    {
        const char *type;
        const char *amount;
        const char *description;
        const char *message;
    };
    // Blank input has its own message, separate from an amount that is present but not a positive
    // number. Of the seven cases, the last three are stored.
    const Case cases[] = {{"Income", "", "Fees", "Amount and description are required"},
                          {"Income", "-50", "Refund", "Enter a valid amount"},
                          {"Income", "abc", "Typo", "Enter a valid amount"},
                          {"Income", "0", "Nothing", "Enter a valid amount"},
                          {"Income", "0.1", "Donation", "Transaction Added"},
                          {"Income", "0.2", "Donation", "Transaction Added"},
                          {"Expense", "0.3", "Chalk", "Transaction Added"}};
    for (const auto &c : cases) {
        QString message;
        bool answered = false;
        legacy->save(QString::fromLatin1(c.type), QStringLiteral("General"), QString::fromLatin1(c.amount),
                     QString::fromLatin1(c.description), [&](bool, QString text) {
                         message = text;
                         answered = true;
                     });
        // The callback writes to message and answered, which are locals of this pass of the loop,
        // so the answer must arrive before the pass ends.
        ASSERT_TRUE(waitUntil([&] { return answered; }));
        EXPECT_EQ(message, QString::fromLatin1(c.message)) << c.amount;
    }
    ASSERT_TRUE(waitUntil([&] { return legacy->list()->sourceModel()->rowCount() == 3; }));
    const auto stored = cloudDocs("accounting_transactions");
    ASSERT_EQ(stored.size(), 3u);
    for (const auto &doc : stored) {
        // A document without an amount reads as 0.0 here and fails the check too.
        EXPECT_GT(doc.data.value("amount", 0.0), 0.0);
        EXPECT_EQ(doc.data.value("createdBy", std::string()), "acc1");
    }
    EXPECT_EQ(legacy->figure(QStringLiteral("Total Income")), QString::fromUtf8("\u20b90.30"));
    EXPECT_EQ(legacy->figure(QStringLiteral("Total Expense")), QString::fromUtf8("\u20b90.30"));
    // Added as doubles, 0.1 + 0.2 - 0.3 leaves about 5.6e-17 instead of zero. The balance must
    // read as a plain zero, with no stray sign.
    EXPECT_EQ(legacy->figure(QStringLiteral("Net Balance")), QString::fromUtf8("\u20b90.00"));
    EXPECT_TRUE(column(legacy->list(), 3).contains(QString::fromUtf8("- \u20b90.30")));
}

// The screens in both themes, for looking at them: only when VELTRA_GALLERY_DIR names a folder.
TEST_F(AccountingScreensTest, GalleryInBothThemes)
{
    const QString dir = qEnvironmentVariable("VELTRA_GALLERY_DIR");
    if (dir.isEmpty()) {
        GTEST_SKIP() << "set VELTRA_GALLERY_DIR to render the gallery";
    }
    postWorkedExample();
    const char *register_[][4] = {{"Income", "Events", "2500", "Annual day tickets"},
                                  {"Expense", "Maintenance", "1250.5", "Water cooler repair"},
                                  {"Expense", "Utilities", "4300", "Electricity, March"},
                                  {"Income", "General", "800", "Hall rent"}};
    // The register is filled once, before the themes are run through, so both sets of pictures
    // show the same four rows. This screen is used just for saving and is never shown, so it is
    // deleted here rather than handed to open.
    auto *legacyForFill = new AccountingDashboardScreen(*container);
    for (const auto &r : register_) {
        bool done = false;
        legacyForFill->save(QString::fromLatin1(r[0]), QString::fromLatin1(r[1]), QString::fromLatin1(r[2]),
                            QString::fromLatin1(r[3]), [&done](bool, QString) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    delete legacyForFill;
    test::inBothThemes(dir, {QSize(1200, 760), 1200}, [&](const test::GallerySaver &save) {
        AccountingHubScreen hub(*container, {});
        save(&hub, QStringLiteral("accounting_hub"));
        ChartOfAccountsScreen chart(*container);
        save(&chart, QStringLiteral("accounting_chart"));
        JournalEntriesScreen journals(*container);
        // Entries arrive asynchronously, and selecting a row in an empty list would do nothing,
        // leaving the picture without the journal's lines.
        waitUntil([&] { return journals.list()->sourceModel()->rowCount() > 0; });
        journals.list()->view()->selectRow(0);
        save(&journals, QStringLiteral("accounting_journals"));
        ExpenseIncomeScreen expense(*container, true);
        save(&expense, QStringLiteral("accounting_expense"));
        CashBankBookScreen cash(*container, false);
        save(&cash, QStringLiteral("accounting_cash_book"));
        CashBankBookScreen bank(*container, true);
        save(&bank, QStringLiteral("accounting_bank_book"));
        for (const char *view : {"statements", "trial-balance", "ledgers-gl"}) {
            FinancialStatementsScreen statements(*container, QString::fromLatin1(view));
            save(&statements, QStringLiteral("accounting_") + QString::fromLatin1(view));
        }
        FinancialStatementsScreen sheet(*container, QStringLiteral("statements"));
        sheet.setMode(FinancialStatementsScreen::Mode::balanceSheet);
        save(&sheet, QStringLiteral("accounting_balance_sheet"));
        AccountingDashboardScreen legacy(*container);
        save(&legacy, QStringLiteral("accounting_legacy"));
        // The denied screen is rendered last, since it needs another role. The accountant is
        // signed in again afterwards because this callback runs once more for the other theme.
        signIn(auth::UserRole::parent);
        AccountingHubScreen denied(*container, {});
        save(&denied, QStringLiteral("accounting_denied"));
        signIn(auth::UserRole::accountant);
    });
    // The theme applies to the whole application, so it is set back to light for whatever runs
    // next in the same process.
    theme::AppTheme::apply(theme::AppTheme::lightTheme());
}
