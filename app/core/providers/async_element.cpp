#include "core/providers/async_element.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltra::providers::detail {

void CompletionBase::finish(std::exception_ptr failure)
{
    done = true;
    error = std::move(failure);
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {})) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
}

AsyncElementBase::AsyncElementBase(ContainerCore &core, std::shared_ptr<const void> body)
    : ValueElementBase(core, std::move(body))
{
}

AsyncElementBase::~AsyncElementBase()
{
    abandonCompletion();
}

void AsyncElementBase::runBuild(Ref &ref)
{
    prepareBuild();
    // Results of earlier builds no longer count.
    if (m_completion && m_completion->done) {
        m_completion.reset();
    }
    m_token = std::make_shared<AsyncToken>(AsyncToken {this});
    m_held = Held::None;
    m_heldError = nullptr;
    m_inBuild = true;
    try {
        startBuild(ref, m_token);
    } catch (...) {
        settleError(std::current_exception());
    }
    m_inBuild = false;
    const Held held = std::exchange(m_held, Held::None);
    if (held == Held::Data) {
        storeHeldData();
    } else if (held == Held::Error) {
        std::exception_ptr error = std::exchange(m_heldError, nullptr);
        if (CompletionBase *completion = pendingCompletion()) {
            completion->finish(error);
        }
        storeError(error);
    } else {
        storeLoading(isRefreshing());
    }
}

void AsyncElementBase::settleError(std::exception_ptr error)
{
    if (m_inBuild) {
        m_held = Held::Error;
        m_heldError = std::move(error);
        return;
    }
    BatchScope batch(core());
    if (CompletionBase *completion = pendingCompletion()) {
        completion->finish(error);
    }
    storeError(error);
}

void AsyncElementBase::noteHeldData()
{
    m_held = Held::Data;
    m_heldError = nullptr;
}

void AsyncElementBase::dropHeldResult()
{
    m_held = Held::None;
    m_heldError = nullptr;
}

void AsyncElementBase::releaseState(bool containerClosing)
{
    (void)containerClosing;
    m_token.reset();
    abandonCompletion();
}

CompletionBase *AsyncElementBase::pendingCompletion() const
{
    return m_completion && !m_completion->done ? m_completion.get() : nullptr;
}

void AsyncElementBase::drive(QCoro::Task<void> task)
{
    m_driver.emplace(std::move(task));
}

void AsyncElementBase::abandonCompletion()
{
    if (m_completion && !m_completion->done) {
        m_completion->finish(std::make_exception_ptr(ProviderDisposedError(
            "the provider was disposed while loading: " + provider().debugName().toStdString())));
    }
    m_completion.reset();
}

std::function<void(const AsyncError &)> asyncErrorSink(std::weak_ptr<AsyncToken> token)
{
    return [token = std::move(token)](const AsyncError &error) {
        if (auto current = token.lock()) {
            current->element->settleError(error.exception());
        }
    };
}

void settleAsyncError(const std::weak_ptr<AsyncToken> &token, std::exception_ptr error)
{
    if (auto current = token.lock()) {
        current->element->settleError(std::move(error));
    }
}

} // namespace veltra::providers::detail
