#pragma once

#include "veltra/foundation/failure.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>

namespace veltra {
class Clock;
template<typename T> class SingleFlight;
}

namespace veltra::platform {
class DocumentStore;
}

namespace veltra::saas {

// Completes a signed-up school after its approval: headquarters branch, current academic year, school
// settings, communication configuration and onboarding record. Each step writes its document only when it
// does not exist yet, the steps done are recorded on the school document with the progress, and a later
// run resumes after the last recorded step. Runs for one school within this program are one run: a second
// caller waits for the running one.
class SchoolSignupProvisioner
{
public:
    // The steps in their order.
    static const QStringList &steps();

    // `clock`: the source of "today" for the academic session (the process-wide clock when none is given).
    explicit SchoolSignupProvisioner(std::shared_ptr<platform::DocumentStore> documents,
                                     std::shared_ptr<Clock> clock = {});
    ~SchoolSignupProvisioner();
    SchoolSignupProvisioner(const SchoolSignupProvisioner &) = delete;
    SchoolSignupProvisioner &operator=(const SchoolSignupProvisioner &) = delete;

    // Runs or resumes the provisioning of the school; a failed run is recorded on the school ("failed",
    // the error text) and answered as a ServerFailure. A missing or completed school is left alone.
    QCoro::Task<Result<void>> runOrResume(QString schoolId, QString schoolName, QString schoolCode);

private:
    std::shared_ptr<platform::DocumentStore> m_documents;
    std::shared_ptr<Clock> m_clock;
    std::map<QString, std::shared_ptr<SingleFlight<Result<void>>>> m_runs;
};

} // namespace veltra::saas
