#pragma once

#include "features/library/domain/library_records.h"
#include "veltra/foundation/failure.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace veltra::library {

inline const QString kLibraryNoSchool = QStringLiteral("No school selected");
inline const QString kLibraryNeedsConnection = QStringLiteral("Library circulation needs a connection");
inline const QString kLibraryOtherSchool = QStringLiteral("Record belongs to another school");
inline const QString kLibraryBookNotFound = QStringLiteral("Book not found");
inline const QString kLibraryNoCopies = QStringLiteral("No copies available");
inline const QString kLibraryNotOpenForReturn = QStringLiteral("Transaction is not open for return");

// What an issue transaction checks beyond an available copy.
struct LibraryIssueLimits
{
    // The most open loans the member may hold after this one is refused (none: no limit).
    std::optional<int> maxOpenLoans;
    // The member's open loan ids as read before the transaction; they seed the member's loan document when
    // it does not exist yet.
    QStringList knownOpenLoanIds;
};

// Books and loans. Lists read what the device holds and refresh from the cloud; book saves work offline.
// Issue, return and renewal are store transactions and need a connection.
class LibraryRepository
{
public:
    virtual ~LibraryRepository() = default;

    virtual QCoro::Task<Result<std::vector<Book>>> getBooks(QString schoolId) = 0;
    // None when the book does not exist.
    virtual QCoro::Task<Result<std::optional<Book>>> getBookById(QString id) = 0;
    virtual QCoro::Task<Result<void>> saveBook(Book book) = 0;
    virtual QCoro::Task<Result<std::vector<BookTransaction>>> getTransactions(QString schoolId) = 0;
    // The member's loans of the school, read by query.
    virtual QCoro::Task<Result<std::vector<BookTransaction>>> getMemberLoans(QString schoolId, QString memberId) = 0;

    // In one transaction: takes an available copy of the loan's book (refused with "No copies available",
    // or "Book not found" for a missing book or one of another school), checks and records the member's
    // open loans, and writes the loan. A refusal writes nothing.
    virtual QCoro::Task<Result<void>> issueBook(BookTransaction loan, LibraryIssueLimits limits = {}) = 0;
    // In one transaction: gives the copy back (never above the book's quantity; a deleted book is left
    // alone), releases the member's loan and updates the stored loan, which must exist and still be open.
    virtual QCoro::Task<Result<void>> returnBook(BookTransaction loan) = 0;
    // In one transaction: rewrites the stored loan, which must exist and still be open, and records the
    // renewal with its ordinal `count`.
    virtual QCoro::Task<Result<void>> renewLoan(BookTransaction renewed, int count) = 0;
    virtual QCoro::Task<Result<int>> countRenewals(QString schoolId, QString loanId) = 0;
    virtual QCoro::Task<Result<void>> saveReservation(LibraryReservation reservation) = 0;
};

} // namespace veltra::library
