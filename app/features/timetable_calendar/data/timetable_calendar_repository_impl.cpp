/*
 * Reads one school's timetable periods and academic events from the document store, and generates
 * a teacher's week of periods for one class section. Reads run a query filtered by school and turn
 * each document into a record. Generation first collects the slots the teacher and the section
 * already hold, then writes the free ones in one commit, each under an id computed from its slot.
 * That id is what makes two desks collide instead of storing a slot twice; the loser's commit
 * fails and the whole try, reads included, is repeated.
 */
#include "features/timetable_calendar/data/timetable_calendar_repository_impl.h"

#include "features/academics/data/academic_repository_impl.h"
#include "features/structure/data/detail/structure_store_access.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QSet>
#include <QUrl>

namespace veltra::timetable_calendar {

using academics::academicsNoSchoolFailure;
using platform::DocumentStore;
using platform::Query;
using veltra::guardedResult;
using structure::detail::storeFailure;

namespace {

// The school id serves only for the check here, because the caller's query already filters by it.
// A document with missing fields still yields a period, so one odd document does not fail the
// list.
QCoro::Task<Result<std::vector<TimetablePeriod>>> timetableRead(std::shared_ptr<DocumentStore> documents,
                                                                QString schoolId, Query query)
{
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    auto snapshot = co_await documents->runQuery(std::move(query));
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    std::vector<TimetablePeriod> periods;
    for (const auto &doc : snapshot->docs) {
        periods.push_back(timetablePeriodFromDocument(doc.id, doc.data));
    }
    co_return periods;
}

// Unlike the period read, this is all or nothing: the first event that cannot be parsed fails the
// whole call, and the events read before it are dropped.
QCoro::Task<Result<std::vector<AcademicEvent>>> timetableEvents(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    if (schoolId.isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    auto snapshot = co_await documents->runQuery(Query(QString::fromLatin1(collections::kAcademicEvents))
                                                     .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString()));
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    std::vector<AcademicEvent> events;
    for (const auto &doc : snapshot->docs) {
        // The body as stored: its own "id", dates as ISO-8601 text.
        auto event = academicEventFromJson(doc.data);
        if (!event) {
            co_return fail(event.error());
        }
        events.push_back(std::move(*event));
    }
    co_return events;
}

// The base of every period query in this file, so that no read or generation reaches another
// school's periods; callers add their own filters to it.
Query timetablePeriodsOf(const QString &schoolId)
{
    return Query(QString::fromLatin1(collections::kTimetablePeriods))
        .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString());
}

// The slot keys of the periods a query finds.
QCoro::Task<Result<QSet<QString>>> timetableBusySlots(std::shared_ptr<DocumentStore> documents, Query query)
{
    // A document that names no day or no period number gives an empty key and is skipped, so it
    // blocks no slot. Two documents on the same slot count once.
    auto snapshot = co_await documents->runQuery(std::move(query));
    if (!snapshot) {
        co_return fail(storeFailure(snapshot.error()));
    }
    QSet<QString> taken;
    for (const auto &doc : snapshot->docs) {
        const QString key = timetableSlotKey(doc.data);
        if (!key.isEmpty()) {
            taken.insert(key);
        }
    }
    co_return taken;
}

// What a try answers when another desk generated one of its periods first.
const QString kTimetableGeneratedElsewhere = QStringLiteral("failed-precondition: generated on another desk");

// A part of a period's id: every character but letters and digits written as its percent code, so that the parts
// joined by '_' name one slot only.
QString timetableIdPart(const QString &text)
{
    // The three marks passed last are ones percent-encoding would otherwise leave alone, as it
    // would the underscore; encoding them keeps '_' free as the separator and '-' free to stand
    // for '%'. For example "a_b" becomes "a-5Fb" and "a-b" becomes "a-2Db", so different texts
    // cannot give the same part.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral("-._~")).replace('%', '-'));
}

// The one id of a period of the school's class section on a day: two desks generating the class write the same
// documents.
QString timetablePeriodId(const QString &schoolId, const QString &classId, const QString &sectionId, const QString &day,
                          int number)
{
    // The teacher is not part of the id, so two desks that give the same section's slot to
    // different teachers also meet on one document. Changing this format would stop new periods
    // from colliding with those already stored under the old ids.
    return QStringLiteral("tp_") + timetableIdPart(schoolId) + QLatin1Char('_') + timetableIdPart(classId) + QLatin1Char('_')
        + timetableIdPart(sectionId) + QLatin1Char('_') + timetableIdPart(day) + QLatin1Char('_') + QString::number(number);
}

// One try of a week's generation: the slots free when it reads are written as new periods, each under the one id of
// its class, section, day and period and only where no period has that id. "failed-precondition" when another desk
// wrote one of them since this try read.
QCoro::Task<Result<TimetableWeekResult>> timetableGenerateOnce(std::shared_ptr<DocumentStore> documents,
                                                               TimetableWeekRequest request)
{
    // A school id of blanks alone counts as none; the trimmed form is used for the queries, the
    // ids and the stored field alike, so that they agree.
    if (request.schoolId.trimmed().isEmpty()) {
        co_return fail(academicsNoSchoolFailure());
    }
    const QString schoolId = request.schoolId.trimmed();
    // No class filter here: a teacher is busy in a slot whichever class of the school she teaches
    // then.
    auto teacherSlots = co_await timetableBusySlots(
        documents, timetablePeriodsOf(schoolId)
                       .whereEqualTo(QStringLiteral("teacherId"), request.teacherId.toStdString())
                       .limit(200));
    if (!teacherSlots) {
        co_return fail(teacherSlots.error());
    }
    // No teacher filter here: the section's slot is taken whoever teaches it.
    auto classSlots = co_await timetableBusySlots(
        documents, timetablePeriodsOf(schoolId)
                       .whereEqualTo(QStringLiteral("classId"), request.classId.toStdString())
                       .whereEqualTo(QStringLiteral("sectionId"), request.sectionId.toStdString()));
    if (!classSlots) {
        co_return fail(classSlots.error());
    }

    const QString subject = request.subject.trimmed();
    const QString room = request.room.trimmed();
    const QString collection = QString::fromLatin1(collections::kTimetablePeriods);
    platform::WriteBatch batch;
    TimetableWeekResult result;
    for (const char *dayName : kTimetableDays) {
        const QString day = QString::fromLatin1(dayName);
        for (int number = 1; number <= kTimetablePeriodsPerDay; ++number) {
            // Must have the same form as the result of timetableSlotKey, such as "Monday_1", or
            // the lookups below would find nothing taken.
            const QString key = day + QLatin1Char('_') + QString::number(number);
            const QString slot = day + QStringLiteral(" P") + QString::number(number);
            // The teacher is checked first and each taken slot adds one conflict, so a slot held
            // by both the teacher and the section is reported only as the teacher's.
            if (teacherSlots->contains(key)) {
                result.conflicts << slot + QStringLiteral(" — teacher already allocated");
                continue;
            }
            if (classSlots->contains(key)) {
                result.conflicts << slot + QStringLiteral(" — class section already allocated");
                continue;
            }
            const QString path = collection + QLatin1Char('/')
                + timetablePeriodId(schoolId, request.classId, request.sectionId, day, number);
            // With an empty subject the third slot of a day is stored as "Period 3".
            const QString periodSubject = subject.isEmpty() ? QStringLiteral("Period ") + QString::number(number) : subject;
            Json doc = Json::object();
            doc["schoolId"] = schoolId.toStdString();
            doc["classId"] = request.classId.toStdString();
            doc["teacherId"] = request.teacherId.toStdString();
            doc["day"] = day.toStdString();
            doc["period"] = QString::number(number).toStdString();
            doc["subject"] = periodSubject.toStdString();
            doc["room"] = room.toStdString();
            doc["createdAt"] = platform::cloud::serverTimestamp();
            // The period keys the timetable views read.
            doc["id"] = platform::documentpath::documentId(path).toStdString();
            // From here on the same values are stored again under the keys
            // timetablePeriodFromDocument looks up first. The subject text doubles as the subject
            // id, and the times stay empty because the request carries none.
            doc["sectionId"] = request.sectionId.toStdString();
            doc["subjectId"] = periodSubject.toStdString();
            doc["roomNumber"] = room.toStdString();
            doc["dayOfWeek"] = day.toStdString();
            doc["startTime"] = "";
            doc["endTime"] = "";
            platform::WriteOperation create;
            create.kind = platform::WriteOperation::Kind::Set;
            create.path = path;
            create.data = std::move(doc);
            // Makes the write a create: it holds only while no document has this path. Without it
            // a Set could replace a period another desk stored after the reads above.
            create.precondition = platform::WritePrecondition {false, {}, Json()};
            batch.write(std::move(create));
            // Counted before the commit, which is sound because a failed commit returns its
            // failure and not this result.
            ++result.created;
        }
    }
    // When all 36 slots (six days of six periods) are taken there is nothing to commit, and the
    // answer is still a success, with no period created and 36 conflicts.
    if (result.created > 0) {
        auto committed = co_await documents->commit(std::move(batch));
        if (!committed) {
            // A failed precondition gets its own message, which timetableGenerate compares to
            // decide on another try; other store errors are converted as usual and end the
            // generation.
            co_return fail(committed.error().is("failed-precondition") ? Failure(GenericFailure(kTimetableGeneratedElsewhere))
                                                                       : storeFailure(committed.error()));
        }
    }
    co_return result;
}


// The week's generation; a try that meets periods another desk generated since it read runs again, and then sees
// them as allocated.
QCoro::Task<Result<TimetableWeekResult>> timetableGenerate(std::shared_ptr<DocumentStore> documents,
                                                           TimetableWeekRequest request)
{
    // The loop has no condition of its own and ends only through the return below. The request is
    // passed by copy, since a later try needs it again.
    for (int attempt = 0;; ++attempt) {
        auto generated = co_await timetableGenerateOnce(documents, request);
        // Attempts count from 0, so there are at most three tries. If the third also collides, the
        // caller receives the "generated on another desk" failure.
        if (generated || attempt == 2 || generated.error().message() != kTimetableGeneratedElsewhere) {
            co_return generated;
        }
    }
}

} // namespace

// The school id is trimmed once here, so an id of blanks becomes empty and the reads fail with the
// no-school failure.
TimetableCalendarRepositoryImpl::TimetableCalendarRepositoryImpl(std::shared_ptr<DocumentStore> documents,
                                                                 QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

QCoro::Task<Result<std::vector<AcademicEvent>>> TimetableCalendarRepositoryImpl::getEvents()
{
    return guardedResult(timetableEvents(m_documents, m_schoolId));
}

QCoro::Task<Result<std::vector<TimetablePeriod>>> TimetableCalendarRepositoryImpl::getClassTimetable(QString classId,
                                                                                                   QString sectionId)
{
    // Class and section must both match, and they are compared as given, without trimming.
    return guardedResult(timetableRead(m_documents, m_schoolId,
                                 timetablePeriodsOf(m_schoolId)
                                     .whereEqualTo(QStringLiteral("classId"), classId.toStdString())
                                     .whereEqualTo(QStringLiteral("sectionId"), sectionId.toStdString())));
}

QCoro::Task<Result<std::vector<TimetablePeriod>>> TimetableCalendarRepositoryImpl::getTeacherTimetable(QString teacherId)
{
    return guardedResult(timetableRead(m_documents, m_schoolId,
                                 timetablePeriodsOf(m_schoolId)
                                     .whereEqualTo(QStringLiteral("teacherId"), teacherId.toStdString())));
}

// Independent of the repository class: the school comes from the request and is checked during
// generation.
QCoro::Task<Result<TimetableWeekResult>> generateTimetableWeek(std::shared_ptr<DocumentStore> documents,
                                                               TimetableWeekRequest request)
{
    return guardedResult(timetableGenerate(std::move(documents), std::move(request)));
}

} // namespace veltra::timetable_calendar
