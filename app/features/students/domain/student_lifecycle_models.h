#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The records of a student's life at the school beyond the student record: the state of an academic
// session, class-teacher assignments, profile extensions, transfers, status history, admission history and
// the outcome of a promotion run. Plain values; `toMap` gives the stored document (dates as local ISO-8601
// text, enumerations by name).
namespace veltra::students {

namespace lifecycle_collections {
inline constexpr auto kSessionState = "academic_session_state";
inline constexpr auto kPromotionRuns = "student_promotion_runs";
inline constexpr auto kTransfers = "student_transfers";
inline constexpr auto kStatusHistory = "student_status_history";
inline constexpr auto kProfileExtensions = "student_profile_extensions";
inline constexpr auto kTeacherAssignments = "teacher_assignments";
inline constexpr auto kAdmissionHistory = "admission_history";
} // namespace lifecycle_collections

// The stored text of a lifecycle date (local ISO-8601) and its reading back (nothing when unreadable).
QString lifecycleDateText(const QDateTime &date);
std::optional<QDateTime> lifecycleDateFromText(const QString &text);

// The state of one academic session of a school; document id = the academic year id.
struct AcademicSessionState
{
    QString academicYearId;
    QString schoolId;
    bool isCurrent = false;
    bool isLocked = false;
    bool isClosed = false;
    bool isArchived = false;
    std::optional<QDateTime> openedAt;
    std::optional<QDateTime> closedAt;
    std::optional<QDateTime> lockedAt;

    // The state of a session without a document: every flag false, no dates.
    static AcademicSessionState initial(QString academicYearId, QString schoolId);
    // "academicYearId" (else "id"), "schoolId", the flags (false when absent) and the dates (absent when
    // missing or unparseable). A flag that is not a bool, or a date that is not text, fails the read.
    static Result<AcademicSessionState> fromMap(const Json &map);
    Json toMap() const;

    bool operator==(const AcademicSessionState &) const = default;
};

enum class AcademicRole { classTeacher };
QString academicRoleName(AcademicRole role);

// A teacher's role in a class for a session; document in "teacher_assignments".
struct TeacherAssignment
{
    QString id;
    QString schoolId;
    QString teacherId;
    AcademicRole role = AcademicRole::classTeacher;
    QString academicYearId;
    QString classId;
    std::optional<QString> sectionId;
    std::optional<QString> subjectId;
    bool active = true;

    Json toMap() const;
    bool operator==(const TeacherAssignment &) const = default;
};

enum class StudentLifecycleStatus { promoted, transferred, withdrawn };
QString studentLifecycleStatusName(StudentLifecycleStatus status);

// Lifecycle facts kept beside the student record; document id = the student id.
struct StudentProfileExtension
{
    QString studentId;
    QString schoolId;
    std::optional<QString> uniqueStudentCode;
    std::optional<QString> stream;
    std::optional<QString> medicalNotes;
    QStringList siblingStudentIds;
    std::optional<QString> emergencyContactName;
    std::optional<QString> emergencyContactMobile;
    StudentLifecycleStatus lifecycleStatus = StudentLifecycleStatus::promoted;
    bool documentVerified = false;

    Json toMap() const;
    bool operator==(const StudentProfileExtension &) const = default;
};

// One transfer, withdrawal or migration; document in "student_transfers".
struct TransferRecord
{
    QString id;
    QString schoolId;
    QString studentId;
    // "transfer", "withdrawal" or "migration".
    QString type;
    QString reason;
    QDateTime effectiveDate;
    QString performedBy;
    std::optional<QString> destinationSchool;
    QString tcNumber;
    QString status = QStringLiteral("completed");

    Json toMap() const;
    bool operator==(const TransferRecord &) const = default;
};

enum class LifecycleEventType { promotion, detention, transfer, withdrawal };
QString lifecycleEventTypeName(LifecycleEventType type);

// One status change of a student; document in "student_status_history".
struct StudentStatusHistory
{
    QString id;
    QString schoolId;
    QString studentId;
    QString fromStatus = QStringLiteral("active");
    QString toStatus;
    LifecycleEventType eventType = LifecycleEventType::promotion;
    QString reason;
    QString performedBy;
    QDateTime at;
    Json metadata;

    Json toMap() const;
};

// One step of an admission's workflow; document in "admission_history".
struct AdmissionHistoryEntry
{
    QString id;
    QString schoolId;
    QString admissionId;
    QString fromStatus;
    QString toStatus;
    QString note;
    QString performedBy;
    QDateTime at;

    Json toMap() const;
    bool operator==(const AdmissionHistoryEntry &) const = default;
};

// The outcome of a promotion run (not stored as such).
struct PromotionResult
{
    QStringList promoted;
    QStringList detained;
    QStringList failed;
    QString runId;

    bool operator==(const PromotionResult &) const = default;
};

} // namespace veltra::students
