/*
 * Keeps student records as documents in the cloud store and answers with domain students or a
 * Failure. Documents become students in studentFromDocument and go back through documentOf; both
 * need the school's class ids, so classDocumentIds runs before either. Custom fields travel
 * outside the Student: reading a document puts them into the shared EntityExtrasStore under the
 * student's id, and writing takes them from there. Edits pass through writeChange, the single
 * archive flag through setArchived, and the bulk calls commit all their students in one
 * transaction or batch.
 */
#include "features/students/data/student_repository_impl.h"

#include "core/database/entity_json_codec.h"
#include "core/desktop/import/entity_extras_store.h"
#include "core/enterprise/firestore_timeouts.h"
#include "core/sync/conflict_resolver_strategy.h"
#include "core/sync/field_change.h"
#include "features/students/data/student_dto.h"
#include "features/students/domain/student_class_key.h"
#include "features/students/domain/student_list_rules.h"
#include "veltra/foundation/guarded_result.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::students {

using platform::DocumentStore;

namespace {

QString cloudStudentPath(const QString &id)
{
    return QString::fromLatin1(kStudentsCollection) + QLatin1Char('/') + id;
}

bool cloudUsableId(const QString &id)
{
    // A slash would add a segment to the path: "a/b" gives three segments where a student document
    // has two. The callers test the id before they build a path from it.
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/'));
}

Json cloudCustomFields(const QString &studentId)
{
    Json fields = Json::object();
    // The values come from the shared extras store, not from the Student, so whatever is stored
    // under this id at the time of the call is what gets written.
    for (const auto &[key, value] : desktop::EntityExtrasStore::instance().all(studentId)) {
        fields[key.toStdString()] = value;
    }
    return fields;
}

Json cloudTimestampOf(const QDateTime &date)
{
    // An invalid date is written as the unknown-date value, so the field holds a timestamp even
    // when no date was entered.
    return platform::cloud::timestampValue(Timestamp::fromDateTime(date.isValid() ? date : unknownStudentDate()));
}

Failure cloudFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

// A change to a student the back end no longer holds: another desk deleted it meanwhile.
Failure cloudChangeFailure(const platform::PlatformError &error)
{
    // Only "not-found" gets the message about another desk; any other error keeps its own text
    // through cloudFailure.
    if (error.is("not-found")) {
        return ServerFailure(QStringLiteral("This student was deleted on another desk."));
    }
    return cloudFailure(error);
}


} // namespace

StudentRepositoryImpl::StudentRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

// Collects the document ids of the school's classes, which StudentClassKey::storedForm needs to
// bring a class value into its stored form. An empty school gives an empty set without a query.
QCoro::Task<QSet<QString>> StudentRepositoryImpl::classDocumentIds(QString schoolId)
{
    QSet<QString> ids;
    if (schoolId.isEmpty()) {
        co_return ids;
    }
    const auto snapshot = co_await m_documents->runQuery(
        platform::Query(QStringLiteral("classes")).whereEqualTo(QStringLiteral("schoolId"), Json(schoolId.toStdString())));
    if (!snapshot) {
        // A failed query is only logged and gives an empty set, so reading or saving students goes
        // on; callers cannot tell this from a school without classes.
        qDebug().noquote() << QStringLiteral("[StudentRepo] classes unreadable: ") + snapshot.error().toString();
        co_return ids;
    }
    for (const auto &doc : snapshot->docs) {
        ids.insert(doc.id);
    }
    co_return ids;
}

Student StudentRepositoryImpl::studentFromDocument(const QString &id, const Json &data, const QSet<QString> &classIds)
{
    // Works on a copy, since the id, class and custom fields are changed below; data that is not
    // an object counts as an empty record.
    Json map = data.is_object() ? data : Json::object();
    // The id comes from the document's name, because documentOf leaves it out of the stored
    // fields.
    map["id"] = id.toStdString();
    if (const auto it = map.find("classId"); it != map.end() && !it->is_null()) {
        // A class stored as something other than text is turned into its JSON text first: the
        // number 12 becomes "12". A missing or null class is left as it is.
        const QString stored = StudentClassKey::storedForm(QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump()), classIds);
        *it = stored.toStdString();
    }
    // Custom fields have no typed form: a cloud value among them is read back here, where the document
    // comes from the back end, so that every later write of the student stores plain values.
    if (const auto custom = map.find("customFields"); custom != map.end()) {
        database::EntityJsonCodec::normalizeInPlace(*custom);
    }
    Student student = StudentJsonMapper::fromLooseMap(map).toDomain();
    // Must follow the normalizing above, so that the store receives plain values. This is a side
    // effect of each read: the values the document carries are handed to the store under this
    // student's id.
    desktop::EntityExtrasStore::instance().putAllFromDoc(student.id, map);
    return student;
}

// Builds the fields to store, starting from the DTO and replacing what the cloud keeps in another
// form: the class in its stored form and both dates as timestamps.
Json StudentRepositoryImpl::documentOf(const Student &student, const QSet<QString> &classIds) const
{
    Json doc = StudentDto::fromDomain(student).toJson();
    doc.erase("id");
    doc["classId"] = StudentClassKey::storedForm(student.classId, classIds).toStdString();
    doc["dateOfBirth"] = cloudTimestampOf(student.dateOfBirth);
    doc["admissionDate"] = cloudTimestampOf(student.admissionDate);
    const Json custom = cloudCustomFields(student.id);
    // Without custom values in the store the key is not set here; writeChange adds an empty map
    // itself where it needs one.
    if (!custom.empty()) {
        doc["customFields"] = custom;
    }
    return doc;
}

// Asks the back end for the students by school alone; the other criteria of the query are applied
// in memory by studentFilteredPage. Each call therefore reads all the school's students, even for
// a single page.
QCoro::Task<Result<std::vector<Student>>> StudentRepositoryImpl::getStudents(StudentQueryParams query)
{
    const QString school = query.schoolId.value_or(QString()).trimmed();
    if (school.isEmpty()) {
        co_return fail(ServerFailure(kStudentNoSchool));
    }
    try {
        const auto classIds = co_await classDocumentIds(school);
        const auto snapshot = co_await enterprise::FirestoreTimeouts::get(
            m_documents,
            platform::Query(QString::fromLatin1(kStudentsCollection))
                .whereEqualTo(QStringLiteral("schoolId"), Json(school.toStdString())),
            QStringLiteral("students"));
        if (!snapshot) {
            // A timeout passes its message on unchanged, without the query details that the other
            // errors get.
            if (snapshot.error().is("deadline-exceeded")) {
                co_return fail(ServerFailure(snapshot.error().message));
            }
            co_return fail(ServerFailure(QStringLiteral("Students query failed on collection `students` where schoolId==")
                                         + school + QStringLiteral(": ") + snapshot.error().toString()));
        }
        std::vector<Student> students;
        students.reserve(snapshot->docs.size());
        for (const auto &doc : snapshot->docs) {
            // The inner try keeps one unreadable document from failing the whole list: it is
            // logged and left out of the result.
            try {
                students.push_back(studentFromDocument(doc.id, doc.data, classIds));
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("[StudentRepo] skip doc ") + doc.id + QStringLiteral(": ")
                        + QString::fromUtf8(error.what());
            }
        }
        StudentListRules rules;
        rules.customValues = desktop::EntityExtrasStore::valueTexts;
        // Class values met while filtering get the same stored form as the students' classes, so
        // both sides compare alike. The ids are captured by value, so the function does not depend
        // on this local variable.
        rules.classForm = [classIds](const QString &value) { return StudentClassKey::storedForm(value, classIds); };
        co_return studentFilteredPage(std::move(students), query, rules);
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Student>> StudentRepositoryImpl::getStudentById(QString id)
{
    if (!cloudUsableId(id) || m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    try {
        const auto doc = co_await m_documents->get(cloudStudentPath(id));
        if (!doc) {
            // A refused read answers the same as a missing student; other errors, such as a lost
            // connection, stay server failures.
            if (doc.error().is("permission-denied") || doc.error().is("not-found")) {
                co_return fail(GenericFailure(kStudentNotFound));
            }
            co_return fail(cloudFailure(doc.error()));
        }
        if (!doc->exists) {
            co_return fail(GenericFailure(kStudentNotFound));
        }
        const auto classIds = co_await classDocumentIds(m_schoolId);
        Student student = studentFromDocument(doc->id, doc->data, classIds);
        // The path names no school, so the school is checked on the record itself; a student of
        // another school answers as not found.
        if (student.schoolId != m_schoolId) {
            co_return fail(GenericFailure(kStudentNotFound));
        }
        co_return student;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Student>> StudentRepositoryImpl::createStudent(Student student)
{
    const QString school = student.schoolId.trimmed();
    if (school.isEmpty() || school == QLatin1String("school_1")) {
        co_return fail(ServerFailure(kStudentInvalidSchool));
    }
    try {
        const auto classIds = co_await classDocumentIds(school);
        // The custom fields are looked up under the id the caller passed in, as the new document
        // id does not exist yet.
        Json doc = documentOf(student, classIds);
        doc["schoolId"] = school.toStdString();
        doc["academicYearId"] = student.academicYearId.toStdString();
        doc["createdAt"] = platform::cloud::serverTimestamp();
        doc["updatedAt"] = platform::cloud::serverTimestamp();
        const auto schoolDoc = co_await m_documents->get(QStringLiteral("schools/") + school);
        // The tenant is copied from the school's document when it is a non-empty text. If that
        // document is missing or cannot be read, the student is still created, without a tenant
        // set here.
        if (schoolDoc && schoolDoc->exists) {
            const auto tenant = schoolDoc->data.find("tenantId");
            if (tenant != schoolDoc->data.end() && tenant->is_string() && !tenant->get<std::string>().empty()) {
                doc["tenantId"] = *tenant;
            }
        }
        const auto added = co_await m_documents->add(QString::fromLatin1(kStudentsCollection), doc);
        if (!added) {
            co_return fail(cloudFailure(added.error()));
        }
        // The answer is the caller's student with the new id, the last part of the added path; the
        // stored document is not read back.
        Student stored = student;
        stored.id = platform::documentpath::documentId(*added);
        co_return stored;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<Student>> StudentRepositoryImpl::updateStudent(Student student)
{
    // With no opened copy, change.opened stays unset and the edited record is weighed against the
    // stored one alone.
    return guardedResult(writeChange(std::nullopt, std::move(student)));
}

QCoro::Task<Result<Student>> StudentRepositoryImpl::updateStudentFrom(Student opened, Student edited)
{
    return guardedResult(writeChange(std::move(opened), std::move(edited)));
}

QString StudentRepositoryImpl::changedElsewhereMessage(const Json &conflicts)
{
    return sync::FieldMergeStrategy::changedElsewhereMessage(QStringLiteral("student"), conflicts);
}

QCoro::Task<Result<Student>> StudentRepositoryImpl::updateStudentFromForm(Student opened, Json openedCustom, Student edited)
{
    return guardedResult(writeChange(std::move(opened), std::move(edited), std::move(openedCustom)));
}

// Turns an edit into a field change for sync::writeFieldChange and answers with the student read
// from the resulting document. The three public update calls differ only in whether they bring an
// opened copy and the custom values it opened with.
QCoro::Task<Result<Student>> StudentRepositoryImpl::writeChange(std::optional<Student> opened, Student edited,
                                                                std::optional<Json> openedCustom)
{
    if (!cloudUsableId(edited.id)) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    const auto classIds = co_await classDocumentIds(edited.schoolId.trimmed());
    sync::OnlineFieldChange change;
    change.documents = m_documents;
    change.path = cloudStudentPath(edited.id);
    change.what = QStringLiteral("student");
    change.edited = documentOf(edited, classIds);
    if (opened) {
        // Both sides are built with the same class ids, so two spellings of one class that share a
        // stored form do not look like an edit.
        change.opened = documentOf(*opened, classIds);
    }
    // documentOf filled the custom fields of both sides from the same store, which holds only the
    // present values. The opening values therefore have to come from the caller, and the form's
    // new values must be in the store before this call.
    if (change.opened && openedCustom && openedCustom->is_object()) {
        // Each custom key the form changed goes with its value when the form opened.
        (*change.opened)["customFields"] = *openedCustom;
        // When the form cleared its last custom value, the edited side has no map. An empty one
        // lets opened {"house": "Red"} be compared with {}, key by key.
        if (!change.edited.contains("customFields")) {
            change.edited["customFields"] = Json::object();
        }
    } else if (change.opened) {
        // An edit from an opened copy without the custom values it opened with (a promotion, a transfer) changes
        // none of them: they stay as the back end holds them.
        change.opened->erase("customFields");
        change.edited.erase("customFields");
    }
    // Without an opened copy each custom key is weighed as the other fields are, against the stored record.
    if (opened && opened->email != edited.email) {
        // The office wrote the record's address itself: the one an admission gave it no longer stands apart.
        change.alsoWritten[kAdmissionEmailField] = platform::cloud::deleteField();
    }
    const auto written = co_await sync::writeFieldChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    // Uses the document the write answered with, not the edited input, and this also hands its
    // custom values to the extras store.
    co_return studentFromDocument(edited.id, written->document, classIds);
}

QCoro::Task<Result<void>> StudentRepositoryImpl::setArchived(QString id, bool archived)
{
    if (!cloudUsableId(id)) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    // The flag only, on the record as the back end holds it (held to the version read).
    sync::StoredChange change;
    change.documents = m_documents;
    change.path = cloudStudentPath(id);
    change.what = QStringLiteral("student");
    // The stored record passed in is not looked at: the flag is set to the wanted value whatever
    // it was before, so archiving twice ends in the same state.
    change.fieldsOf = [archived](const Json &) -> Result<Json> { return Json {{"archived", archived}}; };
    const auto written = co_await sync::writeStoredChange(std::move(change));
    if (!written) {
        co_return fail(written.error());
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> StudentRepositoryImpl::archiveStudent(QString id)
{
    return guardedResult(setArchived(std::move(id), true));
}

QCoro::Task<Result<void>> StudentRepositoryImpl::restoreStudent(QString id)
{
    return guardedResult(setArchived(std::move(id), false));
}

QCoro::Task<Result<void>> StudentRepositoryImpl::deleteStudent(QString id)
{
    if (!cloudUsableId(id)) {
        co_return fail(GenericFailure(kStudentNotFound));
    }
    try {
        const auto removed = co_await m_documents->remove(cloudStudentPath(id));
        if (!removed) {
            co_return fail(cloudFailure(removed.error()));
        }
        co_return Result<void> {};
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

namespace {

// One try of a bulk archive or restore: every student is read, then its flag written held to the version read
// (the transaction's); a student deleted meanwhile fails the whole step.
QCoro::Task<platform::PlatformResult<void>> bulkArchivedAttempt(platform::Transaction &transaction, QStringList paths,
                                                                bool archived)
{
    // All reads come before the first update, as a Firestore transaction requires. A missing
    // student thus ends the attempt before any change has been queued.
    for (const QString &path : paths) {
        const auto doc = co_await transaction.get(path);
        if (!doc) {
            co_return std::unexpected(doc.error());
        }
        if (!doc->exists) {
            co_return platform::platformError(QStringLiteral("not-found"), QStringLiteral("No document to update: ") + path);
        }
    }
    for (const QString &path : paths) {
        transaction.update(path, Json {{"archived", archived}, {"updatedAt", platform::cloud::serverTimestamp()}});
    }
    co_return platform::PlatformResult<void> {};
}

} // namespace

// kind: 0 archive, 1 restore, 2 delete. All or nothing.
QCoro::Task<Result<void>> StudentRepositoryImpl::bulk(QStringList ids, int kind)
{
    // All ids are checked before anything is sent, so one unusable id refuses the whole list.
    QStringList paths;
    for (const QString &id : ids) {
        if (!cloudUsableId(id)) {
            co_return fail(GenericFailure(kStudentNotFound));
        }
        paths << cloudStudentPath(id);
    }
    platform::PlatformResult<void> committed;
    if (kind == 2) {
        // Deleting needs nothing from the records, so a write batch is enough; archive and restore
        // read each student first and need a transaction.
        platform::WriteBatch batch;
        for (const QString &path : paths) {
            batch.remove(path);
        }
        committed = co_await m_documents->commit(std::move(batch));
    } else {
        const bool archived = kind == 0;
        // The lambda only starts the coroutine and is not one itself: the paths and the flag are
        // copied into the coroutine's own frame, so a running attempt does not depend on the
        // lambda's captures. The transaction is passed by reference and must outlive the attempt.
        platform::TransactionHandler handler = [paths, archived](platform::Transaction &transaction) {
            return bulkArchivedAttempt(transaction, paths, archived);
        };
        committed = co_await m_documents->runTransaction(std::move(handler));
    }
    if (!committed) {
        co_return fail(cloudChangeFailure(committed.error()));
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> StudentRepositoryImpl::bulkArchive(QStringList ids)
{
    return guardedResult(bulk(std::move(ids), 0));
}

QCoro::Task<Result<void>> StudentRepositoryImpl::bulkRestore(QStringList ids)
{
    return guardedResult(bulk(std::move(ids), 1));
}

QCoro::Task<Result<void>> StudentRepositoryImpl::bulkDelete(QStringList ids)
{
    return guardedResult(bulk(std::move(ids), 2));
}

} // namespace veltra::students
