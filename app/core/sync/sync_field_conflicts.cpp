#include "core/sync/sync_field_conflicts.h"

#include "core/sync/sync_log_store.h"
#include "veltra/foundation/json_text.h"

#include <nlohmann/json.hpp>

namespace veltra::sync {

namespace {

// Null and the empty string both read "(empty)", so a cleared field still shows between the quotes
// in text(). Values that are not text come out as JSON, a true as "true".
QString syncConflictValueText(const Json &value)
{
    if (value.is_null()) {
        return QStringLiteral("(empty)");
    }
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        return text.isEmpty() ? QStringLiteral("(empty)") : text;
    }
    return QString::fromStdString(json::dumpText(value));
}

QString syncConflictJsonText(const Json &record, const char *key)
{
    // A record that is not an object gets the end iterator, so a missing key, a wrong type and a
    // non-object all give an empty string.
    const auto it = record.is_object() ? record.find(key) : record.end();
    return it != record.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()).trimmed() : QString();
}

} // namespace

QString SyncFieldConflict::text() const
{
    // The three texts go into one arg() call, which replaces the markers in a single pass; with
    // chained calls, a typed value containing "%2" would itself be filled in.
    return QStringLiteral("%1: this desk \"%2\", the other desk \"%3\" (kept)").arg(place(), here, elsewhere);
}

QString SyncFieldConflict::place() const
{
    return QStringLiteral("%1 · %2").arg(record, field);
}

QString syncFieldConflictsTitle()
{
    return QStringLiteral("Changed on both desks");
}

QString syncRecordName(const Json &record)
{
    // A record's own name as its list shows it (a homework's title, a vehicle's name).
    for (const char *key : {"name", "title", "vehicleName", "routeName"}) {
        if (const QString name = syncConflictJsonText(record, key); !name.isEmpty()) {
            return name;
        }
    }
    // The outer trim drops the space the join leaves when one name is missing: "Kabir" and "" give
    // "Kabir", and two missing names give an empty string, which leads on to "subject".
    const QString person = QStringList {syncConflictJsonText(record, "firstName"), syncConflictJsonText(record, "lastName")}
                               .join(QLatin1Char(' '))
                               .trimmed();
    // A student's mark reads as its subject.
    return person.isEmpty() ? syncConflictJsonText(record, "subject") : person;
}

QString syncFieldLabel(const QString &field)
{
    // Where a form's label is not the field's own words.
    static const std::pair<const char *, const char *> kLabels[] = {
        {"penNumber", "PEN Number"},
        {"schoolRegisterNumber", "School Register Number (SR)"},
        {"nicNumber", "NIC Number"},
        {"aadhaarNumber", "Aadhaar"},
        {"city", "City / Village / Locality"},
        {"pincode", "PIN Code"},
        {"dateOfBirth", "Date of Birth"},
        {"marksObtained", "Marks"},
        {"isAbsent", "Absent"},
    };
    for (const auto &[key, label] : kLabels) {
        if (field == QLatin1String(key)) {
            return QString::fromLatin1(label);
        }
    }
    QString label;
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (i == 0) {
            // A space goes in only where a capital follows a character that is not one:
            // "fatherName" becomes "Father Name", while "schoolID" keeps its run of capitals and
            // becomes "School ID".
            label += c.toUpper();
        } else if (c.isUpper() && !field.at(i - 1).isUpper()) {
            label += QLatin1Char(' ');
            label += c;
        } else {
            label += c;
        }
    }
    return label;
}

std::vector<SyncFieldConflict> syncFieldConflicts(const SyncLogEntry &entry)
{
    std::vector<SyncFieldConflict> found;
    if (entry.event != QLatin1String("sync.conflict") || !entry.details.is_object()) {
        return found;
    }
    const auto conflicts = entry.details.find("conflicts");
    if (conflicts == entry.details.end() || !conflicts->is_array()) {
        return found;
    }
    QString record = syncConflictJsonText(entry.details, "recordName");
    // Without a logged name the entity type picks a general phrase; the prefix tests take both
    // "teacher" and "teachers".
    if (record.isEmpty()) {
        const QString type = entry.entityType.value_or(QString());
        record = type.startsWith(QLatin1String("teacher")) ? QStringLiteral("A teacher")
            : type.startsWith(QLatin1String("student"))    ? QStringLiteral("A student")
            : type == QLatin1String("attendance")          ? QStringLiteral("An attendance mark")
                                                           : QStringLiteral("A record");
    }
    for (const Json &conflict : *conflicts) {
        if (!conflict.is_object()) {
            continue;
        }
        SyncFieldConflict shown;
        shown.record = record;
        shown.field = syncFieldLabel(syncConflictJsonText(conflict, "field"));
        // A key absent from the conflict defaults to null and so is shown as "(empty)".
        shown.here = syncConflictValueText(conflict.value("here", Json()));
        shown.elsewhere = syncConflictValueText(conflict.value("elsewhere", Json()));
        shown.at = entry.timestamp;
        found.push_back(std::move(shown));
    }
    return found;
}

} // namespace veltra::sync
