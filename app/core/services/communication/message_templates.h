#pragma once

#include "core/services/communication/communication_enums.h"
#include "veltra/foundation/json.h"

#include <QList>
#include <QString>

namespace veltra::communication {

// One stored message text of a channel, with "{{name}}" placeholders (filled by nobody here).
struct MessageTemplate
{
    QString id;
    CommunicationCategory category = CommunicationCategory::general;
    CommunicationChannel channel = CommunicationChannel::fcm;
    QString name;
    QString subject;
    QString body;
    bool enabled = true;
    QString locale = QStringLiteral("en");

    // The eight keys in this order, enumerations by name.
    Json toJson() const;
    static MessageTemplate fromJson(const Json &json);
    bool operator==(const MessageTemplate &) const = default;
};

struct DefaultMessageTemplates
{
    // The 26 built-in templates: WhatsApp, e-mail, SMS, then push.
    static const QList<MessageTemplate> &all();
};

} // namespace veltra::communication
