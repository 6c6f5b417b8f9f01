#include "features/fees/presentation/fee_screens.h"

#include "core/utils/money_format.h"
#include "core/services/hybrid/record_json.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_empty_state.h"
#include "core/presentation/erp_status_badge.h"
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
#include "core/session/auth_providers.h"
#include "core/sync/synced_table_provider.h"
#include "features/fees/data/fee_collection_service.h"
#include "features/fees/data/fee_receipt_builder.h"
#include "features/fees/presentation/fee_due_confirmation.h"
#include "features/fees/presentation/fee_providers.h"
#include "features/payments/data/payment_service.h"
#include "features/payments/presentation/payment_providers.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/structure/domain/structure_records.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/safe_date.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTextDocumentFragment>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::fees {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr int kFeeToastMs = 4000;

// A desk's collection of `value` into `ledger`, held to what is due: above the live figure it asks the office
// (from `screen`) and sends again with the figure confirmed.
QCoro::Task<Result<FeePayment>> deskCollection(QWidget *screen, FeeDialogRunner dialogs,
                                               std::shared_ptr<FeeCollectionService> service, FeeLedger ledger,
                                               Money value, QString mode, QString notes, QString requestId,
                                               QDateTime since)
{
    std::function<QCoro::Task<Result<FeePayment>>(std::optional<Money>)> send
        = [service, ledger, value, mode, notes, requestId](std::optional<Money> confirmed) {
              return service->collectPayment(ledger, value, mode, notes, requestId, {}, std::nullopt,
                                             DueConfirmation {confirmed, false});
          };
    std::function<QCoro::Task<Result<FeeDueCheck>>()> check = [service, ledger, value, since] {
        return service->checkDue(ledger, value, since);
    };
    return collectHeldToDue<FeePayment>(QPointer<QWidget>(screen), std::move(dialogs), std::move(send), std::move(check));
}

std::optional<FeeActor> feeActor(providers::ProviderContainer &container)
{
    return resolveFeeActor(container.read(auth::authProvider), container.read(auth::effectiveSchoolIdProvider));
}

// A student as the fee desk shows them: "Asha Verma (ADM-042)".
struct FeeStudentName
{
    QString name;
    QString admissionNumber;

    QString shown() const
    {
        return admissionNumber.isEmpty() ? name : name + QStringLiteral(" (") + admissionNumber + QLatin1Char(')');
    }
};

// The ledgers of a year with the names of their students, read from the school's student records.
struct FeeNamedLedgers
{
    Result<std::vector<FeeLedger>> ledgers;
    QHash<QString, FeeStudentName> names;

    // The student's name and admission number; the record id only when the record cannot be read.
    QString studentOf(const FeeLedger &ledger) const
    {
        const auto it = names.constFind(ledger.studentId);
        return it != names.constEnd() && !it->name.isEmpty() ? it->shown() : ledger.studentId;
    }
};

// The names of the ledgers' students, read from the school's student records.
QCoro::Task<FeeNamedLedgers> feeNamedLedgers(std::vector<FeeLedger> ledgers,
                                             std::shared_ptr<platform::DocumentStore> documents, QString school)
{
    FeeNamedLedgers out;
    out.ledgers = std::move(ledgers);
    if (out.ledgers->empty() || !documents || school.isEmpty()) {
        co_return out;
    }
    const auto students = co_await documents->runQuery(
        platform::Query(QStringLiteral("students")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString()));
    if (!students) {
        co_return out;
    }
    for (const auto &doc : students->docs) {
        out.names.insert(doc.id, FeeStudentName {hybrid::record_json::personName(doc.data), json::getString(doc.data, "admissionNumber").trimmed()});
    }
    co_return out;
}

// The student's name and admission number from the school's record (empty when it cannot be read).
QCoro::Task<FeeStudentName> feeStudentOf(std::shared_ptr<platform::DocumentStore> documents, QString studentId)
{
    FeeStudentName student;
    if (!documents || studentId.isEmpty() || studentId.contains(QLatin1Char('/'))) {
        co_return student;
    }
    const auto record = co_await documents->get(QStringLiteral("students/") + studentId);
    if (record && record->exists) {
        student = FeeStudentName {hybrid::record_json::personName(record->data), json::getString(record->data, "admissionNumber").trimmed()};
    }
    co_return student;
}

// What a payment is for, as the desk reads it: "Asha Verma (ADM-042) · Fees 2025-2026 · ₹2,000.00 pending of
// ₹2,000.00", from the stored ledger and the student's record.
QCoro::Task<QString> feePaymentHeading(std::shared_ptr<platform::DocumentStore> documents, QString ledgerId)
{
    if (!documents || ledgerId.isEmpty() || ledgerId.contains(QLatin1Char('/'))) {
        co_return QStringLiteral("Ledger not found");
    }
    const auto doc = co_await documents->get(QStringLiteral("fee_ledgers/") + ledgerId);
    if (!doc) {
        co_return QStringLiteral("The ledger could not be read: ") + doc.error().toString();
    }
    if (!doc->exists) {
        co_return QStringLiteral("Ledger not found");
    }
    FeeLedger ledger;
    try {
        Json data = doc->data;
        data["id"] = ledgerId.toStdString();
        ledger = FeeLedger::fromJson(data);
    } catch (const std::exception &) {
        co_return QStringLiteral("The ledger could not be read");
    }
    const FeeStudentName student = co_await feeStudentOf(documents, ledger.studentId);
    const QString who = !student.name.isEmpty()   ? student.shown()
                        : ledger.studentId.isEmpty() ? QStringLiteral("No student named on the ledger")
                                                     : QStringLiteral("Student record not found");
    QString fee = QStringLiteral("Fees");
    if (!ledger.academicYear.isEmpty()) {
        fee += QLatin1Char(' ') + ledger.academicYear;
    }
    co_return who + QString::fromUtf8(" \u00b7 ") + fee + QString::fromUtf8(" \u00b7 ") + feeRupees(ledger.pendingAmount)
        + QStringLiteral(" pending of ") + feeRupees(ledger.totalAmount);
}

// The text of a read provider's error: the failure's own message when it was one.
QString feeErrorText(const providers::AsyncError &error)
{
    return error.failure() ? error.failure()->message() : error.message();
}

// Follows one read provider: `show` gets every state, the current one at once. The subscription ends with
// the screen.
template<typename P, typename W, typename T>
providers::ProviderSubscription feeFollow(providers::ProviderContainer &container, const P &provider, W *screen,
                                          void (W::*show)(const providers::AsyncValue<T> &))
{
    QPointer<W> self(screen);
    return container.listen(
        provider,
        [self, show](const auto &, const providers::AsyncValue<T> &next) {
            if (self) {
                (self->*show)(next);
            }
        },
        providers::ListenOptions {true});
}

// Follows the provider of the year picked: the year followed already is read again, another is followed
// instead.
template<typename P, typename W, typename T>
void feeFollowYear(providers::ProviderContainer &container, providers::ProviderSubscription &follow, QString &followYear,
                   const QString &year, const P &provider, W *screen, void (W::*show)(const providers::AsyncValue<T> &))
{
    if (!follow.isClosed() && followYear == year) {
        container.invalidate(provider);
        return;
    }
    followYear = year;
    follow = feeFollow(container, provider, screen, show);
}

// Shows a list still loading (unless it has rows) or failed; true when the rows are to be shown.
template<typename T>
bool feeListReady(const providers::AsyncValue<std::vector<T>> &list, presentation::DataList *view)
{
    if (list.isLoading()) {
        if (!list.hasValue()) {
            view->setLoading();
        }
        return false;
    }
    if (!list.isData()) {
        view->setError(QStringLiteral("Error: ") + (list.error() ? feeErrorText(*list.error()) : QString()));
        return false;
    }
    return true;
}

QString feeSchool(providers::ProviderContainer &container)
{
    const auto actor = feeActor(container);
    return actor ? actor->schoolId : QString();
}

QString feeCollector(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    // A student or parent looking at their own receipt did not collect it.
    const auto actor = feeActor(container);
    if (!user || !actor || !(actor->canCollect || actor->canManage)) {
        return user ? QStringLiteral("-") : QString();
    }
    const QString name = user->fullName().trimmed();
    return name.isEmpty() ? user->email : name;
}

QWidget *feeScrolling(QWidget *body)
{
    auto *scroll = presentation::scrollArea(body);
    return scroll;
}

// A class as the office knows it: its name ("Class 5"); a class this desk does not hold (its structure has not
// arrived yet, or it was deleted) is "—", never its id.
QString feeClassName(const std::vector<QPair<QString, QString>> &classes, const QString &classId)
{
    for (const auto &[id, className] : classes) {
        if (id == classId && !className.isEmpty()) {
            return className.startsWith(QStringLiteral("Class"), Qt::CaseInsensitive) ? className
                                                                                      : QStringLiteral("Class ") + className;
        }
    }
    return QString::fromUtf8("\u2014");
}

// The school's session names, the current one first and the others in the school's order.
QStringList feeSessionsCurrentFirst(const std::vector<structure::AcademicYear> &years, const QDate &today)
{
    QStringList names;
    const auto current = structure::currentAcademicYear(years, today);
    if (current) {
        names << current->name;
    }
    for (const auto &year : years) {
        if (!names.contains(year.name) && !year.name.isEmpty()) {
            names << year.name;
        }
    }
    return names;
}

QLabel *feeHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    return label;
}

QComboBox *feeCombo(const QStringList &items, const char *name)
{
    auto *box = new QComboBox;
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

presentation::ErpBadgeStatus feeBadge(const QString &status)
{
    // Paid above what was due: looked at, not passed over.
    if (status.startsWith(QLatin1String(kLedgerPaid)) && status.contains(QStringLiteral("overpaid"))) {
        return presentation::ErpBadgeStatus::warning;
    }
    if (status == QLatin1String(kLedgerPaid)) {
        return presentation::ErpBadgeStatus::success;
    }
    if (status == QLatin1String(kLedgerPartial)) {
        return presentation::ErpBadgeStatus::warning;
    }
    return presentation::ErpBadgeStatus::error;
}

// Builds the receipt of a stored payment from the school's records and hands it on.
void feeShowReceipt(providers::ProviderContainer &container, QObject *guard, FeePayment payment,
                    const FeeOpenReceipt &open)
{
    if (!open) {
        return;
    }
    auto builder = std::make_shared<FeeReceiptBuilder>(container.read(saas::firebaseFirestoreInstanceProvider));
    fireAndForget(builder->build(std::move(payment), feeCollector(container)), QStringLiteral("FeeReceipt"), guard,
                  [builder, open](FeeReceiptData data) { open(data); });
}

} // namespace

Json feeReceiptMap(const FeeReceiptData &r)
{
    return Json {{"receiptNumber", r.receiptNumber.toStdString()}, {"schoolName", r.schoolName.toStdString()},
                 {"studentName", r.studentName.toStdString()},     {"admissionNumber", r.admissionNumber.toStdString()},
                 {"className", r.className.toStdString()},         {"date", r.date.toStdString()},
                 {"paymentMode", r.paymentMode.toStdString()},     {"amount", r.amount.rupees()},
                 {"installment", r.installment.toStdString()},     {"collectedBy", r.collectedBy.toStdString()},
                 {"refundStatus", r.refundStatus.toStdString()},   {"refundedAmount", r.refundedAmount.rupees()},
                 {"refundedOn", r.refundedOn.toStdString()},       {"refundNote", r.refundNote},
                 {"refundedReceipt", r.refundedReceipt.toStdString()}, {"refundReason", r.refundReason.toStdString()},
                 {"aboveDue", r.aboveDue.rupees()},                 {"note", r.note.toStdString()}};
}

FeeReceiptData feeReceiptFromMap(const Json &map)
{
    FeeReceiptData r;
    r.receiptNumber = json::getString(map, "receiptNumber");
    r.schoolName = json::getString(map, "schoolName");
    r.studentName = json::getString(map, "studentName");
    r.admissionNumber = json::getString(map, "admissionNumber");
    r.className = json::getString(map, "className");
    r.date = json::getString(map, "date");
    r.paymentMode = json::getString(map, "paymentMode");
    r.installment = json::getString(map, "installment");
    r.collectedBy = json::getString(map, "collectedBy");
    r.amount = Money::fromRupees(json::getDouble(map, "amount"));
    r.refundStatus = json::getString(map, "refundStatus");
    r.refundedAmount = Money::fromRupees(json::getDouble(map, "refundedAmount"));
    r.refundedOn = json::getString(map, "refundedOn");
    r.refundNote = json::getBool(map, "refundNote");
    r.refundedReceipt = json::getString(map, "refundedReceipt");
    r.refundReason = json::getString(map, "refundReason");
    r.aboveDue = Money::fromRupees(json::getDouble(map, "aboveDue"));
    r.note = json::getString(map, "note");
    return r;
}

// ---------------------------------------------------------------------------------------------------------

FeeYearChoice::FeeYearChoice(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Academic year")));
    // One of the school's sessions, the current one first: a typed year would name no session.
    m_combo = feeCombo({}, "feeYear");
    m_combo->setAccessibleName(QStringLiteral("Academic year"));
    m_combo->setMinimumWidth(140);
    row->addWidget(m_combo);
    // The user's choice is kept for the other fee screens.
    connect(m_combo, &QComboBox::activated, this, [this, &container](int) {
        container.read(feeChosenAcademicYearProvider.notifier()).setState(m_combo->currentText().trimmed());
    });
    connect(m_combo, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        m_chosen = true;
        emit yearChanged(text.trimmed());
    });
    QPointer<FeeYearChoice> self(this);
    if (const QString kept = container.read(feeChosenAcademicYearProvider); !kept.isEmpty()) {
        setYear(kept);
    }
    m_subscriptions.push_back(container.listen(
        structure::academicYearListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<structure::AcademicYear>> &next) {
            if (!self || !next.isData() || !next.hasValue()) {
                return;
            }
            const QString current = self->m_combo->currentText();
            QSignalBlocker block(self->m_combo);
            self->m_combo->clear();
            self->m_combo->addItems(feeSessionsCurrentFirst(*next.valueOrPrevious(), Clock::instance().now().date()));
            // A year already shown (kept, or a structure's) stays, listed or not.
            if (!current.isEmpty() && self->m_combo->findText(current) < 0) {
                self->m_combo->addItem(current);
            }
            self->m_combo->setCurrentIndex(current.isEmpty() ? -1 : self->m_combo->findText(current));
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(
        feeAcademicYearProvider,
        [self](const auto &, const providers::AsyncValue<QString> &next) {
            if (self && !self->m_chosen && next.isData() && next.hasValue() && !next.valueOrPrevious()->isEmpty()) {
                self->setYear(*next.valueOrPrevious());
            }
        },
        providers::ListenOptions {true}));
}

FeeYearChoice::~FeeYearChoice() = default;

QString FeeYearChoice::year() const
{
    return m_combo->currentText().trimmed();
}

void FeeYearChoice::setYear(const QString &year)
{
    m_chosen = true;
    if (m_combo->currentText() == year) {
        emit yearChanged(year);
        return;
    }
    if (!year.isEmpty() && m_combo->findText(year) < 0) {
        m_combo->addItem(year);
    }
    m_combo->setCurrentIndex(year.isEmpty() ? -1 : m_combo->findText(year));
}

// ---------------------------------------------------------------------------------------------------------

FeeDashboardScreen::FeeDashboardScreen(providers::ProviderContainer &container, FeeNavigate go, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("feeDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Fee Management"), this);
    frame->setRefreshAction([this] { reload(); });
    m_years = new FeeYearChoice(container);
    frame->addFilter(m_years);
    layout->addWidget(frame);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceL);
    auto *grid = new presentation::ResponsiveStatGrid;
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"Today's Collection", presentation::icons::kWallet, theme::Accent::green},
                 {"Monthly Collection", presentation::icons::kPayments, theme::Accent::cyan},
                 {"Total Pending", presentation::icons::kReceipt, theme::Accent::red},
                 {"Defaulters", presentation::icons::kAccountCircle, theme::Accent::orange}};
    for (const auto &c : cards) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromUtf8(c.title), QString::fromUtf8("\u2014"), c.icon);
        card->setObjectName(QStringLiteral("feeFigure:") + QString::fromUtf8(c.title));
        card->setAccent(c.accent);
        grid->addWidget(card);
        m_cards.push_back(card);
    }
    column->addWidget(grid);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("feeFiguresError"));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(m_error);

    const struct
    {
        const char *title;
        const char *subtitle;
        presentation::IconGlyph icon;
        theme::Accent accent;
        const char *route;
    } links[] = {
        {"Fee Structures", "", presentation::icons::kChecklist, theme::Accent::blue, "/dashboard/financials/structures"},
        {"Student Fee Ledgers", "", presentation::icons::kReceipt, theme::Accent::violet, "/dashboard/financials/ledgers"},
        {"Collection Workflow", "Auto receipt \u00b7 late fee \u00b7 concession \u00b7 reminders", presentation::icons::kWallet,
         theme::Accent::emerald, "/dashboard/financials/collection-workflow"},
        {"Fee Reports", "", presentation::icons::kChecklist, theme::Accent::slate, "/dashboard/financials/reports"},
        {"Accounting & Ledger", "", presentation::icons::kAccountBalance, theme::Accent::forest,
         "/dashboard/financials/accounting"},
        {"Payment Platform", "Online / offline collection & history", presentation::icons::kPayments, theme::Accent::cyan,
         "/dashboard/payments"},
        {"Online Payment Gateway Setup", "Razorpay \u00b7 Stripe \u00b7 UPI", presentation::icons::kPayments,
         theme::Accent::amber, "/dashboard/payments/settings"},
    };
    // The desk's pages as link rows, two to a line: icon, title and what the page is for.
    auto *tiles = new QWidget;
    auto *tileGrid = new QGridLayout(tiles);
    tileGrid->setContentsMargins(0, 0, 0, 0);
    tileGrid->setHorizontalSpacing(16);
    tileGrid->setVerticalSpacing(12);
    int index = 0;
    for (const auto &l : links) {
        auto *tile = new presentation::VeltraCard;
        tile->setTappable(true);
        tile->setPadding(14);
        tile->setObjectName(QStringLiteral("feeLink:") + QString::fromUtf8(l.title));
        auto *row = new QHBoxLayout(tile->body());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(14);
        row->addWidget(presentation::KitIcons::label(l.icon, 28, l.accent));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(QString::fromUtf8(l.title));
        title->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::Bold));
        texts->addWidget(title);
        if (*l.subtitle) {
            auto *subtitle = new QLabel(QString::fromUtf8(l.subtitle));
            subtitle->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
            subtitle->setProperty("kitRole", QStringLiteral("muted"));
            texts->addWidget(subtitle);
        }
        row->addLayout(texts, 1);
        row->addWidget(presentation::KitIcons::label(0xe5cc, 20, theme::Accent::grey));
        const QString route = QString::fromLatin1(l.route);
        connect(tile, &presentation::VeltraCard::tapped, this, presentation::goTo(go, route));
        tileGrid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    column->addWidget(feeHeading(QStringLiteral("Fee desk")));
    column->addWidget(tiles);
    column->addStretch(1);
    frame->setBody(feeScrolling(body));
    connect(m_years, &FeeYearChoice::yearChanged, this, &FeeDashboardScreen::reload);
    reload();
}

FeeDashboardScreen::~FeeDashboardScreen() = default;

QString FeeDashboardScreen::figure(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled(m_cards, title));
}

void FeeDashboardScreen::reload()
{
    const QString year = m_years->year();
    feeFollowYear(m_container, m_follow, m_followYear, year,
                  feeDashboardMetricsProvider(year), this, &FeeDashboardScreen::showFigures);
}

void FeeDashboardScreen::showFigures(const providers::AsyncValue<std::optional<FeeDashboardMetrics>> &figures)
{
    const QString dash = QString::fromUtf8("\u2014");
    if (figures.isLoading() && figures.hasValue()) {
        return;
    }
    const bool failed = !figures.isLoading() && !figures.isData() && figures.error();
    m_error->setVisible(failed);
    if (failed) {
        m_error->setText(QStringLiteral("Error: ") + feeErrorText(*figures.error()));
    }
    const std::optional<FeeDashboardMetrics> m = figures.isData() && figures.hasValue() ? *figures.valueOrPrevious()
                                                                                      : std::nullopt;
    if (!m) {
        for (auto *card : m_cards) {
            card->setValue(dash);
        }
        return;
    }
    // Offline without cached figures only the pending total is known.
    m_cards[0]->setValue(m->offline ? dash : feeRupees(m->todayCollection));
    m_cards[1]->setValue(m->offline ? dash : feeRupees(m->monthlyCollection));
    m_cards[2]->setValue(feeRupees(m->totalPending));
    // Paid beyond what was due is said beside what is still due, never folded into it.
    m_cards[2]->setSubtitle(m->totalOverpaid.isPositive() ? feeRupees(m->totalOverpaid) + QStringLiteral(" overpaid") : QString());
    m_cards[3]->setValue(m->offline ? dash : QString::number(m->defaultersCount));
}

// ---------------------------------------------------------------------------------------------------------

FeeStructureListScreen::FeeStructureListScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("feeStructureListScreen"));
    m_frame = ScreenFrame::fill(this, QStringLiteral("Fee Structures"));
    m_frame->setRefreshAction([this] { reload(); });
    m_frame->addAction(QStringLiteral("Add structure"), [this] { addStructure(); }, ScreenFrame::ActionKind::primary,
                       presentation::icons::kAdd, QKeySequence(QStringLiteral("Ctrl+N")))
        ->setObjectName(QStringLiteral("feeStructureAdd"));
    m_raise = m_frame->addAction(QStringLiteral("Raise ledgers"), [this] { raiseSelected(); });
    m_raise->setObjectName(QStringLiteral("feeStructureRaise"));
    m_raise->setEnabled(false);
    m_years = new FeeYearChoice(container);
    m_frame->addFilter(m_years);
    m_model = new KitTableModel({{QStringLiteral("Class")},
                                 {QStringLiteral("Academic year")},
                                 {QStringLiteral("Tuition"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("Total"), Qt::AlignRight | Qt::AlignVCenter}},
                                this);
    m_list = new DataList(this);
    m_list->setModel(m_model);
    m_list->setPageSize(0);
    m_list->setEmptyState(presentation::icons::kChecklist, QStringLiteral("No fee structures"),
                          QStringLiteral("Add the fee heads of a class to start the desk."));
    m_list->emptyState()->setAction(QStringLiteral("Add structure"), [this] { addStructure(); });
    connect(m_list, &DataList::retryRequested, this, &FeeStructureListScreen::reload);
    // A structure opens in the form with its own heads and due date.
    connect(m_list, &DataList::rowActivated, this, [this](int row) {
        if (row >= 0 && size_t(row) < m_structures.size()) {
            openStructure(m_structures[size_t(row)]);
        }
    });
    connect(m_list, &DataList::selectionChanged, this,
            [this] { m_raise->setEnabled(m_list->selectedSourceRows().size() == 1); });
    m_frame->setBody(m_list);
    connect(m_years, &FeeYearChoice::yearChanged, this, &FeeStructureListScreen::reload);

    QPointer<FeeStructureListScreen> self(this);
    m_subscriptions.push_back(container.listen(
        structure::classListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<structure::ClassEntity>> &next) {
            if (!self || !next.isData() || !next.hasValue()) {
                return;
            }
            self->m_classes.clear();
            for (const auto &c : *next.valueOrPrevious()) {
                self->m_classes.push_back({c.id, c.name});
            }
            // The rows name the classes: named again once the classes have arrived or changed.
            self->showClassNames();
        },
        providers::ListenOptions {true}));
    m_subscriptions.push_back(container.listen(
        structure::academicYearListProvider,
        [self](const auto &, const providers::AsyncValue<std::vector<structure::AcademicYear>> &next) {
            if (self && next.isData() && next.hasValue()) {
                self->m_sessions = feeSessionsCurrentFirst(*next.valueOrPrevious(), Clock::instance().now().date());
            }
        },
        providers::ListenOptions {true}));
    reload();
}

FeeStructureListScreen::~FeeStructureListScreen() = default;

void FeeStructureListScreen::reload()
{
    m_raise->setEnabled(false);
    const QString year = m_years->year();
    feeFollowYear(m_container, m_follow, m_followYear, year,
                  feeStructuresProvider(year), this, &FeeStructureListScreen::showStructures);
}

void FeeStructureListScreen::showStructures(const providers::AsyncValue<std::vector<FeeStructure>> &list)
{
    if (!feeListReady(list, m_list)) {
        return;
    }
    m_structures = list.valueOr({});
    showClassNames();
    m_list->setReady();
    m_frame->setStatus(QString::number(m_structures.size())
                       + (m_structures.size() == 1 ? QStringLiteral(" structure") : QStringLiteral(" structures")));
}

void FeeStructureListScreen::showClassNames()
{
    QList<QVariantList> rows;
    for (const auto &s : m_structures) {
        rows.push_back({feeClassName(m_classes, s.classId), s.academicYear, feeRupees(s.tuitionFee), feeRupees(s.total())});
    }
    m_model->setRows(std::move(rows));
}

void FeeStructureListScreen::addStructure()
{
    openStructure(std::nullopt);
}

void FeeStructureListScreen::openStructure(std::optional<FeeStructure> listed)
{
    const auto actor = feeActor(m_container);
    if (!actor || actor->schoolId.isEmpty()) {
        Toast::show(this, QStringLiteral("No school selected"), ToastKind::error, kFeeToastMs);
        return;
    }
    presentation::FormDialog dialog(QStringLiteral("Fee structure"), this);
    dialog.setObjectName(QStringLiteral("feeStructureDialog"));
    auto *form = dialog.form();
    // Class and session are picked from the school's own, by name.
    auto *klass = feeCombo({}, "feeStructureClass");
    klass->setAccessibleName(QStringLiteral("Class"));
    for (const auto &[id, name] : m_classes) {
        klass->addItem(name.isEmpty() ? id : name, id);
    }
    form->addField(QStringLiteral("Class *"), klass, [klass]() -> std::optional<QString> {
        return klass->currentData().toString().isEmpty() ? std::optional<QString>(QStringLiteral("Choose a class"))
                                                         : std::nullopt;
    });
    auto *year = feeCombo(m_sessions, "feeStructureYear");
    year->setAccessibleName(QStringLiteral("Academic year"));
    const QString openedYear = listed ? listed->academicYear : m_years->year();
    if (year->findText(openedYear) < 0 && !openedYear.isEmpty()) {
        year->addItem(openedYear);
    }
    if (const int shown = year->findText(openedYear); shown >= 0) {
        year->setCurrentIndex(shown);
    }
    form->addField(QStringLiteral("Academic year *"), year, [year]() -> std::optional<QString> {
        return year->currentText().isEmpty() ? std::optional<QString>(QStringLiteral("Choose the academic year"))
                                             : std::nullopt;
    });
    // When the fees fall due: the late fees of its ledgers run from it. "Not set" leaves it open.
    auto *due = new QDateEdit;
    due->setObjectName(QStringLiteral("feeStructureDueDate"));
    due->setCalendarPopup(true);
    due->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    due->setMinimumDate(QDate(2000, 1, 1));
    due->setSpecialValueText(QStringLiteral("Not set"));
    due->setDate(due->minimumDate());
    form->addField(QStringLiteral("Due date"), due);
    const auto amount = [](const QString &v) -> std::optional<QString> {
        if (v.trimmed().isEmpty()) {
            return std::nullopt;
        }
        bool ok = false;
        const double d = v.trimmed().toDouble(&ok);
        return ok && std::isfinite(d) && d >= 0 ? std::nullopt : std::optional<QString>(QStringLiteral("Enter an amount of 0 or more"));
    };
    const char *const heads[][2] = {{"admissionFee", "Admission fee"},   {"tuitionFee", "Tuition fee"},
                                    {"examinationFee", "Examination fee"}, {"transportFee", "Transport fee"},
                                    {"libraryFee", "Library fee"},       {"computerFee", "Computer fee"},
                                    {"annualCharges", "Annual charges"}, {"otherCharges", "Other charges"}};
    std::vector<presentation::VeltraTextField *> fields;
    presentation::ResponsiveFormRow *row = nullptr;
    for (size_t i = 0; i < std::size(heads); ++i) {
        if (i % 2 == 0) {
            row = form->addRow();
        }
        fields.push_back(form->addTextField(QString::fromLatin1(heads[i][0]), QString::fromLatin1(heads[i][1]), amount, row));
        fields.back()->setHint(QStringLiteral("0"));
    }
    // The structure the list holds for the class and session chosen opens with its heads and due date, so that
    // a head not retyped keeps its amount; the copy the fields were filled from is what the save is weighed
    // against. A class and session without one open blank.
    std::optional<FeeStructure> shown;
    const auto fill = [&, this] {
        const QString id = actor->schoolId + QLatin1Char('_') + year->currentText() + QLatin1Char('_')
            + klass->currentData().toString();
        const FeeStructure *found = nullptr;
        for (const FeeStructure &s : m_structures) {
            if (s.id == id || (s.classId == klass->currentData().toString() && s.academicYear == year->currentText())) {
                found = &s;
            }
        }
        if (!found && !shown) {
            return;
        }
        shown = found ? std::optional<FeeStructure>(*found) : std::nullopt;
        const Money values[] = {found ? found->admissionFee : Money(),   found ? found->tuitionFee : Money(),
                                found ? found->examinationFee : Money(), found ? found->transportFee : Money(),
                                found ? found->libraryFee : Money(),     found ? found->computerFee : Money(),
                                found ? found->annualCharges : Money(),  found ? found->otherCharges : Money()};
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i]->setText(values[i].isZero() ? QString() : feeAmountText(values[i]));
        }
        due->setDate(found && found->dueDate ? *found->dueDate : due->minimumDate());
    };
    if (listed) {
        if (klass->findData(listed->classId) < 0) {
            // A class the desk's list does not hold (yet): named as the list names it.
            klass->addItem(feeClassName(m_classes, listed->classId), listed->classId);
        }
        klass->setCurrentIndex(klass->findData(listed->classId));
    }
    fill();
    form->markClean();
    connect(klass, &QComboBox::currentIndexChanged, &dialog, fill);
    connect(year, &QComboBox::currentIndexChanged, &dialog, fill);
    connect(form, &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(form, &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (!runFeeDialog(m_dialogs, &dialog)) {
        return;
    }
    const auto values = form->values();
    const auto head = [&](const char *key) { return Money::fromRupees(values.value(QString::fromLatin1(key)).trimmed().toDouble()); };
    FeeStructure s;
    const QString classId = klass->currentData().toString();
    s.schoolId = actor->schoolId;
    // The sessions not read yet: the year the list shows.
    s.academicYear = year->currentText().isEmpty() ? m_years->year() : year->currentText();
    if (classId.isEmpty() || s.academicYear.isEmpty()) {
        Toast::show(this, classId.isEmpty() ? QStringLiteral("Choose a class") : QStringLiteral("Choose the academic year"),
                    ToastKind::error, kFeeToastMs);
        return;
    }
    s.classId = classId;
    s.id = shown ? shown->id : actor->schoolId + QLatin1Char('_') + s.academicYear + QLatin1Char('_') + classId;
    s.admissionFee = head("admissionFee");
    s.tuitionFee = head("tuitionFee");
    s.examinationFee = head("examinationFee");
    s.transportFee = head("transportFee");
    s.libraryFee = head("libraryFee");
    s.computerFee = head("computerFee");
    s.annualCharges = head("annualCharges");
    s.otherCharges = head("otherCharges");
    if (due->date() != due->minimumDate()) {
        s.dueDate = due->date();
    }
    // A structure the list showed for that class and year is changed, head by head, from the copy the form opened.
    auto repository = m_container.read(feeRepositoryProvider);
    fireAndForget(repository->saveFeeStructureFrom(shown, s), QStringLiteral("FeeStructureSave"), this, [this, s](Result<void> done) {
        if (!done) {
            Toast::show(this, QStringLiteral("Error: ") + done.error().message(), ToastKind::error, kFeeToastMs);
            return;
        }
        Toast::show(this, QStringLiteral("Fee structure saved"), ToastKind::success, kFeeToastMs);
        noteFeeRecordsChanged(m_container);
        if (m_years->year() != s.academicYear) {
            m_years->setYear(s.academicYear);
        }
    });
}

void FeeStructureListScreen::raiseSelected()
{
    const auto rows = m_list->selectedSourceRows();
    if (rows.size() != 1 || size_t(rows.front()) >= m_structures.size()) {
        return;
    }
    const FeeStructure s = m_structures[size_t(rows.front())];
    presentation::ConfirmDialog confirm(
        QStringLiteral("Raise ledgers?"),
        QStringLiteral("Every active student of ")
            + (feeClassName(m_classes, s.classId).startsWith(QStringLiteral("Class")) ? feeClassName(m_classes, s.classId)
                                                                                    : QStringLiteral("this class"))
            + QStringLiteral(" without a ledger for ")
            + s.academicYear + QStringLiteral(" gets one owing ") + feeRupees(s.total()) + QLatin1Char('.'),
        QStringLiteral("Raise ledgers"), QStringLiteral("Cancel"), false, this);
    confirm.setObjectName(QStringLiteral("feeRaiseConfirm"));
    if (!runFeeDialog(m_dialogs, &confirm)) {
        return;
    }
    auto repository = m_container.read(feeRepositoryProvider);
    fireAndForget(repository->raiseLedgers(s), QStringLiteral("FeeRaise"), this, [this](Result<int> raised) {
        if (!raised) {
            Toast::show(this, QStringLiteral("Error: ") + raised.error().message(), ToastKind::error, kFeeToastMs);
            return;
        }
        Toast::show(this, QString::number(*raised) + (*raised == 1 ? QStringLiteral(" ledger raised") : QStringLiteral(" ledgers raised")),
                    ToastKind::success, kFeeToastMs);
        noteFeeRecordsChanged(m_container);
    });
}

// ---------------------------------------------------------------------------------------------------------

StudentFeesListScreen::StudentFeesListScreen(providers::ProviderContainer &container, FeeNavigate push, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_push(std::move(push))
{
    setObjectName(QStringLiteral("studentFeesListScreen"));
    m_frame = ScreenFrame::fill(this, QStringLiteral("Student Fee Ledgers"));
    m_frame->setRefreshAction([this] { reload(); });
    m_collect = m_frame->addAction(QStringLiteral("Collect"), [this] {
        const auto rows = m_list->selectedSourceRows();
        if (rows.size() == 1 && m_ledgers[size_t(rows.front())].pendingAmount.isPositive() && m_push) {
            m_push(QStringLiteral("/dashboard/financials/collection/") + m_ledgers[size_t(rows.front())].id);
        }
    }, ScreenFrame::ActionKind::primary, presentation::icons::kWallet);
    m_collect->setObjectName(QStringLiteral("feeLedgerCollect"));
    m_open = m_frame->addAction(QStringLiteral("Open ledger"), [this] {
        const auto rows = m_list->selectedSourceRows();
        if (rows.size() == 1 && m_push) {
            m_push(QStringLiteral("/dashboard/financials/ledger/") + m_ledgers[size_t(rows.front())].studentId);
        }
    });
    m_open->setObjectName(QStringLiteral("feeLedgerOpen"));
    m_frame->enableSearch(QStringLiteral("Search student"));
    connect(m_frame, &ScreenFrame::searchChanged, this, &StudentFeesListScreen::setSearch);
    m_years = new FeeYearChoice(container);
    m_frame->addFilter(m_years);
    const auto money = [](const QVariant &v) { return feeRupees(Money::fromPaise(v.toLongLong())); };
    m_model = new KitTableModel({{QStringLiteral("Student")},
                                 {QStringLiteral("Total"), Qt::AlignRight | Qt::AlignVCenter, money},
                                 {QStringLiteral("Paid"), Qt::AlignRight | Qt::AlignVCenter, money},
                                 {QStringLiteral("Pending"), Qt::AlignRight | Qt::AlignVCenter, money},
                                 {QStringLiteral("Status")}},
                                this);
    m_list = new DataList(this);
    m_list->setModel(m_model);
    m_list->setPageSize(100);
    m_list->view()->setItemDelegateForColumn(4, new presentation::StatusBadgeDelegate(feeBadge, m_list));
    m_list->setEmptyState(presentation::icons::kReceipt, QStringLiteral("No fee ledgers"),
                          QStringLiteral("Raise the ledgers of a class from its fee structure."));
    connect(m_list, &DataList::retryRequested, this, &StudentFeesListScreen::reload);
    connect(m_list, &DataList::selectionChanged, this, [this] {
        const auto rows = m_list->selectedSourceRows();
        const bool one = rows.size() == 1 && size_t(rows.front()) < m_ledgers.size();
        m_collect->setEnabled(one && m_ledgers[size_t(rows.front())].pendingAmount.isPositive());
        m_open->setEnabled(one);
    });
    connect(m_list, &DataList::rowActivated, this, [this](int row) {
        if (m_push && row >= 0 && size_t(row) < m_ledgers.size()) {
            m_push(QStringLiteral("/dashboard/financials/ledger/") + m_ledgers[size_t(row)].studentId);
        }
    });
    m_collect->setEnabled(false);
    m_open->setEnabled(false);
    m_frame->setBody(m_list);
    connect(m_years, &FeeYearChoice::yearChanged, this, &StudentFeesListScreen::reload);
    reload();
}

StudentFeesListScreen::~StudentFeesListScreen() = default;

void StudentFeesListScreen::select(int sourceRow)
{
    for (int viewRow = 0; viewRow < m_list->view()->model()->rowCount(); ++viewRow) {
        if (m_list->sourceRowAt(viewRow) == sourceRow) {
            m_list->view()->selectRow(viewRow);
        }
    }
}

void StudentFeesListScreen::setSearch(const QString &text)
{
    m_list->setFilterText(text.trimmed());
}

void StudentFeesListScreen::reload()
{
    m_collect->setEnabled(false);
    m_open->setEnabled(false);
    const QString year = m_years->year();
    feeFollowYear(m_container, m_follow, m_followYear, year,
                  studentLedgersProvider(year), this, &StudentFeesListScreen::showLedgers);
}

void StudentFeesListScreen::showLedgers(const providers::AsyncValue<std::vector<FeeLedger>> &list)
{
    if (!feeListReady(list, m_list)) {
        return;
    }
    const quint64 shown = ++m_shown;
    fireAndForget(feeNamedLedgers(list.valueOr({}), m_container.read(saas::firebaseFirestoreInstanceProvider),
                                  feeSchool(m_container)),
                  QStringLiteral("FeeLedgers"), this, [this, shown](FeeNamedLedgers named) {
                      if (shown != m_shown) {
                          return;
                      }
                      // A list read again (another desk's payment) keeps the ledger the office chose.
                      QString chosen;
                      if (const auto selected = m_list->selectedSourceRows();
                          selected.size() == 1 && size_t(selected.front()) < m_ledgers.size()) {
                          chosen = m_ledgers[size_t(selected.front())].id;
                      }
                      m_collect->setEnabled(false);
                      m_open->setEnabled(false);
                      m_ledgers = std::move(*named.ledgers);
                      QList<QVariantList> rows;
                      rows.reserve(qsizetype(m_ledgers.size()));
                      Money pending;
                      Money overpaid;
                      for (const auto &l : m_ledgers) {
                          rows.push_back({named.studentOf(l), l.totalAmount.paise(), l.paidAmount.paise(),
                                          l.pendingAmount.paise(), feeLedgerStatusText(l)});
                          pending += l.pendingAmount;
                          overpaid += l.overpaid();
                      }
                      m_model->setRows(std::move(rows));
                      m_list->setReady();
                      for (size_t i = 0; !chosen.isEmpty() && i < m_ledgers.size(); ++i) {
                          if (m_ledgers[i].id == chosen) {
                              m_list->selectSourceRow(int(i));
                              break;
                          }
                      }
                      m_frame->setStatus(QString::number(m_ledgers.size())
                                         + (m_ledgers.size() == 1 ? QStringLiteral(" ledger \u00b7 pending ")
                                                                  : QStringLiteral(" ledgers \u00b7 pending "))
                                         + feeRupees(pending)
                                         + (overpaid.isPositive() ? QStringLiteral(" \u00b7 overpaid ") + feeRupees(overpaid)
                                                                  : QString()));
                  });
}

// ---------------------------------------------------------------------------------------------------------

StudentFeeLedgerScreen::StudentFeeLedgerScreen(providers::ProviderContainer &container, QString studentId,
                                               FeeNavigate push, FeeOpenReceipt openReceipt, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_studentId(std::move(studentId))
    , m_push(std::move(push))
    , m_openReceipt(std::move(openReceipt))
{
    setObjectName(QStringLiteral("studentFeeLedgerScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Fee Ledger"), this);
    // The student by name and admission number, never the record's id.
    QPointer<ScreenFrame> titled(frame);
    fireAndForget(feeStudentOf(container.read(saas::firebaseFirestoreInstanceProvider), m_studentId),
                  QStringLiteral("FeeLedgerStudent"), this, [this, titled](FeeStudentName student) {
                      m_studentName = student.name.isEmpty() ? QString() : student.shown();
                      if (titled) {
                          titled->setSubtitle(student.name.isEmpty() ? QStringLiteral("Student record not found")
                                                                     : student.shown());
                      }
                  });
    frame->setRefreshAction([this] { reload(); });
    m_years = new FeeYearChoice(container);
    frame->addFilter(m_years);
    layout->addWidget(frame);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceL);
    auto *card = new presentation::VeltraCard;
    auto *cardLayout = new QVBoxLayout(card->body());
    cardLayout->setContentsMargins(16, 16, 16, 16);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("feeLedgerStatus"));
    m_status->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    m_figures = new QLabel;
    m_figures->setObjectName(QStringLiteral("feeLedgerFigures"));
    m_figures->setTextFormat(Qt::RichText);
    cardLayout->addWidget(m_status);
    cardLayout->addWidget(m_figures);
    column->addWidget(card);
    m_record = new presentation::VeltraPrimaryButton(QStringLiteral("Record Payment"));
    m_record->setObjectName(QStringLiteral("feeLedgerRecord"));
    m_record->setEnabled(false);
    // Only the fee desk records payments; a student or parent sees the ledger and the receipts.
    const auto actor = feeActor(container);
    m_record->setVisible(actor && actor->canCollect);
    connect(m_record, &QPushButton::clicked, this, [this] {
        if (m_ledger && m_push) {
            m_push(QStringLiteral("/dashboard/financials/collection/") + m_ledger->id);
        }
    });
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_record);
    auto *receipt = new QPushButton(QStringLiteral("View receipt"));
    receipt->setObjectName(QStringLiteral("feeLedgerReceipt"));
    connect(receipt, &QPushButton::clicked, this, [this] { this->openReceipt(chosenPayment()); });
    buttons->addWidget(receipt);
    auto *note = new QPushButton(QStringLiteral("Refund note"));
    note->setObjectName(QStringLiteral("feeLedgerRefundNote"));
    connect(note, &QPushButton::clicked, this, [this] { openRefundNote(chosenPayment()); });
    buttons->addWidget(note);
    // Money goes back only by those who manage the fees, whatever path took it.
    m_refund = new QPushButton(QStringLiteral("Refund"));
    m_refund->setObjectName(QStringLiteral("feeLedgerRefund"));
    m_refund->setVisible(actor && actor->canManage);
    m_refund->setEnabled(false);
    connect(m_refund, &QPushButton::clicked, this, &StudentFeeLedgerScreen::refundChosen);
    buttons->addWidget(m_refund);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addWidget(feeHeading(QStringLiteral("Payment History")));
    m_model = new KitTableModel({{QStringLiteral("Amount"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("Refunded"), Qt::AlignRight | Qt::AlignVCenter},
                                 {QStringLiteral("Mode")},
                                 {QStringLiteral("Date")},
                                 {QStringLiteral("Receipt")},
                                 {QStringLiteral("Notes")}},
                                this);
    m_payments = new DataList(this);
    m_payments->setModel(m_model);
    m_payments->setPageSize(0);
    m_payments->setMinimumHeight(280);
    m_payments->setColumnWidth(0, 120);
    m_payments->setColumnWidth(1, 190);
    m_payments->setColumnWidth(2, 120);
    m_payments->setColumnWidth(3, 120);
    m_payments->setColumnWidth(4, 210);
    m_payments->setEmptyState(presentation::icons::kReceipt, QStringLiteral("No payments recorded."), QString());
    connect(m_payments, &DataList::retryRequested, this, &StudentFeeLedgerScreen::reload);
    connect(m_payments, &DataList::rowActivated, this, &StudentFeeLedgerScreen::openReceipt);
    column->addWidget(m_payments, 1);
    frame->setBody(feeScrolling(body));
    connect(m_years, &FeeYearChoice::yearChanged, this, &StudentFeeLedgerScreen::reload);
    reload();
}

StudentFeeLedgerScreen::~StudentFeeLedgerScreen() = default;

QString StudentFeeLedgerScreen::summaryText() const
{
    return m_status->text() + QLatin1Char('\n') + QTextDocumentFragment::fromHtml(m_figures->text()).toPlainText();
}

void StudentFeeLedgerScreen::reload()
{
    const QString year = m_years->year();
    feeFollowYear(m_container, m_follow, m_followYear, year,
                  studentFeeLedgerProvider({m_studentId, year}), this, &StudentFeeLedgerScreen::showLedger);
}

void StudentFeeLedgerScreen::showLedger(const providers::AsyncValue<std::optional<FeeLedger>> &found)
{
    if (found.isLoading()) {
        if (!found.hasValue()) {
            m_payments->setLoading();
        }
        return;
    }
    if (!found.isData()) {
        const QString error = found.error() ? feeErrorText(*found.error()) : QString();
        m_status->setText(QStringLiteral("Error: ") + error);
        m_figures->clear();
        m_payments->setError(error);
        return;
    }
    m_ledger = found.valueOr(std::nullopt);
    m_record->setEnabled(m_ledger.has_value());
    if (!m_ledger) {
        m_status->setText(QStringLiteral("No fee ledger assigned."));
        m_status->setProperty("kitAccent", QVariant());
        m_figures->clear();
        m_followPayments.close();
        m_followLedger.clear();
        m_paymentList.clear();
        m_refund->setEnabled(false);
        m_model->setRows({});
        m_payments->setReady();
        return;
    }
    const bool paid = m_ledger->status == QLatin1String(kLedgerPaid);
    const Money overpaid = m_ledger->overpaid();
    m_status->setText(QStringLiteral("Status: ") + m_ledger->status
                      + (overpaid.isPositive() ? QStringLiteral(" (overpaid by ") + feeRupees2(overpaid) + QLatin1Char(')') : QString()));
    m_status->setProperty("kitAccent", paid ? QStringLiteral("green") : QStringLiteral("red"));
    m_status->style()->unpolish(m_status);
    m_status->style()->polish(m_status);
    m_figures->setText(QStringLiteral("Total Amount: ") + feeRupees(m_ledger->totalAmount)
                       + QStringLiteral("<br>Paid Amount: ") + feeRupees(m_ledger->paidAmount)
                       + QStringLiteral("<br><b>Pending Amount: ") + feeRupees(m_ledger->pendingAmount)
                       + QStringLiteral("</b>")
                       + (overpaid.isPositive() ? QStringLiteral("<br><b>Overpaid: ") + feeRupees2(overpaid)
                                                      + QStringLiteral(" above what was due</b>")
                                                : QString()));
    // The payments follow their own provider, read again with every change of the fee records.
    if (m_followPayments.isClosed() || m_followLedger != m_ledger->id) {
        m_followLedger = m_ledger->id;
        m_followPayments = feeFollow(m_container, feePaymentsProvider(m_ledger->id), this,
                                     &StudentFeeLedgerScreen::showPayments);
    }
}

void StudentFeeLedgerScreen::showPayments(const providers::AsyncValue<std::vector<FeePayment>> &payments)
{
    if (payments.isLoading()) {
        if (!payments.hasValue()) {
            m_payments->setLoading();
        }
        return;
    }
    if (!payments.isData()) {
        m_payments->setError(QStringLiteral("Error: ") + (payments.error() ? feeErrorText(*payments.error()) : QString()));
        return;
    }
    // The payment chosen in the list stays chosen when the list is read again (after any change of the school's
    // fee records, on this desk or another), so the buttons act on the row the office chose.
    QString chosenId;
    if (const auto rows = m_payments->selectedSourceRows(); rows.size() == 1 && size_t(rows.front()) < m_paymentList.size()) {
        chosenId = m_paymentList[size_t(rows.front())].id;
    }
    m_paymentList = payments.valueOr({});
    m_refund->setEnabled(std::any_of(m_paymentList.begin(), m_paymentList.end(),
                                     [](const FeePayment &p) { return p.net().isPositive(); }));
    QList<QVariantList> rows;
    for (const auto &p : m_paymentList) {
        // What refunds took back, beside the payment: all of it cancels the receipt.
        QString refunded;
        if (p.refundedAmount.isPositive()) {
            refunded = (p.refundedAmount >= p.amount ? QStringLiteral("Cancelled ") : QStringLiteral("Refunded "))
                + feeRupees(p.refundedAmount);
        }
        rows.push_back({feeRupees(p.amount), refunded, p.paymentMode,
                        SafeDate::formatOrDash(p.paymentDate), p.receiptNumber, p.notes});
    }
    m_model->setRows(std::move(rows));
    m_payments->setReady();
    if (!chosenId.isEmpty()) {
        QTableView *view = m_payments->view();
        for (int viewRow = 0; viewRow < view->model()->rowCount(); ++viewRow) {
            const int row = m_payments->sourceRowAt(viewRow);
            if (row >= 0 && size_t(row) < m_paymentList.size() && m_paymentList[size_t(row)].id == chosenId) {
                view->selectRow(viewRow);
                break;
            }
        }
    }
}

void StudentFeeLedgerScreen::openReceipt(int sourceRow)
{
    if (sourceRow < 0 || size_t(sourceRow) >= m_paymentList.size()) {
        return;
    }
    FeePayment payment = m_paymentList[size_t(sourceRow)];
    if (payment.studentId.isEmpty()) {
        payment.studentId = m_studentId;
    }
    feeShowReceipt(m_container, this, payment, m_openReceipt);
}

int StudentFeeLedgerScreen::chosenPayment() const
{
    const auto rows = m_payments->selectedSourceRows();
    if (rows.size() == 1) {
        return rows.front();
    }
    // Nothing chosen: the newest payment, the first row.
    return m_paymentList.empty() ? -1 : 0;
}

void StudentFeeLedgerScreen::openRefundNote(int sourceRow)
{
    if (sourceRow < 0 || size_t(sourceRow) >= m_paymentList.size()) {
        Toast::show(this, QStringLiteral("No payments recorded."));
        return;
    }
    FeePayment payment = m_paymentList[size_t(sourceRow)];
    if (payment.studentId.isEmpty()) {
        payment.studentId = m_studentId;
    }
    if (!m_openReceipt) {
        return;
    }
    auto builder = std::make_shared<FeeReceiptBuilder>(m_container.read(saas::firebaseFirestoreInstanceProvider));
    QPointer<StudentFeeLedgerScreen> self(this);
    const FeeOpenReceipt open = m_openReceipt;
    fireAndForget(builder->refundNotes(payment, feeCollector(m_container)), QStringLiteral("FeeRefundNote"), this,
                  [builder, open, self](std::vector<FeeReceiptData> notes) {
                      if (notes.empty()) {
                          if (self) {
                              Toast::show(self, QStringLiteral("This payment has no refund note"));
                          }
                          return;
                      }
                      open(notes.front());
                  });
}

void StudentFeeLedgerScreen::refundChosen()
{
    const auto actor = feeActor(m_container);
    if (!actor || !actor->canManage) {
        return;
    }
    std::vector<size_t> open;
    for (size_t i = 0; i < m_paymentList.size(); ++i) {
        if (m_paymentList[i].net().isPositive()) {
            open.push_back(i);
        }
    }
    if (open.empty()) {
        Toast::show(this, QStringLiteral("Nothing of this ledger's payments is left to refund"));
        return;
    }
    presentation::FormDialog dialog(QStringLiteral("Refund payment"), this);
    dialog.setObjectName(QStringLiteral("feeLedgerRefundDialog"));
    auto *form = dialog.form();
    auto *payment = new QComboBox;
    payment->setObjectName(QStringLiteral("feeLedgerRefundPayment"));
    payment->setAccessibleName(QStringLiteral("Payment"));
    const int chosen = chosenPayment();
    for (const size_t i : open) {
        const FeePayment &p = m_paymentList[i];
        QString label = p.receiptNumber + QString::fromUtf8(" \u00b7 ") + feeRupees(p.amount) + QString::fromUtf8(" \u00b7 ")
            + p.paymentMode + QString::fromUtf8(" \u00b7 ") + SafeDate::formatOrDash(p.paymentDate);
        if (p.refundedAmount.isPositive()) {
            label += QString::fromUtf8(" \u00b7 refunded ") + feeRupees(p.refundedAmount);
        }
        payment->addItem(label, int(i));
        if (int(i) == chosen) {
            payment->setCurrentIndex(payment->count() - 1);
        }
    }
    form->addField(QStringLiteral("Payment *"), payment);
    const auto leftOf = [this, payment] {
        const int row = payment->currentData().toInt();
        return row >= 0 && size_t(row) < m_paymentList.size() ? m_paymentList[size_t(row)].net() : Money();
    };
    auto *amount = form->addTextField(
        QStringLiteral("amount"), QString::fromUtf8("Refund amount (\u20b9)"), [leftOf](const QString &value) -> std::optional<QString> {
            bool ok = false;
            const double v = value.trimmed().toDouble(&ok);
            const Money left = leftOf();
            if (!ok || !std::isfinite(v) || v <= 0 || Money::fromRupees(v) > left) {
                return QStringLiteral("Enter an amount above 0 and up to ") + feeRupees(left);
            }
            return std::nullopt;
        });
    amount->setText(toFixedText(leftOf().rupees(), 2));
    connect(payment, &QComboBox::currentIndexChanged, amount, [amount, leftOf] { amount->setText(toFixedText(leftOf().rupees(), 2)); });
    auto *reason = form->addTextField(QStringLiteral("reason"), QStringLiteral("Reason"),
                                      presentation::requiredField(QStringLiteral("Enter the reason for the refund")));
    form->saveButton()->setLabel(QStringLiteral("Refund"));
    connect(form, &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(form, &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (!runFeeDialog(m_dialogs, &dialog)) {
        return;
    }
    const int row = payment->currentData().toInt();
    if (row < 0 || size_t(row) >= m_paymentList.size()) {
        return;
    }
    const FeePayment refunded = m_paymentList[size_t(row)];
    const Money value = Money::fromRupees(amount->text().trimmed().toDouble());
    const QString why = reason->text().trimmed();
    const QString student = m_studentName.isEmpty() ? QStringLiteral("the student") : m_studentName;
    presentation::ConfirmDialog confirm(
        QStringLiteral("Refund ") + feeRupees(value) + QLatin1Char('?'),
        feeRupees(value) + QStringLiteral(" of receipt ") + refunded.receiptNumber + QStringLiteral(" (") + feeRupees(refunded.amount)
            + QStringLiteral(" by ") + refunded.paymentMode + QStringLiteral(") goes back to ") + student
            + QStringLiteral(". Reason: ") + why + QLatin1Char('.'),
        QStringLiteral("Refund"), QStringLiteral("Cancel"), true, this);
    confirm.setObjectName(QStringLiteral("feeLedgerRefundConfirm"));
    if (!runFeeDialog(m_dialogs, &confirm)) {
        return;
    }
    auto service = m_container.read(payment::paymentServiceProvider);
    m_refund->setEnabled(false);
    const QString requestId = m_refundRequest.take(refunded.id + QLatin1Char('/') + value.text() + QLatin1Char('/') + why);
    fireAndForget(service->refundFeePayment(actor->schoolId, refunded.id, value, why, requestId), QStringLiteral("FeeLedgerRefund"), this,
                  [this](Result<payment::PaymentRefundDone> done) {
                      if (done || done.error().message().contains(QStringLiteral("failed before"))) {
                          m_refundRequest.done();
                      }
                      if (!done) {
                          Toast::show(this, QStringLiteral("Refund failed: ") + done.error().message(), ToastKind::error,
                                      kFeeToastMs);
                          // Tried again from here, as it was, when nothing of the list changed.
                          m_refund->setEnabled(std::any_of(m_paymentList.begin(), m_paymentList.end(),
                                                           [](const FeePayment &p) { return p.net().isPositive(); }));
                          reload();
                          return;
                      }
                      QString told = QStringLiteral("Refunded");
                      if (done->answeredBefore) {
                          told = QStringLiteral("This refund was made before (the same request, sent again): nothing more went back");
                      } else if (done->underWay) {
                          told = QStringLiteral("Refund submitted: the gateway is still processing it");
                      } else if (done->receiptCancelled) {
                          told = QStringLiteral("Refunded \u00b7 receipt cancelled");
                      } else if (!done->refundNoteNumber.isEmpty()) {
                          told = QString::fromUtf8("Refunded \u00b7 refund note ") + done->refundNoteNumber;
                      }
                      Toast::show(this, told, ToastKind::success, kFeeToastMs);
                      noteFeeRecordsChanged(m_container);
                      reload();
                  });
}

// ---------------------------------------------------------------------------------------------------------

FeeCollectionScreen::FeeCollectionScreen(providers::ProviderContainer &container, QString ledgerId, FeeNavigate go,
                                         QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_ledgerId(std::move(ledgerId))
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("feeCollectionScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Record Payment"));
    auto *body = new QWidget;
    body->setMaximumWidth(560);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceM);
    // The student and the fee the payment is for, once the ledger and the student's record are read.
    m_ledgerLine = new QLabel(QString::fromUtf8("Reading the ledger\u2026"));
    m_ledgerLine->setObjectName(QStringLiteral("feeCollectionLedger"));
    m_ledgerLine->setWordWrap(true);
    m_ledgerLine->setFont(theme::AppTheme::font(theme::TextStyle::titleSmall, QFont::DemiBold));
    column->addWidget(m_ledgerLine);
    m_amount = new presentation::VeltraTextField(QString::fromUtf8("Amount (\u20b9)"));
    m_amount->setObjectName(QStringLiteral("feeCollectionAmount"));
    m_amount->setRequired(true);
    m_amount->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_amount);
    column->addWidget(new QLabel(QStringLiteral("Payment Mode")));
    m_mode = feeCombo({QStringLiteral("Cash"), QStringLiteral("Cheque"), QStringLiteral("UPI")}, "feeCollectionMode");
    column->addWidget(m_mode);
    m_notes = new presentation::VeltraTextField(QStringLiteral("Notes"));
    m_notes->setObjectName(QStringLiteral("feeCollectionNotes"));
    column->addWidget(m_notes);
    m_issued = new QLabel(QStringLiteral("The receipt number is issued when the payment is saved."));
    m_issued->setObjectName(QStringLiteral("feeCollectionIssued"));
    m_issued->setWordWrap(true);
    column->addWidget(m_issued);
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save Payment"));
    m_save->setObjectName(QStringLiteral("feeCollectionSave"));
    connect(m_save, &QPushButton::clicked, this, &FeeCollectionScreen::save);
    connect(m_amount, &presentation::VeltraTextField::submitted, this, &FeeCollectionScreen::save);
    connect(m_notes, &presentation::VeltraTextField::submitted, this, &FeeCollectionScreen::save);
    column->addWidget(m_save);
    column->addStretch(1);
    frame->setBody(feeScrolling(body));
    m_readAt = Clock::instance().now();
    readLedgerLine();
    // What is pending follows a payment made here or on another desk, as the ledger lists do.
    m_followLine.push_back(m_container.listen(feeRecordsRevisionProvider, [this](const auto &, const auto &) { readLedgerLine(); }));
    m_followLine.push_back(sync::followSyncedTable(m_container, database::LocalEntityType::fee, [this] { readLedgerLine(); }));
    // Another amount, mode or note is another payment: the id kept for a lost answer is not its.
    connect(m_amount->lineEdit(), &QLineEdit::textEdited, this, [this] { m_request.done(); });
    connect(m_notes->lineEdit(), &QLineEdit::textEdited, this, [this] { m_request.done(); });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { m_request.done(); });
}

void FeeCollectionScreen::readLedgerLine()
{
    // Only the newest read is shown: an older answer arriving late would put back an older figure.
    const quint64 read = ++m_lineRead;
    fireAndForget(feePaymentHeading(m_container.read(saas::firebaseFirestoreInstanceProvider), m_ledgerId),
                  QStringLiteral("FeeCollectLine"), this, [this, read](QString line) {
                      if (read == m_lineRead) {
                          m_ledgerLine->setText(line);
                      }
                  });
}

QString FeeCollectionScreen::ledgerLine() const
{
    return m_ledgerLine->text();
}

QString FeeCollectionScreen::issuedReceipt() const
{
    return m_issued->property("receiptNumber").toString();
}

void FeeCollectionScreen::save()
{
    if (m_saving) {
        return;
    }
    bool ok = false;
    const double amount = m_amount->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(amount) || amount <= 0) {
        m_amount->setErrorText(QStringLiteral("Please enter a valid amount"));
        Toast::show(this, QStringLiteral("Please enter a valid amount"), ToastKind::error, kFeeToastMs);
        return;
    }
    // Above the ceiling (an amount too large to keep exactly included) is refused with the figure named.
    if (const auto refusal = FeeCollectionEngine().validatePayment(Money::fromRupees(amount), QStringLiteral("cash"))) {
        m_amount->setErrorText(*refusal);
        Toast::show(this, *refusal, ToastKind::error, kFeeToastMs);
        return;
    }
    m_amount->setErrorText({});
    const auto actor = feeActor(m_container);
    if (!actor) {
        Toast::show(this, QStringLiteral("Error: User not authenticated"), ToastKind::error, kFeeToastMs);
        return;
    }
    m_saving = true;
    m_save->setLoading(true);
    auto documents = m_container.read(saas::firebaseFirestoreInstanceProvider);
    auto service = m_container.read(feeCollectionServiceProvider);
    const QString mode = m_mode->currentText();
    const QString notes = m_notes->text().trimmed();
    const Money value = Money::fromRupees(amount);
    const auto failed = [this](const QString &message) {
        m_saving = false;
        m_save->setLoading(false);
        Toast::show(this, QStringLiteral("Error: ") + message, ToastKind::error, kFeeToastMs);
    };
    // The ledger as stored gives the student and the school; a payment without them is never stored.
    fireAndForget(documents->get(QStringLiteral("fee_ledgers/") + m_ledgerId), QStringLiteral("FeeCollectLedger"), this,
                  [this, service, mode, notes, value, failed](platform::PlatformResult<platform::DocumentSnapshot> doc) {
                      if (!doc) {
                          failed(doc.error().toString());
                          return;
                      }
                      if (!doc->exists) {
                          failed(QStringLiteral("Ledger not found"));
                          return;
                      }
                      FeeLedger ledger;
                      try {
                          Json data = doc->data;
                          data["id"] = m_ledgerId.toStdString();
                          ledger = FeeLedger::fromJson(data);
                      } catch (const std::exception &error) {
                          failed(QString::fromUtf8(error.what()));
                          return;
                      }
                      if (ledger.studentId.isEmpty()) {
                          failed(QStringLiteral("The ledger names no student"));
                          return;
                      }
                      const QString requestId = m_request.take(ledger.id + QLatin1Char('/') + value.text() + QLatin1Char('/') + mode);
                      fireAndForget(deskCollection(this, m_dialogs, service, ledger, value, mode, notes, requestId, m_readAt),
                                    QStringLiteral("FeeCollect"), this, [this, ledger, failed](Result<FeePayment> paid) {
                                        if (!paid) {
                                            failed(paid.error().message());
                                            return;
                                        }
                                        m_request.done();
                                        m_saving = false;
                                        m_save->setLoading(false);
                                        m_issued->setProperty("receiptNumber", paid->receiptNumber);
                                        m_issued->setText(QStringLiteral("Receipt ") + paid->receiptNumber
                                                          + QStringLiteral(" issued"));
                                        m_amount->setText({});
                                        readLedgerLine();
                                        Toast::show(this, feeCollectedText(*paid), ToastKind::success, kFeeToastMs);
                                        if (m_go) {
                                            m_go(QStringLiteral("/dashboard/financials/ledger/") + ledger.studentId);
                                        }
                                    });
                  });
}

// ---------------------------------------------------------------------------------------------------------

FeeCollectionWorkflowScreen::FeeCollectionWorkflowScreen(providers::ProviderContainer &container,
                                                         FeeOpenReceipt openReceipt, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_openReceipt(std::move(openReceipt))
{
    setObjectName(QStringLiteral("feeCollectionWorkflowScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Fee Collection Workflow"));
    auto *body = new QWidget;
    body->setMaximumWidth(720);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(theme::tokens::kSpaceM);

    m_banner = new presentation::VeltraCard;
    m_banner->setObjectName(QStringLiteral("feeWorkflowBanner"));
    auto *bannerRow = new QHBoxLayout(static_cast<presentation::VeltraCard *>(m_banner)->body());
    bannerRow->setContentsMargins(12, 8, 12, 8);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("feeWorkflowMessage"));
    m_message->setWordWrap(true);
    bannerRow->addWidget(m_message, 1);
    auto *ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("feeWorkflowOk"));
    connect(ok, &QPushButton::clicked, this, [this] { setMessage({}); });
    bannerRow->addWidget(ok);
    m_banner->hide();
    column->addWidget(m_banner);

    auto *yearRow = new QHBoxLayout;
    m_years = new FeeYearChoice(container);
    yearRow->addWidget(m_years, 1);
    auto *load = new QPushButton(QStringLiteral("Load ledgers"));
    load->setObjectName(QStringLiteral("feeWorkflowLoad"));
    connect(load, &QPushButton::clicked, this, &FeeCollectionWorkflowScreen::loadLedgers);
    yearRow->addWidget(load);
    column->addLayout(yearRow);
    m_actions << load;

    column->addWidget(new QLabel(QStringLiteral("Student ledger")));
    m_ledgerChoice = feeCombo({}, "feeWorkflowLedger");
    column->addWidget(m_ledgerChoice);
    m_amount = new presentation::VeltraTextField(QStringLiteral("Amount / concession %"));
    m_amount->setObjectName(QStringLiteral("feeWorkflowAmount"));
    m_amount->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    column->addWidget(m_amount);
    column->addWidget(new QLabel(QStringLiteral("Payment mode")));
    m_mode = feeCombo({QStringLiteral("Cash"), QStringLiteral("Cheque"), QStringLiteral("Bank Transfer"), QStringLiteral("UPI")},
                      "feeWorkflowMode");
    column->addWidget(m_mode);
    m_notes = new presentation::VeltraTextField(QStringLiteral("Notes"));
    m_notes->setObjectName(QStringLiteral("feeWorkflowNotes"));
    column->addWidget(m_notes);
    // Another ledger, amount, mode or note is another payment: the id kept for a lost answer is not its.
    connect(m_amount->lineEdit(), &QLineEdit::textEdited, this, [this] { m_collectRequest.done(); });
    connect(m_notes->lineEdit(), &QLineEdit::textEdited, this, [this] { m_collectRequest.done(); });
    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] { m_collectRequest.done(); });
    connect(m_ledgerChoice, &QComboBox::activated, this, [this] { m_collectRequest.done(); });
    m_reason = new presentation::VeltraTextField(QStringLiteral("Concession / refund reason"));
    m_reason->setObjectName(QStringLiteral("feeWorkflowReason"));
    column->addWidget(m_reason);
    // The due date is the ledger's (else its structure's); it is changed only on purpose, and a late fee
    // keeps the date it was charged for on the ledger.
    column->addWidget(new QLabel(QStringLiteral("Late fee due date")));
    auto *dueRow = new QHBoxLayout;
    m_dueDate = new QDateEdit;
    m_dueDate->setObjectName(QStringLiteral("feeWorkflowDueDate"));
    m_dueDate->setCalendarPopup(true);
    m_dueDate->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    m_dueDate->setMinimumDate(QDate(2000, 1, 1));
    m_dueDate->setSpecialValueText(QStringLiteral("Not set"));
    m_dueDate->setDate(m_dueDate->minimumDate());
    m_dueDate->setEnabled(false);
    dueRow->addWidget(m_dueDate, 1);
    m_changeDue = new QCheckBox(QStringLiteral("Change due date"));
    m_changeDue->setObjectName(QStringLiteral("feeWorkflowChangeDue"));
    connect(m_changeDue, &QCheckBox::toggled, this, [this](bool on) {
        m_dueDate->setEnabled(on);
        if (!on) {
            showDueDate();
        }
    });
    dueRow->addWidget(m_changeDue);
    column->addLayout(dueRow);
    connect(m_ledgerChoice, &QComboBox::currentIndexChanged, this, [this] { loadDueDate(); });

    auto *buttons = new QWidget;
    auto *flow = new presentation::FlowLayout(buttons, 8, 8);
    auto *collectButton = new presentation::VeltraPrimaryButton(QStringLiteral("Collect + receipt"));
    collectButton->setObjectName(QStringLiteral("feeWorkflowCollect"));
    connect(collectButton, &QPushButton::clicked, this, &FeeCollectionWorkflowScreen::collect);
    flow->addWidget(collectButton);
    m_actions << collectButton;
    const struct
    {
        const char *label;
        const char *name;
        void (FeeCollectionWorkflowScreen::*run)();
    } more[] = {{"Apply late fee", "feeWorkflowLateFee", &FeeCollectionWorkflowScreen::applyLateFee},
                {"Apply concession %", "feeWorkflowConcession", &FeeCollectionWorkflowScreen::applyConcession},
                {"Due reminder", "feeWorkflowReminder", &FeeCollectionWorkflowScreen::dueReminder}};
    for (const auto &m : more) {
        auto *button = new QPushButton(QString::fromLatin1(m.label));
        button->setObjectName(QString::fromLatin1(m.name));
        const auto run = m.run;
        connect(button, &QPushButton::clicked, this, [this, run] { (this->*run)(); });
        flow->addWidget(button);
        m_actions << button;
    }
    column->addWidget(buttons);
    auto *foot = new QLabel(QStringLiteral("Collections issue the day's receipt, post to the general ledger and notify "
                                           "the student's parents. Online gateways are handled on the Payment Platform."));
    foot->setWordWrap(true);
    foot->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
    column->addWidget(foot);
    column->addStretch(1);
    frame->setBody(feeScrolling(body));
}

FeeCollectionWorkflowScreen::~FeeCollectionWorkflowScreen() = default;

QString FeeCollectionWorkflowScreen::message() const
{
    return m_banner->isHidden() ? QString() : m_message->text();
}

void FeeCollectionWorkflowScreen::setMessage(const QString &message)
{
    m_message->setText(message);
    m_banner->setVisible(!message.isEmpty());
}

void FeeCollectionWorkflowScreen::setBusy(bool busy)
{
    m_busy = busy;
    for (auto *button : m_actions) {
        button->setEnabled(!busy);
    }
}

QString FeeCollectionWorkflowScreen::school() const
{
    const auto actor = feeActor(m_container);
    return actor ? actor->schoolId : QString();
}

void FeeCollectionWorkflowScreen::selectLedger(const QString &ledgerId)
{
    const int index = m_ledgerChoice->findData(ledgerId);
    if (index >= 0) {
        m_ledgerChoice->setCurrentIndex(index);
    }
}

void FeeCollectionWorkflowScreen::loadLedgers()
{
    reloadLedgers(true);
}

// The list follows the stored ledgers of the year: it is read again after every change of the fee
// records, and the message of an action stays.
void FeeCollectionWorkflowScreen::reloadLedgers(bool announce)
{
    const QString year = m_years->year();
    const QString school = this->school();
    if (year.isEmpty() || school.isEmpty()) {
        setMessage(QStringLiteral("Enter academic year and ensure school is set"));
        return;
    }
    setBusy(true);
    m_announce = announce;
    feeFollowYear(m_container, m_follow, m_followYear, year, studentLedgersProvider(year), this,
                  &FeeCollectionWorkflowScreen::showLedgers);
}

void FeeCollectionWorkflowScreen::showLedgers(const providers::AsyncValue<std::vector<FeeLedger>> &list)
{
    if (list.isLoading()) {
        return;
    }
    if (!list.isData()) {
        setBusy(false);
        m_announce = false;
        setMessage(list.error() ? feeErrorText(*list.error()) : QString());
        return;
    }
    const quint64 shown = ++m_shown;
    fireAndForget(feeNamedLedgers(list.valueOr({}), m_container.read(saas::firebaseFirestoreInstanceProvider), school()),
                  QStringLiteral("FeeWorkflowLoad"), this, [this, shown](FeeNamedLedgers named) {
                      if (shown != m_shown) {
                          return;
                      }
                      if (m_announce) {
                          setBusy(false);
                      }
                      const QString chosen = m_ledgerChoice->currentData().toString();
                      m_ledgers = std::move(*named.ledgers);
                      m_readAt = Clock::instance().now();
                      {
                          QSignalBlocker block(m_ledgerChoice);
                          m_ledgerChoice->clear();
                          for (const auto &l : m_ledgers) {
                              m_ledgerChoice->addItem(named.studentOf(l) + QString::fromUtf8(" \u00b7 pending ")
                                                          + utils::inrCurrency(l.pendingAmount)
                                                          + QString::fromUtf8(" \u00b7 ") + l.status,
                                                      l.id);
                          }
                          const int keep = m_ledgerChoice->findData(chosen);
                          m_ledgerChoice->setCurrentIndex(keep >= 0 ? keep : (m_ledgers.empty() ? -1 : 0));
                      }
                      // A date being chosen on purpose stays; otherwise the stored one is shown again.
                      if (m_ledgerChoice->currentData().toString() != m_dueOf || !m_changeDue->isChecked()) {
                          loadDueDate();
                      }
                      if (m_announce) {
                          m_announce = false;
                          setMessage(QString::number(m_ledgers.size())
                                     + (m_ledgers.size() == 1 ? QStringLiteral(" ledger loaded") : QStringLiteral(" ledgers loaded")));
                      }
                  });
}

void FeeCollectionWorkflowScreen::withSelected(std::function<void(FeeLedger)> action)
{
    const QString id = m_ledgerChoice->currentData().toString();
    const QString school = this->school();
    const QString year = m_years->year();
    if (id.isEmpty() || school.isEmpty()) {
        return;
    }
    setBusy(true);
    auto repository = m_container.read(feeRepositoryProvider);
    fireAndForget(repository->getStudentLedgers(school, year), QStringLiteral("FeeWorkflowRead"), this,
                  [this, id, action](Result<std::vector<FeeLedger>> list) {
                      if (!list) {
                          setBusy(false);
                          setMessage(list.error().message());
                          return;
                      }
                      for (const auto &l : *list) {
                          if (l.id == id) {
                              action(l);
                              return;
                          }
                      }
                      setBusy(false);
                      setMessage(QStringLiteral("Ledger not found"));
                  });
}

void FeeCollectionWorkflowScreen::collect()
{
    bool ok = false;
    const double amount = m_amount->text().trimmed().toDouble(&ok);
    if (m_ledgerChoice->currentIndex() < 0 || !ok || !std::isfinite(amount)) {
        setMessage(QStringLiteral("Select ledger and amount"));
        return;
    }
    const QString mode = m_mode->currentText();
    if (const auto refusal = FeeCollectionEngine().validatePayment(Money::fromRupees(amount), mode)) {
        setMessage(*refusal);
        return;
    }
    const QString notes = m_notes->text().trimmed();
    withSelected([this, amount, mode, notes](FeeLedger ledger) {
        auto service = m_container.read(feeCollectionServiceProvider);
        const QString requestId
            = m_collectRequest.take(ledger.id + QLatin1Char('/') + Money::fromRupees(amount).text() + QLatin1Char('/') + mode);
        const Money value = Money::fromRupees(amount);
        fireAndForget(deskCollection(this, m_dialogs, service, ledger, value, mode, notes, requestId, m_readAt),
                      QStringLiteral("FeeWorkflowCollect"), this, [this](Result<FeePayment> paid) {
                          setBusy(false);
                          if (!paid) {
                              setMessage(paid.error().message());
                              return;
                          }
                          m_collectRequest.done();
                          setMessage(paid->answeredBefore
                                         ? feeCollectedText(*paid)
                                         : QStringLiteral("Collected ") + utils::inrCurrency(paid->amount) + QStringLiteral(" \u00b7 Receipt ")
                                               + paid->receiptNumber + QStringLiteral(" (GL + notice)") + feeAboveDueText(*paid));
                          m_amount->setText({});
                          feeShowReceipt(m_container, this, *paid, m_openReceipt);
                      });
    });
}

void FeeCollectionWorkflowScreen::loadDueDate()
{
    m_storedDue.reset();
    m_dueOf = m_ledgerChoice->currentData().toString();
    m_changeDue->setChecked(false);
    showDueDate();
    const QString id = m_dueOf;
    const auto ledger = std::find_if(m_ledgers.begin(), m_ledgers.end(), [&id](const FeeLedger &l) { return l.id == id; });
    if (id.isEmpty() || ledger == m_ledgers.end()) {
        return;
    }
    auto service = m_container.read(feeCollectionServiceProvider);
    fireAndForget(service->dueDateOf(*ledger), QStringLiteral("FeeWorkflowDueDate"), this,
                  [this, id](Result<std::optional<QDate>> due) {
                      if (id != m_dueOf) {
                          return;
                      }
                      if (!due) {
                          setMessage(due.error().message());
                          return;
                      }
                      m_storedDue = *due;
                      if (!m_changeDue->isChecked()) {
                          showDueDate();
                      }
                  });
}

void FeeCollectionWorkflowScreen::showDueDate()
{
    QSignalBlocker block(m_dueDate);
    m_dueDate->setDate(m_storedDue.value_or(m_dueDate->minimumDate()));
}

void FeeCollectionWorkflowScreen::applyLateFee()
{
    if (m_ledgerChoice->currentIndex() < 0) {
        return;
    }
    // The stored due date, unless the user chose another on purpose; never a date made up from today.
    const bool chosen = m_changeDue->isChecked() && m_dueDate->date() != m_dueDate->minimumDate();
    const std::optional<QDate> day = chosen ? std::optional<QDate>(m_dueDate->date()) : m_storedDue;
    if (!day) {
        setMessage(QStringLiteral("This ledger has no due date: tick \"Change due date\" and choose it"));
        return;
    }
    const QDateTime now = Clock::instance().now();
    const QDateTime due = localDateTime(*day, now.time().msecsSinceStartOfDay());
    withSelected([this, due](FeeLedger ledger) {
        auto service = m_container.read(feeCollectionServiceProvider);
        fireAndForget(service->applyLateFee(due, ledger), QStringLiteral("FeeWorkflowLateFee"), this,
                      [this](Result<Money> fine) {
                          setBusy(false);
                          if (!fine) {
                              setMessage(fine.error().message());
                              return;
                          }
                          setMessage(QStringLiteral("Late fee applied: ") + utils::inrCurrency(*fine));
                          m_changeDue->setChecked(false);
                      });
    });
}

void FeeCollectionWorkflowScreen::applyConcession()
{
    bool ok = false;
    const double percent = m_amount->text().trimmed().toDouble(&ok);
    if (m_ledgerChoice->currentIndex() < 0 || !ok || !std::isfinite(percent)) {
        return;
    }
    const QString typed = m_reason->text().trimmed();
    const QString reason = typed.isEmpty() ? QStringLiteral("Concession") : typed;
    withSelected([this, percent, reason](FeeLedger ledger) {
        auto service = m_container.read(feeCollectionServiceProvider);
        fireAndForget(service->requestConcession(ledger, percent, reason), QStringLiteral("FeeWorkflowConcession"), this,
                      [this](Result<FeeConcessionRecord> granted) {
                          setBusy(false);
                          if (!granted) {
                              setMessage(granted.error().message());
                              return;
                          }
                          setMessage(QStringLiteral("Concession ") + utils::inrCurrency(granted->amountApplied)
                                     + QStringLiteral(" applied"));
                      });
    });
}

void FeeCollectionWorkflowScreen::dueReminder()
{
    if (m_ledgerChoice->currentIndex() < 0) {
        return;
    }
    withSelected([this](FeeLedger ledger) {
        auto service = m_container.read(feeCollectionServiceProvider);
        fireAndForget(service->sendDueReminder(ledger), QStringLiteral("FeeWorkflowReminder"), this, [this](Result<void> sent) {
            setBusy(false);
            setMessage(sent ? QStringLiteral("Due reminder published") : sent.error().message());
        });
    });
}

// ---------------------------------------------------------------------------------------------------------

FeeReportsScreen::FeeReportsScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("feeReportsScreen"));
    auto *frame = ScreenFrame::fill(this, QStringLiteral("Fee Reports"));
    auto *model = new KitTableModel({{QStringLiteral("Report")}}, this);
    model->setRows({{QStringLiteral("Daily Collection Report")},
                    {QStringLiteral("Monthly Collection Report")},
                    {QStringLiteral("Pending Fee Report")},
                    {QStringLiteral("Defaulter List")},
                    {QStringLiteral("Class-wise Collection")}});
    auto *list = new DataList(this);
    list->setObjectName(QStringLiteral("feeReportsList"));
    list->setModel(model);
    list->setPageSize(0);
    list->setReady();
    frame->setBody(list);
}

} // namespace veltra::fees
