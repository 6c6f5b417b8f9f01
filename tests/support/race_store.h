#pragma once

// A document store in front of another that lets another desk act in the middle of a write: once, before the
// first write a predicate picks (in a batch, or in a transaction after its reads), it runs what that desk does
// meanwhile, through the store behind.
#include "support/forwarding_store.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace veltra::test {

class RaceStore : public ForwardingStore
{
public:
    using Picks = std::function<bool(const platform::WriteOperation &)>;
    using Meanwhile = std::function<QCoro::Task<>()>;

    explicit RaceStore(std::shared_ptr<platform::DocumentStore> inner)
        : ForwardingStore(std::move(inner))
    {
    }

    // Runs `meanwhile` once, before the first write `picks`.
    void before(Picks picks, Meanwhile meanwhile) { m_races.push_back({std::move(picks), std::move(meanwhile)}); }
    // How many of them ran.
    int ran = 0;

    QCoro::Task<platform::PlatformResult<void>> commit(platform::WriteBatch batch) override
    {
        co_await race(batch);
        co_return co_await m_inner->commit(std::move(batch));
    }
    QCoro::Task<platform::PlatformResult<void>> runTransaction(platform::TransactionHandler handler,
                                                               platform::TransactionOptions options) override
    {
        auto wrapped = [this, handler](platform::Transaction &transaction) -> QCoro::Task<platform::PlatformResult<void>> {
            auto done = co_await handler(transaction);
            if (done) {
                co_await race(transaction.writes());
            }
            co_return done;
        };
        co_return co_await m_inner->runTransaction(wrapped, options);
    }
    QString newDocumentPath(const QString &collection) override { return m_inner->newDocumentPath(collection); }
    QCoro::Task<bool> mayRunQuery(platform::Query query) override { return m_inner->mayRunQuery(query); }

private:
    QCoro::Task<> race(const platform::WriteBatch &writes)
    {
        for (auto &[picks, meanwhile] : m_races) {
            if (meanwhile && std::ranges::any_of(writes.operations(), picks)) {
                const Meanwhile now = std::exchange(meanwhile, Meanwhile());
                ++ran;
                co_await now();
            }
        }
    }

    std::vector<std::pair<Picks, Meanwhile>> m_races;
};

} // namespace veltra::test
