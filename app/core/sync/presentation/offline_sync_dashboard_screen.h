#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <vector>

class QLabel;
class QProgressBar;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace veltra::offline_core {
class OfflineSyncRepositoryImpl;
struct SyncQueueItem;
} // namespace veltra::offline_core

namespace veltra::sync {

struct SyncFieldConflict;

// The offline queue screen ("/dashboard/offline"): the writes waiting for upload, each with a retry, and the
// fields this desk's uploads found changed on another desk too, each with both values.
class OfflineSyncDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    explicit OfflineSyncDashboardScreen(std::shared_ptr<offline_core::OfflineSyncRepositoryImpl> repository,
                                        QWidget *parent = nullptr);

    // Loads the entries again (also F5).
    QCoro::Task<> reload();

private:
    void showItems(const std::vector<offline_core::SyncQueueItem> &items);
    QCoro::Task<> retry(QString id);
    void showConflicts(const std::vector<SyncFieldConflict> &conflicts);

    std::shared_ptr<offline_core::OfflineSyncRepositoryImpl> m_repository;
    QStackedLayout *m_stack = nullptr;
    QProgressBar *m_loading = nullptr;
    QLabel *m_message = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QWidget *m_conflicts = nullptr;
    QVBoxLayout *m_conflictList = nullptr;
    int m_generation = 0;
};

} // namespace veltra::sync
