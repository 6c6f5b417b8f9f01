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
inline std::string errorOf(QCoro::Task<> task)
{
    auto catching = [](QCoro::Task<> inner) -> QCoro::Task<std::string> {
        try {
            co_await std::move(inner);
        } catch (const std::invalid_argument &e) {
            co_return std::string(e.what());
        } catch (const std::exception &e) {
            co_return std::string("other: ") + e.what();
        }
        co_return std::string("none");
    };
    return QCoro::waitFor(catching(std::move(task)));
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Installs a fake clock for the test and puts the system clock back afterwards.
class FakeClockScope
{
public:
    explicit FakeClockScope(const QDateTime &at)
        : m_clock(std::make_shared<FakeClock>(at))
    {
        Clock::setInstance(m_clock);
    }
    ~FakeClockScope() { Clock::setInstance(std::make_shared<SystemClock>()); }
    FakeClock &operator*() { return *m_clock; }
    FakeClock *operator->() { return m_clock.get(); }

private:
    std::shared_ptr<FakeClock> m_clock;
};

// A file-backed store over its own folder, brought up.
inline std::shared_ptr<database::LocalDatabase> openStore(const QString &supportFolder)
{
    auto db = database::LocalDatabase::createForTest(std::make_unique<database::LocalDatabaseIo>(supportFolder));
    run(db->initialize());
    return db;
}

inline QString tableFile(const QString &supportFolder, const QString &member)
{
    return QDir(supportFolder).filePath(QStringLiteral("local_store/v1/") + member + QStringLiteral(".json"));
}

} // namespace veltra::test
