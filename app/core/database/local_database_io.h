#pragma once

#include "core/database/local_database_base.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace veltra::database {

namespace detail {
class TableFileWriter;
}

// The file-backed store: one file per table, "<member>.json" in "local_store/v1" under the application
// folder, each holding one compact JSON object from row id to row. Writes are asked for after every
// change and carried out in the background, folded while one is running; a write never leaves a torn
// file. When the folder cannot be prepared, the store carries on in memory and writes nothing until the
// next start. A table file that cannot be read or parsed leaves that table empty (the other tables load
// as usual); before the table's next write the unreadable file is renamed to
// "<member>.json.corrupt-<local time>" beside it, so nothing is destroyed.
class LocalDatabaseIo : public LocalDatabaseBase
{
public:
    // `supportFolder` replaces the application folder (VELTRA_HOME, else the platform's application data
    // folder) when not empty.
    explicit LocalDatabaseIo(QString supportFolder = {});
    ~LocalDatabaseIo() override;

    // The folder of the table files; none before start-up and after a failed one.
    std::optional<QString> folder() const { return m_folder; }
    QCoro::Task<> flush() override;

    // VELTRA_HOME when set, else QStandardPaths::AppDataLocation.
    static QString applicationSupportFolder();

protected:
    QCoro::Task<> initializeBackend() override;
    QCoro::Task<> persist(LocalEntityType type) override;

private:
    QCoro::Task<> loadTable(LocalEntityType type);
    QString tablePath(LocalEntityType type) const;
    // Renames the table's unreadable file aside when loading found one; false when that failed.
    bool keepUnreadableFileAside(LocalEntityType type);
    void openWriters();
    void closeWriters();

    QString m_supportFolder;
    std::optional<QString> m_folder;
    std::array<std::shared_ptr<detail::TableFileWriter>, kLocalEntityTypeCount> m_writers;
    std::array<bool, kLocalEntityTypeCount> m_unreadable {};
};

} // namespace veltra::database
