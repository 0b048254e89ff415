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

} // namespace core
