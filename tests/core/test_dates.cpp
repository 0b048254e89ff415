/*
 * Tests the conversion between QDateTime and a fractional day count whose zero is midnight
 * 1899-12-30, in both directions. It also covers the spreadsheet serial number built from date and
 * time parts and its text form, rounding of the day count to four decimals, the ISO and display
 * date forms, and strict ISO parsing. Each _data slot fills a table that QFETCH reads row by row
 * in the slot of the same name. Expected values are either exact in binary or chosen to sit a set
 * fraction of a millisecond from an exact time.
 */
#include "core/dates.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

// Registering std::optional<QDate> as a metatype is what lets parseIsoDate_data use it as a column
// type and lets QFETCH read it back.
Q_DECLARE_METATYPE(std::optional<QDate>)

template <> char* QTest::toString(const std::optional<QDate>& date) {
    // QTest prints this text when a comparison of two optional dates fails, and frees it
    // afterwards with delete[], so it must be a heap copy from qstrdup; an empty optional shows as
    // (none).
    return qstrdup(date ? date->toString(Qt::ISODate).toLatin1().constData() : "(none)");
}

namespace {

// Builds a QDateTime with the default local-time spec, so every expected value in these tables is
// wall-clock time on the machine running the tests; time parts left out default to midnight.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms));
}

// One millisecond as a fraction of a day (86,400,000 ms per day), used to place a value a chosen
// part of a millisecond away from an exact time.
constexpr double MsInDays = 1.0 / 86'400'000.0;

} // namespace

class TestDates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dayCount_data();
    void dayCount();
    void fromDayCountRounds_data();
    void fromDayCountRounds();
    void fromDayCountRejects();
    void dayCountRoundTrip();
    void roundDayCount4_data();
    void roundDayCount4();
    void formats();
    void serialDate_data();
    void serialDate();
    void serialDateTextRejects();
    void parseIsoDate_data();
    void parseIsoDate();
};

// Both directions on values that are exact in binary.
void TestDates::dayCount_data() {
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<double>("days");

    QTest::newRow("day zero") << local(1899, 12, 30) << 0.0;
    QTest::newRow("day zero evening") << local(1899, 12, 30, 18) << 0.75;
    // Day zero is 1899-12-30, so 12-31 is day 1 and 1900-01-01 is day 2.
    QTest::newRow("1900-01-01") << local(1900, 1, 1) << 2.0;
    QTest::newRow("2000-01-01 06:00") << local(2000, 1, 1, 6) << 36526.25;
    QTest::newRow("2019-04-01 12:00") << local(2019, 4, 1, 12) << 43556.5;
    QTest::newRow("2019-04-01 00:00") << local(2019, 4, 1) << 43556.0;
    QTest::newRow("leap day 2020") << local(2020, 2, 29, 3) << 43890.125;
    // Before day zero the fraction still counts forward from midnight.
    QTest::newRow("1899-12-29 06:00") << local(1899, 12, 29, 6) << -1.25;
}

// The spreadsheet's serial count and the stored day count agree from day zero on; before it the serial
// count runs on without a break while the stored count keeps the time of day counting forward.
void TestDates::serialDate_data() {
    QTest::addColumn<QDateTime>("dateTime");
    QTest::addColumn<double>("serial");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("dayCount");

    QTest::newRow("day zero") << local(1899, 12, 30) << 0.0 << "1899-12-30" << 0.0;
    QTest::newRow("day zero evening") << local(1899, 12, 30, 18) << 0.75 << "1899-12-30 18:00:00" << 0.75;
    QTest::newRow("the day before") << local(1899, 12, 29) << -1.0 << "1899-12-29" << -1.0;
    // The serial -0.75 is day -1 plus a quarter day. The stored count -1.25 puts the whole day -1
    // in the sign and adds the quarter in magnitude, and fromDayCount reads 06:00 back from it.
    QTest::newRow("the day before, 06:00")
        << local(1899, 12, 29, 6) << -0.75 << "1899-12-29 06:00:00" << -1.25;
    // The same rule far back: serial -36462.5 is -36463 + 0.5 and the stored count is -36463 -
    // 0.5, both meaning noon.
    QTest::newRow("1800-03-01 12:00")
        << local(1800, 3, 1, 12) << -36462.5 << "1800-03-01 12:00:00" << -36463.5;
    // Counting from 1899-12-30, 1900-01-31 is day 32 and 1900-02-28 is day 60, so 1 March is 61
    // with no 29 February 1900 between them.
    QTest::newRow("1900-02-28") << local(1900, 2, 28) << 60.0 << "1900-02-28" << 60.0;
    QTest::newRow("1900-03-01 (1900 no leap year)") << local(1900, 3, 1) << 61.0 << "1900-03-01" << 61.0;
    QTest::newRow("leap day 2000") << local(2000, 2, 29) << 36585.0 << "2000-02-29" << 36585.0;
    // serialDate takes whole seconds, so 23:59:59 is 86399 of the 86400 seconds in the day.
    QTest::newRow("leap day 2024, 23:59:59") << local(2024, 2, 29, 23, 59, 59) << 45351.0 + 86399.0 / 86400.0
                                             << "2024-02-29 23:59:59" << 45351.0 + 86399.0 / 86400.0;
    QTest::newRow("2100-03-01 (2100 no leap year)")
        << local(2100, 3, 1) << 73110.0 << "2100-03-01" << 73110.0;
}

void TestDates::serialDate() {
    QFETCH(QDateTime, dateTime);
    QFETCH(double, serial);
    QFETCH(QString, text);
    QFETCH(double, dayCount);
    const QDate d = dateTime.date();
    const QTime t = dateTime.time();
    // Each row is checked four ways: parts to serial, serial to text, and the stored count in both
    // directions, so the two conventions are pinned side by side.
    QCOMPARE(core::serialDate(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()), serial);
    QCOMPARE(core::serialDateText(serial), text);
    QCOMPARE(core::toDayCount(dateTime), dayCount);
    QCOMPARE(core::fromDayCount(dayCount), dateTime);
}

void TestDates::serialDateTextRejects() {
    QCOMPARE(core::serialDateText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("#VALUE!"));
    QCOMPARE(core::serialDateText(std::numeric_limits<double>::infinity()), QStringLiteral("#VALUE!"));
    // A serial just over three million is refused like NaN and infinity.
    QCOMPARE(core::serialDateText(3e6 + 1), QStringLiteral("#VALUE!"));
    // A time that rounds up to midnight is the next day.
    QCOMPARE(core::serialDateText(1.0 - 0.1 / 86400.0), QStringLiteral("1899-12-31"));
}

void TestDates::dayCount() {
    QFETCH(QDateTime, dateTime);
    QFETCH(double, days);
    QCOMPARE(core::toDayCount(dateTime), days);
    // The reverse direction needs exact QDateTime equality, milliseconds included.
    QCOMPARE(core::fromDayCount(days), dateTime);
}

void TestDates::fromDayCountRounds_data() {
    QTest::addColumn<double>("days");
    QTest::addColumn<QDateTime>("dateTime");

    // fromDayCount rounds to the nearest millisecond: 0.4 ms past noon gives noon, and 0.6 ms
    // gives 12:00:00.001.
    QTest::newRow("0.4 ms rounds down") << 43556.5 + 0.4 * MsInDays << local(2019, 4, 1, 12);
    QTest::newRow("0.6 ms rounds up") << 43556.5 + 0.6 * MsInDays << local(2019, 4, 1, 12, 0, 0, 1);
    QTest::newRow("just before noon") << 43556.5 - 0.6 * MsInDays << local(2019, 4, 1, 11, 59, 59, 999);
    QTest::newRow("last millisecond") << 43557.0 - 1.2 * MsInDays << local(2019, 4, 1, 23, 59, 59, 999);
    // Being 0.2 ms short of the next whole day rounds up to its midnight, so the date moves on to
    // 2 April.
    QTest::newRow("carries to next midnight") << 43557.0 - 0.2 * MsInDays << local(2019, 4, 2);
    QTest::newRow("17:45:30.250") << 43556.0 + (17 * 3600 + 45 * 60 + 30.25) / 86400.0
                                  << local(2019, 4, 1, 17, 45, 30, 250);
}

void TestDates::fromDayCountRounds() {
    QFETCH(double, days);
    QFETCH(QDateTime, dateTime);
    QCOMPARE(core::fromDayCount(days), dateTime);
}

void TestDates::fromDayCountRejects() {
    QVERIFY(!core::fromDayCount(std::numeric_limits<double>::quiet_NaN()).isValid());
    QVERIFY(!core::fromDayCount(std::numeric_limits<double>::infinity()).isValid());
    // 1e300 days is finite but far past any date QDateTime holds, so the result must still be
    // invalid.
    QVERIFY(!core::fromDayCount(1e300).isValid());
    // The other way, an invalid QDateTime gives NaN as its day count.
    QVERIFY(std::isnan(core::toDayCount(QDateTime())));
}

// Any millisecond over a wide span reads back unchanged.
void TestDates::dayCountRoundTrip() {
    const QDate first(1900, 3, 1);
    // A fixed seed and a 32-bit linear congruential step, whose unsigned arithmetic wraps modulo
    // 2^32, give the same 5,000 cases on every run, so a failure can be repeated.
    std::uint32_t state = 12345;
    for (int i = 0; i < 5'000; ++i) {
        state = state * 1664525u + 1013904223u;
        // Up to 80,000 days after 1900-03-01, about 219 years.
        const QDate date = first.addDays(static_cast<qint64>(state % 80'000));
        state = state * 1664525u + 1013904223u;
        // 04:00 to 23:59:59.999 keeps clear of daylight-saving gaps.
        const int ms = 4 * 3'600'000 + static_cast<int>(state % (20u * 3'600'000u));
        const QDateTime dateTime(date, QTime::fromMSecsSinceStartOfDay(ms));
        QCOMPARE(core::fromDayCount(core::toDayCount(dateTime)), dateTime);
    }
}

void TestDates::roundDayCount4_data() {
    QTest::addColumn<double>("days");
    QTest::addColumn<double>("rounded");

    QTest::newRow("already four") << 43556.1234 << 43556.1234;
    QTest::newRow("down") << 43556.123449 << 43556.1234;
    QTest::newRow("up") << 43556.12345001 << 43556.1235;
    // 43556.12345 is written halfway between .1234 and .1235, and is expected to go to the even
    // last digit.
    QTest::newRow("tie to even") << 43556.12345 << 43556.1234;
    QTest::newRow("carry into whole day") << 43556.99996 << 43557.0;
    // One millisecond is about 0.0000116 of a day, below the fourth decimal, so it disappears.
    QTest::newRow("one millisecond") << 43556.5 + MsInDays << 43556.5;
    // Negative counts round on their magnitude: the fifth decimal 5 followed by 6 pushes -1.23456
    // to -1.2346.
    QTest::newRow("before day zero") << -1.23456 << -1.2346;
}

void TestDates::roundDayCount4() {
    QFETCH(double, days);
    QFETCH(double, rounded);
    QCOMPARE(core::roundDayCount4(days), rounded);
}

void TestDates::formats() {
    QCOMPARE(core::isoDate(QDate(2019, 4, 1)), QStringLiteral("2019-04-01"));
    // Years below 1000 are zero-padded to four digits.
    QCOMPARE(core::isoDate(QDate(987, 12, 31)), QStringLiteral("0987-12-31"));
    // The display form is day-month-year with dashes.
    QCOMPARE(core::displayDate(QDate(2019, 4, 1)), QStringLiteral("01-04-2019"));
    QCOMPARE(core::displayDate(QDate(2020, 12, 9)), QStringLiteral("09-12-2020"));
    // An invalid date gives an empty string in both forms.
    QVERIFY(core::isoDate(QDate()).isEmpty());
    QVERIFY(core::displayDate(QDate()).isEmpty());
}

void TestDates::parseIsoDate_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QDate>>("date");

    const std::optional<QDate> none;
    QTest::newRow("plain") << "2019-04-01" << std::optional<QDate>(QDate(2019, 4, 1));
    QTest::newRow("leap day") << "2020-02-29" << std::optional<QDate>(QDate(2020, 2, 29));
    QTest::newRow("leap day 2000") << "2000-02-29" << std::optional<QDate>(QDate(2000, 2, 29));
    QTest::newRow("year end") << "1999-12-31" << std::optional<QDate>(QDate(1999, 12, 31));
    QTest::newRow("not a leap year") << "2019-02-29" << none;
    QTest::newRow("1900 not a leap year") << "1900-02-29" << none;
    QTest::newRow("30 February") << "2019-02-30" << none;
    QTest::newRow("31 April") << "2019-04-31" << none;
    QTest::newRow("month 13") << "2019-13-01" << none;
    QTest::newRow("month 0") << "2019-00-10" << none;
    QTest::newRow("day 0") << "2019-04-00" << none;
    // Year 0 is refused even though the text is well formed.
    QTest::newRow("year 0") << "0000-01-01" << none;
    QTest::newRow("single digits") << "2019-2-3" << none;
    // The padding blank makes ten characters but is not a digit, so the text fails; input is not
    // trimmed.
    QTest::newRow("short day padded") << "2019-02-3 " << none;
    QTest::newRow("trailing text") << "2019-04-01x" << none;
    QTest::newRow("trailing time") << "2019-04-01T00:00:00" << none;
    QTest::newRow("leading blank") << " 2019-04-01" << none;
    QTest::newRow("slashes") << "2019/04/01" << none;
    QTest::newRow("display form") << "01-04-2019" << none;
    QTest::newRow("no separators") << "20190401" << none;
    QTest::newRow("signed year") << "+019-04-01" << none;
    QTest::newRow("signed month") << "2019-+4-01" << none;
    // Only ASCII digits count; digits from other scripts fail even where their value would make a
    // valid date.
    QTest::newRow("arabic-indic digits") << QStringLiteral("\u0662\u0660\u0661\u0669-04-01") << none;
    QTest::newRow("empty") << "" << none;
}

void TestDates::parseIsoDate() {
    QFETCH(QString, text);
    QFETCH(std::optional<QDate>, date);
    QCOMPARE(core::parseIsoDate(text), date);
    // Every accepted text must come back unchanged from isoDate, so parsing and formatting are
    // exact inverses on valid input.
    if (date)
        QCOMPARE(core::isoDate(*date), text);
}

// No application object is created; these tests use only non-GUI value types.
QTEST_APPLESS_MAIN(TestDates)
#include "test_dates.moc"
