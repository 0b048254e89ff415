#include "template/cell_value.h"

#include "template/workbook.h"

#include <limits>

namespace tmpl {

namespace {

void removeFirst(QString& text, QChar c) {
    const qsizetype at = text.indexOf(c);
    if (at >= 0)
        text.remove(at, 1);
}

} // namespace

std::optional<core::Amount> amountOfText(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    if (const auto plain = core::Amount::parse(text))
        return plain;
    QString cleaned = text;
    removeFirst(cleaned, QLatin1Char(','));
    removeFirst(cleaned, QLatin1Char('#'));
    removeFirst(cleaned, QLatin1Char(')'));
    const qsizetype open = cleaned.indexOf(QLatin1Char('('));
    if (open >= 0)
        cleaned[open] = QLatin1Char('-');
    removeFirst(cleaned, QLatin1Char('$'));
    removeFirst(cleaned, QChar(0x00A3));
    if (const auto accounting = core::Amount::parse(cleaned))
        return accounting->roundedToPence();
    return std::nullopt;
}

std::optional<core::Amount> GetCellValue(const Workbook& workbook, qint64 sheet, qint64 row, qint64 column) {
    constexpr qint64 Max = std::numeric_limits<int>::max();
    if (sheet < 0 || row < 0 || column < 0 || sheet > Max || row > Max || column > Max)
        return std::nullopt;
    const int s = static_cast<int>(sheet);
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    if (s >= workbook.sheetCount() || !workbook.hasCell(s, r, c))
        return std::nullopt;
    return amountOfText(workbook.valueText(s, r, c));
}

} // namespace tmpl
