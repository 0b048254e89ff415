#pragma once

#include "api/connection.h"
#include "core/feedback.h"
#include "store/company_cursor.h"
#include "store/receipts.h"

#include <functional>

namespace returns {

/// At start and on "History": each submission of the company kept as sent but never answered (the
/// program stopped, or the answer was lost, before it came) is resolved by viewing the return for its
/// period key. Held: the receipt row is marked filed with what the authority holds, and the user is
/// told which return was sent. Not held (404): the row says so, and the return may be submitted again.
/// Anything else leaves the row waiting, with a line in the status panel. Without such rows nothing is
/// sent.
void resolveUnansweredSubmissions(api::Connection& connection, store::CompanyCursor& company,
                                  store::Receipts& receipts, core::Feedback& feedback);

/// At start: resolveUnansweredSubmissions for every company that has such rows, on a cursor of its
/// own, its requests paced by `pacing`. `grantRenewed` is told the rowid of each company
/// whose grant was renewed on the way, so that the cursor the user sees can take it.
void resolveUnansweredSubmissionsOfAll(api::Connection& connection, store::Database& db,
                                       store::Receipts& receipts, core::Feedback& feedback,
                                       api::RequestPacing& pacing,
                                       const std::function<void(qint64 rowId)>& grantRenewed);

} // namespace returns
