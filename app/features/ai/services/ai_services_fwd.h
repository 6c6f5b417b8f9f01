#pragma once

// The stores and services an AI feature service is built on, declared for its header.

namespace veltra::platform {
class Preferences;
}

namespace veltra::auth {
struct AppUser;
}

namespace veltra::ai {
class AiSettingsRepository;
class AiPromptRepository;
class AiUsageAnalyticsService;
class AiQuotaService;
} // namespace veltra::ai
