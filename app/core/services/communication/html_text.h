#pragma once

#include <QString>

namespace veltra::communication {

// The text with &, <, >, " and ' replaced by their character references, for putting outside values
// (names, subjects, messages) into HTML.
QString htmlEscape(const QString &text);

} // namespace veltra::communication
