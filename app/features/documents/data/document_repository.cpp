/*
 * Reads and changes the document catalogue of one school, keeping the entries in the document
 * store and the file contents in the file storage. Reading one entry, deleting and flipping the
 * favourite go through ownEntry first, which answers with the entry only if it carries this
 * school's id. Uploading works in the order file, address, entry, and takes the file away again
 * when a later step fails; deleting works the other way round, entry first. Some methods use the
 * school id after an await, so callers must keep the repository alive until the task ends.
 */
#include "features/documents/data/document_repository.h"

#include "core/sync/field_change.h"

#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/file_storage.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace veltra::documents {

namespace {

constexpr const char *kCollection = "documents";
constexpr int kMaxListed = 200;

Failure documentFailure(const platform::PlatformError &error)
{
    return ServerFailure(error.toString());
}

QString entryPath(const QString &id)
{
    return QLatin1String(kCollection) + QLatin1Char('/') + id;
}

// The id becomes one segment of the entry path, so it must not hold a slash: "a/b" would name a
// deeper path than "documents/<id>". Blank ids and the two dot names are refused too. The id is
// tested, not trimmed, so surrounding spaces stay part of it.
bool validId(const QString &id)
{
    return !id.trimmed().isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".") && id != QLatin1String("..");
}

// A missing key, a value that is not text and data that is not an object all read as an empty
// string, so callers need just one emptiness or equality test.
QString storedText(const Json &data, const char *key)
{
    const auto it = data.is_object() ? data.find(key) : data.end();
    return it != data.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// The update that negates the stored favourite flag (a missing one counts as false).
Json favouriteFlipped(const Json &data)
{
    const auto it = data.is_object() ? data.find("isFavorite") : data.end();
    // A value that is not a boolean, such as 1 or "yes", also counts as false, so the first flip
    // writes true. The result holds this one field and no other.
    const bool favourite = it != data.end() && it->is_boolean() && it->get<bool>();
    Json fields = Json::object();
    fields["isFavorite"] = !favourite;
    return fields;
}

} // namespace

// Trimming turns a school id of blanks into an empty one, which is the single form the methods
// test for.
DocumentRepository::DocumentRepository(std::shared_ptr<platform::DocumentStore> documents,
                                       std::shared_ptr<platform::FileStorage> files, QString schoolId)
    : m_documents(std::move(documents))
    , m_files(std::move(files))
    , m_schoolId(schoolId.trimmed())
{
}

QCoro::Task<Result<QList<DocumentFile>>> DocumentRepository::getDocuments(DocumentQueryParams)
{
    // Without a school the list is an empty success, whereas ownEntry and uploadDocument report a
    // failure; the list screen can then show its empty state instead of an error.
    if (m_schoolId.isEmpty()) {
        co_return QList<DocumentFile> {};
    }
    // The local copy shares ownership of the store, so it outlives the awaited call even if the
    // repository is released meanwhile.
    auto documents = m_documents;
    const auto found = co_await documents->runQuery(platform::Query(QLatin1String(kCollection))
                                                        .whereEqualTo(QStringLiteral("schoolId"), m_schoolId.toStdString())
                                                        .limit(kMaxListed));
    if (!found) {
        co_return fail(documentFailure(found.error()));
    }
    // One moment serves the whole list. Entries without a readable upload time all get this same
    // value and compare equal, and the stable sort then keeps them in the order the query returned
    // them.
    const QDateTime now = Clock::instance().now();
    QList<DocumentFile> files;
    files.reserve(qsizetype(found->docs.size()));
    for (const platform::DocumentSnapshot &doc : found->docs) {
        files.append(DocumentFile::fromFirestore(doc.id, doc.data, now));
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const DocumentFile &a, const DocumentFile &b) { return a.uploadedAt > b.uploadedAt; });
    co_return files;
}

// The gate in front of the single-entry methods. School and id are checked before the store is
// asked, and an entry that is absent, refused or of another school gives the same "not found"
// answer, so the caller can't tell these cases apart.
QCoro::Task<Result<DocumentRepository::Entry>> DocumentRepository::ownEntry(QString id)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kDocumentsNeedSchool));
    }
    if (!validId(id)) {
        co_return fail(ServerFailure(kDocumentNotFound));
    }
    auto documents = m_documents;
    const auto doc = co_await documents->get(entryPath(id));
    if (!doc) {
        // Another school's entry reads as a missing one.
        co_return fail(doc.error().is("permission-denied") ? ServerFailure(kDocumentNotFound) : documentFailure(doc.error()));
    }
    // An entry without a school id reads as empty text here, and that can't equal m_schoolId,
    // which was found non-empty above.
    if (!doc->exists || storedText(doc->data, "schoolId") != m_schoolId) {
        co_return fail(ServerFailure(kDocumentNotFound));
    }
    co_return Entry {doc->data};
}

QCoro::Task<Result<DocumentFile>> DocumentRepository::getDocumentById(QString id)
{
    const auto entry = co_await ownEntry(id);
    if (!entry) {
        co_return fail(entry.error());
    }
    co_return DocumentFile::fromFirestore(id, entry->data, Clock::instance().now());
}

QCoro::Task<Result<void>> DocumentRepository::deleteDocument(QString id)
{
    const auto entry = co_await ownEntry(id);
    if (!entry) {
        co_return fail(entry.error());
    }
    auto documents = m_documents;
    auto files = m_files;
    // The entry goes first. If that fails the method stops with the file still in place, so the
    // remaining entry keeps a file to point to.
    const auto removed = co_await documents->remove(entryPath(id));
    if (!removed) {
        co_return fail(documentFailure(removed.error()));
    }
    // The stored file goes with its entry; one already missing is no failure.
    const QString storagePath = storedText(entry->data, "storagePath");
    if (!storagePath.isEmpty()) {
        // The stored path must lie in this school's own folder, otherwise the entry is removed and
        // the file is left alone. The closing slash matters: for school "s1",
        // "documents/s1/ab/x.pdf" passes while "documents/s12/ab/x.pdf" does not.
        if (storagePath.startsWith(QStringLiteral("documents/") + m_schoolId + QLatin1Char('/'))) {
            co_await files->deleteObject(storagePath);
        }
    }
    co_return Result<void> {};
}

QCoro::Task<Result<void>> DocumentRepository::toggleFavorite(QString id)
{
    // This read serves as the school check alone. Its data is not used for the flip, which is
    // worked out from the value handed to fieldsOf below.
    const auto entry = co_await ownEntry(id);
    if (!entry) {
        co_return fail(entry.error());
    }
    // The flag flipped as the back end holds it when the write goes, held to that version.
    sync::StoredChange change;
    change.documents = m_documents;
    change.path = entryPath(id);
    change.what = QStringLiteral("document");
    change.fieldsOf = [](const Json &stored) -> Result<Json> { return favouriteFlipped(stored); };
    const auto updated = co_await sync::writeStoredChange(std::move(change));
    if (!updated) {
        co_return fail(updated.error());
    }
    co_return Result<void> {};
}

// The file is taken by value so that the coroutine frame owns it across the await. A missing
// address or path is passed on as an empty string.
QCoro::Task<platform::PlatformResult<QString>> DocumentRepository::currentAddress(DocumentFile file)
{
    co_return co_await platform::currentDownloadUrl(m_files, file.downloadUrl.value_or(QString()),
                                                    file.storagePath.value_or(QString()));
}

QCoro::Task<Result<DocumentFile>> DocumentRepository::uploadDocument(DocumentUpload upload)
{
    if (m_schoolId.isEmpty()) {
        co_return fail(GenericFailure(kDocumentsNeedSchool));
    }
    if (upload.bytes.isEmpty()) {
        co_return fail(GenericFailure(QStringLiteral("Empty file")));
    }
    // The limit itself is accepted: 10 * 1024 * 1024 = 10485760 bytes pass, one byte more is
    // refused.
    if (upload.bytes.size() > kMaxDocumentBytes) {
        co_return fail(GenericFailure(QStringLiteral("File too large. Maximum is 10MB.")));
    }
    auto documents = m_documents;
    auto files = m_files;
    // The fresh id names both the entry and the folder of the file, so two uploads called
    // "scan.pdf" don't overwrite each other.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString safeName = safeFileName(upload.fileName);
    // safeFileName keeps dots, so "." and ".." come through it unchanged and have to be replaced
    // here. As an example, "Fee list.pdf" is stored as "documents/<school>/<id>/Fee_list.pdf".
    if (safeName.isEmpty() || safeName == QLatin1String(".") || safeName == QLatin1String("..")) {
        safeName = QStringLiteral("file");
    }
    const QString storagePath = QStringLiteral("documents/") + m_schoolId + QLatin1Char('/') + id + QLatin1Char('/') + safeName;
    const auto stored = co_await files->putData(storagePath, upload.bytes, upload.contentType.value_or(QString()));
    if (!stored) {
        co_return fail(documentFailure(stored.error()));
    }
    const auto url = co_await files->getDownloadUrl(storagePath);
    // No entry exists yet at this point, so the file is deleted again; otherwise nothing in the
    // catalogue would refer to it.
    if (!url) {
        co_await files->deleteObject(storagePath);
        co_return fail(documentFailure(url.error()));
    }
    DocumentFile file;
    file.id = id;
    file.title = upload.title;
    file.category = upload.category;
    file.fileType = fileTypeOf(upload.fileName);
    file.sizeBytes = upload.bytes.size();
    // The returned value carries the local clock, while the entry gets a server timestamp below.
    // The two can differ slightly until the document is read again.
    file.uploadedAt = Clock::instance().now();
    file.uploadedBy = upload.uploadedBy;
    file.downloadUrl = *url;
    file.storagePath = storagePath;
    file.ownerId = upload.ownerId;
    file.documentKind = upload.documentKind;
    Json data {{"schoolId", m_schoolId.toStdString()},
               {"title", file.title.toStdString()},
               {"category", file.category.toStdString()},
               {"fileType", file.fileType.toStdString()},
               {"sizeBytes", file.sizeBytes},
               {"uploadedAt", platform::cloud::serverTimestamp()},
               {"uploadedBy", file.uploadedBy.toStdString()},
               {"isFavorite", false},
               {"downloadUrl", url->toStdString()},
               {"storagePath", storagePath.toStdString()},
               {"cloudinaryPublicId", storagePath.toStdString()}};
    // The optional fields are left out rather than stored as null, and reading the entry back
    // gives an empty optional for them.
    if (file.ownerId) {
        data["ownerId"] = file.ownerId->toStdString();
    }
    if (file.documentKind) {
        data["documentKind"] = file.documentKind->toStdString();
    }
    const auto written = co_await documents->set(entryPath(id), std::move(data));
    if (!written) {
        // An entry that could not be written leaves no file behind.
        co_await files->deleteObject(storagePath);
        co_return fail(documentFailure(written.error()));
    }
    co_return file;
}

} // namespace veltra::documents
