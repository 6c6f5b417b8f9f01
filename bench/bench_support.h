#pragma once

// Small helpers the benchmarks share: waiting on the event loop for a screen or a store to settle.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace veltra::benchsupport {

// Runs the event loop until done() holds; false when limitMs pass first. sliceMs bounds one pass of the
// loop; restUs, when set, rests the thread between passes (for benches whose work runs on other threads).
inline bool waitUntil(const std::function<bool()> &done, int limitMs, int sliceMs = 5, unsigned long restUs = 0)
{
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
        if (restUs > 0) {
            QThread::usleep(restUs);
        }
    }
    return true;
}

} // namespace veltra::benchsupport
