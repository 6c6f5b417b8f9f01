/*
 * Turns each batch of conflicts the manager signals into two notices: a toast with the full text
 * of each conflict, and a call to `notify` with only the places. The handler is bound to the
 * window as its context object, so it is disconnected when the window is destroyed. The two
 * notices do not depend on each other.
 */
#include "core/sync/presentation/sync_conflict_notice.h"

#include "core/presentation/toast.h"
#include "core/sync/sync_manager.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

namespace veltra::sync {

QMetaObject::Connection showFieldConflicts(SyncManager &manager, QWidget *window,
                                           std::function<void(const QString &title, const QString &body)> notify)
{
    // A guarded pointer, so that the handler tests the window before it shows a toast in it;
    // `notify` is called either way.
    QPointer<QWidget> shownIn(window);
    return QObject::connect(&manager, &SyncManager::fieldConflictsLogged, window,
                            [shownIn, notify = std::move(notify)](const std::vector<SyncFieldConflict> &conflicts) {
                                // Without this an empty batch would show a title with nothing
                                // under it.
                                if (conflicts.empty()) {
                                    return;
                                }
                                QStringList lines;
                                QStringList places;
                                for (const SyncFieldConflict &conflict : conflicts) {
                                    lines << conflict.text();
                                    places << conflict.place();
                                }
                                if (shownIn) {
                                    presentation::Toast::show(shownIn,
                                                              syncFieldConflictsTitle() + QStringLiteral(": ")
                                                                  + lines.join(QLatin1Char('\n')),
                                                              presentation::ToastKind::error, 10000);
                                }
                                // The values stay in the program: the desktop's notification names the record and
                                // field only.
                                if (notify) {
                                    // Reached only when a function was given: the default is an
                                    // empty std::function, and calling one throws.
                                    notify(syncFieldConflictsTitle(), places.join(QLatin1Char('\n')));
                                }
                            });
}

} // namespace veltra::sync
