/*
 * Turns stored "daily_tasks" documents into SchoolTask values and back, and works out overdue
 * state, next due dates and dashboard counts from them. Reading passes each field through typed
 * helpers, which treat a missing key and a JSON null alike and throw on a wrong type; enum texts
 * then go through parsers that fall back to a default instead of failing. Writing takes its enum
 * words from the same tables the parsers use. Default timeline times, the written update time, the
 * overdue test and the dashboard all take the current time from one local helper.
 */
#include "features/tasks/domain/school_task.h"

#include "veltra/foundation/clock.h"
#include "veltra/foundation/date_utils.h"
#include "veltra/foundation/timestamp.h"
#include "veltra/platform/cloud_values.h"

#include <nlohmann/json.hpp>

#include <array>
#include <stdexcept>

namespace veltra::tasks {

namespace {

// Two parallel rows indexed by the enum's numeric value, so both must follow the order of the
// enumerators in the header. A new enumerator needs its entry at the same position in each row; a
// swapped pair would still compile and then store the wrong word.
template<typename E, size_t N> struct Names
{
    // The words written to documents. Changing one makes documents that hold the old word read as
    // the parser's fallback.
    std::array<const char *, N> names;
    // Display texts, though for categories they are also accepted when reading, so rewording a
    // category label changes what TaskCategoryX::from recognises.
    std::array<const char *, N> labels;
};

constexpr Names<SchoolTaskStatus, 5> kStatus {{"pending", "inProgress", "completed", "cancelled", "archived"},
                                              {"Pending", "In Progress", "Completed", "Cancelled", "Archived"}};
constexpr Names<TaskPriority, 4> kPriority {{"low", "medium", "high", "urgent"}, {"Low", "Medium", "High", "Urgent"}};
constexpr Names<TaskCategory, 11> kCategory {
    {"academic", "administration", "finance", "hr", "admissions", "transport", "library", "compliance", "maintenance",
     "events", "custom"},
    {"Academic", "Administration", "Finance", "HR", "Admissions", "Transport", "Library", "Compliance", "Maintenance",
     "Events", "Custom"}};
constexpr Names<TaskRecurrence, 7> kRecurrence {{"none", "daily", "weekly", "monthly", "quarterly", "yearly", "custom"},
                                                {"None", "Daily", "Weekly", "Monthly", "Quarterly", "Yearly", "Custom"}};

// Expects `lowered` in lower case already, as only the table side is lowered here. The matching
// index is cast straight to the enum, which relies on the table order.
template<typename E, size_t N> std::optional<E> byName(const Names<E, N> &names, const QString &lowered)
{
    for (size_t i = 0; i < N; ++i) {
        if (QString::fromLatin1(names.names[i]).toLower() == lowered) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

// The returned pointer points into `data`, so it must not outlive it. Data that is not an object
// counts as having no members, which gives defaults instead of an exception.
const Json *member(const Json &data, const char *key)
{
    if (!data.is_object()) {
        return nullptr;
    }
    const auto it = data.find(key);
    return it == data.end() || it->is_null() ? nullptr : &*it;
}

// Gives messages such as: daily_tasks field "title" holds number, not text. Being noreturn, it
// lets callers go on to read the value straight after the type check.
[[noreturn]] void typeError(const char *key, const Json &value, const char *expected)
{
    throw std::invalid_argument(std::string("daily_tasks field \"") + key + "\" holds " + value.type_name()
                                + ", not " + expected);
}

std::optional<QString> optText(const Json &data, const char *key)
{
    const Json *value = member(data, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        typeError(key, *value, "text");
    }
    return QString::fromStdString(value->get<std::string>());
}

// The fallback covers only a missing or null field. A stored empty string is a value and stays
// empty, so a task titled "" does not become "Task".
QString text(const Json &data, const char *key, const QString &fallback = {})
{
    return optText(data, key).value_or(fallback);
}

// Only a real JSON boolean passes; 0, 1 or "true" throws.
bool flag(const Json &data, const char *key, bool fallback)
{
    const Json *value = member(data, key);
    if (!value) {
        return fallback;
    }
    if (!value->is_boolean()) {
        typeError(key, *value, "a boolean");
    }
    return value->get<bool>();
}

// A fractional type is refused even when its value is whole: 40 is read, 40.0 throws. Timeline
// entries are more tolerant about their percentage.
std::optional<int> optInt(const Json &data, const char *key)
{
    const Json *value = member(data, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_number_integer()) {
        typeError(key, *value, "an integer");
    }
    return int(value->get<qint64>());
}

// Keeps one output entry per list element by turning other types into their JSON text: 7 becomes
// "7" and null becomes "null", so positions in the list do not shift.
QString elementText(const Json &element)
{
    if (element.is_string()) {
        return QString::fromStdString(element.get<std::string>());
    }
    return element.is_null() ? QStringLiteral("null") : QString::fromStdString(element.dump());
}

QStringList textList(const Json &data, const char *key)
{
    const Json *value = member(data, key);
    QStringList out;
    if (!value) {
        return out;
    }
    if (!value->is_array()) {
        typeError(key, *value, "a list");
    }
    for (const Json &element : *value) {
        out << elementText(element);
    }
    return out;
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json textArray(const QStringList &list)
{
    Json out = Json::array();
    for (const QString &entry : list) {
        out.push_back(entry.toStdString());
    }
    return out;
}

// Converting to local time first means the same instant gives the same text whether the caller
// holds it in UTC or in local time.
QString iso(const QDateTime &dateTime)
{
    return toLocalIsoString(dateTime.toLocalTime());
}

QDateTime now()
{
    return Clock::instance().now();
}

} // namespace

// Does not throw on a wrong type as the field helpers do: an unusable date costs the task that
// date, not the whole document.
std::optional<QDateTime> readTaskDateTime(const Json *value)
{
    if (!value || value->is_null()) {
        return std::nullopt;
    }
    if (value->is_string()) {
        const auto parsed = Timestamp::parseIso(QString::fromStdString(value->get<std::string>()));
        return parsed ? std::optional<QDateTime>(parsed->toDateTime()) : std::nullopt;
    }
    if (const auto stamp = platform::cloud::asTimestamp(*value)) {
        const QDateTime local = stamp->toDateTime();
        // An optional holding an invalid date would pass for a real one wherever callers only test
        // whether a date is set.
        return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
    }
    return std::nullopt;
}

// Case, spaces and underscores are dropped before comparing, so "In Progress", "in_progress" and
// "inProgress" all become "inprogress". Synonyms such as "done" are the reason this does not use
// the name table. Missing or unknown text gives pending.
SchoolTaskStatus SchoolTaskStatusX::from(const std::optional<QString> &text)
{
    QString t = text.value_or(QStringLiteral("pending")).toLower();
    t.remove(QLatin1Char(' '));
    t.remove(QLatin1Char('_'));
    if (t == QLatin1String("inprogress")) {
        return SchoolTaskStatus::inProgress;
    }
    if (t == QLatin1String("completed") || t == QLatin1String("complete") || t == QLatin1String("done")) {
        return SchoolTaskStatus::completed;
    }
    if (t == QLatin1String("cancelled") || t == QLatin1String("canceled")) {
        return SchoolTaskStatus::cancelled;
    }
    if (t == QLatin1String("archived") || t == QLatin1String("archive")) {
        return SchoolTaskStatus::archived;
    }
    return SchoolTaskStatus::pending;
}

QString SchoolTaskStatusX::value(SchoolTaskStatus status)
{
    return QString::fromLatin1(kStatus.names[size_t(status)]);
}

QString SchoolTaskStatusX::label(SchoolTaskStatus status)
{
    return QString::fromLatin1(kStatus.labels[size_t(status)]);
}

// Missing and unknown texts both end as medium. Only case is ignored, so "HIGH" matches but "
// high" with a leading space does not.
TaskPriority TaskPriorityX::from(const std::optional<QString> &text)
{
    return byName(kPriority, text.value_or(QStringLiteral("medium")).toLower()).value_or(TaskPriority::medium);
}
QString TaskPriorityX::name(TaskPriority priority) { return QString::fromLatin1(kPriority.names[size_t(priority)]); }
QString TaskPriorityX::label(TaskPriority priority) { return QString::fromLatin1(kPriority.labels[size_t(priority)]); }

// There are two different fallbacks: no text or an empty one means administration, while text that
// matches neither a name nor a label means custom.
TaskCategory TaskCategoryX::from(const std::optional<QString> &text)
{
    if (!text || text->isEmpty()) {
        return TaskCategory::administration;
    }
    QString t = text->toLower();
    t.remove(QLatin1Char(' '));
    for (size_t i = 0; i < kCategory.names.size(); ++i) {
        QString label = QString::fromLatin1(kCategory.labels[i]).toLower();
        label.remove(QLatin1Char(' '));
        // The stored name is compared without lowering, which works because every category name in
        // the table is lower case. A mixed-case name added there would match only through its
        // label.
        if (QString::fromLatin1(kCategory.names[i]) == t || label == t) {
            return static_cast<TaskCategory>(i);
        }
    }
    return TaskCategory::custom;
}
QString TaskCategoryX::name(TaskCategory category) { return QString::fromLatin1(kCategory.names[size_t(category)]); }
QString TaskCategoryX::label(TaskCategory category) { return QString::fromLatin1(kCategory.labels[size_t(category)]); }

// Unknown text reads as none, for which nextDueDate does not move the date.
TaskRecurrence TaskRecurrenceX::from(const std::optional<QString> &text)
{
    return byName(kRecurrence, text.value_or(QStringLiteral("none")).toLower()).value_or(TaskRecurrence::none);
}
QString TaskRecurrenceX::name(TaskRecurrence recurrence)
{
    return QString::fromLatin1(kRecurrence.names[size_t(recurrence)]);
}
QString TaskRecurrenceX::label(TaskRecurrence recurrence)
{
    return QString::fromLatin1(kRecurrence.labels[size_t(recurrence)]);
}

// Fields of the wrong type are skipped instead of thrown on, so one odd history entry does not
// make the whole task unreadable. The time starts as the current moment and is replaced only when
// the stored one can be read.
TaskTimelineEntry TaskTimelineEntry::fromMap(const Json &map)
{
    TaskTimelineEntry entry;
    entry.at = now();
    const Json *at = member(map, "at");
    if (at && at->is_string()) {
        if (const auto parsed = Timestamp::parseIso(QString::fromStdString(at->get<std::string>()))) {
            entry.at = parsed->toDateTime();
        }
    } else if (at) {
        if (const auto stamp = platform::cloud::asTimestamp(*at)) {
            entry.at = stamp->toDateTime();
        }
    }
    if (const Json *note = member(map, "note"); note && note->is_string()) {
        entry.note = QString::fromStdString(note->get<std::string>());
    }
    // Takes any JSON number and cuts off the fraction, so 62.7 is read as 62.
    if (const Json *progress = member(map, "progressPercent"); progress && progress->is_number()) {
        entry.progressPercent = int(progress->get<double>());
    }
    if (const Json *by = member(map, "byUserId"); by && by->is_string()) {
        entry.byUserId = QString::fromStdString(by->get<std::string>());
    }
    if (const Json *name = member(map, "byName"); name && name->is_string()) {
        entry.byName = QString::fromStdString(name->get<std::string>());
    }
    return entry;
}

// Unset optionals are left out, so fromMap finds no key and leaves them unset again.
Json TaskTimelineEntry::toMap() const
{
    Json out = Json::object();
    out["at"] = iso(at).toStdString();
    out["note"] = note.toStdString();
    if (progressPercent) {
        out["progressPercent"] = *progressPercent;
    }
    if (byUserId) {
        out["byUserId"] = byUserId->toStdString();
    }
    if (byName) {
        out["byName"] = byName->toStdString();
    }
    return out;
}

// The order of the steps matters: status is read first, the archived flag takes its default from
// it and may then override it, and the default progress depends on the result.
SchoolTask SchoolTask::fromFirestore(const QString &id, const Json &data)
{
    SchoolTask task;
    task.id = id;
    task.schoolId = text(data, "schoolId");
    task.title = text(data, "title", QStringLiteral("Task"));
    task.description = text(data, "description");
    task.status = SchoolTaskStatusX::from(optText(data, "status"));
    task.priority = TaskPriorityX::from(optText(data, "priority"));
    const auto category = optText(data, "category");
    // Without a stored category the department text is parsed instead: "Finance" gives finance,
    // "Science" gives custom. A stored empty category still counts as present, so it gives
    // administration and the department is not consulted.
    task.category = TaskCategoryX::from(category ? category : optText(data, "department"));
    task.customCategory = text(data, "customCategory");
    task.department = text(data, "department");
    task.branchId = optText(data, "branchId");
    task.assigneeIds = textList(data, "assigneeIds");
    task.assigneeNames = textList(data, "assigneeNames");
    task.assignToSchool = flag(data, "assignToSchool", false);
    task.dueDate = readTaskDateTime(member(data, "dueDate"));
    task.remarks = text(data, "remarks");
    task.recurrence = TaskRecurrenceX::from(optText(data, "recurrence"));
    task.customRecurrenceDays = optInt(data, "customRecurrenceDays");
    task.parentTaskId = optText(data, "parentTaskId");
    task.carryForwardFrom = optText(data, "carryForwardFrom");
    // A document with status "archived" and no flag is read as archived. In the other direction, a
    // true flag replaces whatever status was stored.
    const bool archivedDefault = task.status == SchoolTaskStatus::archived;
    task.archived = flag(data, "archived", archivedDefault);
    if (task.archived) {
        task.status = SchoolTaskStatus::archived;
    }
    // Uses the status left after the archive step: with no stored percentage, completed gives 100
    // and every other status gives 0.
    task.progressPercent
        = optInt(data, "progressPercent").value_or(task.status == SchoolTaskStatus::completed ? 100 : 0);
    task.completedAt = readTaskDateTime(member(data, "completedAt"));
    if (const Json *timeline = member(data, "timeline")) {
        if (!timeline->is_array()) {
            typeError("timeline", *timeline, "a list");
        }
        for (const Json &entry : *timeline) {
            task.timeline.append(TaskTimelineEntry::fromMap(entry));
        }
    }
    task.createdBy = optText(data, "createdBy");
    task.createdByName = optText(data, "createdByName");
    task.isDemo = flag(data, "isDemo", false);
    task.createdAt = readTaskDateTime(member(data, "createdAt"));
    task.updatedAt = readTaskDateTime(member(data, "updatedAt"));
    return task;
}

// The id is not among the fields, as it names the document itself. Unset optionals are omitted,
// not written as null. The task's own `updatedAt` is ignored, so converting the same task twice
// can give different documents.
Json SchoolTask::toFirestore() const
{
    Json out = Json::object();
    out["schoolId"] = schoolId.toStdString();
    out["title"] = title.toStdString();
    out["description"] = description.toStdString();
    out["status"] = SchoolTaskStatusX::value(status).toStdString();
    out["priority"] = TaskPriorityX::name(priority).toStdString();
    out["category"] = TaskCategoryX::name(category).toStdString();
    out["customCategory"] = customCategory.toStdString();
    out["department"] = department.toStdString();
    if (branchId) {
        out["branchId"] = branchId->toStdString();
    }
    out["assigneeIds"] = textArray(assigneeIds);
    out["assigneeNames"] = textArray(assigneeNames);
    out["assignToSchool"] = assignToSchool;
    if (dueDate) {
        out["dueDate"] = iso(*dueDate).toStdString();
    }
    out["progressPercent"] = progressPercent;
    out["remarks"] = remarks.toStdString();
    out["recurrence"] = TaskRecurrenceX::name(recurrence).toStdString();
    if (customRecurrenceDays) {
        out["customRecurrenceDays"] = *customRecurrenceDays;
    }
    if (parentTaskId) {
        out["parentTaskId"] = parentTaskId->toStdString();
    }
    if (carryForwardFrom) {
        out["carryForwardFrom"] = carryForwardFrom->toStdString();
    }
    out["archived"] = archived;
    if (completedAt) {
        out["completedAt"] = iso(*completedAt).toStdString();
    }
    Json entries = Json::array();
    for (const TaskTimelineEntry &entry : timeline) {
        entries.push_back(entry.toMap());
    }
    out["timeline"] = std::move(entries);
    if (createdBy) {
        out["createdBy"] = createdBy->toStdString();
    }
    if (createdByName) {
        out["createdByName"] = createdByName->toStdString();
    }
    out["isDemo"] = isDemo;
    out["updatedAt"] = iso(now()).toStdString();
    if (createdAt) {
        out["createdAt"] = iso(*createdAt).toStdString();
    }
    return out;
}

// Changes nothing but the status and, when given, the flag; progress, completion time and timeline
// remain the caller's job. Taking a task out of the archive needs `newArchived` false as well,
// since a flag left true turns the status back to archived on the next read.
SchoolTask SchoolTask::copyWith(SchoolTaskStatus newStatus, std::optional<bool> newArchived) const
{
    SchoolTask copy = *this;
    copy.status = newStatus;
    if (newArchived) {
        copy.archived = *newArchived;
    }
    return copy;
}

bool SchoolTask::isOverdue() const
{
    if (status == SchoolTaskStatus::completed || status == SchoolTaskStatus::cancelled || archived || !dueDate) {
        return false;
    }
    // The time of day in `dueDate` plays no part: a task due 10 May at 09:00 is still on time at
    // 23:59:00 that day and overdue just after it.
    const QDateTime endOfDay = localDateTime(dueDate->toLocalTime().date(), (23 * 60 + 59) * 60 * 1000LL);
    return endOfDay < now();
}

// A custom category without a name of its own falls back to the label "Custom".
QString SchoolTask::categoryLabel() const
{
    if (category == TaskCategory::custom && !customCategory.isEmpty()) {
        return customCategory;
    }
    return TaskCategoryX::label(category);
}

namespace {

// A linear search over a vector, not a map, is what keeps the keys in first-insertion order. Keys
// match exactly, so "Finance" and "finance" are counted apart.
void addCount(std::vector<std::pair<QString, int>> &counts, const QString &key)
{
    for (auto &[name, count] : counts) {
        if (name == key) {
            ++count;
            return;
        }
    }
    counts.emplace_back(key, 1);
}

} // namespace

// Tasks flagged archived count nowhere, cancelled ones add nothing, and completed ones reach only
// the two completion counters. An open task can raise several counters at once, such as due today,
// pending and high priority, so the counters do not add up to the number of tasks.
TaskDashboardSummary TaskDashboardSummary::fromTasks(const QList<SchoolTask> &tasks)
{
    TaskDashboardSummary s;
    const QDateTime current = now();
    const QDate today = current.date();
    const QDateTime tomorrowStart = localDateTime(today, 0).addSecs(24 * 3600);
    for (const SchoolTask &task : tasks) {
        if (task.archived) {
            continue;
        }
        if (task.status == SchoolTaskStatus::completed) {
            ++s.completed;
            // A completed task without a completion time is dated by its last update instead.
            const auto when = task.completedAt ? task.completedAt : task.updatedAt;
            if (when && when->toLocalTime().date() == today) {
                ++s.completedToday;
            }
        }
        if (task.status == SchoolTaskStatus::completed || task.status == SchoolTaskStatus::cancelled) {
            continue;
        }
        const bool overdue = task.isOverdue();
        if (task.dueDate && task.dueDate->toLocalTime().date() == today) {
            ++s.dueToday;
        }
        if (task.status == SchoolTaskStatus::pending) {
            ++s.pending;
        } else if (task.status == SchoolTaskStatus::inProgress) {
            ++s.inProgress;
        }
        if (overdue) {
            ++s.overdue;
        }
        if (task.priority == TaskPriority::high || task.priority == TaskPriority::urgent) {
            ++s.highPriority;
        }
        // One second is taken off so that a task due exactly at midnight tomorrow counts: on 10
        // May the limit is 23:59:59, and 11 May 00:00 lies after it. There is no upper limit, so a
        // task due next year is upcoming too.
        if (task.dueDate && !overdue && *task.dueDate > tomorrowStart.addSecs(-1)) {
            ++s.upcoming;
        }
        addCount(s.byDepartment, task.department.isEmpty() ? QStringLiteral("Unassigned") : task.department);
        if (task.assigneeNames.isEmpty()) {
            addCount(s.byAssignee, QStringLiteral("Unassigned"));
        } else {
            // A task with two assignees is counted once under each, so these counts can exceed the
            // number of open tasks.
            for (const QString &name : task.assigneeNames) {
                addCount(s.byAssignee, name);
            }
        }
    }
    return s;
}

// Daily, weekly and custom steps add whole 24-hour spans and so carry the time along, while
// monthly, quarterly and yearly steps drop it and return midnight. From 10 May 15:00, weekly gives
// 17 May 15:00 (with no clock change between) and monthly gives 10 June 00:00.
QDateTime nextDueDate(const QDateTime &base, TaskRecurrence recurrence, std::optional<int> customDays)
{
    const QDateTime local = base.toLocalTime();
    // Must stay 64-bit: 30 custom days are 2,592,000,000 ms, more than a 32-bit int holds.
    const qint64 day = 24LL * 3600 * 1000;
    switch (recurrence) {
    case TaskRecurrence::none:
        return local;
    case TaskRecurrence::daily:
        return local.addMSecs(day);
    case TaskRecurrence::weekly:
        return local.addMSecs(7 * day);
    case TaskRecurrence::monthly:
        return localDateTime(addMonthsOverflowing(local.date(), 1), 0);
    case TaskRecurrence::quarterly:
        return localDateTime(addMonthsOverflowing(local.date(), 3), 0);
    case TaskRecurrence::yearly:
        return localDateTime(normalizedDate(local.date().year() + 1, local.date().month(), local.date().day()), 0);
    case TaskRecurrence::custom: {
        // A missing, zero or negative interval counts as one day, so the next date always moves
        // forward.
        const int n = customDays && *customDays >= 1 ? *customDays : 1;
        return local.addMSecs(n * day);
    }
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return local;
}

} // namespace veltra::tasks
