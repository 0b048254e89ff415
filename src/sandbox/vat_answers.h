#pragma once

#include "http_message.h"
#include "json.h"
#include "vat_api.h"

#include <string>
#include <string_view>

namespace sandbox {

/// The name of the header that picks a canned test scenario.
inline constexpr const char* testScenarioHeader = "Gov-Test-Scenario";

/// The test scenario the call asked for; empty for none.
std::string scenarioOf(const VatCall& call);

HttpResponse insolventTrader();
HttpResponse nothingFound();
/// The 403 form of business rule failures: a general code with the particular ones in `errors`.
HttpResponse businessError(std::string_view code, std::string_view message);

/// An amount in pence as the service writes it: a whole number of pounds without a fraction
/// ("1000"), else pounds with their pence (1534.65).
json::Value pounds(long long pence);

} // namespace sandbox
