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

/// "yyyy-mm-dd".
QString isoDate(const QDate& date);
/// Reads "yyyy-mm-dd" (exactly that form); empty when the text is no such date.
std::optional<QDate> parseIsoDate(const QString& text);
/// "dd-MM-yyyy", the display form of dates in pickers and grids.
QString displayDate(const QDate& date);

} // namespace core
