#pragma once

#include "http/backend_server.h"

namespace veltra::platform {
struct IdentityUser;
}

namespace veltra::server {

class VerifiedCaller;

// The file store of the shared server: objects under "<data folder>/storage" (the embedded store's layout
// and path checks), every call checked by the storage areas of the access rules for the caller its id
// token names. A request without a token gets 401.
//
//   POST /v1/storage/put?path=P[&contentType=T]   body: the bytes          -> the object's metadata
//   POST /v1/storage/metadata {"path"}                                      -> the object's metadata
//   POST /v1/storage/delete   {"path"}
//   POST /v1/storage/url      {"path"}                 -> {"path", "version", "expires", "token"}
//   GET  /v1/storage/download?path=P&v=V&expires=E&token=T                  -> the bytes
//
// A download address carries a token that the server derives from the path, the object's version (its
// `updatedAtMicros`) and an expiry (seconds since the epoch, `downloadLifetime` after it was given) with a
// key of its own (kept in "<data folder>/storage.key"): whoever holds the address reads that version of that
// object until it expires, and nothing else. Programs keep storage paths and ask for a fresh address when
// they open a file.
bool isStorageCall(const QString &path);
QCoro::Task<Reply> storageCall(ServerResources resources, BackendServerOptions options, BackendServer::Incoming request);

// The caller of a request's bearer token, with its session's standing: "unauthenticated" when there is none
// or it is not valid.
platform::PlatformResult<std::shared_ptr<VerifiedCaller>> bearerCaller(const ServerResources &resources,
                                                                       const QByteArray &authorization);

} // namespace veltra::server
