#pragma once

#include "features/certificates/domain/certificate_type.h"
#include "features/students/domain/student.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace veltra::structure {
struct School;
}

namespace veltra::certificates {

// What the generator hands to the preview. Texts are absent when the generator had none; `tcNumber` is the
// number stored with the student's transfer record when the generator made or found one.
struct CertificateRequest
{
    CertificateType type = CertificateType::bonafide;
    std::optional<QString> personId;
    std::optional<QString> personName;
    std::optional<QString> schoolId;
    std::optional<QString> session;
    std::optional<QString> remarks;
    bool bulk = false;
    std::optional<QString> classFilter;
    std::optional<QString> sectionFilter;
    std::optional<QString> leavingDate;
    std::optional<QString> issueDate;
    std::optional<QString> reasonLeaving;
    std::optional<QString> conduct;
    std::optional<QString> workingDays;
    std::optional<QString> attendance;
    std::optional<QString> result;
    std::optional<QString> tcNumber;
    std::optional<students::Student> student;
};

struct CertificateRow
{
    QString label;
    QString value;
    bool operator==(const CertificateRow &) const = default;
};

// The number of a transfer certificate: the stored one when there is one, else "TC-" + year and month of
// `now` + "-" + the last six characters of the student's id (or the person id, or "XXXX"), upper-cased.
QString transferCertificateNumber(const std::optional<QString> &stored, const std::optional<students::Student> &student,
                                  const std::optional<QString> &personId, const QDateTime &now);

// The letters of a kind's numbers and file names: "TC" transfer, "BC" bonafide, "CC" character, "SC" study,
// "FC" fee, "IC" income, "MC" migration, "EC" experience, "RC" relieving.
QString certificateNumberPrefix(CertificateType type);
// The number of a certificate of any kind: as the transfer certificate's, under the kind's own letters (a
// stored number stays as it is).
QString certificateNumber(CertificateType type, const std::optional<QString> &stored,
                          const std::optional<students::Student> &student, const std::optional<QString> &personId,
                          const QDateTime &now);

// The school lines of a certificate header; each empty when the school has nothing for it.
struct CertificateSchoolLines
{
    QString name; // the school name, empty when the profile has none
    QString address; // address, city, state and PIN joined with ", "
    QString contact; // "Ph: <phone>" and the e-mail joined with " · "
    QString board; // "Board: <board>" and "Code: <code>" joined with " · "
    QString principal; // the principal's name, or "Principal"
};
CertificateSchoolLines certificateSchoolLines(const std::optional<structure::School> &school);

// Everything a certificate page shows, for the screen, the PDF and the printed page alike.
struct CertificateDocument
{
    CertificateType type = CertificateType::bonafide;
    CertificateSchoolLines school;
    QString number;
    QString pupilName; // transfer form: student's name, else the person name, else "—"
    QString issueDate; // "dd/MM/yyyy"
    QString leavingDate; // "dd/MM/yyyy"
    QString generatedBy;
    QString admissionNumber; // empty when there is no student
    QList<CertificateRow> rows; // the 27 rows of the transfer form, values as shown on screen
    QString sentence; // the certifying sentence of every other kind
};

CertificateDocument buildCertificateDocument(const CertificateRequest &request,
                                             const std::optional<students::Student> &student,
                                             const std::optional<structure::School> &school,
                                             const QString &generatedBy, const QDateTime &now);

// The sentence of a kind other than transfer, with the name and session fallbacks applied.
QString certificateSentence(CertificateType type, const CertificateRequest &request,
                            const std::optional<students::Student> &student);

// A row value as printed in the PDF: trimmed, "—" when blank.
QString printedRowValue(const QString &value);

// The save name of a certificate PDF: the kind's letters ("TC" for a transfer certificate) + "_" + admission part
// + "_" + name part + ".pdf".
QString certificatePdfFileName(const QString &admissionNumber, const QString &pupilName,
                               CertificateType type = CertificateType::transfer);

// The printable page: a UTF-8 HTML document whose values are escaped and which runs no script.
QString certificatePrintableHtml(const CertificateDocument &document);

// The rows of the generator's auto-filled student card; blank values show "—".
QList<CertificateRow> autoFilledStudentRows(const students::Student &student);

// The generator's student search: archived students dropped, the query matched on name, admission number
// or id, the class and section filters matched as parts of the ids; the first 20 in source order.
QList<students::Student> searchCertificateStudents(const QList<students::Student> &students, const QString &query,
                                                   const std::optional<QString> &classFilter,
                                                   const std::optional<QString> &sectionFilter);
// The teacher and staff search over (id, name) pairs; the first 20 in source order.
QList<std::pair<QString, QString>> searchCertificatePeople(const QList<std::pair<QString, QString>> &people,
                                                           const QString &query);

// The reason given to the student lifecycle for a transfer: the reason for leaving, else the remarks, else
// "Transfer Certificate generated".
QString transferHandOffReason(const QString &reasonLeaving, const QString &remarks);

} // namespace veltra::certificates
