#pragma once

#include "veltra/platform/platform_error.h"

#include <QString>
#include <QStringList>

#include <memory>

struct sqlite3;

namespace veltra::platform {

// One connection to the embedded back end: a SQLite file (WAL mode, busy timeout) that every program on
// the machine opening the same file shares. The document store keeps its tables in it; other back-end
// services (identity, ...) keep theirs in the same file through their own connection or this one.
//
// A connection belongs to the thread that opened it. Statements use bound parameters only.
class EmbeddedBackend
{
public:
    // The application folder: VELTRA_HOME when set, else the platform's application data folder.
    static QString applicationFolder();
    // VELTRA_CLOUD_DB when set (so two programs can share one back end), else
    // "<application folder>/cloud/cloud.sqlite".
    static QString defaultDatabasePath();

    // Opens (creating when needed) the file and its folder, and prepares the document tables. Fails with
    // "unavailable" when the file cannot be opened.
    static PlatformResult<std::shared_ptr<EmbeddedBackend>> open(const QString &databasePath);

    ~EmbeddedBackend();
    EmbeddedBackend(const EmbeddedBackend &) = delete;
    EmbeddedBackend &operator=(const EmbeddedBackend &) = delete;

    const QString &filePath() const { return m_path; }
    sqlite3 *handle() const { return m_db; }
    // A further connection to the same file (for a second app, a worker thread or a test).
    PlatformResult<std::shared_ptr<EmbeddedBackend>> openAnotherConnection() const;

    // Runs SQL without parameters (schema statements); fails with "unavailable" and SQLite's message.
    PlatformResult<void> execute(const char *sql);
    // The collections of the document store that hold deletion marks ("...__deletions"), each once.
    PlatformResult<QStringList> deletionMarkCollections();

private:
    EmbeddedBackend(QString path, sqlite3 *db);

    QString m_path;
    sqlite3 *m_db = nullptr;
};

} // namespace veltra::platform
