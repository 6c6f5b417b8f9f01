/*
 * Reads the names behind a report card's ids from the document store and lays the card out as an
 * HTML page for printing. Both readers fetch one record after another through a shared helper,
 * which answers an unusable id, or a record that is absent or not an object, with an empty object,
 * so a gap in the data leaves one name empty and the rest still come through. The page builder
 * reads nothing: it takes the card and the finished names, so the names must be awaited before it
 * is called.
 */
#include "features/examinations/presentation/report_card_document.h"

#include "veltra/platform/document_store.h"
#include "veltra/platform/printing.h"

#include <nlohmann/json.hpp>

#include <QLocale>

namespace veltra::examinations {

namespace {

// The parameters are taken by value because the coroutine needs its own copies across the
// co_await, when the caller's strings may be gone. Each path returns a JSON object, so callers
// look fields up without checking the type first.
QCoro::Task<Json> reportCardDoc(std::shared_ptr<platform::DocumentStore> documents, QString collection, QString id)
{
    // The path is the collection, a slash and the id: "students" and "501" give "students/501". A
    // blank id would name no document, and a slash inside the id would point to a deeper path than
    // the collection's own records, so both end here without a read.
    if (!documents || id.trimmed().isEmpty() || id.contains(QLatin1Char('/'))) {
        co_return Json::object();
    }
    auto doc = co_await documents->get(collection + QLatin1Char('/') + id);
    if (!doc || !doc->exists || !doc->data.is_object()) {
        co_return Json::object();
    }
    co_return doc->data;
}

// The keys are tried in order and the first one holding non-blank text wins: for {"schoolName",
// "name"}, a schoolName of two spaces falls through to name. A value that is not a string is
// passed over like a missing one.
QString reportCardText(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = data.find(key);
        if (it != data.end() && it->is_string()) {
            const QString text = QString::fromStdString(it->get<std::string>()).trimmed();
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return {};
}

QString reportCardPersonName(const Json &person)
{
    // Collecting the parts before joining keeps the spacing right: without a middle name, the
    // first and last names are parted by one space, not two.
    QStringList named;
    for (const char *key : {"firstName", "middleName", "lastName"}) {
        const QString part = reportCardText(person, {key});
        if (!part.isEmpty()) {
            named << part;
        }
    }
    return named.join(QLatin1Char(' '));
}

QString reportCardEscaped(const QString &text)
{
    return text.toHtmlEscaped();
}

} // namespace

QCoro::Task<ReportCardNames> readReportCardNames(std::shared_ptr<platform::DocumentStore> documents, ReportCard card)
{
    ReportCardNames names;
    const Json school = co_await reportCardDoc(documents, QStringLiteral("schools"), card.schoolId);
    names.schoolName = reportCardText(school, {"schoolName", "name"});
    QStringList address;
    // Only the parts that exist are joined, so a school with just a city and a state gets one
    // comma between them and none at the ends.
    for (const char *key : {"address", "city", "state", "pincode"}) {
        const QString part = reportCardText(school, {key});
        if (!part.isEmpty()) {
            address << part;
        }
    }
    names.schoolAddress = address.join(QStringLiteral(", "));
    const Json student = co_await reportCardDoc(documents, QStringLiteral("students"), card.studentId);
    names.studentName = reportCardPersonName(student);
    names.admissionNumber = reportCardText(student, {"admissionNumber"});
    // Each record named first: this compiler mishandles temporaries inside a co_await expression.
    const Json klass = co_await reportCardDoc(documents, QStringLiteral("classes"), card.classId);
    names.className = reportCardText(klass, {"name"});
    const Json section = co_await reportCardDoc(documents, QStringLiteral("sections"), card.sectionId);
    names.sectionName = reportCardText(section, {"name"});
    const Json exam = co_await reportCardDoc(documents, QStringLiteral("examinations"), card.examId);
    names.examinationName = reportCardText(exam, {"name"});
    co_return names;
}

QCoro::Task<QHash<QString, QString>> readReportCardStudentNames(std::shared_ptr<platform::DocumentStore> documents,
                                                                QStringList studentIds)
{
    QHash<QString, QString> names;
    // Several cards can belong to one student; without this the same record would be read once for
    // each card.
    studentIds.removeDuplicates();
    for (const QString &id : std::as_const(studentIds)) {
        const Json student = co_await reportCardDoc(documents, QStringLiteral("students"), id);
        const QString name = reportCardPersonName(student);
        if (name.isEmpty()) {
            continue;
        }
        const QString admission = reportCardText(student, {"admissionNumber"});
        names.insert(id, admission.isEmpty() ? name : name + QStringLiteral(" (") + admission + QLatin1Char(')'));
    }
    co_return names;
}

platform::PrintDocument reportCardDocument(const ReportCard &card, const ReportCardNames &names)
{
    // Text from the records must pass through e() before it joins the page; otherwise a "<" or "&"
    // in a name or remark would be read as markup.
    const auto e = reportCardEscaped;
    QString html = QStringLiteral("<html><body style=\"font-family:'DejaVu Sans'; font-size:11pt; color:#000\">");
    if (!names.schoolName.isEmpty()) {
        html += QStringLiteral("<h2 style=\"margin:0; font-size:18pt\">") + e(names.schoolName) + QStringLiteral("</h2>");
    }
    if (!names.schoolAddress.isEmpty()) {
        html += QStringLiteral("<p style=\"margin:0\">") + e(names.schoolAddress) + QStringLiteral("</p>");
    }
    html += QStringLiteral("<h3 style=\"font-size:15pt\">Report Card</h3><table cellpadding=\"3\">");
    // Appends to html as it stands at the moment of the call, so it may only be used while a
    // two-column table is open. It escapes both cells itself; callers pass plain text.
    const auto row = [&](const QString &label, const QString &value) {
        html += QStringLiteral("<tr><td><b>") + e(label) + QStringLiteral("</b></td><td>") + e(value) + QStringLiteral("</td></tr>");
    };
    // With a name the number follows after a space; without one, "(501)" stands alone with no
    // leading space.
    QString student = names.studentName;
    if (!names.admissionNumber.isEmpty()) {
        student += (student.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(") + names.admissionNumber
            + QLatin1Char(')');
    }
    row(QStringLiteral("Student"), student);
    QString klass = names.className;
    if (!names.sectionName.isEmpty()) {
        klass += (klass.isEmpty() ? QString() : QStringLiteral(" - ")) + names.sectionName;
    }
    row(QStringLiteral("Class"), klass);
    row(QStringLiteral("Examination"), names.examinationName);
    QString session = card.academicYear;
    // The term as stored ("Term 1"), or its number alone ("1").
    if (const QString term = card.term.trimmed(); !term.isEmpty()) {
        // For the year "2024-25", a term of "1" and a term of "Term 1" both give "2024-25 - Term
        // 1". A blank term leaves the year alone.
        session += QStringLiteral(" - ") + (term.startsWith(QStringLiteral("Term"), Qt::CaseInsensitive) ? term : QStringLiteral("Term ") + term);
    }
    row(QStringLiteral("Session"), session);
    html += QStringLiteral("</table><br><table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">"
                           "<tr><th align=\"left\">Subject</th><th align=\"right\">Marks</th>"
                           "<th align=\"right\">Maximum</th><th align=\"left\">Grade</th></tr>");
    for (const SubjectMark &m : card.subjectMarks) {
        html += QStringLiteral("<tr><td>") + e(m.subject) + QStringLiteral("</td><td align=\"right\">")
            + QString::number(m.marksObtained) + QStringLiteral("</td><td align=\"right\">") + QString::number(m.maxMarks)
            + QStringLiteral("</td><td>") + e(m.grade) + QStringLiteral("</td></tr>");
    }
    html += QStringLiteral("</table><br><table cellpadding=\"3\">");
    row(QStringLiteral("Total"), QStringLiteral("%1 / %2").arg(card.totalMarksObtained).arg(card.totalMaxMarks));
    // The C locale keeps the decimal point whatever the computer's language; one decimal is kept,
    // so 87.46 prints as "87.5%".
    row(QStringLiteral("Percentage"), QLocale::c().toString(card.percentage, 'f', 1) + QLatin1Char('%'));
    row(QStringLiteral("Grade"), card.finalGrade);
    row(QStringLiteral("Result"), card.passFailStatus);
    if (!card.teacherRemarks.isEmpty()) {
        row(QStringLiteral("Teacher Remarks"), card.teacherRemarks);
    }
    if (!card.principalRemarks.isEmpty()) {
        row(QStringLiteral("Principal Remarks"), card.principalRemarks);
    }
    html += QStringLiteral("</table></body></html>");

    platform::PrintDocument document;
    // The screen that saves the PDF builds its suggested file name from this title, so a change
    // here changes that name too.
    QString title = QStringLiteral("Report Card");
    if (!names.studentName.isEmpty()) {
        title += QStringLiteral(" - ") + names.studentName;
    }
    document.title = title;
    document.html = html;
    return document;
}

} // namespace veltra::examinations
