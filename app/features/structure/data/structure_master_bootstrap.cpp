#include "features/structure/data/structure_master_bootstrap.h"

#include "features/structure/data/structure_master_validator.h"
#include "veltra/foundation/async_utils.h"

#include <QDebug>
#include <QSet>

#include <map>

namespace veltra::structure {

using Report = StructureMasterValidationReport;
// The report of a pass, and whether the pass itself succeeded.
using BootstrapOutcome = std::pair<Report, bool>;

struct StructureMasterBootstrap::State
{
    // One run at a time per school; callers that arrive meanwhile share it.
    std::map<QString, std::shared_ptr<SingleFlight<BootstrapOutcome>>> inProgress;
    QSet<QString> handled;
    // The last report of each handled school whose pass succeeded.
    std::map<QString, Report> lastReports;
};

namespace {

QCoro::Task<BootstrapOutcome> bootstrapRun(std::shared_ptr<platform::DocumentStore> documents, QString key)
{
    StructureMasterValidator validator(documents);
    auto report = co_await validator.validateAndRepair(key);
    if (report) {
        qInfo().noquote() << QStringLiteral("[StructureMasterBootstrap] done ") + report->toString();
        BootstrapOutcome done {*report, true};
        co_return done;
    }
    qWarning().noquote() << QStringLiteral("[StructureMasterBootstrap] failed: ") + report.error().message();
    Report failed;
    failed.schoolId = key;
    failed.issues << QStringLiteral("bootstrap failed: ") + report.error().message();
    failed.ok = false;
    BootstrapOutcome outcome {failed, false};
    co_return outcome;
}

} // namespace

StructureMasterBootstrap::StructureMasterBootstrap(std::shared_ptr<platform::DocumentStore> documents)
    : m_documents(std::move(documents))
    , m_state(std::make_shared<State>())
{
}

StructureMasterBootstrap::~StructureMasterBootstrap() = default;

bool StructureMasterBootstrap::isHandled(const QString &schoolId) const
{
    return m_state->handled.contains(schoolId.trimmed());
}

namespace {

QCoro::Task<Result<Report>> bootstrapAnswer(Result<Report> answer)
{
    co_return answer;
}

// Waits for the school's run (shared with any other caller), then marks the school handled.
QCoro::Task<Result<Report>> bootstrapAwaitRun(std::shared_ptr<StructureMasterBootstrap::State> state,
                                              std::shared_ptr<SingleFlight<BootstrapOutcome>> flight,
                                              std::shared_ptr<platform::DocumentStore> documents, QString key)
{
    // Named first: a temporary inside a co_await expression would be destroyed twice.
    const auto start = [documents, key] { return bootstrapRun(documents, key); };
    const BootstrapOutcome outcome = co_await flight->run(start);
    if (!state->handled.contains(key)) {
        state->handled.insert(key);
        if (outcome.second) {
            state->lastReports[key] = outcome.first;
        }
    }
    state->inProgress.erase(key);
    Result<Report> report = outcome.first;
    co_return report;
}

} // namespace

QCoro::Task<Result<Report>> StructureMasterBootstrap::ensure(QString schoolId)
{
    const auto key = structureSchoolKey(schoolId);
    if (!key) {
        return bootstrapAnswer(fail(key.error()));
    }
    if (m_state->handled.contains(*key)) {
        const auto kept = m_state->lastReports.find(*key);
        Report report;
        report.schoolId = *key;
        return bootstrapAnswer(kept != m_state->lastReports.end() ? kept->second : report);
    }
    auto &flight = m_state->inProgress[*key];
    if (!flight) {
        flight = std::make_shared<SingleFlight<BootstrapOutcome>>();
    }
    return bootstrapAwaitRun(m_state, flight, m_documents, *key);
}

} // namespace veltra::structure
