#pragma once

#include "features/documents/domain/document_file.h"
#include "veltra/foundation/failure.h"
#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veltra::platform {
class DocumentStore;
class FileStorage;
} // namespace veltra::platform

namespace veltra::documents {

inline const QString kDocumentsNeedSchool = QStringLiteral("No school selected");
inline const QString kDocumentNotFound = QStringLiteral("Document not found");
inline constexpr qint64 kMaxDocumentBytes = 10 * 1024 * 1024;

struct DocumentQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> category;
    std::optional<bool> favoritesOnly;
    int offset = 0;
    int limit = 20;

    bool operator==(const DocumentQueryParams &) const = default;
};

// One file to catalogue.
struct DocumentUpload
{
    QByteArray bytes;
    QString category;
    std::optional<QString> contentType;
    std::optional<QString> documentKind;
    QString fileName;
    std::optional<QString> ownerId;
    QString title;
    QString uploadedBy;
};

// The "documents" catalogue of the signed-in user's own school, with the files in the file storage under
// "documents/<school>/<id>/<safe name>". Without a school nothing is read or written.
class DocumentRepository
{
public:
    DocumentRepository(std::shared_ptr<platform::DocumentStore> documents, std::shared_ptr<platform::FileStorage> files,
                       QString schoolId);

    const QString &schoolId() const { return m_schoolId; }

    // At most 200, newest first.
    QCoro::Task<Result<QList<DocumentFile>>> getDocuments(DocumentQueryParams params = {});
    QCoro::Task<Result<DocumentFile>> getDocumentById(QString id);
    // Removes the catalogue entry and the stored file.
    QCoro::Task<Result<void>> deleteDocument(QString id);
    QCoro::Task<Result<void>> toggleFavorite(QString id);
    // Stores the file, then its entry; when the entry cannot be written the stored file is deleted again.
    QCoro::Task<Result<DocumentFile>> uploadDocument(DocumentUpload upload);
    // The address to open an entry's file with: a fresh one of the file store from its storage path (the
    // store's addresses expire), a web address as it is.
    QCoro::Task<platform::PlatformResult<QString>> currentAddress(DocumentFile file);

private:
    struct Entry
    {
        Json data;
    };
    // The entry of this school, or the failure to answer.
    QCoro::Task<Result<Entry>> ownEntry(QString id);

    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<platform::FileStorage> m_files;
    QString m_schoolId;
};

} // namespace veltra::documents
