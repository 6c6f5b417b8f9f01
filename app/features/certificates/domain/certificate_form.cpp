/*
 * Decides what a certificate says, without drawing it or touching a file. buildCertificateDocument
 * settles the number, dates, names and school lines from the request, the student and the school,
 * then fills either a sentence or, for a transfer, the numbered rows; the PDF and HTML outputs lay
 * that result out. Missing text becomes a dash, a default or an empty string depending on the
 * place, and later steps test for those values. The printable HTML finds rows by position, so
 * their order is part of the contract.
 */
#include "features/certificates/domain/certificate_form.h"

#include "features/structure/domain/structure_records.h"

#include "veltra/foundation/safe_date.h"

#include <QRegularExpression>
#include <QStringList>

namespace veltra::certificates {

namespace {

// exportCertificatePdf compares the pupil's name with this same character to spot a missing one,
// so the two have to change together.
const QString kCertDash = QStringLiteral("—");

QString certTextOrDash(const QString &value)
{
    return value.trimmed().isEmpty() ? kCertDash : value;
}

QString certOptOrDash(const std::optional<QString> &value)
{
    return value ? certTextOrDash(*value) : kCertDash;
}

QString certJoinPresent(const QStringList &parts, const QString &separator)
{
    QStringList kept;
    // Blank parts are dropped before joining, so no separator is left dangling: "12 Main Road", ""
    // and " 411001 " joined with a comma and space give "12 Main Road, 411001".
    for (const QString &part : parts) {
        if (!part.trimmed().isEmpty()) {
            kept << part.trimmed();
        }
    }
    return kept.join(separator);
}

bool certHasText(const std::optional<QString> &value)
{
    // Tests for empty, not for blank: a value of spaces passes here and turns into a dash when
    // printedRowValue is applied to it.
    return value && !value->isEmpty();
}

QString certDateText(const std::optional<QString> &text, const QDateTime &fallback)
{
    // A missing text and one that does not parse both give the fallback.
    std::optional<QDateTime> parsed = text ? SafeDate::tryParse(*text) : std::nullopt;
    return SafeDate::formatOrDash(parsed ? *parsed : fallback);
}

QString certCleanFilePart(QString part)
{
    // Characters that Windows does not allow in a file name; the slashes would also split the name
    // into folders.
    static const QRegularExpression unsafe(QStringLiteral(R"([\\/:*?"<>|])"));
    static const QRegularExpression spaces(QStringLiteral(R"(\s+)"));
    static const QRegularExpression underscores(QStringLiteral("_+"));
    part = part.trimmed();
    part.replace(unsafe, QStringLiteral("_"));
    part.replace(spaces, QStringLiteral("_"));
    // Has to come after the other two replacements, since they can put underscores side by side:
    // "12/ 4" becomes "12_ 4", then "12__4", then "12_4".
    part.replace(underscores, QStringLiteral("_"));
    if (part.isEmpty()) {
        return QStringLiteral("Unknown");
    }
    return part.left(60);
}

} // namespace

QString transferCertificateNumber(const std::optional<QString> &stored, const std::optional<students::Student> &student,
                                  const std::optional<QString> &personId, const QDateTime &now)
{
    // A stored number wins, so a certificate that has one keeps it in later months.
    if (stored && !stored->trimmed().isEmpty()) {
        return stored->trimmed();
    }
    QString source = QStringLiteral("XXXX");
    if (student && !student->id.isEmpty()) {
        source = student->id;
    } else if (personId && !personId->isEmpty()) {
        source = *personId;
    }
    const QDate day = now.date();
    // Year, two-digit month and the last six characters of the id: "std_9f41c07b" in March 2027
    // gives "TC-202703-41C07B". A shorter id goes in whole. Nothing is counted here, so the same
    // id gives the same number for the whole month. The id is filled in last, so a percent sign in
    // it is not taken for a place marker.
    return QStringLiteral("TC-%1%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(source.right(6))
        .toUpper();
}

QString certificateNumberPrefix(CertificateType type)
{
    switch (type) {
    case CertificateType::transfer:
        return QStringLiteral("TC");
    case CertificateType::bonafide:
        return QStringLiteral("BC");
    case CertificateType::character:
        return QStringLiteral("CC");
    case CertificateType::study:
        return QStringLiteral("SC");
    case CertificateType::fee:
        return QStringLiteral("FC");
    case CertificateType::income:
        return QStringLiteral("IC");
    case CertificateType::migration:
        return QStringLiteral("MC");
    case CertificateType::experience:
        return QStringLiteral("EC");
    case CertificateType::relieving:
        return QStringLiteral("RC");
    }
    // Reached only by a value outside the enum. Without a default label in the switch, compilers
    // can warn when a new kind is not given its letters.
    return QStringLiteral("TC");
}

QString certificateNumber(CertificateType type, const std::optional<QString> &stored,
                          const std::optional<students::Student> &student, const std::optional<QString> &personId,
                          const QDateTime &now)
{
    // Made in the transfer form first, whatever the kind. A stored number is then returned as it
    // is, even if its letters belong to another kind.
    const QString number = transferCertificateNumber(stored, student, personId, now);
    if ((stored && !stored->trimmed().isEmpty()) || type == CertificateType::transfer) {
        return number;
    }
    // "TC-202606-ABC123" under the kind's letters.
    return certificateNumberPrefix(type) + number.mid(2);
}

CertificateSchoolLines certificateSchoolLines(const std::optional<structure::School> &school)
{
    CertificateSchoolLines lines;
    // The school's own name, or nothing: a placeholder is never printed as the school's.
    lines.name = school && !school->schoolName.trimmed().isEmpty() ? school->schoolName : QString();
    // The principal's name, or nothing: "Principal Signature" under the line says whose it is.
    lines.principal = school && !school->principalName.trimmed().isEmpty() ? school->principalName : QString();
    // The two lines above allow for a missing school; from here on it is read directly. The
    // remaining lines then stay empty, and the PDF header leaves out empty lines.
    if (!school) {
        return lines;
    }
    lines.address = certJoinPresent({school->address, school->city, school->state, school->pincode}, QStringLiteral(", "));
    // The label is added only to a phone that is there, because certJoinPresent would keep a bare
    // "Ph:" as a part of its own. The board and code below work the same way.
    lines.contact = certJoinPresent({school->phone.trimmed().isEmpty() ? QString() : QStringLiteral("Ph: ") + school->phone,
                                     school->email},
                                    QStringLiteral(" · "));
    lines.board = certJoinPresent(
        {school->board.trimmed().isEmpty() ? QString() : QStringLiteral("Board: ") + school->board,
         school->schoolCode.trimmed().isEmpty() ? QString() : QStringLiteral("Code: ") + school->schoolCode},
        QStringLiteral(" · "));
    return lines;
}

QString certificateSentence(CertificateType type, const CertificateRequest &request,
                            const std::optional<students::Student> &student)
{
    // The name in the request comes first here, while doc.pupilName takes the student's record
    // first.
    QString name = request.personName ? request.personName->trimmed() : QString();
    if (name.isEmpty() && student) {
        name = student->fullName().trimmed();
    }
    if (name.isEmpty()) {
        name = QString(16, QLatin1Char('_'));
    }
    QString session = request.session ? request.session->trimmed() : QString();
    if (session.isEmpty()) {
        session = QStringLiteral("current academic session");
    }
    switch (type) {
    case CertificateType::bonafide:
        // Both values go into one arg call, which fills the markers in a single pass, so a "%2"
        // inside a name stays as text.
        return QStringLiteral("This is to certify that %1 is a bonafide student of our school for the academic session %2.")
            .arg(name, session);
    case CertificateType::character:
        return QStringLiteral("This is to certify that %1 has been a student of our school. Conduct and behaviour "
                              "have been excellent.")
            .arg(name);
    case CertificateType::study:
        return QStringLiteral("This is to certify that %1 is a bonafide student of this school during the academic "
                              "session %2.")
            .arg(name, session);
    case CertificateType::fee:
        return QStringLiteral("This is to certify that %1 has paid the applicable fees for the academic session %2.")
            .arg(name, session);
    case CertificateType::income:
        return QStringLiteral("This is to certify income particulars submitted for %1 for the academic session %2.")
            .arg(name, session);
    case CertificateType::migration:
        return QStringLiteral("This is to certify that %1 has completed studies at this school. The school has no "
                              "objection to migration.")
            .arg(name);
    case CertificateType::experience:
        return QStringLiteral("This is to certify that %1 has been employed at this institution and has rendered "
                              "service with diligence during %2.")
            .arg(name, session);
    case CertificateType::relieving:
        return QStringLiteral("This is to certify that %1 has been relieved from duties of this institution. All dues "
                              "and formalities are completed.")
            .arg(name);
    // A transfer has rows instead of a sentence, so it leaves the switch and gets an empty string.
    case CertificateType::transfer:
        break;
    }
    return {};
}

CertificateDocument buildCertificateDocument(const CertificateRequest &request,
                                             const std::optional<students::Student> &student,
                                             const std::optional<structure::School> &school,
                                             const QString &generatedBy, const QDateTime &now)
{
    CertificateDocument doc;
    doc.type = request.type;
    doc.school = certificateSchoolLines(school);
    doc.generatedBy = generatedBy.isEmpty() ? kCertDash : generatedBy;
    // A generated number takes its month from now, not from the issue date.
    doc.number = certificateNumber(request.type, request.tcNumber, student, request.personId, now);
    std::optional<QDateTime> issued = request.issueDate ? SafeDate::tryParse(*request.issueDate) : std::nullopt;
    const QDateTime issueDay = issued ? *issued : now;
    doc.issueDate = SafeDate::formatOrDash(issueDay);
    // Without a usable leaving date this falls back to the issue day rather than to now, so a
    // back-dated certificate does not show a leaving date after its issue.
    doc.leavingDate = certDateText(request.leavingDate, issueDay);
    if (student && !student->fullName().trimmed().isEmpty()) {
        doc.pupilName = student->fullName();
    } else if (request.personName && !request.personName->trimmed().isEmpty()) {
        doc.pupilName = request.personName->trimmed();
    } else {
        doc.pupilName = kCertDash;
    }
    // Stays empty rather than a dash when no student is given, as certificatePdfFileName writes
    // "NA" for an empty number.
    doc.admissionNumber = student ? student->admissionNumber : QString();
    // The other kinds are complete here and keep doc.rows empty.
    if (!isTransferKind(request.type)) {
        doc.sentence = certificateSentence(request.type, request, student);
        return doc;
    }

    // Points into the caller's optional, so it is good only during this call. Null means no
    // student, and field and optField then answer with a dash without running the getter.
    const students::Student *s = student ? &*student : nullptr;
    auto field = [&](auto getter) { return s ? certTextOrDash(getter(*s)) : kCertDash; };
    auto optField = [&](auto getter) { return s ? certOptOrDash(getter(*s)) : kCertDash; };
    auto requestText = [](const std::optional<QString> &value) { return certHasText(value) ? *value : kCertDash; };

    // The remarks are used when no reason is given, so the same words can appear in row 20 and row
    // 25.
    QString reason = kCertDash;
    if (certHasText(request.reasonLeaving)) {
        reason = *request.reasonLeaving;
    } else if (request.remarks) {
        reason = *request.remarks;
    }
    // The request's session comes first; otherwise the student's academic year id goes in as it is
    // stored, not looked up as a name.
    QString session = kCertDash;
    if (certHasText(request.session)) {
        session = *request.session;
    } else if (s && !s->academicYearId.isEmpty()) {
        session = s->academicYearId;
    }
    const QString uid = s && !s->id.isEmpty() ? s->id : (request.personId ? certTextOrDash(*request.personId) : kCertDash);
    const QString categoryCaste
        = s ? certTextOrDash(certJoinPresent({s->category.value_or(QString()), s->caste.value_or(QString())},
                                             QStringLiteral(" / ")))
            : kCertDash;
    const QString address
        = s ? certTextOrDash(certJoinPresent({s->address, s->city, s->state, s->pincode}, QStringLiteral(", ")))
            : kCertDash;
    QString penNic = kCertDash;
    if (s) {
        const QString pen = s->penNumber.value_or(QString());
        const QString nic = s->nicNumber.value_or(QString());
        // Each number carries its label only when it is set: with both, "PEN: 123 · NIC: 456";
        // with only the second, "NIC: 456".
        penNic = certTextOrDash(certJoinPresent({pen.isEmpty() ? QString() : QStringLiteral("PEN: ") + pen,
                                                 nic.isEmpty() ? QString() : QStringLiteral("NIC: ") + nic},
                                                QStringLiteral(" · ")));
    }
    using students::Student;
    // The place of a row matters: certificatePrintableHtml picks rows by zero-based index, so row
    // "14." is index 13, and a row added in the middle would shift what the printed page shows
    // under its labels. Nationality and conduct have defaults of their own, "Indian" and "Good";
    // the two dates taken from the student give a hyphen when there is no student. Class and
    // section show the stored ids.
    doc.rows = {
        {QStringLiteral("1. Name of Pupil"), doc.pupilName},
        {QStringLiteral("2. Admission No."), field([](const Student &x) { return x.admissionNumber; })},
        {QStringLiteral("3. Student UID"), uid},
        {QStringLiteral("4. Father's / Guardian's Name"), field([](const Student &x) { return x.fatherName; })},
        {QStringLiteral("5. Mother's Name"), field([](const Student &x) { return x.motherName; })},
        {QStringLiteral("6. Date of Birth"), s ? SafeDate::formatOrDash(s->dateOfBirth) : QStringLiteral("-")},
        {QStringLiteral("7. Gender"), field([](const Student &x) { return x.gender; })},
        {QStringLiteral("8. Category / Caste"), categoryCaste},
        {QStringLiteral("9. Religion"), optField([](const Student &x) { return x.religion; })},
        {QStringLiteral("10. Nationality"),
         s && !s->country.isEmpty() ? s->country : QStringLiteral("Indian")},
        {QStringLiteral("11. Address"), address},
        {QStringLiteral("12. PEN / NIC"), penNic},
        {QStringLiteral("13. Aadhaar"), optField([](const Student &x) { return x.aadhaarNumber; })},
        {QStringLiteral("14. Class at time of leaving"), field([](const Student &x) { return x.classId; })},
        {QStringLiteral("15. Section"), field([](const Student &x) { return x.sectionId; })},
        {QStringLiteral("16. Roll No."), optField([](const Student &x) { return x.rollNumber; })},
        {QStringLiteral("17. Date of Admission"), s ? SafeDate::formatOrDash(s->admissionDate) : QStringLiteral("-")},
        {QStringLiteral("18. Date of Leaving"), doc.leavingDate},
        {QStringLiteral("19. Academic Session"), session},
        {QStringLiteral("20. Reason for Leaving"), reason},
        {QStringLiteral("21. Conduct"), certHasText(request.conduct) ? *request.conduct : QStringLiteral("Good")},
        {QStringLiteral("22. Working Days"), requestText(request.workingDays)},
        {QStringLiteral("23. Attendance"), requestText(request.attendance)},
        {QStringLiteral("24. Result / Promotion Status"), requestText(request.result)},
        {QStringLiteral("25. Special Remarks"), requestText(request.remarks)},
        {QStringLiteral("26. Mobile"), field([](const Student &x) { return x.mobile; })},
        {QStringLiteral("27. Email"), optField([](const Student &x) { return x.email; })},
    };
    return doc;
}

QString printedRowValue(const QString &value)
{
    // Run when the PDF prints a row, so a blank that got past the builder still shows a dash, and
    // spaces around a value do not affect the wrapping.
    const QString trimmed = value.trimmed();
    return trimmed.isEmpty() ? kCertDash : trimmed;
}

QString certificatePdfFileName(const QString &admissionNumber, const QString &pupilName, CertificateType type)
{
    // Fallbacks go in before cleaning. A bonafide certificate for "A/102" with no name becomes
    // "BC_A_102_Student.pdf". Each part is cut at 60 characters, so a file name has at most 128
    // with the two letters, the two underscores and ".pdf".
    const QString admission = admissionNumber.isEmpty() ? QStringLiteral("NA") : admissionNumber;
    const QString name = pupilName.isEmpty() ? QStringLiteral("Student") : pupilName;
    return certificateNumberPrefix(type) + QLatin1Char('_') + certCleanFilePart(admission) + QLatin1Char('_') + certCleanFilePart(name)
        + QStringLiteral(".pdf");
}

QString certificatePrintableHtml(const CertificateDocument &document)
{
    // Stored text has to pass through this before it goes into the markup, or an ampersand or
    // angle bracket in a name would break the page.
    auto esc = [](const QString &text) { return text.toHtmlEscaped(); };
    QString html;
    html += QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title><style>"
                           "@page { size: A4; margin: 16mm; }"
                           "body { font-family: Georgia, serif; color: #000; background: #fff; }"
                           "h1 { text-align: center; font-size: 18pt; margin: 8px 0; }"
                           "h2 { text-align: center; font-size: 14pt; text-decoration: underline; }"
                           ".meta { font-size: 10pt; }"
                           ".row { font-size: 10pt; margin: 3px; }"
                           ".label { font-weight: 600; }"
                           "</style></head><body>")
                .arg(esc(isTransferKind(document.type) ? QStringLiteral("Transfer Certificate")
                                                       : certificateTypeLabel(document.type)));
    const QString header = document.school.name;
    html += QStringLiteral("<h1>%1</h1><p align=\"center\" style=\"font-size: 9pt\">%2</p>")
                .arg(esc(header), esc(document.school.address));
    if (!isTransferKind(document.type)) {
        html += QStringLiteral("<h2>%1</h2><hr/><p style=\"font-size: 11pt\" align=\"justify\">%2</p>")
                    .arg(esc(certificateTypeLabel(document.type).toUpper()), esc(document.sentence));
    } else {
        html += QStringLiteral("<h2>TRANSFER CERTIFICATE</h2><table width=\"100%\" class=\"meta\"><tr>"
                               "<td>TC No: %1</td><td align=\"right\">Issue Date: %2</td></tr></table><hr/>")
                    .arg(esc(document.number), esc(document.issueDate));
        // The printed page carries twelve of the form's rows under labels of its own.
        const QList<std::pair<QString, int>> printed {
            {QStringLiteral("1. Name of Pupil"), 0},       {QStringLiteral("2. Admission No."), 1},
            {QStringLiteral("3. Father's Name"), 3},       {QStringLiteral("4. Mother's Name"), 4},
            {QStringLiteral("5. Date of Birth"), 5},       {QStringLiteral("6. Gender"), 6},
            {QStringLiteral("7. Class"), 13},              {QStringLiteral("8. Section"), 14},
            {QStringLiteral("9. Date of Admission"), 16},  {QStringLiteral("10. Date of Leaving"), 17},
            {QStringLiteral("11. Reason for Leaving"), 19}, {QStringLiteral("12. Conduct"), 20}};
        // The number beside each label is the position in document.rows, not the number printed:
        // "7. Class" takes index 13, which is row 14 of the full form.
        for (const auto &[label, index] : printed) {
            // A document with fewer rows gives a dash here instead of reading past the end of the
            // list.
            const QString value = index < document.rows.size() ? document.rows[index].value : QStringLiteral("—");
            html += QStringLiteral("<div class=\"row\"><span class=\"label\">%1</span>: %2</div>")
                        .arg(esc(label), esc(value));
        }
    }
    html += QStringLiteral("<p style=\"font-size: 9pt; margin-top: 24px\">Certified correct as per school records.</p>"
                           "</body></html>");
    return html;
}

QList<CertificateRow> autoFilledStudentRows(const students::Student &s)
{
    auto opt = [](const std::optional<QString> &value) { return certOptOrDash(value); };
    // Separate from doc.rows in labels and order, and free of its defaults: missing text shows as
    // a dash. The guardian has a row of its own here.
    return {
        {QStringLiteral("Student Name"), certTextOrDash(s.fullName())},
        {QStringLiteral("Admission No"), certTextOrDash(s.admissionNumber)},
        {QStringLiteral("Roll No"), opt(s.rollNumber)},
        {QStringLiteral("Father Name"), certTextOrDash(s.fatherName)},
        {QStringLiteral("Mother Name"), certTextOrDash(s.motherName)},
        {QStringLiteral("Guardian"), opt(s.guardianName)},
        {QStringLiteral("Gender"), certTextOrDash(s.gender)},
        {QStringLiteral("DOB"), SafeDate::formatOrDash(s.dateOfBirth)},
        {QStringLiteral("Address"), certTextOrDash(s.address)},
        {QStringLiteral("Village / City"), certTextOrDash(s.city)},
        {QStringLiteral("State"), certTextOrDash(s.state)},
        {QStringLiteral("PIN"), certTextOrDash(s.pincode)},
        {QStringLiteral("Religion"), opt(s.religion)},
        {QStringLiteral("Category"), opt(s.category)},
        {QStringLiteral("Caste"), opt(s.caste)},
        {QStringLiteral("Class"), certTextOrDash(s.classId)},
        {QStringLiteral("Section"), certTextOrDash(s.sectionId)},
        {QStringLiteral("House"), opt(s.houseId)},
        {QStringLiteral("Academic Session"), certTextOrDash(s.academicYearId)},
        {QStringLiteral("Admission Date"), SafeDate::formatOrDash(s.admissionDate)},
        {QStringLiteral("Student ID"), certTextOrDash(s.id)},
        {QStringLiteral("PEN"), opt(s.penNumber)},
        {QStringLiteral("NIC"), opt(s.nicNumber)},
        {QStringLiteral("Aadhaar"), opt(s.aadhaarNumber)},
        {QStringLiteral("Mobile"), certTextOrDash(s.mobile)},
        {QStringLiteral("Email"), opt(s.email)},
        {QStringLiteral("Transport"), s.transportEnabled ? QStringLiteral("Yes") : QStringLiteral("No")},
    };
}

QList<students::Student> searchCertificateStudents(const QList<students::Student> &students, const QString &query,
                                                   const std::optional<QString> &classFilter,
                                                   const std::optional<QString> &sectionFilter)
{
    const QString q = query.trimmed().toLower();
    QList<students::Student> found;
    for (const students::Student &student : students) {
        if (student.archived) {
            continue;
        }
        // A student is passed over only when the name, the admission number and the id all lack
        // the query.
        if (!q.isEmpty() && !student.fullName().toLower().contains(q) && !student.admissionNumber.toLower().contains(q)
            && !student.id.toLower().contains(q)) {
            continue;
        }
        // Matches part of the id, whatever the case: a filter of "1" also finds class "10". An
        // unset filter is skipped, and an empty one lets everyone through because each string
        // contains the empty string.
        if (classFilter && !student.classId.toLower().contains(classFilter->toLower())) {
            continue;
        }
        if (sectionFilter && !student.sectionId.toLower().contains(sectionFilter->toLower())) {
            continue;
        }
        found << student;
        // Stops at twenty, taken in the order of the given list, so later matches are not shown
        // and a narrower query is needed to reach them.
        if (found.size() == 20) {
            break;
        }
    }
    return found;
}

QList<std::pair<QString, QString>> searchCertificatePeople(const QList<std::pair<QString, QString>> &people,
                                                           const QString &query)
{
    const QString q = query.trimmed().toLower();
    QList<std::pair<QString, QString>> found;
    for (const auto &person : people) {
        // The query may be in either half of the pair. Unlike the student search there is no
        // filter or archived check.
        if (!q.isEmpty() && !person.second.toLower().contains(q) && !person.first.toLower().contains(q)) {
            continue;
        }
        found << person;
        if (found.size() == 20) {
            break;
        }
    }
    return found;
}

QString transferHandOffReason(const QString &reasonLeaving, const QString &remarks)
{
    // Unlike row 20, which can keep blank text, this trims both values and falls back to a fixed
    // sentence, so the reason handed on is never empty.
    if (!reasonLeaving.trimmed().isEmpty()) {
        return reasonLeaving.trimmed();
    }
    if (!remarks.trimmed().isEmpty()) {
        return remarks.trimmed();
    }
    return QStringLiteral("Transfer Certificate generated");
}

} // namespace veltra::certificates
