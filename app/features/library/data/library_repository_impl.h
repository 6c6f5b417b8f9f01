#pragma once

#include "features/library/data/school_record_mirror.h"
#include "features/library/domain/library_repository.h"

#include <memory>

namespace veltra::library {

// The library's books and loans in the cloud documents ("library_books", "library_transactions") and in the
// local tables that mirror them (`libraryBook`, `libraryLoan`). Lists skip a malformed document (printed and
// counted) and list the rest. Circulation runs as store transactions against the cloud and refuses to run
// offline ("Library circulation needs a connection"), writing nothing; the local tables follow each
// committed transaction.
class LibraryRepositoryImpl : public LibraryRepository
{
public:
    explicit LibraryRepositoryImpl(RecordMirrorCollaborators collaborators);

    QCoro::Task<Result<std::vector<Book>>> getBooks(QString schoolId) override;
    QCoro::Task<Result<std::optional<Book>>> getBookById(QString id) override;
    QCoro::Task<Result<void>> saveBook(Book book) override;
    QCoro::Task<Result<std::vector<BookTransaction>>> getTransactions(QString schoolId) override;
    QCoro::Task<Result<std::vector<BookTransaction>>> getMemberLoans(QString schoolId, QString memberId) override;
    QCoro::Task<Result<void>> issueBook(BookTransaction loan, LibraryIssueLimits limits = {}) override;
    QCoro::Task<Result<void>> returnBook(BookTransaction loan) override;
    QCoro::Task<Result<void>> renewLoan(BookTransaction renewed, int count) override;
    QCoro::Task<Result<int>> countRenewals(QString schoolId, QString loanId) override;
    QCoro::Task<Result<void>> saveReservation(LibraryReservation reservation) override;

    // The books refreshed from the cloud (the local table and the cache follow).
    QCoro::Task<Result<std::vector<Book>>> refreshBooks(QString schoolId);
    // How many stored documents the lists have skipped as malformed so far.
    int skippedDocuments() const { return *m_skipped; }

    // The id of the member's loan document in "library_member_loans".
    static QString memberLoansId(const QString &schoolId, const QString &memberId);

private:
    std::shared_ptr<SchoolRecordMirror> m_books;
    std::shared_ptr<SchoolRecordMirror> m_loans;
    std::shared_ptr<int> m_skipped = std::make_shared<int>(0);
};

} // namespace veltra::library
