// Fuzz target: the amount parser against a reference that reads the same grammar with a regular
// expression and rounds on the decimal digits themselves, with no fixed-size arithmetic until the end.

#include "core/amount.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

namespace {

/// The text's value in ten-thousandths, rounded ties to even; empty for text outside the grammar
/// (blanks, sign, digits with at most one point, optional exponent, blanks) or beyond 64 bits.
std::optional<std::int64_t> reference(const QString& text) {
    std::string ascii;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c.unicode()));
    }
    static const std::regex grammar(R"(^[ \t]*([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[eE]([+-]?[0-9]+))?[ \t]*$)");
    std::smatch m;
    if (!std::regex_match(ascii, m, grammar) || (m[2].length() == 0 && m[3].length() == 0))
        return std::nullopt;
    const bool negative = m[1] == "-";
    const std::string digits = m[2].str() + m[3].str();
    // Where the units point falls in digits: after the integer digits, moved by the exponent and by
    // the four decimals of a ten-thousandth.
    long long point = static_cast<long long>(m[2].length()) + 4;
    if (m[4].matched) {
        std::string e = m[4].str();
        const bool down = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+'))
            e.erase(0, 1);
        e.erase(0, e.find_first_not_of('0') == std::string::npos ? e.size() : e.find_first_not_of('0'));
        const long long exponent = e.size() > 12 ? 1'000'000'000'000LL : (e.empty() ? 0 : std::stoll(e));
        point += down ? -exponent : exponent;
    }
    const bool anyNonZero = digits.find_first_not_of('0') != std::string::npos;
    if (!anyNonZero)
        return 0;
    if (point > static_cast<long long>(digits.size()) + 40)
        return std::nullopt;
    std::string whole;
    std::string dropped;
    if (point < 0)
        return 0; // below a tenth of a ten-thousandth: the first dropped digit is a 0
    if (point == 0) {
        dropped = digits;
    } else if (point >= static_cast<long long>(digits.size())) {
        whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(point));
        dropped = digits.substr(static_cast<std::size_t>(point));
    }
    whole.erase(0, whole.find_first_not_of('0') == std::string::npos ? whole.size()
                                                                     : whole.find_first_not_of('0'));
    if (whole.size() > 19)
        return std::nullopt; // at least 10^19 ten-thousandths
    // Nineteen digits and a rounding step stay below 2^64.
    std::uint64_t magnitude = 0;
    for (const char c : whole)
        magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (!dropped.empty()) {
        const bool restNonZero = dropped.find_first_not_of('0', 1) != std::string::npos;
        if (dropped[0] > '5' || (dropped[0] == '5' && (restNonZero || magnitude % 2 == 1)))
            ++magnitude;
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    if (magnitude > limit)
        return std::nullopt;
    if (negative)
        return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 256)
        return 0; // the regular expression's recursion grows with the text
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<core::Amount> amount = core::Amount::parse(text);
    const std::optional<std::int64_t> expected = reference(text);
    if (amount.has_value() != expected.has_value() || (amount && amount->units() != *expected))
        __builtin_trap();
    if (amount) {
        // What a parsed amount is turned into reads back as itself, rounded as it says.
        const std::optional<core::Amount> again = core::Amount::parse(amount->toFixed2());
        if (!again || *again != amount->roundedToPence())
            __builtin_trap();
        (void)amount->wholeUnits();
        (void)amount->roundedToWhole();
        (void)core::Amount::fromDouble(amount->toDouble());
    }
    return 0;
}
