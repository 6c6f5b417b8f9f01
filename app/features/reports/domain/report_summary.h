#pragma once

#include "veltra/foundation/failure.h"
#include "veltra/foundation/json.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// The stored summary of a generated report ("reports" documents of a school) and what a list asks for.
namespace veltra::reports {

struct ReportSummary
{
    QString id;
    QString title;
    QString category;
    QString description;
    QDateTime generatedAt;
    QString generatedBy;
    bool hasCharts = false;

    bool operator==(const ReportSummary &) const = default;
};

// The stored form: all seven fields are required and typed; a missing or mistyped one fails the read.
struct ReportSummaryDto
{
    ReportSummary value;

    // `map` carries the document id under "id"; "generatedAt" is ISO-8601 text or a cloud time stamp.
    static Result<ReportSummaryDto> fromJson(const Json &map);
    Json toJson() const;
    ReportSummary toDomain() const { return value; }
};

struct ReportQueryParams
{
    std::optional<QString> searchQuery;
    std::optional<QString> category;
    std::optional<QDateTime> startDate;
    std::optional<QDateTime> endDate;
    int offset = 0;
    int limit = 20;

    bool operator==(const ReportQueryParams &) const = default;
};

} // namespace veltra::reports
