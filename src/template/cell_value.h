#pragma once

#include "core/amount.h"
#include "workbook/book.h"

#include <QLocale>
#include <QString>

#include <optional>

namespace tmpl {

/// The amount a text typed in the locale's notation stands for, or none when it is no number. A plain
/// number ("12.5", or "12,5" under a decimal comma) keeps four decimals; a text in accounting form
/// ("(2,500.00)", "$1,000", "£1,234.567"; "1.234,56" under a decimal comma) is read after removing the
/// first thousands separator (only where one belongs: after one to three leading digits, before three
/// digits), the first "#" and ")", turning the first "(" into "-" and removing the first "$" and "£",
/// and is then rounded to two decimals (ties to even). Any other text, including one whose separators
/// fit only another notation, is no number.
std::optional<core::Amount> amountOfText(const QString& text, const QLocale& locale = QLocale());

/// The amount in a cell of the workbook, or none when there is no such sheet or cell, the cell is
/// empty or its text is no number. A number cell is read as the workbook holds it; a text cell in the
/// locale's notation (amountOfText). Never throws.
std::optional<core::Amount> cellValueOf(const workbook::Book& workbook, qint64 sheet, qint64 row,
                                        qint64 column, const QLocale& locale = QLocale());

} // namespace tmpl
