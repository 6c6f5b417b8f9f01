#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace veltra::examinations {

enum class ExamType { unitTest, monthlyTest, halfYearly, annual, practical, surpriseTest, custom };

QString examTypeName(ExamType type);
// The type as the office reads it: "Unit Test", "Monthly Test", "Half Yearly", "Annual", "Practical",
// "Surprise Test", "Custom".
QString examTypeLabel(ExamType type);
// Throws std::invalid_argument for a text that names no type.
ExamType examTypeFromName(const QString &name);
// The type of that name, `custom` for any other text.
ExamType examTypeOrCustom(const QString &name);

// One assessment of one class and section, with one maximum and one pass mark for all its subjects.
struct Examination
{
    QString id;
    QString schoolId;
    QString name;
    ExamType type = ExamType::unitTest;
    QString academicYear;
    QString term;
    QString classId;
    QString sectionId;
    QStringList subjects;
    QDateTime startDate;
    QDateTime endDate;
    int maxMarks = 0;
    // 0: the percentage rule applies.
    int passingMarks = 0;
    QString status = QStringLiteral("Draft");
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const Examination &) const = default;
    QString toString() const;
    // The sixteen keys in declaration order, "type" as its name, date-times as ISO-8601 text.
    Json toJson() const;
    // Throws std::invalid_argument for a missing or wrong value, an unknown type included.
    static Examination fromJson(const Json &json);
    // The transfer form of cloud documents and local rows: the same keys; its reading requires "status"
    // and takes an unknown type text as `custom`.
    Json toTransferJson() const { return toJson(); }
    static Examination fromTransferJson(const Json &json);
};

// One row of an examination's timetable.
struct ExamSchedule
{
    QString id;
    QString schoolId;
    QString examinationId;
    QString classId;
    QString subject;
    QDateTime date;
    QString startTime;
    QString endTime;

    bool operator==(const ExamSchedule &) const = default;
    QString toString() const;
    Json toJson() const;
    static ExamSchedule fromJson(const Json &json);
};

// The marks of one student in one subject of one examination.
struct StudentMark
{
    QString id; // empty: not saved yet
    QString schoolId;
    QString examId;
    QString studentId;
    QString subject;
    int marksObtained = 0;
    bool isAbsent = false;
    int graceMarks = 0;
    QString remarks;
    // When the mark was last saved; none for a mark not saved yet or saved by an earlier release.
    std::optional<QDateTime> updatedAt;

    bool operator==(const StudentMark &) const = default;
    QString toString() const;
    // "updatedAt" only when known.
    Json toJson() const;
    static StudentMark fromJson(const Json &json);
    // The id of the student's mark in this subject of this examination, made of those: every save of it, on
    // any desk, writes that one document.
    QString markRecordId() const;
    // The same mark: one examination, subject and student.
    bool sameMarkAs(const StudentMark &other) const;
};

// The fields of a mark that an office types ("marksObtained", "isAbsent", "graceMarks", "remarks"), as a change
// of it is weighed field by field; none of them for no mark.
Json markValues(const std::optional<StudentMark> &mark);

// One mark per examination, subject and student, in the order of their first appearance: of marks stored
// more than once (earlier releases made a new one at each save) the newest is kept ("updatedAt"; without
// one, the one under markRecordId(), then the greater id).
std::vector<StudentMark> oneMarkEach(std::vector<StudentMark> marks);

// Why a list of marks cannot be saved, or none: a mark below 0 or, with its grace marks, above the
// maximum of its examination ("Marks must be between 0 and <max>"); "Examination not found" when
// `maxMarksOf` knows no examination of a mark.
std::optional<QString> marksRefusal(const std::vector<StudentMark> &marks,
                                    const std::function<std::optional<int>(const QString &examId)> &maxMarksOf);

} // namespace veltra::examinations
