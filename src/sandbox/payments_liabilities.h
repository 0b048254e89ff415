#pragma once

#include "http_message.h"
#include "penalties.h"
#include "state.h"
#include "vat_api.h"

namespace sandbox {

/// GET payments and GET liabilities: the query rules (both dates, from December 2017, one year
/// at most), then the scenario's canned list (a _2018_19 variant a year later), or 404. Without a
/// scenario liabilities lists the VAT the business's penalty setup in `book` left unpaid, when its
/// period falls in the query's dates.
HttpResponse listPayments(const VatCall& call);
HttpResponse listLiabilities(const VatCall& call, const State& state, const PenaltyBook& book);

} // namespace sandbox
