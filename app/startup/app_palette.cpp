/*
 * Turns a stored theme mode into one QPalette and installs it, with the Fusion style, on the whole
 * application. A single dark flag picks the colour of each role, so both variants fill the same
 * roles and differ only in their values.
 */
#include "startup/app_palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace veltra::startup {

void applyAppPalette(const QString &storedThemeMode)
{
    // Compared exactly, so an empty mode, an unknown word and even "Light" with a capital give the
    // dark palette.
    const bool dark = storedThemeMode != QLatin1String("light") && storedThemeMode != QLatin1String("system");
    // Fusion paints from the palette, while native styles may ignore parts of it.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette;
    const QColor background = dark ? QColor::fromRgb(0x0B1220u) : QColor::fromRgb(0xF6F7FBu);
    const QColor surface = dark ? QColor::fromRgb(0x1A2332u) : QColor::fromRgb(0xFFFFFFu);
    const QColor text = dark ? QColor::fromRgb(0xF8FAFCu) : QColor::fromRgb(0x0F172Au);
    const QColor muted = dark ? QColor::fromRgb(0xB8C0D0u) : QColor::fromRgb(0x475569u);
    const QColor primary = dark ? QColor::fromRgb(0xD4AF37u) : QColor::fromRgb(0xB8941Fu);
    const QColor onPrimary = dark ? QColor::fromRgb(0x000000u) : QColor::fromRgb(0xFFFFFFu);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, dark ? QColor::fromRgb(0x111827u) : QColor::fromRgb(0xF0F2F7u));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, muted);
    palette.setColor(QPalette::Button, dark ? QColor::fromRgb(0x243044u) : QColor::fromRgb(0xE8EBF2u));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, primary);
    // The calls without a group set a colour for the disabled group too, so these three must come
    // after them or the muted text would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, muted);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, muted);
    QApplication::setPalette(palette);
}

} // namespace veltra::startup
