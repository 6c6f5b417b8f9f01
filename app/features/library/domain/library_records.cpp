#include "features/library/domain/library_records.h"

#include "core/records/campus_record_fields.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace veltra::library {

using namespace campus;

namespace {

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
    }
    return std::make_exception_ptr(
        std::invalid_argument(std::string("Invalid library record: ") + key + " " + what));
}

// An unset time is written as null.
Json recordsDate(const QDateTime &dateTime)
{
    return dateTime.isValid() ? dateTimeJson(dateTime) : Json(nullptr);
}

QString recordsText(const Json &map, const char *key)
{
    return requiredText(map, key, recordsFault);
}

std::optional<QString> recordsOptionalText(const Json &map, const char *key)
{
    return optionalText(map, key, recordsFault);
}

// Read in local time whatever zone the text names.
QDateTime recordsDate(const Json &map, const char *key)
{
    return requiredDateTime(map, key, recordsFault).toLocalTime();
}

QString recordsId(const Json &map, const QString &id)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Invalid library record: not a map");
    }
    return id.isEmpty() ? recordsText(map, "id") : id;
}

} // namespace

QString libraryIsoText(const QDateTime &dateTime)
{
    return toLocalIsoString(dateTime.toLocalTime());
}

bool libraryStatusIs(const QString &status, const QString &wanted)
{
    return status.trimmed().compare(wanted, Qt::CaseInsensitive) == 0;
}

bool libraryLoanStatusOpen(const QString &status)
{
    return libraryStatusIs(status, kLoanIssued) || libraryStatusIs(status, kLoanOverdue);
}

bool libraryLoanIsOpen(const BookTransaction &loan)
{
    return libraryLoanStatusOpen(loan.status) && !loan.returnDate;
}

Json bookToJson(const Book &book)
{
    Json map = Json::object();
    map["id"] = textJson(book.id);
    map["schoolId"] = textJson(book.schoolId);
    map["title"] = textJson(book.title);
    map["accessionNumber"] = textJson(book.accessionNumber);
    map["isbn"] = optionalTextJson(book.isbn);
    map["category"] = textJson(book.category);
    map["author"] = textJson(book.author);
    map["publisher"] = optionalTextJson(book.publisher);
    map["edition"] = optionalTextJson(book.edition);
    map["language"] = textJson(book.language);
    map["rackNumber"] = optionalTextJson(book.rackNumber);
    map["shelfNumber"] = optionalTextJson(book.shelfNumber);
    map["purchaseDate"] = recordsDate(book.purchaseDate);
    map["price"] = moneyJson(book.price);
    map["quantity"] = book.quantity;
    map["availableCopies"] = book.availableCopies;
    map["status"] = textJson(book.status);
    map["createdAt"] = recordsDate(book.createdAt);
    map["updatedAt"] = recordsDate(book.updatedAt);
    return map;
}

Json loanToJson(const BookTransaction &loan)
{
    Json map = Json::object();
    map["id"] = textJson(loan.id);
    map["schoolId"] = textJson(loan.schoolId);
    map["bookId"] = textJson(loan.bookId);
    map["bookTitle"] = textJson(loan.bookTitle);
    map["memberId"] = textJson(loan.memberId);
    map["memberType"] = textJson(loan.memberType);
    map["issueDate"] = recordsDate(loan.issueDate);
    map["dueDate"] = recordsDate(loan.dueDate);
    map["returnDate"] = loan.returnDate ? recordsDate(*loan.returnDate) : Json(nullptr);
    map["issuedBy"] = textJson(loan.issuedBy);
    map["remarks"] = optionalTextJson(loan.remarks);
    map["status"] = textJson(loan.status);
    map["lateDays"] = loan.lateDays;
    map["fineAmount"] = moneyJson(loan.fineAmount);
    map["fineStatus"] = textJson(loan.fineStatus);
    map["damageRemarks"] = optionalTextJson(loan.damageRemarks);
    map["createdAt"] = recordsDate(loan.createdAt);
    map["updatedAt"] = recordsDate(loan.updatedAt);
    return map;
}

Json reservationToJson(const LibraryReservation &reservation)
{
    Json map = Json::object();
    map["id"] = textJson(reservation.id);
    map["schoolId"] = textJson(reservation.schoolId);
    map["bookId"] = textJson(reservation.bookId);
    map["memberId"] = textJson(reservation.memberId);
    map["memberType"] = textJson(reservation.memberType);
    map["requestedAt"] = recordsDate(reservation.requestedAt);
    map["status"] = textJson(reservation.status);
    map["notifiedAt"] = Json(nullptr);
    return map;
}

Book bookFromJson(const Json &map, const QString &id)
{
    Book book;
    book.id = recordsId(map, id);
    book.schoolId = recordsText(map, "schoolId");
    book.title = recordsText(map, "title");
    book.accessionNumber = recordsText(map, "accessionNumber");
    book.isbn = recordsOptionalText(map, "isbn");
    book.category = recordsText(map, "category");
    book.author = recordsText(map, "author");
    book.publisher = recordsOptionalText(map, "publisher");
    book.edition = recordsOptionalText(map, "edition");
    book.language = recordsText(map, "language");
    book.rackNumber = recordsOptionalText(map, "rackNumber");
    book.shelfNumber = recordsOptionalText(map, "shelfNumber");
    book.purchaseDate = recordsDate(map, "purchaseDate");
    book.price = requiredMoney(map, "price", recordsFault);
    book.quantity = int(requiredInt(map, "quantity", recordsFault));
    book.availableCopies = int(requiredInt(map, "availableCopies", recordsFault));
    book.status = recordsText(map, "status");
    book.createdAt = recordsDate(map, "createdAt");
    book.updatedAt = recordsDate(map, "updatedAt");
    return book;
}

BookTransaction loanFromJson(const Json &map, const QString &id)
{
    BookTransaction loan;
    loan.id = recordsId(map, id);
    loan.schoolId = recordsText(map, "schoolId");
    loan.bookId = recordsText(map, "bookId");
    loan.bookTitle = recordsText(map, "bookTitle");
    loan.memberId = recordsText(map, "memberId");
    loan.memberType = recordsText(map, "memberType");
    loan.issueDate = recordsDate(map, "issueDate");
    loan.dueDate = recordsDate(map, "dueDate");
    if (const auto returned = optionalDateTime(map, "returnDate", recordsFault)) {
        loan.returnDate = returned->toLocalTime();
    }
    loan.issuedBy = recordsText(map, "issuedBy");
    loan.remarks = recordsOptionalText(map, "remarks");
    loan.status = recordsText(map, "status");
    loan.lateDays = int(requiredInt(map, "lateDays", recordsFault));
    loan.fineAmount = requiredMoney(map, "fineAmount", recordsFault);
    loan.fineStatus = recordsText(map, "fineStatus");
    loan.damageRemarks = recordsOptionalText(map, "damageRemarks");
    loan.createdAt = recordsDate(map, "createdAt");
    loan.updatedAt = recordsDate(map, "updatedAt");
    return loan;
}

} // namespace veltra::library
