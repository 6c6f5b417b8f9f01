/*
 * Fills in the default documents of a school by walking a fixed list of steps, each of which
 * builds one document from the school's context and writes it only when nothing is stored at its
 * path. The public entry groups calls by school id and hands the work to a free coroutine that
 * holds its own references instead of the object's. That coroutine keeps its state on the school
 * document: status, percentage, error and finished steps. Changes there are version-held patches,
 * except the last, a transaction that marks the tenant too. A failure after the school was read is
 * recorded there before it is answered, and the next call continues from the recorded steps.
 */
#include "features/saas/data/school_signup_provisioner.h"

#include "core/sync/field_change.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <QDebug>
#include <QElapsedTimer>

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace veltra::saas {

namespace cloud = platform::cloud;

namespace {

constexpr const char *kSource = "signup_provision";

Json stamp(const QDate &day)
{
    return cloud::timestampValue(Timestamp::fromDateTime(localDateTime(day, 0)));
}

// Passed by value into the run, so the coroutine owns its copy across each suspension.
struct SignupContext
{
    QString schoolId;
    QString schoolName;
    QString schoolCode;
    // Empty when the run starts; it is filled from the school document once that has been read,
    // and the steps rely on it being set.
    QString tenantId;
    // Taken once when the call is made, so a run that passes midnight still works with a single
    // day.
    QDate today;
};

// The step's document and its fields; the path is empty for a step that has nothing to write.
std::pair<QString, Json> stepDocument(const QString &step, const SignupContext &c)
{
    const std::string schoolId = c.schoolId.toStdString();
    const std::string tenantId = c.tenantId.toStdString();
    Json doc = Json::object();
    QString path;
    if (step == QLatin1String("branch_hq")) {
        // The id is derived from the school: school "abc" gives "saas_branches/abc_hq". A repeated
        // step therefore finds the same document instead of adding a second headquarters.
        const QString id = c.schoolId + QStringLiteral("_hq");
        path = QStringLiteral("saas_branches/") + id;
        doc["id"] = id.toStdString();
        doc["tenantId"] = tenantId;
        doc["schoolId"] = schoolId;
        doc["code"] = "HQ";
        doc["name"] = (c.schoolName + QStringLiteral(" — HQ")).toStdString();
        doc["active"] = true;
        doc["isHeadquarters"] = true;
        doc["studentCount"] = 0;
        doc["teacherCount"] = 0;
        doc["updatedAt"] = cloud::serverTimestamp();
    } else if (step == QLatin1String("academic_year")) {
        // The session begins on 1 April. On 31 March 2025 the month is 3, so `first` is 2024 and
        // the session is "2024-2025"; one day later `first` is 2025 and the session is
        // "2025-2026".
        const int first = c.today.month() >= 4 ? c.today.year() : c.today.year() - 1;
        const QString session = QString::number(first) + QLatin1Char('-') + QString::number(first + 1);
        // The session is part of the id, so one school can hold a document for each academic year.
        const QString id = c.schoolId + QLatin1Char('_') + session;
        path = QStringLiteral("academic_years/") + id;
        doc["id"] = id.toStdString();
        doc["schoolId"] = schoolId;
        doc["tenantId"] = tenantId;
        doc["name"] = session.toStdString();
        doc["startDate"] = stamp(QDate(first, 4, 1));
        doc["endDate"] = stamp(QDate(first + 1, 3, 31));
        doc["active"] = true;
        doc["isCurrent"] = true;
    } else if (step == QLatin1String("school_settings")) {
        path = QStringLiteral("school_settings/") + c.schoolId;
        doc["schoolId"] = schoolId;
        doc["tenantId"] = tenantId;
        doc["timezone"] = "Asia/Kolkata";
        doc["locale"] = "en_IN";
        doc["currency"] = "INR";
        doc["modules"] = Json::object();
    } else if (step == QLatin1String("communication_config")) {
        path = QStringLiteral("communication_config/") + c.schoolId;
        doc["schoolId"] = schoolId;
        doc["email"] = Json {{"enabled", true}, {"provider", "smtp"}};
        doc["sms"] = Json {{"enabled", true}};
        doc["whatsapp"] = Json {{"enabled", true}};
        doc["fcm"] = Json {{"enabled", true}, {"saveTokens", true}};
    } else if (step == QLatin1String("onboarding")) {
        // Keyed by tenant, not by school like the other steps, so the runner must have refused an
        // empty tenant id before it gets here.
        path = QStringLiteral("saas_onboarding/") + c.tenantId;
        doc["tenantId"] = tenantId;
        doc["schoolId"] = schoolId;
        doc["steps"] = Json {{"school_created", true}, {"admin_created", true}, {"shell_defaults", true}};
        doc["complete"] = false;
    }
    // Common to all steps. A name added to steps() needs its own branch above as well: without one
    // the path stays empty, and the runner hands it to the store as it is.
    doc["createdAt"] = cloud::serverTimestamp();
    doc["source"] = kSource;
    return {path, doc};
}

// Writes `fields` over the stored document, held to the version read (another write in between is read on the
// next try).
QCoro::Task<Result<sync::StoredRecord>> patchHeld(std::shared_ptr<platform::DocumentStore> documents, QString path,
                                                  Json fields)
{
    sync::StoredChange change;
    change.documents = std::move(documents);
    change.path = std::move(path);
    change.what = QStringLiteral("school");
    // Ignores the stored data and gives a fresh copy of the same fields on each call, so it can be
    // asked again when the write is tried anew.
    change.fieldsOf = [fields](const Json &) -> Result<Json> { return fields; };
    co_return co_await sync::writeStoredChange(std::move(change));
}

// Works as one attempt of a transaction: it does all its reads first, then sets both documents. An
// error returned from a read ends the attempt before anything has been set.
QCoro::Task<platform::PlatformResult<void>> markProvisionComplete(platform::Transaction &tx, QString schoolPath,
                                                                  QString tenantPath, Json complete)
{
    // Both are read, so that each write names the version read (a tenant not written yet is created).
    const QStringList paths {schoolPath, tenantPath};
    for (const QString &path : paths) {
        const auto read = co_await tx.get(path);
        if (!read) {
            co_return std::unexpected(read.error());
        }
        // A school removed while the steps ran stops the completion here; otherwise the merging
        // set below would bring it back as a document with nothing but provisioning fields.
        if (!read->exists && path == schoolPath) {
            co_return platform::platformError(QStringLiteral("not-found"), QStringLiteral("No document: %1").arg(path));
        }
    }
    tx.set(schoolPath, std::move(complete), platform::SetOptions {.merge = true});
    Json tenantPatch = Json::object();
    tenantPatch["provisionStatus"] = "completed";
    tenantPatch["updatedAt"] = cloud::serverTimestamp();
    tx.set(tenantPath, std::move(tenantPatch), platform::SetOptions {.merge = true});
    co_return platform::PlatformResult<void> {};
}

// Answers success without writing for a missing or completed school; otherwise it marks the school
// as running, goes through the steps and completes school and tenant together. The parameters are
// taken by value because they are used after suspensions.
QCoro::Task<Result<void>> runSignupSteps(std::shared_ptr<platform::DocumentStore> documents, SignupContext c)
{
    QElapsedTimer elapsed;
    elapsed.start();
    const QString schoolPath = QStringLiteral("schools/") + c.schoolId;
    const auto school = co_await documents->get(schoolPath);
    if (!school) {
        co_return fail(ServerFailure(school.error().toString()));
    }
    if (!school->exists) {
        qInfo().noquote() << QStringLiteral("[Provision] school missing ") + c.schoolId;
        co_return Result<void> {};
    }
    const Json &data = school->data;
    // Only "completed" ends the run. A school left at "running" or "failed" goes on from its
    // recorded steps, and a missing status counts as "pending".
    if (json::getString(data, "provisionStatus", QStringLiteral("pending")) == QLatin1String("completed")) {
        qInfo().noquote() << QStringLiteral("[Provision] already completed school=") + c.schoolId;
        co_return Result<void> {};
    }
    // The tenant comes from the stored school, not from the caller, so the documents written below
    // follow the link the school itself keeps.
    c.tenantId = json::getString(data, "tenantId").trimmed();
    qint64 progress = json::getInt(data, "provisionProgress", 0);
    QStringList done;
    // Entries that are not text are dropped, so the step they stood for counts as not done and is
    // gone through again.
    for (const Json &step : json::getArray(data, "provisionStepsDone")) {
        if (step.is_string()) {
            done.append(QString::fromStdString(step.get<std::string>()));
        }
    }

    // Marks the school as failed and answers the same error. The patch leaves out
    // "provisionStepsDone", so the recorded steps survive for the next run, and the patch's own
    // outcome is dropped so that the first error is the one reported. The lambda is a coroutine
    // that reads its captures through the lambda object, so it must stay a named local that
    // outlives each await.
    auto recordFailure = [documents, schoolPath](QString error, qint64 last) -> QCoro::Task<Result<void>> {
        qWarning().noquote() << QStringLiteral("[Provision] FAILED school=") + platform::documentpath::documentId(schoolPath)
                + QStringLiteral(": ") + error;
        Json patch = Json::object();
        patch["provisionStatus"] = "failed";
        patch["provisionError"] = error.toStdString();
        patch["provisionProgress"] = last;
        patch["provisionUpdatedAt"] = cloud::serverTimestamp();
        (void)co_await patchHeld(documents, schoolPath, std::move(patch));
        co_return fail(ServerFailure(error));
    };

    // Starts from the percentage read above, not from zero, so a resumed run does not appear to go
    // backwards.
    Json running = Json::object();
    running["provisionStatus"] = "running";
    running["provisionProgress"] = progress;
    running["provisionUpdatedAt"] = cloud::serverTimestamp();
    if (const auto marked = co_await patchHeld(documents, schoolPath, std::move(running)); !marked) {
        auto answer = co_await recordFailure(marked.error().message(), progress);
        co_return answer;
    }
    // A school without a tenant cannot get its branch, onboarding record or tenant status: fail clearly
    // rather than write records that belong to nobody.
    if (c.tenantId.isEmpty()) {
        auto answer = co_await recordFailure(QStringLiteral("School has no tenant"), progress);
        co_return answer;
    }

    const QStringList &steps = SchoolSignupProvisioner::steps();
    for (int i = 0; i < steps.size(); ++i) {
        const QString step = steps.at(i);
        // Resuming goes by the recorded names, not by the percentage. Skipped steps leave
        // `progress` as it was read: with the first two of five recorded it is already 40.
        if (done.contains(step)) {
            continue;
        }
        auto [path, doc] = stepDocument(step, c);
        const auto existing = co_await documents->get(path);
        if (!existing) {
            auto answer = co_await recordFailure(existing.error().toString(), progress);
            co_return answer;
        }
        // A document that is already there counts as this step's work and keeps its content. This
        // covers a run that stopped after writing the document but before recording the step.
        if (!existing->exists) {
            const auto written = co_await documents->set(path, std::move(doc));
            if (!written) {
                auto answer = co_await recordFailure(written.error().toString(), progress);
                co_return answer;
            }
        }
        done.append(step);
        // The share follows the position in the list: for the third of five steps, i is 2 and 3 /
        // 5 gives 60; the last gives 100. The division is made in double, as whole numbers would
        // give 0 until the last step.
        progress = qint64(std::lround(double(i + 1) / double(steps.size()) * 100.0));
        Json patch = Json::object();
        // The full list is sent each time, with the names read at the start of the run, so steps
        // from earlier runs are not lost.
        Json list = Json::array();
        for (const QString &name : done) {
            list.push_back(name.toStdString());
        }
        patch["provisionStepsDone"] = std::move(list);
        patch["provisionProgress"] = progress;
        patch["provisionUpdatedAt"] = cloud::serverTimestamp();
        const auto recorded = co_await patchHeld(documents, schoolPath, std::move(patch));
        if (!recorded) {
            auto answer = co_await recordFailure(recorded.error().message(), progress);
            co_return answer;
        }
        qInfo().noquote() << QStringLiteral("[Provision] step=") + step + QStringLiteral(" progress=")
                + QString::number(progress) + QStringLiteral("% school=") + c.schoolId;
    }

    Json complete = Json::object();
    complete["provisionStatus"] = "completed";
    complete["provisionProgress"] = 100;
    complete["provisionCompletedAt"] = cloud::serverTimestamp();
    complete["provisionUpdatedAt"] = cloud::serverTimestamp();
    // The school and its tenant are marked complete together, in a transaction that reads both: each write is
    // held to the version read.
    const QString tenantPath = QStringLiteral("saas_tenants/") + c.tenantId;
    // The handler keeps copies and passes a new copy of `complete` on each call, because the
    // transaction may run it more than once and markProvisionComplete moves from its argument.
    platform::TransactionHandler handler = [schoolPath, tenantPath, complete](platform::Transaction &tx) {
        return markProvisionComplete(tx, schoolPath, tenantPath, complete);
    };
    if (const auto committed = co_await documents->runTransaction(std::move(handler)); !committed) {
        // All steps are recorded by now, so the next call skips them and only tries this
        // transaction again.
        auto answer = co_await recordFailure(committed.error().toString(), progress);
        co_return answer;
    }
    qInfo().noquote() << QStringLiteral("[Provision] COMPLETE school=") + c.schoolId + QStringLiteral(" in ")
            + QString::number(elapsed.elapsed()) + QStringLiteral("ms");
    co_return Result<void> {};
}

} // namespace

// The names are stored on school documents and compared as text, so a renamed step counts as not
// done for schools that recorded the old name. The order also sets the percentages. The list is
// built once, and the reference stays valid until the program ends.
const QStringList &SchoolSignupProvisioner::steps()
{
    static const QStringList names {QStringLiteral("branch_hq"), QStringLiteral("academic_year"),
                                    QStringLiteral("school_settings"), QStringLiteral("communication_config"),
                                    QStringLiteral("onboarding")};
    return names;
}

SchoolSignupProvisioner::SchoolSignupProvisioner(std::shared_ptr<platform::DocumentStore> documents,
                                                 std::shared_ptr<Clock> clock)
    : m_documents(std::move(documents))
    , m_clock(std::move(clock))
{
}

SchoolSignupProvisioner::~SchoolSignupProvisioner() = default;

// The first call for a school creates its slot, and later calls use the same one. The strings are
// taken by value, so they outlive the caller's own during the wait.
QCoro::Task<Result<void>> SchoolSignupProvisioner::runOrResume(QString schoolId, QString schoolName, QString schoolCode)
{
    auto &slot = m_runs[schoolId];
    if (!slot) {
        slot = std::make_shared<SingleFlight<Result<void>>>();
    }
    // A copy of the shared pointer, so that neither the reference into the map nor this object is
    // needed once the coroutine has been suspended.
    const auto flight = slot;
    // Made for each call, but only the call that starts a run has its context used; a caller that
    // joins gets that run's answer. The empty string is the tenant, not known yet.
    SignupContext context {schoolId, schoolName, schoolCode, QString(),
                           (m_clock ? m_clock->now() : Clock::instance().now()).date()};
    const auto documents = m_documents;
    // Named, not a temporary of the co_await expression (GCC 12 would destroy it twice).
    auto operation = [documents, context] { return runSignupSteps(documents, context); };
    auto answer = co_await flight->run(operation);
    co_return answer;
}

} // namespace veltra::saas
