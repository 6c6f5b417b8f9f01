#pragma once

#include "core/database/detail/local_table.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace veltra::database::detail {

// What the files of one table hold: the table file, then every intact record of its journal applied.
struct LoadedTable
{
    bool fileExists = false;
    // The table file's top-level value is an object (otherwise its content is ignored).
    bool isObject = false;
    // Why the table file could not be read or parsed; empty when it could (its rows are then absent).
    QString fileError;
    qint64 fileBytes = 0;
    // The sequence number of the last journal record the table file holds (0: none named).
    std::uint64_t fileSequence = 0;

    bool journalExists = false;
    qint64 journalBytes = 0;
    // Length of the leading run of complete, intact records.
    qint64 journalValidBytes = 0;
    int journalRecords = 0;
    // The highest sequence number among the intact records (0: none numbered).
    std::uint64_t journalSequence = 0;
    // A complete record failed its checksum or could not be parsed: replay stopped before it.
    QString journalError;

    // The rows in table order; an entry whose value is not an object is skipped.
    LocalTable rows;
};

// Reads the table file and replays the journal over it. Parses with simdjson; never throws for missing,
// unreadable or malformed files (see the error fields). Safe on any thread.
std::shared_ptr<LoadedTable> loadTableFiles(const QString &tablePath, const QString &journalPath);

// Applies the journal records in `bytes` to `table` in order, stopping at the first torn or damaged
// record; a record that the table file already holds (see fileSequence of `into`) is skipped. Fills the
// journal fields of `into`.
void replayJournal(const QByteArray &bytes, LocalTable &table, LoadedTable &into);

} // namespace veltra::database::detail
