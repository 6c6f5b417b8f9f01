#pragma once

#include "veltra/foundation/number_text.h"

#include <QString>
#include <QtGlobal>

#include <compare>
#include <optional>
#include <stdexcept>

namespace veltra {

// An exact rupee amount: a whole number of paise. Sums, balances and equality are integer arithmetic;
// rupee numbers are read into paise once (toPaise: two decimals, half away from zero) and written back as
// the double nearest to the paise divided by 100, which reads back to the same paise.
class Money
{
public:
    constexpr Money() = default;

    static constexpr Money fromPaise(qint64 paise) { return Money(paise); }
    // Throws std::domain_error for NaN and the infinities.
    static Money fromRupees(double rupees) { return Money(toPaise(rupees)); }

    constexpr qint64 paise() const { return m_paise; }
    double rupees() const { return double(m_paise) / 100.0; }
    // The rupee number in its shortest form with at least one decimal ("1500.0", "99.99").
    QString text() const { return doubleToText(rupees()); }

    constexpr bool isZero() const { return m_paise == 0; }
    constexpr bool isPositive() const { return m_paise > 0; }
    constexpr bool isNegative() const { return m_paise < 0; }
    constexpr Money abs() const { return m_paise < 0 ? -*this : *this; }

    // Sums and differences never wrap: one that leaves the range of 64-bit paise throws
    // std::overflow_error ("Amount out of range"); `checkedAdd`/`checkedSubtract` answer nothing instead.
    static constexpr std::optional<Money> checkedAdd(Money a, Money b)
    {
        qint64 sum = 0;
        if (__builtin_add_overflow(a.m_paise, b.m_paise, &sum)) {
            return std::nullopt;
        }
        return Money(sum);
    }
    static constexpr std::optional<Money> checkedSubtract(Money a, Money b)
    {
        qint64 difference = 0;
        if (__builtin_sub_overflow(a.m_paise, b.m_paise, &difference)) {
            return std::nullopt;
        }
        return Money(difference);
    }

    constexpr Money operator-() const { return inRange(checkedSubtract(Money(), *this)); }
    constexpr Money operator+(Money other) const { return inRange(checkedAdd(*this, other)); }
    constexpr Money operator-(Money other) const { return inRange(checkedSubtract(*this, other)); }
    constexpr Money &operator+=(Money other) { return *this = *this + other; }
    constexpr Money &operator-=(Money other) { return *this = *this - other; }
    constexpr auto operator<=>(const Money &) const = default;

private:
    static constexpr Money inRange(std::optional<Money> result)
    {
        if (!result) {
            throw std::overflow_error("Amount out of range");
        }
        return *result;
    }

    constexpr explicit Money(qint64 paise)
        : m_paise(paise)
    {
    }

    qint64 m_paise = 0;
};

} // namespace veltra
