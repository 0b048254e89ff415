#pragma once

// What the rest of the program sees of a workbook. The engine behind it (the file readers and the
// recalculation, with the parsing libraries they need) is a module loaded the first time a workbook
// is needed, so that starting the program never loads it: code outside src/workbook includes only
// this header and is handed a Book by a BookFactory.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtPlugin>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace workbook {

/// The rows and columns a sheet uses: from the top-left cell to the last row and column holding
/// anything. Empty for a sheet without cells.
struct UsedRange {
    int rows = 0;    ///< last used row + 1
    int columns = 0; ///< last used column + 1
};

/// The file a workbook was read from, as it was read: what ties a figure to the records it came from.
struct Source {
    QString sha256; ///< of the bytes read, lower-case hex; empty when the workbook was not read from a file
    qint64 size = 0;
    QDateTime modified; ///< the file's modification time when it was read, UTC
};

/// A workbook read from a file into memory: sheets by zero-based position, each cell's value as the
/// file stored it (formula results as cached by the program that saved it). Edits stay in memory and
/// recalculate the formulas they reach; nothing is ever written back to the file.
class Book {
public:
    virtual ~Book() = default;

    enum class Failure { None, OldBinary, Other };

    /// Replaces the content by the workbook at path (format told by the content, CSV by the extension
    /// .csv), read in a child process so that a file that crashes or exhausts a reader reads as a
    /// damaged file. On failure the workbook is empty and error() says why, for a person to read.
    virtual bool load(const QString& path) = 0;
    /// Empties the workbook.
    virtual void clear() = 0;
    /// Why the last load failed; empty after a successful one.
    virtual QString error() const = 0;
    /// What kind of failure the last load had.
    virtual Failure failure() const = 0;

    virtual bool isLoaded() const = 0;
    virtual int sheetCount() const = 0;
    /// The sheet's name; empty for a position that does not exist.
    virtual QString sheetName(int sheet) const = 0;
    /// The sheet that was active when the file was saved (0 when the file does not say).
    virtual int activeSheet() const = 0;
    virtual void setActiveSheet(int sheet) = 0;
    virtual UsedRange usedRange(int sheet) const = 0;

    /// Whether a cell object exists there (false for any position outside the workbook).
    virtual bool hasCell(int sheet, int row, int column) const = 0;
    /// The cell's unformatted value as text: a number in plain decimal (up to 15 significant digits, no
    /// exponent), a text as stored, a formula's result, a date as "yyyy-mm-dd hh:mm:ss" (without the
    /// time when it is midnight), a logical value as TRUE or FALSE, an error by its name. Empty when
    /// there is no cell (see hasCell()).
    virtual QString valueText(int sheet, int row, int column) const = 0;
    /// The cell's number when it holds one (numbers, dates, numeric formula results).
    virtual std::optional<double> number(int sheet, int row, int column) const = 0;
    /// What a person edits: a formula with its leading "=", otherwise the value text.
    virtual QString editText(int sheet, int row, int column) const = 0;
    /// Sets a cell from typed text ("=..." a formula, a number, TRUE/FALSE, else text; empty clears it)
    /// and recalculates the formulas that depend on it. False for a position outside the sheet.
    virtual bool setCellText(int sheet, int row, int column, const QString& text) = 0;
    /// The file the workbook was last read from; empty after a failed load and clear().
    virtual Source source() const = 0;
    /// The cells of the sheet set by setCellText since the workbook was read, as (row, column) in the
    /// order they were first set.
    virtual std::vector<std::pair<int, int>> editedCells(int sheet) const = 0;
};

/// Makes workbooks. Implemented by the workbook module.
class BookFactory {
public:
    virtual ~BookFactory() = default;
    virtual std::unique_ptr<Book> create() = 0;
};

/// The formats a workbook is read from, as a file-dialog filter.
inline QString fileDialogFilter() {
    return QStringLiteral(
        "Workbooks (*.xlsx *.xlsm *.ods *.csv);;Excel workbooks (*.xlsx *.xlsm);;OpenDocument spreadsheets "
        "(*.ods);;Comma-separated values (*.csv);;All files (*)");
}

/// The file name of the workbook module, without its suffix.
inline constexpr const char* BookModuleName = "korvex-workbook";

} // namespace workbook

#define KorvexBookFactory_iid "uk.co.korvex.vat.BookFactory/1.0"
Q_DECLARE_INTERFACE(workbook::BookFactory, KorvexBookFactory_iid)
