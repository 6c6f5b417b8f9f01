#pragma once

#include <QString>

#include <optional>

// Number reading and the sort order of report values. Qt only, so that the order can be checked on its own.
namespace veltra::reporting {

// The number in a text: an integer, else a decimal (surrounding blanks allowed); none for anything else,
// infinities and NaN included.
std::optional<double> parseReportNumber(const QString &text);

// A value as the sort sees it. Absent values come first, then values whose text is a number (in numeric
// order), then every other text (lower-cased, in code-unit order). Ranking the three kinds keeps the order
// strict and weak when numbers and texts are mixed; within a kind it is the plain comparison.
struct ReportSortKey
{
    int rank = 0; // 0 absent, 1 number, 2 text
    double number = 0;
    QString lowered;

    static ReportSortKey absent() { return {}; }
    static ReportSortKey fromText(const QString &text);
};

// Negative, zero or positive as a sorts before, with or after b.
int compareReportSortKeys(const ReportSortKey &a, const ReportSortKey &b);

} // namespace veltra::reporting
