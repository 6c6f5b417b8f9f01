#pragma once

// A text broken into lines of a width, as a painted tile or row shows it.
//
//     wrappedLines("Attendance Reports", titleFont, 150, 2)   // {"Attendance", "Reports"}

#include <QStringList>

class QFont;

namespace veltra::presentation {

// `text` in at most `lines` lines of `width` pixels in `font`, broken at word boundaries where it can (a word
// wider than the width breaks anywhere); the rest of a text that needs more lines ends the last one in "…".
// Line breaks in the text count as blanks.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int lines);

} // namespace veltra::presentation
