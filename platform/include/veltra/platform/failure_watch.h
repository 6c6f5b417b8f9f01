#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace veltra::platform {

// Failures of the office's own work that a screen may never show: a request the access rules refuse (on this
// desk or on the shared server, which answers it), and a record written beside the work that was not written
// (an audit entry, whose failure leaves the work it records done). Each is told to every FailureWatch alive in
// the process, from any thread; a test of the office's work holds one and fails on what it saw.
void noteWatchedFailure(const QString &what);

class FailureWatch
{
public:
    FailureWatch();
    ~FailureWatch();
    FailureWatch(const FailureWatch &) = delete;
    FailureWatch &operator=(const FailureWatch &) = delete;

    // What was told since the watch began or was last cleared, in order.
    QStringList seen() const;
    void clear();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace veltra::platform
