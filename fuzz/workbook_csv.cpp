// Fuzz target: the bytes of a .csv file through the workbook reader.
#include "workbook_target.h"

KORVEX_WORKBOOK_FUZZ_TARGET("fuzz.csv")
