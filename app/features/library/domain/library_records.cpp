/*
 * Turns books, loans and reservations into their stored JSON, reads books and loans back, and
 * tells which loans count as open. Each record type has one field list, a generic lambda handed to
 * the shared read and write helpers, so a key name is spelled once for both directions. The
 * localTime overloads fit dates into those lists, and recordsFault builds the error for a field
 * that cannot be read. The status helpers build on one another, from a text comparison up to the
 * open-loan test.
 */
#include "features/library/domain/library_records.h"

#include "core/records/campus_record_fields.h"
#include "veltra/foundation/timestamp.h"

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::library {

using namespace campus;

namespace {

// Returns the exception instead of throwing it, as the field readers take this function as a
// callback. A numeric title, for example, gives "Invalid library record: title is not text"; the
// not-a-map case names no key because the whole value is at fault.
std::exception_ptr recordsFault(const char *key, FieldFault fault)
{
    const char *what = "is missing";
    switch (fault) {
    case FieldFault::missing:
        break;
    case FieldFault::notText:
        what = "is not text";
        break;
    case FieldFault::notNumber:
        what = "is not a number";
        break;
    case FieldFault::notDate:
        what = "is not ISO-8601 text";
        break;
    case FieldFault::notBool:
        what = "is not true or false";
        break;
    case FieldFault::notMap:
        return std::make_exception_ptr(std::invalid_argument("Invalid library record: not a map"));
    }
    return std::make_exception_ptr(
        std::invalid_argument(std::string("Invalid library record: ") + key + " " + what));
}

// Times are read in local time whatever zone the text names; an unset time is written as null.
Json recordsDate(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTimeJson(dateTime) : Json(nullptr);
}

// Overload resolution on the reader or writer, and on a plain or optional date, picks the right
// one of these four, which lets a field list use the same call for reading and writing.
void localTime(const FieldReader &in, const char *key, QDateTime &to)
{
    to = requiredDateTime(in.map(), key, recordsFault).toLocalTime();
}

// Without a stored date the target is left untouched, so a fresh record keeps its empty optional.
void localTime(const FieldReader &in, const char *key, std::optional<QDateTime> &to)
{
    if (const auto at = optionalDateTime(in.map(), key, recordsFault)) {
        to = at->toLocalTime();
    }
}

void localTime(FieldWriter &out, const char *key, const QDateTime &from)
{
    out.map()[key] = recordsDate(from);
}

// The key is written even when there is no date, with null as its value.
void localTime(FieldWriter &out, const char *key, const std::optional<QDateTime> &from)
{
    out.map()[key] = from ? recordsDate(*from) : Json(nullptr);
}

// The keys are the stored format: renaming one here changes writing and reading together, and
// documents saved under the old key no longer supply that field. The type of each member, plain or
// optional, decides whether the field is required.
const auto bookFields = [](auto &book, auto &io) {
    keyedId(io, book.id);
    io.text("schoolId", book.schoolId);
    io.text("title", book.title);
    io.text("accessionNumber", book.accessionNumber);
    io.text("isbn", book.isbn);
    io.text("category", book.category);
    io.text("author", book.author);
    io.text("publisher", book.publisher);
    io.text("edition", book.edition);
    io.text("language", book.language);
    io.text("rackNumber", book.rackNumber);
    io.text("shelfNumber", book.shelfNumber);
    localTime(io, "purchaseDate", book.purchaseDate);
    io.money("price", book.price);
    io.count("quantity", book.quantity);
    io.count("availableCopies", book.availableCopies);
    io.text("status", book.status);
    localTime(io, "createdAt", book.createdAt);
    localTime(io, "updatedAt", book.updatedAt);
};

const auto loanFields = [](auto &loan, auto &io) {
    keyedId(io, loan.id);
    io.text("schoolId", loan.schoolId);
    io.text("bookId", loan.bookId);
    io.text("bookTitle", loan.bookTitle);
    io.text("memberId", loan.memberId);
    io.text("memberType", loan.memberType);
    localTime(io, "issueDate", loan.issueDate);
    localTime(io, "dueDate", loan.dueDate);
    localTime(io, "returnDate", loan.returnDate);
    io.text("issuedBy", loan.issuedBy);
    io.text("remarks", loan.remarks);
    io.text("status", loan.status);
    io.count("lateDays", loan.lateDays);
    io.money("fineAmount", loan.fineAmount);
    io.text("fineStatus", loan.fineStatus);
    io.text("damageRemarks", loan.damageRemarks);
    localTime(io, "createdAt", loan.createdAt);
    localTime(io, "updatedAt", loan.updatedAt);
};

// Reservations are written only.
const auto reservationFields = [](auto &reservation, auto &io) {
    keyedId(io, reservation.id);
    io.text("schoolId", reservation.schoolId);
    io.text("bookId", reservation.bookId);
    io.text("memberId", reservation.memberId);
    io.text("memberType", reservation.memberType);
    localTime(io, "requestedAt", reservation.requestedAt);
    io.text("status", reservation.status);
    localTime(io, "notifiedAt", reservation.notifiedAt);
};

} // namespace

// Converts before formatting, so 04:45:30 UTC comes out as 10:15:30.000 on a device at UTC+05:30.
QString libraryIsoText(const QDateTime &dateTime)
{
    return toLocalIsoString(dateTime.toLocalTime());
}

// Only the status is trimmed, so the wanted text must carry no outer spaces; " issued " matches
// "Issued".
bool libraryStatusIs(const QString &status, const QString &wanted)
{
    return status.trimmed().compare(wanted, Qt::CaseInsensitive) == 0;
}

// Any other text counts as closed, which also makes the engine refuse to return or renew such a
// loan.
bool libraryLoanStatusOpen(const QString &status)
{
    return libraryStatusIs(status, kLoanIssued) || libraryStatusIs(status, kLoanOverdue);
}

// Stricter than the status alone: a loan still marked "Issued" but holding a return date is not
// open.
bool libraryLoanIsOpen(const BookTransaction &loan)
{
    return libraryLoanStatusOpen(loan.status) && !loan.returnDate;
}

// Hashing gives 40 hex digits whatever the member id contains, which keeps its characters and
// length out of the document id. The bytes are hashed untrimmed and with their case, so "m1" and
// "M1" get different documents. Changing the digest would leave the existing open-loan documents
// unfound.
QString libraryMemberLoansId(const QString &schoolId, const QString &memberId)
{
    const QByteArray digest = QCryptographicHash::hash(memberId.toUtf8(), QCryptographicHash::Sha1).toHex();
    return schoolId + QLatin1Char('_') + QString::fromLatin1(digest);
}

Json bookToJson(const Book &book)
{
    return writeFields(book, bookFields);
}

Json loanToJson(const BookTransaction &loan)
{
    return writeFields(loan, loanFields);
}

Json reservationToJson(const LibraryReservation &reservation)
{
    return writeFields(reservation, reservationFields);
}

// Uses the same list as bookToJson, so a field added there is read here too; if it is required,
// documents stored without it are rejected.
Book bookFromJson(const Json &map, const QString &id)
{
    return readKeyedFields<Book>(map, id, bookFields, recordsFault);
}

BookTransaction loanFromJson(const Json &map, const QString &id)
{
    return readKeyedFields<BookTransaction>(map, id, loanFields, recordsFault);
}

} // namespace veltra::library
