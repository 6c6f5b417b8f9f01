#pragma once

// The content types of the files the upload screens take, by the file name's extension (lower case, no dot).

#include <QString>

#include <optional>

namespace veltra::presentation {

// "application/pdf", "image/png" or "image/jpeg"; none for any other extension.
inline std::optional<QString> pdfOrImageContentType(const QString &extension)
{
    if (extension == QLatin1String("pdf")) {
        return QStringLiteral("application/pdf");
    }
    if (extension == QLatin1String("png")) {
        return QStringLiteral("image/png");
    }
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        return QStringLiteral("image/jpeg");
    }
    return std::nullopt;
}

} // namespace veltra::presentation
