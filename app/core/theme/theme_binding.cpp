#include "core/theme/theme_binding.h"

#include "core/theme/app_theme.h"
#include "core/theme/appearance_controller.h"

namespace veltra::theme {

ThemeBinding::ThemeBinding(providers::ProviderContainer &container, QObject *parent)
    : QObject(parent)
{
    AppTheme::apply(AppTheme::forMode(container.read(themeModeProvider)));
    m_subscription = std::make_unique<providers::ProviderSubscription>(container.listen(
        themeModeProvider,
        [](const std::optional<ThemeMode> &, const ThemeMode &mode) { AppTheme::apply(AppTheme::forMode(mode)); }));
}

ThemeBinding::~ThemeBinding() = default;

} // namespace veltra::theme
