#pragma once

#include <QString>

namespace veltra::test {

// The six-digit code of the newest message to `email` among the mail files (*.eml) a back end wrote into
// `outbox`; empty when none was sent there.
QString mailedCode(const QString &outbox, const QString &email);

} // namespace veltra::test
