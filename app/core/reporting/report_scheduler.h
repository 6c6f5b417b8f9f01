#pragma once

#include "core/reporting/report_types.h"
#include "veltra/foundation/async_utils.h"

#include <QDateTime>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace veltra::desktop {
class NativeStorageProvider;
}

namespace veltra::reporting {

enum class ReportScheduleCadence { manual, daily, weekly, monthly, quarterly, yearly };

struct ReportScheduleCadenceX
{
    static QString name(ReportScheduleCadence cadence);
    // Text that names no cadence ("hourly" too) reads as manual.
    static ReportScheduleCadence from(const QString &text);
};

// The signed-in user on whose behalf reports run: school, uid and role texts.
struct ReportRequester
{
    QString schoolId;
    QString userId;
    QStringList roles;
};

// A stored report that runs by itself when due; a run produces a changed copy.
struct ReportSchedule
{
    QString id;
    QString name;
    QString definitionId;
    ReportScheduleCadence cadence = ReportScheduleCadence::manual;
    bool enabled = true;
    ReportOutputFormat format = ReportOutputFormat::pdf;
    ReportFilterSet filters;
    QString userId;
    QString schoolId;
    QStringList userRoles {QStringLiteral("admin")};
    std::optional<QDateTime> nextRunAt;
    std::optional<QDateTime> lastRunAt;
    std::optional<QString> lastJobId;
    std::optional<QString> templateId;

    ReportRequest toRequest() const;
    Json toMap() const;
    static ReportSchedule fromMap(const Json &map);
};

// Runs the stored schedules when they fall due: a one-minute timer checks them and hands each due one to the
// runner (a background report run), then moves its next run on by its cadence. A schedule runs only while the
// session of the user who stored it holds its school and roles; otherwise it is skipped with a log line.
class ReportScheduler
{
public:
    static constexpr const char *kStorageKey = "reporting.schedules.v1";
    static constexpr int kIntervalMs = 60 * 1000;

    // Starts the schedule's background run and answers its task id.
    using Runner = std::function<QCoro::Task<QString>(ReportSchedule schedule)>;
    // The signed-in user now; none while nobody is signed in.
    using RequesterSource = std::function<std::optional<ReportRequester>()>;

    ReportScheduler(Runner runner, std::shared_ptr<desktop::NativeStorageProvider> storage,
                    RequesterSource requester);
    ~ReportScheduler();
    ReportScheduler(const ReportScheduler &) = delete;
    ReportScheduler &operator=(const ReportScheduler &) = delete;

    // Loads the stored schedules once; an element that cannot be read is skipped with a log line.
    QCoro::Task<> initialize();
    // (Re)starts the one-minute timer; its first check comes a minute after the start.
    void start();
    bool isStarted() const { return m_timer != nullptr; }
    // One check of the due schedules; answers how many ran. A check asked for while one runs shares it.
    QCoro::Task<int> tick();

    static QDateTime computeNextRun(ReportScheduleCadence cadence, const QDateTime &from);
    // Why the session may not run the schedule now; none when it may.
    static std::optional<QString> refusal(const ReportSchedule &schedule,
                                          const std::optional<ReportRequester> &session);

    std::vector<ReportSchedule> schedules() const { return m_schedules; }

private:
    QCoro::Task<> load();
    QCoro::Task<int> check();
    QCoro::Task<> persist();
    void store(ReportSchedule schedule);

    Runner m_runner;
    std::shared_ptr<desktop::NativeStorageProvider> m_storage;
    RequesterSource m_requester;
    std::vector<ReportSchedule> m_schedules; // by id, in the order first stored
    bool m_loaded = false;
    SingleFlight<void> m_loading;
    SingleFlight<int> m_checking;
    QTimer *m_timer = nullptr;
};

} // namespace veltra::reporting
