#pragma once

#include "veltra/foundation/number_text.h"

#include <QString>
#include <QtGlobal>

#include <compare>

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
    constexpr Money abs() const { return Money(m_paise < 0 ? -m_paise : m_paise); }

    constexpr Money operator-() const { return Money(-m_paise); }
    constexpr Money operator+(Money other) const { return Money(m_paise + other.m_paise); }
    constexpr Money operator-(Money other) const { return Money(m_paise - other.m_paise); }
    constexpr Money &operator+=(Money other)
    {
        m_paise += other.m_paise;
        return *this;
    }
    constexpr Money &operator-=(Money other)
    {
        m_paise -= other.m_paise;
        return *this;
    }
    constexpr auto operator<=>(const Money &) const = default;

private:
    constexpr explicit Money(qint64 paise)
        : m_paise(paise)
    {
    }

    qint64 m_paise = 0;
};

} // namespace veltra
