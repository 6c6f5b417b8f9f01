#pragma once

#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltra::documents {

// One catalogue entry of a school's file ("documents" collection).
struct DocumentFile
{
    QString id;
    QString title = QStringLiteral("Untitled");
    QString category = QStringLiteral("General");
    QString fileType = QStringLiteral("File");
    qint64 sizeBytes = 0;
    QDateTime uploadedAt;
    QString uploadedBy;
    bool isFavorite = false;
    std::optional<QString> downloadUrl;
    std::optional<QString> storagePath;
    std::optional<QString> ownerId;
    std::optional<QString> documentKind;

    bool operator==(const DocumentFile &) const = default;

    // Missing or mistyped fields take their defaults; a missing or unreadable upload time is `now`.
    static DocumentFile fromFirestore(const QString &id, const Json &data, const QDateTime &now);
};

// The upload screen's vocabularies, in order.
const QStringList &documentCategories();
const QStringList &documentKinds();

// "PDF", "DOCX", "Image" or "File" by the name's extension (case ignored).
QString fileTypeOf(const QString &fileName);
// Every character other than letters, digits, "_", "." and "-" becomes "_".
QString safeFileName(const QString &fileName);
// A kind text as the catalogue names it; none for a blank text.
std::optional<QString> normalizeKind(const std::optional<QString> &kind);
// The category an upload files under, given the normalised kind.
QString normalizeCategory(const std::optional<QString> &category, const std::optional<QString> &kind);

} // namespace veltra::documents
