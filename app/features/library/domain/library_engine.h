#pragma once

#include "features/library/domain/library_records.h"

#include <QMap>

#include <memory>
#include <optional>
#include <vector>

namespace veltra {
class Clock;
}

namespace veltra::library {

// The fine of a late return: a fixed amount per whole late day, counted after the grace days; no cap.
struct LibraryFineRule
{
    Money finePerDay = Money::fromPaise(500);
    int graceDays = 0;
};

// The circulation rules: loan length, late days and fines, the checks of issue, return and renewal, search
// and the stock summary. Pure: no input or output; "now" comes from the clock it was given (the process
// clock when none).
class LibraryEngine
{
public:
    static constexpr int kLoanDays = 14;
    static constexpr int kMaxActiveLoans = 3;
    static constexpr int kMaxRenewals = 2;

    explicit LibraryEngine(std::shared_ptr<const Clock> clock = nullptr, LibraryFineRule rule = {});

    QDateTime now() const;
    const LibraryFineRule &rule() const { return m_rule; }

    // `start` plus exactly 14 × 24 hours.
    QDateTime defaultDueDate(const QDateTime &start) const;
    // Whole 24-hour periods from the due instant (plus grace) to the return instant, or to now; 0 when not
    // after it.
    int lateDays(const QDateTime &dueDate, const std::optional<QDateTime> &returnedAt = std::nullopt) const;
    Money lateFine(int days) const;

    // The refusal text of an issue to `memberId` of `book`, given the loans of the school (only the member's
    // open ones count), or none.
    std::optional<QString> validateIssue(const std::vector<BookTransaction> &loans, const QString &memberId,
                                         const Book &book) const;
    std::optional<QString> validateReturn(const BookTransaction &loan) const;
    BookTransaction applyReturn(const BookTransaction &loan, const QDateTime &returnedAt) const;
    std::optional<QString> validateRenew(const BookTransaction &loan, int earlierRenewals) const;
    BookTransaction applyRenew(const BookTransaction &loan) const;

    std::vector<Book> searchBooks(const std::vector<Book> &books, const QString &query) const;
    // Open loans without a return date whose due instant has passed, in input order.
    std::vector<BookTransaction> overdue(const std::vector<BookTransaction> &loans) const;
    // "titles", "copies", "available" and "issued". Throws std::invalid_argument "Invalid quantity for
    // <title>" for a title with a negative quantity.
    QMap<QString, qint64> inventorySummary(const std::vector<Book> &books) const;

    // "10.00" of 1000 paise: rupees with exactly two decimals.
    static QString rupeesText(Money amount);

private:
    std::shared_ptr<const Clock> m_clock;
    LibraryFineRule m_rule;
};

} // namespace veltra::library
