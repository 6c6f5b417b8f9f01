#include "veltra/foundation/money.h"
#include "veltra/foundation/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace veltra;

TEST(NumberText, DoubleTextIsShortestWithPointZeroAndExponentOnlyAtTheEdges)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double value;
        const char *text;
    } cases[] = {
        {30000.0, "30000.0"},
        {123.456, "123.456"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-42.5, "-42.5"},
        {100.0, "100.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e20, "100000000000000000000.0"},
        {123456789012345680000.0, "123456789012345680000.0"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {-2.5e22, "-2.5e+22"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {std::nan(""), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(doubleToText(c.value).toStdString(), c.text) << c.text;
    }
}

TEST(NumberText, FixedTextRoundsTheExactBinaryValueHalfAwayFromZero)
{
    const struct
    {
        double value;
        int decimals;
        const char *text;
    } cases[] = {
        {416.625, 2, "416.63"}, // exact tie: printf's half-even gives 416.62
        {-416.625, 2, "-416.63"},
        {0.125, 2, "0.13"},
        {2.5, 0, "3"},
        {-2.5, 0, "-3"},
        {0.5, 0, "1"},
        {1.005, 2, "1.00"}, // stored just below 1.005
        {0.015, 2, "0.01"}, // 0.015 * 100 is 1.5, yet the stored value is below 0.015
        {1.115, 2, "1.11"},
        {8.345, 2, "8.35"},
        {1.45, 1, "1.4"},
        {9.995, 2, "9.99"},
        {9.9951, 2, "10.00"},
        {999.5, 0, "1000"},
        {30000.0, 2, "30000.00"},
        {123.456, 0, "123"},
        {1234.5678, 3, "1234.568"},
        {0.1, 20, "0.10000000000000000555"},
        {-0.001, 2, "-0.00"},
        {0.0, 2, "0.00"},
        {1e21, 2, "1e+21"},
        {std::nan(""), 2, "NaN"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(toFixedText(c.value, c.decimals).toStdString(), c.text) << c.text;
    }
    EXPECT_THROW(toFixedText(1.0, -1), std::out_of_range);
    EXPECT_THROW(toFixedText(1.0, 21), std::out_of_range);
}

TEST(NumberText, RoundsToIntegersHalfAwayFromZero)
{
    const struct
    {
        double value;
        qint64 rounded;
    } cases[] = {
        {38.5, 39},
        {-38.5, -39},
        {38.49, 38},
        {0.49999999999999994, 0},
        {-0.5, -1},
        {2.5, 3},
        {1e30, std::numeric_limits<qint64>::max()},
        {-1e30, std::numeric_limits<qint64>::min()},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(roundToInt(c.value), c.rounded) << c.value;
    }
    EXPECT_THROW(roundToInt(std::nan("")), std::domain_error);
    EXPECT_THROW(roundToInt(std::numeric_limits<double>::infinity()), std::domain_error);
}

TEST(NumberText, MoneyRoundsAndComparesInWholePaise)
{
    EXPECT_EQ(roundMoney(416.625), 416.63);
    EXPECT_EQ(roundMoney(1.005), 1.0);
    EXPECT_EQ(roundToDecimals(2.675, 1), 2.7);
    EXPECT_EQ(toPaise(416.625), 41663);
    EXPECT_EQ(toPaise(0.015), 1);
    EXPECT_EQ(toPaise(-12.345), -1235); // stored a little beyond -12.345
    EXPECT_EQ(toPaise(-1.005), -100); // stored a little short of -1.005

    // Sums that differ in the last binary place still balance.
    const double debit = 0.1 + 0.2;
    EXPECT_NE(debit, 0.3);
    EXPECT_TRUE(moneyEquals(debit, 0.3));
    EXPECT_EQ(compareMoney(debit, 0.3), std::strong_ordering::equal);
    EXPECT_EQ(compareMoney(99.994, 99.99), std::strong_ordering::equal);
    EXPECT_EQ(compareMoney(99.996, 99.99), std::strong_ordering::greater);
    EXPECT_EQ(compareMoney(-1.0, 0.0), std::strong_ordering::less);
    EXPECT_THROW(toPaise(std::nan("")), std::domain_error);
}

TEST(NumberText, MoneySumsThatLeaveTheRangeFailInsteadOfWrapping)
{
    const Money most = Money::fromPaise(std::numeric_limits<qint64>::max());
    const Money least = Money::fromPaise(std::numeric_limits<qint64>::min());
    const struct
    {
        Money a;
        Money b;
        bool add;
        bool fits;
    } cases[] = {
        {Money::fromRupees(1000), Money::fromRupees(1e17), true, false},
        {Money::fromRupees(5e16), Money::fromRupees(5e16), true, false},
        {least, Money::fromPaise(1), false, false},
        {most, Money::fromPaise(-1), true, true},
        {Money::fromRupees(1000), Money::fromRupees(250.5), true, true},
    };
    for (const auto &c : cases) {
        const auto checked = c.add ? Money::checkedAdd(c.a, c.b) : Money::checkedSubtract(c.a, c.b);
        EXPECT_EQ(checked.has_value(), c.fits) << c.a.paise() << (c.add ? " + " : " - ") << c.b.paise();
        if (c.fits) {
            EXPECT_EQ(*checked, c.add ? c.a + c.b : c.a - c.b);
        } else {
            EXPECT_THROW(c.add ? c.a + c.b : c.a - c.b, std::overflow_error);
        }
    }
    EXPECT_THROW(-least, std::overflow_error);
}
