#pragma once

#include "http_message.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

namespace sandbox {

/// POST returns: the body rules (every fault listed in one 400 answer) and the totals
/// cross-checks, the submit scenarios, then the return is filed in `ledger` and answered with its
/// receipt; a second return for the same period is a duplicate.
HttpResponse submitReturn(const VatCall& call, State& state, VatLedger& ledger);
/// GET returns/{periodKey}: the period-key rule, the view scenarios, then the filed return or 404
/// with an empty body.
HttpResponse viewReturn(const VatCall& call, const VatLedger& ledger);

} // namespace sandbox
