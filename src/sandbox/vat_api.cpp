/*
 * Routes VAT and HMRC Assist calls. handle applies the shared checks in a fixed order: Accept
 * header, bearer token, scope, VRN format, then authority over that VRN. Only after all of them
 * pass does it look for a route. A route is the prefix, method and path segments that add or
 * addUnder recorded. The VRN segment is never part of a route's pattern. Placeholder segments
 * capture both the raw and the percent-decoded text into the VatCall passed to the handler.
 */
#include "vat_api.h"

#include <algorithm>

namespace sandbox {

bool hasScope(std::string_view granted, std::string_view wanted) {
    // Scopes must match whole words. A granted "read:vat" does not satisfy a wanted "read".
    for (std::string_view s : split(granted, ' '))
        if (s == wanted)
            return true;
    return false;
}

HttpResponse invalidScope() {
    return HttpResponse::error(401, "INVALID_SCOPE",
                               "Cannot access the required resource. Ensure this token has all the required "
                               "privileges.");
}

namespace {
bool isPlaceholder(std::string_view segment) {
    // A segment must be longer than two characters, so "{}" is matched literally rather than as a
    // placeholder.
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

std::vector<std::string> segmentsOf(std::string_view path) {
    std::vector<std::string> out;
    for (std::string_view s : split(path, '/'))
        out.emplace_back(s);
    // The leading slash of a pattern gives an empty first part, which is dropped.
    // "/returns/{periodKey}" becomes ["returns", "{periodKey}"], matching the segments taken from
    // the rest of the path.
    if (!out.empty() && out.front().empty())
        out.erase(out.begin());
    return out;
}
} // namespace

void VatApi::add(std::string method, std::string_view pattern, VatHandler handler) {
    addUnder(prefix, std::move(method), pattern, std::move(handler));
}

void VatApi::addUnder(std::string_view under, std::string method, std::string_view pattern,
                      VatHandler handler) {
    m_routes.push_back({under, std::move(method), segmentsOf(pattern), std::move(handler)});
}

std::string_view VatApi::prefixOf(std::string_view path) {
    // The first prefix the path starts with wins. The three prefixes are distinct, so at most one
    // can match.
    for (const std::string_view p : {prefix, assistPrefix, acknowledgePrefix})
        if (startsWith(path, p))
            return p;
    return {};
}

HttpResponse VatApi::handle(const HttpRequest& request) const {
    const std::optional<std::string> accept = request.header("Accept");
    if (!accept || !equalsIgnoreCase(trim(*accept), vatAcceptHeader))
        return HttpResponse::error(406, "ACCEPT_HEADER_INVALID", "The accept header is missing or invalid");

    const std::string authorization = request.header("Authorization").value_or("");
    const std::string_view credentials = trim(authorization);
    std::optional<TestUser> user;
    std::string token;
    // "Bearer" must be followed by a space and at least one more character. Anything shorter, or
    // another scheme, leaves user empty and gives 401.
    if (credentials.size() > 7 && equalsIgnoreCase(credentials.substr(0, 7), "Bearer ")) {
        token = std::string(trim(credentials.substr(7)));
        user = m_state.userForAccessToken(token);
    }
    if (!user)
        return HttpResponse::error(401, "INVALID_CREDENTIALS", "Invalid Authentication information provided");
    // Reading needs read:vat, anything else write:vat (submitting, HMRC Assist and its
    // acknowledgement); the gateway checks it before the service sees the VRN.
    const bool reads = request.method == "GET" || request.method == "HEAD";
    // The token is known to be live by this point. A token with no recorded scope checks against
    // "" and is refused.
    if (!hasScope(m_state.scopeOfAccessToken(token).value_or(""), reads ? "read:vat" : "write:vat"))
        return invalidScope();

    const std::string_view under = prefixOf(request.path);
    const std::string_view afterPrefix = std::string_view(request.path).substr(under.size());
    const std::size_t slash = afterPrefix.find('/');
    // For "/organisations/vat/123456789/returns/18A1", afterPrefix is "123456789/returns/18A1",
    // slash is 9 and vrn is "123456789". With no further slash, the whole remainder is the VRN.
    const std::string vrn(afterPrefix.substr(0, slash));
    const bool vrnValid =
        vrn.size() == 9 && std::all_of(vrn.begin(), vrn.end(), [](char c) { return c >= '0' && c <= '9'; });
    // The acknowledgement names its format faults FORMAT_...
    if (!vrnValid)
        return under == acknowledgePrefix
                   ? HttpResponse::error(400, "FORMAT_VRN", "The provided VRN is invalid")
                   : HttpResponse::error(400, "VRN_INVALID", "The provided VRN is invalid");

    // This check comes before route matching, so an unauthorised caller gets 403 even for a path
    // no route handles.
    if (!m_state.mayActFor(*user, vrn))
        return HttpResponse::error(403, "CLIENT_OR_AGENT_NOT_AUTHORISED",
                                   "The client and/or agent is not authorised");

    const std::vector<std::string> rest =
        slash == std::string_view::npos ? std::vector<std::string>{} : segmentsOf(afterPrefix.substr(slash));
    // Routes are tried in the order they were added, and the first full match answers.
    for (const Route& route : m_routes) {
        if (route.prefix != under || route.method != request.method || route.segments.size() != rest.size())
            continue;
        // A fresh VatCall is built for each candidate route, so parameters captured during a
        // partial match do not leak into the next route.
        VatCall call{request, vrn, *user, {}, {}, parseForm(request.query)};
        bool matches = true;
        for (std::size_t i = 0; i < rest.size() && matches; ++i) {
            if (isPlaceholder(route.segments[i])) {
                call.rawParams.push_back(rest[i]);
                // A segment that is not validly percent-encoded reaches the handler as "" in
                // params, while rawParams keeps it as sent.
                call.params.push_back(percentDecode(rest[i]).value_or(""));
            } else {
                matches = route.segments[i] == rest[i];
            }
        }
        if (matches)
            return route.handler(call);
    }
    // This is reached when no route shares the prefix, method and segment count, or when a literal
    // segment differs.
    return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                               "A resource with the name in the request can not be found in the API");
}

} // namespace sandbox
