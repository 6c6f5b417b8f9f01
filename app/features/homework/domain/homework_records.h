#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace veltra::homework {

// Homework of a class and section.
struct Homework
{
    QString id; // empty: not assigned yet
    QString schoolId;
    QString classId;
    QString sectionId;
    QString subject;
    QString teacherId;
    QString title;
    QString description;
    QDateTime assignedDate;
    QDateTime dueDate;
    QStringList attachments;
    QString status = QStringLiteral("Active");
    QDateTime createdAt;
    std::optional<QDateTime> updatedAt;

    bool operator==(const Homework &) const = default;
    QString toString() const;
    Json toJson() const;
    // Throws std::invalid_argument when a required key is missing or of the wrong kind.
    static Homework fromJson(const Json &json);
};

// A student's submission of one homework: "pending" -> "completed" (by the student) -> "graded" (by a
// teacher). One per homework and student: its id is "<homeworkId>_<studentId>".
struct HomeworkSubmission
{
    QString id;
    QString schoolId;
    QString homeworkId;
    // The student record's id (not the id of whoever is signed in).
    QString studentId;
    QString status;
    std::optional<QString> studentRemarks;
    std::optional<QString> teacherRemarks;
    std::optional<QString> grade;
    QStringList studentAttachments;
    QStringList teacherAttachments;
    std::optional<QDateTime> markedAt;

    bool operator==(const HomeworkSubmission &) const = default;
    QString toString() const;
    Json toJson() const;
    static HomeworkSubmission fromJson(const Json &json);

    static QString idFor(const QString &homeworkId, const QString &studentId)
    {
        return homeworkId + QLatin1Char('_') + studentId;
    }
};

// The homework a list asks for; class, section and subject apply when given and not empty.
struct HomeworkQuery
{
    QString schoolId;
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QString> subject;

    bool operator==(const HomeworkQuery &) const = default;
    bool matches(const Homework &homework) const;
    QString cacheKey() const;
};

// The filters of the homework list provider.
struct HomeworkListParams
{
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QString> subject;

    bool operator==(const HomeworkListParams &) const = default;
    bool operator<(const HomeworkListParams &other) const;
};

// The homework hub's figures, counted from the school's records: every homework, the submissions still
// pending and those completed or graded, and the homework due on `today`.
struct HomeworkHubFigures
{
    int total = 0;
    int pending = 0;
    int completed = 0;
    int dueToday = 0;

    bool operator==(const HomeworkHubFigures &) const = default;
};
HomeworkHubFigures homeworkHubFigures(const std::vector<Homework> &homework,
                                      const std::vector<HomeworkSubmission> &submissions, const QDate &today);

} // namespace veltra::homework
