/*
 * Fills in the hooks of the list screen for one record type by reading and writing the providers
 * in its binding. Searches and the archived switch replace the query; readList() turns the list
 * provider's value into rows and keeps the records beside them, and shownIds() answers from those
 * records. Bulk and restore calls go to the repository through free coroutines that take all they
 * need as arguments and hold no pointer to the screen.
 */
#pragma once

// The members of RecordListOf; include once, in the source that instantiates it.

#include "core/presentation/records/record_list_of.h"
#include "core/providers/future_provider.h"
#include "core/providers/provider.h"

#include <qcoro/qcorotask.h>

namespace veltra::presentation {

namespace detail {

// The repository stays alive until its call ends, whatever happens to the screen.
template<typename Repo>
QCoro::Task<Result<void>> recordListBulk(std::shared_ptr<Repo> repository, QStringList ids, int kind)
{
    // The kind is the integer value of Bulk, passed by bulkCall(), so the numbers here must follow
    // that enum. Anything but 0 and 1 ends in the permanent delete, so a new kind needs its own
    // branch before it.
    Result<void> outcome;
    if (kind == 0) {
        outcome = co_await repository->bulkArchive(ids);
    } else if (kind == 1) {
        outcome = co_await repository->bulkRestore(ids);
    } else {
        outcome = co_await repository->bulkDelete(ids);
    }
    co_return outcome;
}

// The restore call is a member pointer because its name differs between repositories.
template<typename Repo>
QCoro::Task<Result<void>> recordListRestore(std::shared_ptr<Repo> repository,
                                            QCoro::Task<Result<void>> (Repo::*restore)(QString), QString id)
{
    co_return co_await ((*repository).*restore)(id);
}

} // namespace detail

// The base takes the selection before the binding is moved into m_binding. build() runs here and
// not in the base constructor because it calls the virtual hooks, which reach these overrides and
// need m_binding set.
template<typename R, typename Q, typename Repo>
RecordListOf<R, Q, Repo>::RecordListOf(providers::ProviderContainer &container, RecordNavigation navigation,
                                       bool archived, Setup setup, Binding binding, QWidget *parent)
    : RecordListScreen(container, std::move(navigation), archived, std::move(setup), binding.selection, parent)
    , m_binding(std::move(binding))
{
    build();
}

template<typename R, typename Q, typename Repo> QString RecordListOf<R, Q, Repo>::searchText() const
{
    return m_container.read(m_binding.query).searchQuery.value_or(QString());
}

template<typename R, typename Q, typename Repo> void RecordListOf<R, Q, Repo>::search(const QString &text)
{
    const Q current = m_container.read(m_binding.query);
    // The archived flag is passed on unchanged, so searching stays within the same list.
    m_container.read(m_binding.query.notifier()).setQuery(freshQuery(current, text, current.archived));
}

template<typename R, typename Q, typename Repo> void RecordListOf<R, Q, Repo>::applyArchived(bool archived)
{
    const Q current = m_container.read(m_binding.query);
    // Leaves the query alone when it already asks for the right list.
    if (current.archived != archived) {
        m_container.read(m_binding.query.notifier()).setQuery(freshQuery(current, current.searchQuery, archived));
    }
}

template<typename R, typename Q, typename Repo> void RecordListOf<R, Q, Repo>::invalidateList()
{
    m_container.invalidate(m_binding.list);
}

template<typename R, typename Q, typename Repo>
providers::ProviderSubscription RecordListOf<R, Q, Repo>::listenList(std::function<void()> changed)
{
    // The values are ignored, since the listener reads the current state again through readList().
    // The error handler is empty for the same reason: readList() takes the error from the
    // provider's value.
    return m_container.listen(
        m_binding.list, [changed](const auto &, const auto &) { changed(); }, {}, [](std::exception_ptr) {});
}

template<typename R, typename Q, typename Repo> RecordListScreen::Shown RecordListOf<R, Q, Repo>::readList()
{
    const auto value = m_container.read(m_binding.list);
    Shown shown;
    shown.loading = value.isLoading();
    if (const auto &error = value.error()) {
        shown.error = QStringLiteral("Error: ") + (error->failure() ? error->failure()->message() : error->message());
        // A settled error drops the records, so shownIds() is empty too. While a reload is running
        // the code goes on, and earlier records can still be shown.
        if (!shown.loading) {
            m_records.clear();
            return shown;
        }
    }
    // Without a value shown.rows stays unset, which the screen treats differently from an empty
    // list. Rows and m_records are filled in the same order.
    if (const auto &records = value.valueOrPrevious()) {
        m_records = *records;
        std::vector<RecordRow> rows;
        rows.reserve(m_records.size());
        for (const R &record : m_records) {
            rows.push_back(m_binding.row(record));
        }
        shown.rows = std::move(rows);
    }
    return shown;
}

template<typename R, typename Q, typename Repo> QStringList RecordListOf<R, Q, Repo>::shownIds() const
{
    QStringList ids;
    for (const R &record : m_records) {
        ids << record.id;
    }
    return ids;
}

template<typename R, typename Q, typename Repo>
QCoro::Task<Result<void>> RecordListOf<R, Q, Repo>::bulkCall(QStringList ids, Bulk bulk)
{
    return detail::recordListBulk(m_container.read(m_binding.repository), std::move(ids), int(bulk));
}

template<typename R, typename Q, typename Repo> QCoro::Task<Result<void>> RecordListOf<R, Q, Repo>::restoreCall(QString id)
{
    return detail::recordListRestore(m_container.read(m_binding.repository), m_binding.restore, std::move(id));
}

} // namespace veltra::presentation
