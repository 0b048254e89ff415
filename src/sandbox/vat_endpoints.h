#pragma once

#include "penalties.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

namespace sandbox {

/// Adds the VAT endpoints to `api`: obligations, submitting and viewing returns, payments,
/// liabilities, penalties, the financial details of a charge and the business's information, with
/// the service's query and body rules and its sandbox test scenarios. Without a scenario,
/// obligations follow what was filed in `ledger`, and obligations, liabilities and penalties the
/// business's setup in `penalties`.
void addVatEndpoints(VatApi& api, State& state, VatLedger& ledger, PenaltyBook& penalties);

} // namespace sandbox
