#pragma once

#include "http_message.h"
#include "state.h"

#include <functional>
#include <string>
#include <vector>

namespace sandbox {

inline constexpr const char* vatAcceptHeader = "application/vnd.hmrc.1.0+json";

/// Whether the space-separated `granted` scopes include `wanted`.
bool hasScope(std::string_view granted, std::string_view wanted);
/// The gateway's answer to a token that lacks the call's scope.
HttpResponse invalidScope();

/// A VAT call that passed the common rules.
struct VatCall {
    const HttpRequest& request;
    std::string vrn;
    TestUser user;
    /// The path parts that matched the route's {placeholders}: as sent and decoded ("" when the
    /// part is not validly percent-encoded).
    std::vector<std::string> rawParams;
    std::vector<std::string> params;
    /// The decoded query.
    std::vector<std::pair<std::string, std::string>> query;
};

using VatHandler = std::function<HttpResponse(const VatCall&)>;

/// The VAT endpoints under /organisations/vat/{vrn}, and HMRC Assist's under
/// /misc/transaction-risking/assist/{vrn} and .../acknowledge/{vrn}. Every call first passes the
/// common rules in the service's order: Accept header (406), bearer token (401), its scope (401
/// INVALID_SCOPE: read:vat to read, write:vat otherwise), VRN format (400), the token's authority
/// for that VRN (403: the business itself or a subscribed agent it authorised); then the endpoint whose
/// method and path match answers, else 404.
class VatApi {
public:
    static constexpr std::string_view prefix = "/organisations/vat/";
    static constexpr std::string_view assistPrefix = "/misc/transaction-risking/assist/";
    static constexpr std::string_view acknowledgePrefix = "/misc/transaction-risking/acknowledge/";

    explicit VatApi(State& state)
        : m_state(state) {}

    /// Adds an endpoint; `pattern` is the path after the VRN, e.g. "/returns/{periodKey}".
    void add(std::string method, std::string_view pattern, VatHandler handler);
    /// Adds an endpoint under another of the prefixes above, before the VRN.
    void addUnder(std::string_view under, std::string method, std::string_view pattern, VatHandler handler);

    static bool handles(std::string_view path) { return !prefixOf(path).empty(); }
    HttpResponse handle(const HttpRequest& request) const;

private:
    struct Route {
        std::string_view prefix;
        std::string method;
        std::vector<std::string> segments;
        VatHandler handler;
    };

    /// The prefix the path starts with; empty for none.
    static std::string_view prefixOf(std::string_view path);

    State& m_state;
    std::vector<Route> m_routes;
};

} // namespace sandbox
