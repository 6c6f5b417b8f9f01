#pragma once

#include <QString>

#include <functional>

namespace veltra::router {

// Writes one start-up log line: "[BOOT ", the local date and time as ISO-8601 text with milliseconds and
// no zone, "] " and the message, printed plainly to standard output (never filtered).
void bootLog(const QString &message);

// Where start-up lines go besides standard output; tests read the lines through it. Empty: nowhere else.
void setBootLogSink(std::function<void(const QString &line)> sink);

// The platform's duration notation of a limit: hours:minutes:seconds with six decimals ("0:00:05.000000").
QString durationText(int milliseconds);

} // namespace veltra::router
