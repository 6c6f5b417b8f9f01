#pragma once

#include <QString>

namespace veltra::startup {

// Applies the light or the dark palette to the whole application: dark unless the stored theme mode
// ("appearance_theme_mode") is "light" or "system".
void applyAppPalette(const QString &storedThemeMode);

} // namespace veltra::startup
