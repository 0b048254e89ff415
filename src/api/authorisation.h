#pragma once

#include "api/channel.h"
#include "api/connection.h"
#include "api/sign_in_browser.h"
#include "core/feedback.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/obligations_cache.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace api {

/// The scope asked for and the out-of-band redirect whose last page carries the code in its title.
inline const QString GrantScope = QStringLiteral("read:vat write:vat");
/// The scope an agent's sign-in asks for: the VAT calls for its clients and asking clients for
/// authority (sending, reading and cancelling requests, checking a relationship).
inline const QString AgentGrantScope = QStringLiteral("read:vat write:vat write:sent-invitations "
                                                      "read:sent-invitations read:check-relationship "
                                                      "write:cancel-invitations");
inline const QString OobRedirect = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");

/// A new value for the state parameter of one sign-in: 32 bytes from the system's secure random
/// source, base64url without padding, so that a page cannot guess the value of this sign-in.
QString newSignInState();

/// A new PKCE code verifier for one sign-in: 32 bytes from the system's secure random source,
/// base64url without padding (43 characters). It is sent only with the token exchange and kept
/// nowhere else.
QString newCodeVerifier();
/// The PKCE S256 challenge of a verifier: SHA-256 of its ASCII text, base64url without padding.
QString codeChallengeOf(const QString& codeVerifier);

/// The address of the tax authority's sign-in page under the API base address, for the client id,
/// with scope, state, redirect and the PKCE challenge (method S256).
QString authoriseAddress(const QString& baseAddress, const QString& clientId, const QString& state,
                         const QString& codeChallenge, const QString& scope = GrantScope);

/// What one sign-in takes a code from.
struct SignInJourney {
    QString state;       ///< the state sent with the authorise address
    QList<QUrl> origins; ///< scheme, host and port of the pages that may hand over the code
};

/// The origins whose pages may hand over the code: the API base address in use and the tax
/// authority's published sign-in hosts of the mode (https only).
QList<QUrl> signInOrigins(bool testMode, const QString& baseAddress);

/// What one title of the sign-in window comes to.
struct SignInTitle {
    enum class Kind {
        Other,   ///< a page on the way: the window stays open
        Code,    ///< the tax authority handed over the code
        Refused, ///< looks like a handed-over code but cannot be trusted: the sign-in ends
    };
    Kind kind = Kind::Other;
    QString code; ///< with Code
};

/// Reads the title of the page at `page`. A code is taken only from a page of one of the journey's
/// origins, with the title exactly "Success code=<code>", optionally followed by "&state=<state>"
/// where the state must be the journey's; the code is 1 to 256 of A-Z a-z 0-9 - . _ ~. Any other
/// title that mentions "success code" (any letter case) is Refused.
SignInTitle readSignInTitle(const SignInJourney& journey, const QUrl& page, const QString& title);

/// A named value of a token answer: the member of a JSON object (application/json), or the text
/// after "name=" up to the next "&" (text/plain, text/html). Empty when the answer has none.
std::optional<QString> answerValue(const ResponsePart& response, const QString& name);

/// Posts the code to "oauth/token" on channel 1 (after resetting every channel) with the form
/// fields code, client_id, client_secret, redirect_uri, grant_type, code_verifier, and none of the
/// VAT calls' headers. The code is sent up to its first "&". Throws RequestError as Channel::send does.
const ResponsePart& exchangeCode(Connection& connection, const QString& authCode, const QString& clientId,
                                 const QString& clientSecret, const QString& codeVerifier);

/// Posts the refresh token to "oauth/token" on channel 1 (after resetting every channel) with the
/// form fields grant_type, refresh_token, client_id, client_secret, and none of the VAT calls'
/// headers. Paced like every request of the connection. Throws RequestError as Channel::send does.
const ResponsePart& exchangeRefreshToken(Connection& connection, const QString& refreshToken,
                                         const QString& clientId, const QString& clientSecret);

/// What trying a new grant on the company's VRN came to.
struct GrantCheck {
    enum class Outcome {
        Accepted,   ///< the VRN's open obligations were answered, or that it has none (404)
        Refused,    ///< 401 or 403: the grant does not serve that VRN
        NotChecked, ///< no answer, or another refusal: whether the grant serves the VRN is unknown
    };
    Outcome outcome = Outcome::NotChecked;
    QString detail; ///< with NotChecked, what happened, for the user
};

/// Asks once for the VRN's open obligations with the new access token, the Accept header and the
/// fraud-prevention values like every VAT call, and no test scenario (the sandbox answers from
/// its own calendar).
GrantCheck checkGrant(Connection& connection, const QString& vrn, const QString& accessToken);

/// Makes the sign-in window when it is needed; nullptr when it cannot be had (the maker reports why).
using SignInBrowserMaker = std::function<std::unique_ptr<SignInBrowser>()>;

/// "Grant Authority": sign-in window (titled with the company's name and VRN) with the client id of
/// the service's settings, a new state and a new PKCE challenge, the code taken only as
/// readSignInTitle allows, token exchange with the challenge's verifier, the new grant tried on the company's
/// VRN (checkGrant), and only then the grant stored on the company's current row and the obligations cache
/// emptied. For a client of an agent it is the agent that signs in (the window's title says so), with
/// AgentGrantScope, and the grant is stored as the agent's, for all its clients. A company without a VRN is
/// refused before the window opens. Errors while sending the token request propagate (RequestError) for the
/// caller to show.
void grantAuthority(Connection& connection, const store::SettingsRecordSet& settings,
                    store::CompanyCursor& company, store::ObligationsCache& obligations,
                    core::Feedback& feedback, const SignInBrowserMaker& makeBrowser);

} // namespace api
