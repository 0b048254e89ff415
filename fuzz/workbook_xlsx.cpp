// Fuzz target: the bytes of a .xlsx file through the workbook reader.
#include "workbook_target.h"

KORVEX_WORKBOOK_FUZZ_TARGET("fuzz.xlsx")
