/*
 * Converts between dates and two day counts from 30 December 1899, and reads and writes date
 * texts. The stored count's whole part runs backwards before day zero while its fraction stays the
 * time of day. The spreadsheet serial date runs on without a break. The stored count goes through
 * QDate and QTime. The serial date goes through the two civil-calendar routines, which count days
 * since 1 January 1970 and meet the serial count at SerialEpoch.
 */
#include "core/dates.h"

#include "core/amount.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace core {

namespace {

constexpr qint64 MsPerDay = 86'400'000;
// Far beyond any calendar date in use; keeps the millisecond arithmetic inside qint64.
constexpr double DayCountLimit = 1e9;

QDate dayZero() {
    return QDate(1899, 12, 30);
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// An empty part is refused here, so "2024--05" never reaches toInt.
bool allDigits(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

// Gives days since 1 January 1970 for a Gregorian date. Taking one off the year for January and
// February makes the year start in March, so a leap day falls at its end and the day-of-year
// formula needs no leap test. Negative years are floored into blocks of 400 years.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil. It splits days since 1 January 1970 into year, month and day, turning
// March-based months back into January-based ones and moving January and February on into the next
// year.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Day 0 of the serial count, 30 December 1899, in days since 1 January 1970.
const std::int64_t SerialEpoch = daysFromCivil(1899, 12, 30);

} // namespace

// Before day zero the whole part counts days backwards and the fraction still counts the time of
// day forwards, so 29 December 1899 06:00 is -1.25.
double toDayCount(const QDateTime& local) {
    if (!local.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    // The date-time is converted first, so that a UTC or offset date-time counts by the local
    // calendar day and clock.
    const QDateTime dt = local.toLocalTime();
    const auto days = static_cast<double>(dayZero().daysTo(dt.date()));
    const double fraction =
        static_cast<double>(dt.time().msecsSinceStartOfDay()) / static_cast<double>(MsPerDay);
    return days < 0 ? days - fraction : days + fraction;
}

QDateTime fromDayCount(double days) {
    // NaN, infinity and counts beyond the limit give an invalid QDateTime instead of overflowing
    // the millisecond arithmetic.
    if (!std::isfinite(days) || std::fabs(days) >= DayCountLimit)
        return QDateTime();
    // Truncating towards zero mirrors toDayCount: -1.25 splits into day -1 and fraction 0.25,
    // which is 21,600,000 ms, so the result is 29 December 1899 06:00.
    const double whole = std::trunc(days);
    const double fraction = std::fabs(days - whole); // exact
    qint64 ms = std::llround(fraction * static_cast<double>(MsPerDay));
    auto dayOffset = static_cast<qint64>(whole);
    // For 2.9999999999 the fraction rounds to 86,400,000 ms, which QTime cannot hold, so the
    // result becomes midnight of day 3.
    if (ms >= MsPerDay) { // rounded up to the next midnight
        ms -= MsPerDay;
        ++dayOffset;
    }
    return QDateTime(dayZero().addDays(dayOffset), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

double roundDayCount4(double days) {
    // The shortest decimal form of the count, rounded exactly like an amount of four decimals.
    const auto rounded = Amount::fromDouble(days);
    // A count that cannot be made an amount comes back unrounded.
    return rounded ? rounded->toDouble() : days;
}

std::optional<QDate> parseDashedDate(const QString& text) {
    // Only "-" separates the parts. The size and digit checks accept "2024-3-7" and "2024-03-07"
    // but refuse "24-3-7", "2024-003-7" and "2024-3-7 ".
    const QStringList parts = text.split(QLatin1Char('-'));
    if (parts.size() != 3 || parts.at(0).size() != 4 || parts.at(1).size() > 2 || parts.at(2).size() > 2 ||
        !allDigits(parts.at(0)) || !allDigits(parts.at(1)) || !allDigits(parts.at(2)))
        return std::nullopt;
    const QDate date(parts.at(0).toInt(), parts.at(1).toInt(), parts.at(2).toInt());
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

QString isoDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> parseIsoDate(const QString& text) {
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return std::nullopt;
    // Reads count digits starting at from, or gives -1 as soon as one is not an ASCII digit, so
    // "2024-0a-01" is refused.
    auto number = [&](qsizetype from, qsizetype count) {
        int value = 0;
        for (qsizetype i = from; i < from + count; ++i) {
            if (!isAsciiDigit(text[i]))
                return -1;
            value = value * 10 + (text[i].unicode() - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year < 0 || month < 0 || day < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

QString displayDate(const QDate& date) {
    return date.toString(QStringLiteral("dd-MM-yyyy"));
}

double serialDate(int year, int month, int day, int hour, int minute, double second) {
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(std::clamp(month, 1, 12)),
                                            static_cast<unsigned>(std::clamp(day, 1, 31))) -
                              SerialEpoch;
    // The time is added as a fraction of 86,400 seconds with no limits, so hour 25 moves into the
    // next day.
    return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

QString serialDateText(double serial) {
    if (!std::isfinite(serial) || std::abs(serial) > 3e6)
        return QStringLiteral("#VALUE!");
    // Flooring, unlike fromDayCount's truncation, keeps the fraction as the time of day for
    // negative serials: -0.75 floors to day -1 with 21,600 seconds, which is 29 December 1899
    // 06:00:00.
    auto days = static_cast<std::int64_t>(std::floor(serial));
    auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400.0));
    // A fraction that rounds to a whole day, such as 0.999999, becomes midnight of the next day.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    int year = 0, month = 0, day = 0;
    civilFromDays(days + SerialEpoch, year, month, day);
    char buffer[40];
    if (seconds == 0) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                      static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    }
    return QString::fromLatin1(buffer);
}

} // namespace core
