#pragma once

#include "core/feedback.h"
#include "store/company_cursor.h"
#include "store/pending_return.h"

namespace returns {

/// "Load VAT": replaces the pending return by the nine values stored on the current company (boxes 1 to 5
/// as four-decimal amounts, boxes 6 to 9 rounded to whole pounds, ties to even). Only figures read from
/// the company's workbook are loaded: a box never read, read from another workbook or cell, changed
/// since it was read, or whose cell held no number is refused with a message naming each such box and
/// what to do. A value a return cannot carry (beyond the tax authority's bounds) is refused the same
/// way. In both cases the pending return is left as it was. Figures the tax authority would refuse
/// are loaded all the same, with a warning in the status panel. True when the return was loaded.
bool loadPendingReturn(store::CompanyCursor& companies, store::PendingReturn& pending,
                       core::Feedback& feedback);

} // namespace returns
