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
// How often a page is read again when a mark changed between its read and its writes.
constexpr int kPurgePageAttempts = 5;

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
        // Each write holds to the "deletedAt" its page read: a mark written again meanwhile (its document made
        // again and deleted again) is not taken for the one read, and the page is read again.
        std::optional<DocumentSnapshot> last;
        int attempts = 0;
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
                const Json deletedAt = mark.data.is_object() ? mark.data.value("deletedAt", Json()) : Json();
                const WritePrecondition asRead {true, QStringLiteral("deletedAt"), deletedAt};
                const auto at = deletedAt.is_null() ? std::nullopt : cloud::asTimestamp(deletedAt);
                if (at && at->toMicros() < before.toMicros()) {
                    batch.write(WriteOperation {WriteOperation::Kind::Delete, mark.path, Json(), false, asRead});
                    ++removed;
                    continue;
                }
                Json kept = documentsemantics::deletionMarkDataOf(mark.path, mark.data);
                if (kept.size() != mark.data.size()) {
                    batch.write(WriteOperation {WriteOperation::Kind::Set, mark.path, std::move(kept), false, asRead});
                    ++trimmed;
                }
            }
            if (!batch.operations().empty()) {
                if (auto written = co_await store->commit(std::move(batch)); !written) {
                    if (written.error().is("failed-precondition") && ++attempts < kPurgePageAttempts) {
                        continue;
                    }
                    co_return std::unexpected(written.error());
                }
            }
            attempts = 0;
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
