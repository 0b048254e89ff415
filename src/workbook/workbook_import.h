#pragma once

#include "workbook/workbook_store.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace workbook {

enum class FileFormat { Xlsx, Ods, Csv, XlsXml, Gnumeric };

/// Reads the bytes of a workbook file of the given format into the store through orcus's readers.
/// Throws std::exception (orcus's own or std::runtime_error) when the content cannot be read.
void importWorkbook(Workbook::Store& store, std::string_view bytes, FileFormat format);

/// Reads an A1-style cell address (column letters and row number, nothing else) as zero-based row and
/// column; false for any other text and for a place outside the sheet.
bool parseCellAddress(std::string_view address, int& row, int& column);

/// Reads the bytes of an xlsx or xlsm file into the store: sheets, cells with formulas and their cached
/// results, dates by their cells' number formats, the active sheet. Throws std::exception when the
/// content cannot be read.
void readXlsx(Workbook::Store& store, std::string_view bytes);

/// Throws unless every "&#" up to the next ";" in the XML text names a Unicode character in decimal
/// or hexadecimal digits: orcus's parser asserts on one that does not.
void checkCharacterReferences(std::string_view text);

/// Reads the bytes of an OpenDocument spreadsheet into the store in one pass over its content: sheets,
/// cells with formulas and their cached results, the active sheet. Throws std::exception when the
/// content cannot be read.
void readOds(Workbook::Store& store, std::string_view bytes);

/// Reads the bytes of a comma-separated values file into one sheet: a ";"- or tab-separated file is
/// told by its first line. Throws std::exception when the content cannot be read.
void readCsv(Workbook::Store& store, std::string_view bytes);

/// A workbook with more cells than this is refused rather than read until memory runs out.
constexpr std::size_t MaxCells = 20'000'000;
/// A workbook with more sheets than this is refused.
constexpr std::size_t MaxSheets = 10'000;
/// Rows and columns of a sheet, as in the common spreadsheet programs.
constexpr int SheetRows = 1'048'576;
constexpr int SheetColumns = 16'384;

/// Adds a cell to a sheet being read; throws when it lies outside the sheet or the workbook grows past
/// MaxCells.
Cell& addCell(Workbook::Store& store, Sheet& sheet, int row, int column, CellKind kind);

/// Whether a formula's text result is the name of an error (as a file may cache an error result).
bool isErrorName(std::string_view value);
/// Whether a built-in number format (by its id) shows a date or time.
bool isBuiltinDateFormat(std::size_t id);
/// Whether a number format code shows a date or time.
bool isDateFormatCode(std::string_view code);

} // namespace workbook
