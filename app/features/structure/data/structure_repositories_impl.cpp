/*
 * Serves schools, academic years, classes, sections and subjects out of a DocumentStore, reading
 * stored documents into domain records through the DTOs and writing them back as JSON. Years,
 * classes and subjects carry their school's id, so one set of templates over OwnedCollection
 * serves all three; a section belongs to a school only through its class, so its functions read
 * that class first. Updates take the copy the form opened beside the edited one and meet in
 * structureWriteChange. Except for schools, the public methods stop on an empty school id, then
 * pass a free coroutine to guardedResult.
 */
#include "features/structure/data/structure_repositories_impl.h"

#include "features/structure/data/detail/structure_store_access.h"
#include "features/structure/data/structure_dtos.h"
#include "core/sync/field_change.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::structure {

using namespace detail;
using platform::DocumentStore;
using platform::Query;

namespace {

// Upper bound of every list answer. It goes into the queries of years, classes, subjects and
// sections, while the school list and the sections of all classes are also cut to it in memory.
// The search text is matched after a query was limited, so there it looks through at most 500
// fetched records.
constexpr int kStructureListLimit = 500;

// Answer of the get calls for an unusable id, a missing document and a record of another school
// alike, so the caller cannot tell these cases apart.
Failure structureNotFound()
{
    return UnknownFailure(QStringLiteral("Not found"));
}

// Refusal when the stored record belongs to another school. Updates, deletes and the section list
// name the record's path this way, where the get calls answer structureNotFound.
Failure structureOtherSchool(const char *collection, const QString &id)
{
    return ServerFailure(QStringLiteral("permission-denied: ") + structurePath(collection, id)
                         + QStringLiteral(" belongs to another school"));
}

// Refusal when the record handed in, not the stored one, carries a school id other than the
// repository's. The message quotes that id as it was handed in, untrimmed.
Failure structureWrongOwner(const char *collection, const QString &schoolId)
{
    return ServerFailure(QStringLiteral("permission-denied: a record of ") + QString::fromLatin1(collection)
                         + QStringLiteral(" must carry the signed-in school's id, not \"") + schoolId
                         + QStringLiteral("\""));
}

// Refusal for a list of years or subjects whose parent id is not the repository's school; the
// school is the only parent those two lists accept.
Failure structureOtherParent(const QString &schoolId)
{
    return ServerFailure(QStringLiteral("permission-denied: the school \"") + schoolId
                         + QStringLiteral("\" is not the signed-in user's school"));
}

// Used by updates and deletes, where an unusable id is an error of the call; the get calls answer
// "not found" for the same id.
Failure structureInvalidId(const QString &id)
{
    return ServerFailure(QStringLiteral("invalid-argument: not a document id: \"") + id + QLatin1Char('"'));
}

// The document data with the document id under "id" (the id wins over an "id" field).
Json structureRecordMap(const platform::DocumentSnapshot &doc)
{
    // Data that is not an object is replaced by an empty one, because setting a key on a JSON
    // array or string throws. Such a record is then read with nothing but its id.
    Json map = doc.data.is_object() ? doc.data : Json::object();
    map["id"] = doc.id.toStdString();
    return map;
}

// Substring test without regard to case; no search text or an empty one lets every record through.
// Example: "Grade 10" matches "grade" and "E 1" but not "grade10". The search text is not trimmed,
// so a single space matches only texts that contain a space.
bool structureMatches(const QString &text, const std::optional<QString> &search)
{
    return !search || search->isEmpty() || text.toLower().contains(search->toLower());
}

// The reads and writes shared by the school-owned collections (academic years, classes, subjects).
template<typename Record> struct OwnedCollection
{
    std::shared_ptr<DocumentStore> documents;
    // Must arrive trimmed and not empty: the checks trim only the other side of the comparison,
    // and an empty id would equal that of a record whose "schoolId" is blank. The repository
    // constructors trim it, and the public methods answer before an OwnedCollection is built when
    // it is empty.
    QString schoolId;
    // Only the pointer is kept, also inside a lambda of ownedUpdate, so the text must outlive the
    // running coroutines. The callers pass the constants of `collections`.
    const char *collection;
    // Expects the document id under "id" in the map, which is why documents go through
    // structureRecordMap or get the key set by hand first.
    Result<Record> (*read)(const Json &map);
    // Makes the document to store, and also the common shape in which ownedUpdate compares the
    // opened, edited and stored copies. A field it leaves out takes no part in that comparison.
    Json (*write)(const Record &record);
};

// Runs the query as given and reads each document. It makes no school check of its own, so the
// caller must have bound the query to the school's id. Parameters are taken by value, as in the
// other coroutines here, because a reference could outlive its object once the coroutine is
// suspended.
template<typename Record>
QCoro::Task<Result<std::vector<Record>>> ownedList(OwnedCollection<Record> owned, Query query)
{
    auto snapshot = co_await runStructureQuery(owned.documents, std::move(query));
    if (!snapshot) {
        co_return fail(snapshot.error());
    }
    std::vector<Record> records;
    for (const auto &doc : snapshot->docs) {
        auto record = owned.read(structureRecordMap(doc));
        if (!record) {
            // One unreadable record fails the whole list, so a list never comes back short without
            // notice. structureGetSchools differs: it skips such documents.
            co_return fail(record.error());
        }
        records.push_back(std::move(*record));
    }
    co_return records;
}

// Reads one record by id and gives it out only when the stored school id is the repository's; a
// failed read keeps its own failure and is not turned into "not found".
template<typename Record> QCoro::Task<Result<Record>> ownedGet(OwnedCollection<Record> owned, QString id)
{
    // Checked before a path is built from it, so an unusable id never reaches the store.
    if (!isUsableDocumentId(id)) {
        co_return fail(structureNotFound());
    }
    auto doc = co_await getStructureDocument(owned.documents, structurePath(owned.collection, id));
    if (!doc) {
        co_return fail(doc.error());
    }
    // Decided on the raw document, before it is read into a record, so a foreign record that could
    // not be read is still only "not found".
    if (!doc->exists || fieldText(doc->data, "schoolId").trimmed() != owned.schoolId) {
        co_return fail(structureNotFound());
    }
    co_return owned.read(structureRecordMap(*doc));
}

// Stores a new record and answers it with its new id. An id the caller had set is overwritten, so
// a create cannot land on an existing record through it.
template<typename Record> QCoro::Task<Result<Record>> ownedCreate(OwnedCollection<Record> owned, Record record)
{
    if (record.schoolId.trimmed() != owned.schoolId) {
        co_return fail(structureWrongOwner(owned.collection, record.schoolId));
    }
    // The path is taken from the store before the write, so the id is already in the record when
    // the document is made from it and the answer matches what was stored.
    const QString path = owned.documents->newDocumentPath(QString::fromLatin1(owned.collection));
    record.id = platform::documentpath::documentId(path);
    auto written = co_await owned.documents->set(path, owned.write(record));
    if (!written) {
        co_return fail(storeFailure(written.error()));
    }
    co_return record;
}

// The stored document must be missing or the school's own.
template<typename Record>
QCoro::Task<Result<Unit>> ownedCheckStored(OwnedCollection<Record> owned, QString id)
{
    if (!isUsableDocumentId(id)) {
        co_return fail(structureInvalidId(id));
    }
    auto doc = co_await getStructureDocument(owned.documents, structurePath(owned.collection, id));
    if (!doc) {
        co_return fail(doc.error());
    }
    // A missing document passes, so deleting a record that is already gone goes on to the store's
    // remove; only a document with a different school id is refused.
    if (doc->exists && fieldText(doc->data, "schoolId").trimmed() != owned.schoolId) {
        co_return fail(structureOtherSchool(owned.collection, id));
    }
    co_return Unit {};
}

// Writes what the form changed from `opened` (the document as `write` makes it of the copy the form opened) to
// `edited`, held to the version read: another desk's change of another field stays, the same field changed there
// refuses the save with the other value. `heldTo` checks the stored document first (the school's own). `asForm` is
// the stored document as a form shows it (an older key name or a number where the form has text): a field the edit
// changed whose stored value still reads as the form showed it is weighed against the stored value itself. Answers
// the stored document with the change laid over it.
QCoro::Task<Result<sync::StoredRecord>> structureWriteChange(std::shared_ptr<DocumentStore> documents, QString path, QString what,
                                               Json opened, Json edited,
                                               std::function<std::optional<Failure>(const Json &stored)> heldTo,
                                               std::function<Json(const Json &stored)> asForm)
{
    sync::StoredChange change;
    change.documents = std::move(documents);
    change.path = std::move(path);
    // Copied rather than moved, because the lambda below captures `what` again.
    change.what = what;
    // Gets the stored document and answers the fields to write or the reason to refuse. Its
    // captures are copies and are not changed by a call, so a repeated call with the same stored
    // document starts from the same values.
    change.fieldsOf = [opened, edited, what, heldTo, asForm](const Json &stored) -> Result<Json> {
        // Comes first, so a record of another school is refused before its values are compared and
        // could show up in a refusal message. An empty `heldTo` skips the step.
        if (heldTo) {
            if (auto refused = heldTo(stored)) {
                return fail(std::move(*refused));
            }
        }
        // A working copy: the loop rewrites values in it, and the captured `opened` cannot be
        // changed inside this lambda.
        Json before = opened;
        const Json shown = asForm ? asForm(stored) : stored;
        for (auto &[key, value] : before.items()) {
            const auto after = edited.find(key);
            const auto read = shown.find(key);
            // Example: the number 123 is stored and the form showed "123". An edit to "456" puts
            // the number 123 into `before`, so the difference between number and text does not
            // pass for a change made on another desk. Had the stored value become 789, shown as
            // "789", `before` would keep "123" and the difference would stay for fieldsToWrite to
            // weigh.
            if (after != edited.end() && *after != value && read != shown.end() && *read == value) {
                const auto raw = stored.find(key);
                // Null stands for a key the stored document lacks, as when the form's value came
                // from an older key name or from a default.
                value = raw != stored.end() ? *raw : Json();
            }
        }
        return sync::fieldsToWrite(before, edited, stored, what);
    };
    co_return co_await sync::writeStoredChange(std::move(change));
}

// Saves an edit of an owned record and answers the record as stored afterwards. The school id is
// checked twice: here on the edited copy, and in `heldTo` on the stored document, since the copy
// in hand says nothing about who owns what is stored.
template<typename Record>
QCoro::Task<Result<Record>> ownedUpdate(OwnedCollection<Record> owned, Record opened, Record record, QString what)
{
    if (record.schoolId.trimmed() != owned.schoolId) {
        co_return fail(structureWrongOwner(owned.collection, record.schoolId));
    }
    if (!isUsableDocumentId(record.id)) {
        co_return fail(structureInvalidId(record.id));
    }
    const char *collection = owned.collection;
    const QString id = record.id;
    const QString school = owned.schoolId;
    // Named before the co_await: GCC 12 destroys a temporary of a co_await expression twice.
    std::function<std::optional<Failure>(const Json &)> heldTo = [collection, id, school](const Json &stored) -> std::optional<Failure> {
        if (fieldText(stored, "schoolId").trimmed() != school) {
            return structureOtherSchool(collection, id);
        }
        return std::nullopt;
    };
    // Sends the stored document through the same read and write as the form's copies, so the three
    // can be compared key by key. When it cannot be read, the stored data is compared as it is.
    std::function<Json(const Json &)> asForm = [owned, id](const Json &stored) {
        Json map = stored;
        map["id"] = id.toStdString();
        const auto read = owned.read(map);
        return read ? owned.write(*read) : stored;
    };
    QString path = structurePath(owned.collection, record.id);
    Json before = owned.write(opened);
    // `record` is written from but not moved, because it is still needed as the fallback answer at
    // the end.
    Json after = owned.write(record);
    auto written = co_await structureWriteChange(owned.documents, std::move(path), std::move(what), std::move(before),
                                                 std::move(after), std::move(heldTo), std::move(asForm));
    if (!written) {
        co_return fail(written.error());
    }
    // The record as it now stands (another desk's changes kept), as the list reads it.
    Json map = std::move(written->document);
    map["id"] = id.toStdString();
    auto saved = owned.read(map);
    // The write has already gone through at this point, so a merged document that cannot be read
    // is no failure of the save: the caller gets back the record it sent.
    co_return saved ? *saved : record;
}

// Looks at the stored document before removing it, because remove is given only a path and the
// owner has to be known first.
template<typename Record> QCoro::Task<Result<Unit>> ownedDelete(OwnedCollection<Record> owned, QString id)
{
    auto checked = co_await ownedCheckStored(owned, id);
    if (!checked) {
        co_return fail(checked.error());
    }
    auto removed = co_await owned.documents->remove(structurePath(owned.collection, id));
    if (!removed) {
        co_return fail(storeFailure(removed.error()));
    }
    co_return Unit {};
}

// Has the signature of OwnedCollection::read, so its address can be handed to the templates; the
// same holds for the class and subject readers.
Result<AcademicYear> structureReadYear(const Json &map)
{
    return AcademicYearDto::fromJson(map).toDomain();
}
Result<ClassEntity> structureReadClass(const Json &map)
{
    return ClassDto::fromJson(map).toDomain();
}
Result<Subject> structureReadSubject(const Json &map)
{
    auto dto = SubjectDto::fromJson(map);
    if (!dto) {
        return fail(dto.error());
    }
    return dto->toDomain();
}

// The parent id of a list query, when one is given.
std::optional<QString> structureParent(const StructureQueryParams &query)
{
    // A parent id of spaces only counts as none given, so the list then covers the whole school
    // and does not look for a blank parent.
    if (!query.parentId || query.parentId->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return query.parentId->trimmed();
}

// A failed call when there is no school to serve.
template<typename T> QCoro::Task<Result<T>> structureNoSchool()
{
    // Being a coroutine, it lets the public methods, which are plain functions, answer this
    // failure in the same Task type as a real read. No store call is made.
    co_return fail(missingSchoolFailure());
}

// The school's view of a stored school document: texts filled, older key names accepted.
Json structureSchoolMap(const platform::DocumentSnapshot &doc)
{
    const Json &data = doc.data;
    Json map = Json::object();
    map["id"] = doc.id.toStdString();
    const auto text = [&data](const char *key) { return fieldText(data, key).toStdString(); };
    // Null counts as absent, so the fallbacks below also apply to keys stored as null, while an
    // empty string counts as present. The pointer leads into the snapshot's data and is good only
    // as long as `doc` is.
    const auto present = [&data](const char *key) -> const Json * {
        const auto found = data.find(key);
        return found == data.end() || found->is_null() ? nullptr : &*found;
    };
    map["schoolCode"] = text("schoolCode");
    // First "schoolName", then "name", then a fixed text. Example: a null "schoolName" beside the
    // name "Hill" gives "Hill", but an empty "schoolName" is present and stays empty.
    if (const Json *name = present("schoolName")) {
        map["schoolName"] = *name;
    } else if (const Json *other = present("name")) {
        map["schoolName"] = *other;
    } else {
        map["schoolName"] = "Unnamed School";
    }
    for (const char *key : {"board", "address", "city", "state", "country", "pincode", "phone"}) {
        map[key] = text(key);
    }
    // The school's contact as the office set it in its profile ("contactPhone", "contactEmail"), else as
    // stored with the school. "primaryEmail" is the owner's sign-in address, not the school's contact: it is
    // never printed as the school's (a certificate's header).
    if (const QString phone = fieldText(data, "contactPhone").trimmed(); !phone.isEmpty()) {
        // Replaces the "phone" set by the loop above, so it has to come after it. Example: phone
        // "111" with contactPhone " 222 " gives "222"; a contactPhone of spaces leaves "111".
        map["phone"] = phone.toStdString();
    }
    // "contactEmail" is trimmed and wins when something is left of it; a plain "email" is taken
    // over as stored.
    if (const QString email = fieldText(data, "contactEmail").trimmed(); !email.isEmpty()) {
        map["email"] = email.toStdString();
    } else if (const Json *email = present("email")) {
        map["email"] = *email;
    } else {
        map["email"] = "";
    }
    map["principalName"] = text("principalName");
    // A missing logo is passed on as null, and a school without an "active" value counts as
    // active.
    map["logoUrl"] = present("logoUrl") ? *present("logoUrl") : Json();
    map["active"] = present("active") ? *present("active") : Json(true);
    return map;
}

} // namespace

// ---- schools ----

SchoolRepositoryImpl::SchoolRepositoryImpl(std::shared_ptr<DocumentStore> documents)
    : m_documents(std::move(documents))
{
}

namespace {

// Lists the schools whose name or code matches the search, sorted by name and cut to the list
// limit.
QCoro::Task<Result<std::vector<School>>> structureGetSchools(std::shared_ptr<DocumentStore> documents,
                                                            StructureQueryParams query)
{
    // The query has no limit because the cut is made after sorting; a limit here would drop
    // schools in store order before their names were compared.
    auto snapshot = co_await runStructureQuery(documents, Query(QString::fromLatin1(collections::kSchools)));
    if (!snapshot) {
        co_return fail(snapshot.error());
    }
    std::vector<School> schools;
    for (const auto &doc : snapshot->docs) {
        // Documents that are not objects, and those SchoolDto cannot read, are left out, so one
        // bad document does not cost the caller the whole list.
        if (!doc.data.is_object()) {
            continue;
        }
        auto dto = SchoolDto::fromJson(structureSchoolMap(doc));
        if (dto) {
            schools.push_back(dto->toDomain());
        }
    }
    // Sorting before the cut means that the schools kept are the first 500 matches by name, case
    // ignored. Equal names keep the order in which the store gave them.
    std::stable_sort(schools.begin(), schools.end(), [](const School &a, const School &b) {
        return a.schoolName.toLower() < b.schoolName.toLower();
    });
    std::vector<School> kept;
    for (auto &school : schools) {
        if (structureMatches(school.schoolName, query.searchQuery)
            || structureMatches(school.schoolCode, query.searchQuery)) {
            kept.push_back(std::move(school));
        }
        // Tested after each school, so the size cannot step over the limit and the loop ends as
        // soon as it is reached.
        if (kept.size() == std::size_t(kStructureListLimit)) {
            break;
        }
    }
    co_return kept;
}

QCoro::Task<Result<School>> structureGetSchool(std::shared_ptr<DocumentStore> documents, QString id)
{
    const Failure notFound = UnknownFailure(QStringLiteral("School not found"));
    if (!isUsableDocumentId(id)) {
        co_return fail(notFound);
    }
    auto doc = co_await getStructureDocument(documents, structurePath(collections::kSchools, id));
    if (!doc) {
        co_return fail(doc.error());
    }
    // A document that exists but has no fields counts as not found; otherwise structureSchoolMap
    // would dress it up with defaults such as "Unnamed School".
    if (!doc->exists || !doc->data.is_object() || doc->data.empty()) {
        co_return fail(notFound);
    }
    auto dto = SchoolDto::fromJson(structureSchoolMap(*doc));
    if (!dto) {
        co_return fail(dto.error());
    }
    co_return dto->toDomain();
}

// Saves an edited school, then answers it through a second read, so the result has the same filled
// texts and fallbacks as any other school read and not the bare stored fields.
QCoro::Task<Result<School>> structureUpdateSchool(std::shared_ptr<DocumentStore> documents, School opened, School school)
{
    if (!isUsableDocumentId(school.id)) {
        co_return fail(structureInvalidId(school.id));
    }
    const QString id = school.id;
    // Turns the stored document into the view structureGetSchool gives a form and back into
    // document shape. A phone that came from "contactPhone", or a name that came from "name", then
    // reads as the form showed it and is not mistaken for another desk's change.
    std::function<Json(const Json &)> asForm = [id](const Json &stored) {
        auto dto = SchoolDto::fromJson(structureSchoolMap(platform::DocumentSnapshot {id, QString(), true, stored}));
        return dto ? schoolDocument(dto->toDomain()) : stored;
    };
    QString path = structurePath(collections::kSchools, school.id);
    Json before = schoolDocument(opened);
    Json after = schoolDocument(school);
    std::function<std::optional<Failure>(const Json &)> heldTo;
    auto written = co_await structureWriteChange(documents, std::move(path), QStringLiteral("school"), std::move(before),
                                                 std::move(after), std::move(heldTo), std::move(asForm));
    if (!written) {
        co_return fail(written.error());
    }
    // The school as it now stands (another desk's changes kept).
    co_return co_await structureGetSchool(documents, school.id);
}

// Removes by path without looking at the document. For sections the owner is checked beforehand in
// structureDeleteSection, because it can only be found through the class.
QCoro::Task<Result<Unit>> structureRemove(std::shared_ptr<DocumentStore> documents, const char *collection, QString id)
{
    if (!isUsableDocumentId(id)) {
        co_return fail(structureInvalidId(id));
    }
    auto removed = co_await documents->remove(structurePath(collection, id));
    if (!removed) {
        co_return fail(storeFailure(removed.error()));
    }
    co_return Unit {};
}

} // namespace

// The public methods are plain functions that start a free coroutine with its own copies of the
// store pointer and arguments, so the running work never refers back to the repository object.
QCoro::Task<Result<std::vector<School>>> SchoolRepositoryImpl::getSchools(StructureQueryParams query)
{
    return guardedResult(structureGetSchools(m_documents, std::move(query)));
}

QCoro::Task<Result<School>> SchoolRepositoryImpl::getSchoolById(QString id)
{
    return guardedResult(structureGetSchool(m_documents, std::move(id)));
}

QCoro::Task<Result<School>> SchoolRepositoryImpl::updateSchool(School opened, School school)
{
    return guardedResult(structureUpdateSchool(m_documents, std::move(opened), std::move(school)));
}

QCoro::Task<Result<Unit>> SchoolRepositoryImpl::deleteSchool(QString id)
{
    return guardedResult(structureRemove(m_documents, collections::kSchools, std::move(id)));
}

// ---- academic years ----

AcademicYearRepositoryImpl::AcademicYearRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

namespace {

// The braces fill OwnedCollection by position, so a change in the order of its fields has to be
// followed here and in the class and subject versions.
OwnedCollection<AcademicYear> structureYears(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    return {std::move(documents), std::move(schoolId), collections::kAcademicYears, &structureReadYear,
            &academicYearDocument};
}

QCoro::Task<Result<std::vector<AcademicYear>>> structureListYears(OwnedCollection<AcademicYear> owned,
                                                                 StructureQueryParams query)
{
    const auto parent = structureParent(query);
    // A parent is accepted only when it names the school itself, which gives the same list as no
    // parent at all; anything else is refused before the store is asked.
    if (parent && *parent != owned.schoolId) {
        co_return fail(structureOtherParent(*parent));
    }
    const Query read = Query(QString::fromLatin1(collections::kAcademicYears))
                           .whereEqualTo(QStringLiteral("schoolId"), owned.schoolId.toStdString())
                           .limit(kStructureListLimit);
    auto years = co_await ownedList(owned, read);
    if (!years) {
        co_return fail(years.error());
    }
    // The search is applied here to the fetched years; the query itself knows only the school id
    // and the limit.
    std::vector<AcademicYear> kept;
    std::copy_if(years->begin(), years->end(), std::back_inserter(kept),
                 [&query](const AcademicYear &year) { return structureMatches(year.name, query.searchQuery); });
    co_return kept;
}

} // namespace

QCoro::Task<Result<std::vector<AcademicYear>>> AcademicYearRepositoryImpl::getAcademicYears(StructureQueryParams query)
{
    // Stops before any query: without a school id there is nothing to bind the reads to. The other
    // methods of the school-bound repositories begin the same way.
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<std::vector<AcademicYear>>();
    }
    return guardedResult(structureListYears(structureYears(m_documents, m_schoolId), std::move(query)));
}

QCoro::Task<Result<AcademicYear>> AcademicYearRepositoryImpl::getAcademicYearById(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<AcademicYear>();
    }
    return guardedResult(ownedGet(structureYears(m_documents, m_schoolId), std::move(id)));
}

// The year must already carry this school's id; ownedCreate refuses it otherwise and does not fill
// the id in.
QCoro::Task<Result<AcademicYear>> AcademicYearRepositoryImpl::createAcademicYear(AcademicYear year)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<AcademicYear>();
    }
    return guardedResult(ownedCreate(structureYears(m_documents, m_schoolId), std::move(year)));
}

// `opened` must be the year as the form first showed it. What differs between it and `year` is
// taken as the user's change, so passing a fresher copy would misstate what was edited.
QCoro::Task<Result<AcademicYear>> AcademicYearRepositoryImpl::updateAcademicYear(AcademicYear opened, AcademicYear year)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<AcademicYear>();
    }
    return guardedResult(ownedUpdate(structureYears(m_documents, m_schoolId), std::move(opened), std::move(year),
                                     QStringLiteral("academic year")));
}

QCoro::Task<Result<Unit>> AcademicYearRepositoryImpl::deleteAcademicYear(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Unit>();
    }
    return guardedResult(ownedDelete(structureYears(m_documents, m_schoolId), std::move(id)));
}

// ---- classes ----

ClassRepositoryImpl::ClassRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

namespace {

OwnedCollection<ClassEntity> structureClasses(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    return {std::move(documents), std::move(schoolId), collections::kClasses, &structureReadClass, &classDocument};
}

// The school id filter is always on the query and a parent only narrows it. Example: parent "y1"
// adds academicYearId equal to "y1", while no parent or the school's own id lists all its classes.
// A year of another school therefore cannot bring in that school's classes.
QCoro::Task<Result<std::vector<ClassEntity>>> structureListClasses(OwnedCollection<ClassEntity> owned,
                                                                  StructureQueryParams query)
{
    Query read = Query(QString::fromLatin1(collections::kClasses))
                     .whereEqualTo(QStringLiteral("schoolId"), owned.schoolId.toStdString());
    const auto parent = structureParent(query);
    if (parent && *parent != owned.schoolId) {
        // Any other parent is one of the school's academic years.
        read = read.whereEqualTo(QStringLiteral("academicYearId"), parent->toStdString());
    }
    // The limit is put on last, after the optional year filter, so both forms of the query are
    // bounded alike.
    auto classes = co_await ownedList(owned, read.limit(kStructureListLimit));
    if (!classes) {
        co_return fail(classes.error());
    }
    std::vector<ClassEntity> kept;
    std::copy_if(classes->begin(), classes->end(), std::back_inserter(kept),
                 [&query](const ClassEntity &entity) { return structureMatches(entity.name, query.searchQuery); });
    co_return kept;
}

} // namespace

QCoro::Task<Result<std::vector<ClassEntity>>> ClassRepositoryImpl::getClasses(StructureQueryParams query)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<std::vector<ClassEntity>>();
    }
    return guardedResult(structureListClasses(structureClasses(m_documents, m_schoolId), std::move(query)));
}

QCoro::Task<Result<ClassEntity>> ClassRepositoryImpl::getClassById(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<ClassEntity>();
    }
    return guardedResult(ownedGet(structureClasses(m_documents, m_schoolId), std::move(id)));
}

QCoro::Task<Result<ClassEntity>> ClassRepositoryImpl::createClass(ClassEntity entity)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<ClassEntity>();
    }
    return guardedResult(ownedCreate(structureClasses(m_documents, m_schoolId), std::move(entity)));
}

// The edited class must carry this school's id; the stored one is checked again during the write,
// as for academic years.
QCoro::Task<Result<ClassEntity>> ClassRepositoryImpl::updateClass(ClassEntity opened, ClassEntity entity)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<ClassEntity>();
    }
    return guardedResult(ownedUpdate(structureClasses(m_documents, m_schoolId), std::move(opened), std::move(entity),
                                     QStringLiteral("class")));
}

// Only the class document is removed here. Sections that still name it then have a missing class,
// so getSectionById no longer finds them and getSections with that class gives an empty list.
QCoro::Task<Result<Unit>> ClassRepositoryImpl::deleteClass(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Unit>();
    }
    return guardedResult(ownedDelete(structureClasses(m_documents, m_schoolId), std::move(id)));
}

// ---- sections ----

SectionRepositoryImpl::SectionRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

namespace {

// Whether the class exists and is the school's ("missing" when it does not exist).
enum class SectionClassOwner { School, Missing, Other };

// Finds out whose a class is, the question all section functions rest on. A failed read is passed
// on as a failure and never reported as Missing, since callers may treat Missing as harmless.
// `schoolId` must be trimmed, because only the stored side is trimmed here.
QCoro::Task<Result<SectionClassOwner>> structureClassOwner(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                          QString classId)
{
    if (!isUsableDocumentId(classId)) {
        co_return SectionClassOwner::Missing;
    }
    auto doc = co_await getStructureDocument(documents, structurePath(collections::kClasses, classId));
    if (!doc) {
        co_return fail(doc.error());
    }
    if (!doc->exists) {
        co_return SectionClassOwner::Missing;
    }
    co_return fieldText(doc->data, "schoolId").trimmed() == schoolId ? SectionClassOwner::School
                                                                     : SectionClassOwner::Other;
}

// Reads sections and applies the search in one go. It does not check the school, so the documents
// must come from classes already known to be the school's.
std::vector<Section> structureSectionsOf(const std::vector<platform::DocumentSnapshot> &docs,
                                         const std::optional<QString> &search)
{
    std::vector<Section> sections;
    for (const auto &doc : docs) {
        Section section = SectionDto::fromJson(structureRecordMap(doc)).toDomain();
        if (structureMatches(section.name, search)) {
            sections.push_back(std::move(section));
        }
    }
    return sections;
}

// Lists the sections of one class, or of all the school's classes when no parent is given. Section
// queries filter on the class id alone, so the school is settled through the classes before any
// section is read.
QCoro::Task<Result<std::vector<Section>>> structureListSections(std::shared_ptr<DocumentStore> documents,
                                                               QString schoolId, StructureQueryParams query)
{
    if (const auto parent = structureParent(query)) {
        auto owner = co_await structureClassOwner(documents, schoolId, *parent);
        if (!owner) {
            co_return fail(owner.error());
        }
        // Another school's class is refused, while a class that does not exist simply has no
        // sections and gives an empty list.
        if (*owner == SectionClassOwner::Other) {
            co_return fail(structureOtherSchool(collections::kClasses, *parent));
        }
        if (*owner == SectionClassOwner::Missing) {
            co_return std::vector<Section> {};
        }
        const Query read = Query(QString::fromLatin1(collections::kSections))
                               .whereEqualTo(QStringLiteral("classId"), parent->toStdString())
                               .limit(kStructureListLimit);
        auto snapshot = co_await runStructureQuery(documents, read);
        if (!snapshot) {
            co_return fail(snapshot.error());
        }
        co_return structureSectionsOf(snapshot->docs, query.searchQuery);
    }
    // No class given: the sections of every class of the school.
    const Query classes = Query(QString::fromLatin1(collections::kClasses))
                              .whereEqualTo(QStringLiteral("schoolId"), schoolId.toStdString())
                              .limit(kStructureListLimit);
    // The limit applies to the classes as well, so without a parent the sections come from at most
    // 500 classes.
    auto classDocs = co_await runStructureQuery(documents, classes);
    if (!classDocs) {
        co_return fail(classDocs.error());
    }
    QStringList classIds;
    for (const auto &doc : classDocs->docs) {
        classIds << doc.id;
    }
    // Asks for the sections whose "classId" is one of the ids just collected, which keeps the
    // answer to the school's own classes.
    auto sectionDocs = co_await queryFieldIn(documents, QString::fromLatin1(collections::kSections),
                                             QStringLiteral("classId"), classIds, kStructureListLimit);
    if (!sectionDocs) {
        co_return fail(sectionDocs.error());
    }
    // Cuts the answer to the list limit should the lookup over many classes bring more. The cut
    // comes before the search, as it does in the limited queries.
    if (sectionDocs->size() > std::size_t(kStructureListLimit)) {
        sectionDocs->resize(std::size_t(kStructureListLimit));
    }
    co_return structureSectionsOf(*sectionDocs, query.searchQuery);
}

// The section's class must be the school's.
QCoro::Task<Result<Unit>> structureCheckSectionClass(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                    QString classId)
{
    auto owner = co_await structureClassOwner(documents, schoolId, classId);
    if (!owner) {
        co_return fail(owner.error());
    }
    // Missing is refused along with Other: a section may be created in or moved to only a class
    // that exists and is the school's.
    if (*owner != SectionClassOwner::School) {
        co_return fail(ServerFailure(QStringLiteral("permission-denied: the class \"") + classId
                                     + QStringLiteral("\" is not a class of the signed-in school")));
    }
    co_return Unit {};
}

// Reads the section first, because only the section tells which class to check, and gives it out
// only after that check.
QCoro::Task<Result<Section>> structureGetSection(std::shared_ptr<DocumentStore> documents, QString schoolId, QString id)
{
    if (!isUsableDocumentId(id)) {
        co_return fail(structureNotFound());
    }
    auto doc = co_await getStructureDocument(documents, structurePath(collections::kSections, id));
    if (!doc) {
        co_return fail(doc.error());
    }
    if (!doc->exists) {
        co_return fail(structureNotFound());
    }
    Section section = SectionDto::fromJson(structureRecordMap(*doc)).toDomain();
    auto owner = co_await structureClassOwner(documents, schoolId, section.classId);
    if (!owner) {
        co_return fail(owner.error());
    }
    // A section whose class is gone or belongs to another school gets the same answer as a section
    // that does not exist.
    if (*owner != SectionClassOwner::School) {
        co_return fail(structureNotFound());
    }
    co_return section;
}

// Checks the class before taking a new path, so a refused section leaves nothing in the store. As
// with ownedCreate, an id set by the caller is replaced.
QCoro::Task<Result<Section>> structureCreateSection(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                   Section section)
{
    auto checked = co_await structureCheckSectionClass(documents, schoolId, section.classId);
    if (!checked) {
        co_return fail(checked.error());
    }
    const QString path = documents->newDocumentPath(QString::fromLatin1(collections::kSections));
    section.id = platform::documentpath::documentId(path);
    auto written = co_await documents->set(path, sectionDocument(section));
    if (!written) {
        co_return fail(storeFailure(written.error()));
    }
    co_return section;
}

// The stored section, when there is one, must hang under a class of the school.
QCoro::Task<Result<Unit>> structureCheckStoredSection(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                     QString id)
{
    if (!isUsableDocumentId(id)) {
        co_return fail(structureInvalidId(id));
    }
    auto doc = co_await getStructureDocument(documents, structurePath(collections::kSections, id));
    if (!doc) {
        co_return fail(doc.error());
    }
    if (!doc->exists) {
        // Nothing is stored under this id, so there is no owner to protect and the check passes.
        co_return Unit {};
    }
    auto owner = co_await structureClassOwner(documents, schoolId, fieldText(doc->data, "classId"));
    if (!owner) {
        co_return fail(owner.error());
    }
    // Only a class of another school blocks the change. A section whose class no longer exists
    // passes, so it can still be deleted or moved to an existing class.
    if (*owner == SectionClassOwner::Other) {
        co_return fail(structureOtherSchool(collections::kSections, id));
    }
    co_return Unit {};
}

// Two classes matter here: the one the edited section names must be the school's, and the one the
// stored section hangs under must not be another school's. Checking only the first would let an
// edit pull a section out of another school.
QCoro::Task<Result<Section>> structureUpdateSection(std::shared_ptr<DocumentStore> documents, QString schoolId,
                                                   Section opened, Section section)
{
    auto newClass = co_await structureCheckSectionClass(documents, schoolId, section.classId);
    if (!newClass) {
        co_return fail(newClass.error());
    }
    auto stored = co_await structureCheckStoredSection(documents, schoolId, section.id);
    if (!stored) {
        co_return fail(stored.error());
    }
    // The class a section belongs to was checked above; a section moved to another class on another desk since is
    // weighed as its "classId" field.
    const QString id = section.id;
    // Brings the stored section into the shape of `before` and `after`, so values that differ only
    // in how they are stored compare equal. Unlike the class version it needs no fallback, since
    // reading a section gives no failure.
    std::function<Json(const Json &)> asForm = [id](const Json &stored) {
        Json map = stored;
        map["id"] = id.toStdString();
        return sectionDocument(SectionDto::fromJson(map).toDomain());
    };
    QString path = structurePath(collections::kSections, section.id);
    Json before = sectionDocument(opened);
    Json after = sectionDocument(section);
    // Left empty because a section document has no school id to hold to; the owner was settled
    // through the class reads above.
    std::function<std::optional<Failure>(const Json &)> heldTo;
    auto written = co_await structureWriteChange(documents, std::move(path), QStringLiteral("section"), std::move(before),
                                                 std::move(after), std::move(heldTo), std::move(asForm));
    if (!written) {
        co_return fail(written.error());
    }
    // The answer is made from the merged document, so it includes fields changed on another desk.
    // The id is set by hand because the readers expect it in the map.
    Json map = std::move(written->document);
    map["id"] = section.id.toStdString();
    co_return SectionDto::fromJson(map).toDomain();
}

// The owner check has to come first, since structureRemove goes straight to the path it is given.
QCoro::Task<Result<Unit>> structureDeleteSection(std::shared_ptr<DocumentStore> documents, QString schoolId, QString id)
{
    auto stored = co_await structureCheckStoredSection(documents, schoolId, id);
    if (!stored) {
        co_return fail(stored.error());
    }
    co_return co_await structureRemove(documents, collections::kSections, id);
}

} // namespace

// An empty school id is stopped here, before it could be compared with a class whose "schoolId" is
// blank and match it.
QCoro::Task<Result<std::vector<Section>>> SectionRepositoryImpl::getSections(StructureQueryParams query)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<std::vector<Section>>();
    }
    return guardedResult(structureListSections(m_documents, m_schoolId, std::move(query)));
}

QCoro::Task<Result<Section>> SectionRepositoryImpl::getSectionById(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Section>();
    }
    return guardedResult(structureGetSection(m_documents, m_schoolId, std::move(id)));
}

QCoro::Task<Result<Section>> SectionRepositoryImpl::createSection(Section section)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Section>();
    }
    return guardedResult(structureCreateSection(m_documents, m_schoolId, std::move(section)));
}

// `opened` is the section as the form first showed it, including its class, so a move to another
// class counts as a change of "classId".
QCoro::Task<Result<Section>> SectionRepositoryImpl::updateSection(Section opened, Section section)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Section>();
    }
    return guardedResult(structureUpdateSection(m_documents, m_schoolId, std::move(opened), std::move(section)));
}

QCoro::Task<Result<Unit>> SectionRepositoryImpl::deleteSection(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Unit>();
    }
    return guardedResult(structureDeleteSection(m_documents, m_schoolId, std::move(id)));
}

// ---- subjects ----

SubjectRepositoryImpl::SubjectRepositoryImpl(std::shared_ptr<DocumentStore> documents, QString schoolId)
    : m_documents(std::move(documents))
    , m_schoolId(schoolId.trimmed())
{
}

namespace {

OwnedCollection<Subject> structureSubjects(std::shared_ptr<DocumentStore> documents, QString schoolId)
{
    return {std::move(documents), std::move(schoolId), collections::kSubjects, &structureReadSubject,
            &subjectDocument};
}

// Works as the list of years does, but the search also looks at the subject's code.
QCoro::Task<Result<std::vector<Subject>>> structureListSubjects(OwnedCollection<Subject> owned,
                                                               StructureQueryParams query)
{
    // As for years, the school is the only parent accepted; a class or year id given here is
    // refused, not ignored.
    const auto parent = structureParent(query);
    if (parent && *parent != owned.schoolId) {
        co_return fail(structureOtherParent(*parent));
    }
    const Query read = Query(QString::fromLatin1(collections::kSubjects))
                           .whereEqualTo(QStringLiteral("schoolId"), owned.schoolId.toStdString())
                           .limit(kStructureListLimit);
    auto subjects = co_await ownedList(owned, read);
    if (!subjects) {
        co_return fail(subjects.error());
    }
    std::vector<Subject> kept;
    // A hit in either text is enough. Example: a subject named "Mathematics" with the code "MTH"
    // is found by "math" and by "mth".
    std::copy_if(subjects->begin(), subjects->end(), std::back_inserter(kept), [&query](const Subject &subject) {
        return structureMatches(subject.name, query.searchQuery) || structureMatches(subject.code, query.searchQuery);
    });
    co_return kept;
}

} // namespace

QCoro::Task<Result<std::vector<Subject>>> SubjectRepositoryImpl::getSubjects(StructureQueryParams query)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<std::vector<Subject>>();
    }
    return guardedResult(structureListSubjects(structureSubjects(m_documents, m_schoolId), std::move(query)));
}

QCoro::Task<Result<Subject>> SubjectRepositoryImpl::getSubjectById(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Subject>();
    }
    return guardedResult(ownedGet(structureSubjects(m_documents, m_schoolId), std::move(id)));
}

QCoro::Task<Result<Subject>> SubjectRepositoryImpl::createSubject(Subject subject)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Subject>();
    }
    return guardedResult(ownedCreate(structureSubjects(m_documents, m_schoolId), std::move(subject)));
}

// Goes through the same ownedUpdate as years and classes; the literal only tells the write what
// kind of record it deals with.
QCoro::Task<Result<Subject>> SubjectRepositoryImpl::updateSubject(Subject opened, Subject subject)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Subject>();
    }
    return guardedResult(ownedUpdate(structureSubjects(m_documents, m_schoolId), std::move(opened), std::move(subject),
                                     QStringLiteral("subject")));
}

// Reads the subject and checks its school before removing it; an id that no longer exists is
// passed on to the store's remove.
QCoro::Task<Result<Unit>> SubjectRepositoryImpl::deleteSubject(QString id)
{
    if (m_schoolId.isEmpty()) {
        return structureNoSchool<Unit>();
    }
    return guardedResult(ownedDelete(structureSubjects(m_documents, m_schoolId), std::move(id)));
}

} // namespace veltra::structure
