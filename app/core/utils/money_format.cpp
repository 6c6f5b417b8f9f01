#include "core/utils/money_format.h"

#include <QLocale>

namespace veltra::utils {

namespace {

// `value` divided by `unit`, rounded half away from zero.
qint64 moneyRoundedDiv(qint64 value, qint64 unit)
{
    const qint64 quotient = value / unit;
    const qint64 rest = value % unit;
    if (2 * (rest < 0 ? -rest : rest) >= unit) {
        return quotient + (value < 0 ? -1 : 1);
    }
    return quotient;
}

// A count of hundredths or tenths as decimal text: (250, 2) -> "2.50".
QString moneyScaledText(qint64 scaled, int decimals)
{
    qint64 factor = 1;
    for (int i = 0; i < decimals; ++i) {
        factor *= 10;
    }
    const qint64 magnitude = scaled < 0 ? -scaled : scaled;
    QString fraction = QString::number(magnitude % factor).rightJustified(decimals, QLatin1Char('0'));
    return (scaled < 0 ? QStringLiteral("-") : QString()) + QString::number(magnitude / factor) + QLatin1Char('.')
        + fraction;
}

} // namespace

QString compactRupees(Money amount)
{
    const qint64 paise = amount.paise();
    const qint64 magnitude = paise < 0 ? -paise : paise;
    // A negative amount reads as the full form writes it: the sign before the symbol ("-₹9.3k").
    if (paise < 0) {
        const QString whole = compactRupees(Money::fromPaise(magnitude));
        return whole == QStringLiteral("₹0") ? whole : QLatin1Char('-') + whole;
    }
    const QString rupee = QStringLiteral("₹");
    if (magnitude >= 100000LL * 100) {
        // Hundredths of a lakh: 1,000 rupees each.
        return rupee + moneyScaledText(moneyRoundedDiv(paise, 1000LL * 100), 2) + QLatin1Char('L');
    }
    if (magnitude >= 1000LL * 100) {
        // Tenths of a thousand: 100 rupees each.
        return rupee + moneyScaledText(moneyRoundedDiv(paise, 100LL * 100), 1) + QLatin1Char('k');
    }
    return rupee + QString::number(moneyRoundedDiv(paise, 100));
}

QString inrCurrency(Money amount)
{
    // Qt's en_IN data groups in lakhs and crores; the double of whole paise prints back exactly.
    // Qt writes a negative en_IN amount in brackets; the sign goes in front of the symbol instead.
    static const QLocale india(QStringLiteral("en_IN"));
    const QString text = india.toCurrencyString(amount.abs().rupees(), QStringLiteral("₹"), 2);
    return amount.isNegative() ? QLatin1Char('-') + text : text;
}

QString indianGrouped(qint64 value)
{
    static const QLocale india(QStringLiteral("en_IN"));
    return india.toString(value);
}

} // namespace veltra::utils
