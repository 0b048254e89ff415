#include "vat_endpoints.h"

#include "obligations.h"
#include "payments_liabilities.h"
#include "returns.h"

namespace sandbox {

void addVatEndpoints(VatApi& api, State& state, VatLedger& ledger) {
    api.add("GET", "/obligations", [&](const VatCall& call) { return listObligations(call, state, ledger); });
    api.add("POST", "/returns", [&](const VatCall& call) { return submitReturn(call, state, ledger); });
    api.add("GET", "/returns/{periodKey}", [&](const VatCall& call) { return viewReturn(call, ledger); });
    api.add("GET", "/payments", listPayments);
    api.add("GET", "/liabilities", listLiabilities);
}

} // namespace sandbox
