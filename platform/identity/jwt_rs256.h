#pragma once

#include "veltra/platform/platform_error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltra::platform::detail {

// A compact JSON Web Token ("<header>.<claims>.<signature>", base64url parts) split into its parts.
struct CompactJwt
{
    QJsonObject header;
    QJsonObject claims;
    QByteArray signingInput;
    QByteArray signature;
};

// None when the token is not three base64url parts whose first two are JSON objects.
std::optional<CompactJwt> parseCompactJwt(const QString &token);

// Checks an RS256 signature against the key named by the token's "kid" in a JSON Web Key Set
// ({"keys":[{"kty":"RSA","kid":..,"n":..,"e":..}]}). Errors are "invalid-credential" with the reason.
PlatformResult<void> verifyRs256WithKeySet(const CompactJwt &jwt, const QJsonObject &keySet);

} // namespace veltra::platform::detail
