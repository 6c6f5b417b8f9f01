#pragma once

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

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

// The offline queue screen ("/dashboard/offline"): the writes waiting for upload, each with a retry.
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

    std::shared_ptr<offline_core::OfflineSyncRepositoryImpl> m_repository;
    QStackedLayout *m_stack = nullptr;
    QProgressBar *m_loading = nullptr;
    QLabel *m_message = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    int m_generation = 0;
};

} // namespace veltra::sync
