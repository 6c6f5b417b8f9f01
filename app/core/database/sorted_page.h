#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <numeric>
#include <vector>

// One page of a list sorted on a key per row, without sorting the whole list or building the rows that the
// page does not hold. The lists compute each row's key once from the stored row, take the page's positions
// from here and build objects only for them.
namespace veltra::database {

// The positions in `keys` of the rows [offset, offset + limit) of the order that a stable sort of all rows
// by `less` gives (ascending), or by `less` with its arguments swapped (descending): rows with equal keys
// keep their order in `keys` either way. Only the first offset + limit positions are ordered.
template<typename Key, typename Less = std::less<Key>>
std::vector<size_t> sortedPagePositions(const std::vector<Key> &keys, int offset, int limit, bool ascending,
                                        Less less = {})
{
    const size_t count = keys.size();
    const size_t first = size_t(std::max(0, offset));
    if (first >= count) {
        return {};
    }
    const size_t end = std::min(count, first + size_t(std::max(0, limit)));
    std::vector<size_t> positions(count);
    std::iota(positions.begin(), positions.end(), size_t(0));
    const auto before = [&](size_t a, size_t b) {
        const Key &x = keys[a];
        const Key &y = keys[b];
        if (ascending ? less(x, y) : less(y, x)) {
            return true;
        }
        if (ascending ? less(y, x) : less(x, y)) {
            return false;
        }
        return a < b;
    };
    std::partial_sort(positions.begin(), positions.begin() + std::ptrdiff_t(end), positions.end(), before);
    return std::vector<size_t>(positions.begin() + std::ptrdiff_t(first), positions.begin() + std::ptrdiff_t(end));
}

} // namespace veltra::database
