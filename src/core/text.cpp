/*
 * Holds text helpers: SQL quoting, percent-encoding, converting numbers between plain decimal and
 * a locale's decimal point and minus sign, and spreadsheet cell addresses. The functions keep no
 * state. Each notation converter returns its input untouched when it is not a number of the
 * expected shape.
 */
#include "core/text.h"

#include <QLocale>

namespace core {

QString sqlLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (QChar c : text) {
        // Doubling each quote keeps the text inside the literal: O'Brien becomes 'O''Brien'.
        if (c == QLatin1Char('\''))
            out += QLatin1Char('\'');
        out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString percentEncode(const QString& text) {
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    const QByteArray bytes = text.toUtf8();
    out.reserve(bytes.size() * 3);
    // Works on UTF-8 bytes, so a space becomes %20 and each byte of a multi-byte character gets
    // its own %XX.
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                           b == '-' || b == '.' || b == '_';
        if (plain) {
            out += QLatin1Char(static_cast<char>(b));
        } else {
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0xF]);
        }
    }
    return out;
}

namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

/// Whether the text is an optional minus, digits, and at most one full stop among them.
bool isPlainDecimal(QStringView text) {
    if (text.startsWith(QLatin1Char('-')))
        text = text.mid(1);
    // Requiring a digit refuses "-" and "." on their own, while ".5" and "5." pass.
    bool digits = false;
    bool point = false;
    for (const QChar c : text) {
        if (isDigit(c))
            digits = true;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            return false;
    }
    return digits;
}

} // namespace

QString inUserNotation(const QString& plainDecimal, const QLocale& locale) {
    if (!isPlainDecimal(plainDecimal))
        return plainDecimal;
    QString shown = plainDecimal;
    shown.replace(QLatin1Char('.'), locale.decimalPoint());
    if (shown.startsWith(QLatin1Char('-')))
        shown.replace(0, 1, locale.negativeSign());
    return shown;
}

QString fromUserNotation(const QString& typed, const QLocale& locale) {
    const QString point = locale.decimalPoint();
    const QString minus = locale.negativeSign();
    // Under these signs the typed text is already in workbook form, so it comes back as it is,
    // even when it is not a number.
    if (point == QStringLiteral(".") && minus == QStringLiteral("-"))
        return typed;
    QStringView rest(typed);
    QString number;
    if (rest.startsWith(minus)) {
        number += QLatin1Char('-');
        rest = rest.mid(minus.size());
    }
    bool digits = false;
    while (!rest.isEmpty() && isDigit(rest.front())) {
        number += rest.front();
        rest = rest.mid(1);
        digits = true;
    }
    if (rest.startsWith(point)) {
        number += QLatin1Char('.');
        rest = rest.mid(point.size());
        while (!rest.isEmpty() && isDigit(rest.front())) {
            number += rest.front();
            rest = rest.mid(1);
            digits = true;
        }
    }
    // A lone minus or point, or an empty string, is handed back unchanged.
    if (!digits)
        return typed;
    if (!rest.isEmpty() && (rest.front() == QLatin1Char('e') || rest.front() == QLatin1Char('E'))) {
        number += QLatin1Char('e');
        rest = rest.mid(1);
        if (!rest.isEmpty() && (rest.front() == QLatin1Char('+') || rest.front() == QLatin1Char('-'))) {
            number += rest.front();
            rest = rest.mid(1);
        } else if (rest.startsWith(minus)) {
            // The exponent's sign may be the plain one or the locale's minus.
            number += QLatin1Char('-');
            rest = rest.mid(minus.size());
        }
        bool exponent = false;
        while (!rest.isEmpty() && isDigit(rest.front())) {
            number += rest.front();
            rest = rest.mid(1);
            exponent = true;
        }
        if (!exponent)
            return typed;
    }
    // Anything left over returns the text as typed. Under a decimal comma, "1.234,5" comes back as
    // typed because of its grouping, while "1,5e3" gives "1.5e3".
    return rest.isEmpty() ? number : typed;
}

QString cellAddress(qint64 row, qint64 column) {
    if (row < 0 || column < 0)
        return QString();
    QString letters;
    // Letters are bijective base 26 with no zero digit, hence the n - 1 at each step: column 27
    // gives n = 28, letter B, then n = 1, letter A, so "AB".
    for (qint64 n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(QLatin1Char(char('A' + (n - 1) % 26)));
    return letters + QString::number(row + 1);
}

} // namespace core
