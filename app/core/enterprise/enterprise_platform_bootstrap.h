#pragma once

#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <vector>

namespace veltra::enterprise {

// A start-up mark: when it was recorded, and the time since the previous mark and since the first.
struct StartupMark
{
    QString name;
    Timestamp at;
    qint64 sincePreviousMs = 0;
    qint64 sinceStartMs = 0;
};

// Brings the platform services up once per run, in a fixed order.
class EnterprisePlatformBootstrap
{
public:
    static constexpr const char *kVersion = "3.0.0";

    static EnterprisePlatformBootstrap &instance();

    QCoro::Task<> ensureInitialized(QString platformLabel);
    bool isInitialized() const { return m_done; }
    const std::vector<StartupMark> &marks() const { return m_marks; }
    void reset();

private:
    EnterprisePlatformBootstrap() = default;
    void mark(const QString &name);

    bool m_done = false;
    std::vector<StartupMark> m_marks;
};

} // namespace veltra::enterprise
