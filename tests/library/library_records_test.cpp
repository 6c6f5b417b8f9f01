// The stored forms of books and loans: every key written (null for absent optional fields), numbers of
// either kind, the document id over a stored "id", and the strict reading of required fields and dates.
#include "library_test_support.h"

#include "features/visitors/domain/visitor_records.h"

#include <functional>

namespace veltra::library {
namespace {

// First a plain round trip, then the same document changed to what other writers may leave in it,
// then the round trip of a loan with a fine.
TEST(LibraryRecords, StoredFormsReadBackAndNumbersOfEitherKindAreAccepted)
{
    const Book book = test::libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas"), 3);
    Json stored = bookToJson(book);
    // at() throws on a missing key, so this also proves that the key is written.
    EXPECT_TRUE(stored.at("publisher").is_null());
    EXPECT_EQ(stored.at("price"), 450.5);
    EXPECT_EQ(bookFromJson(stored), book);

    stored["quantity"] = 3.0;
    // A fraction is cut off, not rounded: 2.7 copies read as 2.
    stored["availableCopies"] = 2.7;
    // An integer price is rupees as well: 450 becomes 45000 paise.
    stored["price"] = 450;
    stored["id"] = "elsewhere";
    // The id passed in wins over the "elsewhere" stored in the map.
    const Book read = bookFromJson(stored, QStringLiteral("b1"));
    EXPECT_EQ(read.id, "b1");
    EXPECT_EQ(read.quantity, 3);
    EXPECT_EQ(read.availableCopies, 2);
    EXPECT_EQ(read.price.paise(), 45000);

    BookTransaction loan = test::libraryLoan(QStringLiteral("L1"), book, QStringLiteral("m1"));
    loan.fineAmount = Money::fromPaise(1000);
    const Json loanStored = loanToJson(loan);
    EXPECT_TRUE(loanStored.at("returnDate").is_null());
    EXPECT_EQ(loanStored.at("issueDate"), "2026-03-02T10:00:00.000");
    // Money is held in paise and stored in rupees: 1000 paise are written as 10.0.
    EXPECT_EQ(loanStored.at("fineAmount"), 10.0);
    EXPECT_EQ(loanFromJson(loanStored), loan);
}

TEST(LibraryRecords, AMissingOrMistypedRequiredFieldOrAMalformedDateFails)
{
    const Json stored = bookToJson(test::libraryBook(QStringLiteral("b1"), QStringLiteral("Atlas")));
    // A null here means "remove the key", so price is tested as missing. The other values have the
    // wrong type or date format: numbers are not turned into text, nor text into numbers.
    const std::pair<const char *, Json> faults[] = {
        {"price", Json(nullptr)},         {"title", Json(7)},           {"purchaseDate", Json("05/06/2025")},
        {"createdAt", Json(12)},          {"quantity", Json("three")},  {"isbn", Json(978)},
    };
    for (const auto &[field, value] : faults) {
        // A fresh copy for each fault, so that a single fault must be enough to fail the reading.
        Json broken = stored;
        if (value.is_null()) {
            broken.erase(field);
        } else {
            broken[field] = value;
        }
        EXPECT_THROW(bookFromJson(broken), std::invalid_argument) << field;
    }
    Json noStatus = loanToJson(test::libraryLoan(QStringLiteral("L1"), test::libraryBook(QStringLiteral("b1"), QStringLiteral("A")), QStringLiteral("m")));
    noStatus.erase("status");
    EXPECT_THROW(loanFromJson(noStatus), std::invalid_argument);
}

TEST(LibraryRecords, AStoredValueThatIsNoMapIsRefusedAsSuch)
{
    // The wrapper returns void and drops the record read, which lets readers of different types
    // share one table.
    const std::pair<std::function<void()>, const char *> cases[] = {
        {[] { bookFromJson(Json::array(), QStringLiteral("b1")); }, "Invalid library record: not a map"},
        {[] { loanFromJson(Json(7)); }, "Invalid library record: not a map"},
        {[] { visitors::gatePassFromJson(Json("pass"), QStringLiteral("g1")); }, "Invalid visitor record: not a map"},
    };
    for (const auto &[read, message] : cases) {
        try {
            read();
            // Reached only when the reader accepted the value; the message tells which case it
            // was.
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), message);
        }
    }
}

} // namespace
} // namespace veltra::library
