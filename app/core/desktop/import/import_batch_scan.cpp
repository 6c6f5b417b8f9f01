/*
 * Finds the rows of one import batch without blocking the calling thread. Both public calls go
 * through batchScan, which takes the row snapshot first, lets a worker filter it and then awaits
 * the outcome. An error crosses back as text and is thrown again on the awaiting side.
 */
#include "core/desktop/import/import_batch_scan.h"

#include "core/database/detail/row_text.h"
#include "core/database/local_database.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace veltra::desktop {

namespace {

struct BatchScanOutcome
{
    size_t count = 0;
    std::vector<Json> rows;
    std::string error;
};

// Runs on a worker: the rows are shared and never changed in place, so reading them needs no lock.
BatchScanOutcome batchScanRows(std::vector<database::detail::RowPtr> snapshot, ImportBatchScan scan, bool copyRows)
{
    BatchScanOutcome out;
    try {
        const Json value(scan.value.toStdString());
        database::detail::RowQuery query;
        if (scan.schoolId) {
            query.school = scan.schoolId->toStdString();
        }
        // The filter receives the address of `value`, which therefore has to live as long as the
        // query is used.
        query.filters.emplace_back(scan.field.toStdString(), &value);
        struct Match
        {
            std::string updatedAt;
            // Points into a row that `snapshot` keeps alive until the function returns, so sorting
            // moves small entries and not whole rows.
            const database::detail::StoredRow *row;
        };
        std::vector<Match> matches;
        std::string updatedAt;
        for (const database::detail::RowPtr &row : snapshot) {
            if (!row->deleted && database::detail::rowMatches(*row, query, updatedAt)) {
                ++out.count;
                if (copyRows) {
                    matches.push_back(Match {std::move(updatedAt), row.get()});
                }
            }
        }
        // Compares the times as text, larger first, so "2024-05-02" comes before "2024-05-01";
        // equal times keep the snapshot's order.
        std::stable_sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) { return a.updatedAt > b.updatedAt; });
        out.rows.reserve(matches.size());
        for (const Match &match : matches) {
            out.rows.push_back(match.row->json());
        }
    } catch (const std::exception &error) {
        // Kept as text for batchScan to throw. Rows collected before the failure are never handed
        // out, since it throws before answering the outcome.
        out.error = error.what();
    }
    return out;
}

QCoro::Task<std::shared_ptr<BatchScanOutcome>> batchScan(std::shared_ptr<database::LocalDatabase> db, ImportBatchScan scan, bool copyRows)
{
    // Taken before the worker starts, because the store itself must not be touched from the
    // worker.
    std::vector<database::detail::RowPtr> snapshot = db->store().rowSnapshot(scan.type);
    // The outcome travels behind a pointer: awaiting a future copies its value.
    QFuture<std::shared_ptr<BatchScanOutcome>> scanning = QtConcurrent::run(
        [copyRows](std::vector<database::detail::RowPtr> rows, ImportBatchScan what) {
            return std::make_shared<BatchScanOutcome>(batchScanRows(std::move(rows), std::move(what), copyRows));
        },
        std::move(snapshot), std::move(scan));
    std::shared_ptr<BatchScanOutcome> outcome = co_await scanning;
    if (!outcome->error.empty()) {
        throw std::runtime_error(outcome->error);
    }
    co_return outcome;
}

} // namespace

QCoro::Task<size_t> importCountBatchRows(std::shared_ptr<database::LocalDatabase> db, ImportBatchScan scan)
{
    const std::shared_ptr<BatchScanOutcome> outcome = co_await batchScan(std::move(db), std::move(scan), false);
    co_return outcome->count;
}

QCoro::Task<std::vector<Json>> importBatchRows(std::shared_ptr<database::LocalDatabase> db, ImportBatchScan scan)
{
    const std::shared_ptr<BatchScanOutcome> outcome = co_await batchScan(std::move(db), std::move(scan), true);
    co_return std::move(outcome->rows);
}

} // namespace veltra::desktop
