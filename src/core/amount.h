#pragma once

#include <QString>

class QLocale;

#include <cstdint>
#include <optional>

namespace core {

/// Money as a signed 64-bit count of ten-thousandths (four decimal places), exact.
class Amount final {
public:
    static constexpr std::int64_t Scale = 10000;

    constexpr Amount() = default;
    static constexpr Amount fromUnits(std::int64_t tenThousandths) { return Amount(tenThousandths); }

    /// Parses blanks, optional sign, digits with at most one '.', optional exponent; nothing else.
    /// Rounds exactly to the nearest ten-thousandth, ties to even. Empty on bad text or overflow.
    static std::optional<Amount> parse(const QString& text);
    /// The same form written in the locale's signs: its decimal separator in place of the full stop
    /// (which is then refused) and its own minus and plus signs. "12,5" is 12.5 under a decimal comma.
    static std::optional<Amount> parse(const QString& text, const QLocale& locale);
    /// Nearest ten-thousandth of a double, ties to even. Empty for NaN, infinities and overflow.
    static std::optional<Amount> fromDouble(double value);

    constexpr std::int64_t units() const { return m_units; }
    double toDouble() const;

    /// Rounded to two decimals (ties to even).
    Amount roundedToPence() const;
    /// Rounded to whole units (ties to even).
    Amount roundedToWhole() const;
    /// The whole-unit value after rounding (ties to even).
    std::int64_t wholeUnits() const;

    /// Fixed notation with a full stop and exactly two decimals (rounded ties to even); never "-0.00".
    QString toFixed2() const;

    friend constexpr bool operator==(Amount, Amount) = default;
    friend constexpr auto operator<=>(Amount, Amount) = default;

private:
    constexpr explicit Amount(std::int64_t units)
        : m_units(units) {}
    std::int64_t m_units = 0;
};

/// Money as the user reads it: two decimals (rounded ties to even), the locale's group separator,
/// decimal point and minus sign; never "-0.00". Under QLocale::c() with its group separator on it is
/// "1,234.50".
QString moneyText(Amount amount, const QLocale& locale);
/// A whole number with the locale's group separator and minus sign.
QString wholeText(std::int64_t value, const QLocale& locale);
/// The same two in the notation of receipts and messages, whatever the user's settings: "1,234.50",
/// "-1,234".
QString moneyText(Amount amount);
QString wholeText(std::int64_t value);
/// An amount as the user types it: no group separator, the locale's decimal point and minus sign,
/// the decimals it holds (up to four, no trailing zeros); "0" for zero.
QString editableText(Amount amount, const QLocale& locale);

} // namespace core
