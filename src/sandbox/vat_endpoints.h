#pragma once

#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

namespace sandbox {

/// Adds the VAT endpoints to `api`: obligations, submitting and viewing returns, payments and
/// liabilities, with the service's query and body rules and its sandbox test scenarios.
/// Without a scenario, obligations follow what was filed in `ledger`.
void addVatEndpoints(VatApi& api, State& state, VatLedger& ledger);

} // namespace sandbox
