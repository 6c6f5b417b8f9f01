#pragma once

#include <QString>

#include <optional>

// Normalises the class and section texts of student rows into canonical names ("Class 5", "Nursery", "LKG",
// "A", "B2"). Stateless.
namespace veltra::desktop {

class MasterDataResolver
{
public:
    static QString normalizeClass(const QString &text);
    static QString normalizeSection(const QString &text);

    // None for an absent, blank or "invalid" (any case) text; else the normalised trimmed text.
    std::optional<QString> resolveClass(const std::optional<QString> &text) const;
    std::optional<QString> resolveSection(const std::optional<QString> &text) const;
};

} // namespace veltra::desktop
