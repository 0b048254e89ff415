#pragma once

#include <QString>

class QLocale;

namespace core {

/// The text as a single-quoted SQL literal, inner quotes doubled.
QString sqlLiteral(const QString& text);

/// Every character other than A-Z a-z 0-9 - . _ as "%" and upper-case hex of its UTF-8 bytes.
QString percentEncode(const QString& text);

/// A number in plain decimal as workbooks and the database write it (an optional minus, digits, at
/// most one full stop) in the locale's signs for the decimal point and the minus: 8496,3 under a
/// decimal comma. Any other text is returned as it is.
QString inUserNotation(const QString& plainDecimal, const QLocale& locale);
/// Its inverse for what a user types: a number in the locale's signs (an optional minus, digits with
/// at most one decimal point, an optional exponent) as workbooks read numbers, with a full stop and a
/// plain minus: 8496,3 under a decimal comma is 8496.3. Any other text is returned as it is.
QString fromUserNotation(const QString& typed, const QLocale& locale);

/// A cell's address as a spreadsheet shows it, from zero-based row and column: "C6" for row 5,
/// column 2; "AA1" for column 26. Empty for a negative row or column.
QString cellAddress(qint64 row, qint64 column);

} // namespace core
