/*
 * Tests the form validators, which answer a fixed message for bad input and no value for good
 * input, and the filters that strip and shorten what is typed. The validators are run over a table
 * of inputs, the filters both on whole strings and through a line edit that receives key presses.
 */
#include "core/forms/input_formatter_service.h"
#include "core/forms/validation_engine.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

using namespace veltra::forms;
using Message = ValidationEngine::Message;

namespace {

// Makes a field value that is present, even if blank; an absent one is passed as std::nullopt by
// the test itself.
std::optional<QString> v(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(ValidationEngine, ValidatorsAnswerTheirFixedMessages)
{
    const QString digitsOnly = QStringLiteral(" must contain digits only (no letters or symbols)");
    // Outer blanks are ignored, so " 0042 " passes, but a blank inside counts as a wrong
    // character. Digits are checked before length: "1234-5678-9012" gets the digits message, not
    // the one about 12 digits. Digits of other scripts, such as U+0661, are refused, although
    // Unicode classes them as digits.
    const struct
    {
        const char *name;
        Message actual;
        Message expected;
    } cases[] = {
        {"required of blanks", ValidationEngine::required(v("   "), QStringLiteral("Name")), QStringLiteral("Name is required")},
        {"required of absent", ValidationEngine::required(std::nullopt, QStringLiteral("Name")), QStringLiteral("Name is required")},
        {"required of text", ValidationEngine::required(v(" a "), QStringLiteral("Name")), std::nullopt},
        {"numeric blank optional", ValidationEngine::optionalNumericId(v(" "), QStringLiteral("Roll")), std::nullopt},
        {"numeric blank required", ValidationEngine::requiredNumericId(v(""), QStringLiteral("Roll")), QStringLiteral("Roll is required")},
        {"numeric letters", ValidationEngine::optionalNumericId(v("12a"), QStringLiteral("Roll")), QStringLiteral("Roll") + digitsOnly},
        {"numeric trimmed digits", ValidationEngine::requiredNumericId(v(" 0042 "), QStringLiteral("Roll")), std::nullopt},
        {"numeric other digits", ValidationEngine::optionalNumericId(QStringLiteral("\u0661\u0662"), QStringLiteral("Roll")), QStringLiteral("Roll") + digitsOnly},
        {"phone with a blank inside", ValidationEngine::phone(v("98765 4321")), QStringLiteral("Mobile number") + digitsOnly},
        {"phone of nine digits", ValidationEngine::mobile10(v("987654321")), QStringLiteral("Mobile number must be exactly 10 digits")},
        {"phone of ten digits", ValidationEngine::phone(v(" 9876543210 ")), std::nullopt},
        {"phone blank", ValidationEngine::phone(v("")), QStringLiteral("Mobile number is required")},
        {"pin blank", ValidationEngine::pin(v("")), QStringLiteral("PIN code is required")},
        {"pin of seven", ValidationEngine::pincode6(v("5600011")), QStringLiteral("PIN code must be exactly 6 digits")},
        {"pin of six", ValidationEngine::pin(v("560001")), std::nullopt},
        {"aadhaar blank", ValidationEngine::aadhaar12(v("")), std::nullopt},
        {"aadhaar short", ValidationEngine::aadhaar12(v("1234")), QStringLiteral("Aadhaar must be exactly 12 digits")},
        {"aadhaar letters", ValidationEngine::aadhaar12(v("1234-5678-9012")), QStringLiteral("Aadhaar") + digitsOnly},
        {"email blank", ValidationEngine::email(v(" ")), std::nullopt},
        {"email blank required", ValidationEngine::email(v(""), true), QStringLiteral("Email is required")},
        {"email without a dot in the domain", ValidationEngine::email(v("a@school")), QStringLiteral("Enter a valid email address")},
        {"email with a leading hyphen label", ValidationEngine::email(v("a@-school.in")), QStringLiteral("Enter a valid email address")},
        {"email good", ValidationEngine::email(v(" first.last+x@mail.school.in ")), std::nullopt},
        {"duplicate blank", ValidationEngine::duplicate(v(" "), QStringLiteral("Admission number")), std::nullopt},
        {"duplicate", ValidationEngine::duplicate(v("A1"), QStringLiteral("Admission number")), QStringLiteral("Admission number already exists")},
    };
    for (const auto &c : cases) {
        // The answers were worked out when the table was built. EXPECT lets the loop go on after a
        // mismatch, so one run names all the failing rows.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(InputFormatterService, NumericFiltersKeepDigitsUpToTheLimit)
{
    EXPECT_EQ(InputFormatterService::apply(InputFormatterService::numeric(), QStringLiteral("a1-2 3")), QStringLiteral("123"));
    // Other characters are dropped first and the limit then applies to the digits left, so the
    // seventh digit goes.
    EXPECT_EQ(InputFormatterService::apply(InputFormatterService::numeric(6), QStringLiteral("5600017")), QStringLiteral("560001"));
    // The country code's digits count towards the limit: 919876543210 is cut to its first ten,
    // which loses the last two digits of the number.
    EXPECT_EQ(InputFormatterService::apply(InputFormatterService::phone(), QStringLiteral("+91 98765 43210")),
              QStringLiteral("9198765432"));

    QLineEdit field;
    InputFormatterService::install(&field, InputFormatterService::numeric(6));
    // The keys arrive one at a time. The letter is dropped without blocking what follows, and the
    // final 7 is refused because six digits are already in the field.
    QTest::keyClicks(&field, QStringLiteral("56a00017"));
    EXPECT_EQ(field.text(), QStringLiteral("560001"));
}
