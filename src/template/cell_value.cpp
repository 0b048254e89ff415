#include "template/cell_value.h"

#include "workbook/book.h"

#include <QLocale>

#include <limits>

namespace tmpl {

namespace {

void removeFirst(QString& text, QChar c) {
    const qsizetype at = text.indexOf(c);
    if (at >= 0)
        text.remove(at, 1);
}

bool digitAt(const QString& text, qsizetype at) {
    return at >= 0 && at < text.size() && text.at(at).isDigit() && text.at(at).unicode() < 0x80;
}

/// Removes the first thousands separator when it stands where one belongs: after one to three digits
/// that begin the whole part, before exactly three digits. Anywhere else it stays, and the text then
/// reads as no number: "1,23" under a decimal point, or "1,234.56" under a decimal comma, might be
/// meant in the other notation, and a guess could file a figure a thousand times too big or small.
void removeFirstGroupSeparator(QString& text, const QString& group, const QString& point) {
    if (group.isEmpty())
        return;
    const qsizetype at = text.indexOf(group);
    if (at < 0)
        return;
    qsizetype lead = 0;
    while (digitAt(text, at - 1 - lead))
        ++lead;
    if (lead < 1 || lead > 3)
        return;
    const QStringView before = QStringView(text).first(at - lead);
    if (before.endsWith(point) || before.endsWith(group))
        return;
    const qsizetype after = at + group.size();
    if (!digitAt(text, after) || !digitAt(text, after + 1) || !digitAt(text, after + 2) ||
        digitAt(text, after + 3))
        return;
    text.remove(at, group.size());
}

} // namespace

std::optional<core::Amount> amountOfText(const QString& text, const QLocale& locale) {
    if (text.isEmpty())
        return std::nullopt;
    if (const auto plain = core::Amount::parse(text, locale))
        return plain;
    QString cleaned = text;
    removeFirstGroupSeparator(cleaned, locale.groupSeparator(), locale.decimalPoint());
    removeFirst(cleaned, QLatin1Char('#'));
    removeFirst(cleaned, QLatin1Char(')'));
    const qsizetype open = cleaned.indexOf(QLatin1Char('('));
    if (open >= 0)
        cleaned[open] = QLatin1Char('-');
    removeFirst(cleaned, QLatin1Char('$'));
    removeFirst(cleaned, QChar(0x00A3));
    if (const auto accounting = core::Amount::parse(cleaned, locale))
        return accounting->roundedToPence();
    return std::nullopt;
}

std::optional<core::Amount> cellValueOf(const workbook::Book& workbook, qint64 sheet, qint64 row,
                                        qint64 column, const QLocale& locale) {
    constexpr qint64 Max = std::numeric_limits<int>::max();
    if (sheet < 0 || row < 0 || column < 0 || sheet > Max || row > Max || column > Max)
        return std::nullopt;
    const int s = static_cast<int>(sheet);
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    if (s >= workbook.sheetCount() || !workbook.hasCell(s, r, c))
        return std::nullopt;
    const QString text = workbook.valueText(s, r, c);
    // A number's text is the workbook's own plain decimal with a full stop, whatever the user's
    // notation; only what a person typed as text is read in the user's notation.
    if (workbook.number(s, r, c))
        return core::Amount::parse(text);
    return amountOfText(text, locale);
}

} // namespace tmpl
