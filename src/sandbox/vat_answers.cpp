/*
 * Holds shared pieces for the VAT handlers: reading the test-scenario header, the service's canned
 * 403 and 404 error bodies, and money written the way the service writes it.
 */
#include "vat_answers.h"

namespace sandbox {

std::string scenarioOf(const VatCall& call) {
    // A missing header and one holding only spaces both give the empty string, meaning no
    // scenario.
    return std::string(trim(call.request.header(testScenarioHeader).value_or("")));
}

HttpResponse insolventTrader() {
    return HttpResponse::error(403, "RULE_INSOLVENT_TRADER",
                               "The remote endpoint has indicated that the Trader is insolvent");
}

HttpResponse nothingFound() {
    return HttpResponse::error(404, "NOT_FOUND",
                               "The remote endpoint has indicated that no data can be found");
}

HttpResponse businessError(std::string_view code, std::string_view message) {
    return HttpResponse::json(403, {{"code", "BUSINESS_ERROR"},
                                    {"message", "Business validation error"},
                                    {"errors", {{{"code", code}, {"message", message}}}}});
}

json::Value pounds(long long pence) {
    // With 150000 pence this gives the integer 1500. With 153465 it gives the double 1534.65. With
    // -150 the remainder is -50, so it gives -1.5.
    if (pence % 100 == 0)
        return pence / 100;
    return static_cast<double>(pence) / 100.0;
}

} // namespace sandbox
