#pragma once

// The application's two themes (navy and gold on cool grey in light mode, gold on deep navy in dark mode)
// and the tokens every widget draws with.
//
//     AppTheme::apply(AppTheme::darkTheme());           // palette + the one style sheet, on qApp
//     const ThemeData &t = AppTheme::current();         // colours for custom painting
//     label->setFont(AppTheme::font(TextStyle::titleLarge, QFont::Bold));
//     painter.setBrush(t.surface);
//
// Widgets style themselves through the application style sheet: give a widget a kit role
// (`setProperty("kitRole", "card")`) or a button a variant (`setProperty("variant", "filled")`) and the
// sheet does the rest. Widgets that paint by hand read `AppTheme::current()` in paintEvent; applying a theme
// re-polishes and repaints every widget.

#include <QColor>
#include <QFont>
#include <QString>

#include <array>

class QPalette;

namespace veltra::theme {

enum class Brightness { light, dark };

// The user's choice; system follows the platform's own brightness.
enum class ThemeMode { system, light, dark };

// Fixed radii and spacing, in logical pixels.
namespace tokens {
inline constexpr int kRadiusCard = 16;
inline constexpr int kRadiusKpi = 18;
inline constexpr int kRadiusInput = 12;
inline constexpr int kRadiusButton = 12;
inline constexpr int kRadiusDialog = 20;
inline constexpr int kRadiusChip = 20;
inline constexpr int kRadiusTile = 11;
inline constexpr int kSpaceXs = 4;
inline constexpr int kSpaceS = 8;
inline constexpr int kSpaceM = 12;
inline constexpr int kSpaceL = 16;
inline constexpr int kSpaceXl = 24;
inline constexpr int kSpaceXxl = 40;
// Every table row has this height, so long lists scroll without measuring rows.
inline constexpr int kTableRowHeight = 40;
} // namespace tokens

// The brand golds, the same in both brightnesses.
namespace gold {
inline const QColor kAccent {0xD4, 0xAF, 0x37};
inline const QColor kDark {0xB8, 0x94, 0x1F};
inline const QColor kLight {0xE8, 0xC9, 0x6A};
} // namespace gold

// Twelve status colours in six pairs of a strong colour and its tint.
struct ErpThemeExtension
{
    QColor success, successTint;
    QColor danger, dangerTint;
    QColor warning, warningTint;
    QColor positive, positiveTint;
    QColor negative, negativeTint;
    QColor special, specialTint;

    // Colour by colour from this towards `other` (t in 0..1); towards no extension keeps this one.
    ErpThemeExtension lerp(const ErpThemeExtension *other, double t) const;

    bool operator==(const ErpThemeExtension &) const = default;
};

// The named colours that screens give to tiles, count cards, marks and icons. Each has a shade for the light
// theme and one for the dark theme; widgets that take an accent resolve it when they paint, so a theme switch
// recolours them.
enum class Accent {
    blue,
    emerald,
    amber,
    violet,
    slate,
    cyan,
    pink,
    red,
    green,
    forest,
    orange,
    crimson,
    yellow,
    grey,
    gold,
    ruby,
};
inline constexpr int kAccentCount = 16;

// The style-sheet name of an accent ("blue", "forest", ...), for the `kitAccent` property of labels.
QString accentName(Accent accent);

// One complete theme: the colour scheme, component colours and the status colours.
struct ThemeData
{
    Brightness brightness = Brightness::light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary;
    QColor error, onError;
    QColor surface, onSurface;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor shadow, scrim;
    QColor scaffoldBackground;
    QColor bodyText;

    QColor cardBackground, cardShadow, cardBorder;
    QColor inputFill, inputBorder, inputFocusBorder, inputErrorBorder, inputLabel, inputHint;
    QColor filledButtonBackground, filledButtonText;
    QColor outlinedButton;
    QColor textButton;
    QColor appBarBackground, appBarForeground, appBarIcon, appBarTitle;
    QColor dialogBackground, dialogBorder;
    QColor chipBackground, chipSelected, chipBorder, chipLabel;
    QColor navBackground, navSelected, navUnselectedIcon;
    QColor snackBackground, snackText, snackBorder;
    QColor divider;

    ErpThemeExtension extension;

    std::array<QColor, kAccentCount> accents;
    QColor accent(Accent which) const { return accents[static_cast<std::size_t>(which)]; }

    // The sign-in screen's branding pane and the splash screen.
    QColor brandPaneStart, brandPaneEnd, brandPaneText, brandGlow;
    QColor splashBackground;
    // The letter mark on the "Continue with Google" button.
    QColor googleMark, googleMarkBackground;

    bool isDark() const { return brightness == Brightness::dark; }
};

// Text styles of the type scale, set in Inter.
enum class TextStyle {
    headlineSmall,
    titleLarge,
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelMedium,
    labelSmall,
};

class AppTheme
{
public:
    // Built on each call.
    static ThemeData lightTheme();
    static ThemeData darkTheme();
    // The theme of a mode; system asks the platform palette captured before the first apply.
    static ThemeData forMode(ThemeMode mode);

    // The theme last applied (the dark theme before any apply).
    static const ThemeData &current();
    // Makes `theme` the application's: palette, font and the one style sheet. Needs a QApplication.
    static void apply(const ThemeData &theme);

    static QPalette palette(const ThemeData &theme);
    static QString styleSheet(const ThemeData &theme);

    // The family every text uses.
    static QString fontFamily();
    static QFont font(TextStyle style, int weight = -1);
    static int pixelSize(TextStyle style);

    // `color` with its alpha replaced by `opacity` (0..1).
    static QColor withOpacity(const QColor &color, double opacity);
    // "#AARRGGBB" as the style sheet reads it ("rgba(...)").
    static QString css(const QColor &color);
};

} // namespace veltra::theme
