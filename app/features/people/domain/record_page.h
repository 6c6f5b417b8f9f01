#pragma once

#include <QString>

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

// The in-memory query of the record lists (teachers, parents, staff): the records of one archive state whose
// searched texts contain the search text, then one page of them.
namespace veltra::people {

// The records of `records` with `archived` equal whose texts (`texts(record)`, any iterable of QString)
// contain `needle` (already lower-cased) ignoring case; an empty needle keeps every one. Order is kept.
template<typename T, typename Texts>
std::vector<T> recordsMatching(std::vector<T> records, bool archived, const QString &needle, Texts texts)
{
    std::vector<T> kept;
    for (T &record : records) {
        if (record.archived != archived) {
            continue;
        }
        if (!needle.isEmpty()) {
            const auto haystack = texts(record);
            const bool found = std::any_of(std::begin(haystack), std::end(haystack),
                                           [&needle](const QString &text) { return text.toLower().contains(needle); });
            if (!found) {
                continue;
            }
        }
        kept.push_back(std::move(record));
    }
    return kept;
}

// From `offset` on (negative counts as 0), at most `limit` records (negative as 0); none lists the rest.
template<typename T> std::vector<T> recordPage(std::vector<T> records, int offset, std::optional<int> limit)
{
    const auto first = std::min<std::size_t>(records.size(), std::size_t(std::max(0, offset)));
    auto last = records.size();
    if (limit) {
        last = std::min(last, first + std::size_t(std::max(0, *limit)));
    }
    return std::vector<T>(std::make_move_iterator(records.begin() + std::ptrdiff_t(first)),
                          std::make_move_iterator(records.begin() + std::ptrdiff_t(last)));
}

} // namespace veltra::people
