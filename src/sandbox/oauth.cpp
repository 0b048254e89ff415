/*
 * Carries a browser through an OAuth authorization-code flow and exchanges its code for tokens.
 * authorize checks the query, starts a journey in State and shows the sign-in page; the journey id
 * then travels as a hidden form field. signIn checks the user for that journey and shows the grant
 * page. grant either ends the journey or obtains a code and shows it on the page. token checks the
 * client's credentials and redeems a code or refresh token through State. The browser steps answer
 * errors with HTML pages; the token endpoint answers with JSON errors, never cached.
 */
#include "oauth.h"

#include "pkce.h"

#include <algorithm>
#include <array>
#include <vector>

namespace sandbox::oauth {

namespace {

using Form = std::vector<std::pair<std::string, std::string>>;

// The title is escaped here but the body is inserted as HTML, so callers escape any value they put
// into it.
std::string page(std::string_view title, std::string_view body) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += htmlEscape(title);
    html += "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto}"
            ".error{color:#b00}label{display:block;margin:.5em 0}</style>\n</head>\n<body>\n"
            "<p><strong>Tax authority sandbox</strong></p>\n";
    html += body;
    html += "\n</body>\n</html>\n";
    return html;
}

// The id on the message lets a test find it in the page.
HttpResponse errorPage(int status, std::string_view message) {
    std::string body = "<h1>There is a problem with the request</h1>\n<p class=\"error\" id=\"error\">";
    body += htmlEscape(message);
    body += "</p>";
    return HttpResponse::html(status, page("Error", body));
}

// Both parts are escaped, so a quote in a value cannot end the attribute.
std::string hidden(std::string_view name, std::string_view value) {
    return "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) + "\">\n";
}

/// The sign-in form; the sandbox's own test user and test agent are named on it, so that a
/// newcomer knows what to sign in with.
HttpResponse signInPage(State& state, const std::string& journeyId, std::string_view userId,
                        std::string_view error) {
    std::string body = "<h1>Sign in</h1>\n";
    // When State has no such user, the hint is left out; the same holds for the agent below.
    if (const std::optional<TestUser> testUser = state.firstUser())
        body += "<p class=\"hint\" id=\"test-user\">Test user: <span id=\"test-user-id\">" +
                htmlEscape(testUser->userId) +
                "</span>&nbsp;&nbsp; Password: <span id=\"test-user-password\">" +
                htmlEscape(testUser->password) + "</span></p>\n";
    if (const std::optional<TestUser> agent = state.firstAgent())
        body += "<p class=\"hint\" id=\"test-agent\">Test agent (" + htmlEscape(agent->arn) +
                "): <span id=\"test-agent-id\">" + htmlEscape(agent->userId) +
                "</span>&nbsp;&nbsp; Password: <span id=\"test-agent-password\">" +
                htmlEscape(agent->password) + "</span></p>\n";
    if (!error.empty())
        body += "<p class=\"error\" id=\"error\">" + htmlEscape(error) + "</p>\n";
    body += "<form method=\"post\" action=\"/oauth/sign-in\">\n";
    body += hidden("journey", journeyId);
    // After a failed attempt the user id is filled in again, but the password never is.
    body += "<label>User ID <input type=\"text\" name=\"user_id\" value=\"" + htmlEscape(userId) +
            "\" autocomplete=\"username\"></label>\n";
    body += "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"current-password\">"
            "</label>\n";
    body += "<button type=\"submit\">Sign in</button>\n</form>";
    return HttpResponse::html(200, page("Sign in", body));
}

// The scope shown is the normalised one stored in the journey.
HttpResponse grantPage(const std::string& journeyId, const AuthorisationRequest& request) {
    std::string body = "<h1>Grant authority</h1>\n<p>The software is asking for authority to use the VAT "
                       "service on your behalf (scope: ";
    body += htmlEscape(request.scope);
    body += ").</p>\n<form method=\"post\" action=\"/oauth/grant\">\n";
    body += hidden("journey", journeyId);
    body += "<button type=\"submit\" name=\"decision\" value=\"grant\">Grant authority</button>\n";
    body +=
        "<button type=\"submit\" name=\"decision\" value=\"deny\">Do not grant authority</button>\n</form>";
    return HttpResponse::html(200, page("Grant authority", body));
}

/// The scopes an application may ask for: the VAT API's, and the agent authorisation API's.
constexpr std::array<std::string_view, 6> knownScopes = {"read:vat",
                                                         "write:vat",
                                                         "write:sent-invitations",
                                                         "read:sent-invitations",
                                                         "read:check-relationship",
                                                         "write:cancel-invitations"};

/// The requested scope, checked and normalised (each known scope once, as requested), or nothing.
std::optional<std::string> checkedScope(std::string_view requested, std::string& error) {
    // Pieces come from splitting on single spaces, so the empty pieces left by repeated spaces are
    // skipped. "write:vat  read:vat write:vat" becomes "write:vat read:vat", in first-seen order.
    std::vector<std::string> scopes;
    for (std::string_view s : split(requested, ' ')) {
        if (s.empty())
            continue;
        // One unknown scope fails the whole request.
        if (std::find(knownScopes.begin(), knownScopes.end(), s) == knownScopes.end()) {
            error = "The scope " + std::string(s) + " is not known; ask for read:vat and/or write:vat";
            return std::nullopt;
        }
        if (std::find(scopes.begin(), scopes.end(), s) == scopes.end())
            scopes.emplace_back(s);
    }
    // A scope that is absent, empty or only spaces ends here.
    if (scopes.empty()) {
        error = "The scope is missing; ask for read:vat and/or write:vat";
        return std::nullopt;
    }
    std::string out;
    for (const std::string& s : scopes)
        out += (out.empty() ? "" : " ") + s;
    return out;
}

// Carries the same no-store headers as a successful token answer.
HttpResponse tokenError(int status, std::string_view error, std::string_view description) {
    HttpResponse r = HttpResponse::json(status, {{"error", error}, {"error_description", description}});
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Pragma", "no-cache");
    return r;
}

/// Client credentials from HTTP Basic authentication, when the request uses it.
std::optional<std::pair<std::string, std::string>> basicCredentials(const HttpRequest& request) {
    // Decodes base64 after "Basic ": each character adds 6 bits, and a byte is emitted whenever 8
    // or more are held. "YTpi" gives 24, 19, 41 and 34, which decode to 'a', ':', 'b', so the
    // result is "a:b". Decoding stops at the first '='.
    const std::optional<std::string> auth = request.header("Authorization");
    if (!auth || !startsWith(*auth, "Basic "))
        return std::nullopt;
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string decoded;
    unsigned bits = 0;
    int count = 0;
    for (const char c : std::string_view(*auth).substr(6)) {
        if (c == '=')
            break;
        const std::size_t v = alphabet.find(c);
        // Any other character, a space included, means the header is not taken as Basic
        // credentials.
        if (v == std::string::npos)
            return std::nullopt;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            decoded += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // The split is at the first colon, so "a:b:c" gives id "a" and secret "b:c".
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return std::make_pair(decoded.substr(0, colon), decoded.substr(colon + 1));
}

} // namespace

// The checks run in a fixed order and the first failure is reported. Each is a 400 HTML page,
// because the caller here is a browser.
HttpResponse authorize(State& state, const HttpRequest& request) {
    const Form query = parseForm(request.query);
    const std::optional<std::string> responseType = formValue(query, "response_type");
    const std::optional<std::string> clientId = formValue(query, "client_id");
    const std::optional<std::string> scope = formValue(query, "scope");
    const std::optional<std::string> redirectUri = formValue(query, "redirect_uri");

    if (!responseType || responseType->empty())
        return errorPage(400, "The response_type is missing; it must be code");
    if (*responseType != "code")
        return errorPage(400, "The response_type " + *responseType + " is not supported; it must be code");
    if (!clientId || clientId->empty())
        return errorPage(400, "The client_id is missing");
    if (*clientId != state.settings().clientId)
        return errorPage(400, "The client_id " + *clientId + " is not a known application");
    std::string scopeError;
    const std::optional<std::string> granted = checkedScope(scope.value_or(""), scopeError);
    if (!granted)
        return errorPage(400, scopeError);
    if (!redirectUri || redirectUri->empty())
        return errorPage(400, "The redirect_uri is missing");
    // outOfBandRedirect is the only redirect accepted; the code reaches the application on the
    // grant page instead.
    if (*redirectUri != outOfBandRedirect)
        return errorPage(400, "The redirect_uri " + *redirectUri + " is not registered for this application");

    // PKCE: only S256 is offered; a challenge without a method would mean "plain".
    const std::optional<std::string> challenge = formValue(query, "code_challenge");
    const std::optional<std::string> method = formValue(query, "code_challenge_method");
    // PKCE is optional: with neither parameter, the journey stores an empty challenge.
    if (challenge || method) {
        if (!challenge || challenge->empty())
            return errorPage(400, "The code_challenge is missing");
        if (!method || method->empty())
            return errorPage(400, "The code_challenge_method is missing; it must be S256");
        if (*method != "S256")
            return errorPage(400,
                             "The code_challenge_method " + *method + " is not supported; it must be S256");
        // An S256 challenge is the unpadded base64url of a 32-byte SHA-256 digest, which is always
        // 43 characters.
        if (challenge->size() != 43 || !pkce::isWellFormed(*challenge))
            return errorPage(400, "The code_challenge is not an S256 challenge (43 characters of base64url)");
    }

    // An absent state parameter is stored as an empty string. The returned journey id is what
    // later forms carry.
    const std::string journey = state.startJourney(AuthorisationRequest{
        *clientId, *granted, formValue(query, "state").value_or(""), *redirectUri, challenge.value_or("")});
    return signInPage(state, journey, "", "");
}

HttpResponse signIn(State& state, const HttpRequest& request) {
    const Form form = parseForm(request.body);
    const std::string journeyId = formValue(form, "journey").value_or("");
    // The journey is checked before the credentials, so a stale form gets the error page, not the
    // sign-in page.
    if (!state.journey(journeyId))
        return errorPage(400, "The sign-in has expired or is not known; start again from the application");
    // Surrounding spaces are trimmed from the user id only; the password is compared as typed.
    const std::string userId = std::string(trim(formValue(form, "user_id").value_or("")));
    const std::string password = formValue(form, "password").value_or("");
    if (userId.empty() || password.empty())
        return signInPage(state, journeyId, userId, "Enter your user ID and password");
    if (!state.signIn(journeyId, userId, password))
        return signInPage(state, journeyId, userId, "The user ID or password is not correct");
    // The journey is known to exist here, because it was found above.
    return grantPage(journeyId, *state.journey(journeyId));
}

HttpResponse grant(State& state, const HttpRequest& request) {
    const Form form = parseForm(request.body);
    const std::string journeyId = formValue(form, "journey").value_or("");
    // Unlike signIn, this needs a journey whose sign-in succeeded.
    if (!state.isSignedIn(journeyId))
        return errorPage(400, "The sign-in has expired or is not known; start again from the application");
    // Only "deny" refuses authority; any other decision value, or none, goes on to grant.
    if (formValue(form, "decision").value_or("") == "deny") {
        state.endJourney(journeyId);
        // The outcome appears in the page title as well as in the body.
        return HttpResponse::html(200, page("Denied error=access_denied",
                                            "<h1>Authority not granted</h1>\n<p>You did not grant authority. "
                                            "You can close this window.</p>"));
    }
    const std::optional<std::string> code = state.grant(journeyId);
    // If State issues no code, the same error page as for an unknown journey is shown.
    if (!code)
        return errorPage(400, "The sign-in has expired or is not known; start again from the application");
    return HttpResponse::html(200, page("Success code=" + *code,
                                        "<h1>Authority granted</h1>\n<p>Copy this code and paste it into the "
                                        "application:</p>\n<p><code id=\"code\">" +
                                            htmlEscape(*code) + "</code></p>"));
}

HttpResponse token(State& state, const HttpRequest& request) {
    // The type is matched case-insensitively and by prefix, so "application/x-www-form-urlencoded;
    // charset=utf-8" passes.
    const std::string contentType = toLower(request.header("Content-Type").value_or(""));
    if (!startsWith(contentType, "application/x-www-form-urlencoded"))
        return tokenError(400, "invalid_request", "the request must be application/x-www-form-urlencoded");
    const Form form = parseForm(request.body);

    const std::optional<std::string> grantType = formValue(form, "grant_type");
    if (!grantType || grantType->empty())
        return tokenError(400, "invalid_request", "grant_type is missing");
    if (*grantType != "authorization_code" && *grantType != "refresh_token")
        return tokenError(400, "unsupported_grant_type", "grant_type " + *grantType + " is not supported");

    std::optional<std::string> clientId = formValue(form, "client_id");
    std::optional<std::string> clientSecret = formValue(form, "client_secret");
    // Credentials from a decodable Basic header take the place of any in the form.
    if (const auto basic = basicCredentials(request)) {
        clientId = basic->first;
        clientSecret = basic->second;
    }
    if (!clientId || clientId->empty())
        return tokenError(400, "invalid_request", "client_id is missing");
    if (!clientSecret || clientSecret->empty())
        return tokenError(400, "invalid_request", "client_secret is missing");
    // Wrong credentials are 401 invalid_client; credentials that are missing were 400
    // invalid_request above.
    if (*clientId != state.settings().clientId || *clientSecret != state.settings().clientSecret)
        return tokenError(401, "invalid_client", "invalid client_id or client_secret");

    std::variant<Tokens, GrantRefused> outcome;
    if (*grantType == "authorization_code") {
        const std::optional<std::string> code = formValue(form, "code");
        const std::optional<std::string> redirectUri = formValue(form, "redirect_uri");
        if (!code || code->empty())
            return tokenError(400, "invalid_request", "code is missing");
        if (!redirectUri || redirectUri->empty())
            return tokenError(400, "invalid_request", "redirect_uri is missing");
        const std::optional<std::string> verifier = formValue(form, "code_verifier");
        // An absent or empty verifier passes here as given; redeemCode decides what it means for
        // the stored challenge.
        if (verifier && !verifier->empty() && !pkce::isWellFormed(*verifier))
            return tokenError(400, "invalid_request",
                              "code_verifier must be 43 to 128 characters of A-Z a-z 0-9 - . _ ~");
        outcome = state.redeemCode(*code, *clientId, *redirectUri, verifier);
    } else {
        const std::optional<std::string> refreshToken = formValue(form, "refresh_token");
        if (!refreshToken || refreshToken->empty())
            return tokenError(400, "invalid_request", "refresh_token is missing");
        outcome = state.redeemRefreshToken(*refreshToken, *clientId);
    }
    // Any refusal from State becomes 400 invalid_grant with State's own description.
    if (const auto* refused = std::get_if<GrantRefused>(&outcome))
        return tokenError(400, "invalid_grant", refused->description);

    const Tokens& t = std::get<Tokens>(outcome);
    // expires_in and scope come as State computed them; token_type is always "bearer".
    HttpResponse r = HttpResponse::json(200, {{"access_token", t.accessToken},
                                              {"refresh_token", t.refreshToken},
                                              {"expires_in", t.expiresIn},
                                              {"scope", t.scope},
                                              {"token_type", "bearer"}});
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("Pragma", "no-cache");
    return r;
}

} // namespace sandbox::oauth
