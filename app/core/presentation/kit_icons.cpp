/*
 * Turns glyph codes into pixmaps, icons and labels. Whatever is asked for, the drawing ends in
 * KitIcons::pixmap, which writes the glyph as text in the font that family() registers on its
 * first call, so a QGuiApplication must exist by then. Results made from a plain colour keep the
 * pixels they were drawn with. The accent label and the theme icon engine instead remember which
 * theme colour they use and look it up again whenever they redraw.
 */
#include "core/presentation/kit_icons.h"
#include "core/presentation/kit_theme_icon.h"

#include "core/theme/app_theme.h"

#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

namespace veltra::presentation {

namespace {

// A glyph label in a theme accent: the pixmap is drawn again on every style change (a theme switch).
class KitAccentIconLabel : public QLabel
{
public:
    KitAccentIconLabel(IconGlyph glyph, int pixelSize, theme::Accent accent, QWidget *parent)
        : QLabel(parent)
        , m_glyph(glyph)
        , m_size(pixelSize)
        , m_accent(accent)
    {
        setFixedSize(pixelSize, pixelSize);
        setAlignment(Qt::AlignCenter);
        // The first picture is drawn here; changeEvent only replaces it later.
        redraw();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        // Setting the pixmap raises neither of these events, so redrawing from here does not call
        // itself again.
        if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) {
            redraw();
        }
        QLabel::changeEvent(event);
    }

private:
    void redraw() { setPixmap(KitIcons::pixmap(m_glyph, theme::AppTheme::current().accent(m_accent), m_size)); }

    IconGlyph m_glyph;
    int m_size;
    theme::Accent m_accent;
};

// The glyph drawn in the theme's colour of the moment, at whatever size is asked.
class KitThemeIconEngine : public QIconEngine
{
public:
    KitThemeIconEngine(IconGlyph glyph, QColor theme::ThemeData::*token, int pixelSize)
        : m_glyph(glyph)
        , m_token(token)
        , m_size(pixelSize)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // The shorter side wins, capped at the size the icon was made for: a rect of 40 by 24
        // gives 20 when m_size is 20, and 24 when m_size is 32.
        const int side = qMin(qMin(rect.width(), rect.height()), m_size);
        // Drawing at the device's own ratio keeps the glyph sharp on dense screens; a painter
        // without a device counts as 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QRect square(rect.center() - QPoint(side / 2, side / 2), QSize(side, side));
        painter->drawPixmap(square, drawn(side, ratio, mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        // No painter is at hand to give a ratio, so the size counts as plain pixels: a request for
        // 64 by 48 with m_size 20 yields 20 by 20.
        return drawn(qMin(qMin(size.width(), size.height()), m_size), 1.0, mode, state);
    }

    // Never larger than the glyph was asked at, as an icon of one pixmap would be.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        return size.boundedTo(QSize(m_size, m_size));
    }

    // QIcon clones the engine when a shared icon is changed. The copy gets the token rather than a
    // colour, so it follows the theme too.
    QIconEngine *clone() const override { return new KitThemeIconEngine(m_glyph, m_token, m_size); }
    QString key() const override { return QStringLiteral("KitThemeIconEngine"); }

private:
    QPixmap drawn(int side, qreal ratio, QIcon::Mode mode, QIcon::State) const
    {
        QColor color = theme::AppTheme::current().*m_token;
        if (mode == QIcon::Disabled) {
            // This replaces the token's own alpha rather than scaling it: a colour at 0.8 becomes
            // 0.4, not 0.32.
            color.setAlphaF(0.4f);
        }
        QPixmap pm = KitIcons::pixmap(m_glyph, color, side, ratio);
        if (ratio == 1.0) {
            pm.setDevicePixelRatio(1.0);
        }
        return pm;
    }

    IconGlyph m_glyph;
    // Says which field of the theme to read, not its value; it is applied to the current theme at
    // each drawing.
    QColor theme::ThemeData::*m_token;
    int m_size;
};

// Tries the files in order and returns the family name that the first usable one reports. A
// missing file, a failed load (a negative id) or a file without families moves on to the next;
// after the last, the plain name is left for the system's fonts to match.
QString kitIconsLoadFamily()
{
    // The TrueType file is registered even where the system lists the family: the system package ships it
    // as WOFF and WOFF2 too, and the database may pick the WOFF2 file, whose decompression costs the first
    // icon drawn (the sign-in screen's logo) several milliseconds at every start.
    const QString wanted = QStringLiteral("Material Icons");
    const QStringList candidates {
        QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"),
        QStringLiteral("/usr/local/share/fonts/MaterialIcons-Regular.ttf"),
    };
    for (const QString &path : candidates) {
        if (!QFile::exists(path)) {
            continue;
        }
        const int id = QFontDatabase::addApplicationFont(path);
        if (id >= 0) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                return families.first();
            }
        }
    }
    return wanted;
}

} // namespace

QString KitIcons::family()
{
    // Runs once per process, and a fallback result is kept as well: a font file installed later is
    // noticed only after a restart.
    static const QString loaded = kitIconsLoadFamily();
    return loaded;
}

QFont KitIcons::font(int pixelSize)
{
    QFont f(family());
    f.setPixelSize(pixelSize);
    // Without this Qt would fill a missing glyph from some other font, which could show an
    // unrelated symbol.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

QString KitIcons::text(IconGlyph glyph)
{
    // Without the test, kNone would become a string of one null character instead of an empty one.
    return glyph == icons::kNone ? QString() : QString(QChar(glyph));
}

QPixmap KitIcons::pixmap(IconGlyph glyph, const QColor &color, int pixelSize, qreal devicePixelRatio)
{
    // The pixmap holds device pixels, while the painter below works in logical ones: size 20 at
    // ratio 2.0 allocates 40 by 40 but is still drawn into as 20 by 20. The ratio must be set
    // before the painter opens for that to hold.
    QPixmap pm(QSize(pixelSize, pixelSize) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before the early return too; kNone
    // thus gives a blank picture of the full size.
    pm.fill(Qt::transparent);
    if (glyph == icons::kNone) {
        return pm;
    }
    QPainter painter(&pm);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(color);
    painter.setFont(font(pixelSize));
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, text(glyph));
    return pm;
}

QIcon KitIcons::icon(IconGlyph glyph, const QColor &color, int pixelSize)
{
    QIcon result;
    result.addPixmap(pixmap(glyph, color, pixelSize), QIcon::Normal);
    QColor disabled = color;
    disabled.setAlphaF(0.4f);
    result.addPixmap(pixmap(glyph, disabled, pixelSize), QIcon::Disabled);
    return result;
}

QIcon kitThemeIcon(IconGlyph glyph, QColor theme::ThemeData::*token, int pixelSize)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new KitThemeIconEngine(glyph, token, pixelSize));
}

QLabel *KitIcons::label(IconGlyph glyph, int pixelSize, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(pixmap(glyph, color, pixelSize));
    label->setFixedSize(pixelSize, pixelSize);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *KitIcons::label(IconGlyph glyph, int pixelSize, theme::Accent accent, QWidget *parent)
{
    return new KitAccentIconLabel(glyph, pixelSize, accent, parent);
}

} // namespace veltra::presentation
