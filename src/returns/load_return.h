#pragma once

#include "core/feedback.h"
#include "store/company_cursor.h"
#include "store/pending_return.h"

namespace returns {

/// "Load VAT": replaces the pending return by the nine values stored on the current company (boxes 1 to 5
/// as four-decimal amounts, boxes 6 to 9 rounded to whole pounds, ties to even). A value a return
/// cannot carry (boxes 1 to 5 beyond the tax authority's bounds, boxes 6 to 9 beyond the 32-bit range)
/// is refused with a message and the pending return is left as it was. Figures the tax authority would
/// refuse are loaded all the same, with a warning in the status panel.
void loadPendingReturn(store::CompanyCursor& companies, store::PendingReturn& pending,
                       core::Feedback& feedback);

} // namespace returns
