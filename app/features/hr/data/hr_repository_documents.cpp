// The HR repository's documents: records, uploads of employee files and their verification.
#include "features/hr/data/hr_repository_impl.h"

#include "features/hr/data/hr_local_cache.h"

#include "features/hr/data/detail/hr_repository_support.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/id_generator.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/file_storage.h"

namespace veltra::hr {

using namespace detail;
using platform::Query;

// ---- documents ----

QString HrRepositoryImpl::safeFileName(const QString &fileName)
{
    QString safe = fileName;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        // "Zeugnis März (1).pdf" becomes "Zeugnis_M_rz__1_.pdf". Slashes are replaced too, so a
        // file name cannot add a level to the storage path. Replacement goes by UTF-16 unit, so
        // the length stays the same and an emoji made of two units turns into two underscores.
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_'
            || u == '.' || u == '-';
        if (!plain) {
            c = QLatin1Char('_');
        }
    }
    return safe;
}

// Goes by the ending alone and does not look at the bytes. Case is ignored, so "SCAN.PDF" counts
// as a PDF. An unlisted or missing ending gets the general binary type.
QString HrRepositoryImpl::contentTypeFor(const QString &fileName)
{
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".pdf"))) {
        return QStringLiteral("application/pdf");
    }
    if (name.endsWith(QLatin1String(".png"))) {
        return QStringLiteral("image/png");
    }
    if (name.endsWith(QLatin1String(".jpg")) || name.endsWith(QLatin1String(".jpeg"))) {
        return QStringLiteral("image/jpeg");
    }
    if (name.endsWith(QLatin1String(".doc"))) {
        return QStringLiteral("application/msword");
    }
    if (name.endsWith(QLatin1String(".docx"))) {
        return QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    }
    return QStringLiteral("application/octet-stream");
}

HrListStream<HrDocument> HrRepositoryImpl::watchDocuments(QString schoolId)
{
    // The list holds at most 100 documents of the school. No sort function is passed to watch(),
    // unlike in watchEmployees, so the order comes from the query.
    const Query query = Query(QString::fromLatin1(kDocumentsCollection))
                            .whereEqualTo(QStringLiteral("schoolId"), hrJsonText(schoolId.trimmed()))
                            .orderBy(QStringLiteral("createdAt"), true)
                            .limit(100);
    return watch<HrDocument>(schoolId, query, {});
}

// The shared last step of saveDocument, uploadEmployeeDocument and issueRelievingDocument. It
// checks no permission itself: the caller passes in the actor it has already resolved, and each
// caller asks for the permission that suits it.
QCoro::Task<Result<QString>> HrRepositoryImpl::storeDocument(HrDocument document, HrActorContext actor)
{
    // This only ever creates. An empty id gets a generated one, and an id already stored for this
    // school is refused as existing.
    const auto saved = co_await createOwned(QString::fromLatin1(kDocumentsCollection), document.id, actor.schoolId,
                                            document.toFirestore(), QStringLiteral("Document not found"),
                                            QStringLiteral("Document already exists"));
    if (saved) {
        co_await audit(QStringLiteral("document.upload"), QStringLiteral("Document ") + document.title + QStringLiteral(" (")
                                                              + document.category + QStringLiteral(") owner=")
                                                              + document.ownerId);
        if (auto cache = m_c.cache) {
            try {
                // The id may have been generated by createOwned, so it is filled in before the
                // copy goes to the cache. An exception from the cache becomes a failed Result,
                // with the document already in the store.
                document.id = *saved;
                co_await cache->putDocument(document, *saved);
            } catch (const std::exception &error) {
                co_return fail(ServerFailure(QString::fromUtf8(error.what())));
            }
        }
    }
    co_return saved;
}

QCoro::Task<Result<QString>> HrRepositoryImpl::saveDocument(HrDocument document)
{
    // Fails unless the document names the actor's own school and the actor may manage HR
    // documents.
    const auto current = actorFor(document.schoolId, auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    co_return co_await storeDocument(std::move(document), *current);
}

QCoro::Task<Result<QString>> HrRepositoryImpl::uploadEmployeeDocument(HrDocumentUpload upload)
{
    const auto current = actorFor(upload.schoolId, auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    // The title, the bytes, the storage and the employee are all checked before the upload, so a
    // refused request leaves no file behind.
    const QString title = upload.title.trimmed();
    if (title.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Document title is required")));
    }
    if (upload.bytes.isEmpty()) {
        co_return fail(ServerFailure(QStringLiteral("Empty file")));
    }
    if (!m_c.storage) {
        co_return fail(ServerFailure(QStringLiteral("unavailable: no file storage")));
    }
    // The file is kept only for an employee of the actor's school.
    if (!hrUsableId(upload.employeeId) || !(co_await getEmployee(upload.employeeId))) {
        // getEmployee also answers nothing when the read fails or the employee belongs to another
        // school, so those cases get this message too.
        co_return fail(ServerFailure(kHrEmployeeNotFound));
    }
    try {
        // The path reads hr/school/employee/uuid_name. The fresh UUID keeps two uploads with the
        // same file name from overwriting each other.
        const QString path = QStringLiteral("hr/") + current->schoolId + QLatin1Char('/') + upload.employeeId
            + QLatin1Char('/') + IdGenerator::instance().uuidV4() + QLatin1Char('_') + safeFileName(upload.fileName);
        auto storage = m_c.storage;
        const auto stored = co_await storage->putData(path, upload.bytes, contentTypeFor(upload.fileName));
        if (!stored) {
            co_return fail(ServerFailure(stored.error().toString()));
        }
        // The address can be asked for only once the file is stored, and the document record below
        // needs it.
        const auto url = co_await storage->getDownloadUrl(path);
        if (!url) {
            co_return fail(ServerFailure(url.error().toString()));
        }
        HrDocument document;
        document.schoolId = current->schoolId;
        document.title = title;
        document.category = upload.category;
        document.ownerType = QStringLiteral("employee");
        document.ownerId = upload.employeeId;
        document.url = *url;
        document.storagePath = path;
        // The original file name is kept here because the one in the storage path has had
        // characters replaced.
        document.meta = Json {{"fileName", upload.fileName.toStdString()},
                              {"sizeBytes", qint64(upload.bytes.size())},
                              {"uploadedBy", upload.uploadedBy.toStdString()}};
        document.createdAt = Clock::instance().now();
        // The document has no id yet, so storeDocument makes one and answers it. That id is what
        // the whole upload returns.
        const auto saved = co_await storeDocument(document, *current);
        if (!saved) {
            co_return saved;
        }
        // The union adds the address to the stored list without reading it first, so two uploads
        // for one employee at the same time both keep theirs.
        Json fields {{"documentUrls", platform::cloud::arrayUnion(Json::array({url->toStdString()}))},
                     {"updatedAt", platform::cloud::serverTimestamp()}};
        // The employee is checked again inside a transaction. If the record was deleted during the
        // upload this answers not found, while the file and its document record are already
        // stored.
        const auto linked = co_await updateOwned(QString::fromLatin1(kEmployeesCollection), upload.employeeId,
                                                 current->schoolId, std::move(fields), kHrEmployeeNotFound);
        if (!linked) {
            co_return fail(linked.error());
        }
        co_await audit(QStringLiteral("document.upload"),
                       QStringLiteral("Document ") + title + QStringLiteral(" for employee ") + upload.employeeId);
        co_return saved;
    } catch (const std::exception &error) {
        co_return fail(ServerFailure(QString::fromUtf8(error.what())));
    }
}

QCoro::Task<Result<void>> HrRepositoryImpl::verifyDocument(QString documentId, QString verifierId)
{
    const auto current = actor(auth::AppPermission::hrDocumentsManage);
    if (!current) {
        co_return fail(current.error());
    }
    // The verification time is the server's and does not depend on the desk's clock. Verifying
    // again replaces the earlier verifier and time.
    Json fields {{"verified", true},
                 {"verifiedBy", verifierId.toStdString()},
                 {"verifiedAt", platform::cloud::serverTimestamp()}};
    co_return co_await updateOwned(QString::fromLatin1(kDocumentsCollection), documentId, current->schoolId,
                                   std::move(fields), QStringLiteral("Document not found"));
}

} // namespace veltra::hr
