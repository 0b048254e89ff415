#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tmpl {

/// The rows and columns a sheet uses: from the top-left cell to the last row and column holding
/// anything. Empty for a sheet without cells.
struct UsedRange {
    int rows = 0;    ///< last used row + 1
    int columns = 0; ///< last used column + 1
};

struct ReadResult;

/// What a cell holds, as the view and the readers need to tell it.
enum class CellKind : std::uint8_t { Number, Text, Boolean, Error, Date, Formula };

/// A workbook read from a file into memory: sheets by zero-based position, each cell's value as the
/// file stored it (formula results as cached by the program that saved it). Edits stay in memory and
/// recalculate the formulas they reach; nothing is ever written back to the file.
class Workbook final {
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    /// The formats load() reads, as a file-dialog filter.
    static QString fileDialogFilter();

    /// Where a workbook is read: in a child process, so that a file that crashes or exhausts a reader
    /// reads as a damaged file (what the program does), or in this process (fuzzing, measuring).
    enum class Isolation { ChildProcess, InProcess };

    /// Replaces the content by the workbook at path (format told by the content, CSV by the extension
    /// .csv). On failure the workbook is empty and error() says why, for a person to read.
    bool load(const QString& path, Isolation isolation = Isolation::ChildProcess);
    /// As load(), from the file's bytes; path names the file in messages and tells CSV by its extension.
    bool loadBytes(const QByteArray& bytes, const QString& path,
                   Isolation isolation = Isolation::ChildProcess);
    /// Empties the workbook.
    void clear();
    /// Why the last load failed; empty after a successful one.
    QString error() const { return m_error; }
    enum class Failure { None, OldBinary, Other };
    /// What kind of failure the last load had.
    Failure failure() const { return m_failure; }

    bool isLoaded() const;
    int sheetCount() const;
    /// The sheet's name; empty for a position that does not exist.
    QString sheetName(int sheet) const;
    /// The sheet that was active when the file was saved (0 when the file does not say).
    int activeSheet() const;
    void setActiveSheet(int sheet);
    UsedRange usedRange(int sheet) const;
    /// Cells holding anything, over all sheets.
    std::size_t cellCount() const;

    /// Whether a cell object exists there (false for any position outside the workbook).
    bool hasCell(int sheet, int row, int column) const;
    /// The cell's unformatted value as text: a number in plain decimal (up to 15 significant digits, no
    /// exponent), a text as stored, a formula's result, a date as "yyyy-mm-dd hh:mm:ss" (without the
    /// time when it is midnight), a logical value as TRUE or FALSE, an error by its name. Empty when
    /// there is no cell (see hasCell()).
    QString valueText(int sheet, int row, int column) const;
    /// The cell's number when it holds one (numbers, dates, numeric formula results).
    std::optional<double> number(int sheet, int row, int column) const;
    /// What a person edits: a formula with its leading "=", otherwise the value text.
    QString editText(int sheet, int row, int column) const;

    /// Sets a cell from typed text ("=..." a formula, a number, TRUE/FALSE, else text; empty clears it)
    /// and recalculates the formulas that depend on it. False for a position outside the sheet.
    bool setCellText(int sheet, int row, int column, const QString& text);

    /// Calls visit(sheet, row, column) for every cell, sheet by sheet, row by row.
    template <typename Visit> void forEachCell(Visit&& visit) const;

    struct Store;

private:
    bool fail(const ReadResult& why);
    void forEachCellImpl(void (*visit)(void*, int, int, int), void* context) const;

    std::unique_ptr<Store> m_store;
    QString m_error;
    Failure m_failure = Failure::None;
};

template <typename Visit> void Workbook::forEachCell(Visit&& visit) const {
    forEachCellImpl(
        [](void* context, int sheet, int row, int column) {
            (*static_cast<std::remove_reference_t<Visit>*>(context))(sheet, row, column);
        },
        &visit);
}

/// Plain decimal text of a number: up to 15 significant digits, no exponent, no trailing zeros.
QString plainNumberText(double value);

} // namespace tmpl
