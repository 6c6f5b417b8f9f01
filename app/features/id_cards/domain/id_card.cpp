/*
 * Builds the key-to-text maps that cards are drawn from, turns such a map into QR text, and judges
 * an entered text against a student record. The two directions meet in the field order:
 * idCardQrPayload writes id, admission number, name, class and section, and verifyQrParts takes
 * them back by the same positions. The caller fetches the student record and passes it in, with
 * nullopt for one that was not found. A verification result starts unverified, and only a record
 * that passes the checks turns the flag on.
 */
#include "features/id_cards/domain/id_card.h"

#include "core/reporting/qr_code.h"
#include "core/theme/app_theme.h"
#include "veltra/foundation/safe_date.h"

#include <QColor>

namespace veltra::id_cards {

namespace {

// An absent key and a null QString both give "null", while an empty text that is not null stays
// empty. A staff card with id "7", no employee number and no class or section keys therefore
// encodes as "7|7|Name|null|null" and still has five parts.
QString idCardNullText(const IdCardData &data, const QString &key)
{
    const auto it = data.constFind(key);
    return it == data.cend() || it->isNull() ? QStringLiteral("null") : *it;
}

// Copies the record's own values and leaves verified and status for the caller to set. Class and
// section are the stored ids, not names.
IdCardVerification idCardFromStudent(const students::Student &s)
{
    IdCardVerification result;
    result.id = s.id;
    result.admissionNumber = s.admissionNumber;
    // Trimming drops the joining space when the first or last name is empty.
    result.name = (s.firstName + QLatin1Char(' ') + s.lastName).trimmed();
    result.className = s.classId.isEmpty() ? QStringLiteral("N/A") : s.classId;
    result.section = s.sectionId.isEmpty() ? QStringLiteral("N/A") : s.sectionId;
    return result;
}

} // namespace

IdCardData sampleIdCardData()
{
    return {{QStringLiteral("id"), QStringLiteral("123")},
            {QStringLiteral("admissionNumber"), QStringLiteral("ADM-1001")},
            {QStringLiteral("name"), QStringLiteral("Aarav Sharma")},
            {QStringLiteral("class"), QStringLiteral("10")},
            {QStringLiteral("section"), QStringLiteral("A")},
            {QStringLiteral("type"), QStringLiteral("Student")},
            {QStringLiteral("dob"), QStringLiteral("15-Aug-2010")},
            {QStringLiteral("bloodGroup"), QStringLiteral("O+")},
            {QStringLiteral("parentName"), QStringLiteral("Rajesh Sharma")},
            {QStringLiteral("contact"), QStringLiteral("9876543210")},
            {QStringLiteral("address"), QStringLiteral("12 Park Street, Pune, Maharashtra - 411001")}};
}

IdCardData studentIdCardData(const students::Student &s)
{
    IdCardData data;
    data.insert(QStringLiteral("id"), s.id);
    data.insert(QStringLiteral("admissionNumber"), s.admissionNumber);
    data.insert(QStringLiteral("name"), s.fullName().trimmed());
    data.insert(QStringLiteral("class"), s.classId);
    // Leaving the key out makes the QR text say "null" for a student without a section.
    if (!s.sectionId.isEmpty()) {
        data.insert(QStringLiteral("section"), s.sectionId);
    }
    data.insert(QStringLiteral("type"), QStringLiteral("Student"));
    data.insert(QStringLiteral("dob"), SafeDate::isUnknown(s.dateOfBirth) ? QString() : SafeDate::shownDate(s.dateOfBirth.date()));
    data.insert(QStringLiteral("bloodGroup"), s.bloodGroup.value_or(QString()));
    // The father's name comes first, then the guardian's; the mother's is used only when the
    // guardian is unset.
    data.insert(QStringLiteral("parentName"), !s.fatherName.isEmpty() ? s.fatherName : s.guardianName.value_or(s.motherName));
    data.insert(QStringLiteral("contact"), s.mobile);
    QStringList address;
    // Blank parts are skipped so that the join leaves no doubled commas.
    for (const QString &part : {s.address, s.city, s.state, s.pincode}) {
        if (!part.trimmed().isEmpty()) {
            address << part.trimmed();
        }
    }
    data.insert(QStringLiteral("address"), address.join(QStringLiteral(", ")));
    return data;
}

// The employee number goes under the admission number key because the card's "ID No:" row and the
// QR text read that key; the id stands in when the number is empty.
IdCardData employeeIdCardData(const QString &id, const QString &employeeId, const QString &name, const QString &type,
                              const QString &contact, const QString &address)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("admissionNumber"), employeeId.isEmpty() ? id : employeeId},
            {QStringLiteral("name"), name},
            {QStringLiteral("type"), type},
            {QStringLiteral("contact"), contact},
            {QStringLiteral("address"), address}};
}

QString idCardQrPayload(const IdCardData &data)
{
    return QStringList {idCardNullText(data, QStringLiteral("id")), idCardNullText(data, QStringLiteral("admissionNumber")),
                        idCardNullText(data, QStringLiteral("name")), idCardNullText(data, QStringLiteral("class")),
                        idCardNullText(data, QStringLiteral("section"))}
        .join(QLatin1Char('|'));
}

QImage idCardQrImage(const QString &text)
{
    // The card is printed: dark modules in the light theme's text colour, whatever theme the screen shows.
    return reporting::qrImage(text, theme::AppTheme::lightTheme().onSurface, Qt::transparent);
}

// The school must match exactly, whereas class and section ignore case. Only the filters are
// trimmed, not the stored ids.
QList<students::Student> idCardStudents(const QList<students::Student> &students, const QString &schoolId,
                                        const QString &classFilter, const QString &sectionFilter)
{
    QList<students::Student> kept;
    const QString wantClass = classFilter.trimmed();
    const QString wantSection = sectionFilter.trimmed();
    for (const auto &s : students) {
        if (s.schoolId != schoolId || s.archived) {
            continue;
        }
        if (!wantClass.isEmpty() && s.classId.compare(wantClass, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (!wantSection.isEmpty() && s.sectionId.compare(wantSection, Qt::CaseInsensitive) != 0) {
            continue;
        }
        kept << s;
    }
    return kept;
}

// A failed check returns the texts of the QR code, a passed one those of the record, so a class
// changed since printing shows its present value. Missing positions read as empty texts.
IdCardVerification verifyQrParts(const QStringList &parts, const std::optional<students::Student> &record)
{
    IdCardVerification result;
    result.id = parts.value(0);
    result.admissionNumber = parts.value(1);
    result.name = parts.value(2);
    result.className = parts.value(3);
    result.section = parts.value(4);
    if (!record) {
        result.status = QStringLiteral("Not Found");
        return result;
    }
    const IdCardVerification stored = idCardFromStudent(*record);
    const QString recordName = record->fullName().trimmed();
    // The admission number must agree exactly, but the name may match either fullName() or the
    // plain first and last name. Class and section are not compared, so a student who moved class
    // still passes.
    if (stored.admissionNumber != result.admissionNumber
        || (recordName != result.name.trimmed() && stored.name != result.name.trimmed())) {
        result.status = QStringLiteral("Does not match the record");
        return result;
    }
    IdCardVerification verified = stored;
    verified.verified = true;
    verified.status = QStringLiteral("Verified Successfully");
    return verified;
}

// The number is not compared with the record again: whichever record the caller passes counts as
// found.
IdCardVerification verifyAdmissionNumber(const QString &admissionNumber, const std::optional<students::Student> &record)
{
    if (!record) {
        IdCardVerification result;
        result.id = QStringLiteral("error");
        result.admissionNumber = admissionNumber;
        result.name = QStringLiteral("Not Found");
        result.status = QStringLiteral("Not Found");
        result.className = QStringLiteral("N/A");
        result.section = QStringLiteral("N/A");
        return result;
    }
    IdCardVerification result = idCardFromStudent(*record);
    result.verified = true;
    result.status = QStringLiteral("Verified Successfully");
    return result;
}

// Starts from the not-found result, which keeps the id "error" and verified false, then puts the
// message in both name and status.
IdCardVerification idCardVerificationError(const QString &text, const QString &error)
{
    IdCardVerification result = verifyAdmissionNumber(text, std::nullopt);
    result.name = QStringLiteral("Error: ") + error;
    result.status = result.name;
    return result;
}

} // namespace veltra::id_cards
