#pragma once

#include "http/backend_server.h"

namespace veltra::server {

// Push messages through the shared server, for the caller its id token names (401 without one):
//
//   POST /v1/push/subscribe   {"token", "topic"}     the topic rules of the access rules (maySubscribe)
//   POST /v1/push/unsubscribe {"token", "topic"}
//   POST /v1/push/deleteToken {"token"}
//   POST /v1/push/send        {"schoolId", "topic", "notification": {"title", "body"}, "data": {..}}
//                                                    -> {"messageId"}; maySendToTopic decides
//
// Topic names as the platform's push messaging checks them (400 otherwise); device tokens are the random
// tokens desktops make for themselves, bound on the server to the account that last used them.
bool isPushCall(const QString &path);
QCoro::Task<Reply> pushCall(ServerResources resources, QString path, Json body, QByteArray authorization,
                            QByteArray previewSchool);

} // namespace veltra::server
