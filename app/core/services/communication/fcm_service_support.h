#pragma once

// Helpers shared by the device half (fcm_service_impl.cpp) and the notification half
// (fcm_service_notifications.cpp) of FcmServiceImpl.

#include "veltra/foundation/json.h"

#include <QMap>
#include <QString>

namespace veltra::communication::fcm_support {

Json fcmText(const QString &text);
// The data map of a push message as a JSON object of texts.
Json fcmDataJson(const QMap<QString, QString> &data);
QString fcmLocalNowIso();
void fcmLog(const QString &line);

} // namespace veltra::communication::fcm_support
