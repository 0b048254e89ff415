/*
 * Tests core::Amount, a signed 64-bit count of ten-thousandths (the "units"), as the rows show:
 * "1234" parses to 12,340,000 units. The tests cover text parsing (accepted forms, rounding to the
 * nearest unit with ties to even, and the limits of the range), conversion from doubles, round
 * trips through doubles and text, rounding to pence and wholes, and the formatted texts with and
 * without a locale. Each *_data slot fills a table that QTest feeds row by row to the slot of the
 * same name without the suffix, where QFETCH reads it. Results are compared as optional unit
 * counts, so a rejected input and a wrong number both show up as a plain mismatch.
 */
#include "core/amount.h"

#include <QLocale>
#include <QTest>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

using core::Amount;

// Registers std::optional<std::int64_t> as a Qt metatype; without this, QTest::addColumn cannot
// hold it in a data row.
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

template <> char* QTest::toString(const std::optional<std::int64_t>& units) {
    // QCOMPARE prints both sides through this specialisation when they differ. It prints "(none)"
    // for a failed parse. QTest releases the string with delete[], which matches qstrdup's
    // allocation.
    return qstrdup(units ? QByteArray::number(static_cast<qlonglong>(*units)).constData() : "(none)");
}

namespace {

// The ends of the unit range: Max units are 922337203685477.5807 and Min units are
// -922337203685477.5808, as the "largest" and "lowest" rows check.
constexpr std::int64_t Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();

// Drops the Amount wrapper so results compare and print as plain unit counts, and an empty result
// stays empty.
std::optional<std::int64_t> unitsOf(const std::optional<Amount>& amount) {
    return amount ? std::optional<std::int64_t>(amount->units()) : std::nullopt;
}

// The expected value for any input that must be rejected rather than clamped or wrapped.
const std::optional<std::int64_t> Fails = std::nullopt;

} // namespace

class TestAmount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void parseRejects_data();
    void parseRejects();
    void fromDouble_data();
    void fromDouble();
    void doubleRoundTrip();
    void rounding_data();
    void rounding();
    void largestBoxAmountsThroughADouble();
    void texts_data();
    void texts();
};

void TestAmount::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<std::int64_t>>("units");

    // Form.
    QTest::newRow("zero") << "0" << std::optional<std::int64_t>(0);
    // Integers have no negative zero, so a minus sign on any zero still gives 0 units.
    QTest::newRow("minus zero") << "-0.000" << std::optional<std::int64_t>(0);
    QTest::newRow("integer") << "1234" << std::optional<std::int64_t>(12'340'000);
    QTest::newRow("plus sign") << "+12.5" << std::optional<std::int64_t>(125'000);
    QTest::newRow("minus sign") << "-12.5" << std::optional<std::int64_t>(-125'000);
    QTest::newRow("blanks around") << " \t 1234.5678\t " << std::optional<std::int64_t>(12'345'678);
    QTest::newRow("trailing point") << "5." << std::optional<std::int64_t>(50'000);
    QTest::newRow("leading point") << ".5" << std::optional<std::int64_t>(5'000);
    QTest::newRow("signed leading point") << "-.25" << std::optional<std::int64_t>(-2'500);
    // Thirty leading zeros must neither count toward the magnitude nor overflow a digit counter.
    QTest::newRow("leading zeros") << "000000000000000000000000000012.30"
                                   << std::optional<std::int64_t>(123'000);
    QTest::newRow("exponent") << "1.5e3" << std::optional<std::int64_t>(15'000'000);
    QTest::newRow("exponent upper plus") << "25E+2" << std::optional<std::int64_t>(25'000'000);
    // 12345e-8 is 0.00012345, which is 1.2345 units and rounds to 1.
    QTest::newRow("exponent negative") << "12345e-8" << std::optional<std::int64_t>(1);
    QTest::newRow("exponent after point") << "5.e-1" << std::optional<std::int64_t>(5'000);
    QTest::newRow("exponent leading zeros") << "1e-0004" << std::optional<std::int64_t>(1);

    // Rounding to the nearest ten-thousandth, ties to the even neighbour.
    QTest::newRow("below half") << "1.23454999" << std::optional<std::int64_t>(12'345);
    QTest::newRow("above half") << "1.23455001" << std::optional<std::int64_t>(12'346);
    QTest::newRow("tie to even down") << "0.00005" << std::optional<std::int64_t>(0);
    // 0.00015 is exactly 1.5 units, so the tie goes to the even 2; 0.00025 (2.5 units) also goes
    // to 2.
    QTest::newRow("tie to even up") << "0.00015" << std::optional<std::int64_t>(2);
    QTest::newRow("tie to even 0.00025") << "0.00025" << std::optional<std::int64_t>(2);
    QTest::newRow("negative tie") << "-0.00015" << std::optional<std::int64_t>(-2);
    QTest::newRow("negative tie to zero") << "-0.00005" << std::optional<std::int64_t>(0);
    QTest::newRow("tie via exponent") << "25e-5" << std::optional<std::int64_t>(2);
    // A digit twenty places past the tie must still break it, so rounding cannot stop at a fixed
    // number of fraction digits.
    QTest::newRow("just above tie") << "0.00005000000000000000001" << std::optional<std::int64_t>(1);
    QTest::newRow("just below tie") << "0.00004999999999999999999" << std::optional<std::int64_t>(0);
    QTest::newRow("tenth of a unit") << "0.00001" << std::optional<std::int64_t>(0);
    QTest::newRow("nine tenths") << "-0.00009" << std::optional<std::int64_t>(-1);
    QTest::newRow("tie with long zero tail")
        << QStringLiteral("0.00015") + QString(300, QLatin1Char('0')) << std::optional<std::int64_t>(2);
    QTest::newRow("above tie far out") << QStringLiteral("2.00005") + QString(300, QLatin1Char('0')) + u'1'
                                       << std::optional<std::int64_t>(20'001);
    // Four hundred zeros, far beyond any 64-bit value, are cancelled by e-400 to give exactly 7,
    // or 70,000 units. The exponent must be applied to the digit string before any range check.
    QTest::newRow("long integer cancelled by exponent")
        << QStringLiteral("7") + QString(400, QLatin1Char('0')) + QStringLiteral("e-400")
        << std::optional<std::int64_t>(70'000);
    // Two hundred nines make 9999.99… units, which rounds up to a carry into the whole part:
    // 10,000 units, exactly 1.
    QTest::newRow("long fraction") << QStringLiteral("0.") + QString(200, QLatin1Char('9'))
                                   << std::optional<std::int64_t>(10'000);

    // Magnitude.
    QTest::newRow("tiny") << "1e-400" << std::optional<std::int64_t>(0);
    QTest::newRow("zero huge exponent") << "0e400" << std::optional<std::int64_t>(0);
    // An exponent too long for any integer still means "far too small", so the value rounds to 0
    // instead of failing or wrapping.
    QTest::newRow("absurd negative exponent")
        << "9e-99999999999999999999999" << std::optional<std::int64_t>(0);
    QTest::newRow("huge") << "1e400" << Fails;
    QTest::newRow("absurd exponent") << "1e99999999999999999999999" << Fails;
    // 10^15 is 10^19 units, above Max (about 9.22 × 10^18).
    QTest::newRow("10^15") << "1e15" << Fails;
    // 2^64 + 5 units, and exponents of 2^64: no silent wrap to a small value.
    QTest::newRow("2^64 + 5 units") << "1844674407370955.1621" << Fails;
    QTest::newRow("exponent 2^64") << "1e18446744073709551616" << Fails;
    // An exponent of -2^64 must not wrap to 0 and turn the result into 1.
    QTest::newRow("exponent -2^64") << "1e-18446744073709551616" << std::optional<std::int64_t>(0);
    QTest::newRow("largest") << "922337203685477.5807" << std::optional<std::int64_t>(Max);
    // 9223372036854775807e-4 is Max units written whole, with the point moved only by the
    // exponent.
    QTest::newRow("largest via exponent") << "9223372036854775807e-4" << std::optional<std::int64_t>(Max);
    QTest::newRow("rounds down to largest") << "922337203685477.58074999" << std::optional<std::int64_t>(Max);
    QTest::newRow("one past largest") << "922337203685477.5808" << Fails;
    // .58075 is 7807.5 units past the whole part. The tie goes to the even 7808, one past Max, so
    // it fails rather than falling back to Max.
    QTest::newRow("tie past largest") << "922337203685477.58075" << Fails;
    // 922337203685477 whole is Max minus its fractional 5,807 units.
    QTest::newRow("whole below largest") << "922337203685477" << std::optional<std::int64_t>(Max - 5'807);
    QTest::newRow("whole past largest") << "922337203685478" << Fails;
    QTest::newRow("lowest") << "-922337203685477.5808" << std::optional<std::int64_t>(Min);
    // -…58085 is a tie between …5808 and …5809 units. The even neighbour, …5808, is exactly Min,
    // so it is accepted.
    QTest::newRow("tie to lowest") << "-922337203685477.58085" << std::optional<std::int64_t>(Min);
    QTest::newRow("one past lowest") << "-922337203685477.5809" << Fails;
    QTest::newRow("negative largest") << "-922337203685477.5807" << std::optional<std::int64_t>(-Max);
}

void TestAmount::parse() {
    QFETCH(QString, text);
    QFETCH(std::optional<std::int64_t>, units);
    QCOMPARE(unitsOf(Amount::parse(text)), units);
}

void TestAmount::parseRejects_data() {
    QTest::addColumn<QString>("text");
    // Every row here must give no value at all, never a partial read of a leading prefix.
    QTest::newRow("empty") << "";
    QTest::newRow("blanks only") << " \t ";
    QTest::newRow("point only") << ".";
    QTest::newRow("sign only") << "-";
    QTest::newRow("signed point") << "+.";
    QTest::newRow("two signs") << "+-1";
    QTest::newRow("double minus") << "--1";
    QTest::newRow("sign after blank after sign") << "- 1";
    QTest::newRow("trailing sign") << "5-";
    QTest::newRow("two points") << "1.2.3";
    // Only a point separates the fraction, whatever the user's locale.
    QTest::newRow("thousands comma") << "1,000";
    QTest::newRow("decimal comma") << "1,5";
    QTest::newRow("inner blank") << "1 000";
    QTest::newRow("currency") << QStringLiteral("\u00a35");
    QTest::newRow("brackets") << "(5)";
    QTest::newRow("percent") << "5%";
    QTest::newRow("inf") << "inf";
    QTest::newRow("nan") << "nan";
    QTest::newRow("hex") << "0x1A";
    QTest::newRow("exponent without digits") << "1e";
    QTest::newRow("exponent sign only") << "1e+";
    QTest::newRow("exponent only") << "e5";
    QTest::newRow("point and exponent") << ".e5";
    QTest::newRow("fractional exponent") << "1e2.5";
    // Spaces and tabs around the number are allowed (see "blanks around"), but a newline or a
    // no-break space is not.
    QTest::newRow("newline") << "1\n";
    QTest::newRow("no-break space") << QStringLiteral("\u00a01");
    // Only ASCII digits count, even though other scripts' digits are digits in Unicode.
    QTest::newRow("arabic-indic digits") << QStringLiteral("\u0661\u0662");
    QTest::newRow("fullwidth digit") << QStringLiteral("\uff11");
    // The NUL must end parsing with a rejection, not silently cut the text to "1".
    QTest::newRow("embedded nul") << QStringLiteral("1") + QChar(0) + QStringLiteral("2");
}

void TestAmount::parseRejects() {
    QFETCH(QString, text);
    QCOMPARE(unitsOf(Amount::parse(text)), Fails);
}

void TestAmount::fromDouble_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<std::optional<std::int64_t>>("units");

    QTest::newRow("zero") << 0.0 << std::optional<std::int64_t>(0);
    QTest::newRow("minus zero") << -0.0 << std::optional<std::int64_t>(0);
    QTest::newRow("exact binary") << 0.125 << std::optional<std::int64_t>(1'250);
    QTest::newRow("inexact binary") << 1234.5678 << std::optional<std::int64_t>(12'345'678);
    QTest::newRow("inexact negative") << -1234.5678 << std::optional<std::int64_t>(-12'345'678);
    // 0.1 + 0.2 is the double 0.30000000000000004, which still gives 3,000 units.
    QTest::newRow("sum error") << 0.1 + 0.2 << std::optional<std::int64_t>(3'000);
    QTest::newRow("just under a unit") << 0.99999999 << std::optional<std::int64_t>(10'000);
    // Decimal ties of the shortest form go to the even neighbour.
    QTest::newRow("tie down") << 0.00005 << std::optional<std::int64_t>(0);
    QTest::newRow("tie up") << 0.00015 << std::optional<std::int64_t>(2);
    // The shortest decimal of this double is 1234.56785, or 12,345,678.5 units. The tie goes to
    // the even 12,345,678, even though the double itself lies slightly off the tie.
    QTest::newRow("tie with many digits") << 1234.56785 << std::optional<std::int64_t>(12'345'678);
    QTest::newRow("tiny") << 1e-300 << std::optional<std::int64_t>(0);
    // 922337203685477.5 is exact in binary and gives 9,223,372,036,854,775,000 units, which is Max
    // − 807.
    QTest::newRow("large exact") << 922337203685477.5 << std::optional<std::int64_t>(Max - 807);
    QTest::newRow("large negative") << -922337203685477.5 << std::optional<std::int64_t>(-(Max - 807));
    QTest::newRow("1e15") << 1e15 << Fails;
    QTest::newRow("huge") << 1e300 << Fails;
    // NaN and both infinities have no amount and must be rejected.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << Fails;
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << Fails;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << Fails;
}

void TestAmount::fromDouble() {
    QFETCH(double, value);
    QFETCH(std::optional<std::int64_t>, units);
    QCOMPARE(unitsOf(Amount::fromDouble(value)), units);
}

// Every amount below 10^11 keeps its digits through a double and back, and agrees with its text.
void TestAmount::doubleRoundTrip() {
    // A fixed seed means every run checks the same 20,000 amounts. The unsigned arithmetic wraps
    // modulo 2^64 as the language defines.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20'000; ++i) {
        // With an odd multiplier and an odd increment, the lowest bit of state alternates, so the
        // sign taken from it alternates from one amount to the next.
        state = state * 6364136223846793005u + 1442695040888963407u;
        // The remainder keeps the magnitude below 10^15 units. Dropping 11 low bits first avoids
        // the weakest bits of this generator.
        const auto magnitude = static_cast<std::int64_t>((state >> 11) % 1'000'000'000'000'000u);
        const std::int64_t units = (state & 1) ? -magnitude : magnitude;
        const Amount amount = Amount::fromUnits(units);
        const double value = amount.toDouble();
        QCOMPARE(value, static_cast<double>(units) / 10000.0);
        QCOMPARE(unitsOf(Amount::fromDouble(value)), std::optional<std::int64_t>(units));
        // Division truncates toward zero and the remainder takes the sign of units, hence the abs.
        // For -25 units this gives "0" + "." + "0025".
        const QString text = QString::number(units / 10000) + u'.' +
                             QString::number(std::abs(units % 10000)).rightJustified(4, u'0');
        // For -9999 through -1 units the whole part prints as "0" without its sign, so the sign is
        // put back here: -25 units becomes "-0.0025".
        const QString signedText = (units < 0 && units > -10000) ? u'-' + text : text;
        QCOMPARE(unitsOf(Amount::parse(signedText)), std::optional<std::int64_t>(units));
    }
}

void TestAmount::rounding_data() {
    // pence and whole are in units; wholeUnits is a count of wholes; fixed2 is the text at two
    // decimals.
    QTest::addColumn<std::int64_t>("units");
    QTest::addColumn<std::int64_t>("pence");
    QTest::addColumn<std::int64_t>("whole");
    QTest::addColumn<std::int64_t>("wholeUnits");
    QTest::addColumn<QString>("fixed2");

    QTest::newRow("zero") << std::int64_t{0} << std::int64_t{0} << std::int64_t{0} << std::int64_t{0}
                          << "0.00";
    // 0.125 is a pence tie and goes to the even 0.12, while 0.375 goes to 0.38.
    QTest::newRow("0.125") << std::int64_t{1'250} << std::int64_t{1'200} << std::int64_t{0} << std::int64_t{0}
                           << "0.12";
    QTest::newRow("0.375") << std::int64_t{3'750} << std::int64_t{3'800} << std::int64_t{0} << std::int64_t{0}
                           << "0.38";
    QTest::newRow("0.1251") << std::int64_t{1'251} << std::int64_t{1'300} << std::int64_t{0}
                            << std::int64_t{0} << "0.13";
    QTest::newRow("-0.125") << std::int64_t{-1'250} << std::int64_t{-1'200} << std::int64_t{0}
                            << std::int64_t{0} << "-0.12";
    QTest::newRow("-0.135") << std::int64_t{-1'350} << std::int64_t{-1'400} << std::int64_t{0}
                            << std::int64_t{0} << "-0.14";
    QTest::newRow("2.5") << std::int64_t{25'000} << std::int64_t{25'000} << std::int64_t{20'000}
                         << std::int64_t{2} << "2.50";
    QTest::newRow("3.5") << std::int64_t{35'000} << std::int64_t{35'000} << std::int64_t{40'000}
                         << std::int64_t{4} << "3.50";
    // Any remainder past the half breaks a whole tie upward: 2.5001 becomes 3, while 2.5 becomes
    // 2.
    QTest::newRow("2.5001") << std::int64_t{25'001} << std::int64_t{25'000} << std::int64_t{30'000}
                            << std::int64_t{3} << "2.50";
    QTest::newRow("-2.5") << std::int64_t{-25'000} << std::int64_t{-25'000} << std::int64_t{-20'000}
                          << std::int64_t{-2} << "-2.50";
    QTest::newRow("-3.5") << std::int64_t{-35'000} << std::int64_t{-35'000} << std::int64_t{-40'000}
                          << std::int64_t{-4} << "-3.50";
    QTest::newRow("-0.4999") << std::int64_t{-4'999} << std::int64_t{-5'000} << std::int64_t{0}
                             << std::int64_t{0} << "-0.50";
    QTest::newRow("1234.5") << std::int64_t{12'345'000} << std::int64_t{12'345'000}
                            << std::int64_t{12'340'000} << std::int64_t{1'234} << "1234.50";
    QTest::newRow("1234567.899") << std::int64_t{12'345'678'990} << std::int64_t{12'345'679'000}
                                 << std::int64_t{12'345'680'000} << std::int64_t{1'234'568} << "1234567.90";
    QTest::newRow("0.0099") << std::int64_t{99} << std::int64_t{100} << std::int64_t{0} << std::int64_t{0}
                            << "0.01";
    // Small negatives that round to nothing print without a sign.
    QTest::newRow("-0.004") << std::int64_t{-40} << std::int64_t{0} << std::int64_t{0} << std::int64_t{0}
                            << "0.00";
    QTest::newRow("-0.005 tie") << std::int64_t{-50} << std::int64_t{0} << std::int64_t{0} << std::int64_t{0}
                                << "0.00";
    QTest::newRow("-0.015 tie") << std::int64_t{-150} << std::int64_t{-200} << std::int64_t{0}
                                << std::int64_t{0} << "-0.02";
    // At the ends of the range a whole rounding that would leave it stays on the nearer whole inside.
    QTest::newRow("largest") << Max << Max - 7 << Max - 5'807 << std::int64_t{922'337'203'685'478}
                             << "922337203685477.58";
    QTest::newRow("lowest") << Min << Min + 8 << Min + 5'808 << std::int64_t{-922'337'203'685'478}
                            << "-922337203685477.58";
    QTest::newRow("negative largest")
        << -Max << -Max + 7 << -Max + 5'807 << std::int64_t{-922'337'203'685'478} << "-922337203685477.58";
}

void TestAmount::rounding() {
    QFETCH(std::int64_t, units);
    QFETCH(std::int64_t, pence);
    QFETCH(std::int64_t, whole);
    QFETCH(std::int64_t, wholeUnits);
    QFETCH(QString, fixed2);

    // fromUnits takes the count as given, so values reaching Min and Max are tested without going
    // through the parser.
    const Amount amount = Amount::fromUnits(units);
    QCOMPARE(amount.roundedToPence().units(), pence);
    QCOMPARE(amount.roundedToWhole().units(), whole);
    QCOMPARE(amount.wholeUnits(), wholeUnits);
    QCOMPARE(amount.toFixed2(), fixed2);
    // The printed form reads back as the pence value.
    QCOMPARE(unitsOf(Amount::parse(fixed2)), std::optional<std::int64_t>(pence));
}

// The database keeps box values as doubles. Every amount the tax authority allows in a box has at
// most 15 significant digits (13 before the point, 2 after), so the shortest decimal of its double
// reads back as the same amount, and the text the companies tab shows is the amount itself.
void TestAmount::largestBoxAmountsThroughADouble() {
    const QLocale c = QLocale::c();
    for (const char* text : {"9999999999999.99", "-9999999999999.99", "9999999999999", "-9999999999999",
                             "1234567890123.45", "0.01", "-0.01", "99999999999.9999"}) {
        // Each listed text lies within the range, so parse is expected to give a value here.
        const Amount amount = *Amount::parse(QString::fromLatin1(text));
        const std::optional<Amount> back = Amount::fromDouble(amount.toDouble());
        QVERIFY2(back && *back == amount, text);
        // With the C locale the editable text is the shortest exact form: no grouping, and no
        // trailing ".00" on whole amounts.
        QCOMPARE(core::editableText(*back, c), QString::fromLatin1(text));
    }
}

void TestAmount::texts_data() {
    QTest::addColumn<QString>("amount");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("money");
    QTest::addColumn<QString>("whole");
    QTest::addColumn<QString>("editable");

    // The notation of receipts and messages (no locale given), then the user's.
    QTest::newRow("plain") << "1234567.125"
                           << ""
                           << "1,234,567.12"
                           << "1,234,567"
                           << "";
    QTest::newRow("plain negative") << "-1234.5"
                                    << ""
                                    << "-1,234.50"
                                    << "-1,234"
                                    << "";
    QTest::newRow("plain small negative") << "-0.004"
                                          << ""
                                          << "0.00"
                                          << "0"
                                          << "";
    // Trailing zeros are dropped in the editable text, and four decimals are kept when present.
    QTest::newRow("C editable") << "-1234.5600"
                                << "C"
                                << "-1234.56"
                                << "-1234"
                                << "-1234.56";
    QTest::newRow("C editable four decimals") << "0.1234"
                                              << "C"
                                              << "0.12"
                                              << "0"
                                              << "0.1234";
    // Zero never carries a sign in any of the three texts.
    QTest::newRow("C editable zero") << "-0"
                                     << "C"
                                     << "0.00"
                                     << "0"
                                     << "0";
    // The editable text uses the locale's decimal comma but no group separators.
    QTest::newRow("German") << "-9999999999999.99"
                            << "de_DE"
                            << "-9.999.999.999.999,99"
                            << "-9.999.999.999.999"
                            << "-9999999999999,99";
    QTest::newRow("English") << "1000.1"
                             << "en_GB"
                             << "1,000.10"
                             << "1,000"
                             << "1000.1";
}

void TestAmount::texts() {
    QFETCH(QString, amount);
    QFETCH(QString, locale);
    QFETCH(QString, money);
    QFETCH(QString, whole);
    QFETCH(QString, editable);

    const Amount value = *Amount::parse(amount);
    // Division by Amount::Scale truncates toward zero, so -1234.5 gives -1234 and -0.004 gives 0,
    // as the "whole" column expects.
    const std::int64_t units = value.units() / Amount::Scale;
    // An empty locale column selects the overloads without a locale. Those rows leave the editable
    // column empty, and it is not checked for them.
    if (locale.isEmpty()) {
        QCOMPARE(core::moneyText(value), money);
        QCOMPARE(core::wholeText(units), whole);
        return;
    }
    const QLocale l(locale);
    QCOMPARE(core::moneyText(value, l), money);
    QCOMPARE(core::wholeText(units, l), whole);
    QCOMPARE(core::editableText(value, l), editable);
}

// The tests need no application object or event loop. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestAmount)
#include "test_amount.moc"
