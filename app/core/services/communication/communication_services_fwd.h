#pragma once

// The stores and clients the communication services are built on, declared for their headers.

namespace veltra::platform {
class Preferences;
}

namespace veltra::communication {
class CommunicationConfigRepository;
class CommunicationLogRepository;
class NotificationBackendClient;
} // namespace veltra::communication
