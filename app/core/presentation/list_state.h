#pragma once

// A provider's state on a kit list (ActionList, DataList: anything with setLoading and setError), the wiring
// every list screen repeats in its listen callback:
//
//     [self](const auto &, const providers::AsyncValue<std::vector<Item>> &next) {
//         if (self) {
//             showListRows(self->m_list, next, campus::campusError,
//                          [](const Item &item) { return std::pair {QVariantList {item.name}, item.id}; });
//         }
//     }
//
// The loading panel shows only while nothing has come yet (a refresh keeps the rows), then the error
// (`errorOf(next)`) when there is one, else the value.

#include <QList>
#include <QStringList>
#include <QVariant>

namespace veltra::presentation {

// Loading, error, or `show(value)`.
template<typename List, typename Async, typename ErrorOf, typename Show>
void showListState(List *list, const Async &next, const ErrorOf &errorOf, const Show &show)
{
    if (next.isLoading() && !next.hasValue()) {
        list->setLoading();
    } else if (next.hasError()) {
        list->setError(errorOf(next));
    } else if (next.hasValue()) {
        show(*next.valueOrPrevious());
    }
}

// As showListState, the value as rows: `toRow(item)` answers a row and its id.
template<typename List, typename Async, typename ErrorOf, typename ToRow>
void showListRows(List *list, const Async &next, const ErrorOf &errorOf, const ToRow &toRow)
{
    showListState(list, next, errorOf, [list, &toRow](const auto &items) {
        QList<QVariantList> rows;
        QStringList ids;
        for (const auto &item : items) {
            auto [row, id] = toRow(item);
            rows << std::move(row);
            ids << std::move(id);
        }
        list->setRows(std::move(rows), std::move(ids));
    });
}

} // namespace veltra::presentation
