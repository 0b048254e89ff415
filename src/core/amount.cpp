#include "core/amount.h"

#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

namespace core {

namespace {

constexpr std::uint64_t MaxPositiveMagnitude =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::uint64_t MaxNegativeMagnitude = MaxPositiveMagnitude + 1; // |INT64_MIN|

// Exponents beyond this are clamped; the result (overflow or zero) is the same, as the digit string
// of any QString is far shorter than this.
constexpr std::int64_t ExponentClamp = 4'000'000'000;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

/// Reads the decimal text exactly and rounds it to ten-thousandths, ties to even.
std::optional<std::int64_t> parseUnits(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    std::size_t pos = begin;

    bool negative = false;
    if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }

    const std::size_t intBegin = pos;
    while (pos < end && isDigit(text[pos]))
        ++pos;
    const std::string_view intDigits = text.substr(intBegin, pos - intBegin);

    std::string_view fracDigits;
    if (pos < end && text[pos] == '.') {
        ++pos;
        const std::size_t fracBegin = pos;
        while (pos < end && isDigit(text[pos]))
            ++pos;
        fracDigits = text.substr(fracBegin, pos - fracBegin);
    }
    if (intDigits.empty() && fracDigits.empty())
        return std::nullopt;

    std::int64_t exponent = 0;
    if (pos < end && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < end && (text[pos] == '+' || text[pos] == '-')) {
            negativeExponent = text[pos] == '-';
            ++pos;
        }
        if (pos == end || !isDigit(text[pos]))
            return std::nullopt;
        while (pos < end && isDigit(text[pos])) {
            if (exponent < ExponentClamp)
                exponent = exponent * 10 + (text[pos] - '0');
            ++pos;
        }
        if (negativeExponent)
            exponent = -exponent;
    }
    if (pos != end)
        return std::nullopt;

    // The value is D * 10^(exponent - fracDigits), D being the digits without the point. In
    // ten-thousandths it is D * 10^shift. Only the significant digits of D (from the first non-zero
    // one) matter.
    auto digit = [&](std::size_t i) {
        return i < intDigits.size() ? intDigits[i] : fracDigits[i - intDigits.size()];
    };
    const std::size_t total = intDigits.size() + fracDigits.size();
    std::size_t first = 0;
    while (first < total && digit(first) == '0')
        ++first;
    if (first == total)
        return std::int64_t{0};

    const auto significant = static_cast<std::int64_t>(total - first);
    const std::int64_t shift = exponent - static_cast<std::int64_t>(fracDigits.size()) + 4;
    // Number of digits left of the units point; the leading one is non-zero.
    const std::int64_t kept = significant + shift;
    if (kept > 19)
        return std::nullopt; // at least 10^19 units

    std::uint64_t magnitude = 0;
    if (kept > 0) {
        const auto fromD = static_cast<std::size_t>(std::min(kept, significant));
        for (std::size_t i = 0; i < fromD; ++i)
            magnitude = magnitude * 10 + static_cast<std::uint64_t>(digit(first + i) - '0');
        for (std::int64_t i = significant; i < kept; ++i)
            magnitude *= 10; // at most 19 digits: below 2^64
    }

    if (kept < significant) {
        // Round on the dropped digits: the first decides unless it is a 5 followed only by zeros.
        const std::size_t firstDropped = first + static_cast<std::size_t>(std::max<std::int64_t>(kept, 0));
        bool roundUp = false;
        if (kept < 0) {
            roundUp = false; // below a tenth of a unit
        } else {
            const char lead = digit(firstDropped);
            if (lead > '5') {
                roundUp = true;
            } else if (lead == '5') {
                bool above = false;
                for (std::size_t i = firstDropped + 1; i < total && !above; ++i)
                    above = digit(i) != '0';
                roundUp = above || (magnitude % 2 == 1);
            }
        }
        if (roundUp)
            ++magnitude; // below 10^19 + 1: no wrap
    }

    if (negative) {
        if (magnitude > MaxNegativeMagnitude)
            return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > MaxPositiveMagnitude)
        return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

/// Rounds units to a multiple of step (a power of ten), ties to even; the quotient is returned.
std::int64_t roundedQuotient(std::int64_t units, std::int64_t step) {
    std::int64_t q = units / step;
    const std::int64_t r = units % step; // same sign as units
    const std::int64_t twice = 2 * (r < 0 ? -r : r);
    if (twice > step || (twice == step && q % 2 != 0))
        q += units < 0 ? -1 : 1;
    return q;
}

/// Units rounded to a multiple of step; when that leaves the int64 range, the neighbouring multiple
/// toward zero.
std::int64_t roundedUnits(std::int64_t units, std::int64_t step) {
    std::int64_t q = roundedQuotient(units, step);
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max() / step;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min() / step; // rounded toward zero
    if (q > highest)
        q = highest;
    if (q < lowest)
        q = lowest;
    return q * step;
}

} // namespace

std::optional<Amount> Amount::parse(const QString& text) {
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt; // never part of a number
        ascii.push_back(static_cast<char>(c.unicode()));
    }
    const auto units = parseUnits(ascii);
    if (!units)
        return std::nullopt;
    return Amount(*units);
}

std::optional<Amount> Amount::parse(const QString& text, const QLocale& locale) {
    const QString point = locale.decimalPoint();
    const QString minus = locale.negativeSign();
    const QString plus = locale.positiveSign();
    if (point.isEmpty())
        return std::nullopt;
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const QStringView rest = QStringView(text).mid(i);
        if (rest.startsWith(point)) {
            plain += QLatin1Char('.');
            i += point.size();
        } else if (text.at(i) == QLatin1Char('.')) {
            // A full stop that is not the decimal separator is another notation's: never a number
            // here, whatever it would mean there.
            return std::nullopt;
        } else if (!minus.isEmpty() && rest.startsWith(minus)) {
            plain += QLatin1Char('-');
            i += minus.size();
        } else if (!plus.isEmpty() && rest.startsWith(plus)) {
            plain += QLatin1Char('+');
            i += plus.size();
        } else {
            plain += text.at(i);
            ++i;
        }
    }
    return parse(plain);
}

std::optional<Amount> Amount::fromDouble(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    // The shortest decimal that reads back as the same double, rounded exactly.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc())
        return std::nullopt;
    const auto units = parseUnits(std::string_view(buffer, static_cast<std::size_t>(end - buffer)));
    if (!units)
        return std::nullopt;
    return Amount(*units);
}

double Amount::toDouble() const {
    return static_cast<double>(m_units) / 10000.0;
}

Amount Amount::roundedToPence() const {
    return Amount(roundedUnits(m_units, Scale / 100));
}

Amount Amount::roundedToWhole() const {
    return Amount(roundedUnits(m_units, Scale));
}

std::int64_t Amount::wholeUnits() const {
    return roundedQuotient(m_units, Scale);
}

QString Amount::toFixed2() const {
    const std::int64_t pence = roundedUnits(m_units, Scale / 100) / (Scale / 100);
    const std::uint64_t magnitude =
        pence < 0 ? 0 - static_cast<std::uint64_t>(pence) : static_cast<std::uint64_t>(pence);
    QString out;
    if (pence < 0)
        out += QLatin1Char('-');
    out += QString::number(magnitude / 100);
    out += QLatin1Char('.');
    const auto fraction = static_cast<int>(magnitude % 100);
    out += QLatin1Char(static_cast<char>('0' + fraction / 10));
    out += QLatin1Char(static_cast<char>('0' + fraction % 10));
    return out;
}

namespace {

std::uint64_t magnitudeOf(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

QString withSign(const QString& digits, bool negative, const QLocale& locale) {
    return negative ? locale.negativeSign() + digits : digits;
}

} // namespace

QString moneyText(Amount amount, const QLocale& locale) {
    const std::int64_t pence = amount.roundedToPence().units() / (Amount::Scale / 100);
    const std::uint64_t magnitude = magnitudeOf(pence);
    const auto fraction = static_cast<int>(magnitude % 100);
    return withSign(locale.toString(static_cast<qulonglong>(magnitude / 100)) + locale.decimalPoint() +
                        QStringLiteral("%1").arg(fraction, 2, 10, QLatin1Char('0')),
                    pence < 0, locale);
}

QString wholeText(std::int64_t value, const QLocale& locale) {
    return withSign(locale.toString(static_cast<qulonglong>(magnitudeOf(value))), value < 0, locale);
}

namespace {

/// The C notation with its group separator: "," between thousands, "." before the decimals.
const QLocale& groupedC() {
    static const QLocale locale = [] {
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::DefaultNumberOptions);
        return c;
    }();
    return locale;
}

} // namespace

QString moneyText(Amount amount) {
    return moneyText(amount, groupedC());
}

QString wholeText(std::int64_t value) {
    return wholeText(value, groupedC());
}

QString editableText(Amount amount, const QLocale& locale) {
    const std::uint64_t magnitude = magnitudeOf(amount.units());
    const auto scale = static_cast<std::uint64_t>(Amount::Scale);
    QString digits = QString::number(magnitude / scale);
    QString fraction = QStringLiteral("%1").arg(magnitude % scale, 4, 10, QLatin1Char('0'));
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (!fraction.isEmpty())
        digits += locale.decimalPoint() + fraction;
    return withSign(digits, amount.units() < 0, locale);
}

} // namespace core
