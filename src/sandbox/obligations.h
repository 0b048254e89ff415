#pragma once

#include "calendar.h"
#include "http_message.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

#include <string>

namespace sandbox {

class PenaltyBook;

/// GET obligations: the query rules, the obligation scenarios (served whatever the filters say),
/// else the four quarters that ended last (or those the business's penalty setup in `book`
/// shapes), filtered by status and dates. Without a scenario a quarter is fulfilled once a return
/// was filed for it in `ledger`.
HttpResponse listObligations(const VatCall& call, const State& state, const VatLedger& ledger,
                             const PenaltyBook& book);

/// The period key the sandbox gives a quarter without a scenario: "24C1" for one starting in
/// January to March 2024.
std::string quarterKey(Date start);

} // namespace sandbox
