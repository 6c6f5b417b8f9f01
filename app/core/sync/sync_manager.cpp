#include "core/sync/sync_manager.h"

#include "core/database/local_database.h"
#include "core/services/hybrid/hybrid_connectivity_service.h"
#include "core/sync/background_sync_scheduler.h"
#include "core/sync/cloud_time.h"
#include "core/sync/conflict_resolver.h"
#include "core/sync/device_identity.h"
#include "core/sync/sync_checkpoint_store.h"
#include "core/sync/sync_observability.h"
#include "core/sync/sync_queue_store.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"
#include "veltra/platform/preferences.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcSyncTrace, "veltra.sync.trace", QtInfoMsg)

namespace veltra::sync {

using database::LocalEntityType;
namespace cloud = platform::cloud;

namespace {

// An upload that can never succeed; the item goes to the dead letter at once.
class PermanentUploadError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void throwPlatform(const platform::PlatformError &error)
{
    throw std::runtime_error(error.toString().toStdString());
}

QString textOf(const Json &doc, const char *key)
{
    if (!doc.is_object()) {
        return {};
    }
    const auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::string s(const QString &text)
{
    return text.toStdString();
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

std::optional<LocalEntityType> localTableFor(const QString &type)
{
    static const std::map<QString, LocalEntityType> table {
        {QStringLiteral("student"), LocalEntityType::student},
        {QStringLiteral("students"), LocalEntityType::student},
        {QStringLiteral("teacher"), LocalEntityType::teacher},
        {QStringLiteral("teachers"), LocalEntityType::teacher},
        {QStringLiteral("staff"), LocalEntityType::staff},
        {QStringLiteral("staffs"), LocalEntityType::staff},
        {QStringLiteral("parent"), LocalEntityType::parent},
        {QStringLiteral("parents"), LocalEntityType::parent},
        {QStringLiteral("attendance"), LocalEntityType::attendance},
        {QStringLiteral("homework"), LocalEntityType::homework},
        {QStringLiteral("fee_structure"), LocalEntityType::fee},
        {QStringLiteral("fee_ledger"), LocalEntityType::fee},
        {QStringLiteral("fee_payment"), LocalEntityType::fee},
        {QStringLiteral("examination"), LocalEntityType::result},
        {QStringLiteral("student_mark"), LocalEntityType::result},
        {QStringLiteral("settings"), LocalEntityType::settings},
        {QStringLiteral("schoolProfile"), LocalEntityType::schoolProfile},
        {QStringLiteral("chat_message"), LocalEntityType::message},
        {QStringLiteral("chat_room"), LocalEntityType::message},
        {QStringLiteral("fin_account"), LocalEntityType::finAccount},
        {QStringLiteral("fin_journal"), LocalEntityType::finJournal},
    };
    const auto it = table.find(type);
    return it == table.end() ? std::nullopt : std::optional(it->second);
}

QStringList localIdCandidates(const QString &type, const QString &id)
{
    QStringList ids {id, type + QLatin1Char('_') + id};
    for (const char *prefix : {"structure_", "ledger_", "payment_", "exam_", "mark_", "msg_", "room_"}) {
        ids << QLatin1String(prefix) + id;
    }
    return ids;
}

// A text that reads as a date in a field that holds one becomes a cloud time stamp.
bool isDateKey(const std::string &key)
{
    const QString k = QString::fromStdString(key);
    return k.contains(QLatin1String("date"), Qt::CaseInsensitive) || k.endsWith(QLatin1String("At"))
        || k == QLatin1String("timestamp");
}

// The instant of a date-time text, or none. A date alone ("2025-04-01", a date key) names a day, not an
// instant: as a time stamp it would come back as "2025-04-01T00:00:00.000" and read as another day in
// another time zone, so it stays text.
std::optional<Timestamp> instantOfText(const Json &value)
{
    const QString text = QString::fromStdString(value.get<std::string>());
    if (!detail::hasTimePart(text)) {
        return std::nullopt;
    }
    return Timestamp::parseIso(text);
}

void convertDateTexts(Json &doc)
{
    for (auto &[key, value] : doc.items()) {
        if (value.is_string() && isDateKey(key)) {
            if (const auto time = instantOfText(value)) {
                value = cloud::timestampValue(*time);
            }
        }
    }
}

// Entity types that writers queue but that have no cloud collection of their own: the HR records (the HR
// repository writes the cloud copy itself) and the records of the import modules without a collection
// here. Their items complete without a write.
bool isLocalOnlyEntityType(const QString &type)
{
    static const QSet<QString> types {
        QStringLiteral("hr_employees"),    QStringLiteral("hr_leave_requests"), QStringLiteral("hr_departments"),
        QStringLiteral("hr_designations"), QStringLiteral("hr_documents"),      QStringLiteral("hr_payslips"),
        QStringLiteral("library_members"), QStringLiteral("inventory_items"),   QStringLiteral("transport_routes"),
        QStringLiteral("visitors"),        QStringLiteral("vendors"),
    };
    return types.contains(type);
}

// Built outside the coroutines: GCC 12 rejects braced JSON literals inside a coroutine body.
Json uploadFailureDetails(SyncFailureKind kind, qint64 retry)
{
    return Json {{"kind", s(syncFailureKindName(kind))}, {"retry", retry}};
}

Json conflictDetails(Json localUpdatedAt, Json remoteUpdatedAt, const QString &operation)
{
    return Json {{"localUpdatedAt", std::move(localUpdatedAt)},
                 {"remoteUpdatedAt", std::move(remoteUpdatedAt)},
                 {"operation", s(operation)}};
}

Json chatRoomDocument(const QString &current, const QString &other, const Json &clientDeviceId)
{
    return Json {{"participantIds", Json::array({s(current), s(other)})},
                 {"type", "direct"},
                 {"createdAt", cloud::serverTimestamp()},
                 {"clientDeviceId", clientDeviceId}};
}

std::optional<database::DateTimeValue> asDateTime(const std::optional<Timestamp> &time)
{
    return time ? std::optional(database::DateTimeValue {*time, true}) : std::nullopt;
}

// The cloud time stamp in a document's "updatedAt". Texts are left out: the incremental query compares
// time stamps only, and a text time (a client's clock) must not move the checkpoint past changes that
// the cloud stamped earlier.
std::optional<Timestamp> cloudUpdatedAtOf(const Json &doc)
{
    if (!doc.is_object() || !doc.contains("updatedAt")) {
        return std::nullopt;
    }
    return cloud::asTimestamp(doc["updatedAt"]);
}

// Items of a school go up only while that school is signed in; chat and global items carry no school.
bool queuedForSignedInSchool(const SyncQueueItemModel &item,
                             const std::function<std::optional<QString>()> &signedInSchool)
{
    if (!signedInSchool || item.schoolId.isEmpty() || item.schoolId == QLatin1String("_chat")
        || item.schoolId == QLatin1String("_global")) {
        return true;
    }
    return signedInSchool() == item.schoolId;
}

} // namespace

struct SyncManager::DownloadTarget
{
    QString collection;
    LocalEntityType table;
    QString prefix;
};

SyncManager::SyncManager(Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_c(std::move(collaborators))
{
    qRegisterMetaType<HybridSyncStatus>();
}

SyncManager::~SyncManager() = default;

void SyncManager::setUploadWait(std::chrono::milliseconds step, int steps)
{
    m_uploadWaitStep = step;
    m_uploadWaitSteps = steps;
}

std::optional<QString> SyncManager::cloudPathFor(const QString &entityType)
{
    static const std::map<QString, QString> paths {
        {QStringLiteral("student"), QStringLiteral("students")},
        {QStringLiteral("students"), QStringLiteral("students")},
        {QStringLiteral("teacher"), QStringLiteral("teachers")},
        {QStringLiteral("teachers"), QStringLiteral("teachers")},
        {QStringLiteral("staff"), QStringLiteral("staff")},
        {QStringLiteral("staffs"), QStringLiteral("staff")},
        {QStringLiteral("parent"), QStringLiteral("parents")},
        {QStringLiteral("parents"), QStringLiteral("parents")},
        {QStringLiteral("attendance"), QStringLiteral("attendance")},
        {QStringLiteral("homework"), QStringLiteral("homeworks")},
        {QStringLiteral("fee_structure"), QStringLiteral("fee_structures")},
        {QStringLiteral("fee_ledger"), QStringLiteral("fee_ledgers")},
        {QStringLiteral("fee_payment"), QStringLiteral("fee_payments")},
        {QStringLiteral("examination"), QStringLiteral("examinations")},
        {QStringLiteral("student_mark"), QStringLiteral("student_marks")},
        {QStringLiteral("settings"), QStringLiteral("settings")},
        {QStringLiteral("schoolProfile"), QStringLiteral("school_profile")},
        // Accounting entries are written offline too and must reach the cloud.
        {QStringLiteral("fin_account"), QStringLiteral("fin_accounts")},
        {QStringLiteral("fin_journal"), QStringLiteral("fin_journal_entries")},
    };
    const auto it = paths.find(entityType);
    return it == paths.end() ? std::nullopt : std::optional(it->second);
}

SyncFailureKind SyncManager::classifyFailure(const QString &error)
{
    const QString e = error.toLower();
    const auto has = [&e](const char *token) { return e.contains(QLatin1String(token)); };
    if (has("permission-denied") || has("unauthenticated") || has("invalid-argument")
        || (has("not-found") && has("permanent"))) {
        return SyncFailureKind::permanent;
    }
    if (has("network") || has("unavailable") || has("deadline") || has("timeout") || has("socket")
        || has("connection")) {
        return SyncFailureKind::network;
    }
    if (has("aborted") || has("cancelled")) {
        return SyncFailureKind::cancelled;
    }
    return SyncFailureKind::temporary;
}

bool SyncManager::online() const
{
    return m_c.connectivity ? m_c.connectivity->isOnline() : true;
}

void SyncManager::emitStatus(const HybridSyncStatus::Change &change)
{
    m_status = m_status.copyWith(change);
    if (m_paused) {
        // Work that was already under way when the pause came does not take the phase back.
        m_status.currentPhase = QStringLiteral("paused");
    }
    if (!m_closed) {
        Q_EMIT statusChanged(m_status);
    }
}

QCoro::Task<> SyncManager::appendLog(QString event, QString message, SyncLogAppend options)
{
    auto observability = m_c.observability;
    co_await observability->log().append(std::move(event), std::move(message), std::move(options));
}

namespace {

SyncLogAppend logOptions(SyncLogLevel level, std::optional<QString> entityType = std::nullopt,
                         std::optional<QString> entityId = std::nullopt, QString schoolId = {},
                         Json details = Json::object())
{
    SyncLogAppend options;
    options.level = level;
    options.entityType = std::move(entityType);
    options.entityId = std::move(entityId);
    options.schoolId = std::move(schoolId);
    options.details = std::move(details);
    return options;
}

} // namespace

QCoro::Task<> SyncManager::start()
{
    if (m_started) {
        co_return;
    }
    m_started = true;
    QPointer<SyncManager> self(this);
    auto c = m_c;
    co_await c.observability->loadPersisted();
    const QString deviceId = co_await c.deviceIdentity->getDeviceId();
    if (!self) {
        co_return;
    }
    m_deviceId = deviceId;
    co_await c.queue->rollbackInProgress();

    std::optional<Timestamp> lastSync = c.observability->lastSuccessfulSyncAt();
    if (!lastSync && c.preferences) {
        if (const auto text = c.preferences->getString(QString::fromLatin1(kLastSyncPreference))) {
            lastSync = Timestamp::parseIso(*text);
        }
    }
    const qint64 pending = co_await c.queue->count();
    if (!self) {
        co_return;
    }
    HybridSyncStatus::Change change;
    change.networkState = online() ? HybridNetworkState::online : HybridNetworkState::offline;
    change.pendingCount = pending;
    change.lastSyncAt = lastSync;
    change.lastSyncDuration = c.observability->lastSyncDuration();
    emitStatus(change);

    if (c.connectivity) {
        m_connectivitySubscription
            = connect(c.connectivity.get(), &hybrid::HybridConnectivityService::onlineChanged, this,
                      [this](bool isOnline) {
                          HybridSyncStatus::Change next;
                          next.networkState = !isOnline ? HybridNetworkState::offline
                              : m_status.isRunning      ? HybridNetworkState::syncing
                                                        : HybridNetworkState::online;
                          emitStatus(next);
                          if (isOnline && !m_paused) {
                              fireAndForget(trigger(QStringLiteral("internet_restored"), m_schoolId),
                                            QStringLiteral("SyncManager"));
                          }
                      });
    }
    if (c.scheduler) {
        c.scheduler->setCallback([self]() -> QCoro::Task<> {
            if (self && !self->m_paused) {
                co_await self->syncAll(false, self->m_schoolId);
            }
        });
        c.scheduler->start();
    }
    if (online() && !m_paused) {
        fireAndForget(trigger(QStringLiteral("app_start"), std::nullopt), QStringLiteral("SyncManager"));
    }
}

QCoro::Task<> SyncManager::trigger(QString reason, std::optional<QString> schoolId)
{
    QPointer<SyncManager> self(this);
    SyncLogAppend options;
    co_await appendLog(QStringLiteral("sync.trigger"), reason, std::move(options));
    if (self) {
        co_await syncAll(false, schoolId);
    }
}

QCoro::Task<> SyncManager::syncAll(bool force, std::optional<QString> schoolId)
{
    qDebug().noquote() << QStringLiteral("SYNC: syncAll called. paused=%1, online=%2, isRunning=%3")
                              .arg(m_paused ? QLatin1String("true") : QLatin1String("false"),
                                   online() ? QLatin1String("true") : QLatin1String("false"),
                                   m_status.isRunning ? QLatin1String("true") : QLatin1String("false"));
    if (m_paused) {
        co_return;
    }
    if (!online()) {
        HybridSyncStatus::Change change;
        change.networkState = HybridNetworkState::offline;
        emitStatus(change);
        co_return;
    }
    if (m_status.isRunning) {
        co_return;
    }
    if (schoolId) {
        m_schoolId = schoolId;
    }
    const std::optional<QString> school = schoolId ? schoolId : m_schoolId;
    m_c.observability->beginRun();
    HybridSyncStatus::Change change;
    change.isRunning = true;
    change.networkState = HybridNetworkState::syncing;
    change.progress = 0.0;
    change.currentPhase = QStringLiteral("upload");
    change.clearError = true;
    emitStatus(change);
    co_await runAll(force, school);
}

QCoro::Task<> SyncManager::runAll(bool force, std::optional<QString> school)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    std::optional<QString> failure;
    try {
        co_await uploadPending();
        c.observability->setProgress(QStringLiteral("cleanup"), 0.4);
        co_await c.queue->clearCompleted();
        co_await c.queue->cleanup();
        if (!self) {
            co_return;
        }
        const bool noSchool = !school || school->isEmpty();
        const qint64 nowMicros = Clock::instance().nowMicros();
        const bool download = force || noSchool || !m_lastDownloadMicros || m_lastDownloadSchool != school
            || nowMicros - *m_lastDownloadMicros > kDownloadThrottleSeconds * 1000000;
        if (!download) {
            ++c.observability->session().duplicateDownloadsSkipped;
        }
        if (download && !noSchool) {
            c.observability->setProgress(QStringLiteral("download"), 0.5);
            HybridSyncStatus::Change change;
            change.progress = 0.5;
            change.currentPhase = QStringLiteral("download");
            emitStatus(change);
            co_await downloadLatest(!force, *school);
            if (!self) {
                co_return;
            }
            m_lastDownloadMicros = Clock::instance().nowMicros();
            m_lastDownloadSchool = school;
        }
        c.observability->setProgress(QStringLiteral("retry_upload"), 0.9);
        co_await uploadPending();
        const Timestamp now = Timestamp::now();
        if (c.preferences) {
            c.preferences->setString(QString::fromLatin1(kLastSyncPreference), now.toLocalIso());
        }
        co_await c.observability->endRun(true);
        const SyncStatistics statistics = c.observability->statistics();
        const qint64 pending = co_await c.queue->count();
        if (!self) {
            co_return;
        }
        HybridSyncStatus::Change change;
        change.isRunning = false;
        change.networkState = HybridNetworkState::online;
        change.lastSyncAt = now;
        change.pendingCount = pending;
        change.progress = 1.0;
        change.currentPhase = QStringLiteral("completed");
        change.lastSyncDuration = statistics.lastSyncDuration;
        change.uploadedCount = statistics.session.uploadsSucceeded;
        change.downloadedCount = statistics.session.downloadsSucceeded;
        change.conflictCount = statistics.session.conflictsResolved;
        change.deadLetterCount = statistics.session.deadLetterCount;
        change.clearError = true;
        emitStatus(change);
        co_return;
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    qDebug().noquote() << "SyncManager.syncAll failed:" << *failure;
    try {
        co_await c.queue->rollbackInProgress();
        co_await c.observability->endRun(false, failure);
    } catch (const std::exception &error) {
        qDebug().noquote() << "SyncManager.syncAll recovery failed:" << errorText(error);
    }
    qint64 pending = 0;
    try {
        pending = co_await c.queue->count();
    } catch (const std::exception &) {
        pending = m_status.pendingCount;
    }
    if (!self) {
        co_return;
    }
    HybridSyncStatus::Change change;
    change.isRunning = false;
    change.networkState = online() ? HybridNetworkState::online : HybridNetworkState::offline;
    change.currentPhase = QStringLiteral("failed");
    change.lastError = failure;
    change.pendingCount = pending;
    change.lastSyncDuration = c.observability->lastSyncDuration();
    emitStatus(change);
}

QCoro::Task<> SyncManager::uploadPending()
{
    QPointer<SyncManager> self(this);
    while (true) {
        if (!self || !online() || m_paused) {
            co_return;
        }
        if (!m_uploading) {
            break;
        }
        // Another drain is running: wait for it, then drain again for what this caller queued meanwhile.
        const auto step = m_uploadWaitStep;
        const int steps = m_uploadWaitSteps;
        for (int i = 0; i < steps && self && m_uploading; ++i) {
            co_await QCoro::sleepFor(step);
        }
        if (!self || m_uploading) {
            co_return;
        }
    }
    m_uploading = true;
    m_tenantCache.clear();
    try {
        co_await drainQueue();
    } catch (...) {
        if (self) {
            m_uploading = false;
        }
        throw;
    }
    if (self) {
        m_uploading = false;
    }
}

QCoro::Task<> SyncManager::drainQueue()
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] uploadPending enter";
    if (m_deviceId.isEmpty() && c.deviceIdentity) {
        const QString deviceId = co_await c.deviceIdentity->getDeviceId();
        if (!self) {
            co_return;
        }
        m_deviceId = deviceId;
    }
    for (int pass = 1; pass <= kMaxUploadPasses; ++pass) {
        const auto pending = co_await c.queue->pending();
        if (!self) {
            co_return;
        }
        qCDebug(lcSyncTrace) << "[IMPORT_TRACE] pass" << pass << "pending" << pending.size();
        if (pending.empty()) {
            break;
        }
        const qsizetype total = qsizetype(pending.size());
        qsizetype handled = 0;
        qsizetype held = 0;
        for (qsizetype offset = 0; offset < total; offset += kUploadBatchSize) {
            if (m_paused || !online()) {
                qCDebug(lcSyncTrace) << "[IMPORT_TRACE] abort batch loop";
                break;
            }
            const qsizetype end = std::min(total, offset + kUploadBatchSize);
            for (qsizetype i = offset; i < end; ++i) {
                if (m_paused) {
                    break;
                }
                const SyncQueueItemModel &item = pending[size_t(i)];
                qCDebug(lcSyncTrace) << "[IMPORT_TRACE] item" << item.id << item.entityType << item.operation
                                     << item.entityId << item.schoolId;
                if (!queuedForSignedInSchool(item, c.signedInSchool)) {
                    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] held: not the signed-in school" << item.id;
                    ++held;
                    continue;
                }
                ++metrics.uploadsAttempted;
                std::optional<QString> failure;
                bool permanent = false;
                try {
                    m_deferredWrites.push_back(c.queue->markInProgress(item.id));
                    co_await uploadItem(item);
                    m_deferredWrites.push_back(c.queue->markCompleted(item.id));
                    ++metrics.uploadsSucceeded;
                    ++metrics.firestoreWrites;
                } catch (const PermanentUploadError &error) {
                    failure = errorText(error);
                    permanent = true;
                } catch (const std::exception &error) {
                    failure = errorText(error);
                }
                if (!self) {
                    co_return;
                }
                if (failure) {
                    const SyncFailureKind kind
                        = permanent ? SyncFailureKind::permanent : classifyFailure(*failure);
                    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] item failed" << item.id << *failure;
                    co_await c.queue->markRetry(item.id, *failure, kind);
                    ++metrics.uploadsFailed;
                    ++metrics.retriesScheduled;
                    if (kind == SyncFailureKind::permanent) {
                        ++metrics.deadLetterCount;
                    }
                    SyncLogAppend options = logOptions(SyncLogLevel::warning, item.entityType, item.entityId,
                                                       {}, uploadFailureDetails(kind, item.retryCount + 1));
                    co_await appendLog(QStringLiteral("sync.upload_failed"), *failure, std::move(options));
                    if (!self) {
                        co_return;
                    }
                }
                ++handled;
                const double progress = std::min(1.0, double(handled) / double(total) * 0.4);
                c.observability->setProgress(QStringLiteral("upload"), progress);
                HybridSyncStatus::Change change;
                change.pendingCount = total - handled;
                change.progress = progress;
                change.currentPhase = QStringLiteral("upload");
                emitStatus(change);
            }
            co_await settleDeferredWrites();
            if (!self) {
                co_return;
            }
            ++metrics.batchWrites;
        }
        if (held == total) {
            break;
        }
    }
    const qint64 count = co_await c.queue->count();
    if (self) {
        HybridSyncStatus::Change change;
        change.pendingCount = count;
        emitStatus(change);
    }
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] uploadPending exit";
}

QCoro::Task<> SyncManager::settleDeferredWrites()
{
    // The batch's queue marks and clean marks are in memory already; here their files catch up. Losing
    // them to a crash only makes the batch upload again, and the merge writes are idempotent.
    auto writes = std::exchange(m_deferredWrites, {});
    std::exception_ptr failure;
    for (auto &write : writes) {
        try {
            co_await write;
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<std::optional<QString>> SyncManager::tenantOf(QString schoolId)
{
    if (const auto it = m_tenantCache.find(schoolId); it != m_tenantCache.end()) {
        co_return it->second;
    }
    QPointer<SyncManager> self(this);
    auto cloudStore = m_c.cloud;
    const auto school = co_await cloudStore->get(QStringLiteral("schools/") + schoolId);
    std::optional<QString> tenant;
    if (!school) {
        qDebug().noquote() << "tenant lookup failed:" << school.error().toString();
        co_return std::nullopt;
    }
    const QString text = textOf(school->data, "tenantId");
    if (school->exists && !text.isEmpty()) {
        tenant = text;
    }
    if (self) {
        m_tenantCache[schoolId] = tenant;
    }
    co_return tenant;
}

QCoro::Task<> SyncManager::uploadItem(const SyncQueueItemModel &itemRef)
{
    const SyncQueueItemModel item = itemRef;
    QPointer<SyncManager> self(this);
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    const QString &type = item.entityType;
    const QString &entityId = item.entityId;
    const QString &school = item.schoolId;

    Json data = item.payload.is_object() ? item.payload : Json::object();
    const QString deviceId = !item.deviceId.isEmpty() ? item.deviceId : m_deviceId;
    data["clientDeviceId"] = s(deviceId);
    if (item.idempotencyKey && !item.idempotencyKey->isEmpty()) {
        data["idempotencyKey"] = s(*item.idempotencyKey);
    }

    if (type == QLatin1String("chat_message")) {
        const QString room = textOf(data, "roomId");
        if (room.isEmpty()) {
            co_return;
        }
        Json doc = data;
        doc.erase("id");
        if (doc.contains("timestamp") && doc["timestamp"].is_string()) {
            if (const auto time = instantOfText(doc["timestamp"])) {
                doc["timestamp"] = cloud::timestampValue(*time);
            }
        }
        const auto written = co_await c.cloud->set(
            QStringLiteral("chatRooms/%1/messages/%2").arg(room, entityId), std::move(doc), {true});
        if (!written) {
            throwPlatform(written.error());
        }
        co_return;
    }
    if (type == QLatin1String("chat_room")) {
        const QString current = textOf(data, "currentUserId");
        const QString other = textOf(data, "otherUserId");
        if (current.isEmpty() || other.isEmpty()) {
            co_return;
        }
        Json doc = chatRoomDocument(current, other, data["clientDeviceId"]);
        const auto written
            = co_await c.cloud->set(QStringLiteral("chatRooms/") + entityId, std::move(doc), {true});
        if (!written) {
            throwPlatform(written.error());
        }
        co_return;
    }

    const auto path = cloudPathFor(type);
    if (!path && isLocalOnlyEntityType(type)) {
        qCDebug(lcSyncTrace) << "[IMPORT_TRACE] no cloud path for" << type << "- nothing to write";
        co_return;
    }
    if (!path) {
        throw PermanentUploadError(QStringLiteral("No cloud collection for entity type %1 (entityId=%2)")
                                       .arg(type, entityId)
                                       .toStdString());
    }
    const QString docPath = *path + QLatin1Char('/') + entityId;

    if (item.operation == QLatin1String("DELETE")) {
        const auto removed = co_await c.cloud->remove(docPath);
        if (!removed) {
            throwPlatform(removed.error());
        }
        ++metrics.batchDeletes;
        co_return;
    }

    const QString op = item.operation.toUpper();
    if (op != QLatin1String("INSERT") && op != QLatin1String("CREATE")) {
        const auto existing = co_await c.cloud->get(docPath);
        ++metrics.firestoreReads;
        if (!existing) {
            qDebug().noquote() << "conflict read failed for" << docPath << ":" << existing.error().toString();
        } else if (existing->exists) {
            Json remote = existing->data.is_object() ? existing->data : Json::object();
            remote["id"] = s(entityId);
            // The queued payload is the device's unsent change: it is the dirty local copy.
            Json local = data;
            local["dirty"] = true;
            const ConflictResolutionResult result = c.conflictResolver->resolveDocuments(type, local, remote);
            ++metrics.conflictsResolved;
            const auto timeText = [](const Json &doc) -> Json {
                if (!doc.contains("updatedAt") || doc["updatedAt"].is_null()) {
                    return Json();
                }
                if (const auto t = cloud::asTimestamp(doc["updatedAt"])) {
                    return s(t->toIsoUtc());
                }
                return doc["updatedAt"].is_string() ? doc["updatedAt"] : Json(doc["updatedAt"].dump());
            };
            SyncLogAppend options
                = logOptions(SyncLogLevel::info, type, entityId, school,
                             conflictDetails(timeText(data), timeText(remote), item.operation));
            co_await appendLog(
                QStringLiteral("sync.conflict"),
                QStringLiteral("winner=%1 policy=%2").arg(result.winner, conflictPolicyName(result.policy)),
                std::move(options));
            if (result.winner == ConflictWinner::remote) {
                ++metrics.conflictsServerWins;
                co_await applyRemoteToLocal(type, entityId, remote);
                co_return;
            }
            if (result.winner == ConflictWinner::merge) {
                ++metrics.conflictsMerged;
                data = result.merged;
            } else {
                ++metrics.conflictsClientWins;
            }
        }
    }

    Json doc = data;
    doc.erase("id");
    doc.erase("payload");
    doc["updatedAt"] = cloud::serverTimestamp();
    doc["dirty"] = false;
    if (!school.isEmpty() && school != QLatin1String("_chat") && school != QLatin1String("_global")) {
        const auto it = doc.find("schoolId");
        if (it == doc.end() || (it->is_string() && it->get<std::string>().empty()) || it->is_null()) {
            doc["schoolId"] = s(school);
        }
        const auto tenant = doc.find("tenantId");
        if (tenant == doc.end() || tenant->is_null()
            || (tenant->is_string() && tenant->get<std::string>().empty())) {
            if (const auto found = co_await tenantOf(school)) {
                doc["tenantId"] = s(*found);
            }
        }
    }
    const auto schoolField = doc.find("schoolId");
    if (schoolField == doc.end() || schoolField->is_null()
        || (schoolField->is_string() && schoolField->get<std::string>().empty())) {
        throw std::runtime_error(
            QStringLiteral("Refusing Firestore write without schoolId (entityType=%1 entityId=%2)")
                .arg(type, entityId)
                .toStdString());
    }
    convertDateTexts(doc);
    const auto written = co_await c.cloud->set(docPath, std::move(doc), {true});
    if (!written) {
        throwPlatform(written.error());
    }
    qCDebug(lcSyncTrace) << "[IMPORT_TRACE] wrote" << docPath;
    co_await markLocalClean(type, entityId);
}

QCoro::Task<> SyncManager::markLocalClean(QString entityType, QString entityId)
{
    const auto table = localTableFor(entityType);
    if (!table) {
        co_return;
    }
    auto db = m_c.localDb;
    for (const QString &candidate : localIdCandidates(entityType, entityId)) {
        if (db->store().rowNow(*table, candidate)) {
            m_deferredWrites.push_back(db->markClean(*table, candidate));
            co_return;
        }
    }
}

QCoro::Task<> SyncManager::applyRemoteToLocal(QString entityType, QString entityId, Json remote)
{
    const auto table = localTableFor(entityType);
    if (!table) {
        co_return;
    }
    auto db = m_c.localDb;
    for (const QString &candidate : localIdCandidates(entityType, entityId)) {
        auto row = db->store().rowNow(*table, candidate);
        if (!row) {
            continue;
        }
        for (const auto &[key, value] : remote.items()) {
            (*row)[key] = value;
        }
        // The record the row carries takes the cloud's fields too, or it would keep the losing edit
        // while the row reads as synced.
        if (row->contains("payload") && (*row)["payload"].is_object()) {
            Json payload = (*row)["payload"];
            for (const auto &[key, value] : remote.items()) {
                payload[key] = value;
            }
            payload["id"] = s(entityId);
            (*row)["payload"] = std::move(payload);
        }
        (*row)["id"] = s(candidate);
        (*row)["dirty"] = false;
        (*row)["syncStatus"] = "synced";
        co_await db->put(*table, std::move(*row));
        co_return;
    }
}

namespace {

// A local row built from a downloaded document.
Json buildLocalRow(const Json &source, const Json &payloadSource, const QString &docId,
                   const QString &localId)
{
    Json row = source;
    row["id"] = s(localId);
    Json payload = payloadSource;
    payload["id"] = s(docId);
    row["payload"] = payload;
    Json name = s(docId);
    for (const char *key : {"name", "title", "firstName", "subject"}) {
        if (payloadSource.contains(key) && !payloadSource[key].is_null()) {
            name = payloadSource[key];
            break;
        }
    }
    row["name"] = name;
    for (const char *key : {"classId", "sectionId", "studentId", "examId"}) {
        if (payloadSource.contains(key) && !payloadSource[key].is_null()) {
            row[key] = payloadSource[key];
        }
    }
    if (payloadSource.contains("admissionNumber") && !payloadSource["admissionNumber"].is_null()) {
        row["admissionNo"] = payloadSource["admissionNumber"];
    }
    if (payloadSource.contains("employeeId") && !payloadSource["employeeId"].is_null()) {
        row["employeeCode"] = payloadSource["employeeId"];
    }
    row["dirty"] = source.contains("dirty") && source["dirty"].is_boolean() ? source["dirty"] : Json(false);
    row["syncStatus"] = source.contains("syncStatus") && !source["syncStatus"].is_null()
        ? source["syncStatus"]
        : Json("synced");
    return row;
}

// A downloaded document met a dirty local row and the two merged. The row keeps the unsent edit where the
// user sees it: the merged document (local fields preferred) at the top level, and a payload of the cloud
// record with the local payload laid over it. It stays dirty and pending until the upload lands.
Json buildMergedLocalRow(const Json &local, const Json &merged, const Json &data, const QString &docId,
                         const QString &localId)
{
    Json payloadSource = data;
    if (const auto payload = local.find("payload"); payload != local.end() && payload->is_object()) {
        for (const auto &[key, value] : payload->items()) {
            payloadSource[key] = value;
        }
    }
    Json row = buildLocalRow(merged, payloadSource, docId, localId);
    // The filter fields that the row carries beside its payload stay as the local edit set them.
    for (const char *key :
         {"name", "classId", "sectionId", "studentId", "examId", "admissionNo", "employeeCode"}) {
        if (const auto value = local.find(key); value != local.end() && !value->is_null()) {
            row[key] = *value;
        }
    }
    row["dirty"] = true;
    const auto status = local.find("syncStatus");
    row["syncStatus"] = status != local.end() && status->is_string() && *status != "synced" ? *status
                                                                                              : Json("pending");
    return row;
}

} // namespace

QCoro::Task<> SyncManager::downloadLatest(bool incremental, QString schoolId)
{
    static const std::vector<DownloadTarget> targets {
        {QStringLiteral("students"), LocalEntityType::student, {}},
        {QStringLiteral("teachers"), LocalEntityType::teacher, {}},
        {QStringLiteral("staff"), LocalEntityType::staff, {}},
        {QStringLiteral("parents"), LocalEntityType::parent, {}},
        {QStringLiteral("attendance"), LocalEntityType::attendance, {}},
        {QStringLiteral("homeworks"), LocalEntityType::homework, {}},
        {QStringLiteral("fee_structures"), LocalEntityType::fee, QStringLiteral("structure")},
        {QStringLiteral("fee_ledgers"), LocalEntityType::fee, QStringLiteral("ledger")},
        {QStringLiteral("fee_payments"), LocalEntityType::fee, QStringLiteral("payment")},
        {QStringLiteral("student_marks"), LocalEntityType::result, QStringLiteral("mark")},
        {QStringLiteral("examinations"), LocalEntityType::result, QStringLiteral("exam")},
        {QStringLiteral("settings"), LocalEntityType::settings, {}},
    };
    QPointer<SyncManager> self(this);
    auto observability = m_c.observability;
    size_t done = 0;
    for (size_t group = 0; group < targets.size(); group += kParallelDownloads) {
        if (!self || m_paused || !online()) {
            break;
        }
        std::vector<QCoro::Task<>> running;
        const size_t end = std::min(targets.size(), group + kParallelDownloads);
        for (size_t i = group; i < end; ++i) {
            running.push_back(downloadCollection(targets[i], incremental, schoolId));
        }
        for (auto &task : running) {
            co_await task;
        }
        if (!self) {
            co_return;
        }
        done = end;
        const double progress = std::min(0.9, 0.5 + double(done) / double(targets.size()) * 0.4);
        observability->setProgress(QStringLiteral("download"), progress);
        HybridSyncStatus::Change change;
        change.progress = progress;
        change.currentPhase = QStringLiteral("download");
        emitStatus(change);
    }
    if (!self) {
        co_return;
    }
    try {
        co_await downloadSchoolProfile(schoolId);
    } catch (const std::exception &error) {
        qDebug().noquote() << "download school profile failed:" << errorText(error);
    }
}

QCoro::Task<> SyncManager::downloadCollection(DownloadTarget target, bool incremental, QString schoolId)
{
    QPointer<SyncManager> self(this);
    auto c = m_c;
    SyncMetrics &metrics = c.observability->session();
    const QString &collection = target.collection;
    ++metrics.downloadsAttempted;
    std::optional<QString> failure;
    try {
        // Two kinds of pass. Without a known "updatedAt" (a first or forced download, or an unfinished one
        // of those) documents come in document-id order, so every document arrives whatever its
        // "updatedAt" holds, and the pass resumes after the last id it stored. Once a pass has finished,
        // the next one asks only for documents whose "updatedAt" time stamp is newer, ordered by
        // ("updatedAt", document id), and pages after the last pair it read.
        std::optional<Timestamp> since;
        std::optional<QString> cursor;
        if (incremental) {
            if (const auto checkpoint = co_await c.checkpoints->get(schoolId, collection)) {
                if (checkpoint->lastModifiedAt) {
                    since = checkpoint->lastModifiedAt->instant;
                }
                if (!checkpoint->completed) {
                    cursor = checkpoint->cursor;
                }
            }
        }
        const auto base = [&] {
            return platform::Query(collection).whereEqualTo(QStringLiteral("schoolId"), s(schoolId));
        };
        bool byTime = since.has_value();
        std::optional<Timestamp> newest = since;
        // The last document read: its id, and in time order its "updatedAt" value as stored.
        std::optional<QString> positionId = cursor;
        Json positionTime = byTime && cursor ? cloud::timestampValue(*since) : Json();
        int pages = 0;
        qsizetype stored = 0;
        bool reachedEnd = false;
        while (true) {
            platform::Query query = base();
            if (byTime) {
                // A resumed pass starts at its stored position, which it may share with documents
                // after it.
                query = query
                            .where(QStringLiteral("updatedAt"),
                                   cursor ? platform::FilterOp::GreaterOrEqual : platform::FilterOp::Greater,
                                   cloud::timestampValue(*since))
                            .orderBy(QStringLiteral("updatedAt"))
                            .orderByDocumentId();
                if (positionId) {
                    query = query.startAfter(Json::array({positionTime, s(*positionId)}));
                }
            } else {
                query = query.orderByDocumentId();
                if (positionId) {
                    query = query.startAfter(Json::array({s(*positionId)}));
                }
            }
            query = query.limit(kDownloadPageSize);
            auto result = co_await c.cloud->runQuery(query);
            if (!result && byTime) {
                const QString text = result.error().toString();
                if (text.contains(QLatin1String("failed-precondition"))
                    && text.contains(QLatin1String("requires an index"))) {
                    qDebug().noquote()
                        << QStringLiteral("download %1: index missing, falling back to schoolId-only query")
                               .arg(collection);
                    byTime = false;
                    // The document-id order keeps the stored cursor; a position read in time order
                    // during this pass means nothing there.
                    positionId = cursor;
                    continue;
                }
            }
            if (!result) {
                throwPlatform(result.error());
            }
            if (!self) {
                co_return;
            }
            ++metrics.firestoreReads;
            const auto &docs = result->docs;
            if (docs.empty()) {
                reachedEnd = true;
                break;
            }
            std::vector<Json> rows;
            rows.reserve(docs.size());
            for (const auto &document : docs) {
                Json data = document.data.is_object() ? document.data : Json::object();
                data["id"] = s(document.id);
                if (!data.contains("schoolId") || data["schoolId"].is_null()) {
                    data["schoolId"] = s(schoolId);
                }
                data["dirty"] = false;
                data["syncStatus"] = "synced";
                QString localId = document.id;
                if (!target.prefix.isEmpty()) {
                    localId = target.prefix + QLatin1Char('_') + document.id;
                    data["kind"] = s(target.prefix);
                    data["entityId"] = s(document.id);
                }
                if (const auto time = cloudUpdatedAtOf(data); time && (!newest || *time > *newest)) {
                    newest = time;
                }
                const auto local = c.localDb->store().rowNow(target.table, localId);
                if (local && local->value("dirty", Json(false)) == Json(true)) {
                    const auto resolution = c.conflictResolver->resolveDocuments(collection, *local, data);
                    ++metrics.conflictsResolved;
                    if (resolution.winner == ConflictWinner::local) {
                        ++metrics.conflictsClientWins;
                        continue;
                    }
                    if (resolution.winner == ConflictWinner::merge) {
                        ++metrics.conflictsMerged;
                        rows.push_back(buildMergedLocalRow(*local, resolution.merged, data, document.id, localId));
                        continue;
                    }
                    ++metrics.conflictsServerWins;
                }
                rows.push_back(buildLocalRow(data, data, document.id, localId));
            }
            const qsizetype count = qsizetype(rows.size());
            co_await c.localDb->putAll(target.table, std::move(rows));
            if (!self) {
                co_return;
            }
            stored += count;
            metrics.downloadsSucceeded += count;
            ++metrics.batchWrites;
            ++pages;
            const auto &last = docs.back();
            positionId = last.id;
            std::optional<Timestamp> progressTime;
            if (byTime) {
                // Documents come ordered by time here, so the last one's time is the newest so far.
                positionTime = last.data.is_object() ? last.data.value("updatedAt", Json()) : Json();
                progressTime = cloudUpdatedAtOf(last.data);
            }
            // A pass in document-id order leaves the stored time as it is: a resumed pass then stays in
            // that order and reaches every document it has not read yet.
            co_await c.checkpoints->markProgress(collection, positionId, asDateTime(progressTime), pages,
                                                 schoolId);
            if (qsizetype(docs.size()) < kDownloadPageSize) {
                reachedEnd = true;
                break;
            }
            if (pages >= kMaxDownloadPages) {
                break;
            }
        }
        if (reachedEnd) {
            // Without any time stamp seen, the pass counts as current up to now: documents without one are
            // not read again by every later pass.
            const Timestamp completedUpTo = newest ? *newest : Timestamp::now();
            co_await c.checkpoints->markComplete(collection, asDateTime(completedUpTo), schoolId);
            if (stored == 0) {
                ++metrics.downloadsSucceeded;
            }
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (!failure) {
        co_return;
    }
    ++metrics.downloadsFailed;
    qDebug().noquote() << QStringLiteral("download %1 failed: %2").arg(collection, *failure);
    try {
        co_await c.checkpoints->markFailed(collection, *failure, schoolId);
        if (self) {
            SyncLogAppend options = logOptions(SyncLogLevel::warning, collection, std::nullopt, schoolId);
            co_await appendLog(QStringLiteral("sync.download_failed"), *failure, std::move(options));
        }
    } catch (const std::exception &inner) {
        qDebug().noquote() << "recording the failed download failed:" << errorText(inner);
    }
}

QCoro::Task<> SyncManager::downloadSchoolProfile(QString schoolId)
{
    auto c = m_c;
    // Only the current school's profile: its document id is the school id.
    const auto document = co_await c.cloud->get(QStringLiteral("school_profile/") + schoolId);
    ++c.observability->session().firestoreReads;
    if (!document) {
        throwPlatform(document.error());
    }
    if (!document->exists) {
        co_return;
    }
    Json row = document->data.is_object() ? document->data : Json::object();
    row["id"] = s(document->id);
    row["schoolId"] = s(document->id);
    row["dirty"] = false;
    row["payload"] = row;
    if (!row.contains("name") || row["name"].is_null()) {
        row["name"] = s(document->id);
    }
    co_await c.localDb->put(LocalEntityType::schoolProfile, std::move(row));
    ++c.observability->session().downloadsSucceeded;
}

void SyncManager::pause()
{
    m_paused = true;
    if (m_c.queue) {
        m_c.queue->pauseQueue();
    }
    if (m_c.scheduler) {
        m_c.scheduler->stop();
    }
    HybridSyncStatus::Change change;
    change.currentPhase = QStringLiteral("paused");
    emitStatus(change);
}

QCoro::Task<> SyncManager::dispose()
{
    if (m_c.scheduler) {
        m_c.scheduler->stop();
    }
    disconnect(m_connectivitySubscription);
    m_closed = true;
    co_return;
}

} // namespace veltra::sync
