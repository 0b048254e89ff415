/*
 * Carries out the sign-in that lets the program act for a company with the tax authority.
 * grantAuthority drives it: after checking the settings and the current company, it opens a
 * sign-in window at an authorise address that carries a fresh state and a PKCE challenge.
 * readSignInTitle accepts a code from a page title only on the journey's origins and with its
 * state. The code is exchanged together with the verifier at the token endpoint, checkGrant tries
 * the new token on the company's VRN, and only an accepted grant is stored. answerValue and
 * failureDetail read the token endpoint's JSON or form-encoded answers.
 */
#include "api/authorisation.h"

#include "api/request_frame.h"
#include "core/text.h"
#include "store/agents.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace api {

namespace {

// Characters that can continue a name, so formValue can tell "error=" from the tail of
// "oauth_error=".
bool isNameChar(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-');
}

// Text after "name=" up to the next "&"; the name must not be the tail of a longer name.
std::optional<QString> formValue(const QString& text, const QString& name) {
    // Takes the first occurrence of the key that no name character precedes. For example, for
    // "oauth_error=x&error=y" and the name "error", the match at 6 is skipped after '_' and the
    // one at 14 gives "y". A value with no '&' after it runs to the end of the text, and no
    // occurrence at all gives nullopt.
    const QString key = name + QLatin1Char('=');
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1)) {
        if (at > 0 && isNameChar(text.at(at - 1)))
            continue;
        const qsizetype start = at + key.size();
        const qsizetype end = text.indexOf(QLatin1Char('&'), start);
        return text.mid(start, end < 0 ? -1 : end - start);
    }
    return std::nullopt;
}

// Gives the most specific reason a failed token answer offers. In a JSON object, error_description
// comes before error; in plain text or HTML, the same two are read as form fields; otherwise the
// whole body is used, trimmed. A JSON object with neither as a non-empty string also falls back to
// the body, and an empty body gives a fixed sentence.
QString failureDetail(const ResponsePart& response) {
    if (response.json.isObject()) {
        const QJsonObject object = response.json.object();
        for (const char* member : {"error_description", "error"}) {
            const QJsonValue value = object.value(QLatin1String(member));
            if (value.isString() && !value.toString().isEmpty())
                return value.toString();
        }
    } else if (response.contentType == QLatin1String("text/plain") ||
               response.contentType == QLatin1String("text/html")) {
        const QString text = QString::fromUtf8(response.body);
        for (const char* member : {"error_description", "error"})
            if (const auto value = formValue(text, QLatin1String(member)); value && !value->isEmpty())
                return *value;
    }
    const QString body = QString::fromUtf8(response.body).trimmed();
    return body.isEmpty() ? QStringLiteral("The tax authority gave no further detail.") : body;
}

} // namespace

// Uses 32 bytes from the system generator, base64url without padding: 43 characters, all from the
// set the title pattern in readSignInTitle accepts for a state, so a returned state can match it.
QString newSignInState() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newCodeVerifier() {
    // The same shape as the state: 256 bits, well within PKCE's 43 to 128 unreserved characters.
    return newSignInState();
}

// The S256 challenge of PKCE: the SHA-256 digest of the verifier, base64url without padding,
// always 43 characters since the digest is 32 bytes. The verifier is base64url text, so toLatin1
// loses nothing.
QString codeChallengeOf(const QString& codeVerifier) {
    const QByteArray digest = QCryptographicHash::hash(codeVerifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The challenge method is fixed at S256 to match codeChallengeOf, and the redirect is the same
// OobRedirect that exchangeCode sends with the code.
QString authoriseAddress(const QString& baseAddress, const QString& clientId, const QString& state,
                         const QString& codeChallenge, const QString& scope) {
    return joinUrl(baseAddress, QStringLiteral("oauth/authorize")) + QStringLiteral("?response_type=code") +
           QStringLiteral("&client_id=") + clientId + QStringLiteral("&scope=") + core::percentEncode(scope) +
           QStringLiteral("&state=") + core::percentEncode(state) + QStringLiteral("&redirect_uri=") +
           core::percentEncode(OobRedirect) + QStringLiteral("&code_challenge=") +
           core::percentEncode(codeChallenge) + QStringLiteral("&code_challenge_method=S256");
}

namespace {

/// The published hosts of the tax authority's API and sign-in pages, by mode.
const char* const SandboxSignInHosts[] = {"test-api.service.hmrc.gov.uk", "test-www.tax.service.gov.uk"};
const char* const LiveSignInHosts[] = {"api.service.hmrc.gov.uk", "www.tax.service.gov.uk"};

QUrl originOf(const QUrl& address) {
    QUrl origin;
    origin.setScheme(address.scheme().toLower());
    origin.setHost(address.host().toLower());
    origin.setPort(address.port(address.scheme() == QLatin1String("https") ? 443 : 80));
    return origin;
}

// A page without a valid address or a host never matches, so such a page cannot supply a code.
bool sameOrigin(const QUrl& page, const QUrl& origin) {
    if (!page.isValid() || page.host().isEmpty())
        return false;
    const QUrl pageOrigin = originOf(page);
    return pageOrigin.scheme() == origin.scheme() && pageOrigin.host() == origin.host() &&
           pageOrigin.port() == origin.port();
}

} // namespace

// The origins a code may come from: the configured base address's own origin first, when it parses
// with a host, then the mode's two published hosts; a base that does not parse leaves just those
// two.
QList<QUrl> signInOrigins(bool testMode, const QString& baseAddress) {
    QList<QUrl> origins;
    const QUrl base(baseAddress);
    if (base.isValid() && !base.host().isEmpty())
        origins << originOf(base);
    for (const char* host : testMode ? SandboxSignInHosts : LiveSignInHosts)
        origins << originOf(QUrl(QStringLiteral("https://") + QLatin1String(host)));
    return origins;
}

SignInTitle readSignInTitle(const SignInJourney& journey, const QUrl& page, const QString& title) {
    // A title without "success code" is some other page and is left alone as Other; any title that
    // claims a code but fails a check below is Refused, not ignored.
    if (!title.contains(QLatin1String("success code"), Qt::CaseInsensitive))
        return {};
    const SignInTitle refused{SignInTitle::Kind::Refused, QString()};
    if (!std::any_of(journey.origins.cbegin(), journey.origins.cend(),
                     [&page](const QUrl& origin) { return sameOrigin(page, origin); }))
        return refused;
    // The whole title must be the code and an optional state, each 1 to 256 characters from the
    // unreserved set; anything before or after them makes the match fail.
    static const QRegularExpression form(
        QStringLiteral("^Success code=([A-Za-z0-9._~-]{1,256})(?:&state=([A-Za-z0-9._~-]{1,256}))?$"));
    const QRegularExpressionMatch match = form.match(title);
    if (!match.hasMatch())
        return refused;
    // A state, when present, must equal the journey's; a title with a code but no state is still
    // accepted.
    if (match.lastCapturedIndex() >= 2 && match.captured(2) != journey.state)
        return refused;
    return {SignInTitle::Kind::Code, match.captured(1)};
}

// Reads one member of the token endpoint's answer according to its content type; any type but
// JSON, plain text or HTML gives nothing.
std::optional<QString> answerValue(const ResponsePart& response, const QString& name) {
    if (response.contentType == QLatin1String("application/json")) {
        if (!response.json.isObject())
            return std::nullopt;
        const QJsonValue value = response.json.object().value(name);
        // A token is a plain value: an object or array in its place is no token.
        if (value.isObject() || value.isArray())
            return std::nullopt;
        return jsonText(value);
    }
    if (response.contentType == QLatin1String("text/plain") ||
        response.contentType == QLatin1String("text/html"))
        return formValue(QString::fromUtf8(response.body), name);
    return std::nullopt;
}

namespace {

/// The token endpoint's channel, emptied and aimed at it; the caller adds the form.
Channel& tokenRequest(Connection& connection) {
    // Returns channel 1 of the connection, so the answer that exchangeCode returns by reference
    // lives in that channel.
    resetRequestDefaults(connection.channels);
    Channel& channel = connection.channels[1];
    channel.client.baseUrl = connection.baseUrl;
    channel.request.method = "POST";
    channel.request.path = QStringLiteral("oauth/token");
    return channel;
}

} // namespace

const ResponsePart& exchangeCode(Connection& connection, const QString& authCode, const QString& clientId,
                                 const QString& clientSecret, const QString& codeVerifier) {
    Channel& channel = tokenRequest(connection);
    RequestPart& request = channel.request;
    // Only the text before the first '&' is sent as the code.
    request.addFormField(QStringLiteral("code"), authCode.section(QLatin1Char('&'), 0, 0));
    request.addFormField(QStringLiteral("client_id"), clientId);
    request.addFormField(QStringLiteral("client_secret"), clientSecret);
    request.addFormField(QStringLiteral("redirect_uri"), OobRedirect);
    request.addFormField(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    request.addFormField(QStringLiteral("code_verifier"), codeVerifier);
    return channel.send();
}

const ResponsePart& exchangeRefreshToken(Connection& connection, const QString& refreshToken,
                                         const QString& clientId, const QString& clientSecret) {
    Channel& channel = tokenRequest(connection);
    RequestPart& request = channel.request;
    request.addFormField(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    request.addFormField(QStringLiteral("refresh_token"), refreshToken);
    request.addFormField(QStringLiteral("client_id"), clientId);
    request.addFormField(QStringLiteral("client_secret"), clientSecret);
    return sendPaced(connection, channel);
}

// Maps the answer to the new token into an outcome. A 2xx or a 404 counts as Accepted, and a 401
// or 403 as Refused. A RequestError, or any other status, is NotChecked with a detail such as "the
// answer was status 500 Internal Server Error", followed by the answer's message in parentheses
// when it has one.
GrantCheck checkGrant(Connection& connection, const QString& vrn, const QString& accessToken) {
    Channel& channel = prepareVatRequest(connection, familyRowOf(Operation::GrantCheck), vrn, accessToken);
    try {
        sendPaced(connection, channel);
    } catch (const RequestError& error) {
        return {GrantCheck::Outcome::NotChecked, error.text()};
    }
    const ResponsePart& response = channel.response;
    // 404 is the answer for a VRN without open obligations: the grant was accepted for it.
    if ((response.status >= 200 && response.status <= 299) || response.status == 404)
        return {GrantCheck::Outcome::Accepted, QString()};
    if (response.status == 401 || response.status == 403)
        return {GrantCheck::Outcome::Refused, QString()};
    QString detail = QStringLiteral("the answer was status %1 %2").arg(response.status).arg(response.reason);
    if (const std::optional<QString> message = response.message(); message && !message->isEmpty())
        detail += QStringLiteral(" (%1)").arg(*message);
    return {GrantCheck::Outcome::NotChecked, detail};
}

void grantAuthority(Connection& connection, const store::SettingsRecordSet& settings,
                    store::CompanyCursor& company, store::ObligationsCache& obligations,
                    core::Feedback& feedback, const SignInBrowserMaker& makeBrowser) {
    // Each check up to the window below reports through feedback and returns before any window
    // opens.
    if (!settings.open) {
        feedback.message(QStringLiteral("No settings"));
        return;
    }
    // A settings set without a row gives empty client credentials instead of stopping.
    const QString clientId = settings.row ? settings.row->id : QString();
    const QString clientSecret = settings.row ? settings.row->secret : QString();

    // The grant is stored on the current company: without one there is nowhere to keep it.
    if (company.position() < 0) {
        feedback.message(QStringLiteral("Add or select a company before granting authority"));
        return;
    }
    // The new grant is tried on the company's VRN before it is stored: without one it cannot be.
    const QString vrn = company.vrn();
    const QString name = company.name().trimmed();
    const QString companyName = name.isEmpty() ? QStringLiteral("this company") : name;
    if (vrn.isEmpty()) {
        feedback.message(QStringLiteral("%1 has no VAT registration number. Enter it on the Companies tab "
                                        "before granting authority, so that the sign-in can be checked "
                                        "against it.")
                             .arg(name.isEmpty() ? QStringLiteral("This company") : name));
        return;
    }
    if (const QString refused = addressRefusal(vrn); !refused.isEmpty()) {
        feedback.message(refused);
        return;
    }
    const QString forWhom = QStringLiteral("%1 (VRN %2)").arg(companyName, vrn);
    // A client's agent signs in, once for all its clients, with its agent services account.
    std::optional<store::Agent> agent;
    // A non-zero agent id means the client's agent signs in; an id that finds no agent stops here,
    // since the scope and the window title depend on that agent.
    if (const qint64 agentId = company.agentId()) {
        agent = store::findAgent(company.database(), agentId);
        if (!agent) {
            feedback.message(
                QStringLiteral("The agent that files for %1 is no longer known. Choose who files "
                               "for it on the Companies tab, then grant authority again.")
                    .arg(forWhom));
            return;
        }
    }
    const QString windowTitle =
        agent ? QStringLiteral("Grant Authority for agent %1, for its client %2: sign in with the agent "
                               "services account")
                    .arg(store::agentCaption(*agent), forWhom)
              : QStringLiteral("Grant Authority for ") + forWhom;

    // A fresh state and the mode's origins for this one sign-in; readSignInTitle checks every
    // title against both.
    const SignInJourney journey{newSignInState(), signInOrigins(connection.testMode, connection.baseUrl)};
    // PKCE: the verifier lives only in this call; the authorise address carries its challenge.
    const QString codeVerifier = newCodeVerifier();
    QString authCode;
    bool untrusted = false;
    {
        // No maker, or a maker that gives no browser, ends the grant without a message. The
        // browser lives only in this block, so it is released before the code is exchanged.
        std::unique_ptr<SignInBrowser> browser = makeBrowser ? makeBrowser() : nullptr;
        if (!browser)
            return;
        browser->run(
            QUrl(authoriseAddress(connection.baseUrl, clientId, journey.state, codeChallengeOf(codeVerifier),
                                  agent ? AgentGrantScope : GrantScope)),
            windowTitle, [&](const QUrl& page, const QString& title) {
                // The callback gives true once a title was read as a code or a refusal, and false
                // for every other title.
                const SignInTitle read = readSignInTitle(journey, page, title);
                if (read.kind == SignInTitle::Kind::Code)
                    authCode = read.code;
                else if (read.kind == SignInTitle::Kind::Refused)
                    untrusted = true;
                return read.kind != SignInTitle::Kind::Other;
            });
    }
    // Checked before the code, so a refused title outweighs a code read earlier in the same run.
    if (untrusted) {
        feedback.message(QStringLiteral("The sign-in for %1 was stopped and nothing was stored: the window "
                                        "showed a code that did not come from the tax authority's own "
                                        "sign-in pages for this sign-in. Grant authority again.")
                             .arg(forWhom));
        return;
    }
    // Closed by the user before the tax authority gave a code: there is nothing to exchange.
    if (authCode.isEmpty())
        return;

    const ResponsePart& response = exchangeCode(connection, authCode, clientId, clientSecret, codeVerifier);
    // A failed exchange gives two messages: the status line, e.g. "Failed with status 400 Bad
    // Request", then the detail that failureDetail finds.
    if (response.status < 200 || response.status > 299) {
        feedback.message(QStringLiteral("Failed with status ") + QString::number(response.status) +
                         QLatin1Char(' ') + response.reason);
        feedback.message(failureDetail(response));
        return;
    }

    const std::optional<QString> token = answerValue(response, QStringLiteral("access_token"));
    // An empty token would pass for a grant while every call is refused: store none.
    if (token && !token->isEmpty() && company.position() >= 0) {
        // Read before the check, which sends on the channels and so replaces this answer.
        const std::optional<QString> refresh = answerValue(response, QStringLiteral("refresh_token"));
        // Refused is worded one way for an agent and another for the business itself; NotChecked
        // stores nothing either, so only Accepted reaches the store.
        const GrantCheck check = checkGrant(connection, vrn, *token);
        if (check.outcome == GrantCheck::Outcome::Refused && agent) {
            feedback.message(
                QStringLiteral("The tax authority does not accept this sign-in for %1. Nothing was stored. "
                               "Either it is not the agent services account of %2, or %3 has not "
                               "authorised %2 for VAT: ask the client to authorise the agent through the "
                               "tax authority's service, or grant authority from a client that has "
                               "authorised it, signing in with the agent services account.")
                    .arg(forWhom, store::agentCaption(*agent), companyName));
            return;
        }
        if (check.outcome == GrantCheck::Outcome::Refused) {
            feedback.message(
                QStringLiteral("This sign-in belongs to another business: the tax authority does "
                               "not accept it for %1. Nothing was stored. Grant authority "
                               "again and sign in with the user ID of %2 itself (or of an agent "
                               "it has authorised).")
                    .arg(forWhom, companyName));
            return;
        }
        if (check.outcome == GrantCheck::Outcome::NotChecked) {
            QString detail = check.detail;
            // Trailing full stops are cut because the detail sits in the middle of a sentence,
            // before ". Nothing was stored."
            while (detail.endsWith(QLatin1Char('.')))
                detail.chop(1);
            feedback.message(QStringLiteral("The sign-in for %1 could not be checked with the tax authority: "
                                            "%2. Nothing was stored. Grant authority again once the tax "
                                            "authority answers.")
                                 .arg(forWhom, detail));
            return;
        }
        // All or nothing: a half-stored grant would sit in the row's unsaved changes and be stored by
        // the next move to another company.
        try {
            company.storeGrant(*token, refresh, connection.clock.now(), clientId);
        } catch (const std::exception& e) {
            feedback.message(QStringLiteral("The grant of authority could not be stored: ") +
                             QString::fromUtf8(e.what()));
            return;
        }
    }
    // Reached after a stored grant, and also after a successful exchange whose answer held no
    // non-empty access token or when no company is current.
    obligations.empty();
}

} // namespace api
