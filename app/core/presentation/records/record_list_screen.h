#pragma once

// The working and the archived list of a record screen (teachers, parents, staff): one card per record,
// search, selection by long press (or Space) and bulk actions behind a confirmation. The record type, its
// query and its repository stay with the screen, which answers the hooks below; this class keeps the page,
// the selection, the bulk flow and the states of the list.

#include "core/presentation/records/record_list.h"
#include "core/presentation/records/record_navigation.h"
#include "core/presentation/records/record_selection.h"
#include "core/providers/provider_container.h"
#include "veltra/foundation/failure.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QPushButton;

namespace QCoro {
template<typename T> class Task;
}

namespace veltra::presentation {

class RecordBulkBar;
class ScreenFrame;

class RecordListScreen : public QWidget
{
    Q_OBJECT
public:
    ~RecordListScreen() override;

    ScreenFrame *frame() const { return m_frame; }
    RecordList *list() const { return m_list; }
    // The title row's add action; null when the list has no form.
    QPushButton *addButton() const { return m_add; }
    RecordBulkBar *bulkBar() const { return m_bulkBar; }
    void reload();

protected:
    struct Setup
    {
        QString title;
        // The list's object name.
        QString listName;
        QString emptyText;
        // The search field's hint and object name; none without a hint.
        QString searchHint;
        QString searchName;
        // Whether the field starts with the query's text (else empty; the query keeps its text until the user
        // types).
        bool prefillSearch = false;
        // Whether a tap selects rather than opens the record.
        bool tapSelects = false;
        // The status line after the count: one record, several.
        QString one;
        QString many;
        // The records in the bulk questions ("Archive selected teachers?").
        QString noun;
        // The log tag of the bulk calls.
        QString tag;
        std::function<QString(const QString &id)> detailsRoute;
        // The form that adds a record ("Add Teacher", "/dashboard/teachers/new"): a primary action of the
        // title row (Ctrl+N); none when empty.
        QString addLabel;
        QString addRoute;
    };
    enum class Bulk { archive, restore, remove };
    // What the list provider holds now.
    struct Shown
    {
        bool loading = false;
        // "Error: " and the failure, when it failed.
        QString error;
        // The cards when there is a value (current or previous).
        std::optional<std::vector<RecordRow>> rows;
    };

    RecordListScreen(providers::ProviderContainer &container, RecordNavigation navigation, bool archived, Setup setup,
                     const SelectionProvider &selection, QWidget *parent);
    // Builds the page, listens to the list and the selection, and shows them; the screen's constructor calls
    // it once its hooks can answer.
    void build();

    // A bulk action: asks, runs it on the selected ids, clears the selection and reloads; a failure shows
    // its message.
    void runBulk(Bulk bulk);
    // Restores one record, then reloads; a failure shows its message.
    void restoreRow(const QString &id);
    virtual void onRowAction(const QString &id) = 0;
    void showFailure(const QString &message);

    // ---- the screen's hooks ----
    virtual QString searchText() const = 0;
    // The query with `text`, from the start.
    virtual void search(const QString &text) = 0;
    // The query of this list (archived or not), kept as it is when it already is.
    virtual void applyArchived(bool archived) = 0;
    virtual void invalidateList() = 0;
    virtual providers::ProviderSubscription listenList(std::function<void()> changed) = 0;
    virtual Shown readList() = 0;
    // The ids shown, in list order.
    virtual QStringList shownIds() const = 0;
    virtual QCoro::Task<Result<void>> bulkCall(QStringList ids, Bulk bulk) = 0;
    virtual QCoro::Task<Result<void>> restoreCall(QString id) = 0;

    // `current` with the search text, the archived flag and the limit kept, from the start.
    template<typename Q> static Q freshQuery(const Q &current, std::optional<QString> searchQuery, bool archived)
    {
        Q next;
        next.searchQuery = std::move(searchQuery);
        next.archived = archived;
        next.limit = current.limit;
        next.offset = 0;
        return next;
    }

    providers::ProviderContainer &m_container;
    RecordNavigation m_navigation;

private:
    void showList();
    void showSelection();
    SelectedIdsNotifier &selection() const;

    bool m_archived;
    Setup m_setup;
    const SelectionProvider &m_selection;
    std::vector<providers::ProviderSubscription> m_subscriptions;
    ScreenFrame *m_frame = nullptr;
    RecordBulkBar *m_bulkBar = nullptr;
    RecordList *m_list = nullptr;
    QPushButton *m_add = nullptr;
};

// The launcher of a record area: four cards (active, add, import, archived) in a responsive grid.
class RecordDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    struct Card
    {
        QString title;
        QString name;
        IconGlyph icon;
        theme::Accent accent;
        QString route;
    };
    RecordDashboardScreen(RecordNavigation navigation, const QString &title, const std::vector<Card> &cards,
                          QWidget *parent);

private:
    RecordNavigation m_navigation;
};

} // namespace veltra::presentation
