#pragma once

#include "http_message.h"
#include "state.h"
#include "vat_api.h"
#include "vat_ledger.h"

#include <map>
#include <optional>
#include <string>

namespace sandbox {

/// A return body that passed the body rules: its values in pence (boxes 1 to 5) or pounds.
struct CheckedReturn {
    std::string periodKey;
    std::map<std::string, long long> values;
    bool finalised = false;
};

/// Checks the body of a submission, or with `draft` of a draft return (the same members without
/// "finalised"); fills `out` and gives nothing when it passes, else the 400 answer listing every fault.
std::optional<HttpResponse> checkReturn(const std::string& body, CheckedReturn& out, bool draft = false);

/// A random version-4 UUID in lower case.
std::string randomUuid(State& state);

/// POST returns: the body rules (every fault listed in one 400 answer) and the totals
/// cross-checks, the submit scenarios, then the return is filed in `ledger` and answered with its
/// receipt; a second return for the same period is a duplicate.
HttpResponse submitReturn(const VatCall& call, State& state, VatLedger& ledger);
/// GET returns/{periodKey}: the period-key rule, the view scenarios, then the filed return or 404
/// with an empty body.
HttpResponse viewReturn(const VatCall& call, const VatLedger& ledger);

} // namespace sandbox
