// Fuzz target: the bytes of a .ods file through the workbook reader.
#include "workbook_target.h"

KORVEX_WORKBOOK_FUZZ_TARGET("fuzz.ods")
