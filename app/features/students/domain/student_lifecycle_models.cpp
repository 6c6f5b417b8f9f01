/*
 * Turns the lifecycle records into JSON maps and reads a session state back from one. Each toMap
 * writes its full set of keys, with null for an absent optional value, and enums go out by name.
 * Dates share one text form, written by lifecycleDateText and read by lifecycleDateFromText. The
 * reading helpers report a wrong kind of value through an error text that fromMap passes to each
 * of them and tests once at the end.
 */
#include "features/students/domain/student_lifecycle_models.h"

#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

namespace veltra::students {

namespace {

Json lifecycleText(const QString &text)
{
    return json::fromQString(text);
}

Json lifecycleOptionalText(const std::optional<QString> &text)
{
    // Null is written instead of leaving the key out, so the map has the same keys with or without
    // a value.
    return text ? json::fromQString(*text) : Json(nullptr);
}

Json lifecycleOptionalDate(const std::optional<QDateTime> &date)
{
    return date ? json::fromQString(lifecycleDateText(*date)) : Json(nullptr);
}

// A stored flag: false when absent or null; another kind of value is a read error.
bool lifecycleFlag(const Json &map, const char *key, QString &error)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return false;
    }
    // There is no conversion: a stored 1 or "true" is an error. The false returned with it is
    // never used, because fromMap then fails as a whole.
    if (!it->is_boolean()) {
        error = QStringLiteral("%1 is not a bool").arg(QLatin1String(key));
        return false;
    }
    return it->get<bool>();
}

// A stored date: absent when missing, null or unparseable; a value that is not text is a read error.
std::optional<QDateTime> lifecycleStoredDate(const Json &map, const char *key, QString &error)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        error = QStringLiteral("%1 is not text").arg(QLatin1String(key));
        return std::nullopt;
    }
    // Text that cannot be parsed gives nullopt and leaves error alone, so one bad date text does
    // not stop the state from loading.
    return lifecycleDateFromText(json::toQString(*it));
}

} // namespace

// The dates in the toMap methods go through here, so changing the form changes all of them and
// must still suit lifecycleDateFromText.
QString lifecycleDateText(const QDateTime &date)
{
    return toLocalIsoString(date);
}

std::optional<QDateTime> lifecycleDateFromText(const QString &text)
{
    // Blanks around the text are dropped before parsing, so they do not decide whether a date is
    // readable.
    const auto parsed = Timestamp::parseIso(text.trimmed());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->toDateTime();
}

// Sets the two ids and leaves the flags and dates at the defaults of the type.
AcademicSessionState AcademicSessionState::initial(QString academicYearId, QString schoolId)
{
    AcademicSessionState state;
    state.academicYearId = std::move(academicYearId);
    state.schoolId = std::move(schoolId);
    return state;
}

// Answers either a complete state or a ServerFailure, never a state filled in part.
Result<AcademicSessionState> AcademicSessionState::fromMap(const Json &map)
{
    // find on a JSON value that is no object answers end, so without this test the flags of an
    // array would quietly read as false.
    if (!map.is_object()) {
        return fail(ServerFailure(QStringLiteral("Session state is not a map")));
    }
    AcademicSessionState state;
    // The year id falls back to "id" for a map that carries it under that key; toMap writes
    // "academicYearId".
    state.academicYearId = json::getString(map, "academicYearId", json::getString(map, "id"));
    state.schoolId = json::getString(map, "schoolId");
    // One text is shared by all the reads below and a later error replaces an earlier one: with
    // isCurrent 1 and openedAt 5 the message is "openedAt is not text".
    QString error;
    state.isCurrent = lifecycleFlag(map, "isCurrent", error);
    state.isLocked = lifecycleFlag(map, "isLocked", error);
    state.isClosed = lifecycleFlag(map, "isClosed", error);
    state.isArchived = lifecycleFlag(map, "isArchived", error);
    state.openedAt = lifecycleStoredDate(map, "openedAt", error);
    state.closedAt = lifecycleStoredDate(map, "closedAt", error);
    state.lockedAt = lifecycleStoredDate(map, "lockedAt", error);
    if (!error.isEmpty()) {
        return fail(ServerFailure(error));
    }
    return state;
}

// Uses the keys that fromMap reads, so a key renamed here must be renamed there too. An absent
// date is written as null and read back as absent.
Json AcademicSessionState::toMap() const
{
    Json map = Json::object();
    map["academicYearId"] = lifecycleText(academicYearId);
    map["schoolId"] = lifecycleText(schoolId);
    map["isCurrent"] = isCurrent;
    map["isLocked"] = isLocked;
    map["isClosed"] = isClosed;
    map["isArchived"] = isArchived;
    map["openedAt"] = lifecycleOptionalDate(openedAt);
    map["closedAt"] = lifecycleOptionalDate(closedAt);
    map["lockedAt"] = lifecycleOptionalDate(lockedAt);
    return map;
}

// The parameter has no name because the answer does not depend on it: any role is written as
// "classTeacher".
QString academicRoleName(AcademicRole)
{
    return QStringLiteral("classTeacher");
}

Json TeacherAssignment::toMap() const
{
    Json map = Json::object();
    map["id"] = lifecycleText(id);
    map["schoolId"] = lifecycleText(schoolId);
    map["teacherId"] = lifecycleText(teacherId);
    map["role"] = lifecycleText(academicRoleName(role));
    map["academicYearId"] = lifecycleText(academicYearId);
    map["classId"] = lifecycleText(classId);
    // The section and the subject are optional and become null when absent, while the class id is
    // written as text in any case.
    map["sectionId"] = lifecycleOptionalText(sectionId);
    map["subjectId"] = lifecycleOptionalText(subjectId);
    map["active"] = active;
    return map;
}

// The switch has no default, so a compiler can warn when a new status lacks a case. The empty text
// at the end is reached just by a value outside the listed ones.
QString studentLifecycleStatusName(StudentLifecycleStatus status)
{
    switch (status) {
    case StudentLifecycleStatus::promoted:
        return QStringLiteral("promoted");
    case StudentLifecycleStatus::transferred:
        return QStringLiteral("transferred");
    case StudentLifecycleStatus::withdrawn:
        return QStringLiteral("withdrawn");
    }
    return {};
}

Json StudentProfileExtension::toMap() const
{
    Json map = Json::object();
    map["studentId"] = lifecycleText(studentId);
    map["schoolId"] = lifecycleText(schoolId);
    map["uniqueStudentCode"] = lifecycleOptionalText(uniqueStudentCode);
    map["stream"] = lifecycleOptionalText(stream);
    map["medicalNotes"] = lifecycleOptionalText(medicalNotes);
    // Starts as an array because a default Json is null: a student without siblings gets [] and a
    // reader can loop over it without a null test.
    Json siblings = Json::array();
    for (const QString &sibling : siblingStudentIds) {
        siblings.push_back(lifecycleText(sibling));
    }
    map["siblingStudentIds"] = std::move(siblings);
    map["emergencyContactName"] = lifecycleOptionalText(emergencyContactName);
    map["emergencyContactMobile"] = lifecycleOptionalText(emergencyContactMobile);
    map["lifecycleStatus"] = lifecycleText(studentLifecycleStatusName(lifecycleStatus));
    map["documentVerified"] = documentVerified;
    return map;
}

// The type and status are written as they are held, with no check against a list of allowed
// values. Of these fields the destination school alone may be null.
Json TransferRecord::toMap() const
{
    Json map = Json::object();
    map["id"] = lifecycleText(id);
    map["schoolId"] = lifecycleText(schoolId);
    map["studentId"] = lifecycleText(studentId);
    map["type"] = lifecycleText(type);
    map["reason"] = lifecycleText(reason);
    map["effectiveDate"] = lifecycleText(lifecycleDateText(effectiveDate));
    map["performedBy"] = lifecycleText(performedBy);
    map["destinationSchool"] = lifecycleOptionalText(destinationSchool);
    map["tcNumber"] = lifecycleText(tcNumber);
    map["status"] = lifecycleText(status);
    return map;
}

// These names end up in stored maps through StudentStatusHistory::toMap, so renaming one would
// leave older records with the former text.
QString lifecycleEventTypeName(LifecycleEventType type)
{
    switch (type) {
    case LifecycleEventType::promotion:
        return QStringLiteral("promotion");
    case LifecycleEventType::detention:
        return QStringLiteral("detention");
    case LifecycleEventType::transfer:
        return QStringLiteral("transfer");
    case LifecycleEventType::withdrawal:
        return QStringLiteral("withdrawal");
    }
    return {};
}

Json StudentStatusHistory::toMap() const
{
    Json map = Json::object();
    map["id"] = lifecycleText(id);
    map["schoolId"] = lifecycleText(schoolId);
    map["studentId"] = lifecycleText(studentId);
    map["fromStatus"] = lifecycleText(fromStatus);
    map["toStatus"] = lifecycleText(toStatus);
    map["eventType"] = lifecycleText(lifecycleEventTypeName(eventType));
    map["reason"] = lifecycleText(reason);
    map["performedBy"] = lifecycleText(performedBy);
    map["at"] = lifecycleText(lifecycleDateText(at));
    // Metadata that is null, a list or a plain value is replaced by {}, so that the key holds an
    // object in each map written.
    map["metadata"] = metadata.is_object() ? metadata : Json::object();
    return map;
}

// Has the shape of the status history but hangs on an admission id, and carries a note in place of
// the event type, reason and metadata.
Json AdmissionHistoryEntry::toMap() const
{
    Json map = Json::object();
    map["id"] = lifecycleText(id);
    map["schoolId"] = lifecycleText(schoolId);
    map["admissionId"] = lifecycleText(admissionId);
    map["fromStatus"] = lifecycleText(fromStatus);
    map["toStatus"] = lifecycleText(toStatus);
    map["note"] = lifecycleText(note);
    map["performedBy"] = lifecycleText(performedBy);
    map["at"] = lifecycleText(lifecycleDateText(at));
    return map;
}

} // namespace veltra::students
