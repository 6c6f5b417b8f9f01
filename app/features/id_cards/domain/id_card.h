#pragma once

#include "features/students/domain/student.h"

#include <QImage>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace veltra::id_cards {

// The texts a card shows, by key: "id", "admissionNumber", "name", "class", "section", "type", "dob",
// "bloodGroup", "parentName", "contact", "address".
using IdCardData = QMap<QString, QString>;

// The built-in card shown when nobody is chosen.
IdCardData sampleIdCardData();
// A student's card.
IdCardData studentIdCardData(const students::Student &student);
// A teacher's or staff member's card.
IdCardData employeeIdCardData(const QString &id, const QString &employeeId, const QString &name, const QString &type,
                              const QString &contact, const QString &address);

// The QR text of a card: id, admission number, name, class and section joined with "|"; "null" for a
// missing value.
QString idCardQrPayload(const IdCardData &data);

// The QR code of a text as an image: one pixel per module, black on transparent, no quiet zone. A null
// image when the text cannot be encoded.
QImage idCardQrImage(const QString &text);

// The generator's students: those of the school, not archived, whose class and section equal the filters
// (an empty filter keeps every value), in source order.
QList<students::Student> idCardStudents(const QList<students::Student> &students, const QString &schoolId,
                                        const QString &classFilter, const QString &sectionFilter);

// What the verification screen shows.
struct IdCardVerification
{
    bool verified = false;
    QString status; // "Verified Successfully", "Not Found", "Does not match the record" or "Error: <text>"
    QString id;
    QString admissionNumber;
    QString name;
    QString className;
    QString section;
};

// A five-part QR text checked against the student record of its id (admission number and name must agree).
// `record` is the student read for the id in the user's school, none when there is none.
IdCardVerification verifyQrParts(const QStringList &parts, const std::optional<students::Student> &record);
// An admission number looked up in the user's school: the student found, or none.
IdCardVerification verifyAdmissionNumber(const QString &admissionNumber, const std::optional<students::Student> &record);
IdCardVerification idCardVerificationError(const QString &text, const QString &error);

} // namespace veltra::id_cards
