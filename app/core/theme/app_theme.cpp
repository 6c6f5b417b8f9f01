/*
 * Defines a light and a dark set of colours and turns one of them into what Qt widgets take: a
 * palette, a base font and one long style sheet. forMode chooses a set, and apply stores it in a
 * process-wide slot, which current() reads, before installing style, font, palette and sheet in
 * that order. The platform's own brightness is sampled once, ahead of the first palette change,
 * because afterwards the application's palette would answer instead. The slot and the sample are
 * function-local statics without a lock around their use, so switching themes belongs on the GUI
 * thread.
 */
#include "core/theme/app_theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QWidget>

#include <optional>

namespace veltra::theme {

namespace {

// Takes Qt's notation, in which the alpha comes first: "#RRGGBB" is opaque and "#AARRGGBB" is
// translucent. "#1F000000" is therefore black with alpha 31 of 255, about 12 %. A text that cannot
// be parsed raises no error here but gives an invalid QColor.
QColor themeHex(const char *text)
{
    return QColor(QString::fromLatin1(text));
}

// Mixes each channel on its own, alpha included: t = 0 gives `a`, t = 1 gives `b`, and a channel
// going from 0.2 to 0.6 stands at 0.3 for t = 0.25. t is not clamped, so callers keep it within
// 0..1; beyond that a channel can leave the range of an ordinary colour.
QColor themeLerpColor(const QColor &a, const QColor &b, double t)
{
    const auto mix = [t](double x, double y) { return x + (y - x) * t; };
    return QColor::fromRgbF(static_cast<float>(mix(a.redF(), b.redF())),
                            static_cast<float>(mix(a.greenF(), b.greenF())),
                            static_cast<float>(mix(a.blueF(), b.blueF())),
                            static_cast<float>(mix(a.alphaF(), b.alphaF())));
}

// The single place where the active theme lives. It is handed out by reference so that apply can
// assign to it, and it is built on first use, which means that a widget asking before the first
// apply gets the dark set.
ThemeData &themeCurrentSlot()
{
    static ThemeData current = AppTheme::darkTheme();
    return current;
}

// Whether the platform's own palette was dark. Empty means not sampled yet, which is different
// from false.
std::optional<bool> &themeSystemIsDark()
{
    static std::optional<bool> value;
    return value;
}

// Takes the sample at most once per process, so a change of the system's setting while the program
// runs is not picked up. Without an application object there is no palette to ask: the value stays
// empty and a later call can still fill it.
void themeCaptureSystemBrightness()
{
    if (themeSystemIsDark() || !qApp) {
        return;
    }
    // Called before the first apply replaces the palette, so this is still the platform's own.
    const QColor window = QApplication::palette().color(QPalette::Window);
    // QColor::lightness runs from 0 to 255 and is the mean of the largest and the smallest
    // channel. A window colour of #0B1220 gives about 21 and counts as dark, while #F6F7FB gives
    // about 248 and counts as light.
    themeSystemIsDark() = window.lightness() < 128;
}

// Indexed by the numeric value of Accent, so the order must follow the enum and both shade tables
// below. The names also serve as kitAccent values in the style sheet, so a label that uses an old
// name loses its colour when one is changed here. If kAccentCount grows, extend the three tables
// together: a forgotten entry still compiles as a null pointer and ends as an empty name or an
// invalid colour.
constexpr std::array<const char *, kAccentCount> kThemeAccentNames {
    "blue", "emerald", "amber", "violet", "slate", "cyan", "pink", "red",
    "green", "forest", "orange", "crimson", "yellow", "grey", "gold", "ruby"};

// Light shades first, dark shades second, in the order of Accent.
constexpr std::array<const char *, kAccentCount> kThemeAccentLight {
    "#3B82F6", "#10B981", "#F59E0B", "#8B5CF6", "#64748B", "#06B6D4", "#EC4899", "#EF4444",
    "#16A34A", "#2E7D32", "#FF9800", "#D32F2F", "#FFC107", "#9E9E9E", "#D4AF37", "#DC2626"};
// Two entries need care when telling accents apart by colour: gold has the same shade in both
// sets, and red and ruby share #F87171 here although they differ in the light set.
constexpr std::array<const char *, kAccentCount> kThemeAccentDark {
    "#60A5FA", "#34D399", "#FBBF24", "#A78BFA", "#94A3B8", "#22D3EE", "#F472B6", "#F87171",
    "#4ADE80", "#66BB6A", "#FFB74D", "#EF5350", "#FFD54F", "#B8C0D0", "#D4AF37", "#F87171"};

// Keeps the index of each entry, so that the result can be looked up by Accent just like the
// tables.
std::array<QColor, kAccentCount> themeAccents(const std::array<const char *, kAccentCount> &hex)
{
    std::array<QColor, kAccentCount> colours;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        colours[i] = themeHex(hex[i]);
    }
    return colours;
}

} // namespace

// There is no range check: the value must be a real member of Accent, since a number cast to it
// from outside the enum would read past the table.
QString accentName(Accent accent)
{
    return QString::fromLatin1(kThemeAccentNames[static_cast<std::size_t>(accent)]);
}

// Without a partner to mix with, the answer is this extension unchanged, whatever t is. Otherwise
// a new extension is filled field by field, so a colour added to the struct must be added here too
// or it keeps its default value. Alpha is mixed as well: the light successTint has alpha 26 and
// the dark one 255, so half way the tint has about 140.
ErpThemeExtension ErpThemeExtension::lerp(const ErpThemeExtension *other, double t) const
{
    if (!other) {
        return *this;
    }
    ErpThemeExtension r;
    r.success = themeLerpColor(success, other->success, t);
    r.successTint = themeLerpColor(successTint, other->successTint, t);
    r.danger = themeLerpColor(danger, other->danger, t);
    r.dangerTint = themeLerpColor(dangerTint, other->dangerTint, t);
    r.warning = themeLerpColor(warning, other->warning, t);
    r.warningTint = themeLerpColor(warningTint, other->warningTint, t);
    r.positive = themeLerpColor(positive, other->positive, t);
    r.positiveTint = themeLerpColor(positiveTint, other->positiveTint, t);
    r.negative = themeLerpColor(negative, other->negative, t);
    r.negativeTint = themeLerpColor(negativeTint, other->negativeTint, t);
    r.special = themeLerpColor(special, other->special, t);
    r.specialTint = themeLerpColor(specialTint, other->specialTint, t);
    return r;
}

// Builds a fresh value on each call and changes no shared state; it takes effect once passed to
// apply. Fields are set by name, so a field new to ThemeData needs a line both here and in
// darkTheme, otherwise one of the sets runs with its default.
ThemeData AppTheme::lightTheme()
{
    ThemeData t;
    t.brightness = Brightness::light;
    t.primary = themeHex("#B8941F");
    t.onPrimary = themeHex("#FFFFFF");
    t.primaryContainer = themeHex("#F5EBD0");
    t.onPrimaryContainer = themeHex("#3D2E00");
    t.secondary = themeHex("#1B2A4A");
    t.onSecondary = themeHex("#FFFFFF");
    t.secondaryContainer = themeHex("#E8EEF8");
    t.onSecondaryContainer = themeHex("#1B2A4A");
    t.tertiary = themeHex("#D4AF37");
    t.error = themeHex("#EF4444");
    t.onError = themeHex("#FFFFFF");
    t.surface = themeHex("#FFFFFF");
    t.onSurface = themeHex("#0F172A");
    t.surfaceContainerLowest = themeHex("#F6F7FB");
    t.surfaceContainerLow = themeHex("#F0F2F7");
    t.surfaceContainer = themeHex("#FFFFFF");
    t.surfaceContainerHigh = themeHex("#E8EBF2");
    t.surfaceContainerHighest = themeHex("#E8EBF2");
    t.onSurfaceVariant = themeHex("#475569");
    t.outline = themeHex("#E2E8F0");
    t.outlineVariant = themeHex("#CBD5E1");
    t.shadow = themeHex("#000000");
    t.scrim = themeHex("#000000");
    t.scaffoldBackground = themeHex("#F6F7FB");
    t.bodyText = themeHex("#0F172A");

    t.cardBackground = themeHex("#FFFFFF");
    // Black with alpha 31 of 255, about 12 %; as an opaque colour it would paint a solid black
    // rim.
    t.cardShadow = themeHex("#1F000000");
    t.cardBorder = themeHex("#E2E8F0");
    t.inputFill = themeHex("#F0F2F7");
    t.inputBorder = themeHex("#E2E8F0");
    t.inputFocusBorder = themeHex("#D4AF37");
    t.inputErrorBorder = themeHex("#EF4444");
    t.inputLabel = themeHex("#475569");
    t.inputHint = themeHex("#94A3B8");
    t.filledButtonBackground = themeHex("#D4AF37");
    t.filledButtonText = themeHex("#000000");
    t.outlinedButton = themeHex("#B8941F");
    t.textButton = themeHex("#B8941F");
    t.appBarBackground = themeHex("#FFFFFF");
    t.appBarForeground = themeHex("#0F172A");
    t.appBarIcon = themeHex("#1B2A4A");
    t.appBarTitle = themeHex("#0F172A");
    t.dialogBackground = themeHex("#FFFFFF");
    // Transparent rather than left out: the style sheet gives dialogs a 1px border in either set,
    // so their contents sit at the same place in both and just the line disappears.
    t.dialogBorder = QColor(Qt::transparent);
    t.chipBackground = themeHex("#F0F2F7");
    t.chipSelected = themeHex("#F5EBD0");
    t.chipBorder = themeHex("#E2E8F0");
    t.chipLabel = themeHex("#0F172A");
    t.navBackground = themeHex("#FFFFFF");
    t.navSelected = themeHex("#B8941F");
    t.navUnselectedIcon = themeHex("#94A3B8");
    t.snackBackground = themeHex("#1B2A4A");
    t.snackText = themeHex("#FFFFFF");
    t.snackBorder = QColor(Qt::transparent);
    t.divider = themeHex("#E2E8F0");

    // Filled by position, in the order in which the struct declares its members. As they are all
    // colours, two swapped entries would still compile. The values go in pairs of a colour and its
    // tint, here the same colour with alpha 26 of 255 (about 10 %), which lets the surface below
    // show through.
    t.extension = {themeHex("#22C55E"), themeHex("#1A22C55E"), themeHex("#EF4444"), themeHex("#1AEF4444"),
                   themeHex("#F59E0B"), themeHex("#1AF59E0B"), themeHex("#22C55E"), themeHex("#1A22C55E"),
                   themeHex("#EF4444"), themeHex("#1AEF4444"), themeHex("#F59E0B"), themeHex("#1AF59E0B")};
    t.accents = themeAccents(kThemeAccentLight);
    t.brandPaneStart = themeHex("#1B2A4A");
    t.brandPaneEnd = themeHex("#0B1220");
    t.brandPaneText = themeHex("#F8FAFC");
    // Alpha 46 of 255, about 18 %, so the pane's own colours stay visible under the glow.
    t.brandGlow = themeHex("#2ED4AF37");
    t.splashBackground = themeHex("#D4AF37");
    t.googleMark = themeHex("#4285F4");
    t.googleMarkBackground = themeHex("#FFFFFF");
    return t;
}

// The counterpart of lightTheme with the same fields, and also the value that current() answers
// before anything was applied. Many of its lines and borders are #33D4AF37, gold with alpha 51 of
// 255 (20 %). What appears on screen thus depends on the surface beneath, and replacing that alpha
// through withOpacity can make such a line stronger instead of fainter.
ThemeData AppTheme::darkTheme()
{
    ThemeData t;
    t.brightness = Brightness::dark;
    t.primary = themeHex("#D4AF37");
    t.onPrimary = themeHex("#000000");
    t.primaryContainer = themeHex("#1A2332");
    t.onPrimaryContainer = themeHex("#FFFFFF");
    t.secondary = themeHex("#E8C96A");
    t.onSecondary = themeHex("#000000");
    t.secondaryContainer = themeHex("#1A2332");
    t.onSecondaryContainer = themeHex("#FFFFFF");
    t.tertiary = themeHex("#33D4AF37");
    t.error = themeHex("#EF4444");
    t.onError = themeHex("#FFFFFF");
    t.surface = themeHex("#1A2332");
    t.onSurface = themeHex("#F8FAFC");
    t.surfaceContainerLowest = themeHex("#0B1220");
    t.surfaceContainerLow = themeHex("#111827");
    t.surfaceContainer = themeHex("#1A2332");
    t.surfaceContainerHigh = themeHex("#243044");
    t.surfaceContainerHighest = themeHex("#243044");
    t.onSurfaceVariant = themeHex("#B8C0D0");
    t.outline = themeHex("#33D4AF37");
    t.outlineVariant = themeHex("#33D4AF37");
    t.shadow = themeHex("#73000000");
    t.scrim = themeHex("#8A000000");
    t.scaffoldBackground = themeHex("#0B1220");
    t.bodyText = themeHex("#F8FAFC");

    t.cardBackground = themeHex("#1A2332");
    // Translucent gold here, where the light set has translucent black: black would hardly show
    // against the #0B1220 page.
    t.cardShadow = themeHex("#33D4AF37");
    t.cardBorder = themeHex("#33D4AF37");
    t.inputFill = themeHex("#111827");
    t.inputBorder = themeHex("#33D4AF37");
    t.inputFocusBorder = themeHex("#D4AF37");
    t.inputErrorBorder = themeHex("#EF4444");
    t.inputLabel = themeHex("#B8C0D0");
    t.inputHint = themeHex("#8B95A8");
    t.filledButtonBackground = themeHex("#D4AF37");
    t.filledButtonText = themeHex("#000000");
    t.outlinedButton = themeHex("#D4AF37");
    t.textButton = themeHex("#E8C96A");
    t.appBarBackground = themeHex("#111827");
    t.appBarForeground = themeHex("#FFFFFF");
    t.appBarIcon = themeHex("#D4AF37");
    t.appBarTitle = themeHex("#D4AF37");
    t.dialogBackground = themeHex("#1A2332");
    t.dialogBorder = themeHex("#33D4AF37");
    t.chipBackground = themeHex("#111827");
    t.chipSelected = themeHex("#33D4AF37");
    t.chipBorder = themeHex("#D4AF37");
    t.chipLabel = themeHex("#FFFFFF");
    t.navBackground = themeHex("#111827");
    t.navSelected = themeHex("#D4AF37");
    t.navUnselectedIcon = themeHex("#B8C0D0");
    t.snackBackground = themeHex("#243044");
    t.snackText = themeHex("#FFFFFF");
    t.snackBorder = themeHex("#D4AF37");
    t.divider = themeHex("#33D4AF37");

    // In the same positional order as in lightTheme, but the tints are opaque dark colours instead
    // of translucent copies, so they look the same on whatever surface they are painted.
    t.extension = {themeHex("#66BB6A"), themeHex("#1B5E20"), themeHex("#EF5350"), themeHex("#7F0000"),
                   themeHex("#FFCA28"), themeHex("#6D4C00"), themeHex("#81C784"), themeHex("#1B5E20"),
                   themeHex("#EF5350"), themeHex("#7F0000"), themeHex("#CE93D8"), themeHex("#4A148C")};
    t.accents = themeAccents(kThemeAccentDark);
    t.brandPaneStart = themeHex("#111827");
    t.brandPaneEnd = themeHex("#05080F");
    t.brandPaneText = themeHex("#F8FAFC");
    t.brandGlow = themeHex("#38D4AF37");
    t.splashBackground = themeHex("#B8941F");
    t.googleMark = themeHex("#8AB4F8");
    t.googleMarkBackground = themeHex("#FFFFFF");
    return t;
}

// Only chooses a set; nothing changes on screen until the result is passed to apply.
ThemeData AppTheme::forMode(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return lightTheme();
    case ThemeMode::dark:
        return darkTheme();
    case ThemeMode::system:
        // Sampling here covers the first start, when forMode runs before apply. Once apply has
        // run, the stored sample is used, because the palette then shows the application's colours
        // and no longer the platform's.
        themeCaptureSystemBrightness();
        // An empty sample, which is what remains without an application object, counts as light.
        return themeSystemIsDark().value_or(false) ? darkTheme() : lightTheme();
    }
    // Reached when the value is none of the enum's members, for example after a cast from a stored
    // number; the answer is then the same set that the slot starts with.
    return darkTheme();
}

// Refers to the slot itself and not to a snapshot: after the next apply the same reference shows
// the new colours. Copy the value where the old ones are still needed, for instance to blend from
// one theme to the next.
const ThemeData &AppTheme::current()
{
    return themeCurrentSlot();
}

// Just the family's name. Qt picks a substitute when no font of that name is available, so text
// widths may then differ from what the layouts expect.
QString AppTheme::fontFamily()
{
    return QStringLiteral("Inter");
}

// Sizes are in pixels and go to setPixelSize, not to a point size. Some styles share a size and
// differ by weight alone: bodyMedium and labelLarge are both 14, but font() makes the second one
// heavier.
int AppTheme::pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::headlineSmall:
        return 24;
    case TextStyle::titleLarge:
        return 22;
    case TextStyle::titleMedium:
        return 16;
    case TextStyle::titleSmall:
        return 14;
    case TextStyle::bodyLarge:
        return 16;
    case TextStyle::bodyMedium:
        return 14;
    case TextStyle::bodySmall:
        return 12;
    case TextStyle::labelLarge:
        return 14;
    case TextStyle::labelMedium:
        return 12;
    case TextStyle::labelSmall:
        return 11;
    }
    // For a value outside the enum; the same size as bodyMedium, which apply uses for the whole
    // application.
    return 14;
}

// A positive `weight` replaces the style's own, while 0 or less keeps it. font(labelSmall, 0) is
// 11 pixels at medium weight, and font(bodySmall, 700) is 12 pixels in bold.
QFont AppTheme::font(TextStyle style, int weight)
{
    QFont f(fontFamily());
    f.setPixelSize(pixelSize(style));
    int w = QFont::Normal;
    switch (style) {
    case TextStyle::titleMedium:
    case TextStyle::titleSmall:
    case TextStyle::labelLarge:
    case TextStyle::labelMedium:
    case TextStyle::labelSmall:
        w = QFont::Medium;
        break;
    default:
        break;
    }
    // The cast lets through weights between the named ones, such as 650. Qt expects a number from
    // 1 to 1000, and the upper end is not checked here.
    f.setWeight(static_cast<QFont::Weight>(weight > 0 ? weight : w));
    return f;
}

// Sets the alpha and does not multiply the one already there. A colour with alpha 51 passed in
// with 0.5 comes back with about 128, not about 26. `color` itself is untouched.
QColor AppTheme::withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

QString AppTheme::css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Covers what the style sheet does not reach, such as widgets that paint themselves from palette
// roles. Colours that appear in both places come from the same theme fields, so change the field
// rather than one of the two uses.
QPalette AppTheme::palette(const ThemeData &t)
{
    QPalette p;
    p.setColor(QPalette::Window, t.scaffoldBackground);
    p.setColor(QPalette::WindowText, t.bodyText);
    p.setColor(QPalette::Base, t.surface);
    p.setColor(QPalette::AlternateBase, t.surfaceContainerLowest);
    p.setColor(QPalette::Text, t.bodyText);
    p.setColor(QPalette::Button, t.surfaceContainerLow);
    p.setColor(QPalette::ButtonText, t.onSurface);
    p.setColor(QPalette::BrightText, t.onError);
    // The text on a selection is onSurface in both sets, so the highlight has to stay close to the
    // surface: a translucent gold over dark, a pale container colour over light.
    p.setColor(QPalette::Highlight, t.isDark() ? withOpacity(gold::kAccent, 0.30) : t.primaryContainer);
    p.setColor(QPalette::HighlightedText, t.onSurface);
    p.setColor(QPalette::ToolTipBase, t.snackBackground);
    p.setColor(QPalette::ToolTipText, t.snackText);
    p.setColor(QPalette::PlaceholderText, t.inputHint);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::LinkVisited, t.primary);
    // These roles serve frames and bevels and follow the theme's contrast, not their names: in the
    // dark set QPalette::Dark receives the light grey #B8C0D0.
    p.setColor(QPalette::Light, t.surfaceContainerHigh);
    p.setColor(QPalette::Midlight, t.outline);
    p.setColor(QPalette::Mid, t.outlineVariant);
    p.setColor(QPalette::Dark, t.onSurfaceVariant);
    p.setColor(QPalette::Shadow, t.shadow);
    // Must follow the calls above. setColor without a group writes the role for every group,
    // disabled included, and would overwrite these faded colours if it came later.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, withOpacity(t.onSurfaceVariant, 0.6));
    }
    return p;
}

namespace {

// The drop-down arrow of combo boxes and date fields in `color`: style sheets take pictures from files, so
// it is drawn once per colour (at twice its size, sharp on high-density screens) into a folder of the run.
QString themeArrowFile(const QColor &color)
{
    // Static, so the folder lasts until the process ends and is removed then. Paths named in an
    // installed style sheet must stay readable that long, since Qt may load the picture again.
    static QTemporaryDir folder;
    // No folder, no picture: the empty answer tells styleSheet to leave the rule out.
    if (!folder.isValid()) {
        return {};
    }
    // The file name carries the colour with its alpha and without the "#": #475569 gives
    // arrow-ff475569.png, and its faded form at 0.4 gives arrow-66475569.png. Without the alpha
    // the normal and the disabled arrow would share one file.
    const QString path = folder.filePath(QStringLiteral("arrow-%1.png").arg(color.name(QColor::HexArgb).mid(1)));
    // Switching back to an earlier theme finds its picture already drawn.
    if (!QFileInfo::exists(path)) {
        QImage image(20, 12, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A triangle pointing down, kept off the edges so that the smoothed outline is not cut.
        // Shown at 10 by 6, its tip lies at (5, 5.5).
        painter.drawPolygon(QPolygonF({QPointF(2, 2), QPointF(18, 2), QPointF(10, 11)}));
        // Drawing has to be finished before the image is written to the file.
        painter.end();
        if (!image.save(path)) {
            return {};
        }
    }
    return path;
}

// A check box's tick in `color`, drawn once into a file the style sheet can name; empty when it cannot be
// written.
QString themeTickFile(const QColor &color)
{
    static QTemporaryDir folder;
    if (!folder.isValid()) {
        return {};
    }
    const QString path = folder.filePath(QStringLiteral("tick-%1.png").arg(color.name(QColor::HexArgb).mid(1)));
    if (!QFileInfo::exists(path)) {
        // Twice the 14 by 14 indicator of the style sheet. The pen of 4 thus shows as a stroke 2
        // pixels wide, and the tick's corner at (11.5, 20) lands at (5.75, 10).
        QImage image(28, 28, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygonF({QPointF(6, 14.5), QPointF(11.5, 20), QPointF(22, 8)}));
        painter.end();
        // A failed write also answers an empty path, so the style sheet does not name a picture
        // that could not be stored.
        if (!image.save(path)) {
            return {};
        }
    }
    return path;
}

} // namespace

// Joins the rules into one text. Their order matters: between selectors of equal weight the later
// rule wins, so general rules come first and variants and states follow. Apart from drawing the
// arrow and tick files, the method depends just on `t`, and it does not install anything. Widgets
// opt in through dynamic properties such as kitRole, kitText and variant, whose values must match
// the selectors letter by letter.
QString AppTheme::styleSheet(const ThemeData &t)
{
    const auto c = [](const QColor &color) { return css(color); };
    // Translucent, so that a selected row keeps a trace of its own background.
    const QColor goldSelection = withOpacity(gold::kAccent, t.isDark() ? 0.16 : 0.14);
    // Made from the text colour, which darkens a light surface and brightens a dark one with the
    // same rule.
    const QColor hoverTint = withOpacity(t.onSurface, t.isDark() ? 0.08 : 0.05);
    QString s;
    // The font comes from QApplication::setFont, so that fonts set on single widgets keep their size.
    s += QStringLiteral("QWidget { color: %1; }\n").arg(c(t.bodyText));
    s += QStringLiteral("QMainWindow, QDialog, QWidget[kitRole=\"page\"] { background: %1; }\n")
             .arg(c(t.scaffoldBackground));
    // Overrides the page background that the rule before gives to dialogs; both selectors weigh
    // the same, so this one has to come second.
    s += QStringLiteral("QDialog { background: %1; border: 1px solid %2; }\n")
             .arg(c(t.dialogBackground), c(t.dialogBorder));
    s += QStringLiteral("QLabel { background: transparent; }\n");
    s += QStringLiteral("QLabel[kitText=\"muted\"] { color: %1; }\n").arg(c(t.onSurfaceVariant));
    s += QStringLiteral("QLabel[kitText=\"error\"] { color: %1; font-size: 12px; }\n").arg(c(t.error));
    s += QStringLiteral("QLabel[kitText=\"caption\"] { color: %1; font-size: 11px; font-weight: 800; "
                        "letter-spacing: 1.3px; }\n")
             .arg(c(withOpacity(t.onSurfaceVariant, 0.8)));
    // One rule per accent: a label whose kitAccent is "emerald" takes that accent's shade from the
    // current set. The property's text has to be what accentName answers.
    for (int i = 0; i < kAccentCount; ++i) {
        s += QStringLiteral("QLabel[kitAccent=\"%1\"] { color: %2; }\n")
                 .arg(QString::fromLatin1(kThemeAccentNames[std::size_t(i)]), c(t.accents[std::size_t(i)]));
    }

    // Text inputs.
    const QString inputs = QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, "
                                          "QDoubleSpinBox, QDateEdit, QTimeEdit, QDateTimeEdit");
    // Each further arg call fills the lowest marker still left: the first takes %1 to %3, the
    // radius %4, the last %5 and %6. The calls must therefore stay in the order of the marker
    // numbers.
    s += QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: %4px; padding: 10px 14px; "
                        "selection-background-color: %5; selection-color: %6; }\n")
             .arg(inputs, c(t.inputFill), c(t.inputBorder))
             .arg(tokens::kRadiusInput)
             .arg(c(withOpacity(gold::kAccent, 0.35)), c(t.onSurface));
    // The border grows from 1px to 2px while the padding shrinks by one, so 1 + 10 equals 2 + 9
    // vertically and 1 + 14 equals 2 + 13 sideways. The text does not jump when the field gets the
    // focus.
    s += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, "
                        "QSpinBox:focus, QDoubleSpinBox:focus, QDateEdit:focus { border: 2px solid %1; "
                        "padding: 9px 13px; }\n")
             .arg(c(t.inputFocusBorder));
    // Weighs as much as the focus rule and stands after it, so a faulty field keeps its error
    // border while being edited. Qt does not restyle a widget by itself when a dynamic property
    // changes: whoever sets `invalid` on a visible field has to have it polished again.
    s += QStringLiteral("QLineEdit[invalid=\"true\"], QTextEdit[invalid=\"true\"], QPlainTextEdit[invalid=\"true\"], "
                        "QComboBox[invalid=\"true\"] { border: 2px solid %1; padding: 9px 13px; }\n")
             .arg(c(t.inputErrorBorder));
    s += QStringLiteral("QLineEdit:disabled, QComboBox:disabled { color: %1; }\n")
             .arg(c(withOpacity(t.onSurfaceVariant, 0.7)));
    // The transparent 1px border reserves the room that the focus border takes up, so padding and
    // size stay equal in both states. With property and :focus together, the second selector
    // outweighs the general focus rule and its 2px border.
    s += QStringLiteral("QLineEdit[dense=\"true\"] { padding: 6px 10px; border: 1px solid transparent; "
                        "border-radius: 10px; background: %1; }\n"
                        "QLineEdit[dense=\"true\"]:focus { border: 1px solid %2; padding: 6px 10px; }\n")
             .arg(c(t.isDark() ? t.surfaceContainerLow : t.surfaceContainerLow), c(t.inputFocusBorder));
    // A date's calendar button sits inside the rounded field, as a combo box's list button does.
    s += QStringLiteral("QDateEdit::drop-down, QDateTimeEdit::drop-down { border: none; background: transparent; "
                        "width: 24px; }\n");
    // Their arrow, in the field's muted text colour.
    const QString arrow = themeArrowFile(t.onSurfaceVariant);
    const QString arrowDisabled = themeArrowFile(withOpacity(t.onSurfaceVariant, 0.4));
    // Both pictures or neither: a missing file would leave an empty url in the rule.
    if (!arrow.isEmpty() && !arrowDisabled.isEmpty()) {
        // 10 by 6 is half the size of the picture that themeArrowFile draws.
        s += QStringLiteral("QComboBox::down-arrow, QDateEdit::down-arrow, QDateTimeEdit::down-arrow { image: url(%1); "
                            "width: 10px; height: 6px; }\n"
                            "QComboBox::down-arrow:disabled, QDateEdit::down-arrow:disabled, "
                            "QDateTimeEdit::down-arrow:disabled { image: url(%2); }\n")
                 .arg(arrow, arrowDisabled);
    }
    s += QStringLiteral("QComboBox::drop-down { border: none; width: 24px; }\n"
                        "QComboBox QAbstractItemView { background: %1; border: 1px solid %2; "
                        "selection-background-color: %3; selection-color: %4; outline: none; }\n")
             .arg(c(t.surface), c(t.outline), c(goldSelection), c(t.onSurface));

    // Buttons: outlined by default, filled and text by variant.
    s += QStringLiteral("QPushButton { background: transparent; color: %1; border: 2px solid %1; border-radius: %2px; "
                        "padding: 9px 22px; min-height: 22px; min-width: 72px; font-weight: 600; }\n"
                        "QPushButton:hover { background: %3; }\n"
                        "QPushButton:focus { border-color: %4; }\n"
                        "QPushButton:disabled { color: %5; border-color: %5; }\n")
             .arg(c(t.outlinedButton))
             .arg(tokens::kRadiusButton)
             .arg(c(withOpacity(gold::kAccent, 0.10)), c(gold::kAccent), c(withOpacity(t.onSurfaceVariant, 0.5)));
    // Without a border the padding makes up for it: 11px equals the outlined button's 2 + 9, and
    // 24px equals 2 + 22. The focused state goes back to border plus smaller padding, so a button
    // keeps its size through these changes. A dialog's default button gets this look even without
    // the variant.
    s += QStringLiteral("QPushButton[variant=\"filled\"], QPushButton:default { background: %1; color: %2; border: none; "
                        "padding: 11px 24px; font-weight: 700; }\n"
                        "QPushButton[variant=\"filled\"]:hover, QPushButton:default:hover { background: %3; }\n"
                        "QPushButton[variant=\"filled\"]:pressed { background: %4; }\n"
                        "QPushButton[variant=\"filled\"]:focus, QPushButton:default:focus { border: 2px solid %5; "
                        "padding: 9px 22px; }\n"
                        "QPushButton[variant=\"filled\"]:disabled { background: %6; color: %7; }\n")
             .arg(c(t.filledButtonBackground), c(t.filledButtonText), c(gold::kLight), c(gold::kDark),
                  c(t.isDark() ? t.onSurface : t.secondary), c(withOpacity(gold::kAccent, 0.45)),
                  c(withOpacity(t.filledButtonText, 0.6)));
    // A text button that takes a dialog's focus becomes its default button: it keeps the text button's look and
    // size (the layout measured it so), its focus shown by its background.
    s += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent; border: none; color: %1; "
                        "padding: 8px 12px; min-width: 0px; }\n"
                        "QPushButton[variant=\"text\"]:default { background: transparent; border: none; color: %1; "
                        "padding: 8px 12px; font-weight: 600; }\n"
                        "QPushButton[variant=\"text\"]:hover, QPushButton[variant=\"text\"]:focus { background: %2; }\n")
             .arg(c(t.textButton), c(withOpacity(gold::kAccent, 0.10)));
    // Choice and action chips.
    s += QStringLiteral("QPushButton[variant=\"chip\"] { background: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 16px; padding: 7px 14px; min-width: 0px; min-height: 0px; font-weight: 500; }\n"
                        "QPushButton[variant=\"chip\"]:hover { border-color: %4; }\n"
                        "QPushButton[variant=\"chip\"]:focus { border: 1px solid %4; }\n"
                        "QPushButton[variant=\"chip\"]:checked { background: %5; color: %6; border: 1px solid %4; "
                        "font-weight: 700; }\n")
             .arg(c(t.chipBackground), c(t.chipLabel), c(t.isDark() ? withOpacity(gold::kAccent, 0.35) : t.chipBorder),
                  c(gold::kAccent), c(t.chipSelected), c(t.isDark() ? gold::kLight : gold::kDark));
    // Same padding as the filled variant, so both line up in one row. darker(115) divides the
    // colour's brightness by 1.15; for #EF4444 the largest channel goes from 239 to about 208.
    s += QStringLiteral("QPushButton[variant=\"danger\"] { background: %1; color: %2; border: none; "
                        "padding: 11px 24px; font-weight: 700; }\n"
                        "QPushButton[variant=\"danger\"]:hover { background: %3; }\n"
                        // Nothing chosen to act on: the button looks as unavailable as its outlined neighbours.
                        "QPushButton[variant=\"danger\"]:disabled { background: %4; color: %5; }\n")
             .arg(c(t.error), c(t.onError), c(t.error.darker(115)), c(withOpacity(t.error, 0.35)),
                  c(withOpacity(t.onError, 0.7)));
    // The dark set's green is the lighter #4ADE80 and needs black text, whereas white is readable
    // on the light set's #16A34A. The disabled text fades the same choice.
    s += QStringLiteral("QPushButton[variant=\"success\"] { background: %1; color: %2; border: none; "
                        "padding: 11px 24px; font-weight: 700; }\n"
                        "QPushButton[variant=\"success\"]:hover { background: %3; }\n"
                        "QPushButton[variant=\"success\"]:disabled { background: %4; color: %5; }\n")
             .arg(c(t.accent(Accent::green)), c(t.isDark() ? QColor(Qt::black) : QColor(Qt::white)),
                  c(t.accent(Accent::green).darker(115)), c(withOpacity(t.accent(Accent::green), 0.35)),
                  c(withOpacity(t.isDark() ? QColor(Qt::black) : QColor(Qt::white), 0.7)));
    // Selected by object name, so the widgets must carry exactly these names. The logo's text is
    // white in both sets because the background is a shade of gold in each.
    s += QStringLiteral("QWidget#SplashScreen { background: %1; }\nQLabel#splashLogo { color: #FFFFFF; }\n")
             .arg(c(t.splashBackground));
    s += QStringLiteral("QWidget#errorWidgetPage { background: %1; }\nQLabel#errorWidgetTitle { color: %2; }\n")
             .arg(c(t.surface), c(t.onSurface));
    s += QStringLiteral("QToolButton { background: transparent; border: none; border-radius: 10px; padding: 6px; "
                        "color: %1; }\n"
                        "QToolButton:hover { background: %2; }\n"
                        "QToolButton:pressed { background: %3; }\n"
                        "QToolButton:focus { border: 1px solid %4; }\n"
                        "QToolButton::menu-indicator { image: none; width: 0px; }\n")
             .arg(c(t.appBarIcon), c(hoverTint), c(withOpacity(gold::kAccent, 0.18)), c(gold::kAccent));

    // Cards and surfaces painted by the style sheet.
    s += QStringLiteral("QFrame[kitRole=\"surface\"] { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
             .arg(c(t.cardBackground), c(t.cardBorder))
             .arg(tokens::kRadiusCard);
    // withOpacity replaces the alpha, so in the dark set the line rises from the 20 % of
    // outlineVariant to 35 %, while the opaque light colour drops to 50 %.
    s += QStringLiteral("QFrame[kitRole=\"topBar\"] { background: %1; border: none; border-bottom: 1px solid %2; }\n")
             .arg(c(withOpacity(t.surface, t.isDark() ? 0.92 : 0.96)),
                  c(withOpacity(t.outlineVariant, t.isDark() ? 0.35 : 0.50)));
    s += QStringLiteral("QFrame[kitRole=\"sidebar\"] { background: %1; border: none; border-right: 1px solid %2; }\n")
             .arg(c(t.surface), c(withOpacity(t.outlineVariant, 0.35)));
    // Minimum and maximum are both 1px, so a layout can neither stretch the line nor squeeze it
    // away.
    s += QStringLiteral("QFrame[kitRole=\"divider\"] { background: %1; border: none; max-height: 1px; "
                        "min-height: 1px; }\n")
             .arg(c(t.divider));
    s += QStringLiteral("QFrame[kitRole=\"statusLine\"] { background: %1; border-top: 1px solid %2; }\n"
                        "QFrame[kitRole=\"statusLine\"] QLabel { color: %3; font-size: 12px; }\n")
             .arg(c(t.surfaceContainerLow), c(t.divider), c(t.onSurfaceVariant));
    // Buttons inside a toast have to undo the general button rule, whose minimum of 72px by 22px
    // would make the toast too large. The light gold suits both sets, as the toast's background is
    // dark in each.
    s += QStringLiteral("QFrame[kitRole=\"toast\"] { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
                        "QFrame[kitRole=\"toast\"] QLabel { color: %3; }\n"
                        "QFrame[kitRole=\"toast\"] QPushButton { color: %4; border: none; padding: 4px 8px; "
                        "min-width: 0px; min-height: 0px; }\n")
             .arg(c(t.snackBackground), c(t.snackBorder), c(t.snackText), c(gold::kLight));
    s += QStringLiteral("QFrame[kitRole=\"chip\"] { background: %1; border: 1px solid %2; border-radius: %3px; }\n")
             .arg(c(t.chipBackground), c(t.chipBorder))
             .arg(tokens::kRadiusChip);

    // Tables.
    s += QStringLiteral("QTableView { background: %1; alternate-background-color: %2; border: none; "
                        "gridline-color: %3; selection-background-color: %4; selection-color: %5; outline: none; }\n"
                        "QTableView::item { padding: 0px 12px; border-bottom: 1px solid %3; }\n"
                        "QTableView::item:selected { background: %4; color: %5; }\n"
                        "QHeaderView { background: %6; border: none; }\n"
                        "QHeaderView::section { background: %6; color: %7; border: none; border-bottom: 1px solid %8; "
                        "padding: 8px 12px; font-size: 12px; font-weight: 700; }\n"
                        "QTableCornerButton::section { background: %6; border: none; }\n"
                        // A date picker's month is a table too: its cells are narrow, so they keep the whole day
                        // number and weekday without the lists' padding and rules.
                        "QCalendarWidget QTableView::item { padding: 0px; border: none; }\n"
                        "QCalendarWidget QTableView { min-width: 280px; }\n")
             .arg(c(t.surface), c(t.isDark() ? QColor(0x1E, 0x29, 0x3B) : t.surfaceContainerLowest),
                  c(withOpacity(t.outline, t.isDark() ? 0.5 : 1.0)), c(goldSelection), c(t.onSurface),
                  c(t.surfaceContainerLow), c(t.onSurfaceVariant), c(t.outlineVariant));

    // Scroll bars, menus, tips, tabs, progress.
    s += QStringLiteral("QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n"
                        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }\n"
                        "QScrollBar::handle { background: %1; border-radius: 3px; min-height: 24px; min-width: 24px; }\n"
                        "QScrollBar::handle:hover { background: %2; }\n"
                        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
                        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
             .arg(c(withOpacity(t.onSurfaceVariant, 0.35)), c(withOpacity(t.onSurfaceVariant, 0.6)));
    // In the dark set a menu takes a raised surface colour, since the plain one is also that of
    // the cards it opens over.
    s += QStringLiteral("QMenu { background: %1; border: 1px solid %2; padding: 6px; }\n"
                        "QMenu::item { padding: 8px 28px 8px 12px; border-radius: 8px; color: %3; }\n"
                        "QMenu::item:selected { background: %4; }\n"
                        "QMenu::item:disabled { color: %3; }\n"
                        "QMenu::separator { height: 1px; background: %2; margin: 4px 6px; }\n"
                        "QMenu::icon { padding-left: 8px; }\n")
             .arg(c(t.isDark() ? t.surfaceContainerHigh : t.surface), c(t.outline), c(t.onSurface),
                  c(goldSelection));
    s += QStringLiteral("QToolTip { background: %1; color: %2; border: none; padding: 6px 8px; }\n")
             .arg(c(t.snackBackground), c(t.snackText));
    // Tabs that are not selected have a transparent line of the same 2px, so the text stays in
    // place when the selection moves.
    s += QStringLiteral("QTabBar::tab { background: transparent; color: %1; padding: 10px 16px; border: none; "
                        "border-bottom: 2px solid transparent; font-weight: 600; }\n"
                        "QTabBar::tab:selected { color: %2; border-bottom: 2px solid %3; }\n"
                        "QTabWidget::pane { border: none; }\n")
             .arg(c(t.onSurfaceVariant), c(t.onSurface), c(gold::kAccent));
    // The transparent text colour hides the percentage that Qt would otherwise write over an 8px
    // bar.
    s += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; height: 8px; "
                        "text-align: center; color: transparent; }\n"
                        "QProgressBar::chunk { background: %2; border-radius: 4px; }\n")
             .arg(c(t.surfaceContainerHigh), c(gold::kAccent));
    s += QStringLiteral("QCheckBox, QRadioButton { spacing: 8px; background: transparent; }\n");
    // Width and height exclude the border, so the box measures 14 + 2 * 2 = 18 pixels. The
    // disabled rule comes last in order to win over hover with its faded border; it sets no
    // background, so a ticked box remains filled when disabled.
    s += QStringLiteral("QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid %1; border-radius: 4px; "
                        "background: %2; }\n"
                        "QCheckBox::indicator:hover, QCheckBox::indicator:focus { border-color: %3; }\n"
                        "QCheckBox::indicator:checked { background: %3; border-color: %3; }\n"
                        "QCheckBox::indicator:checked:disabled, QCheckBox::indicator:disabled { border-color: %4; }\n")
             .arg(c(t.onSurfaceVariant), c(t.inputFill), c(gold::kAccent), c(withOpacity(t.onSurfaceVariant, 0.4)));
    // A filled box alone does not read as ticked: the tick is drawn on it.
    const QString tick = themeTickFile(t.filledButtonText);
    // Without the file the box is still filled when checked; just the tick is missing.
    if (!tick.isEmpty()) {
        s += QStringLiteral("QCheckBox::indicator:checked { image: url(%1); }\n").arg(tick);
    }
    // Two steps down because the scroll area holds a viewport and the viewport holds the content
    // widget; unless both are transparent, the page behind would be covered.
    s += QStringLiteral("QScrollArea { background: transparent; border: none; }\n"
                        "QScrollArea > QWidget > QWidget { background: transparent; }\n");
    return s;
}

// Can be called again at any time to switch themes while windows are open.
void AppTheme::apply(const ThemeData &theme)
{
    themeCurrentSlot() = theme;
    // The theme is stored before this check, so current() answers it even when no application
    // object exists yet; the visible part then needs another call later.
    if (!qApp) {
        return;
    }
    // Has to run before setPalette below, which replaces the colours it looks at.
    themeCaptureSystemBrightness();
    // compare answers 0 for equal names, so the style is replaced when the name differs from
    // Fusion in more than case. QApplication takes ownership of the new style.
    if (QApplication::style() && QApplication::style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive)) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    QFont base(fontFamily());
    base.setPixelSize(pixelSize(TextStyle::bodyMedium));
    QApplication::setFont(base);
    // Set after the style, because changing the style may bring in that style's own palette.
    QApplication::setPalette(palette(theme));
    qApp->setStyleSheet(styleSheet(theme));
    // Covers widgets that paint with colours from current() and would not notice the change by
    // themselves. update() just queues a repaint, so the loop does not draw anything itself.
    for (QWidget *widget : QApplication::allWidgets()) {
        widget->update();
    }
}

} // namespace veltra::theme
