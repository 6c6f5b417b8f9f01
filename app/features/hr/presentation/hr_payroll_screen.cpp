/*
 * Builds the payroll page, which shows a chosen month's payslips and the school's salary
 * structures, and turns payslips, runs and bank exports into the texts the user reads. Provider
 * listeners store the latest asynchronous state in members, and the rebuild methods turn that
 * state into table rows plus a plain vector in the same order, so a source row number is also an
 * index into that vector. Changing the month or year goes through setPeriod, which moves the
 * payslip subscription to the new period. The widgets must exist before any listener is attached,
 * because the listeners' callbacks write straight into them. What a user may see and what she may
 * press are decided separately, from the current user, each time the user or the busy state
 * changes.
 */
#include "features/hr/presentation/hr_payroll_screen.h"

#include "core/utils/money_format.h"

#include "core/presentation/data_list.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/veltra_primary_button.h"
#include "features/hr/data/hr_payroll_exports.h"
#include "features/hr/presentation/hr_screen_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/number_text.h"

#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::hr {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using Perm = auth::AppPermission;

namespace {

// Amounts on this page are formatted through this one helper, so that lists, dialog and messages
// show money alike.
QString hrPayrollMoney(Money amount)
{
    return utils::inrCurrency(amount);
}

// No signed-in user counts as not seeing salaries, so controls stay disabled until a user is
// known.
bool hrPayrollSeesSalaries(const std::optional<auth::AppUser> &user)
{
    return user && hrSeesSchoolSalaries(*user);
}

// Disables a control for users who do not see the school's salary data, saying why.
void hrPayrollGateSalaries(QWidget *control, const std::optional<auth::AppUser> &user)
{
    // The tooltip is reset to empty when access is allowed; otherwise the refusal text from an
    // earlier user would stay on an enabled control.
    const bool allowed = hrPayrollSeesSalaries(user);
    control->setEnabled(allowed);
    control->setToolTip(allowed ? QString() : hrNeedsPermissionText(Perm::salaryView));
}

} // namespace

// The period starts at the current month and must be set before buildUi, which picks the selected
// month and year from it. The order of the body matters too: widgets first, then subscriptions,
// then a first drawing from the values the providers hold now.
HrPayrollScreen::HrPayrollScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_period(HrPeriod::current())
    , m_exports(std::make_shared<HrPayrollExports>())
{
    setObjectName(QStringLiteral("HrPayrollScreen"));
    buildUi();
    // The callbacks hold a guarded pointer rather than the bare screen: if one runs after the
    // screen is destroyed, the pointer is null and the callback does nothing.
    QPointer<HrPayrollScreen> self(this);
    m_subscriptions.push_back(m_container.listen(
        hrCurrentUserProvider,
        [self](const auto &, const std::optional<auth::AppUser> &user) {
            if (self) {
                self->m_user = user;
                self->applyPermissions();
            }
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(m_container.listen(
        hrSalaryStructuresProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<SalaryStructure>> &next) {
            if (self) {
                // The whole asynchronous value is kept, not just its data, so that
                // rebuildStructures can run again when only the employee names change.
                self->m_structureState = next;
                self->rebuildStructures();
            }
        },
        providers::ListenOptions {true}));
    // The employee lists stay loaded for Generate, the payslip PDF and the bank file.
    // The salary structures are shown by the employees' names: they follow the lists.
    const auto namesChanged = [self = QPointer<HrPayrollScreen>(this)](const auto &, const auto &) {
        // Without a user there is no permission to choose an employee list by, so changes to the
        // lists are ignored until one is known.
        if (self && self->m_user) {
            self->rebuildStructures();
        }
    };
    m_subscriptions.push_back(m_container.listen(hrEmployeesProvider, namesChanged));
    m_subscriptions.push_back(m_container.listen(hrPayrollEmployeesProvider, namesChanged));
    // Reading the current values here fills the page at once, so the first drawing does not depend
    // on a later change notice.
    m_user = m_container.read(hrCurrentUserProvider);
    m_structureState = m_container.read(hrSalaryStructuresProvider);
    applyPermissions();
    rebuildStructures();
    listenToPeriod();
}

HrPayrollScreen::~HrPayrollScreen() = default;

// Creates the widgets and wires them to the screen's methods. Many object names set here are
// working keys: applyPermissions finds the controls by them to hide or disable them, so renaming
// one here without changing it there leaves that control out of the permission rules.
void HrPayrollScreen::buildUi()
{
    m_frame = presentation::ScreenFrame::fill(this, QStringLiteral("Payroll"));
    m_frame->addAction(QStringLiteral("Sample structure"), [this] { saveSampleStructure(); })
        ->setObjectName(QStringLiteral("hrSampleStructure"));
    m_frame->addAction(QStringLiteral("Bank export"), [this] { bankExport(); })->setObjectName(QStringLiteral("hrBankExportFab"));
    m_frame->setRefreshAction([this] { refresh(); });

    auto *page = new QWidget;
    page->setProperty("kitRole", QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto *periodRow = new QHBoxLayout;
    m_month = new QComboBox;
    m_month->setObjectName(QStringLiteral("hrPayrollMonth"));
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // The item data holds the month number 1 to 12 while the index runs from 0 to 11, which is why
    // the selection uses month - 1: March is data 3 at index 2. Names come from a fixed English
    // locale, so they do not follow the system language.
    for (int month = 1; month <= 12; ++month) {
        m_month->addItem(english.standaloneMonthName(month), month);
    }
    m_month->setCurrentIndex(m_period.month - 1);
    m_year = new QComboBox;
    m_year->setObjectName(QStringLiteral("hrPayrollYear"));
    // The period is still the current month at this point, so both arguments are equal and the box
    // gets three years: last, this and next.
    for (const int year : yearChoices(m_period.year, m_period.year)) {
        m_year->addItem(QString::number(year), year);
    }
    m_year->setCurrentIndex(m_year->findData(m_period.year));
    // Connected only after the boxes are filled and their selection set, so building the page does
    // not trigger a period change. Each handler takes its own part from its box and the other part
    // from m_period.
    connect(m_month, &QComboBox::currentIndexChanged, this, [this] {
        setPeriod(HrPeriod {m_month->currentData().toInt(), m_period.year});
    });
    connect(m_year, &QComboBox::currentIndexChanged, this, [this] {
        setPeriod(HrPeriod {m_period.month, m_year->currentData().toInt()});
    });
    auto *voidText = new QPushButton(QStringLiteral("Void period"));
    voidText->setObjectName(QStringLiteral("hrVoidPeriod"));
    voidText->setProperty("variant", QStringLiteral("text"));
    connect(voidText, &QPushButton::clicked, this, [this] { voidPeriod(); });
    m_generate = new presentation::VeltraPrimaryButton(QStringLiteral("Generate / Reprocess payroll"));
    m_generate->setObjectName(QStringLiteral("hrGeneratePayroll"));
    connect(m_generate, &QPushButton::clicked, this, [this] { generate(); });
    periodRow->addWidget(m_month);
    periodRow->addWidget(m_year);
    periodRow->addWidget(voidText);
    periodRow->addStretch(1);
    periodRow->addWidget(m_generate);
    layout->addLayout(periodRow);

    m_lastRun = new QLabel;
    m_lastRun->setObjectName(QStringLiteral("hrLastRun"));
    QFont small = m_lastRun->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_lastRun->setFont(small);
    m_lastRun->hide();
    layout->addWidget(m_lastRun);
    auto *explanation = new QLabel(QStringLiteral(
        "Pay is basic pay, HRA, DA and allowances, less PF, ESI, professional tax, TDS and loan EMI. Days present, "
        "absent, late, half days and leave come from attendance; overtime hours from attendance notes such as "
        "\"ot:2\"."));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    auto *exports = new QHBoxLayout;
    // Makes one button of the export row. The lambda captures the local layout by reference and so
    // may be used only while buildUi runs; the click handler itself is handed to connect and
    // outlives it.
    const auto outlined = [&](const QString &label, const QString &name, auto onClick) {
        auto *b = new QPushButton(label);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, onClick);
        exports->addWidget(b);
    };
    outlined(QStringLiteral("Salary Register PDF"), QStringLiteral("hrRegisterPdf"), [this] { registerPdf(); });
    outlined(QStringLiteral("Salary Register Excel"), QStringLiteral("hrRegisterExcel"), [this] { registerExcel(); });
    outlined(QStringLiteral("Bank Export"), QStringLiteral("hrBankExport"), [this] { bankExport(); });
    outlined(QStringLiteral("Lock / Void period"), QStringLiteral("hrLockVoid"), [this] { voidPeriod(); });
    exports->addStretch(1);
    layout->addLayout(exports);

    // Adds a section heading and returns its label, so a caller can also put it among the parts
    // shown to the office only.
    const auto heading = [&](const QString &text) {
        auto *label = new QLabel(text);
        QFont font = label->font();
        font.setWeight(QFont::ExtraBold);
        font.setPointSizeF(font.pointSizeF() * 1.15);
        label->setFont(font);
        layout->addWidget(label);
        return label;
    };
    // Heading and list are both put in m_officeOnly, so they disappear together and no heading is
    // left above an empty space.
    m_officeOnly.push_back(heading(QStringLiteral("Salary structures · Allowances · Deductions · PF · ESI · PT")));
    m_structureModel = new KitTableModel({KitColumn {QStringLiteral("Employee")}, KitColumn {QStringLiteral("Pay")}}, this);
    m_structureList = new DataList;
    m_structureList->setObjectName(QStringLiteral("hrStructureList"));
    m_structureList->setModel(m_structureModel);
    m_structureList->setEmptyState(presentation::icons::kWallet, QStringLiteral("No structures yet — process will create defaults"),
                                   QString());
    m_structureList->setColumnWidth(0, 240);
    m_structureList->setMinimumHeight(200);
    connect(m_structureList, &DataList::retryRequested, this, [this] { refresh(); });
    layout->addWidget(m_structureList);
    m_officeOnly.push_back(m_structureList);

    heading(QStringLiteral("Payslips"));
    m_payslipModel = new KitTableModel({KitColumn {QStringLiteral("Payslip")}, KitColumn {QStringLiteral("Pay and attendance")},
                                        KitColumn {QStringLiteral("Status")}},
                                       this);
    m_payslipList = new DataList;
    m_payslipList->setObjectName(QStringLiteral("hrPayslipList"));
    m_payslipList->setModel(m_payslipModel);
    m_payslipList->setEmptyState(presentation::icons::kReceipt, QStringLiteral("No payslips this period"),
                                 QStringLiteral("Run payroll processing to generate slips."));
    m_payslipList->setColumnWidth(0, 260);
    m_payslipList->setColumnWidth(1, 560);
    m_payslipList->setMinimumHeight(420);
    connect(m_payslipList, &DataList::retryRequested, this, [this] { refresh(); });
    connect(m_payslipList, &DataList::rowActivated, this, [this](int row) { openPayslip(row); });
    m_payslipList->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the viewport's coordinates, which suits indexAt directly and is why
    // the viewport, not the view, maps it to the screen below. The row under the pointer is a row
    // as displayed; it must be turned into a source row before it can index m_payslips. A click on
    // empty space gives -1 and opens no menu.
    connect(m_payslipList->view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = m_payslipList->view()->indexAt(pos);
        const int row = index.isValid() ? m_payslipList->sourceRowAt(index.row()) : -1;
        if (row < 0) {
            return;
        }
        // popup returns at once, so the menu cannot be a local object; it lives on the heap and
        // deletes itself when closed.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(QStringLiteral("Open"), this, [this, row] { openPayslip(row); });
        menu->addAction(QStringLiteral("Payslip PDF"), this, [this, row] { printPayslip(row); });
        menu->addAction(QStringLiteral("Save as PDF"), this, [this, row] { savePayslipPdf(row); });
        menu->popup(m_payslipList->view()->viewport()->mapToGlobal(pos));
    });
    layout->addWidget(m_payslipList, 1);
    auto *payslipPdf = new QPushButton(QStringLiteral("Payslip PDF"));
    payslipPdf->setObjectName(QStringLiteral("hrPayslipPdf"));
    connect(payslipPdf, &QPushButton::clicked, this, [this] {
        // Works on the first selected payslip even if several are selected, and does nothing when
        // none is. The selection is asked for as source rows, the numbering that m_payslips uses.
        const auto rows = m_payslipList->selectedSourceRows();
        if (!rows.isEmpty()) {
            printPayslip(rows.front());
        }
    });
    auto *payslipSave = new QPushButton(QStringLiteral("Save as PDF"));
    payslipSave->setObjectName(QStringLiteral("hrPayslipSavePdf"));
    connect(payslipSave, &QPushButton::clicked, this, [this] {
        const auto rows = m_payslipList->selectedSourceRows();
        if (!rows.isEmpty()) {
            savePayslipPdf(rows.front());
        }
    });
    auto *payslipActions = new QHBoxLayout;
    payslipActions->addWidget(payslipPdf);
    payslipActions->addWidget(payslipSave);
    payslipActions->addStretch(1);
    layout->addLayout(payslipActions);
    // The page goes into a scroll area because the two lists have minimum heights of 200 and 420,
    // which together with the other rows can exceed a small window.
    m_frame->setBody(presentation::scrollArea(page));
}

// Searches the whole widget tree below the screen and returns null if no push button has that
// name.
QPushButton *HrPayrollScreen::button(const QString &objectName) const
{
    return findChild<QPushButton *>(objectName);
}

// Works in two steps. First, office controls are shown to anyone who has either the salary or the
// payroll right; then each control is enabled by the one right it needs. A user who may view
// salaries but not manage payroll therefore sees the Generate button, but it is gated on
// payrollManage, while the register and bank buttons are enabled for her.
void HrPayrollScreen::applyPermissions()
{
    // A member without the school's salary or payroll rights reads her own payslips here: the office's
    // controls and the school's structures are not hers to see.
    const bool office = hrPayrollSeesSalaries(m_user) || hrUserCan(m_user, Perm::payrollManage);
    for (const char *name : {"hrGeneratePayroll", "hrVoidPeriod", "hrLockVoid", "hrSampleStructure", "hrRegisterPdf",
                             "hrRegisterExcel", "hrBankExport", "hrBankExportFab"}) {
        if (auto *control = findChild<QWidget *>(QString::fromLatin1(name))) {
            control->setVisible(office);
        }
    }
    for (QWidget *part : m_officeOnly) {
        part->setVisible(office);
    }
    hrGate(m_generate, m_user, Perm::payrollManage);
    for (const char *name : {"hrVoidPeriod", "hrLockVoid", "hrSampleStructure"}) {
        hrGate(button(QString::fromLatin1(name)), m_user, Perm::payrollManage);
    }
    for (const char *name : {"hrRegisterPdf", "hrRegisterExcel", "hrBankExport", "hrBankExportFab"}) {
        hrPayrollGateSalaries(button(QString::fromLatin1(name)), m_user);
    }
    // Must come after the gates above: they look only at the user's rights and know nothing of a
    // run in progress, so a gate applied later could enable Generate again in the middle of a run.
    if (m_busy) {
        m_generate->setEnabled(false);
    }
}

// m_busy is set before applyPermissions is called, since that method reads it. When the run ends,
// the same call gives Generate back only to a user who has the right, instead of enabling it
// outright.
void HrPayrollScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_generate->setLoading(busy, QStringLiteral("Processing…"));
    applyPermissions();
}

// Offers the years around the current one and adds the selected year if it lies outside them,
// keeping the list ascending. With 2025 as the current year, selecting 2020 gives 2020, 2024,
// 2025, 2026, and selecting 2030 gives 2024, 2025, 2026, 2030. A selected year within the range is
// not repeated.
std::vector<int> HrPayrollScreen::yearChoices(int currentYear, int selected)
{
    std::vector<int> years {currentYear - 1, currentYear, currentYear + 1};
    if (selected < currentYear - 1) {
        years.insert(years.begin(), selected);
    } else if (selected > currentYear + 1) {
        years.push_back(selected);
    }
    return years;
}

void HrPayrollScreen::setPeriod(HrPeriod period)
{
    // An unchanged period stops here, which avoids subscribing again and redrawing for nothing.
    if (period == m_period) {
        return;
    }
    // Stored before listenToPeriod is called, because that method subscribes to whatever m_period
    // holds.
    m_period = period;
    {
        // The boxes are updated to match a period that may not have come from them, so their
        // signals are held back. Without this, clear() would move the year box to no selection,
        // its data would read as 0, and the handler would ask for a period in year 0.
        const QSignalBlocker blockMonth(m_month);
        const QSignalBlocker blockYear(m_year);
        m_month->setCurrentIndex(period.month - 1);
        // The year choices are rebuilt only if the wanted year is not among them; findData below
        // then finds an entry for it.
        if (m_year->findData(period.year) < 0) {
            m_year->clear();
            for (const int year : yearChoices(HrPeriod::current().year, period.year)) {
                m_year->addItem(QString::number(year), year);
            }
        }
        m_year->setCurrentIndex(m_year->findData(period.year));
    }
    listenToPeriod();
}

void HrPayrollScreen::listenToPeriod()
{
    QPointer<HrPayrollScreen> self(this);
    const HrPeriod period = m_period;
    // Assigning to the single member replaces the previous period's subscription, so the screen
    // follows one month at a time.
    m_periodSubscription = m_container.listen(
        hrPeriodPayslipsProvider(period),
        [self, period](const auto &, const providers::AsyncValue<std::vector<Payslip>> &next) {
            // A notice for a month that is no longer selected is dropped; otherwise its payslips
            // could be drawn under the newly chosen month.
            if (self && self->m_period == period) {
                self->m_payslipState = next;
                self->rebuildPayslips();
            }
        },
        providers::ListenOptions {true});
    // Takes the new period's present state at once, so the list stops reflecting the former
    // period's state without waiting for a notice.
    m_payslipState = m_container.read(hrPeriodPayslipsProvider(period));
    rebuildPayslips();
}

// Only the payslips of the selected period and the salary structures are invalidated; the employee
// lists are left as they are. The lists' retry signals and the frame's refresh action both end
// here.
void HrPayrollScreen::refresh()
{
    m_container.invalidate(hrPeriodPayslipsProvider(m_period));
    m_container.invalidate(hrSalaryStructuresProvider);
}

QString HrPayrollScreen::payslipTitle(const Payslip &p)
{
    return p.employeeName + QStringLiteral(" · ") + hrPayrollMoney(p.net);
}

QString HrPayrollScreen::payslipDetails(const Payslip &p)
{
    // Days and hours as counted ("21.5", "1"), each named in words.
    const auto count = [](double value) { return QString::number(value, 'g', 6); };
    // Present days are set against working days in one phrase: 21.5 present of 26 reads "Present
    // 21.5 of 26 days". Working and late days are printed as they come, while the other counts go
    // through the helper so that halves show and whole numbers carry no ".0".
    return QStringLiteral("Gross ") + hrPayrollMoney(p.gross) + QStringLiteral(" − Deductions ") + hrPayrollMoney(p.deductions)
        + QStringLiteral(" · Present ") + count(p.presentDays) + QStringLiteral(" of ") + QString::number(p.workingDays)
        + QStringLiteral(" days · Absent ") + count(p.absentDays) + QStringLiteral(" · Late ") + QString::number(p.lateDays)
        + QStringLiteral(" · Half days ") + count(p.halfDays) + QStringLiteral(" · Leave ") + count(p.leaveDays)
        + QStringLiteral(" · Overtime ") + count(p.overtimeHours) + QStringLiteral(" h");
}

QString HrPayrollScreen::payslipStatus(const Payslip &p)
{
    // Only the first letter is raised and the rest kept, so "draft" becomes "Draft". An empty
    // status stays empty.
    const QString status = p.status.left(1).toUpper() + p.status.mid(1);
    // The run is the payslip's month, which its row already names: never the run's id.
    return QStringLiteral("Status: ") + status;
}

QString HrPayrollScreen::structureDetails(const SalaryStructure &s)
{
    return QStringLiteral("Basic ") + hrPayrollMoney(s.basic) + QStringLiteral(" · Gross ") + hrPayrollMoney(s.gross())
        + QStringLiteral(" · Net ") + hrPayrollMoney(s.net()) + QStringLiteral(" · PF ") + hrPayrollMoney(s.pfEmployee)
        + QStringLiteral(" · PT ") + hrPayrollMoney(s.professionalTax) + QStringLiteral(" · TDS ")
        + hrPayrollMoney(s.incomeTax);
}

QString HrPayrollScreen::payslipText(const Payslip &p)
{
    QString text = QStringLiteral("Period: ") + payrollPeriodName(p.month, p.year)
        + QStringLiteral("\nNet: ") + hrPayrollMoney(p.net);
    // Bank details only as far as the payslip holds them.
    QStringList bank;
    // Parts that are blank after trimming are left out. With both present they are joined by " /
    // ", with one it stands alone, and with neither the Bank line is omitted.
    for (const QString &part : {p.bankAccount.trimmed(), p.ifsc.trimmed()}) {
        if (!part.isEmpty()) {
            bank << part;
        }
    }
    if (!bank.isEmpty()) {
        text += QStringLiteral("\nBank: ") + bank.join(QStringLiteral(" / "));
    }
    // Days before joining or after leaving are not earned: said with the days, never as a deduction.
    if (p.outOfServiceDays != 0) {
        // Exactly one day takes the singular; other values, including fractions such as 0.5, read
        // as "days". The amount comes from the same component that the loop below skips.
        text += QStringLiteral("\nNot in service: ") + QString::number(p.outOfServiceDays, 'g', 6)
            + (p.outOfServiceDays == 1 ? QStringLiteral(" day, ") : QStringLiteral(" days, "))
            + hrPayrollMoney(p.component(QStringLiteral("outOfServiceDeduction"))) + QStringLiteral(" not earned");
    }
    QStringList lines;
    for (const auto &[key, amount] : p.breakdown) {
        // Listing this component among the others would show it as a deduction, and repeat the
        // amount given with the days above.
        if (key == QLatin1String("outOfServiceDeduction")) {
            continue;
        }
        lines << payrollComponentLabel(key) + QStringLiteral(": ") + hrPayrollMoney(amount);
    }
    return text + QStringLiteral("\n\n") + lines.join(QLatin1Char('\n'));
}

QString HrPayrollScreen::runMessage(const PayrollRunResult &result, const QString &period)
{
    // One payslip with two skipped gives "1 payslip, skipped 2"; the skipped part is left out at
    // zero. The status is inserted as the run reports it.
    QString text = QStringLiteral("Payroll ") + result.status + QStringLiteral(": ") + QString::number(result.processed)
        + (result.processed == 1 ? QStringLiteral(" payslip") : QStringLiteral(" payslips"));
    if (result.skipped > 0) {
        text += QStringLiteral(", skipped ") + QString::number(result.skipped);
    }
    return text + QStringLiteral("\nRun for ") + period;
}

QString HrPayrollScreen::bankMessage(const BankExportResult &result)
{
    // Both messages say the CSV was copied, because the export goes to the clipboard even when
    // rows have problems. The count covers all the problems but only the first three are spelled
    // out, so five problems are announced as five with three described.
    if (result.isFullyValid()) {
        return QStringLiteral("Bank CSV copied (") + countText(result.validRows, QStringLiteral("valid row")) + QLatin1Char(')');
    }
    return QStringLiteral("Bank CSV copied with ") + countText(result.problems.size(), QStringLiteral("validation issue"))
        + QLatin1Char('\n') + result.problems.mid(0, 3).join(QStringLiteral("; "));
}

// Fills a structure with fixed amounts for an employee. The earnings add up to 30000 + 10000 +
// 4000 + 2000 = 46000 rupees and the employee's deductions to 1500 + 200 + 1000 = 2700. The
// employee's id also serves as the record's id, so the same employee gives the same record id each
// time.
SalaryStructure HrPayrollScreen::defaultStructure(const HrEmployee &employee)
{
    SalaryStructure s;
    s.id = employee.id;
    s.employeeId = employee.id;
    s.schoolId = employee.schoolId;
    s.basic = Money::fromRupees(30000);
    s.hra = Money::fromRupees(10000);
    s.da = Money::fromRupees(4000);
    s.specialAllowance = Money::fromRupees(2000);
    s.pfEmployee = Money::fromRupees(1500);
    s.professionalTax = Money::fromRupees(200);
    s.incomeTax = Money::fromRupees(1000);
    return s;
}

// Unlike defaultStructure, this leaves the record's id unset, adds named allowances and an
// employer PF share, and dates the structure. The four main earnings make 55000 rupees and the
// allowances add 2000 + 1250 = 3250, for 58250 in all.
SalaryStructure HrPayrollScreen::sampleStructure(const HrEmployee &employee, HrPeriod period)
{
    SalaryStructure s;
    s.employeeId = employee.id;
    s.schoolId = employee.schoolId;
    s.basic = Money::fromRupees(35000);
    s.hra = Money::fromRupees(12000);
    s.da = Money::fromRupees(5000);
    s.specialAllowance = Money::fromRupees(3000);
    s.allowances = {{QStringLiteral("transport"), Money::fromRupees(2000)}, {QStringLiteral("medical"), Money::fromRupees(1250)}};
    s.pfEmployee = Money::fromRupees(1800);
    s.pfEmployer = Money::fromRupees(1800);
    s.professionalTax = Money::fromRupees(200);
    s.incomeTax = Money::fromRupees(1500);
    // Effective from the first day of the given period: for month 4 of 2025 that is 1 April 2025.
    s.effectiveFrom = localDateTime(QDate(period.year, period.month, 1), 0);
    return s;
}

void HrPayrollScreen::rebuildPayslips()
{
    m_payslipState.when(
        [this](const std::vector<Payslip> &payslips) {
            // The vector and the table rows are filled from the same list in the same order.
            // Opening, printing and saving take a source row as an index into m_payslips, so
            // sorting or filtering one without the other here would act on the wrong payslip.
            m_payslips = payslips;
            QList<QVariantList> rows;
            rows.reserve(qsizetype(payslips.size()));
            for (const Payslip &p : payslips) {
                rows.append(QVariantList {payslipTitle(p), payslipDetails(p), payslipStatus(p)});
            }
            m_payslipModel->setRows(std::move(rows));
            m_payslipList->setReady();
        },
        [this](const providers::AsyncError &error) {
            // The payslips are dropped along with the rows, so that a bank export after a failed
            // load does not use payslips the list no longer shows.
            m_payslips.clear();
            m_payslipModel->setRows({});
            m_payslipList->setError(error.message());
        },
        [this] { m_payslipList->setLoading(); });
}

void HrPayrollScreen::rebuildStructures()
{
    m_structureState.when(
        [this](const std::vector<SalaryStructure> &structures) {
            m_structures = structures;
            // Each structure is shown by the employee's name and code, never by the record's id.
            QHash<QString, QString> names;
            // Names are looked up by employee id. Runs of spaces are reduced to one, and the code
            // follows in brackets if there is one: "Name (E12)", otherwise just "Name".
            for (const auto &employee : listedEmployees()) {
                const QString name = employee.fullName().simplified();
                names.insert(employee.id, employee.employeeCode.isEmpty()
                                              ? name
                                              : name + QStringLiteral(" (") + employee.employeeCode + QLatin1Char(')'));
            }
            QList<QVariantList> rows;
            for (const auto &s : structures) {
                // An id without a listed employee yields an empty name and the fallback text. That
                // also happens while the employee list has no value yet; the listeners on the
                // employee lists call this method again, and the names then replace the fallback.
                const QString name = names.value(s.employeeId);
                rows.append(QVariantList {name.isEmpty() ? QStringLiteral("Employee not found") : name,
                                          structureDetails(s)});
            }
            m_structureModel->setRows(rows);
            m_structureList->setReady();
        },
        [this](const providers::AsyncError &error) {
            m_structures.clear();
            m_structureModel->setRows({});
            m_structureList->setError(error.message());
        },
        [this] { m_structureList->setLoading(); });
}

// Returns copies of the payslips whose status is not exactly "void", in list order. Voided ones
// stay visible in the list but must not reach the bank file.
std::vector<Payslip> HrPayrollScreen::livePayslips() const
{
    std::vector<Payslip> live;
    for (const auto &p : m_payslips) {
        if (p.status != QLatin1String("void")) {
            live.push_back(p);
        }
    }
    return live;
}

// Users who manage payroll read the payroll list of employees, others the general one. A list
// without a value gives an empty result rather than an error, so callers must cope with employees
// they cannot find.
std::vector<HrEmployee> HrPayrollScreen::listedEmployees() const
{
    if (hrUserCan(m_user, Perm::payrollManage)) {
        return m_container.read(hrPayrollEmployeesProvider).valueOr({});
    }
    return m_container.read(hrEmployeesProvider).valueOr({});
}

void HrPayrollScreen::bankExport()
{
    // The right is checked again here and not only through the disabled buttons, since the salary
    // data leaves the screen through the clipboard.
    if (!hrPayrollSeesSalaries(m_user)) {
        hrToast(this, hrNeedsPermissionText(Perm::salaryView), true);
        return;
    }
    // The employees are indexed by id so that the export can match each payslip to its employee
    // directly.
    QHash<QString, HrEmployee> byId;
    for (const auto &employee : listedEmployees()) {
        byId.insert(employee.id, employee);
    }
    const BankExportResult result = HrPayrollExports::bankExportCsv(livePayslips(), byId);
    // The clipboard is overwritten whatever the validation found; the message that follows tells
    // the user whether there are issues to look at.
    QGuiApplication::clipboard()->setText(result.csv);
    hrToast(this, bankMessage(result), !result.isFullyValid());
}

void HrPayrollScreen::openPayslip(int row)
{
    // Row numbers come from the view and from earlier selections, so one outside the present
    // payslips is ignored.
    if (row < 0 || row >= int(m_payslips.size())) {
        return;
    }
    const Payslip payslip = m_payslips[size_t(row)];
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("hrPayslipDialog"));
    dialog->setWindowTitle(QStringLiteral("Payslip — ") + payslip.employeeName);
    // open() below returns immediately, so the dialog must outlive this method; it is deleted when
    // it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *text = new QLabel(payslipText(payslip));
    text->setObjectName(QStringLiteral("payslipText"));
    // Lets the user select and copy figures or bank details with mouse or keyboard, which a plain
    // label would not allow.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(text);
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("close"));
    QPushButton *pdf = buttons->addButton(QStringLiteral("PDF"), QDialogButtonBox::AcceptRole);
    pdf->setObjectName(QStringLiteral("pdf"));
    pdf->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The dialog is closed first, so that it is no longer in front when printing starts.
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog, row] {
        dialog->accept();
        printPayslip(row);
    });
    layout->addWidget(buttons);
    dialog->open();
}

} // namespace veltra::hr
