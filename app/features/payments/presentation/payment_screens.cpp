/*
 * Builds four Qt screens for school fee payments: a dashboard, a form that records desk money or
 * opens a gateway order, a history list with actions on the selected row, and the gateway
 * settings. They read the payment service from the provider container and start its coroutines
 * with fireAndForget, whose callback turns a Result into rows, a toast or an error state. Ids
 * become readable names through paymentNamesOf, and paymentRow lays them out in the order of
 * paymentColumns. Handlers that open a dialog copy the selected row first, because a reload
 * replaces the rows behind it.
 */
#include "features/payments/presentation/payment_screens.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/confirm_dialog.h"
#include "core/presentation/data_list.h"
#include "core/presentation/enterprise_kpi_card.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/form_view.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/responsive.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_primary_button.h"
#include "core/presentation/veltra_text_field.h"
#include "core/reporting/qr_code.h"
#include "core/services/hybrid/record_json.h"
#include "core/cloud/cloud_instance_providers.h"
#include "features/fees/domain/fee_records.h"
#include "features/fees/presentation/fee_due_confirmation.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>
#include "features/payments/data/payment_service.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/payments/presentation/payment_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/number_text.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

namespace veltra::payment {

using presentation::DataList;
using presentation::KitColumn;
using presentation::KitTableModel;
using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

namespace {

constexpr int kPaymentToastMs = 4000;

// Returns a copy of the signed-in user instead of the pointer userOrNull gives, because that
// pointer is taken from a local AuthState that ends with this function. The state is read afresh
// on each call, so a sign-out or a changed role counts the next time a caller asks. With nobody
// signed in the result is nullopt, which the callers test before use.
std::optional<auth::AppUser> paymentUser(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? std::optional<auth::AppUser>(*user) : std::nullopt;
}

// The signed-in user's school; empty when nobody is signed in or the user has none.
QString paymentSchool(providers::ProviderContainer &container)
{
    const auto user = paymentUser(container);
    return user ? user->schoolId.value_or(QString()) : QString();
}

// The switch has no default branch, so a compiler that warns about unhandled enumerators points
// here when a provider is added. The value other breaks out to the shared return at the end, and
// so does a number that matches no enumerator.
QString paymentProviderLabel(PaymentProviderType provider)
{
    switch (provider) {
    case PaymentProviderType::razorpay:
        return QStringLiteral("Razorpay");
    case PaymentProviderType::stripe:
        return QStringLiteral("Stripe");
    case PaymentProviderType::upi:
        return QStringLiteral("UPI");
    case PaymentProviderType::cash:
        return QStringLiteral("Cash");
    case PaymentProviderType::cheque:
        return QStringLiteral("Cheque");
    case PaymentProviderType::other:
        break;
    }
    return QStringLiteral("Other");
}

// Underscores become spaces and the first letter is raised, so refund_pending is shown as "Refund
// pending". An empty status stays empty. paymentBadgeOf matches on this text in lower case, so a
// change to the form made here has to be carried over there.
QString paymentStatusLabel(const QString &status)
{
    QString label = status;
    label.replace(QLatin1Char('_'), QLatin1Char(' '));
    return label.isEmpty() ? label : label.left(1).toUpper() + label.mid(1);
}

// Picks the badge from the text in the status cell and not from the stored status. Lowering the
// case first lets "Refund pending" match "refund pending", and also covers "Not collected", which
// paymentRow writes in place of a status. Labels not named here, such as "Pending" or "Created",
// get the neutral badge.
presentation::ErpBadgeStatus paymentBadgeOf(const QString &label)
{
    const QString s = label.toLower();
    if (s == QLatin1String("success") || s == QLatin1String("partial")) {
        return presentation::ErpBadgeStatus::success;
    }
    if (s == QLatin1String("failed") || s == QLatin1String("cancelled")) {
        return presentation::ErpBadgeStatus::error;
    }
    if (s == QLatin1String("refunded")) {
        return presentation::ErpBadgeStatus::info;
    }
    if (s == QLatin1String("overdue") || s == QLatin1String("needs review") || s == QLatin1String("refund pending")
        || s == QLatin1String("not collected")) {
        return presentation::ErpBadgeStatus::warning;
    }
    return presentation::ErpBadgeStatus::neutral;
}

// An invalid time gives an empty cell, so a transaction without a creation time still gets its
// row.
QString paymentWhen(const QDateTime &at)
{
    return at.isValid() ? SafeDate::shownDateTime(at) : QString();
}

// "₹" and the amount in compact form: 950, 1.5K, 12.3L (lakh), 1.2Cr (crore).
QString compactRupees(Money amount)
{
    // The unit is chosen from the absolute value and the text made from the signed one, so a
    // negative total gets the same unit as its positive twin. 1,500 reaches 1e3 and becomes 1.5K;
    // 1,230,000 reaches 1e5 and becomes 12.3L; 12,000,000 reaches 1e7 and becomes 1.2Cr. The tests
    // run from the largest unit down, because 12,000,000 would pass the smaller ones too.
    const double v = amount.rupees();
    const double a = std::abs(v);
    QString text;
    if (a >= 1e7) {
        text = toFixedText(v / 1e7, 1) + QStringLiteral("Cr");
    } else if (a >= 1e5) {
        text = toFixedText(v / 1e5, 1) + QStringLiteral("L");
    } else if (a >= 1e3) {
        text = toFixedText(v / 1e3, 1) + QStringLiteral("K");
    } else {
        // Below a thousand the amount is written in full: whole rupees without decimals, others
        // with two, so 950 stays 950 and 950.5 becomes 950.50.
        text = toFixedText(v, a == std::floor(a) ? 0 : 2);
    }
    // The three unit branches write one decimal, so a round figure has .0 before its unit: 200,000
    // first reads 2.0L and is cut to 2L. The unit is part of the patterns, so amounts below a
    // thousand, which carry none, are left alone.
    text.replace(QStringLiteral(".0K"), QStringLiteral("K"));
    text.replace(QStringLiteral(".0L"), QStringLiteral("L"));
    text.replace(QStringLiteral(".0Cr"), QStringLiteral("Cr"));
    // The sign before the symbol, as the full amounts write it ("-₹9.3K").
    if (text.startsWith(QLatin1Char('-'))) {
        return QLatin1Char('-') + QString::fromUtf8("\u20b9") + text.mid(1);
    }
    return QString::fromUtf8("\u20b9") + text;
}

// The order is a contract with paymentRow, which fills its cells by position, with paymentList,
// which sets widths by index, and with kPaymentStatusColumn. A column added or moved has to be
// changed there too, or texts land under the wrong heading.
QList<KitColumn> paymentColumns()
{
    return {{QStringLiteral("Amount"), Qt::AlignRight | Qt::AlignVCenter, {}},
            {QStringLiteral("Provider")},
            {QStringLiteral("Student")},
            {QStringLiteral("Class")},
            {QStringLiteral("Fee")},
            {QStringLiteral("Receipt")},
            {QStringLiteral("Date")},
            {QStringLiteral("Status")},
            {QStringLiteral("Notes")}};
}

// Counted from zero in paymentColumns: Amount is 0, Date is 6, Status is 7. paymentList puts the
// badge delegate on this index, so a stale number would draw badges in a neighbouring column.
constexpr int kPaymentStatusColumn = 7;

} // namespace

// The school's students, classes and ledgers as the payment desk names them.
struct PaymentNames
{
    struct Student
    {
        QString name;
        QString admissionNumber;
        QString className;
    };
    // Keyed by the student's document id. classOf relies on QHash::value giving a default Student
    // for an unknown id, so a missing record yields an empty class text.
    QHash<QString, Student> students;
    // Sorted by paymentNamesOf with the latest academic year first; the fee boxes list them in
    // this order.
    std::vector<fees::FeeLedger> ledgers;
    // Fee payment id -> its receipt number.
    QHash<QString, QString> receipts;

    // "Asha Verma (ADM-042)"; "Student record not found" for an id without a record.
    QString studentOf(const QString &id) const
    {
        // A record without a name is treated like no record, since an empty cell would hide that
        // the payment has a payer. An empty id names nobody and gives an empty text instead.
        // Without an admission number the brackets are dropped and the name stands alone.
        const auto it = students.constFind(id);
        if (it == students.constEnd() || it->name.isEmpty()) {
            return id.isEmpty() ? QString() : QStringLiteral("Student record not found");
        }
        return it->admissionNumber.isEmpty() ? it->name : it->name + QStringLiteral(" (") + it->admissionNumber + QLatin1Char(')');
    }
    QString classOf(const QString &id) const { return students.value(id).className; }
    const fees::FeeLedger *ledger(const QString &id) const
    {
        // A linear search. The pointer it returns leads into the ledgers vector, so it is valid
        // only while this object lives and the vector is unchanged; paymentRow uses it at once and
        // does not keep it.
        for (const auto &l : ledgers) {
            if (l.id == id) {
                return &l;
            }
        }
        return nullptr;
    }
    // "Fees 2025-2026".
    static QString feeOf(const fees::FeeLedger &ledger) { return QStringLiteral("Fees ") + ledger.academicYear; }
};

namespace {

// The question "Collect now" asks: what goes into which fee as it stands, what was handed back before, and the
// payments since that day that may be the same money recorded again at the fee desk.
QString paymentCollectQuestion(const OfflineCollectionCheck &check, const PaymentNames &names)
{
    const PaymentTransaction &t = check.transaction;
    // The day in local time, or empty for a transaction without a valid creation time. The
    // sentences below test for that and leave out their "on" or "since" part, so none is left with
    // a preposition and no date.
    const QString day = t.createdAt.isValid() ? t.createdAt.toLocalTime().toString(QStringLiteral("dd/MM/yyyy")) : QString();
    QString text = fees::feeRupees2(check.collects) + QStringLiteral(" from ") + names.studentOf(t.studentId)
        + QStringLiteral(" goes into ") + PaymentNames::feeOf(check.ledger) + QStringLiteral(", which has ")
        + fees::feeRupees2(check.ledger.paidAmount) + QStringLiteral(" paid and ") + fees::feeRupees2(check.ledger.pendingAmount)
        + QStringLiteral(" pending.");
    if (check.handedBack.isPositive()) {
        text += QStringLiteral(" ") + fees::feeRupees2(check.handedBack) + QStringLiteral(" of the ") + fees::feeRupees2(t.amount)
            + QStringLiteral(" taken") + (day.isEmpty() ? QString() : QStringLiteral(" on ") + day)
            + QStringLiteral(" was handed back; it is recorded as a refund of this payment.");
    }
    if (!check.sameSince.empty()) {
        text += QStringLiteral("\n\nPayments of ") + names.studentOf(t.studentId) + QStringLiteral(" for the same amount")
            + (day.isEmpty() ? QString() : QStringLiteral(" since ") + day) + QStringLiteral(":");
        // The entries are only listed: they do not block the collection. Whether one of them is
        // the same money is left to the person who answers the question.
        for (const auto &p : check.sameSince) {
            text += QStringLiteral("\n• receipt ") + p.receiptNumber + QStringLiteral(", ") + fees::feeRupees2(p.amount)
                + QStringLiteral(" by ") + p.paymentMode + QStringLiteral(" on ")
                + p.paymentDate.toLocalTime().toString(QStringLiteral("dd/MM/yyyy"));
        }
        text += QStringLiteral("\nIf one of them is this money, do not collect it again: cancel this payment instead.");
    }
    // What is due is worked out by withStatus on the ledger, not taken from the pending amount
    // quoted in the first sentence. collectNowSelected makes the same calculation after a yes and
    // passes the figure on as the confirmed one, so the two must stay alike. With 5,000 to collect
    // and 3,000 due the extra question is added; with 3,000 against 3,000 it is not.
    const Money due = fees::FeeCollectionEngine().withStatus(check.ledger).pendingAmount;
    if (check.collects > due) {
        fees::FeeDueCheck above;
        above.due = due;
        above.amount = check.collects;
        above.above = true;
        text += QStringLiteral("\n\n") + fees::FeeCollectionService::dueQuestion(above);
    }
    return text;
}

// The parameters are taken by value because the coroutine is suspended at co_await, and references
// to a caller's temporaries could dangle when it resumes. A failed read gives an empty vector,
// which a caller cannot tell from a school without records; for paymentNamesOf that means missing
// names and not a failed screen.
QCoro::Task<std::vector<platform::DocumentSnapshot>> paymentDocsOf(std::shared_ptr<platform::DocumentStore> documents,
                                                                   QString collection, QString school)
{
    auto found = co_await documents->runQuery(
        platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), json::fromQString(school)));
    co_return found ? found->docs : std::vector<platform::DocumentSnapshot> {};
}

// What the payment desk names: students with their class and section, the fee ledgers and the receipts of the
// fee payments. A collection that cannot be read leaves its names out.
QCoro::Task<std::shared_ptr<PaymentNames>> paymentNamesOf(std::shared_ptr<platform::DocumentStore> documents, QString school)
{
    // Created before the first check, so callers get an object even without a store or a school.
    // The screens dereference the result without testing it.
    auto names = std::make_shared<PaymentNames>();
    if (!documents || school.isEmpty()) {
        co_return names;
    }
    // Classes are read first because the section query needs their ids, and the student loop
    // further down needs both maps to build its class text.
    QHash<QString, QString> classes;
    const QString classDocsName = QStringLiteral("classes");
    const auto classDocs = co_await paymentDocsOf(documents, classDocsName, school);
    for (const auto &doc : classDocs) {
        classes.insert(doc.id, json::getString(doc.data, "name"));
    }
    // Sections belong to the school through their class (they carry no school id): read by the classes' ids.
    QHash<QString, QString> sections;
    const QStringList classIds = classes.keys();
    // Firestore limits an "in" filter to 30 values, so the class ids go out in slices: 65 classes
    // make three queries, starting at 0, 30 and 60, the last with 5 ids. mid stops at the end of
    // the list by itself. Without classes no query is made, and a slice that fails loses its
    // sections while the others still count.
    for (qsizetype at = 0; at < classIds.size(); at += 30) {
        Json ids = Json::array();
        for (const QString &id : classIds.mid(at, 30)) {
            ids.push_back(json::fromQString(id));
        }
        auto found = co_await documents->runQuery(
            platform::Query(QStringLiteral("sections")).where(QStringLiteral("classId"), platform::FilterOp::In, ids));
        if (found) {
            for (const auto &doc : found->docs) {
                sections.insert(doc.id, json::getString(doc.data, "name"));
            }
        }
    }
    const QString studentDocsName = QStringLiteral("students");
    const auto studentDocs = co_await paymentDocsOf(documents, studentDocsName, school);
    for (const auto &doc : studentDocs) {
        PaymentNames::Student student;
        student.name = hybrid::record_json::personName(doc.data);
        student.admissionNumber = json::getString(doc.data, "admissionNumber").trimmed();
        const QString classId = json::getString(doc.data, "classId");
        const QString sectionId = json::getString(doc.data, "sectionId");
        // A class or section this desk does not hold is left out, never shown as its id.
        student.className = classes.value(classId);
        const QString section = sections.value(sectionId);
        // A section is added only to a class that has a name, giving a text such as "7 - B".
        // Without the class name the section is dropped as well, since "B" alone would not tell
        // which class is meant.
        if (!section.isEmpty() && !student.className.isEmpty()) {
            student.className += QStringLiteral(" - ") + section;
        }
        names->students.insert(doc.id, student);
    }
    const QString ledgerDocsName = QStringLiteral("fee_ledgers");
    const auto ledgerDocs = co_await paymentDocsOf(documents, ledgerDocsName, school);
    for (const auto &doc : ledgerDocs) {
        // The document's id is written into the copy before parsing and replaces an id stored in
        // the data, so ledgers are known by their document ids. A ledger that throws while it is
        // parsed is skipped, so one unreadable record does not cost the screen the others.
        try {
            Json data = doc.data;
            data["id"] = json::fromQString(doc.id);
            names->ledgers.push_back(fees::FeeLedger::fromJson(data));
        } catch (const std::exception &) {
        }
    }
    // Compares the years as text in falling order, which follows time as long as the labels share
    // one form: "2025-2026" comes before "2024-2025".
    std::sort(names->ledgers.begin(), names->ledgers.end(),
              [](const fees::FeeLedger &a, const fees::FeeLedger &b) { return a.academicYear > b.academicYear; });
    const QString paymentDocsName = QStringLiteral("fee_payments");
    const auto paymentDocs = co_await paymentDocsOf(documents, paymentDocsName, school);
    for (const auto &doc : paymentDocs) {
        // Keyed by the document id of the fee payment, because a transaction's feePaymentId is
        // what it is looked up with.
        names->receipts.insert(doc.id, json::getString(doc.data, "receiptNumber"));
    }
    co_return names;
}

std::shared_ptr<platform::DocumentStore> paymentDocuments(providers::ProviderContainer &container)
{
    return container.read(saas::firebaseFirestoreInstanceProvider);
}

// The school's transactions with the names the rows show.
QCoro::Task<std::pair<Result<std::vector<PaymentTransaction>>, std::shared_ptr<PaymentNames>>>
paymentRecent(std::shared_ptr<PaymentService> service, std::shared_ptr<platform::DocumentStore> documents, QString school,
              bool archived = false)
{
    // The two reads run one after the other, and both results are handed back even if the first
    // failed: the Result carries the error and the names pointer is still set. A caller therefore
    // has to test the first part before it builds rows.
    auto list = co_await service->history(school, archived);
    auto names = co_await paymentNamesOf(documents, school);
    co_return std::pair {std::move(list), std::move(names)};
}

QVariantList paymentRow(const PaymentTransaction &t, const PaymentNames &names)
{
    // Collects the remarks for the last column. They do not exclude one another: a partial payment
    // recorded offline reads "Partial · Offline".
    QStringList flags;
    if (t.partial) {
        flags << QStringLiteral("Partial");
    }
    if (t.offline) {
        flags << QStringLiteral("Offline");
    }
    if (t.deskPayment) {
        flags << QStringLiteral("Fee desk");
    }
    if (t.notCollected()) {
        flags << QStringLiteral("Never reached the ledger: collect it or cancel it");
    }
    if (t.simulated) {
        flags << QStringLiteral("Simulated");
    }
    // Marks a part refund with its amount, as the status cell does not show one. A transaction
    // whose status is already refunded gets no such remark.
    if (t.refundAmount.isPositive() && t.status != QLatin1String("refunded")) {
        flags << QStringLiteral("Refunded ") + fees::feeRupees2(t.refundAmount);
    }
    if (t.awaitsCollection()) {
        flags << QStringLiteral("Not in the ledger yet");
    }
    if (t.reviewReason) {
        flags << *t.reviewReason;
    }
    if (t.failureReason) {
        flags << *t.failureReason;
    }
    // The text is shown only while failedRefunds has an entry, so a message left in refundFailure
    // on its own does not appear in the row.
    if (t.refundFailure && !t.failedRefunds.empty()) {
        flags << *t.refundFailure;
    }
    // The fee receipt the payment was collected as, else the order's own number.
    QString receipt = t.feeReceiptNumber.value_or(QString());
    // Three sources are tried in order: the fee receipt number on the transaction, the receipt of
    // its linked fee payment, then the order's own number. A step runs only if the one before left
    // the text empty, so an empty string counts as missing just like an absent value.
    // refundSelected uses the same order and falls back to the transaction id at the end.
    if (receipt.isEmpty() && t.feePaymentId) {
        receipt = names.receipts.value(*t.feePaymentId);
    }
    if (receipt.isEmpty()) {
        receipt = t.receiptNumber.value_or(QString());
    }
    // A ledger id without a loaded ledger gives a null pointer and an empty fee cell. In the
    // status cell "Not collected" takes the place of the stored status, so that a status of
    // success does not suggest the money reached the ledger.
    const fees::FeeLedger *ledger = t.ledgerId ? names.ledger(*t.ledgerId) : nullptr;
    return {fees::feeRupees2(t.amount), paymentProviderLabel(t.provider), names.studentOf(t.studentId),
            names.classOf(t.studentId), ledger ? PaymentNames::feeOf(*ledger) : QString(), receipt,
            paymentWhen(t.createdAt), t.notCollected() ? QStringLiteral("Not collected") : paymentStatusLabel(t.status),
            flags.join(QStringLiteral(" · "))};
}

DataList *paymentList(QWidget *parent, KitTableModel *model)
{
    auto *list = new DataList(parent);
    list->setModel(model);
    list->setPageSize(0);
    // The delegate gets the list as its parent because a Qt view does not take ownership of a
    // delegate set on it; without a parent it would have to be deleted by hand.
    list->view()->setItemDelegateForColumn(kPaymentStatusColumn, new presentation::StatusBadgeDelegate(paymentBadgeOf, list));
    // Wide enough for ₹10,00,000.00 whole.
    list->setColumnWidth(0, 130);
    list->setColumnWidth(1, 100);
    list->setColumnWidth(2, 240);
    list->setColumnWidth(3, 110);
    list->setColumnWidth(4, 130);
    list->setColumnWidth(5, 170);
    list->setColumnWidth(6, 150);
    list->setColumnWidth(7, 100);
    return list;
}

QLabel *paymentHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleMedium, QFont::Bold));
    return label;
}

QLabel *paymentNote(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setFont(theme::AppTheme::font(theme::TextStyle::bodySmall));
    label->setProperty("kitRole", QStringLiteral("muted"));
    return label;
}

QWidget *paymentScrolling(QWidget *body)
{
    auto *scroll = presentation::scrollArea(body);
    return scroll;
}

} // namespace

// ---------------------------------------------------------------------------------------------------------

PaymentDashboardScreen::PaymentDashboardScreen(providers::ProviderContainer &container, fees::FeeNavigate push,
                                               QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("paymentDashboardScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Payment Platform"), this);
    frame->setSubtitle(QStringLiteral("Online / offline collection & history"));
    frame->setRefreshAction([this] { reload(); });
    layout->addWidget(frame);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceL);
    auto *stats = new presentation::ResponsiveStatGrid;
    // The order of this array fixes the positions in m_cards, which reload fills by index: 0
    // collected, 1 pending, 2 refunded, 3 the number of transactions. The cards start with a dash,
    // so a figure not read yet is not taken for zero.
    const struct
    {
        const char *title;
        presentation::IconGlyph icon;
        theme::Accent accent;
    } cards[] = {{"Collected", presentation::icons::kCheckCircle, theme::Accent::green},
                 {"Pending", presentation::icons::kWallet, theme::Accent::amber},
                 {"Refunded", presentation::icons::kRefresh, theme::Accent::blue},
                 {"Transactions", presentation::icons::kReceipt, theme::Accent::violet}};
    for (const auto &c : cards) {
        auto *card = new presentation::EnterpriseKpiCard(QString::fromLatin1(c.title), QStringLiteral("—"), c.icon);
        card->setObjectName(QStringLiteral("paymentFigure:") + QString::fromLatin1(c.title));
        card->setAccent(c.accent);
        stats->addWidget(card);
        m_cards.push_back(card);
    }
    column->addWidget(stats);
    m_figuresError = new QLabel;
    m_figuresError->setObjectName(QStringLiteral("paymentFiguresError"));
    m_figuresError->setWordWrap(true);
    m_figuresError->hide();
    column->addWidget(m_figuresError);

    column->addWidget(paymentHeading(QStringLiteral("Actions")));
    auto *actions = new QWidget;
    auto *flow = new presentation::FlowLayout(actions, 8, 8);
    auto *collect = new presentation::VeltraPrimaryButton(QStringLiteral("Collect Online"));
    collect->setObjectName(QStringLiteral("paymentCollectOnline"));
    // push is captured by value, as the constructor's parameter is gone by the time the button is
    // clicked.
    connect(collect, &QPushButton::clicked, this, [push] { push(QStringLiteral("/dashboard/payments/collect")); });
    flow->addWidget(collect);
    const struct
    {
        const char *label;
        const char *route;
    } links[] = {{"Offline Payment", "/dashboard/payments/collect?offline=1"},
                 {"Payment History", "/dashboard/payments/history"},
                 {"Providers", "/dashboard/payments/settings"}};
    for (const auto &l : links) {
        auto *button = new QPushButton(QString::fromLatin1(l.label));
        button->setObjectName(QStringLiteral("paymentLink:") + QString::fromLatin1(l.label));
        const QString route = QString::fromLatin1(l.route);
        connect(button, &QPushButton::clicked, this, [push, route] { push(route); });
        flow->addWidget(button);
    }
    column->addWidget(actions);

    column->addWidget(paymentHeading(QStringLiteral("Recent Transactions")));
    m_model = new KitTableModel(paymentColumns(), this);
    m_list = paymentList(this, m_model);
    m_list->setMinimumHeight(360);
    m_list->setEmptyState(presentation::icons::kPayments, QStringLiteral("No payments yet"),
                          QStringLiteral("Online and offline transactions appear here."));
    connect(m_list, &DataList::retryRequested, this, &PaymentDashboardScreen::reload);
    column->addWidget(m_list, 1);
    frame->setBody(paymentScrolling(body));
    // Comes last, because reload writes to the list at once and its callbacks use the cards, the
    // error label and the model made above.
    reload();
}

PaymentDashboardScreen::~PaymentDashboardScreen() = default;

QString PaymentDashboardScreen::figure(const QString &title) const
{
    return presentation::kpiValue(presentation::kpiCardTitled(m_cards, title));
}

void PaymentDashboardScreen::reload()
{
    const QString school = paymentSchool(m_container);
    auto service = m_container.read(paymentServiceProvider);
    m_list->setLoading();
    // The figures and the recent list are read by two separate tasks, so one can fail while the
    // other is still shown. When the figures fail, the message appears below the cards and they
    // keep the values they had. The visibility is set from each result, so the next success hides
    // the message again.
    fireAndForget(service->analytics(school), QStringLiteral("PaymentFigures"), this,
                  [this](Result<PaymentAnalytics> figures) {
                      m_figuresError->setVisible(!figures.has_value());
                      if (!figures) {
                          m_figuresError->setText(figures.error().message());
                          return;
                      }
                      m_cards[0]->setValue(compactRupees(figures->successTotal));
                      m_cards[1]->setValue(compactRupees(figures->pendingTotal));
                      m_cards[2]->setValue(compactRupees(figures->refundedTotal));
                      m_cards[3]->setValue(QString::number(figures->txnCount));
                  });
    fireAndForget(paymentRecent(service, paymentDocuments(m_container), school), QStringLiteral("PaymentRecent"), this,
                  [this](std::pair<Result<std::vector<PaymentTransaction>>, std::shared_ptr<PaymentNames>> read) {
                      const auto &list = read.first;
                      if (!list) {
                          m_list->setError(list.error().message());
                          return;
                      }
                      QList<QVariantList> rows;
                      for (const auto &t : *list) {
                          // The count is tested before a row is added, so at most 15 rows are
                          // shown: the first 15 in the order the service returned them.
                          if (rows.size() == 15) {
                              break;
                          }
                          rows.push_back(paymentRow(t, *read.second));
                      }
                      m_model->setRows(std::move(rows));
                      m_list->setReady();
                  });
}

// ---------------------------------------------------------------------------------------------------------

PaymentCollectScreen::PaymentCollectScreen(providers::ProviderContainer &container, bool offline, fees::FeeNavigate go,
                                           QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_offline(offline)
    , m_go(std::move(go))
{
    setObjectName(QStringLiteral("paymentCollectScreen"));
    auto *frame = ScreenFrame::fill(
        this, offline ? QStringLiteral("Offline Payment") : QStringLiteral("Collect Payment"));

    auto *host = new QWidget;
    auto *centre = new QHBoxLayout(host);
    centre->setContentsMargins(24, 24, 24, 24);
    auto *form = new QWidget;
    form->setMaximumWidth(520);
    auto *column = new QVBoxLayout(form);
    column->setSpacing(theme::tokens::kSpaceM);
    // Adds the field to the column as it makes it, so the order of the calls is the order on the
    // form. The captures are references to locals, so the lambda must not be kept beyond this
    // constructor.
    const auto field = [&](const char *name, const char *label, bool required) {
        auto *f = new presentation::VeltraTextField(QString::fromUtf8(label));
        f->setObjectName(QString::fromLatin1(name));
        f->setRequired(required);
        column->addWidget(f);
        return f;
    };
    // The payer by name, typed to search; the fee from the payer's ledgers.
    column->addWidget(new QLabel(QStringLiteral("Student *")));
    m_student = new QComboBox;
    m_student->setObjectName(QStringLiteral("paymentStudent"));
    // Typing is allowed for the search, but NoInsert keeps typed text from becoming an item, so an
    // id can come only from the payers filled in further down. The completer matches anywhere in
    // the label and ignores case: "042" finds "Asha Verma (ADM-042)".
    m_student->setEditable(true);
    m_student->setInsertPolicy(QComboBox::NoInsert);
    m_student->lineEdit()->setPlaceholderText(QStringLiteral("Type a name or admission number"));
    m_student->completer()->setCompletionMode(QCompleter::PopupCompletion);
    m_student->completer()->setFilterMode(Qt::MatchContains);
    m_student->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    m_student->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_student);
    // Every payment is collected into the fee it is for, at the desk as online.
    column->addWidget(new QLabel(QStringLiteral("Fee *")));
    m_ledger = new QComboBox;
    m_ledger->setObjectName(QStringLiteral("paymentLedger"));
    m_ledger->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(m_ledger);
    // A new payer drops the kept request id and rebuilds the fee box, whose entries belong to one
    // student. currentIndexChanged also fires when code sets the index, which chooseStudent
    // depends on.
    connect(m_student, &QComboBox::currentIndexChanged, this, [this] {
        m_request.done();
        showLedgers();
    });
    m_amount = field("paymentAmount", "Amount", true);
    m_amount->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_notes = field("paymentNotes", "Notes", false);
    column->addWidget(new QLabel(QStringLiteral("Provider / Mode")));
    m_provider = new QComboBox;
    m_provider->setObjectName(QStringLiteral("paymentProvider"));
    for (auto p : {PaymentProviderType::razorpay, PaymentProviderType::stripe, PaymentProviderType::upi,
                   PaymentProviderType::cash, PaymentProviderType::cheque, PaymentProviderType::other}) {
        // The enum value is stored as the item's data and cast back in submit, so a label can
        // change without affecting which provider is used.
        m_provider->addItem(paymentProviderLabel(p), int(p));
    }
    // The numbers are positions in the list above: 3 is cash for the offline form, 0 is Razorpay
    // for the online one. If the providers are reordered, these have to follow, or the form starts
    // on a different one.
    m_provider->setCurrentIndex(offline ? 3 : 0);
    column->addWidget(m_provider);
    m_partial = new QCheckBox(QStringLiteral("Partial payment"));
    m_partial->setObjectName(QStringLiteral("paymentPartial"));
    column->addWidget(m_partial);
    m_submit = new presentation::VeltraPrimaryButton(offline ? QStringLiteral("Record Offline")
                                                             : QStringLiteral("Initiate Payment"));
    m_submit->setObjectName(QStringLiteral("paymentSubmit"));
    connect(m_submit, &QPushButton::clicked, this, &PaymentCollectScreen::submit);
    // Another fee, amount, way or note is another payment: the id kept for a lost answer is not its.
    for (auto *f : {m_amount, m_notes}) {
        // textEdited here and activated below fire for the user's own input and not for setText or
        // setCurrentIndex, so rebuilding the fee box from code does not run these handlers.
        connect(f->lineEdit(), &QLineEdit::textEdited, this, [this] { m_request.done(); });
    }
    for (auto *c : {m_ledger, m_provider}) {
        connect(c, &QComboBox::activated, this, [this] { m_request.done(); });
    }
    for (auto *f : {m_amount, m_notes}) {
        connect(f, &presentation::VeltraTextField::submitted, this, &PaymentCollectScreen::submit);
    }
    column->addWidget(m_submit);
    // The payer's checkout, shown once the order exists: a UPI order's deep link, or the address of the
    // gateway's payment page (a Razorpay payment link, a Stripe Checkout session), and its code to scan.
    m_checkout = new QWidget;
    m_checkout->setObjectName(QStringLiteral("paymentCheckout"));
    auto *checkout = new QVBoxLayout(m_checkout);
    checkout->setContentsMargins(0, 0, 0, 0);
    m_checkoutHint = new QLabel;
    m_checkoutHint->setObjectName(QStringLiteral("paymentCheckoutHint"));
    m_checkoutHint->setWordWrap(true);
    checkout->addWidget(m_checkoutHint);
    m_checkoutQr = new QLabel;
    m_checkoutQr->setObjectName(QStringLiteral("paymentCheckoutQr"));
    checkout->addWidget(m_checkoutQr);
    m_checkoutLink = new QLineEdit;
    m_checkoutLink->setObjectName(QStringLiteral("paymentCheckoutLink"));
    m_checkoutLink->setReadOnly(true);
    checkout->addWidget(m_checkoutLink);
    auto *copy = new QPushButton(QStringLiteral("Copy link"));
    copy->setObjectName(QStringLiteral("paymentCheckoutCopy"));
    connect(copy, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(m_checkoutLink->text());
        Toast::show(this, QStringLiteral("Payment link copied"), ToastKind::success, kPaymentToastMs);
    });
    checkout->addWidget(copy);
    auto *send = new QPushButton(QStringLiteral("Send to parents"));
    send->setObjectName(QStringLiteral("paymentCheckoutSend"));
    connect(send, &QPushButton::clicked, this, &PaymentCollectScreen::sendCheckout);
    checkout->addWidget(send);
    // Hidden until showCheckout fills it. checkoutLink uses this state to tell whether there is a
    // link to send.
    m_checkout->hide();
    column->addWidget(m_checkout);
    column->addWidget(paymentNote(QStringLiteral("Gateway keys are never stored in the program. Until a gateway's secret "
                                                 "is set up for this school, its checkout is only simulated.")));
    column->addStretch(1);
    centre->addStretch(1);
    centre->addWidget(form, 10);
    centre->addStretch(1);
    frame->setBody(paymentScrolling(host));

    // An empty set of names serves until the read is done. Both boxes are off meanwhile, so the
    // user cannot pick a student before the payers are there.
    m_names = std::make_shared<PaymentNames>();
    m_student->setEnabled(false);
    m_ledger->setEnabled(false);
    fireAndForget(paymentNamesOf(paymentDocuments(m_container), paymentSchool(m_container)), QStringLiteral("PaymentPayers"),
                  this, [this](std::shared_ptr<PaymentNames> names) {
                      m_names = names;
                      // The moment from which this form's ledger figures date. submit hands it to
                      // checkDue, so the check is tied to what the form shows and not to the time
                      // of the click.
                      m_readAt = Clock::instance().now();
                      std::vector<std::pair<QString, QString>> payers;
                      for (auto it = names->students.constBegin(); it != names->students.constEnd(); ++it) {
                          QString label = names->studentOf(it.key());
                          if (!it->className.isEmpty()) {
                              label += QString::fromUtf8(" \u00b7 ") + it->className;
                          }
                          payers.emplace_back(label, it.key());
                      }
                      // The hash yields its entries in no defined order, so the labels are sorted
                      // here, by the rules of the user's locale.
                      std::sort(payers.begin(), payers.end(), [](const auto &a, const auto &b) {
                          return QString::localeAwareCompare(a.first, b.first) < 0;
                      });
                      // Filling the box would emit currentIndexChanged, since the first item added
                      // becomes the current one, and the handler would rebuild the fee box for a
                      // payer nobody chose. The blocker holds the signals back until this callback
                      // ends. Index -1 then leaves no payer selected, and showLedgers is called by
                      // hand to bring the fee box into line.
                      const QSignalBlocker quiet(m_student);
                      m_student->clear();
                      for (const auto &[label, id] : payers) {
                          m_student->addItem(label, id);
                      }
                      m_student->setCurrentIndex(-1);
                      m_student->setEnabled(true);
                      m_ready = true;
                      showLedgers();
                  });
}

// Rebuilds the fee box from the ledgers in memory. Nothing is read here, so the pending amounts
// are those of the time in m_readAt. Without a chosen student the box is emptied and turned off.
void PaymentCollectScreen::showLedgers()
{
    m_ledger->clear();
    const QString student = m_student->currentIndex() >= 0 ? m_student->currentData().toString() : QString();
    if (student.isEmpty() || !m_names) {
        m_ledger->setEnabled(false);
        return;
    }
    // An entry reads like "Fees 2025-2026 · ₹9,300.00 pending" and carries the ledger id as its
    // data. The first item added becomes the current one, so with the ledgers sorted by year the
    // latest one is preselected.
    for (const auto &ledger : m_names->ledgers) {
        if (ledger.studentId == student) {
            m_ledger->addItem(PaymentNames::feeOf(ledger) + QString::fromUtf8(" \u00b7 ") + fees::feeRupees2(ledger.pendingAmount)
                                  + QStringLiteral(" pending"),
                              ledger.id);
        }
    }
    // This entry carries an empty id. submit reads the id and refuses the payment, so the text
    // informs the user but cannot be used as a fee.
    if (m_ledger->count() == 0) {
        m_ledger->addItem(QStringLiteral("No fee ledger for this student"), QString());
    }
    m_ledger->setEnabled(m_ledger->count() > 0);
}

// Gives false for an id that is not in the box, which is also the answer until the payers have
// been read. Setting the index fires currentIndexChanged and thereby fills the fee box, so a
// caller that wants both has to choose the student first and the ledger second.
bool PaymentCollectScreen::chooseStudent(const QString &studentId)
{
    const int index = m_student->findData(studentId);
    if (index < 0) {
        return false;
    }
    m_student->setCurrentIndex(index);
    return true;
}

// Searches the fee box, which holds the ledgers of the chosen student and no others. An id from
// another student's ledger gives false and leaves the present choice as it was.
bool PaymentCollectScreen::chooseLedger(const QString &ledgerId)
{
    const int index = m_ledger->findData(ledgerId);
    if (index < 0) {
        return false;
    }
    m_ledger->setCurrentIndex(index);
    return true;
}

void PaymentCollectScreen::submit()
{
    // The button and the submitted signals of two text fields all lead here. m_busy is set before
    // the request goes out and cleared with its answer, so a second press in between does not send
    // another payment.
    if (m_busy) {
        return;
    }
    // The student picked from the list (a name typed but not picked is no one).
    const bool picked = m_student->currentIndex() >= 0 && m_student->currentText() == m_student->itemText(m_student->currentIndex());
    // After a picked name is typed over, the index can still point at the old student, so the text
    // has to equal the item's text. With "Asha Verma (ADM-042)" picked and then shortened to
    // "Asha", the texts differ, student stays empty and the form is refused instead of charging
    // the earlier choice.
    const QString student = picked ? m_student->currentData().toString() : QString();
    bool ok = false;
    const double amount = m_amount->text().trimmed().toDouble(&ok);
    if (student.isEmpty() || !ok || !std::isfinite(amount) || amount <= 0) {
        Toast::show(this, QStringLiteral("Choose the student and enter a valid amount"), ToastKind::error, kPaymentToastMs);
        return;
    }
    const QString school = paymentSchool(m_container);
    if (school.isEmpty()) {
        Toast::show(this, QString::fromUtf8("No school context \u2014 cannot collect payment."), ToastKind::error, kPaymentToastMs);
        return;
    }
    const auto provider = PaymentProviderType(m_provider->currentData().toInt());
    const QString ledger = m_ledger->currentIndex() >= 0 ? m_ledger->currentData().toString() : QString();
    // Decides between the two routes below. The offline form records at the desk whatever provider
    // is chosen; the online form does so for cash and cheque. What remains becomes an online
    // order.
    const bool deskPayment = m_offline || provider == PaymentProviderType::cash || provider == PaymentProviderType::cheque;
    // A payment is collected into its ledger: none is recorded or started without one.
    if (ledger.isEmpty()) {
        Toast::show(this, QStringLiteral("Choose the fee the payment is for"), ToastKind::error, kPaymentToastMs);
        return;
    }
    const QString notes = m_notes->text().trimmed();
    auto service = m_container.read(paymentServiceProvider);
    m_busy = true;
    m_submit->setLoading(true);
    QWidget *anchor = window();
    // Common end of both routes: it frees the form, shows the outcome and, on success, moves to
    // the history. The navigation comes last because it may replace this screen. An online order
    // that has a link to show skips this, so that the form stays open.
    const auto finish = [this](const QString &message, bool success) {
        m_busy = false;
        m_submit->setLoading(false);
        Toast::show(this, message, success ? ToastKind::success : ToastKind::error, kPaymentToastMs);
        if (success && m_go) {
            m_go(QStringLiteral("/dashboard/payments/history"));
        }
    };
    Q_UNUSED(anchor);
    if (deskPayment) {
        // The key names what is being paid: school, student, ledger, amount and provider. The
        // amount goes in as Money text, so typing "500" or "500.00" gives the same key. The id is
        // dropped after a success and kept after an error, so a second try with the same data is
        // recognisable as the same request. Notes are not part of the key; editing them drops the
        // id through textEdited.
        const QString requestId = m_request.take(school + QLatin1Char('/') + student + QLatin1Char('/') + ledger + QLatin1Char('/')
                                                 + Money::fromRupees(amount).text() + QLatin1Char('/') + providerName(provider));
        const Money value = Money::fromRupees(amount);
        const bool partial = m_partial->isChecked();
        // Everything is captured by value, because the task outlives this call and the fields may
        // change meanwhile. The argument is the due figure the office has confirmed, if there is
        // one; the request id stays the same from one call to the next.
        std::function<QCoro::Task<Result<PaymentTransaction>>(std::optional<Money>)> send
            = [service, school, student, ledger, value, provider, partial, notes, requestId](std::optional<Money> confirmed) {
                  return service->recordOfflinePayment(school, student, ledger, value, provider, partial, notes, requestId,
                                                       confirmed);
              };
        std::function<QCoro::Task<Result<fees::FeeDueCheck>>()> check = [service, school, student, ledger, value,
                                                                           since = m_readAt] {
            return service->checkDue(school, student, ledger, value, since);
        };
        // Two calls are handed over: send makes the payment and check compares it with what is
        // due. The dialog parent goes in as a QPointer, which turns null if the screen is
        // destroyed while the task is waiting.
        fireAndForget(fees::collectHeldToDue<PaymentTransaction>(QPointer<QWidget>(this), m_dialogs, send, check),
                      QStringLiteral("PaymentOffline"), this, [this, finish](Result<PaymentTransaction> done) {
                          if (!done) {
                              finish(done.error().message(), false);
                              return;
                          }
                          m_request.done();
                          const QString receipt = done->feeReceiptNumber.value_or(done->receiptNumber.value_or(QString()));
                          // An answer to a repeated request counts as a success too, and the form
                          // is left either way. Only the text differs, so that nobody believes the
                          // money was taken twice.
                          finish(done->answeredBefore
                                     ? QStringLiteral("This payment was recorded before as receipt ") + receipt
                                           + QStringLiteral(" (the same request, sent again): nothing more was taken")
                                     : QString::fromUtf8("Offline payment recorded \u00b7 ") + receipt,
                                 true);
                      });
        return;
    }
    PaymentInitRequest request;
    request.schoolId = school;
    request.studentId = student;
    if (!ledger.isEmpty()) {
        request.ledgerId = ledger;
    }
    request.amount = Money::fromRupees(amount);
    request.provider = provider;
    request.isPartial = m_partial->isChecked();
    request.currency = QStringLiteral("INR");
    request.description = notes.isEmpty() ? QStringLiteral("Fee payment") : notes;
    // Nobody pays at this desk's screen: the payer gets the gateway's own page.
    request.hostedPage = true;
    // An order above what is due now is made only with the office's word on that figure.
    std::function<QCoro::Task<Result<PaymentInitResult>>(std::optional<Money>)> order
        = [service, request](std::optional<Money> confirmed) { return service->initiateOnlinePayment(request, confirmed); };
    std::function<QCoro::Task<Result<fees::FeeDueCheck>>()> check = [service, school, student, ledger,
                                                                       value = request.amount, since = m_readAt] {
        return service->checkDue(school, student, ledger, value, since);
    };
    fireAndForget(fees::collectHeldToDue<PaymentInitResult>(QPointer<QWidget>(this), m_dialogs, order, check),
                  QStringLiteral("PaymentOnline"), this,
                  [this, finish, school, student, amount, provider](Result<PaymentInitResult> done) {
                      if (!done) {
                          finish(done.error().message(), false);
                          return;
                      }
                      // A UPI deep link is looked for first, a checkout address second. A missing
                      // key gives end(), and a value that is not a string is passed over as well.
                      // In both cases the code goes on to finish, which names the order and opens
                      // the history.
                      auto link = done->payload.find("upiDeepLink");
                      if (link == done->payload.end()) {
                          link = done->payload.find("checkoutUrl");
                      }
                      if (link != done->payload.end() && link->is_string()) {
                          // Payer and amount are kept beside the link because the form can be
                          // edited while the checkout is shown. sendCheckout must still name the
                          // payer and the sum the link was made for.
                          m_checkoutSchool = school;
                          m_checkoutStudent = student;
                          m_checkoutAmount = Money::fromRupees(amount);
                          // The payer needs the code or the link: the screen stays to show them.
                          m_busy = false;
                          m_submit->setLoading(false);
                          showCheckout(QString::fromStdString(link->get<std::string>()), done->providerOrderId, provider);
                          return;
                      }
                      finish(done->simulated ? QStringLiteral("Mock checkout created (order ") + done->providerOrderId
                                                   + QStringLiteral("). No live charge.")
                                             : QString::fromUtf8("Payment initiated \u00b7 ") + done->providerOrderId,
                             true);
                  });
}

void PaymentCollectScreen::sendCheckout()
{
    const QString link = checkoutLink();
    if (link.isEmpty() || m_busy) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    QPointer<PaymentCollectScreen> self(this);
    fireAndForget(service->sendCheckout(m_checkoutSchool, m_checkoutStudent, link, m_checkoutAmount),
                  QStringLiteral("PaymentCheckoutSend"), this, [self](Result<int> sent) {
                      if (!self) {
                          return;
                      }
                      // Zero is a call that succeeded and reached nobody, so it is told as an
                      // error and not as a link sent. Above zero the number of parents goes into
                      // the text.
                      if (!sent) {
                          Toast::show(self, sent.error().message(), ToastKind::error, kPaymentToastMs);
                      } else if (*sent == 0) {
                          Toast::show(self, QStringLiteral("No parent account is linked to this student"), ToastKind::error,
                                      kPaymentToastMs);
                      } else {
                          Toast::show(self, QStringLiteral("Payment link sent to ") + countText(*sent, QStringLiteral("parent")), ToastKind::success,
                                      kPaymentToastMs);
                      }
                  });
}

QString PaymentCollectScreen::checkoutLink() const
{
    // isHidden tells whether the checkout itself was hidden and does not depend on its parents
    // being on screen. isVisible would also be false while the window is not shown, and the link
    // would then seem to be missing.
    return m_checkout->isHidden() ? QString() : m_checkoutLink->text();
}

void PaymentCollectScreen::showCheckout(const QString &link, const QString &orderId, PaymentProviderType provider)
{
    const bool upi = provider == PaymentProviderType::upi;
    const QString gateway = paymentProviderLabel(provider);
    m_checkoutHint->setText(upi ? QStringLiteral("Pay with any UPI app: scan the code or open the link")
                                : QStringLiteral("Pay on the ") + gateway
                                      + QStringLiteral(" payment page: open the address or scan the code"));
    // Dark modules on light with a quiet zone of four modules, as scanners expect: the light theme's text on
    // its surface, in the dark theme too.
    constexpr int kQuiet = 4;
    constexpr int kScale = 6;
    const theme::ThemeData light = theme::AppTheme::lightTheme();
    const QImage image = reporting::qrImage(link, light.onSurface, light.surface, kQuiet);
    // By default scaled repeats pixels without smoothing, so the edges of the modules stay sharp
    // for a scanner. An image 33 pixels wide becomes 198 pixels wide at a scale of 6.
    m_checkoutQr->setPixmap(QPixmap::fromImage(image.scaled(image.width() * kScale, image.height() * kScale)));
    m_checkoutLink->setText(link);
    m_checkout->show();
    Toast::show(this,
                (upi ? QStringLiteral("UPI order created") : gateway + QStringLiteral(" payment page created"))
                    + QString::fromUtf8(" \u00b7 ") + orderId,
                ToastKind::success, kPaymentToastMs);
}

// ---------------------------------------------------------------------------------------------------------

struct PaymentHistoryScreen::Data
{
    // all holds the latest answer and shown the part that passes the filters. The entries of shown
    // stand in the same order as the model's rows, which lets selected use a row number as an
    // index. names starts as an empty object, so filtering works before the first answer arrives.
    std::vector<PaymentTransaction> all;
    std::vector<PaymentTransaction> shown;
    std::shared_ptr<PaymentNames> names = std::make_shared<PaymentNames>();
    // Counts the list's reads: only the answer of the latest one is shown.
    quint64 reads = 0;
};

PaymentHistoryScreen::PaymentHistoryScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
    , m_data(std::make_unique<Data>())
{
    setObjectName(QStringLiteral("paymentHistoryScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(QStringLiteral("Payment History"), this);
    m_frame->setRefreshAction([this] { reload(); });
    layout->addWidget(m_frame);
    m_frame->enableSearch(QStringLiteral("Search student / receipt"));
    connect(m_frame, &ScreenFrame::searchChanged, this, &PaymentHistoryScreen::setSearch);

    m_chips = new QButtonGroup(this);
    m_chips->setExclusive(true);
    // The labels double as filter values: applyFilters compares the label in lower case with the
    // stored status, so "Success" stands for success. Apart from "All", a chip has to be spelled
    // like the status it selects.
    for (const char *name : {"All", "Success", "Pending", "Failed", "Refunded", "Partial"}) {
        auto *chip = new QPushButton(QString::fromLatin1(name));
        chip->setObjectName(QStringLiteral("paymentChip:") + QString::fromLatin1(name));
        chip->setCheckable(true);
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setChecked(QLatin1String(name) == QLatin1String("All"));
        m_chips->addButton(chip);
        m_frame->addFilter(chip);
        connect(chip, &QPushButton::clicked, this, [this, chip] { setStatusFilter(chip->text()); });
    }
    m_archivedChip = new QPushButton(QStringLiteral("Archived"));
    m_archivedChip->setObjectName(QStringLiteral("paymentChip:Archived"));
    m_archivedChip->setCheckable(true);
    m_archivedChip->setProperty("variant", QStringLiteral("chip"));
    m_frame->addFilter(m_archivedChip);
    connect(m_archivedChip, &QPushButton::toggled, this, &PaymentHistoryScreen::setArchived);

    // Ties a button to a member function given by pointer. The object name is made from the label,
    // so relabelling a button also changes the name it can be found by.
    const auto action = [this](const char *label, void (PaymentHistoryScreen::*run)()) {
        auto *button = m_frame->addAction(QString::fromLatin1(label), [this, run] { (this->*run)(); });
        button->setObjectName(QStringLiteral("paymentAction:") + QString::fromLatin1(label));
        return button;
    };
    m_markPaid = action("Mark as paid", &PaymentHistoryScreen::markPaidSelected);
    m_check = action("Check status", &PaymentHistoryScreen::checkStatusSelected);
    // A success whose collection never reached its ledger: collected now, or (money recorded at the desk)
    // cancelled.
    m_collectNow = action("Collect now", &PaymentHistoryScreen::collectNowSelected);
    m_cancel = action("Cancel payment", &PaymentHistoryScreen::cancelSelected);
    m_refund = action("Refund", &PaymentHistoryScreen::refundSelected);
    m_archive = action("Archive", &PaymentHistoryScreen::archiveSelected);
    m_restore = action("Restore", &PaymentHistoryScreen::restoreSelected);

    m_model = new KitTableModel(paymentColumns(), this);
    m_list = paymentList(this, m_model);
    m_list->setEmptyState(presentation::icons::kPayments, QStringLiteral("No transactions"),
                          QStringLiteral("Adjust filters or collect a payment."));
    connect(m_list, &DataList::retryRequested, this, &PaymentHistoryScreen::reload);
    connect(m_list, &DataList::selectionChanged, this, &PaymentHistoryScreen::refreshActions);
    m_frame->setBody(m_list);
    // Has to follow the action buttons and the list, as it reads the selection and sets the state
    // of the buttons. With no row selected yet, the row actions start disabled or hidden.
    refreshActions();
    reload();
    // What waits on a gateway for longer than it should (an order a day old, a refund whose answer never
    // came) is read again in the background; the list follows when anything was read.
    auto service = m_container.read(paymentServiceProvider);
    // Runs beside the first reload. The list is read again only if the count is above zero; a
    // failed review leaves it as it is and shows no message.
    fireAndForget(service->reviewOpen(paymentSchool(m_container)), QStringLiteral("PaymentReview"), this,
                  [this](Result<int> reviewed) {
                      if (reviewed && *reviewed > 0) {
                          reload();
                      }
                  });
}

// Defined here because Data is complete only in this file: m_data is filled by make_unique, and a
// unique_ptr needs the full type to delete what it holds.
PaymentHistoryScreen::~PaymentHistoryScreen() = default;

const std::vector<PaymentTransaction> &PaymentHistoryScreen::shown() const
{
    return m_data->shown;
}

bool PaymentHistoryScreen::mayManage() const
{
    // Looked up anew for each use. refreshActions hides buttons by it, and the refund, cancel and
    // mark-as-paid handlers test it again, because the user's rights may have changed since the
    // buttons were last drawn.
    const auto user = paymentUser(m_container);
    return user && user->hasPermission(auth::AppPermission::feesManage);
}

void PaymentHistoryScreen::reload()
{
    m_list->setLoading();
    auto service = m_container.read(paymentServiceProvider);
    // The number of this read, compared when its answer arrives. If the normal list is asked for
    // as read 1 and the archived one as read 2, the answer to read 1 finds the counter at 2 and is
    // dropped, whichever of the two arrives first.
    const quint64 asked = ++m_data->reads;
    fireAndForget(paymentRecent(service, paymentDocuments(m_container), paymentSchool(m_container), m_archived),
                  QStringLiteral("PaymentHistory"), this,
                  [this, asked](std::pair<Result<std::vector<PaymentTransaction>>, std::shared_ptr<PaymentNames>> read) {
                      // A read overtaken by a later one (the other list, a reload after a change) is dropped: it
                      // would put an older or another list over the one asked for last.
                      if (asked != m_data->reads) {
                          return;
                      }
                      const auto &list = read.first;
                      if (!list) {
                          m_data->all.clear();
                          m_list->setError(list.error().message());
                          return;
                      }
                      m_data->all = *list;
                      // Stored before applyFilters runs, since both the search and the row texts
                      // look up names here.
                      m_data->names = read.second;
                      applyFilters();
                  });
}

void PaymentHistoryScreen::setSearch(const QString &text)
{
    // Kept trimmed and in lower case because applyFilters lowers the fields it compares but not
    // the search text. The filter works on the rows in memory, so typing causes no read.
    m_search = text.trimmed().toLower();
    applyFilters();
}

void PaymentHistoryScreen::setStatusFilter(const QString &status)
{
    m_status = status;
    for (auto *chip : m_chips->buttons()) {
        // A click has already set the chip, but a call from code has not; setting the matching one
        // here keeps the chips in step with the filter.
        chip->setChecked(chip->text() == status);
    }
    applyFilters();
}

void PaymentHistoryScreen::setArchived(bool archived)
{
    // Ends the round trip with the chip: setChecked below emits toggled, which calls this method
    // again with the value just stored. Without the test a single change would read the list
    // twice.
    if (m_archived == archived) {
        return;
    }
    m_archived = archived;
    m_archivedChip->setChecked(archived);
    reload();
}

void PaymentHistoryScreen::applyFilters()
{
    // shown and rows are filled side by side, one entry in both for a transaction that passes,
    // which keeps row i of the model equal to shown[i]. Clearing shown also invalidates pointers
    // handed out by selected, so none may be kept across this call.
    m_data->shown.clear();
    QList<QVariantList> rows;
    for (const auto &t : m_data->all) {
        if (!m_search.isEmpty()) {
            // A match in one field is enough. "adm-042" is found through the student's label,
            // which holds the admission number, and a receipt number through the linked fee
            // payment or the transaction itself.
            const bool hit = t.studentId.toLower().contains(m_search)
                || m_data->names->studentOf(t.studentId).toLower().contains(m_search)
                || (t.feePaymentId && m_data->names->receipts.value(*t.feePaymentId).toLower().contains(m_search))
                || t.receiptNumber.value_or(QString()).toLower().contains(m_search)
                || t.providerOrderId.value_or(QString()).toLower().contains(m_search);
            if (!hit) {
                continue;
            }
        }
        if (m_status != QLatin1String("All") && t.status != m_status.toLower()) {
            continue;
        }
        // The archived view drops rows that are not archived, should the answer contain some. The
        // normal view takes what the service returned.
        if (m_archived && !t.archived) {
            continue;
        }
        m_data->shown.push_back(t);
        rows.push_back(paymentRow(t, *m_data->names));
    }
    m_model->setRows(std::move(rows));
    m_list->setReady();
    m_frame->setStatus(QString::number(m_data->shown.size())
                       + (m_data->shown.size() == 1 ? QStringLiteral(" transaction") : QStringLiteral(" transactions")));
    refreshActions();
}

const PaymentTransaction *PaymentHistoryScreen::selected() const
{
    const auto rows = m_list->selectedSourceRows();
    // No selection, several selected rows or a number outside shown give null, so the actions work
    // on exactly one payment. The pointer leads into shown. A dialog runs its own event loop, in
    // which a reload can replace that vector, which is why handlers with a dialog copy the
    // transaction first.
    if (rows.size() != 1 || rows.front() < 0 || size_t(rows.front()) >= m_data->shown.size()) {
        return nullptr;
    }
    return &m_data->shown[size_t(rows.front())];
}

void PaymentHistoryScreen::select(const QString &transactionId)
{
    for (size_t i = 0; i < m_data->shown.size(); ++i) {
        if (m_data->shown[i].id == transactionId) {
            // i is a row of the model, while the view may show the rows in another order, so the
            // view's rows are asked one by one for their source row. If shown[2] stands at the
            // top, view row 0 answers 2 and is selected. An id that is not in shown leaves the
            // selection unchanged.
            for (int viewRow = 0; viewRow < m_list->view()->model()->rowCount(); ++viewRow) {
                if (m_list->sourceRowAt(viewRow) == int(i)) {
                    m_list->view()->selectRow(viewRow);
                }
            }
        }
    }
    refreshActions();
}

void PaymentHistoryScreen::refreshActions()
{
    const PaymentTransaction *t = selected();
    const bool manage = mayManage();
    const bool success = t && t->status == QLatin1String("success");
    const bool pending = t && (t->status == QLatin1String("pending") || t->status == QLatin1String("created")
                               || t->status == QLatin1String("processing"));
    // Two questions are kept apart: whether the user may manage fees decides if these four buttons
    // are visible, and the selected row decides if they are enabled.
    m_refund->setVisible(manage);
    m_markPaid->setVisible(manage);
    m_archive->setVisible(manage);
    m_restore->setVisible(manage);
    // Refunds under way count like refunds made. With 1,000 paid, 600 refunded and 400 pending,
    // the sum is not below what was paid and the button is off; with 300 pending it is on, for the
    // remaining 100.
    m_refund->setEnabled(success && !t->archived && !t->notCollected() && t->refundAmount + t->pendingRefund < t->paid());
    // Covers two different cases, which collectNowSelected separates again: awaitsCollection goes
    // through the status check, notCollected through the desk collection with its questions.
    m_collectNow->setVisible(t && (t->awaitsCollection() || t->notCollected()));
    m_cancel->setVisible(manage && t && t->notCollected());
    // A payment taken at the fee desk is no transaction of its own: it stays listed.
    m_archive->setEnabled(t && !t->archived && !t->deskPayment);
    m_restore->setEnabled(t && t->archived);
    // The desk confirms a UPI transfer or money taken offline with the bank's reference; a gateway's payment
    // is confirmed by the gateway itself.
    m_markPaid->setEnabled(pending && (t->provider == PaymentProviderType::upi || t->offline));
    // There must be an order at a gateway to ask about, so offline money, UPI payments and
    // transactions without an order id are left out.
    m_check->setEnabled(t && !t->offline && t->provider != PaymentProviderType::upi && t->providerOrderId.has_value());
}

void PaymentHistoryScreen::refundSelected()
{
    const PaymentTransaction *t = selected();
    if (!t || !mayManage()) {
        return;
    }
    const PaymentTransaction chosen = *t;
    // What can still go back, with refunds under way counted as gone: 1,000 paid, 200 refunded and
    // 300 pending leave 500. The validator below holds the typed amount to this figure.
    const Money refundable = chosen.paid() - chosen.refundAmount - chosen.pendingRefund;
    presentation::FormDialog dialog(QStringLiteral("Refund payment"), this);
    dialog.setObjectName(QStringLiteral("paymentRefundDialog"));
    auto *amount = dialog.form()->addTextField(
        QStringLiteral("amount"), QStringLiteral("Refund amount (up to ") + fees::feeRupees2(refundable) + QLatin1Char(')'),
        [refundable](const QString &value) -> std::optional<QString> {
            bool ok = false;
            const double v = value.trimmed().toDouble(&ok);
            if (!ok || !std::isfinite(v) || v <= 0 || Money::fromRupees(v) > refundable) {
                return QStringLiteral("Enter an amount above 0 and up to ") + fees::feeRupees2(refundable);
            }
            return std::nullopt;
        });
    amount->setText(toFixedText(refundable.rupees(), 2));
    auto *reason = dialog.form()->addTextField(QStringLiteral("reason"), QStringLiteral("Reason"),
                                               presentation::requiredField(QString::fromLatin1(PaymentService::kRefundReasonRequired)));
    dialog.form()->saveButton()->setLabel(QStringLiteral("Refund"));
    connect(dialog.form(), &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(dialog.form(), &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    // The first of two dialogs: this one takes amount and reason, the next repeats them and asks
    // for a yes. Leaving either one ends the refund before a request id is taken or the service is
    // called.
    if (!fees::runFeeDialog(m_dialogs, &dialog)) {
        return;
    }
    const Money value = Money::fromRupees(amount->text().trimmed().toDouble());
    const QString why = reason->text().trimmed();
    // The question names whose money goes back, from which receipt, and how much.
    QString receipt = chosen.feeReceiptNumber.value_or(QString());
    if (receipt.isEmpty() && chosen.feePaymentId) {
        receipt = m_data->names->receipts.value(*chosen.feePaymentId);
    }
    if (receipt.isEmpty()) {
        receipt = chosen.receiptNumber.value_or(chosen.id);
    }
    presentation::ConfirmDialog confirm(
        QStringLiteral("Refund ") + fees::feeRupees2(value) + QLatin1Char('?'),
        fees::feeRupees2(value) + QStringLiteral(" of receipt ") + receipt + QStringLiteral(" (") + fees::feeRupees2(chosen.paid())
            + QStringLiteral(" by ") + paymentProviderLabel(chosen.provider) + QStringLiteral(") goes back to ")
            + m_data->names->studentOf(chosen.studentId) + QStringLiteral(". Reason: ") + why + QLatin1Char('.'),
        QStringLiteral("Refund"), QStringLiteral("Cancel"), true, this);
    confirm.setObjectName(QStringLiteral("paymentRefundConfirm"));
    if (!fees::runFeeDialog(m_dialogs, &confirm)) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    // Payment, amount and reason make up the key, so a refund with a different amount or reason is
    // a request of its own, while the same three after a lost answer belong to the earlier one.
    const QString requestId = m_refundRequest.take(chosen.id + QLatin1Char('/') + value.text() + QLatin1Char('/') + why);
    const auto done = [this](bool ok, const QString &failure, bool underWay, bool before) {
        // The id is finished with after a success, or after the answer that this same request
        // failed before. Other failures keep it, because the refund may have been accepted
        // although its answer was lost, and a new try should then count as the same request. The
        // decision rests on the words "failed before" in the message, so both places have to agree
        // on them.
        if (ok || failure.contains(QStringLiteral("failed before"))) {
            m_refundRequest.done();
        }
        if (!ok) {
            Toast::show(this, QStringLiteral("Refund failed: ") + failure, ToastKind::error, kPaymentToastMs);
            // A refund whose answer never came stays held: the list shows it.
            reload();
            return;
        }
        // An accepted refund the gateway has not finished is read again by "Check status".
        Toast::show(this,
                    before     ? QStringLiteral("This refund was made before (the same request, sent again): nothing more went back")
                    : underWay ? QStringLiteral("Refund submitted: the gateway is still processing it; "
                                                "\"Check status\" reads it again")
                               : QStringLiteral("Refund submitted"),
                    ToastKind::success, kPaymentToastMs);
        reload();
    };
    // A payment taken at the fee desk is refunded by the id of its fee payment, others by the
    // transaction id. The two answers have different types, so each branch reduces its own to the
    // four values done expects.
    if (chosen.deskPayment && chosen.feePaymentId) {
        fireAndForget(service->refundFeePayment(chosen.schoolId, *chosen.feePaymentId, value, why, requestId),
                      QStringLiteral("PaymentRefund"), this, [done](Result<PaymentRefundDone> refunded) {
                          done(refunded.has_value(), refunded ? QString() : refunded.error().message(),
                               refunded && refunded->underWay, refunded && refunded->answeredBefore);
                      });
        return;
    }
    fireAndForget(service->refund(chosen.id, value, why, requestId), QStringLiteral("PaymentRefund"), this,
                  [done, requestId](Result<PaymentTransaction> refunded) {
                      // Under way is said of this refund only, never of another one the gateway still holds.
                      done(refunded.has_value(), refunded ? QString() : refunded.error().message(),
                           refunded && refunded->underWay(QStringLiteral("rf_") + requestId),
                           refunded && refunded->answeredBefore);
                  });
}

void PaymentHistoryScreen::collectNowSelected()
{
    const PaymentTransaction *t = selected();
    if (!t) {
        return;
    }
    const PaymentTransaction chosen = *t;
    auto service = m_container.read(paymentServiceProvider);
    const auto told = [this](Result<PaymentTransaction> done) {
        Toast::show(this,
                    done ? QString::fromUtf8("Collected into the ledger \u00b7 ")
                            + done->feeReceiptNumber.value_or(done->receiptNumber.value_or(QString()))
                         : done.error().message(),
                    done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
        reload();
    };
    if (!chosen.notCollected()) {
        // A gateway's success: the same completion collects it.
        checkStatusSelected();
        return;
    }
    // Filled only if the transaction names no ledger of its own; otherwise the empty value is
    // passed to the check and to the collection alike.
    std::optional<QString> ledger;
    if (!chosen.ledgerId) {
        // Recorded without its fee: the fee is chosen among the student's ledgers.
        presentation::FormDialog dialog(QStringLiteral("Collect payment"), this);
        dialog.setObjectName(QStringLiteral("paymentCollectNowDialog"));
        auto *fee = new QComboBox;
        fee->setObjectName(QStringLiteral("paymentCollectNowFee"));
        fee->setAccessibleName(QStringLiteral("Fee"));
        for (const auto &l : m_data->names->ledgers) {
            if (l.studentId == chosen.studentId) {
                fee->addItem(PaymentNames::feeOf(l) + QString::fromUtf8(" \u00b7 ") + fees::feeRupees2(l.pendingAmount)
                                 + QStringLiteral(" pending"),
                             l.id);
            }
        }
        dialog.form()->addSection(fees::feeRupees2(chosen.amount) + QStringLiteral(" from ")
                                  + m_data->names->studentOf(chosen.studentId) + QStringLiteral(" goes into the fee chosen here."));
        // If the student has no ledger the box is empty, its data reads as an empty string and the
        // validator refuses, so there is no way to collect without a fee.
        dialog.form()->addField(QStringLiteral("Fee *"), fee, [fee]() -> std::optional<QString> {
            return fee->currentData().toString().isEmpty() ? std::optional<QString>(QString::fromLatin1(PaymentService::kLedgerRequired))
                                                           : std::nullopt;
        });
        dialog.form()->saveButton()->setLabel(QStringLiteral("Collect"));
        connect(dialog.form(), &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
        connect(dialog.form(), &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
        if (!fees::runFeeDialog(m_dialogs, &dialog)) {
            return;
        }
        ledger = fee->currentData().toString();
    }
    // What it would collect, into which fee as it stands, and what may be the same money recorded again: the
    // office says yes to that.
    QPointer<PaymentHistoryScreen> self(this);
    fireAndForget(service->checkOfflineCollection(chosen.id, ledger), QStringLiteral("PaymentCollectNowCheck"), this,
                  [self, service, chosen, ledger, told](Result<OfflineCollectionCheck> check) {
                      if (!self) {
                          return;
                      }
                      // There are two kinds of no: a call that failed carries an error, and one
                      // that succeeded can still carry a refusal. Both end here with a toast. No
                      // reload follows, because up to this point the payment was only checked.
                      if (!check || !check->refusal.isEmpty()) {
                          Toast::show(self, check ? check->refusal : check.error().message(), ToastKind::error,
                                      kPaymentToastMs);
                          return;
                      }
                      presentation::ConfirmDialog confirm(QStringLiteral("Collect ") + fees::feeRupees2(check->collects)
                                                              + QLatin1Char('?'),
                                                          paymentCollectQuestion(*check, *self->m_data->names),
                                                          QStringLiteral("Collect"), QStringLiteral("Cancel"), false, self);
                      confirm.setObjectName(QStringLiteral("paymentCollectNowConfirm"));
                      if (!fees::runFeeDialog(self->m_dialogs, &confirm)) {
                          return;
                      }
                      // Above what is due, the office's yes is to the figure it was shown.
                      const Money due = fees::FeeCollectionEngine().withStatus(check->ledger).pendingAmount;
                      const std::optional<Money> confirmed = check->collects > due ? std::optional<Money>(due) : std::nullopt;
                      fireAndForget(service->collectOffline(chosen.id, ledger, confirmed), QStringLiteral("PaymentCollectNow"),
                                    self, told);
                  });
}

void PaymentHistoryScreen::cancelSelected()
{
    const PaymentTransaction *t = selected();
    // The conditions that make the button visible are tested again here. Money that did reach a
    // ledger is not cancelled this way; it goes back through refundSelected.
    if (!t || !mayManage() || !t->notCollected()) {
        return;
    }
    const PaymentTransaction chosen = *t;
    presentation::FormDialog dialog(QStringLiteral("Cancel payment"), this);
    dialog.setObjectName(QStringLiteral("paymentCancelDialog"));
    dialog.form()->addSection(fees::feeRupees2(chosen.amount) + QStringLiteral(" from ") + m_data->names->studentOf(chosen.studentId)
                              + QStringLiteral(" never reached a ledger; cancelling keeps it out of every figure."));
    auto *reason = dialog.form()->addTextField(QStringLiteral("reason"), QStringLiteral("Reason"),
                                               presentation::requiredField(QStringLiteral("Enter the reason")));
    dialog.form()->saveButton()->setLabel(QStringLiteral("Cancel payment"));
    connect(dialog.form(), &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(dialog.form(), &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (!fees::runFeeDialog(m_dialogs, &dialog)) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    fireAndForget(service->cancelUncollected(chosen.id, reason->text().trimmed()), QStringLiteral("PaymentCancel"), this,
                  [this](Result<PaymentTransaction> done) {
                      Toast::show(this, done ? QStringLiteral("Payment cancelled") : done.error().message(),
                                  done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
                      reload();
                  });
}

void PaymentHistoryScreen::archiveSelected()
{
    const PaymentTransaction *t = selected();
    if (!t) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    // No dialog runs between selected and this call, so the pointer is still good when the id is
    // read from it. The reload afterwards also runs on failure, which brings the row back in line
    // with what is stored.
    fireAndForget(service->archiveTransaction(t->id), QStringLiteral("PaymentArchive"), this, [this](Result<void> done) {
        Toast::show(this, done ? QStringLiteral("Payment archived") : done.error().message(),
                    done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
        reload();
    });
}

void PaymentHistoryScreen::restoreSelected()
{
    const PaymentTransaction *t = selected();
    if (!t) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    // The counterpart of archiving, enabled for archived rows. The reload reads the list that
    // m_archived names, so the user stays on the archived list after restoring a payment.
    fireAndForget(service->restoreTransaction(t->id), QStringLiteral("PaymentRestore"), this, [this](Result<void> done) {
        Toast::show(this, done ? QStringLiteral("Payment restored") : done.error().message(),
                    done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
        reload();
    });
}

void PaymentHistoryScreen::markPaidSelected()
{
    const PaymentTransaction *t = selected();
    if (!t || !mayManage()) {
        return;
    }
    const PaymentTransaction chosen = *t;
    presentation::FormDialog dialog(QStringLiteral("Mark as paid"), this);
    dialog.setObjectName(QStringLiteral("paymentMarkPaidDialog"));
    dialog.form()->addSection(fees::feeRupees2(chosen.amount) + QString::fromUtf8(" \u00b7 ") + chosen.studentId
                              + QStringLiteral(": confirm only when the money has reached the school's account."));
    auto *reference = dialog.form()->addTextField(QStringLiteral("reference"), QStringLiteral("Bank reference (UTR)"),
                                                  presentation::requiredField(QStringLiteral("Enter the bank reference (UTR)")));
    dialog.form()->saveButton()->setLabel(QStringLiteral("Mark as paid"));
    connect(dialog.form(), &presentation::FormView::saveRequested, &dialog, &QDialog::accept);
    connect(dialog.form(), &presentation::FormView::cancelRequested, &dialog, &QDialog::reject);
    if (!fees::runFeeDialog(m_dialogs, &dialog)) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    // In spite of its name this call also serves money taken offline: refreshActions enables the
    // button for UPI and offline payments alike. The typed reference goes along with the
    // transaction id.
    fireAndForget(service->confirmUpi(chosen.id, reference->text().trimmed()), QStringLiteral("PaymentMarkPaid"), this,
                  [this](Result<PaymentTransaction> done) {
                      Toast::show(this, done ? QStringLiteral("Payment marked as paid") : done.error().message(),
                                  done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
                      reload();
                  });
}

void PaymentHistoryScreen::checkStatusSelected()
{
    const PaymentTransaction *t = selected();
    if (!t) {
        return;
    }
    auto service = m_container.read(paymentServiceProvider);
    // Noted before the request starts. The list may be rebuilt while the answer is awaited, and t
    // would then no longer point at a valid entry.
    const bool refunding = !t->refundsAtGateway.empty();
    fireAndForget(service->checkStatus(t->id), QStringLiteral("PaymentCheck"), this,
                  [this, refunding](Result<PaymentTransaction> done) {
                      // If refunds were at the gateway before the check and the answer carries a
                      // refund failure, that message is shown in place of the status. The status
                      // alone could read "Success" and say nothing about the refund that did not
                      // go through.
                      if (done && refunding && done->refundFailure) {
                          Toast::show(this, *done->refundFailure, ToastKind::error, kPaymentToastMs);
                      } else {
                          Toast::show(this, done ? QStringLiteral("Status: ") + paymentStatusLabel(done->status)
                                                 : done.error().message(),
                                      done ? ToastKind::info : ToastKind::error, kPaymentToastMs);
                      }
                      reload();
                  });
}

// ---------------------------------------------------------------------------------------------------------

PaymentGatewaySettingsScreen::PaymentGatewaySettingsScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("paymentGatewaySettingsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(QStringLiteral("Online Payment Gateway Setup"), this);
    frame->setSubtitle(QString::fromUtf8("Razorpay \u00b7 Stripe \u00b7 UPI"));
    layout->addWidget(frame);
    auto *body = new QWidget;
    body->setMaximumWidth(640);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(theme::tokens::kSpaceL);
    // box and field are references to the member pointers, so the lambda sets the members
    // themselves while it builds a switch with its text field. The initial text stays until the
    // stored settings arrive.
    const auto pair = [&](const char *name, const char *switchLabel, const char *fieldLabel, const QString &initial,
                          QCheckBox *&box, presentation::VeltraTextField *&field) {
        box = new QCheckBox(QString::fromLatin1(switchLabel));
        box->setObjectName(QStringLiteral("gatewaySwitch:") + QString::fromLatin1(name));
        field = new presentation::VeltraTextField(QString::fromLatin1(fieldLabel));
        field->setObjectName(QStringLiteral("gatewayField:") + QString::fromLatin1(name));
        field->setText(initial);
        column->addWidget(box);
        column->addWidget(field);
    };
    pair("razorpay", "Enable Razorpay", "Razorpay Key ID (placeholder)", QStringLiteral("YOUR_RAZORPAY_KEY_ID"), m_razorpay,
         m_razorpayKey);
    pair("stripe", "Enable Stripe", "Stripe Publishable Key (placeholder)", QStringLiteral("YOUR_STRIPE_PUBLISHABLE_KEY"),
         m_stripe, m_stripeKey);
    pair("upi", "Enable UPI", "UPI VPA (placeholder)", QStringLiteral("school@upi"), m_upi, m_upiVpa);
    // What the school's settings say and this screen does not change: shown, never saved from here.
    m_currency = new presentation::VeltraTextField(QStringLiteral("Currency"));
    m_currency->setObjectName(QStringLiteral("gatewayCurrency"));
    m_currency->setReadOnly(true);
    column->addWidget(m_currency);
    m_webhookRef = new presentation::VeltraTextField(QStringLiteral("Webhook secret reference"));
    m_webhookRef->setObjectName(QStringLiteral("gatewayWebhookRef"));
    m_webhookRef->setReadOnly(true);
    column->addWidget(m_webhookRef);
    column->addWidget(paymentNote(QString::fromUtf8("Secret keys are referenced as secrets/razorpay_key_secret and "
                                                    "secrets/stripe_secret_key \u2014 never committed to the client app. "
                                                    "The webhook secret's value is set on the server under the "
                                                    "reference's name.")));
    m_save = new presentation::VeltraPrimaryButton(QStringLiteral("Save"));
    m_save->setObjectName(QStringLiteral("gatewaySave"));
    // Nothing is saved before the stored settings are shown.
    m_save->setEnabled(false);
    connect(m_save, &QPushButton::clicked, this, &PaymentGatewaySettingsScreen::save);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_save);
    column->addLayout(row);
    column->addStretch(1);
    frame->setBody(paymentScrolling(body));

    const auto user = paymentUser(m_container);
    // Without a user nothing is loaded, so m_loaded stays unset and the save button disabled.
    if (!user) {
        return;
    }
    // A super admin works with an empty school id, others with their own school. save picks its
    // argument by the same rule; if the two differed, settings read for one school id would be
    // saved under another.
    const QString school = user->role == auth::UserRole::superAdmin ? QString() : user->schoolId.value_or(QString());
    auto service = m_container.read(paymentServiceProvider);
    fireAndForget(service->loadConfig(school), QStringLiteral("PaymentConfig"), this, [this](Result<PaymentGatewayConfig> c) {
        // Once settings have been shown, a further answer is ignored, so it cannot overwrite what
        // the user has typed since.
        if (m_loaded) {
            return;
        }
        if (!c) {
            Toast::show(this, c.error().message(), ToastKind::error, kPaymentToastMs);
            return;
        }
        m_loaded = true;
        // Kept whole and const as the state the form was opened with; save copies it, as the
        // form's fields hold only a part of the configuration.
        m_opened = std::make_shared<const PaymentGatewayConfig>(*c);
        m_save->setEnabled(true);
        m_currency->setText(c->currency);
        m_webhookRef->setText(c->webhookSecretRef);
        m_razorpay->setChecked(c->razorpayEnabled);
        m_stripe->setChecked(c->stripeEnabled);
        m_upi->setChecked(c->upiEnabled);
        m_razorpayKey->setText(c->razorpayKeyIdPlaceholder);
        m_stripeKey->setText(c->stripePublishableKeyPlaceholder);
        m_upiVpa->setText(c->upiVpaPlaceholder);
    });
}

void PaymentGatewaySettingsScreen::save()
{
    const auto user = paymentUser(m_container);
    // isLoading is true from the click until the answer, so a second click in that time does not
    // start another save.
    if (!user || m_save->isLoading()) {
        return;
    }
    const bool super = user->role == auth::UserRole::superAdmin;
    // Opening the screen takes no more than a signed-in user, while saving is limited to super
    // admins and school admins. The role is read again at the click and not remembered from the
    // time the screen was built.
    if (!super && user->role != auth::UserRole::schoolAdmin) {
        Toast::show(this, QStringLiteral("Admin access required"), ToastKind::error, kPaymentToastMs);
        return;
    }
    // Nothing is saved over settings not shown yet.
    if (!m_loaded) {
        return;
    }
    // Starts from the opened settings and overwrites the six values the form can edit. Currency
    // and webhook reference, which it shows read-only, are carried over unchanged; starting from
    // an empty configuration would reset them.
    PaymentGatewayConfig config = m_opened ? *m_opened : PaymentGatewayConfig {};
    config.razorpayEnabled = m_razorpay->isChecked();
    config.stripeEnabled = m_stripe->isChecked();
    config.upiEnabled = m_upi->isChecked();
    config.razorpayKeyIdPlaceholder = m_razorpayKey->text().trimmed();
    config.stripePublishableKeyPlaceholder = m_stripeKey->text().trimmed();
    config.upiVpaPlaceholder = m_upiVpa->text().trimmed();
    m_save->setLoading(true, QString::fromUtf8("Saving\u2026"));
    auto service = m_container.read(paymentServiceProvider);
    // The settings as they were opened go to the service beside the changed ones, so it has both
    // states and can tell what was edited on this screen.
    std::optional<PaymentGatewayConfig> opened;
    if (m_opened) {
        opened = *m_opened;
    }
    auto saving = service->saveConfig(config, user->uid, super ? QString() : user->schoolId.value_or(QString()), opened);
    fireAndForget(std::move(saving), QStringLiteral("PaymentConfigSave"), this, [this, config](Result<void> done) {
                      m_save->setLoading(false);
                      if (done) {
                          // After a success the saved settings become the opened ones, so the next
                          // save on this screen starts from them and not from the first load.
                          // After a failure the earlier state stays, and the fields keep what was
                          // typed for another try.
                          m_opened = std::make_shared<const PaymentGatewayConfig>(config);
                      }
                      Toast::show(this, done ? QStringLiteral("Payment gateway settings saved") : done.error().message(),
                                  done ? ToastKind::success : ToastKind::error, kPaymentToastMs);
                  });
}

} // namespace veltra::payment
