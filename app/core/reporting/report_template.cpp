/*
 * Converts report templates, their calculated fields and conditional formats, and filter presets
 * to JSON and back. Each toMap writes the keys its fromMap reads, so a key must be changed on both
 * sides together. Reading is lenient: the small helpers replace a null or wrongly typed value with
 * a fallback or with no value, and unusable list elements are left out. The nested types convert
 * themselves, and ReportTemplate calls them for each element.
 */
#include "core/reporting/report_template.h"

#include "veltra/foundation/json_utils.h"

namespace veltra::reporting {

namespace {

// Only null leads to the fallback. An empty string is kept as it is, so a stored empty theme does
// not become "default".
QString templateText(const Json &map, const char *key, const QString &fallback = {})
{
    const Json &value = reportField(map, key);
    return value.is_null() ? fallback : reportValueText(value);
}

// Keeps absent apart from empty: null gives no value, while "" gives an empty text.
std::optional<QString> templateOptionalText(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (value.is_null()) {
        return std::nullopt;
    }
    return reportValueText(value);
}

// Only a real JSON boolean counts; the text "true" or the number 1 gives the fallback.
bool templateBool(const Json &map, const char *key, bool fallback)
{
    const Json &value = reportField(map, key);
    return value.is_boolean() ? value.get<bool>() : fallback;
}

// A value that is not a string, or does not parse as an ISO date, gives no date, so a damaged time
// stamp does not stop the template from loading.
std::optional<QDateTime> templateDate(const Json &map, const char *key)
{
    const Json &value = reportField(map, key);
    if (!value.is_string()) {
        return std::nullopt;
    }
    const QString text = reportValueText(value);
    QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid()) {
        return std::nullopt;
    }
    return at;
}

Json templateOptional(const std::optional<QString> &text)
{
    return text ? json::fromQString(*text) : Json(nullptr);
}

// Written with milliseconds in the format templateDate reads, so the fraction of a second survives
// a round trip.
Json templateDateJson(const std::optional<QDateTime> &at)
{
    if (!at) {
        return nullptr;
    }
    return json::fromQString(at->toString(Qt::ISODateWithMs));
}

} // namespace

Json CalculatedField::toMap() const
{
    Json map = Json::object();
    map["key"] = json::fromQString(key);
    map["label"] = json::fromQString(label);
    map["expression"] = json::fromQString(expression);
    return map;
}

CalculatedField CalculatedField::fromMap(const Json &map)
{
    // Filled by position, so the order here must follow the field order of CalculatedField.
    return {templateText(map, "key"), templateText(map, "label"), templateText(map, "expression")};
}

Json ConditionalFormat::toMap() const
{
    Json map = Json::object();
    map["columnKey"] = json::fromQString(columnKey);
    // The member is called op because operator is a reserved word in C++; the stored key keeps the
    // full word.
    map["operator"] = json::fromQString(op);
    map["value"] = json::fromQString(value);
    map["color"] = json::fromQString(color);
    map["bold"] = bold;
    return map;
}

ConditionalFormat ConditionalFormat::fromMap(const Json &map)
{
    // All four texts share one type, so a wrong order would compile unnoticed. A missing bold flag
    // means not bold.
    return {templateText(map, "columnKey"), templateText(map, "operator"), templateText(map, "value"),
        templateText(map, "color"), templateBool(map, "bold", false)};
}

// Lists are written even when empty, and unset optional texts and dates as null, so the set of
// keys is the same for every template.
Json ReportTemplate::toMap() const
{
    Json map = Json::object();
    map["id"] = json::fromQString(id);
    map["name"] = json::fromQString(name);
    map["definitionId"] = json::fromQString(definitionId);
    Json columns = Json::array();
    for (const auto &column : selectedColumns) {
        columns.push_back(json::fromQString(column));
    }
    map["selectedColumns"] = std::move(columns);
    map["sortKey"] = templateOptional(sortKey);
    map["sortAscending"] = sortAscending;
    map["groupBy"] = templateOptional(groupBy);
    Json fields = Json::array();
    for (const auto &field : calculatedFields) {
        fields.push_back(field.toMap());
    }
    map["calculatedFields"] = std::move(fields);
    Json formats = Json::array();
    for (const auto &format : conditionalFormats) {
        formats.push_back(format.toMap());
    }
    map["conditionalFormats"] = std::move(formats);
    map["defaultFilters"] = defaultFilters.toMap();
    map["orientation"] = json::fromQString(ReportOrientationX::name(orientation));
    map["format"] = json::fromQString(ReportOutputFormatX::name(format));
    map["theme"] = json::fromQString(theme);
    map["includeTotals"] = includeTotals;
    map["includeCharts"] = includeCharts;
    map["createdAt"] = templateDateJson(createdAt);
    map["updatedAt"] = templateDateJson(updatedAt);
    map["userId"] = templateOptional(userId);
    return map;
}

// Starts from a default template and overwrites what the JSON supplies. No check is made that id,
// name or definitionId is present; they come out empty instead.
ReportTemplate ReportTemplate::fromMap(const Json &map)
{
    ReportTemplate t;
    t.id = templateText(map, "id");
    t.name = templateText(map, "name");
    t.definitionId = templateText(map, "definitionId");
    const Json &columns = reportField(map, "selectedColumns");
    if (columns.is_array()) {
        for (const auto &column : columns) {
            t.selectedColumns.push_back(reportValueText(column));
        }
    }
    t.sortKey = templateOptionalText(map, "sortKey");
    // Ascending order and totals default to on, charts to off, when the stored value is missing or
    // not a boolean.
    t.sortAscending = templateBool(map, "sortAscending", true);
    t.groupBy = templateOptionalText(map, "groupBy");
    const Json &fields = reportField(map, "calculatedFields");
    if (fields.is_array()) {
        for (const auto &field : fields) {
            // An element that is no object is dropped without a log line, and the remaining ones
            // keep their order.
            if (field.is_object()) {
                t.calculatedFields.push_back(CalculatedField::fromMap(field));
            }
        }
    }
    const Json &formats = reportField(map, "conditionalFormats");
    if (formats.is_array()) {
        for (const auto &format : formats) {
            if (format.is_object()) {
                t.conditionalFormats.push_back(ConditionalFormat::fromMap(format));
            }
        }
    }
    const Json &filters = reportField(map, "defaultFilters");
    // Anything but an object leaves the default filter set of the new template untouched.
    if (filters.is_object()) {
        t.defaultFilters = ReportFilterSet::fromMap(filters);
    }
    t.orientation = ReportOrientationX::from(templateText(map, "orientation"));
    t.format = ReportOutputFormatX::from(templateText(map, "format"));
    t.theme = templateText(map, "theme", QStringLiteral("default"));
    t.includeTotals = templateBool(map, "includeTotals", true);
    t.includeCharts = templateBool(map, "includeCharts", false);
    t.createdAt = templateDate(map, "createdAt");
    t.updatedAt = templateDate(map, "updatedAt");
    t.userId = templateOptionalText(map, "userId");
    return t;
}

// Unlike in a template, the user id is a plain text here: an unset one is written as an empty
// string, not as null.
Json ReportFilterPreset::toMap() const
{
    Json map = Json::object();
    map["id"] = json::fromQString(id);
    map["name"] = json::fromQString(name);
    map["filters"] = filters.toMap();
    map["reportId"] = json::fromQString(reportId);
    map["userId"] = json::fromQString(userId);
    return map;
}

ReportFilterPreset ReportFilterPreset::fromMap(const Json &map)
{
    ReportFilterPreset preset;
    preset.id = templateText(map, "id");
    preset.name = templateText(map, "name");
    preset.filters = ReportFilterSet::fromMap(reportField(map, "filters"));
    preset.reportId = templateText(map, "reportId");
    preset.userId = templateText(map, "userId");
    return preset;
}

} // namespace veltra::reporting
