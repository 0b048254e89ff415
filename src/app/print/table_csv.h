#pragma once

#include <QByteArray>
#include <QString>

class QTableView;

namespace app {

/// A list as comma-separated values, the way a spreadsheet opens it: the columns the grid shows, in its
/// order, and its rows as sorted and filtered; UTF-8 with its byte-order mark, the column titles first,
/// then one line per row, lines ended by CR LF, a field quoted where it holds
/// a comma, a quote, a line break or spaces at its ends. Each cell is its edit value where the list
/// gives one (dates as yyyy-MM-dd, amounts without thousands separators), else the text shown. A text
/// that a spreadsheet would take for a formula (=, +, -, @ first, and not a number) is written with an
/// apostrophe before it, so that opening the file runs nothing.
QByteArray tableCsv(const QTableView& grid);

/// Writes tableCsv(grid) to `path` (through a temporary file beside it, so a failure leaves no
/// half-written file). Throws std::runtime_error with the reason when it cannot.
void writeTableCsv(const QTableView& grid, const QString& path);

} // namespace app
