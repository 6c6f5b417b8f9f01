#pragma once

// Shared by the parts of AuthNotifier (auth_notifier.cpp, auth_notifier_sign_in.cpp).

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QString>

#include <optional>

namespace veltra::auth::detail {

// Writes a line of the authentication log.
void authLog(const QString &line);
// "true" or "false"; "null" for no flag.
QString boolText(bool value);
QString flagText(const std::optional<bool> &flag);
// The text under `key` of a document's data; nothing when absent; a value of another type is an error.
Result<std::optional<QString>> documentText(const Json &data, const char *key);
// Whether a failure says that the account is disabled or deleted.
bool isAccountGoneFailure(const Failure &failure);
// The sign-in screen's words for a session the back end ended.
QString signedOutNoticeFor(const Failure &failure);

} // namespace veltra::auth::detail
