/*
 * Turns homeworks and submissions into JSON and readable text, reads them back from JSON, and
 * holds the rules for filtering, cache keys and hub counts. The table row, the upload queue and
 * the weighing of edits all work on the JSON form, so toJson and fromJson must agree on every key.
 * HomeworkQuery::matches and cacheKey also belong together: both treat an absent filter and an
 * empty one alike.
 */
#include "features/homework/domain/homework_records.h"

#include "core/services/hybrid/record_json.h"

#include <nlohmann/json.hpp>

#include <tuple>

namespace veltra::homework {

namespace rj = hybrid::record_json;

namespace {

// An absent text prints as null and an empty one as nothing, so the two can be told apart in the
// output.
QString homeworkShow(const std::optional<QString> &text)
{
    return text ? *text : QStringLiteral("null");
}

QString homeworkShow(const std::optional<QDateTime> &date)
{
    return date ? rj::isoText(*date) : QStringLiteral("null");
}

// An empty text counts as no filter, just like an absent one.
bool homeworkGiven(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

QString Homework::toString() const
{
    // The multi-argument arg fills the lowest-numbered markers still left: the first call covers
    // %1 to %9 and the second %10 to %14. A new field must therefore go into the argument list at
    // the place its number has.
    return QStringLiteral("Homework(id: %1, schoolId: %2, classId: %3, sectionId: %4, subject: %5, teacherId: %6, "
                          "title: %7, description: %8, assignedDate: %9, dueDate: %10, attachments: [%11], "
                          "status: %12, createdAt: %13, updatedAt: %14)")
        .arg(id, schoolId, classId, sectionId, subject, teacherId, title, description, rj::isoText(assignedDate))
        .arg(rj::isoText(dueDate), attachments.join(QStringLiteral(", ")), status, rj::isoText(createdAt),
             homeworkShow(updatedAt));
}

// Writes the keys fromJson reads. This map is also the payload of local rows and queued writes, so
// renaming a key would leave records already stored unreadable under the new name.
Json Homework::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["classId"] = classId.toStdString();
    json["sectionId"] = sectionId.toStdString();
    json["subject"] = subject.toStdString();
    json["teacherId"] = teacherId.toStdString();
    json["title"] = title.toStdString();
    json["description"] = description.toStdString();
    json["assignedDate"] = rj::isoText(assignedDate).toStdString();
    json["dueDate"] = rj::isoText(dueDate).toStdString();
    json["attachments"] = rj::textListValue(attachments);
    json["status"] = status.toStdString();
    json["createdAt"] = rj::isoText(createdAt).toStdString();
    json["updatedAt"] = rj::isoValue(updatedAt);
    return json;
}

Homework Homework::fromJson(const Json &json)
{
    Homework h;
    h.id = rj::requiredText(json, "id");
    h.schoolId = rj::requiredText(json, "schoolId");
    h.classId = rj::requiredText(json, "classId");
    h.sectionId = rj::requiredText(json, "sectionId");
    h.subject = rj::requiredText(json, "subject");
    h.teacherId = rj::requiredText(json, "teacherId");
    h.title = rj::requiredText(json, "title");
    h.description = rj::requiredText(json, "description");
    h.assignedDate = rj::requiredDateTime(json, "assignedDate");
    h.dueDate = rj::requiredDateTime(json, "dueDate");
    h.attachments = rj::textList(json, "attachments");
    // A record without a status reads as "Active", and toJson then writes that value out. A
    // submission's status has no such default.
    h.status = rj::optionalText(json, "status").value_or(QStringLiteral("Active"));
    h.createdAt = rj::requiredDateTime(json, "createdAt");
    h.updatedAt = rj::optionalDateTime(json, "updatedAt");
    return h;
}

QString HomeworkSubmission::toString() const
{
    return QStringLiteral("HomeworkSubmission(id: %1, schoolId: %2, homeworkId: %3, studentId: %4, status: %5, "
                          "studentRemarks: %6, teacherRemarks: %7, grade: %8, studentAttachments: [%9], "
                          "teacherAttachments: [%10], markedAt: %11)")
        .arg(id, schoolId, homeworkId, studentId, status, homeworkShow(studentRemarks), homeworkShow(teacherRemarks),
             homeworkShow(grade), studentAttachments.join(QStringLiteral(", ")))
        .arg(teacherAttachments.join(QStringLiteral(", ")), homeworkShow(markedAt));
}

Json HomeworkSubmission::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["homeworkId"] = homeworkId.toStdString();
    json["studentId"] = studentId.toStdString();
    json["status"] = status.toStdString();
    json["studentRemarks"] = rj::textValue(studentRemarks);
    json["teacherRemarks"] = rj::textValue(teacherRemarks);
    json["grade"] = rj::textValue(grade);
    json["studentAttachments"] = rj::textListValue(studentAttachments);
    json["teacherAttachments"] = rj::textListValue(teacherAttachments);
    json["markedAt"] = rj::isoValue(markedAt);
    return json;
}

// Remarks, grade and marking time may be absent, as before a submission is marked. The grade stays
// text and is not parsed as a number.
HomeworkSubmission HomeworkSubmission::fromJson(const Json &json)
{
    HomeworkSubmission s;
    s.id = rj::requiredText(json, "id");
    s.schoolId = rj::requiredText(json, "schoolId");
    s.homeworkId = rj::requiredText(json, "homeworkId");
    s.studentId = rj::requiredText(json, "studentId");
    s.status = rj::requiredText(json, "status");
    s.studentRemarks = rj::optionalText(json, "studentRemarks");
    s.teacherRemarks = rj::optionalText(json, "teacherRemarks");
    s.grade = rj::optionalText(json, "grade");
    s.studentAttachments = rj::textList(json, "studentAttachments");
    s.teacherAttachments = rj::textList(json, "teacherAttachments");
    s.markedAt = rj::optionalDateTime(json, "markedAt");
    return s;
}

// Each filter that is given must be equal, case included; the others let everything pass. With
// classId "5", an empty sectionId and no subject, every homework of class "5" matches. The school
// is not compared here, so the caller has to narrow the list to it, as localHomeworks does.
bool HomeworkQuery::matches(const Homework &homework) const
{
    return (!homeworkGiven(classId) || homework.classId == *classId)
        && (!homeworkGiven(sectionId) || homework.sectionId == *sectionId)
        && (!homeworkGiven(subject) || homework.subject == *subject);
}

// Each field keeps its place even when absent: school "s1", class "5" and subject "Math" join as
// "s1", "5", "", "Math". Without the empty slot, a query by class "5" and one by section "5" would
// share a cache entry. The separator is a control character, so that neighbouring values do not
// run together.
QString HomeworkQuery::cacheKey() const
{
    return QStringList {schoolId, classId.value_or(QString()), sectionId.value_or(QString()), subject.value_or(QString())}
        .join(QChar(0x1f));
}

// Orders by class, then section, then subject, as a key in an ordered container needs. Two values
// that differ in a field left out here would count as the same key.
bool HomeworkListParams::operator<(const HomeworkListParams &other) const
{
    return std::tuple(classId, sectionId, subject) < std::tuple(other.classId, other.sectionId, other.subject);
}

// Counts for the hub. Today's date is passed in and not read from a clock, so the result depends
// on the arguments alone.
HomeworkHubFigures homeworkHubFigures(const std::vector<Homework> &homework,
                                      const std::vector<HomeworkSubmission> &submissions, const QDate &today)
{
    HomeworkHubFigures figures;
    figures.total = int(homework.size());
    for (const Homework &item : homework) {
        // The due time is turned into local time before its date is taken: 22:00 UTC on 1 March is
        // already 2 March at UTC+3. A homework without a valid due date still counts in the total.
        if (item.dueDate.isValid() && item.dueDate.toLocalTime().date() == today) {
            ++figures.dueToday;
        }
    }
    for (const HomeworkSubmission &submission : submissions) {
        // Status is compared without regard to case, and a status outside these three counts in
        // neither figure: "Pending", "graded" and "late" give one pending and one completed.
        const QString status = submission.status.toLower();
        if (status == QLatin1String("pending")) {
            ++figures.pending;
        } else if (status == QLatin1String("completed") || status == QLatin1String("graded")) {
            ++figures.completed;
        }
    }
    return figures;
}

} // namespace veltra::homework
