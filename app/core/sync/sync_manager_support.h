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

// The "syncRevision" of a local copy of a back-end document that names no version (stored by an earlier release
// of the back end, which named only the versions the upload wrote): a version the back end held, which no
// upload's version ever equals. A desk holds it followed by ":" and the fingerprint of the copy's contents
// (unnamedBackEndRevision), so that a change made from it is weighed by them; alone, by a desk of an earlier
// release.
inline constexpr const char *kUnnamedBackEndRevision = "back-end";

// The version a desk holds of a back-end document that names none: "back-end:" and its contents' fingerprint.
QString unnamedBackEndRevision(const Json &document);
// Whether a desk's version is one of a document that named none ("back-end", with or without a fingerprint) or
// is none at all: a version the back end's cannot be compared with.
bool isUnnamedBackEndRevision(const QString &revision);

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
