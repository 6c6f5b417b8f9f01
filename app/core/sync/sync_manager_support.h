#pragma once

// Helpers shared by the parts of SyncManager (sync_manager.cpp, sync_manager_upload.cpp and
// sync_manager_download.cpp). Internal to the sync library.

#include "core/database/local_database.h"
#include "core/sync/sync_manager.h"
#include "core/sync/sync_observability.h"

#include <QStringList>

namespace veltra::platform {
struct PlatformError;
}

#include <functional>
#include <optional>
#include <string>

namespace veltra::sync {

// A collection the run downloads, as the record catalogue describes it.
struct SyncManager::DownloadTarget
{
    QString collection;
    database::LocalEntityType table;
    // The rows' "kind" when the table is shared; empty otherwise.
    QString kind;
    // The local row id of a document of the school.
    std::function<QString(const QString &schoolId, const QString &documentId)> rowId;
    // The cache key of the collection's query answers; empty: none.
    QString cacheKey;
};

namespace manager_support {

using database::LocalEntityType;

// The "syncRevision" of a local copy of a back-end document that names no version (restored, or written by a
// writer other than the upload): a version the back end held, which no upload's version ever equals.
inline constexpr const char *kUnnamedBackEndRevision = "back-end";

[[noreturn]] void throwPlatform(const platform::PlatformError &error);

std::string s(const QString &text);

QString errorText(const std::exception &error);

std::optional<LocalEntityType> localTableFor(const QString &type);

QStringList localIdCandidates(const QString &type, const QString &id);
// The first of localIdCandidates(type, id), in that order, for which `stored` holds; each is made only when
// the ones before it are not.
std::optional<QString> firstStoredLocalId(const QString &type, const QString &id,
                                          const std::function<bool(const QString &)> &stored);

SyncLogAppend logOptions(SyncLogLevel level, std::optional<QString> entityType = std::nullopt,
                         std::optional<QString> entityId = std::nullopt, QString schoolId = {},
                         Json details = Json::object());

} // namespace manager_support

} // namespace veltra::sync
