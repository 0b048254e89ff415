#pragma once

#include "http_message.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

namespace sandbox {

/// GET obligations: the query rules, the obligation scenarios (served whatever the filters say),
/// else the four quarters that ended last, filtered by status and dates. Without a scenario a
/// quarter is fulfilled once a return was filed for it in `ledger`.
HttpResponse listObligations(const VatCall& call, const State& state, const VatLedger& ledger);

} // namespace sandbox
