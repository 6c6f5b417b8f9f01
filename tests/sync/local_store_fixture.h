#pragma once

#include "core/database/local_database.h"
#include "core/database/local_database_io.h"
#include "veltra/foundation/clock.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace veltra::test {

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

inline void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// The text of the exception that the task ends with, or "none". (waitFor itself never returns when a task
// throws.)
std::string errorOf(QCoro::Task<> task);

QByteArray readAll(const QString &path);

// Installs a fake clock for the test and puts the system clock back afterwards.
class FakeClockScope
{
public:
    explicit FakeClockScope(const QDateTime &at);
    ~FakeClockScope();
    FakeClock &operator*() { return *m_clock; }
    FakeClock *operator->() { return m_clock.get(); }

private:
    std::shared_ptr<FakeClock> m_clock;
};

// A file-backed store over its own folder, brought up.
std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder);
// The same, its journal kept by `policy`.
std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder, database::LocalStoreJournalPolicy policy);

QString tableFile(const QString &supportFolder, const QString &member);

// The ids of a table in table order, with each row's "n".
using NumberedRows = std::vector<std::pair<std::string, int>>;
NumberedRows numberedRows(database::LocalDatabase &db, database::LocalEntityType type = database::LocalEntityType::student);

// Writes `bytes` as the whole of the file at `path`, making its folder.
void writeWholeFile(const QString &path, const QByteArray &bytes);

// A journal record as the store frames it: length, CRC-32, body.
QByteArray journalFrame(const QByteArray &body);

} // namespace veltra::test
