#pragma once

#include "http_message.h"
#include "state.h"

namespace sandbox::oauth {

inline constexpr const char* outOfBandRedirect = "urn:ietf:wg:oauth:2.0:oob";

/// GET /oauth/authorize: checks the request and shows the sign-in form, or a 400 error page.
HttpResponse authorize(State& state, const HttpRequest& request);
/// POST /oauth/sign-in: the sign-in form; on success the page with the "Grant authority" button.
HttpResponse signIn(State& state, const HttpRequest& request);
/// POST /oauth/grant: the grant (or refusal); the answer's title carries the code.
HttpResponse grant(State& state, const HttpRequest& request);
/// POST /oauth/token: authorization_code and refresh_token grants.
HttpResponse token(State& state, const HttpRequest& request);

} // namespace sandbox::oauth
