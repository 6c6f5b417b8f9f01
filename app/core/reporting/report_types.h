#pragma once

#include "core/reporting/report_values.h"
#include "veltra/foundation/json.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The value types that travel through the report engine: the catalogue's enumerations and definitions, what
// a caller asks for, the built table and the outcome of a run. A row is a JSON object; a cell is a JSON
// value (null when absent).
namespace veltra::reporting {

enum class ReportCategory {
    student,
    teacher,
    attendance,
    feeCollection,
    pendingFees,
    examResults,
    homework,
    transport,
    library,
    inventory,
    payroll,
    admissions,
    timetable,
    messages,
    auditLogs,
    system,
    hr,
    leave,
    department,
    designation,
    accounting,
    studentLifecycle,
    communications,
};

enum class ReportOutputFormat { pdf, xlsx, csv, ods, json };

enum class ReportOrientation { portrait, landscape };

struct ReportCategoryX
{
    static QString name(ReportCategory category);
};

struct ReportOutputFormatX
{
    // Also the artefact's file extension.
    static QString name(ReportOutputFormat format);
    // Text that names no format reads as pdf.
    static ReportOutputFormat from(const QString &text);
};

struct ReportOrientationX
{
    static QString name(ReportOrientation orientation);
    static ReportOrientation from(const QString &text);
};

struct ReportColumn
{
    QString key;
    QString label;
    bool groupable = false;
    bool numeric = false;
    bool sensitive = false;
    QString align = QStringLiteral("left");
};

struct ReportDefinition
{
    QString id;
    QString title;
    ReportCategory category = ReportCategory::student;
    QString description;
    std::vector<ReportColumn> columns;
    std::optional<QString> defaultSortKey;
    QString permissionKey;
    bool sensitive = false;
    QString sourceKey;
    // Marks the reports that are meant to carry a chart; nothing reads it.
    bool chartable = false;
};

// A row filter; absent and empty text filters match everything.
struct ReportFilterSet
{
    std::optional<QDateTime> dateFrom;
    std::optional<QDateTime> dateTo;
    std::optional<QString> classId;
    std::optional<QString> sectionId;
    std::optional<QString> teacherId;
    std::optional<QString> studentId;
    std::optional<QString> gender;
    std::optional<QString> transportRouteId;
    std::optional<QString> feeStatus;
    std::optional<QString> examId;
    std::optional<QString> subjectId;
    std::optional<QString> academicYear;
    std::optional<QString> schoolId;
    Json custom = Json::object();

    bool matches(const Json &row) const;
    Json toMap() const;
    static ReportFilterSet fromMap(const Json &map);
    ReportFilterSet copyWith(std::optional<QString> classId, std::optional<QString> sectionId) const;
    static const ReportFilterSet &empty();
};

struct ReportRequest
{
    QString definitionId;
    ReportFilterSet filters;
    std::optional<QStringList> columns;
    std::optional<QString> sortKey;
    bool sortAscending = true;
    std::optional<QString> groupBy;
    ReportOutputFormat format = ReportOutputFormat::pdf;
    ReportOrientation orientation = ReportOrientation::portrait;
    QString schoolId;
    QString userId;
    QStringList userRoles;
    std::optional<QString> templateId;
    bool includeCharts = false;
    std::optional<QString> watermark;
    std::optional<QString> fileName;

    // The keys in a fixed order: the JSON text of this map is also the request's cache identity.
    Json toMap() const;
};

struct ReportDataSet
{
    QStringList headers;
    std::vector<std::vector<Json>> rows;
    // Column key -> sum, then "_label" -> "TOTAL"; empty when no totals were made.
    Json totals = Json::object();
    Json meta = Json::object();
    // The column key of each heading, when the table was built from a definition; the spreadsheet and CSV
    // writers put each total under the column of its key. Callers that build their own table may leave it
    // empty (totals then follow the label in order).
    QStringList columnKeys;

    // "headers", "rows", "totals", "meta", "rowCount"; the json output format.
    Json toMap() const;
};

struct ReportResult
{
    bool success = false;
    QString jobId;
    QString definitionId;
    ReportOutputFormat format = ReportOutputFormat::pdf;
    std::optional<QString> path;
    std::optional<QByteArray> bytes;
    QString message;
    int rowCount = 0;
    qint64 durationMs = 0;
    std::optional<ReportDataSet> dataSet;

    Json toMap() const;
    static ReportResult failure(QString definitionId, ReportOutputFormat format, QString jobId, QString message);
};

// The text of a cell or row value: integers without decimals, doubles in their shortest form with at least
// one decimal ("1500.0"), booleans as true or false, texts as they are, absent as empty text; lists and maps
// as compact JSON.
QString reportValueText(const Json &value);

// The value of a key of an object, null when the key is missing or the value is not an object.
const Json &reportField(const Json &row, const char *key);

} // namespace veltra::reporting
