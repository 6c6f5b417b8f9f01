#pragma once

#include "http/backend_server.h"

namespace veltra::server {

// Google sign-in through the shared server. The desktop runs the browser flow and the code exchange as the
// embedded back end does, and hands the id token it got (with its request's nonce) to the server, which
// checks it against Google's published keys and its own client id (VELTRA_GOOGLE_CLIENT_ID,
// VELTRA_GOOGLE_CERTS_URI, VELTRA_GOOGLE_ISSUER) and signs the account in, linking a verified e-mail's
// existing account or creating one, as the embedded identity service does:
//
//   POST /v1/identity/google     {"idToken", "nonce"}      -> {"user", "sessionToken", "idToken", "googleEffect"}
//   POST /v1/identity/undoGoogle {"sessionToken", "googleEffect", "deleteCreatedAccount"}
//
// The undo deletes an account only when it was made by Google sign-in minutes ago and has no other way in,
// and unlinks Google only from an account that keeps its password; otherwise it signs out.
bool isGoogleCall(const QString &path);
QCoro::Task<Reply> googleCall(ServerResources resources, BackendServerOptions options, QString path, Json body,
                              QString installation);

} // namespace veltra::server
