#pragma once

#include <QString>

namespace veltra::ai {

// The chat's small markdown subset: **bold**, *italic* and `monospace` spans and line breaks, as rich text
// for a label. The model's text is never markup: every token is HTML-escaped before a span is applied, so a
// tag or an entity in an answer shows as written and nothing in it is a link. A lone "*" or backquote that
// opens no span is dropped.
struct MarkdownLite
{
    static QString toHtml(const QString &text);
};

} // namespace veltra::ai
