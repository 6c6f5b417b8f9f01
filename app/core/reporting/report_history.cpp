/*
 * Keeps the list of finished report runs in memory and mirrors it to the key-value storage as JSON
 * text. recordResult() turns a request and its result into an entry, and record() loads the stored
 * list if needed, appends, trims and writes the whole list back. Loading happens once, through
 * initialize(), and puts stored entries before those already in memory. The coroutines work on the
 * members across awaits, so the history must outlive them.
 */
#include "core/reporting/report_history.h"

#include "core/desktop/native_storage_provider.h"
#include "veltra/foundation/clock.h"
#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <QDebug>

namespace veltra::reporting {

namespace {

// The time with milliseconds is tried first, then the plain ISO form. The fallback to the current
// time is lasting: the next record() writes it back with the entry.
QDateTime historyReadDate(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_string()) {
        const QString text = json::toQString(value).trimmed();
        QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!at.isValid()) {
            at = QDateTime::fromString(text, Qt::ISODate);
        }
        if (at.isValid()) {
            return at;
        }
    }
    return Clock::instance().now();
}

// A fractional number is cut towards zero, so 12.9 reads as 12. Anything that is not a number,
// including a text such as "12", reads as 0.
qint64 historyReadInt(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_number_integer()) {
        return value.get<qint64>();
    }
    if (value.is_number()) {
        return qint64(value.get<double>());
    }
    return 0;
}

} // namespace

// The keys must match those in fromMap(), or stored entries lose the field when they are read
// again. The filters stay a JSON text inside the JSON, not a nested object.
Json ReportHistoryEntry::toMap() const
{
    Json map = Json::object();
    map["id"] = json::fromQString(id);
    map["definitionId"] = json::fromQString(definitionId);
    map["format"] = json::fromQString(ReportOutputFormatX::name(format));
    map["success"] = success;
    map["startedAt"] = json::fromQString(toLocalIsoString(startedAt));
    map["finishedAt"] = json::fromQString(toLocalIsoString(finishedAt));
    map["userId"] = json::fromQString(userId);
    map["schoolId"] = json::fromQString(schoolId);
    map["path"] = path ? json::fromQString(*path) : Json(nullptr);
    map["rowCount"] = rowCount;
    map["durationMs"] = durationMs;
    map["message"] = json::fromQString(message);
    map["filtersJson"] = json::fromQString(filtersJson);
    return map;
}

ReportHistoryEntry ReportHistoryEntry::fromMap(const Json &map)
{
    const auto text = [&map](const char *key) {
        const Json &value = reportField(map, key);
        return value.is_null() ? QString() : reportValueText(value);
    };
    ReportHistoryEntry entry;
    entry.id = text("id");
    entry.definitionId = text("definitionId");
    entry.format = ReportOutputFormatX::from(text("format"));
    const Json &success = reportField(map, "success");
    // Only a real JSON true counts; a missing value or the text "true" reads as a failed run.
    entry.success = success.is_boolean() && success.get<bool>();
    entry.startedAt = historyReadDate(map, "startedAt");
    entry.finishedAt = historyReadDate(map, "finishedAt");
    entry.userId = text("userId");
    entry.schoolId = text("schoolId");
    // Null keeps the path unset, which is how toMap() stores a run that left no file.
    if (const Json &path = reportField(map, "path"); !path.is_null()) {
        entry.path = reportValueText(path);
    }
    entry.rowCount = historyReadInt(map, "rowCount");
    entry.durationMs = historyReadInt(map, "durationMs");
    entry.message = text("message");
    entry.filtersJson = text("filtersJson");
    return entry;
}

ReportHistory::ReportHistory(std::shared_ptr<desktop::NativeStorageProvider> storage, int limit)
    : m_storage(std::move(storage))
    , m_limit(limit)
{
}

QCoro::Task<> ReportHistory::initialize()
{
    // m_loaded turns true only at the end of load(), so callers that arrive during the load go on
    // to m_loading and wait there.
    if (m_loaded) {
        co_return;
    }
    // Two runs that finish before the list is loaded wait for one load.
    const auto run = [this] { return load(); };
    co_await m_loading.run(run);
}

QCoro::Task<> ReportHistory::load()
{
    std::optional<QString> text;
    // A failed read is logged and then treated like an empty list, so that a storage error does
    // not stop runs from being recorded.
    try {
        if (m_storage) {
            text = co_await m_storage->getString(QString::fromLatin1(kStorageKey));
        }
    } catch (const std::exception &error) {
        qWarning().noquote() << QStringLiteral("Report history unreadable: ")
                + QString::fromUtf8(error.what());
    }
    std::vector<ReportHistoryEntry> loaded;
    if (text) {
        const auto parsed = json::parse(*text);
        if (!parsed || !parsed->is_array()) {
            qWarning().noquote() << QStringLiteral(
                "Report history unreadable: the stored text is not a list");
        } else {
            // Counts skipped elements too, so the logged number is the zero-based position in the
            // stored array: in [entry, 5, entry] element 1 is reported and two entries are loaded.
            int index = 0;
            for (const Json &element : *parsed) {
                if (element.is_object()) {
                    loaded.push_back(ReportHistoryEntry::fromMap(element));
                } else {
                    qWarning().noquote()
                        << QStringLiteral("Report history: element %1 skipped (not an entry)").arg(index);
                }
                ++index;
            }
        }
    }
    // Runs recorded while the list was loading come after the stored ones.
    loaded.insert(loaded.end(), std::make_move_iterator(m_entries.begin()),
                  std::make_move_iterator(m_entries.end()));
    // No await follows the merge, so other code on this thread sees either the old list or the
    // complete one with the flag set.
    m_entries = std::move(loaded);
    m_loaded = true;
}

QCoro::Task<> ReportHistory::record(ReportHistoryEntry entry)
{
    // The load must come first: the whole list is written back below, and without the stored
    // entries in it they would be overwritten.
    co_await initialize();
    m_entries.push_back(std::move(entry));
    // With a limit of 200 and 203 entries the first three go. A negative limit turns trimming off,
    // and 0 keeps nothing.
    if (m_limit >= 0 && m_entries.size() > size_t(m_limit)) {
        m_entries.erase(m_entries.begin(),
                        m_entries.begin() + std::ptrdiff_t(m_entries.size() - size_t(m_limit)));
    }
    // The text is built completely before the write is awaited, so an entry added meanwhile cannot
    // change it halfway.
    Json list = Json::array();
    for (const auto &item : m_entries) {
        list.push_back(item.toMap());
    }
    // Without a storage the history lives in memory only.
    if (m_storage) {
        co_await m_storage->setString(QString::fromLatin1(kStorageKey), json::dump(list));
    }
}

QCoro::Task<> ReportHistory::recordResult(ReportRequest request, ReportResult result, QDateTime startedAt)
{
    ReportHistoryEntry entry;
    entry.id = result.jobId;
    entry.definitionId = request.definitionId;
    entry.format = request.format;
    entry.success = result.success;
    entry.startedAt = startedAt;
    // The end is the moment of recording, not startedAt plus durationMs, so the two can differ a
    // little.
    entry.finishedAt = Clock::instance().now();
    entry.userId = request.userId;
    entry.schoolId = request.schoolId;
    entry.path = result.path;
    entry.rowCount = result.rowCount;
    entry.durationMs = result.durationMs;
    entry.message = result.message;
    entry.filtersJson = json::dump(request.filters.toMap());
    co_await record(std::move(entry));
}

} // namespace veltra::reporting
