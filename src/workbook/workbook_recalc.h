#pragma once

#include "workbook/workbook_store.h"

#include <string>
#include <string_view>

namespace workbook {

/// Sets the cell from typed text and recalculates, with ixion, the formulas that the change reaches
/// (and only those). A formula that cannot be calculated (a function ixion lacks, a reference it cannot
/// follow) gets an error value.
void setCell(Workbook::Store& store, int sheet, int row, int column, const std::string& text);

/// A place on a sheet.
struct CellPlace {
    int row = 0;
    int column = 0;
};

/// Adds to out what a formula's text refers to, for the formula at `at` whose text was written for
/// `origin` (the first cell of a shared formula), on the given sheet: the program reads the common
/// texts itself (cells, ranges, whole columns and rows of the formula's own sheet, numbers, strings,
/// operators and function calls), since parsing every formula with ixion made the first edit of a
/// large workbook take most of a second. False, with out as it was, for any other text: ixion reads
/// that one.
bool scanReferences(std::string_view text, Grammar grammar, CellPlace origin, CellPlace at,
                    std::uint32_t sheet, LargeVector<Reference>& out);

/// The same as ixion reads it: false when ixion cannot parse the text (what scanReferences() must
/// agree with).
bool parseReferences(const Workbook::Store& store, std::string_view text, Grammar grammar, CellPlace origin,
                     CellPlace at, std::uint32_t sheet, LargeVector<Reference>& out);

/// A formula cell's formula as a person types it ("=A1*2"), whatever notation the file used; empty
/// when ixion cannot read it.
std::string formulaText(const Workbook::Store& store, int sheet, const Cell& cell);

} // namespace workbook
