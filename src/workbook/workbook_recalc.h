#pragma once

#include "workbook/workbook_store.h"

#include <string>

namespace workbook {

/// Sets the cell from typed text and recalculates, with ixion, the formulas that the change reaches
/// (and only those). A formula that cannot be calculated (a function ixion lacks, a reference it cannot
/// follow) gets an error value.
void setCell(Workbook::Store& store, int sheet, int row, int column, const std::string& text);

/// A formula cell's formula as a person types it ("=A1*2"), whatever notation the file used; empty
/// when ixion cannot read it.
std::string formulaText(const Workbook::Store& store, int sheet, const Cell& cell);

} // namespace workbook
