/*
 * Registers every VAT endpoint under the VRN prefix by binding each handler to the sandbox's
 * state, ledger and penalty book. VatApi can then call it with only the VatCall.
 */
#include "vat_endpoints.h"

#include "obligations.h"
#include "payments_liabilities.h"
#include "penalties.h"
#include "returns.h"

namespace sandbox {

void addVatEndpoints(VatApi& api, State& state, VatLedger& ledger, PenaltyBook& penalties) {
    // These lambdas capture state, ledger and penalties by reference, so all three must outlive
    // api.
    api.add("GET", "/obligations",
            [&](const VatCall& call) { return listObligations(call, state, ledger, penalties); });
    api.add("POST", "/returns", [&](const VatCall& call) { return submitReturn(call, state, ledger); });
    api.add("GET", "/returns/{periodKey}", [&](const VatCall& call) { return viewReturn(call, ledger); });
    // listPayments and showInformation are passed directly because they take only the call.
    api.add("GET", "/payments", listPayments);
    api.add("GET", "/liabilities",
            [&](const VatCall& call) { return listLiabilities(call, state, penalties); });
    api.add("GET", "/penalties",
            [&](const VatCall& call) { return listPenalties(call, state, penalties, ledger); });
    api.add("GET", "/financial-details/{chargeReference}",
            [&](const VatCall& call) { return showFinancialDetails(call, state, penalties, ledger); });
    api.add("GET", "/information", showInformation);
}

} // namespace sandbox
