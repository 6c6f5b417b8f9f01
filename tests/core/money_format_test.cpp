// Amounts shown from exact paise: the compact lakh and thousand forms and en_IN currency.
#include "core/utils/money_format.h"

#include <gtest/gtest.h>

using namespace veltra;

TEST(MoneyFormatTest, CompactRupees)
{
    const struct
    {
        qint64 paise;
        const char *text;
    } cases[] = {
        {250000LL * 100, "₹2.50L"},   {12500LL * 100, "₹12.5k"},  {999LL * 100, "₹999"},
        {100000LL * 100, "₹1.00L"},   {99999LL * 100, "₹100.0k"}, {1000LL * 100, "₹1.0k"},
        {999'50, "₹1000"},            {0, "₹0"},                  {123456789LL * 100, "₹1234.57L"},
        {12449 * 100, "₹12.4k"},
        // A negative amount puts its sign before the symbol, as the full form does; one that rounds to
        // nothing has none.
        {-250000LL * 100, "-₹2.50L"}, {-12550LL * 100, "-₹12.6k"}, {-9300LL * 100, "-₹9.3k"}, {-500LL * 100, "-₹500"},
        {-40, "₹0"},
        // Half away from zero on the exact paise: 1,25,500 rupees is 1.255 lakh.
        {125500LL * 100, "₹1.26L"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(utils::compactRupees(Money::fromPaise(c.paise)), QString::fromUtf8(c.text)) << c.paise;
    }
}

TEST(MoneyFormatTest, IndianCurrencyGroupsInLakhsAndCrores)
{
    EXPECT_EQ(utils::inrCurrency(Money::fromRupees(123456)), QStringLiteral("₹1,23,456.00"));
    EXPECT_EQ(utils::inrCurrency(Money::fromPaise(1234567805)), QStringLiteral("₹1,23,45,678.05"));
    EXPECT_EQ(utils::inrCurrency(Money::fromPaise(99)), QStringLiteral("₹0.99"));
    EXPECT_EQ(utils::inrCurrency(Money::fromRupees(-1500)), QStringLiteral("-₹1,500.00"));
    EXPECT_EQ(utils::indianGrouped(12345678), QStringLiteral("1,23,45,678"));
    EXPECT_EQ(utils::indianGrouped(999), QStringLiteral("999"));
}
