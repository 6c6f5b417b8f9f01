#include "features/library/domain/library_records.h"

#include "veltra/foundation/json_utils.h"
#include "veltra/foundation/timestamp.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

namespace veltra::library {

namespace {

Json recordsText(const QString &text)
{
    return json::fromQString(text);
}

Json recordsOptionalText(const std::optional<QString> &text)
{
    return text ? recordsText(*text) : Json(nullptr);
}

Json recordsDate(const QDateTime &dateTime)
{
    return dateTime.isValid() ? recordsText(libraryIsoText(dateTime)) : Json(nullptr);
}

[[noreturn]] void recordsInvalid(const char *field, const char *what)
{
    throw std::invalid_argument(std::string("Invalid library record: ") + field + " " + what);
}

const Json *recordsField(const Json &map, const char *key)
{
    const auto it = map.find(key);
    return it == map.end() || it->is_null() ? nullptr : &*it;
}

QString recordsRequiredText(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        recordsInvalid(key, "is missing");
    }
    if (!value->is_string()) {
        recordsInvalid(key, "is not text");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> recordsOptionalTextOf(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        return std::nullopt;
    }
    if (!value->is_string()) {
        recordsInvalid(key, "is not text");
    }
    return QString::fromStdString(value->get<std::string>());
}

QDateTime recordsParseDate(const Json &value, const char *key)
{
    if (!value.is_string()) {
        recordsInvalid(key, "is not ISO-8601 text");
    }
    const auto parsed = Timestamp::parseIso(QString::fromStdString(value.get<std::string>()));
    if (!parsed) {
        recordsInvalid(key, "is not ISO-8601 text");
    }
    return parsed->toDateTime();
}

QDateTime recordsRequiredDate(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        recordsInvalid(key, "is missing");
    }
    return recordsParseDate(*value, key);
}

std::optional<QDateTime> recordsOptionalDate(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        return std::nullopt;
    }
    return recordsParseDate(*value, key);
}

double recordsRequiredNumber(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        recordsInvalid(key, "is missing");
    }
    if (!value->is_number()) {
        recordsInvalid(key, "is not a number");
    }
    const double number = value->get<double>();
    if (!std::isfinite(number)) {
        recordsInvalid(key, "is not a number");
    }
    return number;
}

// Integers stored as floating point lose their fraction (3.0 and 3.7 read as 3).
int recordsRequiredInt(const Json &map, const char *key)
{
    const Json *value = recordsField(map, key);
    if (!value) {
        recordsInvalid(key, "is missing");
    }
    if (value->is_number_integer()) {
        return int(value->get<qint64>());
    }
    return int(std::trunc(recordsRequiredNumber(map, key)));
}

QString recordsId(const Json &map, const QString &id)
{
    return id.isEmpty() ? recordsRequiredText(map, "id") : id;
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
    map["id"] = recordsText(book.id);
    map["schoolId"] = recordsText(book.schoolId);
    map["title"] = recordsText(book.title);
    map["accessionNumber"] = recordsText(book.accessionNumber);
    map["isbn"] = recordsOptionalText(book.isbn);
    map["category"] = recordsText(book.category);
    map["author"] = recordsText(book.author);
    map["publisher"] = recordsOptionalText(book.publisher);
    map["edition"] = recordsOptionalText(book.edition);
    map["language"] = recordsText(book.language);
    map["rackNumber"] = recordsOptionalText(book.rackNumber);
    map["shelfNumber"] = recordsOptionalText(book.shelfNumber);
    map["purchaseDate"] = recordsDate(book.purchaseDate);
    map["price"] = book.price.rupees();
    map["quantity"] = book.quantity;
    map["availableCopies"] = book.availableCopies;
    map["status"] = recordsText(book.status);
    map["createdAt"] = recordsDate(book.createdAt);
    map["updatedAt"] = recordsDate(book.updatedAt);
    return map;
}

Json loanToJson(const BookTransaction &loan)
{
    Json map = Json::object();
    map["id"] = recordsText(loan.id);
    map["schoolId"] = recordsText(loan.schoolId);
    map["bookId"] = recordsText(loan.bookId);
    map["bookTitle"] = recordsText(loan.bookTitle);
    map["memberId"] = recordsText(loan.memberId);
    map["memberType"] = recordsText(loan.memberType);
    map["issueDate"] = recordsDate(loan.issueDate);
    map["dueDate"] = recordsDate(loan.dueDate);
    map["returnDate"] = loan.returnDate ? recordsDate(*loan.returnDate) : Json(nullptr);
    map["issuedBy"] = recordsText(loan.issuedBy);
    map["remarks"] = recordsOptionalText(loan.remarks);
    map["status"] = recordsText(loan.status);
    map["lateDays"] = loan.lateDays;
    map["fineAmount"] = loan.fineAmount.rupees();
    map["fineStatus"] = recordsText(loan.fineStatus);
    map["damageRemarks"] = recordsOptionalText(loan.damageRemarks);
    map["createdAt"] = recordsDate(loan.createdAt);
    map["updatedAt"] = recordsDate(loan.updatedAt);
    return map;
}

Json reservationToJson(const LibraryReservation &reservation)
{
    Json map = Json::object();
    map["id"] = recordsText(reservation.id);
    map["schoolId"] = recordsText(reservation.schoolId);
    map["bookId"] = recordsText(reservation.bookId);
    map["memberId"] = recordsText(reservation.memberId);
    map["memberType"] = recordsText(reservation.memberType);
    map["requestedAt"] = recordsDate(reservation.requestedAt);
    map["status"] = recordsText(reservation.status);
    map["notifiedAt"] = Json(nullptr);
    return map;
}

Book bookFromJson(const Json &map, const QString &id)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Invalid library record: not a map");
    }
    Book book;
    book.id = recordsId(map, id);
    book.schoolId = recordsRequiredText(map, "schoolId");
    book.title = recordsRequiredText(map, "title");
    book.accessionNumber = recordsRequiredText(map, "accessionNumber");
    book.isbn = recordsOptionalTextOf(map, "isbn");
    book.category = recordsRequiredText(map, "category");
    book.author = recordsRequiredText(map, "author");
    book.publisher = recordsOptionalTextOf(map, "publisher");
    book.edition = recordsOptionalTextOf(map, "edition");
    book.language = recordsRequiredText(map, "language");
    book.rackNumber = recordsOptionalTextOf(map, "rackNumber");
    book.shelfNumber = recordsOptionalTextOf(map, "shelfNumber");
    book.purchaseDate = recordsRequiredDate(map, "purchaseDate");
    book.price = Money::fromRupees(recordsRequiredNumber(map, "price"));
    book.quantity = recordsRequiredInt(map, "quantity");
    book.availableCopies = recordsRequiredInt(map, "availableCopies");
    book.status = recordsRequiredText(map, "status");
    book.createdAt = recordsRequiredDate(map, "createdAt");
    book.updatedAt = recordsRequiredDate(map, "updatedAt");
    return book;
}

BookTransaction loanFromJson(const Json &map, const QString &id)
{
    if (!map.is_object()) {
        throw std::invalid_argument("Invalid library record: not a map");
    }
    BookTransaction loan;
    loan.id = recordsId(map, id);
    loan.schoolId = recordsRequiredText(map, "schoolId");
    loan.bookId = recordsRequiredText(map, "bookId");
    loan.bookTitle = recordsRequiredText(map, "bookTitle");
    loan.memberId = recordsRequiredText(map, "memberId");
    loan.memberType = recordsRequiredText(map, "memberType");
    loan.issueDate = recordsRequiredDate(map, "issueDate");
    loan.dueDate = recordsRequiredDate(map, "dueDate");
    loan.returnDate = recordsOptionalDate(map, "returnDate");
    loan.issuedBy = recordsRequiredText(map, "issuedBy");
    loan.remarks = recordsOptionalTextOf(map, "remarks");
    loan.status = recordsRequiredText(map, "status");
    loan.lateDays = recordsRequiredInt(map, "lateDays");
    loan.fineAmount = Money::fromRupees(recordsRequiredNumber(map, "fineAmount"));
    loan.fineStatus = recordsRequiredText(map, "fineStatus");
    loan.damageRemarks = recordsOptionalTextOf(map, "damageRemarks");
    loan.createdAt = recordsRequiredDate(map, "createdAt");
    loan.updatedAt = recordsRequiredDate(map, "updatedAt");
    return loan;
}

} // namespace veltra::library
