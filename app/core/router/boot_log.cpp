/*
 * Builds each start-up line once and gives the same text to standard output and to one optional
 * process-wide sink; it also formats millisecond limits as durations.
 */
#include "core/router/boot_log.h"

#include "veltra/foundation/clock.h"

#include <QDateTime>

#include <cstdio>

namespace veltra::router {

namespace {
std::function<void(const QString &)> &bootLogSink()
{
    // Created on first use, so a line logged during static initialisation still finds a valid,
    // empty sink.
    static std::function<void(const QString &)> sink;
    return sink;
}
} // namespace

void bootLog(const QString &message)
{
    const QString line = QStringLiteral("[BOOT ") + Clock::instance().now().toString(Qt::ISODateWithMs)
        + QStringLiteral("] ") + message;
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so the text is out even if the process dies right after.
    std::fflush(stdout);
    if (const auto &sink = bootLogSink()) {
        sink(line);
    }
}

void setBootLogSink(std::function<void(const QString &line)> sink)
{
    bootLogSink() = std::move(sink);
}

QString durationText(int milliseconds)
{
    // Widened first, since int would overflow above 2,147,483 ms. 90500 gives 0 hours, 1 minute,
    // 30 seconds and fraction 500000: "0:01:30.500000".
    const qint64 micros = static_cast<qint64>(milliseconds) * 1000;
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = (micros / 60'000'000LL) % 60;
    const qint64 seconds = (micros / 1'000'000LL) % 60;
    const qint64 fraction = micros % 1'000'000LL;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(fraction, 6, 10, QLatin1Char('0'));
}

} // namespace veltra::router
