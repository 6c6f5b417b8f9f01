/*
 * Reads and changes the records of one collection on behalf of one school. Reads hand raw
 * documents to the caller's reader, found either by a query on schoolId or by id with the school
 * checked afterwards. Changes to existing records go through a field change or a transaction, and
 * both carry the school along. New records are written as given apart from their two times, so
 * withSchool has to put the school in first, or list and get will not find them. Most store errors
 * and exceptions come back as failed results with the texts of the setup.
 */
#include "features/people/data/school_record_collection.h"

#include "core/enterprise/firestore_timeouts.h"
#include "core/sync/field_change.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::people {

namespace {

// A slash would turn the id into a deeper path: "a/b" would address collection/a/b instead of a
// record of this collection. Trimming serves the test only; an id with spaces around it is used as
// it stands.
bool schoolRecordUsableId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

// A missing document, one that is not an object and one whose schoolId is absent or not a string
// all count as not belonging to the school. The comparison is exact, case included.
bool schoolRecordOfSchool(const platform::DocumentSnapshot &doc, const QString &school)
{
    if (!doc.exists || !doc.data.is_object()) {
        return false;
    }
    const auto stored = doc.data.find("schoolId");
    return stored != doc.data.end() && stored->is_string() && QString::fromStdString(stored->get<std::string>()) == school;
}

// Every document of `paths` must exist and belong to `school`; then the update (or deletion) is buffered for
// each of them.
QCoro::Task<platform::PlatformResult<void>> schoolRecordTransaction(platform::Transaction &transaction, QStringList paths,
                                                                    QString school, bool remove, Json fields,
                                                                    QString notFound)
{
    // All reads and checks come before the first write. Firestore transactions require that order,
    // and a foreign record in third place then leaves the first two untouched.
    for (const QString &path : paths) {
        const auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        // A record of another school gets the same answer as a missing one, so the caller does not
        // learn that it exists.
        if (!schoolRecordOfSchool(*doc, school)) {
            co_return platform::platformError(QStringLiteral("not-found"), notFound);
        }
    }
    for (const QString &path : paths) {
        if (remove) {
            transaction.remove(path);
        } else {
            transaction.update(path, fields);
        }
    }
    co_return platform::PlatformResult<void> {};
}

} // namespace

// The school id is trimmed once here, so one made of blanks becomes empty and the methods treat it
// as no school.
SchoolRecordCollection::SchoolRecordCollection(std::shared_ptr<platform::DocumentStore> documents, QString schoolId,
                                               Setup setup)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
    , m_setup(std::move(setup))
{
}

// Does not check the id; callers run schoolRecordUsableId first.
QString SchoolRecordCollection::pathOf(const QString &id) const
{
    return m_setup.collection + QLatin1Char('/') + id;
}

QCoro::Task<Result<sync::StoredRecord>> SchoolRecordCollection::writeChange(QString id, std::optional<Json> opened, Json edited,
                                                              QString what)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(m_setup.noSchoolChange);
    }
    if (!schoolRecordUsableId(id)) {
        co_return fail(GenericFailure(m_setup.notFound));
    }
    try {
        sync::OnlineFieldChange change;
        change.documents = m_documents;
        change.path = pathOf(id);
        change.what = std::move(what);
        change.opened = std::move(opened);
        change.edited = std::move(edited);
        change.schoolId = m_schoolId;
        change.notFound = GenericFailure(m_setup.notFound);
        co_return co_await sync::writeFieldChange(std::move(change));
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Calls the reader once per document, in the order of the snapshot. The setup is read again after
// the wait, so this object must outlive the task.
QCoro::Task<Result<void>> SchoolRecordCollection::list(Reader read)
{
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return fail(ServerFailure(m_setup.noSchoolList));
    }
    try {
        auto documents = m_documents;
        const platform::Query query = platform::Query(m_setup.collection)
                                          .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString()));
        platform::PlatformResult<platform::QuerySnapshot> snapshot;
        if (m_setup.queryLimit) {
            snapshot = co_await enterprise::FirestoreTimeouts::get(documents, query, m_setup.queryLabel, *m_setup.queryLimit);
        } else {
            snapshot = co_await documents->runQuery(query);
        }
        if (!snapshot) {
            // When the setup's own time limit runs out, the message is passed on alone; other
            // errors keep their full text.
            if (m_setup.queryLimit && snapshot.error().is("deadline-exceeded")) {
                co_return fail(ServerFailure(snapshot.error().message));
            }
            co_return fail(ServerFailure(snapshot.error().toString()));
        }
        for (const auto &doc : snapshot->docs) {
            // The inner try keeps one malformed record from failing the whole list: it is logged
            // by id and skipped, and the rest are still read.
            try {
                read(doc.id, doc.data);
            } catch (const std::exception &error) {
                qWarning().noquote() << m_setup.skipLine + doc.id + QStringLiteral(": ") + QString::fromUtf8(error.what());
            }
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Without a school this answers not found, where list reports the missing school. An exception
// from the reader fails the call here, as there is no other record to go on with.
QCoro::Task<Result<void>> SchoolRecordCollection::get(QString id, Reader read)
{
    if (!schoolRecordUsableId(id) || m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(m_setup.notFound));
    }
    try {
        const auto doc = co_await m_documents->get(pathOf(id));
        if (!doc) {
            co_return fail(ServerFailure(doc.error().toString()));
        }
        // A read by id answers only a record of this school.
        if (!schoolRecordOfSchool(*doc, m_schoolId)) {
            co_return fail(GenericFailure(m_setup.notFound));
        }
        read(doc->id, doc->data);
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<QString>> SchoolRecordCollection::add(Json doc)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(ServerFailure(m_setup.noSchoolCreate));
    }
    try {
        // Both times are set by the server, replacing whatever the caller put there, so a wrong
        // desk clock does not matter.
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const auto added = co_await m_documents->add(m_setup.collection, std::move(doc));
        if (!added) {
            co_return fail(ServerFailure(added.error().toString()));
        }
        co_return platform::documentpath::documentId(*added);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Changes all the records or none: a single unusable id ends the call before the transaction
// starts. Each record gets the same fields, which are ignored when removing.
QCoro::Task<Result<void>> SchoolRecordCollection::write(QStringList ids, bool remove, Json fields)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(m_setup.noSchoolChange);
    }
    QStringList paths;
    for (const QString &id : ids) {
        if (!schoolRecordUsableId(id)) {
            co_return fail(GenericFailure(m_setup.notFound));
        }
        paths << pathOf(id);
    }
    try {
        const QString school = m_schoolId;
        const QString notFound = m_setup.notFound;
        // The handler owns copies of everything it needs, since a transaction may run it again
        // after a conflict.
        platform::TransactionHandler handler = [paths, school, remove, fields, notFound](platform::Transaction &transaction) {
            return schoolRecordTransaction(transaction, paths, school, remove, fields, notFound);
        };
        const auto committed = co_await m_documents->runTransaction(std::move(handler));
        if (!committed) {
            const auto &error = committed.error();
            // Code and text must both match, which singles out the refusal raised by
            // schoolRecordTransaction; a not-found with another text stays a server failure.
            if (error.is("not-found") && error.message == m_setup.notFound) {
                co_return fail(GenericFailure(m_setup.notFound));
            }
            co_return fail(ServerFailure(error.toString()));
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

// Overwrites schoolId but keeps a tenantId that is already filled in. Exceptions are not caught
// here and reach the awaiting caller.
QCoro::Task<Json> SchoolRecordCollection::withSchool(Json doc)
{
    const QString school = m_schoolId;
    if (school.isEmpty()) {
        co_return doc;
    }
    doc["schoolId"] = school.toStdString();
    const auto tenant = doc.find("tenantId");
    if (tenant != doc.end() && tenant->is_string() && !tenant->get<std::string>().empty()) {
        co_return doc;
    }
    // The school's tenant, when its document can be read; without it the record is written without one.
    auto documents = m_documents;
    const auto schoolDoc = co_await documents->get(QStringLiteral("schools/") + school);
    if (schoolDoc && schoolDoc->exists && schoolDoc->data.is_object()) {
        const auto stored = schoolDoc->data.find("tenantId");
        if (stored != schoolDoc->data.end() && stored->is_string() && !stored->get<std::string>().empty()) {
            doc["tenantId"] = *stored;
        }
    }
    co_return doc;
}

// Works on a copy. The document's id replaces any "id" field in the data, and data that is not an
// object yields a record with the id alone.
Json SchoolRecordCollection::withLocalDates(const QString &id, const Json &data, std::initializer_list<const char *> dateKeys)
{
    Json map = data.is_object() ? data : Json::object();
    map["id"] = id.toStdString();
    for (const char *key : dateKeys) {
        const auto it = map.find(key);
        if (it == map.end()) {
            continue;
        }
        // Values that are not timestamps, such as dates already stored as text, stay as they are.
        if (const auto stamp = platform::cloud::asTimestamp(*it)) {
            *it = stamp->toLocalIso().toStdString();
        }
    }
    return map;
}

// An invalid date is stored as 1970-01-01 00:00 UTC, so the field always holds a timestamp.
Json SchoolRecordCollection::timestamp(const QDateTime &date)
{
    return platform::cloud::timestampValue(
        Timestamp::fromDateTime(date.isValid() ? date : QDateTime::fromSecsSinceEpoch(0, Qt::UTC)));
}

Json SchoolRecordCollection::serverTime()
{
    return platform::cloud::serverTimestamp();
}

// Serves archiving and restoring alike, and both count as an update of the record.
Json SchoolRecordCollection::archivedFields(bool archived)
{
    return Json {{"archived", archived}, {"updatedAt", platform::cloud::serverTimestamp()}};
}

} // namespace veltra::people
