#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace core {

/// Local date-time to a day count since 30 December 1899, the time of day as fraction.
double toDayCount(const QDateTime& local);
/// Day count since 30 December 1899 (fraction = time of day) to a local date-time, to the millisecond.
QDateTime fromDayCount(double days);
/// Day count rounded to four decimals of a day.
double roundDayCount4(double days);

/// The spreadsheet's serial date: days since 30 December 1899 counted on without a break, the time of
/// day as fraction, so that before day zero 29 December 1899 06:00 is -0.75 (where the stored day
/// count above says -1.25). Month and day are clamped to 1-12 and 1-31 (31 February is 3 March).
double serialDate(int year, int month, int day, int hour, int minute, double second);
/// A serial date as "yyyy-mm-dd", with " hh:mm:ss" when it is not midnight (to the nearest second);
/// "#VALUE!" when it is not finite or beyond some 8,000 years.
QString serialDateText(double serial);

/// "yyyy-mm-dd".
QString isoDate(const QDate& date);
/// Reads "yyyy-mm-dd" (exactly that form); empty when the text is no such date.
std::optional<QDate> parseIsoDate(const QString& text);
/// Reads "yyyy-m-d": four digits of year, one or two of month and of day, joined by "-"; empty when
/// the text is no such date.
std::optional<QDate> parseDashedDate(const QString& text);
/// "dd-MM-yyyy", the display form of dates in pickers and grids.
QString displayDate(const QDate& date);

} // namespace core
