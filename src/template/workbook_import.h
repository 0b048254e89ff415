#pragma once

#include "template/workbook_store.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tmpl {

enum class FileFormat { Xlsx, Ods, Csv, XlsXml, Gnumeric };

/// Reads the bytes of a workbook file of the given format into the store through orcus's readers.
/// Throws std::exception (orcus's own or std::runtime_error) when the content cannot be read.
void importWorkbook(Workbook::Store& store, std::string_view bytes, FileFormat format);

/// Reads an A1-style cell address (column letters and row number, nothing else) as zero-based row and
/// column; false for any other text and for a place outside the sheet.
bool parseCellAddress(std::string_view address, int& row, int& column);

/// Reads the shared string table of an xlsx file into the store: the store's string index of every
/// entry, in the file's order (empty entries included). nullopt when the file has no such table.
std::optional<std::vector<std::uint32_t>> readXlsxSharedStrings(Workbook::Store& store,
                                                                std::string_view bytes);

/// Adds the cells of an xlsx file that orcus's reader leaves out (inline strings, error constants,
/// logical and error results of formulas) to a store that the reader has filled.
void addPassedXlsxCells(Workbook::Store& store, std::string_view bytes);

} // namespace tmpl
