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
    QPointer<QWidget> shownIn(window);
    return QObject::connect(&manager, &SyncManager::fieldConflictsLogged, window,
                            [shownIn, notify = std::move(notify)](const std::vector<SyncFieldConflict> &conflicts) {
                                if (conflicts.empty()) {
                                    return;
                                }
                                QStringList lines;
                                for (const SyncFieldConflict &conflict : conflicts) {
                                    lines << conflict.text();
                                }
                                const QString body = lines.join(QLatin1Char('\n'));
                                if (shownIn) {
                                    presentation::Toast::show(shownIn, syncFieldConflictsTitle() + QStringLiteral(": ") + body,
                                                              presentation::ToastKind::error, 10000);
                                }
                                if (notify) {
                                    notify(syncFieldConflictsTitle(), body);
                                }
                            });
}

} // namespace veltra::sync
