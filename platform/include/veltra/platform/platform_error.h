#pragma once

#include <QString>

#include <expected>

namespace veltra::platform {

// An error of a platform service. `code` is the token that callers classify ("not-found",
// "permission-denied", "unavailable", "failed-precondition", "deadline-exceeded", "aborted",
// "already-exists", "invalid-argument", and the identity codes such as "wrong-password"); `message` is
// the human text. The text form carries both, so code that only sees text can still classify it.
struct PlatformError
{
    QString code;
    QString message;

    // "<code>: <message>", or the code alone when there is no message.
    QString toString() const
    {
        return message.isEmpty() ? code : code + QStringLiteral(": ") + message;
    }
    bool is(const char *token) const { return code == QLatin1String(token); }
};

template<typename T>
using PlatformResult = std::expected<T, PlatformError>;

inline std::unexpected<PlatformError> platformError(QString code, QString message = {})
{
    return std::unexpected<PlatformError>(PlatformError {std::move(code), std::move(message)});
}

} // namespace veltra::platform
