/*
 * Keeps report schedules in memory, starts the due ones and writes the list back to storage as one
 * JSON text. The timer calls tick, which begins or joins a check, and check first awaits
 * initialize so that no schedule is judged before the stored list is read. A due schedule must
 * pass refusal before the runner gets it, and a copy with new run times then goes back through
 * store. ReportSchedule converts itself to and from JSON for load and persist. The steps share
 * m_schedules, where the id decides which entry is replaced.
 */
#include "core/reporting/report_scheduler.h"

#include "core/desktop/native_storage_provider.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>
#include <QTimer>

namespace veltra::reporting {

namespace {

// A value that is not a string, or text that is no ISO date, reads as no date. A schedule whose
// nextRunAt is lost this way stays in the list but is never due.
std::optional<QDateTime> schedulerReadDate(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = json::toQString(value).trimmed();
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) {
        at = QDateTime::fromString(text, Qt::ISODate);
    }
    return at.isValid() ? std::optional<QDateTime>(at) : std::nullopt;
}

// An absent date is written as null, which schedulerReadDate turns back into no date.
Json schedulerDate(const std::optional<QDateTime> &at)
{
    return at ? json::fromQString(toLocalIsoString(*at)) : Json(nullptr);
}

// Null gives no text, while a value of another type than string is still turned into text by
// reportValueText.
std::optional<QString> schedulerOptionalText(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return reportValueText(value);
}

// The local date-time of a calendar day that may overflow its month, at the hour and minute of `from`.
QDateTime schedulerCalendarStep(const QDateTime &from, int years, int months)
{
    // The raw sum goes to normalizedDate, which has to carry any excess: 31 January plus one month
    // asks for 31 February, and November plus three months asks for month 14.
    const QDate day = from.date();
    const QDate target = normalizedDate(day.year() + years, day.month() + months, day.day());
    const QTime time = from.time();
    // Seconds and milliseconds are dropped. 14:30:45 becomes 870 minutes, that is 52,200,000
    // milliseconds into the day, or 14:30:00.
    return localDateTime(target, (qint64(time.hour()) * 60 + time.minute()) * 60 * 1000);
}

} // namespace

// These words are stored in the schedule JSON and matched again by from, so renaming one would
// make stored schedules read as manual.
QString ReportScheduleCadenceX::name(ReportScheduleCadence cadence)
{
    switch (cadence) {
    case ReportScheduleCadence::manual:
        return QStringLiteral("manual");
    case ReportScheduleCadence::daily:
        return QStringLiteral("daily");
    case ReportScheduleCadence::weekly:
        return QStringLiteral("weekly");
    case ReportScheduleCadence::monthly:
        return QStringLiteral("monthly");
    case ReportScheduleCadence::quarterly:
        return QStringLiteral("quarterly");
    case ReportScheduleCadence::yearly:
        return QStringLiteral("yearly");
    }
    return QStringLiteral("manual");
}

// Compares with the output of name, so the spelling lives in one place. The match is exact:
// "Weekly" with a capital reads as manual, and such a schedule does not run by itself.
ReportScheduleCadence ReportScheduleCadenceX::from(const QString &text)
{
    for (const auto cadence :
         {ReportScheduleCadence::manual, ReportScheduleCadence::daily, ReportScheduleCadence::weekly,
          ReportScheduleCadence::monthly, ReportScheduleCadence::quarterly, ReportScheduleCadence::yearly}) {
        if (name(cadence) == text) {
            return cadence;
        }
    }
    return ReportScheduleCadence::manual;
}

// A schedule stores no sort direction, orientation or chart choice, so the request gets fixed
// values for them. The template id is handed on for whoever handles the request.
ReportRequest ReportSchedule::toRequest() const
{
    ReportRequest request;
    request.definitionId = definitionId;
    request.filters = filters;
    request.format = format;
    request.schoolId = schoolId;
    request.userId = userId;
    request.userRoles = userRoles;
    request.templateId = templateId;
    request.sortAscending = true;
    request.orientation = ReportOrientation::portrait;
    request.includeCharts = false;
    return request;
}

// The keys must match those read in fromMap. Absent optional values are written as null and so
// come back as absent.
Json ReportSchedule::toMap() const
{
    Json map = Json::object();
    map["id"] = json::fromQString(id);
    map["name"] = json::fromQString(name);
    map["definitionId"] = json::fromQString(definitionId);
    map["cadence"] = json::fromQString(ReportScheduleCadenceX::name(cadence));
    map["enabled"] = enabled;
    map["format"] = json::fromQString(ReportOutputFormatX::name(format));
    map["filters"] = filters.toMap();
    map["userId"] = json::fromQString(userId);
    map["schoolId"] = json::fromQString(schoolId);
    Json roles = Json::array();
    for (const auto &role : userRoles) {
        roles.push_back(json::fromQString(role));
    }
    map["userRoles"] = std::move(roles);
    map["nextRunAt"] = schedulerDate(nextRunAt);
    map["lastRunAt"] = schedulerDate(lastRunAt);
    map["lastJobId"] = lastJobId ? json::fromQString(*lastJobId) : Json(nullptr);
    map["templateId"] = templateId ? json::fromQString(*templateId) : Json(nullptr);
    return map;
}

ReportSchedule ReportSchedule::fromMap(const Json &map)
{
    ReportSchedule schedule;
    schedule.id = schedulerOptionalText(map, "id").value_or(QString());
    schedule.name = schedulerOptionalText(map, "name").value_or(QString());
    schedule.definitionId = schedulerOptionalText(map, "definitionId").value_or(QString());
    schedule.cadence
        = ReportScheduleCadenceX::from(schedulerOptionalText(map, "cadence").value_or(QString()));
    const Json &enabled = reportField(map, "enabled");
    // Only an explicit false disables a schedule; a missing or non-boolean value counts as
    // enabled.
    schedule.enabled = !enabled.is_boolean() || enabled.get<bool>();
    schedule.format = ReportOutputFormatX::from(schedulerOptionalText(map, "format").value_or(QString()));
    const Json &filters = reportField(map, "filters");
    schedule.filters = filters.is_object() ? ReportFilterSet::fromMap(filters) : ReportFilterSet {};
    schedule.userId = schedulerOptionalText(map, "userId").value_or(QString());
    schedule.schoolId = schedulerOptionalText(map, "schoolId").value_or(QString());
    // Without a role list the default role "admin" from the struct stays. A list that is present
    // replaces it, even when empty, and refusal then turns the schedule down for naming no role.
    if (const Json &roles = reportField(map, "userRoles"); roles.is_array()) {
        schedule.userRoles.clear();
        for (const Json &role : roles) {
            schedule.userRoles.push_back(reportValueText(role));
        }
    }
    schedule.nextRunAt = schedulerReadDate(map, "nextRunAt");
    schedule.lastRunAt = schedulerReadDate(map, "lastRunAt");
    schedule.lastJobId = schedulerOptionalText(map, "lastJobId");
    schedule.templateId = schedulerOptionalText(map, "templateId");
    return schedule;
}

ReportScheduler::ReportScheduler(Runner runner, std::shared_ptr<desktop::NativeStorageProvider> storage,
                                 RequesterSource requester)
    : m_runner(std::move(runner))
    , m_storage(std::move(storage))
    , m_requester(std::move(requester))
{
}

// The timer has no parent object, so it is deleted here; its callback holds this object's address
// and must not fire afterwards.
ReportScheduler::~ReportScheduler()
{
    delete m_timer;
}

// Replaces the schedule with the same id in its place or appends it. When two stored elements
// share an id, the later one wins at the position of the earlier.
void ReportScheduler::store(ReportSchedule schedule)
{
    for (auto &existing : m_schedules) {
        if (existing.id == schedule.id) {
            existing = std::move(schedule);
            return;
        }
    }
    m_schedules.push_back(std::move(schedule));
}

// After the first load this returns at once. Callers that arrive while it is still running go
// through m_loading and share that load, because m_loaded is set only at its end.
QCoro::Task<> ReportScheduler::initialize()
{
    if (m_loaded) {
        co_return;
    }
    const auto run = [this] { return load(); };
    co_await m_loading.run(run);
}

QCoro::Task<> ReportScheduler::load()
{
    {
        std::optional<QString> text;
        try {
            // Storage is optional: without it no text is read and the list stays empty.
            if (m_storage) {
                text = co_await m_storage->getString(QString::fromLatin1(kStorageKey));
            }
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Report schedules unreadable: ")
                    + QString::fromUtf8(error.what());
        }
        if (text) {
            const auto parsed = json::parse(*text);
            if (!parsed || !parsed->is_array()) {
                qWarning().noquote() << QStringLiteral(
                    "Report schedules unreadable: the stored text is not a list");
            } else {
                int index = 0;
                for (const Json &element : *parsed) {
                    if (element.is_object()) {
                        store(ReportSchedule::fromMap(element));
                    } else {
                        qWarning().noquote()
                            << QStringLiteral("Report schedules: element %1 skipped (not a schedule)")
                                   .arg(index);
                    }
                    // Skipped elements are counted too, so the number in the log is the position
                    // in the stored list.
                    ++index;
                }
            }
        }
        m_loaded = true;
    }
}

void ReportScheduler::start()
{
    // Removing the old timer first keeps a repeated start from leaving two timers that both fire.
    delete m_timer;
    m_timer = new QTimer();
    m_timer->setInterval(kIntervalMs);
    QObject::connect(m_timer, &QTimer::timeout,
                     [this] { fireAndForget(tick(), QStringLiteral("ReportScheduler")); });
    m_timer->start();
}

QCoro::Task<int> ReportScheduler::tick()
{
    // A firing that comes while a check is still running joins it: one set of runs per check.
    const auto run = [this] { return check(); };
    co_return co_await m_checking.run(run);
}

// The tests run in order and the first that fails gives the reason. Blank school or user ids are
// turned down first, so a blank schedule cannot match a blank session.
std::optional<QString> ReportScheduler::refusal(const ReportSchedule &schedule,
                                                const std::optional<ReportRequester> &session)
{
    if (schedule.schoolId.trimmed().isEmpty() || schedule.userId.trimmed().isEmpty()) {
        return QStringLiteral("the schedule names no school or user");
    }
    if (!session) {
        return QStringLiteral("nobody is signed in");
    }
    if (session->userId != schedule.userId) {
        return QStringLiteral("the signed-in user did not store it");
    }
    if (session->schoolId != schedule.schoolId) {
        return QStringLiteral("the session is not of school ") + schedule.schoolId;
    }
    QStringList held;
    for (const auto &role : session->roles) {
        held.push_back(role.trimmed().toLower());
    }
    // Without this test an empty role list would pass the loop below, since there would be nothing
    // to miss.
    if (schedule.userRoles.isEmpty()) {
        return QStringLiteral("the schedule names no role");
    }
    // Every role of the schedule must be held; extra session roles do no harm. Case and outer
    // spaces are ignored: with "admin" and "teacher" required and only " Admin" held, the answer
    // names teacher.
    for (const auto &role : schedule.userRoles) {
        if (!held.contains(role.trimmed().toLower())) {
            return QStringLiteral("the session does not hold the role ") + role;
        }
    }
    return std::nullopt;
}

QCoro::Task<int> ReportScheduler::check()
{
    co_await initialize();
    const QDateTime now = Clock::instance().now();
    int ran = 0;
    // The loop walks a copy because store changes m_schedules during it, and other code may run at
    // each await.
    const std::vector<ReportSchedule> snapshot = m_schedules;
    for (const ReportSchedule &schedule : snapshot) {
        if (!schedule.enabled || schedule.cadence == ReportScheduleCadence::manual || !schedule.nextRunAt
            || *schedule.nextRunAt > now) {
            continue;
        }
        // The session is asked for anew for each due schedule, since the user may change while a
        // runner is awaited. A refused schedule keeps its next run time, so it is still due at the
        // next check and can run once the right user is signed in.
        if (const auto reason = refusal(schedule, m_requester ? m_requester() : std::nullopt)) {
            qWarning().noquote()
                << QStringLiteral("Scheduled report %1 skipped: %2").arg(schedule.id, *reason);
            continue;
        }
        ReportSchedule next = schedule;
        try {
            const QString jobId = co_await m_runner(schedule);
            // Counted from this check and not from the planned time, so a daily schedule three
            // days overdue runs once, not three times.
            next.nextRunAt = computeNextRun(schedule.cadence, now);
            next.lastRunAt = now;
            // An empty id leaves the previous job id in place; the run still counts.
            if (!jobId.isEmpty()) {
                next.lastJobId = jobId;
            }
            ++ran;
        } catch (const std::exception &error) {
            qWarning().noquote() << QStringLiteral("Scheduled report %1 failed to start: %2")
                                        .arg(schedule.id, QString::fromUtf8(error.what()));
            // A failed start is tried again from five minutes on, and the last run time and job id
            // stay as they were. The loop goes on with the other schedules.
            next.nextRunAt = now.addSecs(5 * 60);
        }
        store(std::move(next));
    }
    if (ran > 0) {
        // One write after the loop covers all schedules of this check, because persist stores the
        // complete list under a single key.
        co_await persist();
    }
    co_return ran;
}

QCoro::Task<> ReportScheduler::persist()
{
    if (!m_storage) {
        co_return;
    }
    Json list = Json::array();
    for (const auto &schedule : m_schedules) {
        list.push_back(schedule.toMap());
    }
    co_await m_storage->setString(QString::fromLatin1(kStorageKey), json::dump(list));
}

QDateTime ReportScheduler::computeNextRun(ReportScheduleCadence cadence, const QDateTime &from)
{
    switch (cadence) {
    case ReportScheduleCadence::manual:
        return from;
    case ReportScheduleCadence::daily:
        // Daily and weekly steps are elapsed hours, so the local clock time can shift when
        // daylight saving changes. The calendar steps below keep the hour and minute instead.
        return from.addMSecs(qint64(24) * 60 * 60 * 1000);
    case ReportScheduleCadence::weekly:
        return from.addMSecs(qint64(7) * 24 * 60 * 60 * 1000);
    case ReportScheduleCadence::monthly:
        return schedulerCalendarStep(from, 0, 1);
    case ReportScheduleCadence::quarterly:
        return schedulerCalendarStep(from, 0, 3);
    case ReportScheduleCadence::yearly:
        return schedulerCalendarStep(from, 1, 0);
    }
    return from;
}

} // namespace veltra::reporting
