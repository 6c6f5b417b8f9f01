#include "features/fees/data/fee_receipt_builder.h"

#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::fees {

namespace {

QCoro::Task<Json> receiptDoc(std::shared_ptr<platform::DocumentStore> documents, QString path)
{
    auto doc = co_await documents->get(path);
    if (!doc || !doc->exists || !doc->data.is_object()) {
        co_return Json::object();
    }
    co_return doc->data;
}

QString receiptText(const Json &data, const char *key)
{
    const auto it = data.find(key);
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

QString receiptStudentName(const Json &student)
{
    const QStringList parts {receiptText(student, "firstName"), receiptText(student, "middleName"),
                             receiptText(student, "lastName")};
    QStringList named;
    for (const QString &part : parts) {
        if (!part.isEmpty()) {
            named << part;
        }
    }
    return named.join(QLatin1Char(' '));
}

} // namespace

FeeReceiptBuilder::FeeReceiptBuilder(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

QCoro::Task<FeeReceiptData> FeeReceiptBuilder::build(FeePayment payment, QString collectedBy)
{
    FeeReceiptData data;
    data.receiptNumber = payment.receiptNumber;
    data.date = payment.paymentDate.toString(QStringLiteral("yyyy-MM-dd"));
    data.paymentMode = payment.paymentMode;
    data.installment = payment.notes.isEmpty() ? QStringLiteral("-") : payment.notes;
    data.collectedBy = collectedBy;
    data.amount = payment.amount;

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

QCoro::Task<QString> FeeReceiptBuilder::refundNarrationOf(FeePayment payment)
{
    const QString name = co_await studentName(payment.studentId);
    co_return refundNarration(payment.receiptNumber, name);
}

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
