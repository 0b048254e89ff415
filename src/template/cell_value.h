#pragma once

#include "core/amount.h"

#include <QString>

#include <optional>

namespace tmpl {

class Workbook;

/// The amount a cell's text stands for, or none when it is no number. A plain number keeps four
/// decimals; a text in accounting form ("(2,500.00)", "$1,000", "£1,234.567") is read after removing the
/// first ",", "#" and ")", turning the first "(" into "-" and removing the first "$" and "£", and is then
/// rounded to two decimals (ties to even).
std::optional<core::Amount> amountOfText(const QString& text);

/// The amount in a cell of the workbook, or none when there is no such sheet or cell, the cell is
/// empty or its text is no number. Never throws.
std::optional<core::Amount> GetCellValue(const Workbook& workbook, qint64 sheet, qint64 row, qint64 column);

} // namespace tmpl
