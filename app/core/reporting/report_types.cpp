/*
 * Turns the report value types into JSON and back, and decides which rows a filter lets through.
 * Absent optional members are written as null, and the reading side maps null or a missing key
 * back to absent, so a filter set keeps its gaps on the way through toMap and fromMap. Matching
 * and reading both rest on reportField and reportValueText: filters compare the text of a row's
 * value, not its JSON type. Enumerations are written by name, from tables indexed by the
 * enumerator.
 */
#include "core/reporting/report_types.h"

#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/number_text.h"
#include "veltra/foundation/timestamp.h"

#include <array>

namespace veltra::reporting {

namespace {

// Indexed by the enumerator's value, so the order must be that of ReportCategory: pendingFees is
// enumerator 4 and element 4. A new category needs its name at the same position and a larger
// array size; at() throws std::out_of_range for a value past the end.
constexpr std::array<const char *, 23> kReportCategoryNames {"student", "teacher", "attendance", "feeCollection",
    "pendingFees", "examResults", "homework", "transport", "library", "inventory", "payroll", "admissions",
    "timetable", "messages", "auditLogs", "system", "hr", "leave", "department", "designation", "accounting",
    "studentLifecycle", "communications"};

constexpr std::array<const char *, 5> kReportFormatNames {"pdf", "xlsx", "csv", "ods", "json"};

Json reportTypesOptionalText(const std::optional<QString> &text)
{
    return text ? json::fromQString(*text) : Json(nullptr);
}

// The format string writes no zone, so a UTC time gets its Z by hand: 09:05 UTC ends in
// T09:05:00.000Z. Without the Z the text would be read back as local time.
QString reportTypesDateText(const QDateTime &at)
{
    if (at.timeSpec() == Qt::UTC) {
        return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
    }
    return toLocalIsoString(at);
}

Json reportTypesOptionalDate(const std::optional<QDateTime> &at)
{
    return at ? json::fromQString(reportTypesDateText(*at)) : Json(nullptr);
}

// ISO-8601 date or date-time text; none when it does not parse.
std::optional<QDateTime> reportTypesParseDate(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    QDateTime at = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!at.isValid()) {
        at = QDateTime::fromString(trimmed, Qt::ISODate);
    }
    if (!at.isValid()) {
        // A text with a day alone stands for the start of that day in local time, which gives it a
        // point in time to compare with dateFrom and dateTo.
        const QDate day = QDate::fromString(trimmed, Qt::ISODate);
        if (day.isValid()) {
            at = day.startOfDay();
        }
    }
    if (!at.isValid()) {
        return std::nullopt;
    }
    return at;
}

std::optional<QString> reportTypesReadText(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return reportValueText(value);
}

// A date that does not parse comes back as absent, just like a null one, so a filter read from it
// is open on that side.
std::optional<QDateTime> reportTypesReadDate(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return reportTypesParseDate(reportValueText(value));
}

// The row's text under the key; none when the key is missing or null.
std::optional<QString> reportTypesRowText(const Json &row, const char *key)
{
    const Json &value = reportField(row, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return reportValueText(value);
}

bool reportTypesFilterActive(const std::optional<QString> &filter)
{
    return filter && !filter->isEmpty();
}

} // namespace

QString ReportCategoryX::name(ReportCategory category)
{
    return QString::fromLatin1(kReportCategoryNames.at(size_t(category)));
}

QString ReportOutputFormatX::name(ReportOutputFormat format)
{
    return QString::fromLatin1(kReportFormatNames.at(size_t(format)));
}

// The comparison is case-sensitive: "csv" is found at position 2 and cast to
// ReportOutputFormat::csv, while "CSV" matches nothing and gives pdf.
ReportOutputFormat ReportOutputFormatX::from(const QString &text)
{
    for (size_t i = 0; i < kReportFormatNames.size(); ++i) {
        if (text == QLatin1String(kReportFormatNames[i])) {
            return ReportOutputFormat(i);
        }
    }
    return ReportOutputFormat::pdf;
}

QString ReportOrientationX::name(ReportOrientation orientation)
{
    return orientation == ReportOrientation::landscape ? QStringLiteral("landscape") : QStringLiteral("portrait");
}

ReportOrientation ReportOrientationX::from(const QString &text)
{
    return text == QLatin1String("landscape") ? ReportOrientation::landscape : ReportOrientation::portrait;
}

// Returns a reference, either into the row or to one shared static null, so nothing is copied but
// the row must outlive the result.
const Json &reportField(const Json &row, const char *key)
{
    static const Json kNull;
    if (!row.is_object()) {
        return kNull;
    }
    const auto it = row.find(key);
    return it == row.end() ? kNull : *it;
}

QString reportValueText(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case Json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::value_t::number_integer:
        return QString::number(value.get<qint64>());
    // The JSON parser stores non-negative integers as unsigned; reading them as qint64 would turn
    // values above 9223372036854775807 negative.
    case Json::value_t::number_unsigned:
        return QString::number(value.get<quint64>());
    case Json::value_t::number_float:
        return doubleToText(value.get<double>());
    default:
        return json::dump(value);
    }
}

// All active filters have to hold, and the first that fails ends the check. An active text filter
// drops a row whose key is missing or null, whereas the date range lets a row without a readable
// date pass.
bool ReportFilterSet::matches(const Json &row) const
{
    const auto equalsText = [&row](const char *key, const QString &wanted) {
        const auto text = reportTypesRowText(row, key);
        return text && *text == wanted;
    };
    const auto equalsLower = [&row](const char *key, const QString &wanted) {
        const auto text = reportTypesRowText(row, key);
        return text && text->toLower() == wanted.toLower();
    };
    if (reportTypesFilterActive(schoolId) && !equalsText("schoolId", *schoolId)) {
        return false;
    }
    if (reportTypesFilterActive(classId) && !equalsText("classId", *classId)) {
        return false;
    }
    if (reportTypesFilterActive(sectionId) && !equalsText("sectionId", *sectionId)) {
        return false;
    }
    if (reportTypesFilterActive(teacherId) && !equalsText("teacherId", *teacherId)) {
        return false;
    }
    // The student may stand under studentId or under the row's own id; one match is enough.
    if (reportTypesFilterActive(studentId) && !equalsText("studentId", *studentId) && !equalsText("id", *studentId)) {
        return false;
    }
    if (reportTypesFilterActive(gender) && !equalsLower("gender", *gender)) {
        return false;
    }
    if (reportTypesFilterActive(transportRouteId) && !equalsText("routeId", *transportRouteId)
        && !equalsText("transportRouteId", *transportRouteId)) {
        return false;
    }
    if (reportTypesFilterActive(feeStatus) && !equalsLower("status", *feeStatus)) {
        return false;
    }
    if (reportTypesFilterActive(examId) && !equalsText("examId", *examId)) {
        return false;
    }
    if (reportTypesFilterActive(subjectId) && !equalsText("subjectId", *subjectId)) {
        return false;
    }
    if (reportTypesFilterActive(academicYear) && !equalsText("academicYear", *academicYear)) {
        return false;
    }
    if (dateFrom || dateTo) {
        const Json *dateValue = nullptr;
        // The first key with a non-null value decides, in this order. Later keys are not tried
        // even when that value does not parse, so a row with both date and createdAt is judged by
        // date.
        for (const char *key : {"date", "dateKey", "updatedAt", "createdAt"}) {
            const Json &value = reportField(row, key);
            if (!value.is_null()) {
                dateValue = &value;
                break;
            }
        }
        if (dateValue) {
            if (const auto at = reportTypesParseDate(reportValueText(*dateValue))) {
                if (dateFrom && *at < *dateFrom) {
                    return false;
                }
                // The upper bound moves on by 24 hours so that a dateTo at midnight takes in its
                // own day: with dateTo on the 10th at 00:00, a row of the 10th at 15:30 stays and
                // one of the 11th at 08:00 is dropped.
                if (dateTo && *at > dateTo->addSecs(24 * 60 * 60)) {
                    return false;
                }
            }
        }
    }
    if (custom.is_object()) {
        // Each entry names a row key and the text wanted there; a null or empty wanted value sets
        // no condition. A row without the key yields empty text, which cannot equal the wanted
        // text, so it is dropped.
        for (const auto &[key, wanted] : custom.items()) {
            if (wanted.is_null()) {
                continue;
            }
            const QString wantedText = reportValueText(wanted);
            if (wantedText.isEmpty()) {
                continue;
            }
            if (reportValueText(reportField(row, key.c_str())) != wantedText) {
                return false;
            }
        }
    }
    return true;
}

// The key names must be the ones fromMap reads. A new filter member has to be added in both
// methods, and in matches() to have an effect on rows.
Json ReportFilterSet::toMap() const
{
    Json map = Json::object();
    map["dateFrom"] = reportTypesOptionalDate(dateFrom);
    map["dateTo"] = reportTypesOptionalDate(dateTo);
    map["classId"] = reportTypesOptionalText(classId);
    map["sectionId"] = reportTypesOptionalText(sectionId);
    map["teacherId"] = reportTypesOptionalText(teacherId);
    map["studentId"] = reportTypesOptionalText(studentId);
    map["gender"] = reportTypesOptionalText(gender);
    map["transportRouteId"] = reportTypesOptionalText(transportRouteId);
    map["feeStatus"] = reportTypesOptionalText(feeStatus);
    map["examId"] = reportTypesOptionalText(examId);
    map["subjectId"] = reportTypesOptionalText(subjectId);
    map["academicYear"] = reportTypesOptionalText(academicYear);
    map["schoolId"] = reportTypesOptionalText(schoolId);
    map["custom"] = custom.is_object() ? custom : Json::object();
    return map;
}

// A map that is not an object gives a set without filters, since each lookup then returns null.
// Empty text stays present but empty, which matches() treats as no filter.
ReportFilterSet ReportFilterSet::fromMap(const Json &map)
{
    ReportFilterSet set;
    set.dateFrom = reportTypesReadDate(map, "dateFrom");
    set.dateTo = reportTypesReadDate(map, "dateTo");
    set.classId = reportTypesReadText(map, "classId");
    set.sectionId = reportTypesReadText(map, "sectionId");
    set.teacherId = reportTypesReadText(map, "teacherId");
    set.studentId = reportTypesReadText(map, "studentId");
    set.gender = reportTypesReadText(map, "gender");
    set.transportRouteId = reportTypesReadText(map, "transportRouteId");
    set.feeStatus = reportTypesReadText(map, "feeStatus");
    set.examId = reportTypesReadText(map, "examId");
    set.subjectId = reportTypesReadText(map, "subjectId");
    set.academicYear = reportTypesReadText(map, "academicYear");
    set.schoolId = reportTypesReadText(map, "schoolId");
    const Json &custom = reportField(map, "custom");
    set.custom = custom.is_object() ? custom : Json::object();
    return set;
}

// An absent argument keeps the current value, so a class or section cannot be reset to absent
// here; empty text switches that filter off in matches() instead.
ReportFilterSet ReportFilterSet::copyWith(std::optional<QString> newClassId, std::optional<QString> newSectionId) const
{
    ReportFilterSet copy = *this;
    if (newClassId) {
        copy.classId = std::move(newClassId);
    }
    if (newSectionId) {
        copy.sectionId = std::move(newSectionId);
    }
    return copy;
}

const ReportFilterSet &ReportFilterSet::empty()
{
    static const ReportFilterSet kEmpty;
    return kEmpty;
}

// Requests that differ only in a member not written here give equal maps, so a new member that
// changes the report belongs here too. Columns and roles keep their list order, so the same names
// in another order give a different map.
Json ReportRequest::toMap() const
{
    Json map = Json::object();
    map["definitionId"] = json::fromQString(definitionId);
    map["filters"] = filters.toMap();
    if (columns) {
        Json list = Json::array();
        for (const auto &column : *columns) {
            list.push_back(json::fromQString(column));
        }
        map["columns"] = std::move(list);
    } else {
        // Null says that no columns were chosen, as distinct from an empty array for a list that
        // was given but holds none.
        map["columns"] = nullptr;
    }
    map["sortKey"] = reportTypesOptionalText(sortKey);
    map["sortAscending"] = sortAscending;
    map["groupBy"] = reportTypesOptionalText(groupBy);
    map["format"] = json::fromQString(ReportOutputFormatX::name(format));
    map["orientation"] = json::fromQString(ReportOrientationX::name(orientation));
    map["schoolId"] = json::fromQString(schoolId);
    map["userId"] = json::fromQString(userId);
    Json roles = Json::array();
    for (const auto &role : userRoles) {
        roles.push_back(json::fromQString(role));
    }
    map["userRoles"] = std::move(roles);
    map["templateId"] = reportTypesOptionalText(templateId);
    map["includeCharts"] = includeCharts;
    map["watermark"] = reportTypesOptionalText(watermark);
    map["fileName"] = reportTypesOptionalText(fileName);
    return map;
}

// Cells keep their JSON types, so numbers stay numbers and absent cells stay null. columnKeys is
// not written.
Json ReportDataSet::toMap() const
{
    Json map = Json::object();
    Json headerList = Json::array();
    for (const auto &header : headers) {
        headerList.push_back(json::fromQString(header));
    }
    map["headers"] = std::move(headerList);
    Json rowList = Json::array();
    for (const auto &row : rows) {
        Json cells = Json::array();
        for (const auto &cell : row) {
            cells.push_back(cell);
        }
        rowList.push_back(std::move(cells));
    }
    map["rows"] = std::move(rowList);
    map["totals"] = totals;
    map["meta"] = meta;
    map["rowCount"] = qint64(rows.size());
    return map;
}

// The bytes and the dataSet are left out, so this map describes a run but cannot restore its
// output.
Json ReportResult::toMap() const
{
    Json map = Json::object();
    map["success"] = success;
    map["jobId"] = json::fromQString(jobId);
    map["definitionId"] = json::fromQString(definitionId);
    map["format"] = json::fromQString(ReportOutputFormatX::name(format));
    map["path"] = reportTypesOptionalText(path);
    map["message"] = json::fromQString(message);
    map["rowCount"] = rowCount;
    map["durationMs"] = durationMs;
    return map;
}

// Path, bytes and dataSet stay absent, and rowCount and durationMs stay 0 unless the caller sets
// them afterwards.
ReportResult ReportResult::failure(QString definitionId, ReportOutputFormat format, QString jobId, QString message)
{
    ReportResult result;
    result.success = false;
    result.definitionId = std::move(definitionId);
    result.format = format;
    result.jobId = std::move(jobId);
    result.message = std::move(message);
    return result;
}

} // namespace veltra::reporting
