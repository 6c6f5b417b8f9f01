/*
 * Gathers what a printed fee receipt or refund note shows, and words the journal narrations for
 * payments and refunds. A payment handed in is combined with records read one after another from
 * the document store: its stored refunds, its receipt, then school, student, class and section.
 * Records that cannot be read become empty objects, so their fields come out blank and the
 * document is still produced. Refund notes start as copies of the built receipt, with the note's
 * own number, date, amount and reason put in. Dates travel as "yyyy-MM-dd" text and are turned to
 * "dd/MM/yyyy" only for display.
 */
#include "features/fees/data/fee_receipt_builder.h"

#include "core/utils/money_format.h"

#include "veltra/platform/document_store.h"
#include "veltra/foundation/timestamp.h"

#include <QDate>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace veltra::fees {

namespace {

// A failed read, a missing document and data that is not an object all give an empty object, so
// callers cannot tell them apart. The arguments are taken by value so they outlive the suspension.
// `documents` is dereferenced at once and must not be null.
QCoro::Task<Json> receiptDoc(std::shared_ptr<platform::DocumentStore> documents, QString path)
{
    auto doc = co_await documents->get(path);
    if (!doc || !doc->exists || !doc->data.is_object()) {
        co_return Json::object();
    }
    co_return doc->data;
}

// Missing keys and values that are not strings read as empty, and so does text of spaces only, so
// callers need just one isEmpty() test.
QString receiptText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

QString receiptStudentName(const Json &student)
{
    const QStringList parts {receiptText(student, "firstName"), receiptText(student, "middleName"),
                             receiptText(student, "lastName")};
    // Empty parts are dropped before joining, so "Asha", "", "Rao" gives "Asha Rao" with a single
    // space.
    QStringList named;
    for (const QString &part : parts) {
        if (!part.isEmpty()) {
            named << part;
        }
    }
    return named.join(QLatin1Char(' '));
}

// A stored "yyyy-MM-dd" day as "dd/MM/yyyy"; any other text as it is.
QString receiptDayText(const QString &day)
{
    const QDate date = QDate::fromString(day, Qt::ISODate);
    return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : day;
}

} // namespace

QString FeeReceiptData::shownDate() const
{
    return receiptDayText(date);
}

// Depends on the status that build() sets: without one there is no line, and without a refund day
// the " on ..." part is left out, as in "REFUNDED <amount> on 05/03/2025".
QString FeeReceiptData::refundLine() const
{
    if (refundStatus.isEmpty()) {
        return {};
    }
    QString line = refundStatus + QLatin1Char(' ') + utils::inrCurrency(refundedAmount);
    if (!refundedOn.isEmpty()) {
        line += QStringLiteral(" on ") + receiptDayText(refundedOn);
    }
    return line;
}

// Empty unless the figure is above zero; build() zeroes it for a cancelled receipt, which drops
// the line.
QString FeeReceiptData::aboveDueLine() const
{
    if (!aboveDue.isPositive()) {
        return {};
    }
    return QStringLiteral("Above what was due: ") + utils::inrCurrency(aboveDue) + QStringLiteral(" (overpaid)");
}

FeeReceiptBuilder::FeeReceiptBuilder(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

// `payment` is a copy of the caller's, so the refund figures updated below stay local to this
// call.
QCoro::Task<FeeReceiptData> FeeReceiptBuilder::build(FeePayment payment, QString collectedBy)
{
    FeeReceiptData data;
    data.receiptNumber = payment.receiptNumber;
    data.date = payment.paymentDate.toString(QStringLiteral("yyyy-MM-dd"));
    data.paymentMode = payment.paymentMode;
    data.note = payment.notes;
    data.collectedBy = collectedBy;
    // The full amount paid; what was refunded is not subtracted here but carried separately in
    // `refundedAmount`.
    data.amount = payment.amount;

    // What went back of it: the stored payment's refunds (the copy handed in may be older) and the stored
    // receipt's cancellation.
    // Awaited as statements of their own: GCC 12 mishandles a co_await inside a conditional expression.
    Json stored = Json::object();
    // An id holding "/" would change the depth of the document path, so it is not looked up and
    // the refund figures handed in stand.
    if (!payment.id.isEmpty() && !payment.id.contains(QLatin1Char('/'))) {
        const QString paymentPath = QStringLiteral("fee_payments/") + payment.id;
        stored = co_await receiptDoc(m_documents, paymentPath);
    }
    if (stored.contains("refundedAmount") || stored.contains("refunds")) {
        // Only the two refund keys are laid over the payment's own JSON; a key the stored record
        // lacks keeps the value handed in.
        Json merged = payment.toJson();
        for (const char *key : {"refundedAmount", "refunds"}) {
            if (stored.contains(key)) {
                merged[key] = stored[key];
            }
        }
        try {
            // Parsed in full before either field is assigned: if it throws, both refund figures
            // stay as handed in rather than half updated.
            const FeePayment current = FeePayment::fromJson(merged);
            payment.refundedAmount = current.refundedAmount;
            payment.refunds = current.refunds;
        } catch (const std::exception &) {
        }
    }
    // Above what was due as it stands after the refunds read above: a refunded overpayment is no longer one.
    data.aboveDue = payment.aboveDueLeft();
    Json receipt = Json::object();
    if (!payment.receiptNumber.isEmpty()) {
        const QString receiptPath = QStringLiteral("fee_receipts/") + payment.schoolId + QLatin1Char('_') + payment.receiptNumber;
        receipt = co_await receiptDoc(m_documents, receiptPath);
    }
    const bool cancelled = receiptText(receipt, "status") == QLatin1String("cancelled");
    if (cancelled) {
        data.aboveDue = Money();
    }
    if (cancelled || payment.refundedAmount.isPositive()) {
        // A cancelled receipt with no refund figure counts as refunded in full. For a payment of
        // 5,000: 2,000 refunded gives REFUNDED 2,000; 5,000 refunded gives CANCELLED even if the
        // receipt is not marked so; a cancelled receipt with nothing recorded gives CANCELLED
        // 5,000.
        data.refundedAmount = cancelled && !payment.refundedAmount.isPositive() ? payment.amount : payment.refundedAmount;
        data.refundStatus = cancelled || data.refundedAmount >= payment.amount ? QStringLiteral("CANCELLED")
                                                                               : QStringLiteral("REFUNDED");
        // Looks for the latest refund without relying on the list's order.
        QDateTime last;
        for (const auto &refund : payment.refunds) {
            if (!last.isValid() || refund.refundedAt > last) {
                last = refund.refundedAt;
            }
        }
        // With no dated refund, the receipt's own cancellation time is used; if that is missing
        // too, the day stays empty.
        if (!last.isValid()) {
            if (const auto at = Timestamp::parseIso(receiptText(receipt, "cancelledAt"))) {
                last = at->toDateTime();
            }
        }
        data.refundedOn = last.isValid() ? last.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }

    const Json school = co_await receiptDoc(m_documents, QStringLiteral("schools/") + payment.schoolId);
    data.schoolName = receiptText(school, "schoolName");
    if (data.schoolName.isEmpty()) {
        data.schoolName = receiptText(school, "name");
    }
    // No name on the school's record: none is printed (never a made-up one).
    const Json student = co_await receiptDoc(m_documents, QStringLiteral("students/") + payment.studentId);
    data.studentName = receiptStudentName(student);
    data.admissionNumber = receiptText(student, "admissionNumber");
    const QString classId = receiptText(student, "classId");
    if (!classId.isEmpty() && !classId.contains(QLatin1Char('/'))) {
        const Json klass = co_await receiptDoc(m_documents, QStringLiteral("classes/") + classId);
        data.className = receiptText(klass, "name");
        // The class falls back to its id, while a section without a name is left out: "Grade 5 -
        // A" becomes "Grade 5". The section is looked at only when the student has a usable class
        // id.
        if (data.className.isEmpty()) {
            data.className = classId;
        }
        const QString section = receiptText(student, "sectionId");
        if (!section.isEmpty() && !section.contains(QLatin1Char('/'))) {
            const Json sec = co_await receiptDoc(m_documents, QStringLiteral("sections/") + section);
            const QString sectionName = receiptText(sec, "name");
            if (!sectionName.isEmpty()) {
                data.className += QStringLiteral(" - ") + sectionName;
            }
        }
    }
    co_return data;
}

// Gives one entry per numbered refund note of the payment, newest first. A failed query gives an
// empty list, the same as having no notes.
QCoro::Task<std::vector<FeeReceiptData>> FeeReceiptBuilder::refundNotes(FeePayment payment, QString collectedBy)
{
    std::vector<FeeReceiptData> notes;
    if (!m_documents || payment.id.isEmpty()) {
        co_return notes;
    }
    // The student's own refunds: a family reads only its children's.
    const auto query = platform::Query(QStringLiteral("fee_refunds"))
                           .whereEqualTo(QStringLiteral("schoolId"), Json(payment.schoolId.toStdString()))
                           .whereEqualTo(QStringLiteral("studentId"), Json(payment.studentId.toStdString()))
                           .whereEqualTo(QStringLiteral("paymentId"), Json(payment.id.toStdString()));
    auto found = co_await m_documents->runQuery(query);
    if (!found) {
        co_return notes;
    }
    std::vector<std::pair<QString, Json>> kept;
    for (const auto &doc : found->docs) {
        // Left out are records of another kind, refunds marked "failed", and those without a note
        // number to print.
        if (receiptText(doc.data, "kind") == QLatin1String("refund_note")
            && receiptText(doc.data, "status") != QLatin1String("failed")
            && !receiptText(doc.data, "refundNoteNumber").isEmpty()) {
            kept.emplace_back(receiptText(doc.data, "refundedAt"), doc.data);
        }
    }
    // Returning here spares the store reads of build() when there is nothing to print.
    if (kept.empty()) {
        co_return notes;
    }
    // Compares the stored time as text, which follows time order while the values share one ISO
    // form; records without a time sort last.
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    // Built once and copied for each note, since school, student and class are the same on all of
    // them.
    const FeeReceiptData receipt = co_await build(payment, collectedBy);
    for (const auto &[at, record] : kept) {
        FeeReceiptData note = receipt;
        note.refundNote = true;
        // The original receipt's number is kept here because `receiptNumber` is replaced by the
        // note's own.
        note.refundedReceipt = payment.receiptNumber;
        note.receiptNumber = receiptText(record, "refundNoteNumber");
        const auto amount = record.find("amount");
        // An amount that is missing or not a number prints as zero.
        note.amount = amount != record.end() && amount->is_number() ? Money::fromRupees(amount->get<double>()) : Money();
        const auto when = Timestamp::parseIso(at);
        note.date = when ? when->toDateTime().toString(QStringLiteral("yyyy-MM-dd")) : QString();
        const QString reason = receiptText(record, "reason");
        note.refundReason = reason.isEmpty() ? QStringLiteral("-") : reason;
        // These describe the payment's refunds as a whole; cleared, they make refundLine() empty,
        // so a note shows only its own amount.
        note.refundStatus.clear();
        note.refundedAmount = Money();
        note.refundedOn.clear();
        notes.push_back(std::move(note));
    }
    co_return notes;
}

// Missing parts shorten the text: number "12" and "Asha Rao" give "Fee receipt 12 — Asha Rao", and
// with neither it is "Fee payment".
QString FeeReceiptBuilder::narration(const QString &receiptNumber, const QString &studentName)
{
    QString text = receiptNumber.isEmpty() ? QStringLiteral("Fee payment") : QStringLiteral("Fee receipt ") + receiptNumber;
    if (!studentName.isEmpty()) {
        text += QStringLiteral(" \u2014 ") + studentName;
    }
    return text;
}

QString FeeReceiptBuilder::refundNarration(const QString &receiptNumber, const QString &studentName)
{
    QString text = receiptNumber.isEmpty() ? QStringLiteral("Refund of a fee payment")
                                           : QStringLiteral("Refund of fee receipt ") + receiptNumber;
    if (!studentName.isEmpty()) {
        text += QStringLiteral(" \u2014 ") + studentName;
    }
    return text;
}

// The name lookup answers empty on failure, so a narration is still produced, only without the
// student.
QCoro::Task<QString> FeeReceiptBuilder::refundNarrationOf(FeePayment payment)
{
    const QString name = co_await studentName(payment.studentId);
    co_return refundNarration(payment.receiptNumber, name);
}

// Answers empty without a store, for an empty id, or for one with "/", which would point to
// another path.
QCoro::Task<QString> FeeReceiptBuilder::studentName(QString studentId)
{
    if (!m_documents || studentId.isEmpty() || studentId.contains(QLatin1Char('/'))) {
        co_return QString();
    }
    const Json student = co_await receiptDoc(m_documents, QStringLiteral("students/") + studentId);
    co_return receiptStudentName(student);
}

QCoro::Task<QString> FeeReceiptBuilder::narrationOf(FeePayment payment)
{
    const QString name = co_await studentName(payment.studentId);
    co_return narration(payment.receiptNumber, name);
}

} // namespace veltra::fees
