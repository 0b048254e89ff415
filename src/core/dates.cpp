#include "core/dates.h"

#include "core/amount.h"

#include <cmath>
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

} // namespace

// Before day zero the whole part counts days backwards and the fraction still counts the time of
// day forwards, so 29 December 1899 06:00 is -1.25.
double toDayCount(const QDateTime& local) {
    if (!local.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    const QDateTime dt = local.toLocalTime();
    const auto days = static_cast<double>(dayZero().daysTo(dt.date()));
    const double fraction =
        static_cast<double>(dt.time().msecsSinceStartOfDay()) / static_cast<double>(MsPerDay);
    return days < 0 ? days - fraction : days + fraction;
}

QDateTime fromDayCount(double days) {
    if (!std::isfinite(days) || std::fabs(days) >= DayCountLimit)
        return QDateTime();
    const double whole = std::trunc(days);
    const double fraction = std::fabs(days - whole); // exact
    qint64 ms = std::llround(fraction * static_cast<double>(MsPerDay));
    auto dayOffset = static_cast<qint64>(whole);
    if (ms >= MsPerDay) { // rounded up to the next midnight
        ms -= MsPerDay;
        ++dayOffset;
    }
    return QDateTime(dayZero().addDays(dayOffset), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)));
}

double roundDayCount4(double days) {
    // The shortest decimal form of the count, rounded exactly like an amount of four decimals.
    const auto rounded = Amount::fromDouble(days);
    return rounded ? rounded->toDouble() : days;
}

QString isoDate(const QDate& date) {
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

std::optional<QDate> parseIsoDate(const QString& text) {
    if (text.size() != 10 || text[4] != QLatin1Char('-') || text[7] != QLatin1Char('-'))
        return std::nullopt;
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

} // namespace core
