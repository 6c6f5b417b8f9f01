/*
 * Keeps the covers of absent teachers, one document per cover in a single collection. assign
 * writes a cover and clear removes it; the reading methods bring documents back through fromMap,
 * which accepts the same fact under more than one key, as toFirestore writes it. When a query
 * fails the readers log it and answer with an empty result, whereas assign and clear return a
 * failure. Without a school id nothing is read or written.
 */
#include "features/teachers/data/teacher_substitute_service.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::teachers {

using platform::DocumentStore;
using platform::Query;

namespace {

// Takes a cloud time stamp or ISO text, and brings text to local time: `2024-03-05T20:00:00Z` at
// UTC+5:30 becomes 01:30 on 6 March, so the calendar day can shift. Anything else, unreadable text
// included, gives nullopt and leaves the fallback to the caller.
std::optional<QDateTime> substituteDateOf(const Json &value)
{
    if (const auto stamp = platform::cloud::asTimestamp(value)) {
        return stamp->toDateTime();
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid()) {
            parsed = QDateTime::fromString(text, Qt::ISODate);
        }
        if (parsed.isValid()) {
            return parsed.toLocalTime();
        }
    }
    return std::nullopt;
}

// The first key of `keys` that the document holds (not null).
const Json *substituteFirstPresent(const Json &data, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        const auto it = data.find(key);
        if (it != data.end() && !it->is_null()) {
            return &*it;
        }
    }
    return nullptr;
}

// A value that is not text is returned as its JSON text, so 42 reads as "42". An empty string
// counts as present.
std::optional<QString> substituteTextOf(const Json &data, const char *key)
{
    const auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return QString::fromStdString(it->get<std::string>());
    }
    return QString::fromStdString(it->dump());
}

Json substituteOptionalText(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

void substituteSortNewestFirst(std::vector<TeacherSubstituteAssignment> &list)
{
    // The stable sort leaves covers with the same start in the order the query gave them.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.fromDate > b.fromDate; });
}

} // namespace

// Trimming here makes a school id of blanks count as empty, so the methods below need only an
// isEmpty test.
TeacherSubstituteService::TeacherSubstituteService(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

// originalTeacherId and date repeat primaryTeacherId and fromDate, and status is derived from
// currentStatus. The teacher keys must be written together: listForTeacher queries
// originalTeacherId, while fromMap looks at primaryTeacherId first.
Json TeacherSubstituteService::toFirestore(const TeacherSubstituteAssignment &a)
{
    const auto stamp = [](const QDateTime &date) { return platform::cloud::timestampValue(Timestamp::fromDateTime(date)); };
    Json doc = Json::object();
    doc["id"] = a.id.toStdString();
    doc["schoolId"] = a.schoolId.toStdString();
    doc["originalTeacherId"] = a.primaryTeacherId.toStdString();
    // Stored as "" when nobody is named; fromMap turns the empty text back into nullopt.
    doc["substituteTeacherId"] = a.substituteTeacherId.value_or(QString()).toStdString();
    doc["periodId"] = "all";
    doc["date"] = stamp(a.fromDate);
    doc["reason"] = substituteOptionalText(a.reason);
    doc["status"] = substituteLegacyStatus(a.currentStatus).toStdString();
    doc["primaryTeacherId"] = a.primaryTeacherId.toStdString();
    doc["currentStatus"] = a.currentStatus.toStdString();
    doc["fromDate"] = stamp(a.fromDate);
    doc["toDate"] = stamp(a.toDate);
    doc["approvedBy"] = substituteOptionalText(a.approvedBy);
    doc["scope"] = "teacher";
    return doc;
}

TeacherSubstituteAssignment TeacherSubstituteService::fromMap(const Json &data, const QString &documentId)
{
    static const Json kNoDocument = Json::object();
    // Data that is not an object is read as an empty one, which gives an "Absent" cover dated now
    // with blank school and teacher ids.
    const Json &d = data.is_object() ? data : kNoDocument;
    TeacherSubstituteAssignment a;
    a.id = documentId;
    // The key is chosen by presence, not readability. With only `date` set to 5 March, both ends
    // are 5 March. A toDate that is present but unreadable takes a.fromDate, so the start has to
    // be worked out first.
    const Json *from = substituteFirstPresent(d, {"fromDate", "date"});
    a.fromDate = (from ? substituteDateOf(*from) : std::nullopt).value_or(Clock::instance().now());
    const Json *to = substituteFirstPresent(d, {"toDate", "fromDate", "date"});
    a.toDate = (to ? substituteDateOf(*to) : std::nullopt).value_or(a.fromDate);
    a.schoolId = substituteTextOf(d, "schoolId").value_or(QString());
    a.primaryTeacherId
        = substituteTextOf(d, "primaryTeacherId").value_or(substituteTextOf(d, "originalTeacherId").value_or(QString()));
    // A stored currentStatus wins. Otherwise status is used, with "approved" read as "Covered" and
    // other words kept; with neither, the cover is "Absent".
    if (const auto current = substituteTextOf(d, "currentStatus")) {
        a.currentStatus = *current;
    } else if (const auto status = substituteTextOf(d, "status")) {
        a.currentStatus = *status == QLatin1String("approved") ? QStringLiteral("Covered") : *status;
    } else {
        a.currentStatus = QStringLiteral("Absent");
    }
    if (const auto substitute = substituteTextOf(d, "substituteTeacherId"); substitute && !substitute->isEmpty()) {
        a.substituteTeacherId = substitute;
    }
    a.reason = substituteTextOf(d, "reason");
    a.approvedBy = substituteTextOf(d, "approvedBy");
    return a;
}

QCoro::Task<std::vector<TeacherSubstituteAssignment>> TeacherSubstituteService::listForTeacher(QString teacherId)
{
    std::vector<TeacherSubstituteAssignment> list;
    if (m_schoolId.isEmpty() || teacherId.trimmed().isEmpty()) {
        co_return list;
    }
    const QString school = m_schoolId;
    const Query byTeacher = Query(QString::fromLatin1(kSubstituteAssignmentsCollection))
                                .whereEqualTo(QStringLiteral("schoolId"), school.toStdString())
                                .whereEqualTo(QStringLiteral("originalTeacherId"), teacherId.toStdString());
    auto snapshot = co_await m_documents->runQuery(byTeacher);
    if (snapshot) {
        for (const auto &doc : snapshot->docs) {
            list.push_back(fromMap(doc.data, doc.id));
        }
        substituteSortNewestFirst(list);
        co_return list;
    }
    qWarning().noquote() << QStringLiteral("[TeacherSubstituteService] teacher query failed, reading the school's covers: ")
            + snapshot.error().toString();
    // When the narrow query fails, the school's covers are read and matched here on
    // primaryTeacherId, which fromMap fills from either key. A second failure gives an empty list,
    // which the caller cannot tell from a teacher without covers.
    const Query bySchool = Query(QString::fromLatin1(kSubstituteAssignmentsCollection))
                               .whereEqualTo(QStringLiteral("schoolId"), school.toStdString());
    auto all = co_await m_documents->runQuery(bySchool);
    if (!all) {
        qWarning().noquote() << QStringLiteral("[TeacherSubstituteService] school query failed: ") + all.error().toString();
        co_return list;
    }
    for (const auto &doc : all->docs) {
        TeacherSubstituteAssignment a = fromMap(doc.data, doc.id);
        if (a.primaryTeacherId == teacherId) {
            list.push_back(std::move(a));
        }
    }
    substituteSortNewestFirst(list);
    co_return list;
}

QCoro::Task<std::optional<TeacherSubstituteAssignment>>
TeacherSubstituteService::activeForTeacher(QString teacherId, std::optional<QDateTime> onDate)
{
    const QDateTime day = onDate.value_or(Clock::instance().now());
    const auto list = co_await listForTeacher(teacherId);
    // The list is sorted by start, latest first. Of two active covers that include 5 March, one
    // from the 1st and one from the 4th, the one from the 4th is returned.
    for (const auto &a : list) {
        if (a.covers(day) && a.isActiveCover()) {
            co_return a;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QMap<QString, std::optional<TeacherSubstituteAssignment>>>
TeacherSubstituteService::resolveMap(QStringList teacherIds, std::optional<QDateTime> onDate)
{
    const QDateTime day = onDate.value_or(Clock::instance().now());
    QStringList ids;
    for (const QString &id : teacherIds) {
        if (!id.isEmpty() && !ids.contains(id)) {
            ids << id;
        }
    }
    QMap<QString, std::optional<TeacherSubstituteAssignment>> map;
    // Each distinct, non-empty id gets its entry before the query, so a teacher without a cover,
    // an empty school id and a failed query all show as nullopt, not as a missing key.
    for (const QString &id : ids) {
        map.insert(id, std::nullopt);
    }
    if (m_schoolId.isEmpty() || ids.isEmpty()) {
        co_return map;
    }
    // One query for the whole school serves all the ids, instead of one query per teacher.
    const Query bySchool = Query(QString::fromLatin1(kSubstituteAssignmentsCollection))
                               .whereEqualTo(QStringLiteral("schoolId"), m_schoolId.toStdString());
    auto all = co_await m_documents->runQuery(bySchool);
    if (!all) {
        qWarning().noquote() << QStringLiteral("[TeacherSubstituteService] resolve failed: ") + all.error().toString();
        co_return map;
    }
    for (const auto &doc : all->docs) {
        TeacherSubstituteAssignment a = fromMap(doc.data, doc.id);
        if (!a.covers(day) || !a.isActiveCover()) {
            continue;
        }
        // Covers of teachers who were not asked for are dropped, and an entry already filled
        // stays, so the first match in query order is kept.
        const auto it = map.find(a.primaryTeacherId);
        if (it != map.end() && !it.value()) {
            it.value() = std::move(a);
        }
    }
    co_return map;
}

QCoro::Task<Result<TeacherSubstituteAssignment>> TeacherSubstituteService::assign(SubstituteAssignmentRequest request)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kSubstituteNoSchool));
    }
    // Compares local calendar days, not times: 5 March 14:00 to 5 March 09:00 passes as a one-day
    // cover, while an end on 4 March is refused.
    if (request.toDate.toLocalTime().date() < request.fromDate.toLocalTime().date()) {
        co_return fail(ServerFailure(kSubstituteCoverEndsBeforeStart));
    }
    TeacherSubstituteAssignment a;
    // The id is made here and also names the document, so the path is known before the write and
    // fromMap later yields the same id.
    a.id = IdGenerator::instance().uuidV4();
    a.schoolId = m_schoolId;
    a.primaryTeacherId = request.primaryTeacherId;
    a.currentStatus = request.currentStatus;
    if (request.substituteTeacherId && !request.substituteTeacherId->isEmpty()) {
        a.substituteTeacherId = request.substituteTeacherId;
    }
    a.fromDate = request.fromDate;
    a.toDate = request.toDate;
    a.reason = request.reason;
    a.approvedBy = request.approvedBy;
    const QString path = QString::fromLatin1(kSubstituteAssignmentsCollection) + QLatin1Char('/') + a.id;
    Json doc = toFirestore(a);
    const auto written = co_await m_documents->set(path, std::move(doc), platform::SetOptions {true});
    if (!written) {
        co_return fail(ServerFailure(written.error().toString()));
    }
    co_return a;
}

QCoro::Task<Result<void>> TeacherSubstituteService::clear(QString assignmentId)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(kSubstituteNoSchool));
    }
    // The id is joined into a path, where a slash would address something deeper than a cover and
    // a blank would leave no usable document name.
    if (assignmentId.trimmed().isEmpty() || assignmentId.contains(QLatin1Char('/'))) {
        co_return fail(ServerFailure(QStringLiteral("Cover not found")));
    }
    const auto removed
        = co_await m_documents->remove(QString::fromLatin1(kSubstituteAssignmentsCollection) + QLatin1Char('/') + assignmentId);
    if (!removed) {
        co_return fail(ServerFailure(removed.error().toString()));
    }
    co_return Result<void> {};
}

} // namespace veltra::teachers
