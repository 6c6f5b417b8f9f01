/*
 * Turns examinations, timetable rows and student marks into JSON and back, and holds the rules
 * that lists of marks must pass. Writing and reading go through the same key names, so a key
 * changed on one side has to change on the other. An examination is read by one shared routine in
 * a strict or a lenient form, while the type texts used as stored values come from a single
 * switch. The identity of a mark, made of school, examination, student and subject, is what
 * removing duplicates rests on; the check against the maximum marks works separately and changes
 * nothing.
 */
#include "features/examinations/domain/examination_records.h"

#include "core/services/hybrid/record_json.h"
#include "veltra/platform/student_marks_fold.h"

#include <nlohmann/json.hpp>

#include <array>
#include <map>
#include <stdexcept>

namespace veltra::examinations {

namespace rj = hybrid::record_json;

namespace {

// The two lookups by name search this list, not the enumeration. A type added to ExamType but left
// out here would still be written by examTypeName, yet be refused by examTypeFromName and read as
// `custom` by examTypeOrCustom.
constexpr std::array<ExamType, 7> kExamTypes {ExamType::unitTest, ExamType::monthlyTest, ExamType::halfYearly,
                                              ExamType::annual, ExamType::practical, ExamType::surpriseTest,
                                              ExamType::custom};

// Reads both forms of an examination. `transfer` changes two fields only: an unknown type becomes
// `custom` instead of throwing, and "status" must be present instead of falling back to "Draft".
// All other fields are held to the same demands in both forms.
Examination examinationRead(const Json &json, bool transfer)
{
    Examination e;
    e.id = rj::requiredText(json, "id");
    e.schoolId = rj::requiredText(json, "schoolId");
    e.name = rj::requiredText(json, "name");
    const QString type = rj::requiredText(json, "type");
    e.type = transfer ? examTypeOrCustom(type) : examTypeFromName(type);
    e.academicYear = rj::requiredText(json, "academicYear");
    e.term = rj::requiredText(json, "term");
    e.classId = rj::requiredText(json, "classId");
    e.sectionId = rj::requiredText(json, "sectionId");
    // The presence test has to come first: operator[] on a const JSON object must not be asked for
    // a key that isn't there. An empty list passes and gives an examination without subjects.
    if (!json.contains("subjects") || !json["subjects"].is_array()) {
        throw std::invalid_argument("\"subjects\" must be a list of texts");
    }
    e.subjects = rj::textList(json, "subjects");
    e.startDate = rj::requiredDateTime(json, "startDate");
    e.endDate = rj::requiredDateTime(json, "endDate");
    e.maxMarks = int(rj::requiredInt(json, "maxMarks"));
    e.passingMarks = int(rj::requiredInt(json, "passingMarks"));
    if (transfer) {
        e.status = rj::requiredText(json, "status");
    } else {
        e.status = rj::optionalText(json, "status").value_or(QStringLiteral("Draft"));
    }
    e.createdAt = rj::requiredDateTime(json, "createdAt");
    e.updatedAt = rj::optionalDateTime(json, "updatedAt");
    return e;
}

} // namespace

// These texts are the stored form: toJson writes them and both lookups compare against them.
// Changing one makes records already saved under the old text unreadable to examTypeFromName. The
// return after the switch serves a value outside the enumeration.
QString examTypeName(ExamType type)
{
    switch (type) {
    case ExamType::unitTest:
        return QStringLiteral("unitTest");
    case ExamType::monthlyTest:
        return QStringLiteral("monthlyTest");
    case ExamType::halfYearly:
        return QStringLiteral("halfYearly");
    case ExamType::annual:
        return QStringLiteral("annual");
    case ExamType::practical:
        return QStringLiteral("practical");
    case ExamType::surpriseTest:
        return QStringLiteral("surpriseTest");
    case ExamType::custom:
        return QStringLiteral("custom");
    }
    return QStringLiteral("custom");
}

// For display only; no lookup here accepts a label, so "Unit Test" must not be stored in place of
// "unitTest".
QString examTypeLabel(ExamType type)
{
    switch (type) {
    case ExamType::unitTest:
        return QStringLiteral("Unit Test");
    case ExamType::monthlyTest:
        return QStringLiteral("Monthly Test");
    case ExamType::halfYearly:
        return QStringLiteral("Half Yearly");
    case ExamType::annual:
        return QStringLiteral("Annual");
    case ExamType::practical:
        return QStringLiteral("Practical");
    case ExamType::surpriseTest:
        return QStringLiteral("Surprise Test");
    case ExamType::custom:
        return QStringLiteral("Custom");
    }
    return QStringLiteral("Custom");
}

// The comparison is exact, including case: "annual" is found, while "Annual" and an empty text
// throw.
ExamType examTypeFromName(const QString &name)
{
    for (const ExamType type : kExamTypes) {
        if (examTypeName(type) == name) {
            return type;
        }
    }
    throw std::invalid_argument("Invalid examination type: " + name.toStdString());
}

ExamType examTypeOrCustom(const QString &name)
{
    for (const ExamType type : kExamTypes) {
        if (examTypeName(type) == name) {
            return type;
        }
    }
    return ExamType::custom;
}

QString Examination::toString() const
{
    // The first call fills %1 to %9 in one pass, and each later call fills the lowest numbers
    // still open. The calls must therefore stay in the order of the placeholders: dates for %10
    // and %11, then the two numbers, then %14 to %16.
    return QStringLiteral("Examination(id: %1, schoolId: %2, name: %3, type: %4, academicYear: %5, term: %6, "
                          "classId: %7, sectionId: %8, subjects: [%9], startDate: %10, endDate: %11, maxMarks: %12, "
                          "passingMarks: %13, status: %14, createdAt: %15, updatedAt: %16)")
        .arg(id, schoolId, name, examTypeName(type), academicYear, term, classId, sectionId,
             subjects.join(QStringLiteral(", ")))
        .arg(rj::isoText(startDate), rj::isoText(endDate))
        .arg(maxMarks)
        .arg(passingMarks)
        .arg(status, rj::isoText(createdAt), updatedAt ? rj::isoText(*updatedAt) : QStringLiteral("null"));
}

Json Examination::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["name"] = name.toStdString();
    json["type"] = examTypeName(type).toStdString();
    json["academicYear"] = academicYear.toStdString();
    json["term"] = term.toStdString();
    json["classId"] = classId.toStdString();
    json["sectionId"] = sectionId.toStdString();
    json["subjects"] = rj::textListValue(subjects);
    json["startDate"] = rj::isoText(startDate).toStdString();
    json["endDate"] = rj::isoText(endDate).toStdString();
    json["maxMarks"] = maxMarks;
    json["passingMarks"] = passingMarks;
    json["status"] = status.toStdString();
    json["createdAt"] = rj::isoText(createdAt).toStdString();
    // The key is written even when there is no update time, unlike in StudentMark::toJson, which
    // leaves it out.
    json["updatedAt"] = rj::isoValue(updatedAt);
    return json;
}

Examination Examination::fromJson(const Json &json)
{
    return examinationRead(json, false);
}

Examination Examination::fromTransferJson(const Json &json)
{
    return examinationRead(json, true);
}

QString ExamSchedule::toString() const
{
    return QStringLiteral("ExamSchedule(id: %1, schoolId: %2, examinationId: %3, classId: %4, subject: %5, date: %6, "
                          "startTime: %7, endTime: %8)")
        .arg(id, schoolId, examinationId, classId, subject, rj::isoText(date), startTime, endTime);
}

Json ExamSchedule::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["examinationId"] = examinationId.toStdString();
    json["classId"] = classId.toStdString();
    json["subject"] = subject.toStdString();
    json["date"] = rj::isoText(date).toStdString();
    json["startTime"] = startTime.toStdString();
    json["endTime"] = endTime.toStdString();
    return json;
}

// Every field is read as required, with no defaults; the start and end times stay plain text and
// are not checked against each other.
ExamSchedule ExamSchedule::fromJson(const Json &json)
{
    ExamSchedule s;
    s.id = rj::requiredText(json, "id");
    s.schoolId = rj::requiredText(json, "schoolId");
    s.examinationId = rj::requiredText(json, "examinationId");
    s.classId = rj::requiredText(json, "classId");
    s.subject = rj::requiredText(json, "subject");
    s.date = rj::requiredDateTime(json, "date");
    s.startTime = rj::requiredText(json, "startTime");
    s.endTime = rj::requiredText(json, "endTime");
    return s;
}

QString StudentMark::toString() const
{
    return QStringLiteral("StudentMark(id: %1, schoolId: %2, examId: %3, studentId: %4, subject: %5, "
                          "marksObtained: %6, isAbsent: %7, graceMarks: %8, remarks: %9)")
        .arg(id, schoolId, examId, studentId, subject)
        .arg(marksObtained)
        .arg(isAbsent ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(graceMarks)
        .arg(remarks);
}

// The id is written as it stands, so a mark not saved yet carries an empty one.
Json StudentMark::toJson() const
{
    Json json = Json::object();
    json["id"] = id.toStdString();
    json["schoolId"] = schoolId.toStdString();
    json["examId"] = examId.toStdString();
    json["studentId"] = studentId.toStdString();
    json["subject"] = subject.toStdString();
    json["marksObtained"] = marksObtained;
    json["isAbsent"] = isAbsent;
    json["graceMarks"] = graceMarks;
    json["remarks"] = remarks.toStdString();
    if (updatedAt) {
        json["updatedAt"] = rj::isoText(*updatedAt).toStdString();
    }
    return json;
}

// The marks and the identifying fields are required. The rest may be missing: a mark then counts
// as present, with 0 grace marks and empty remarks.
StudentMark StudentMark::fromJson(const Json &json)
{
    StudentMark m;
    m.id = rj::requiredText(json, "id");
    m.schoolId = rj::requiredText(json, "schoolId");
    m.examId = rj::requiredText(json, "examId");
    m.studentId = rj::requiredText(json, "studentId");
    m.subject = rj::requiredText(json, "subject");
    m.marksObtained = int(rj::requiredInt(json, "marksObtained"));
    m.isAbsent = rj::optionalBool(json, "isAbsent", false);
    m.graceMarks = int(rj::optionalInt(json, "graceMarks", 0));
    m.remarks = rj::optionalText(json, "remarks").value_or(QString());
    // A time that cannot be read leaves the mark as one saved without it.
    if (const auto saved = json.find("updatedAt"); saved != json.end() && saved->is_string()) {
        m.updatedAt = rj::parseIso(QString::fromStdString(saved->get<std::string>()));
    }
    return m;
}

// Built from the four identifying fields and not from `id`, so a mark stored under some other id
// still leads to the same record id. Changing any of the four makes it a different mark.
QString StudentMark::markRecordId() const
{
    return platform::studentMarkId(schoolId, examId, studentId, subject);
}

// Blanks around the subject don't count, so " Maths" and "Maths" are the same mark, but case does.
// The id and the marks themselves play no part.
bool StudentMark::sameMarkAs(const StudentMark &other) const
{
    return examId == other.examId && studentId == other.studentId && subject.trimmed() == other.subject.trimmed()
        && schoolId == other.schoolId;
}

// No mark gives an empty object rather than null or default values, so a field never recorded can
// be told from one recorded as 0 or false.
Json markValues(const std::optional<StudentMark> &mark)
{
    Json values = Json::object();
    if (mark) {
        values["marksObtained"] = mark->marksObtained;
        values["isAbsent"] = mark->isAbsent;
        values["graceMarks"] = mark->graceMarks;
        values["remarks"] = mark->remarks.toStdString();
    }
    return values;
}

// Makes one pass, remembering for each record id where its mark sits in `kept`. With marks A, B
// and a second A, the result holds A at 0 and B at 1; the second A either takes over place 0 or is
// dropped, so the order never shifts.
std::vector<StudentMark> oneMarkEach(std::vector<StudentMark> marks)
{
    std::vector<StudentMark> kept;
    kept.reserve(marks.size());
    std::map<QString, size_t> position;
    for (StudentMark &mark : marks) {
        // try_emplace stores the next free index only for a new record id; for a known one it
        // leaves the earlier index, which then points to the rival mark. The record id is computed
        // before the mark is moved from.
        const auto [it, fresh] = position.try_emplace(mark.markRecordId(), kept.size());
        if (fresh) {
            kept.push_back(std::move(mark));
        } else if (platform::studentMarkKeptOver(mark.id, mark.toJson(), kept[it->second].id, kept[it->second].toJson(),
                                                   it->first)) {
            kept[it->second] = std::move(mark);
        }
    }
    return kept;
}

// The first mark that breaks a rule decides the answer, and an empty list is accepted. Absent
// marks are checked like the others.
std::optional<QString> marksRefusal(const std::vector<StudentMark> &marks,
                                    const std::function<std::optional<int>(const QString &examId)> &maxMarksOf)
{
    // Keeps each answer of `maxMarksOf`, so it is asked once per examination however many marks
    // the list holds.
    std::map<QString, std::optional<int>> known;
    for (const StudentMark &mark : marks) {
        auto it = known.find(mark.examId);
        if (it == known.end()) {
            it = known.emplace(mark.examId, maxMarksOf(mark.examId)).first;
        }
        if (!it->second) {
            return QStringLiteral("Examination not found");
        }
        const int max = *it->second;
        // Each part is tested for being negative on its own, since -5 with 10 grace marks would
        // add up to an acceptable 5. With a maximum of 100, 95 and 5 pass, while 96 and 5 are
        // refused. The sum is taken in 64 bits because two large ints could overflow.
        if (mark.marksObtained < 0 || mark.graceMarks < 0 || qint64(mark.marksObtained) + mark.graceMarks > max) {
            return QStringLiteral("Marks must be between 0 and %1").arg(max);
        }
    }
    return std::nullopt;
}

} // namespace veltra::examinations
