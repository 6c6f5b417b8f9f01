#pragma once

#include "veltra/foundation/json.h"
#include "veltra/foundation/money.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltra::library {

inline const QString kLibraryBooksCollection = QStringLiteral("library_books");
inline const QString kLibraryTransactionsCollection = QStringLiteral("library_transactions");
inline const QString kLibraryRenewalsCollection = QStringLiteral("library_renewals");
inline const QString kLibraryReservationsCollection = QStringLiteral("library_reservations");
// One document per member of a school with the ids of the member's open loans, kept by the issue and
// return transactions so that the loan limit holds when several desks issue at once.
inline const QString kLibraryMemberLoansCollection = QStringLiteral("library_member_loans");

inline const QString kLoanIssued = QStringLiteral("Issued");
inline const QString kLoanReturned = QStringLiteral("Returned");
inline const QString kLoanOverdue = QStringLiteral("Overdue");
inline const QString kFinePaid = QStringLiteral("Paid");
inline const QString kFineUnpaid = QStringLiteral("Unpaid");
inline const QString kBookAvailable = QStringLiteral("Available");

// One catalogue title with its copies.
struct Book
{
    QString id;
    QString schoolId;
    QString title;
    QString accessionNumber;
    std::optional<QString> isbn;
    QString category;
    QString author;
    std::optional<QString> publisher;
    std::optional<QString> edition;
    QString language;
    std::optional<QString> rackNumber;
    std::optional<QString> shelfNumber;
    QDateTime purchaseDate;
    Money price;
    int quantity = 0;
    int availableCopies = 0;
    QString status = kBookAvailable;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const Book &) const = default;
};

// One loan of a title to a member.
struct BookTransaction
{
    QString id;
    QString schoolId;
    QString bookId;
    QString bookTitle;
    QString memberId;
    QString memberType;
    QDateTime issueDate;
    QDateTime dueDate;
    std::optional<QDateTime> returnDate;
    QString issuedBy;
    std::optional<QString> remarks;
    QString status = kLoanIssued;
    int lateDays = 0;
    Money fineAmount;
    QString fineStatus = kFinePaid;
    std::optional<QString> damageRemarks;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const BookTransaction &) const = default;
};

// A member's request for a title.
struct LibraryReservation
{
    QString id;
    QString schoolId;
    QString bookId;
    QString memberId;
    QString memberType;
    QDateTime requestedAt;
    QString status;
    std::optional<QDateTime> notifiedAt;

    bool operator==(const LibraryReservation &) const = default;
};

// Statuses are compared trimmed and without regard to case.
bool libraryStatusIs(const QString &status, const QString &wanted);
// "Issued" or "Overdue".
bool libraryLoanStatusOpen(const QString &status);
// An open status and no return date.
bool libraryLoanIsOpen(const BookTransaction &loan);
// The id of a member's open-loans document in "library_member_loans": the school and a digest of the member.
QString libraryMemberLoansId(const QString &schoolId, const QString &memberId);

// The stored forms: every field under its own name, dates as local ISO-8601 text, rupee amounts as numbers,
// null for absent optional fields.
Json bookToJson(const Book &book);
Json loanToJson(const BookTransaction &loan);
Json reservationToJson(const LibraryReservation &reservation);

// Strict readers of a stored form whose values are plain JSON (cloud time stamps already turned into text):
// `id` (when not empty) replaces any stored "id"; a missing or mistyped required field, or a date that is
// not ISO-8601 text, throws std::invalid_argument naming the field.
Book bookFromJson(const Json &map, const QString &id = {});
BookTransaction loanFromJson(const Json &map, const QString &id = {});

// "2026-03-05T10:15:30.000" of a local date-time.
QString libraryIsoText(const QDateTime &dateTime);

} // namespace veltra::library
