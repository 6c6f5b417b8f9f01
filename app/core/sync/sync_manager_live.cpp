#include "core/sync/sync_manager.h"

#include "veltra/foundation/async_utils.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/record_catalogue.h"

#include <QPointer>
#include <QTimer>

#include <utility>


namespace veltra::sync {

// The live listeners of the followed school: one per downloaded collection the signed-in role may query and
// one per collection of its deletion marks, each on the newest document, so that a change or a deletion
// committed by another program moves it.
struct SyncManager::LiveFollow
{
    QString schoolId;
    std::vector<platform::ListenerRegistration> listeners;
    // Every collection has been looked at (and listened to where the role may query it).
    bool listening = false;
    // How many of the listeners have given their first answer (or ended).
    size_t answered = 0;
};

namespace {

// Changes that arrive together (a batch of another desktop's upload) are taken by one run.
constexpr int kLiveSettleMs = 300;

} // namespace

void SyncManager::followLive(std::optional<QString> schoolId)
{
    if (m_live && schoolId && m_live->schoolId == *schoolId) {
        return;
    }
    m_live.reset();
    if (!schoolId || schoolId->isEmpty() || !m_c.cloud) {
        return;
    }
    auto follow = std::make_shared<LiveFollow>();
    follow->schoolId = *schoolId;
    m_live = follow;
    fireAndForget(startFollowing(follow), QStringLiteral("Sync"));
}

void SyncManager::stopFollowingLive()
{
    m_live.reset();
}

QCoro::Task<> SyncManager::startFollowing(std::shared_ptr<LiveFollow> follow)
{
    QPointer<SyncManager> self(this);
    const auto cloud = m_c.cloud;
    const std::weak_ptr<LiveFollow> weak = follow;
    // Each collection and its deletion marks: a deletion leaves the collection's newest document as it was
    // (unless it removed that one), so only the newest mark moves for it.
    QStringList followed;
    for (const platform::CatalogueEntry *entry : platform::RecordCatalogue::standard().downloaded()) {
        followed << entry->collection << platform::documentpath::deletionMarksOf(entry->collection);
    }
    for (const QString &collection : followed) {
        const platform::Query newest = platform::Query(collection)
                                           .whereEqualTo(QStringLiteral("schoolId"), follow->schoolId.toStdString())
                                           .orderBy(QStringLiteral("updatedAt"), true)
                                           .limit(1);
        // Named first: GCC 12 destroys some temporaries of a co_await expression twice.
        platform::Query probe = newest;
        const bool readable = co_await cloud->mayRunQuery(std::move(probe));
        if (!self || self->m_live != follow) {
            co_return;
        }
        if (!readable) {
            continue;
        }
        auto first = std::make_shared<bool>(true);
        follow->listeners.push_back(cloud->listenQuery(
            newest, [self, weak, first](const platform::PlatformResult<platform::QuerySnapshot> &result) {
                if (std::exchange(*first, false)) {
                    if (const auto live = weak.lock()) {
                        ++live->answered;
                    }
                }
                // The first answer may already hold a change committed while the listener was set up, so it
                // counts like the later ones: one incremental run that finds nothing new costs little.
                if (!result) {
                    return;
                }
                const auto live = weak.lock();
                if (self && live && self->m_live == live) {
                    self->liveChangeArrived();
                }
            }));
    }
    follow->listening = true;
}

bool SyncManager::followingLive() const
{
    return m_live && m_live->listening && m_live->answered >= m_live->listeners.size();
}

void SyncManager::liveChangeArrived()
{
    m_liveChangeWaiting = true;
    if (m_liveRunScheduled) {
        return;
    }
    m_liveRunScheduled = true;
    QTimer::singleShot(kLiveSettleMs, this, [this] {
        m_liveRunScheduled = false;
        // A run under way takes the change at its end.
        if (!m_liveChangeWaiting || m_status.isRunning || !m_live) {
            return;
        }
        fireAndForget(syncAll(false, m_live->schoolId), QStringLiteral("Sync"));
    });
}

} // namespace veltra::sync
