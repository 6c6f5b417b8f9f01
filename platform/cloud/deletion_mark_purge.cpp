#include "veltra/platform/deletion_mark_purge.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/deletion_marks.h"
#include "veltra/platform/document_semantics.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

constexpr int kPurgePageSize = 500;

} // namespace

Timestamp deletionMarksKeptSince()
{
    const qint64 window = qint64(documentpath::kDeletionMarksKeptDays) * 86'400'000'000LL;
    return Timestamp::fromMicros(Clock::instance().nowMicros() - window);
}

QCoro::Task<PlatformResult<DeletionMarkPurge>> purgeDeletionMarks(std::shared_ptr<DocumentStore> store,
                                                                  QStringList marksCollections, Timestamp before)
{
    DeletionMarkPurge done;
    for (const QString &collection : std::as_const(marksCollections)) {
        if (!documentpath::isDeletionMarksCollection(collection)) {
            continue;
        }
        // Page by page in id order; a page's removals and trims go in one commit before the next page is read.
        std::optional<DocumentSnapshot> last;
        while (true) {
            Query query = Query(collection).orderByDocumentId().limit(kPurgePageSize);
            if (last) {
                query = query.startAfterDocument(*last);
            }
            auto page = co_await store->runQuery(std::move(query));
            if (!page) {
                co_return std::unexpected(page.error());
            }
            WriteBatch batch;
            qint64 removed = 0;
            qint64 trimmed = 0;
            for (const DocumentSnapshot &mark : page->docs) {
                const auto at = mark.data.is_object() && mark.data.contains("deletedAt")
                    ? cloud::asTimestamp(mark.data["deletedAt"])
                    : std::nullopt;
                if (at && at->toMicros() < before.toMicros()) {
                    batch.remove(mark.path);
                    ++removed;
                    continue;
                }
                Json kept = documentsemantics::deletionMarkData(mark.data);
                if (kept.size() != mark.data.size()) {
                    batch.set(mark.path, std::move(kept));
                    ++trimmed;
                }
            }
            if (!batch.operations().empty()) {
                if (auto written = co_await store->commit(std::move(batch)); !written) {
                    co_return std::unexpected(written.error());
                }
            }
            done.removed += removed;
            done.trimmed += trimmed;
            if (qsizetype(page->docs.size()) < kPurgePageSize) {
                break;
            }
            last = page->docs.back();
        }
    }
    co_return done;
}

} // namespace veltra::platform
