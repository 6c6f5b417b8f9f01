/*
 * Decides lending questions for a library: whether a book may be issued, returned or renewed, what
 * a late return costs, and which books or loans match a search or are overdue. The validate
 * methods answer with a refusal text or nothing. The apply methods return a changed copy without
 * checking anything, so the matching check has to come first and storing the copy is left to the
 * caller. Late days feed both the fine and the renewal check. The only state is the clock and the
 * fine rule, both set at construction.
 */
#include "features/library/domain/library_engine.h"

#include "veltra/foundation/clock.h"

#include <algorithm>
#include <stdexcept>

namespace veltra::library {

namespace {

// Kept in 64 bits for the multiples taken of it: 25 days in milliseconds already exceed a 32-bit
// int.
constexpr qint64 kEngineDayMs = 24LL * 60 * 60 * 1000;

// Only the field is lowered here, so the needle must arrive in lower case; an absent field never
// matches.
bool engineContains(const std::optional<QString> &field, const QString &needle)
{
    return field && field->toLower().contains(needle);
}

} // namespace

LibraryEngine::LibraryEngine(std::shared_ptr<const Clock> clock, LibraryFineRule rule)
    : m_clock(std::move(clock))
    , m_rule(rule)
{
}

QDateTime LibraryEngine::now() const
{
    return m_clock ? m_clock->now() : Clock::instance().now();
}

// Adds elapsed time rather than calendar days, so across a daylight saving change the local hour
// of the due time shifts.
QDateTime LibraryEngine::defaultDueDate(const QDateTime &start) const
{
    return start.addMSecs(kLoanDays * kEngineDayMs);
}

int LibraryEngine::lateDays(const QDateTime &dueDate, const std::optional<QDateTime> &returnedAt) const
{
    const QDateTime reference = returnedAt ? *returnedAt : now();
    const qint64 threshold = dueDate.toMSecsSinceEpoch() + qint64(m_rule.graceDays) * kEngineDayMs;
    const qint64 late = reference.toMSecsSinceEpoch() - threshold;
    if (late <= 0) {
        return 0;
    }
    // The division drops the unfinished day: with no grace, 47 hours late gives 1 and 23 hours
    // gives 0.
    return int(late / kEngineDayMs);
}

Money LibraryEngine::lateFine(int days) const
{
    if (days <= 0) {
        return Money();
    }
    return Money::fromPaise(m_rule.finePerDay.paise() * days);
}

std::optional<QString> LibraryEngine::validateIssue(const std::vector<BookTransaction> &loans, const QString &memberId,
                                                    const Book &book) const
{
    if (memberId.trimmed().isEmpty()) {
        return QStringLiteral("Member required");
    }
    if (book.availableCopies <= 0) {
        return QStringLiteral("No copies available");
    }
    if (libraryStatusIs(book.status, QStringLiteral("Lost")) || libraryStatusIs(book.status, QStringLiteral("Damaged"))) {
        return QStringLiteral("Book not issuable (") + book.status + QLatin1Char(')');
    }
    // Member ids are compared exactly, without the trimming used in the check above. Two open
    // loans let the issue pass, three refuse it.
    const auto active = std::count_if(loans.begin(), loans.end(), [&memberId](const BookTransaction &loan) {
        return loan.memberId == memberId && libraryLoanIsOpen(loan);
    });
    if (active >= kMaxActiveLoans) {
        return QStringLiteral("Member has reached max active issues (%1)").arg(kMaxActiveLoans);
    }
    return std::nullopt;
}

std::optional<QString> LibraryEngine::validateReturn(const BookTransaction &loan) const
{
    if (!libraryLoanStatusOpen(loan.status)) {
        return QStringLiteral("Transaction is not open for return");
    }
    return std::nullopt;
}

BookTransaction LibraryEngine::applyReturn(const BookTransaction &loan, const QDateTime &returnedAt) const
{
    const int days = lateDays(loan.dueDate, returnedAt);
    const Money fine = lateFine(days);
    BookTransaction returned = loan;
    returned.returnDate = returnedAt;
    returned.status = kLoanReturned;
    returned.lateDays = days;
    returned.fineAmount = fine;
    // A return without a fine is marked paid so that nothing shows as owed; two late days at 500
    // paise give 1000 paise, unpaid.
    returned.fineStatus = fine.isPositive() ? kFineUnpaid : kFinePaid;
    returned.updatedAt = returnedAt;
    return returned;
}

std::optional<QString> LibraryEngine::validateRenew(const BookTransaction &loan, int earlierRenewals) const
{
    if (!libraryLoanStatusOpen(loan.status)) {
        return QStringLiteral("Only issued books can be renewed");
    }
    if (earlierRenewals >= kMaxRenewals) {
        return QStringLiteral("Max renewals reached (%1)").arg(kMaxRenewals);
    }
    // Needs a full late day after grace to refuse, so a loan a few hours past due can still be
    // renewed.
    if (lateDays(loan.dueDate) > 0) {
        return QStringLiteral("Clear overdue before renew");
    }
    return std::nullopt;
}

// The new term runs from now, not from the old due date: a 14-day loan renewed on day 10 falls due
// on day 24, not day 28. The clock is read once so that the due date and the update time rest on
// the same instant.
BookTransaction LibraryEngine::applyRenew(const BookTransaction &loan) const
{
    const QDateTime at = now();
    BookTransaction renewed = loan;
    renewed.dueDate = defaultDueDate(at);
    // Trimming removes the leading space when there were no remarks; each further renewal appends
    // another mark.
    renewed.remarks = (loan.remarks.value_or(QString()) + QStringLiteral(" [renewed]")).trimmed();
    renewed.status = kLoanIssued;
    renewed.lateDays = 0;
    renewed.updatedAt = at;
    return renewed;
}

std::vector<Book> LibraryEngine::searchBooks(const std::vector<Book> &books, const QString &query) const
{
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) {
        return books;
    }
    std::vector<Book> found;
    for (const Book &book : books) {
        if (book.title.toLower().contains(needle) || book.author.toLower().contains(needle)
            || book.category.toLower().contains(needle) || book.accessionNumber.toLower().contains(needle)
            || engineContains(book.isbn, needle) || engineContains(book.publisher, needle)
            || engineContains(book.rackNumber, needle)) {
            found.push_back(book);
        }
    }
    return found;
}

std::vector<BookTransaction> LibraryEngine::overdue(const std::vector<BookTransaction> &loans) const
{
    const qint64 at = now().toMSecsSinceEpoch();
    std::vector<BookTransaction> late;
    for (const BookTransaction &loan : loans) {
        // Compares bare instants without grace days, so a loan is listed here before lateDays
        // reaches 1; one due exactly now is not.
        if (libraryLoanIsOpen(loan) && loan.dueDate.toMSecsSinceEpoch() < at) {
            late.push_back(loan);
        }
    }
    return late;
}

QMap<QString, qint64> LibraryEngine::inventorySummary(const std::vector<Book> &books) const
{
    qint64 copies = 0;
    qint64 available = 0;
    qint64 issued = 0;
    for (const Book &book : books) {
        // Must run before the clamp below: a negative quantity would put its upper bound under its
        // lower one, which is undefined behaviour.
        if (book.quantity < 0) {
            throw std::invalid_argument(QStringLiteral("Invalid quantity for %1").arg(book.title).toStdString());
        }
        copies += book.quantity;
        available += book.availableCopies;
        // Limited per title: 5 copies with 7 available count as 0 issued, not -2, so issued plus
        // available need not equal copies.
        issued += std::clamp(book.quantity - book.availableCopies, 0, book.quantity);
    }
    return {{QStringLiteral("titles"), qint64(books.size())},
            {QStringLiteral("copies"), copies},
            {QStringLiteral("available"), available},
            {QStringLiteral("issued"), issued}};
}

QString LibraryEngine::rupeesText(Money amount)
{
    const qint64 paise = amount.paise();
    // The sign is handled apart because -5 / 100 is 0 and would lose it; -5 paise becomes "-0.05".
    const qint64 whole = (paise < 0 ? -paise : paise);
    return (paise < 0 ? QStringLiteral("-") : QString()) + QString::number(whole / 100) + QLatin1Char('.')
        + QStringLiteral("%1").arg(whole % 100, 2, 10, QLatin1Char('0'));
}

} // namespace veltra::library
