#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
}
namespace veltra::sync {
struct StoredRecord;
}

namespace veltra::people {

// The records of one school in one cloud collection (teachers, parents, staff), read and written directly:
// a list is the school's documents of one query; a read by id answers only a document of the school; writes by
// id run in one transaction that first checks that every document exists and is the school's, then changes
// all of them or none. Another school's record is `notFound`, as a missing one is. Every call answers a
// Failure or its value and never throws: an exception becomes a ServerFailure with its text.
class SchoolRecordCollection
{
public:
    struct Setup
    {
        QString collection;
        // The GenericFailure of a missing record, or one of another school.
        QString notFound;
        // The ServerFailure of a list or a create without a school.
        QString noSchoolList;
        QString noSchoolCreate;
        // What a change without a school answers.
        Failure noSchoolChange;
        // A list waits at most this long (a ServerFailure after); none waits as long as the query takes.
        std::optional<std::chrono::milliseconds> queryLimit;
        // How the time limit names the query.
        QString queryLabel;
        // The console line of a document that does not read as a record, before its id.
        QString skipLine;
    };
    using Reader = std::function<void(const QString &id, const Json &data)>;

    SchoolRecordCollection(std::shared_ptr<platform::DocumentStore> documents, QString schoolId, Setup setup);

    const QString &schoolId() const { return m_schoolId; }
    const std::shared_ptr<platform::DocumentStore> &documents() const { return m_documents; }

    // Hands every document of the school to `read`; a document it throws for is skipped with a console line.
    QCoro::Task<Result<void>> list(Reader read);
    // Hands the school's document `id` to `read`.
    QCoro::Task<Result<void>> get(QString id, Reader read);
    // Adds `doc` with server creation and update times; the new document's id.
    QCoro::Task<Result<QString>> add(Json doc);
    // An edit of the school's document `id` made from the copy a form opened (`opened`; none: the stored copy) to
    // `edited`, both in the document's form: only the fields it changed are written (sync/field_change.h), a field
    // another desk changed meanwhile refuses the save (`what` names the record in the message). Answers the stored
    // document with the change.
    QCoro::Task<Result<sync::StoredRecord>> writeChange(QString id, std::optional<Json> opened, Json edited, QString what);
    // Updates every document of `ids` with `fields`, or deletes them (`remove`).
    QCoro::Task<Result<void>> write(QStringList ids, bool remove, Json fields);
    // `doc` with the school's "schoolId" and, unless it has one, the school's "tenantId" when the school's
    // document can be read (else none).
    QCoro::Task<Json> withSchool(Json doc);

    // `data` as a record's JSON form: "id" = the document id, cloud time stamps of `dateKeys` as local ISO text.
    static Json withLocalDates(const QString &id, const Json &data, std::initializer_list<const char *> dateKeys);
    // The cloud time stamp of `date`; the epoch when it is not valid.
    static Json timestamp(const QDateTime &date);
    // The server time stamp (resolved when written).
    static Json serverTime();
    // {"archived": archived, "updatedAt": server time}.
    static Json archivedFields(bool archived);

private:
    QString pathOf(const QString &id) const;

    std::shared_ptr<platform::DocumentStore> m_documents;
    QString m_schoolId;
    Setup m_setup;
};

} // namespace veltra::people
