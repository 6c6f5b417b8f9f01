#pragma once

// A kit icon in a colour of the theme, taken from the theme in force each time the icon is drawn: a theme
// switched at run time recolours it without the widget setting it again.
//
//     button->setIcon(kitThemeIcon(icons::kClose, &theme::ThemeData::onSurfaceVariant, 18));

#include "core/presentation/kit_icons.h"

namespace veltra::theme {
struct ThemeData;
} // namespace veltra::theme

namespace veltra::presentation {

QIcon kitThemeIcon(IconGlyph glyph, QColor theme::ThemeData::*token, int pixelSize = 20);

} // namespace veltra::presentation
