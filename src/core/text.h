#pragma once

#include <QString>

namespace core {

/// The text as a single-quoted SQL literal, inner quotes doubled.
QString sqlLiteral(const QString& text);

/// Every character other than A-Z a-z 0-9 - . _ as "%" and upper-case hex of its UTF-8 bytes.
QString percentEncode(const QString& text);

} // namespace core
