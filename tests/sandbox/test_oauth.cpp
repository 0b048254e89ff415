// The sandbox's sign-in pages and token endpoint, driven with plain HTTP as a browser and the
// program would.

#include "support/test_sandbox.h"

#include <QRegularExpression>
#include <QUrlQuery>
#include <QtTest>

namespace {
// Every POST in this file sends a form-encoded body with this content type.
const QByteArray formType = "application/x-www-form-urlencoded";
// The client id and secret are build-time macros. Any row built from them expects the sandbox to
// be started with the same credentials.
const QByteArray clientId = KORVEX_SANDBOX_CLIENT_ID;
const QByteArray clientSecret = KORVEX_SANDBOX_CLIENT_SECRET;
// Kept percent-encoded because it is pasted straight into queries and form bodies. The token
// endpoint checks it against the value sent to the authorise page: the "other redirect_uri" row
// expects invalid_grant.
const QByteArray oob = "urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob";
// A PKCE verifier and its S256 challenge, computed apart from the sandbox (Python's hashlib).
const QByteArray knownVerifier = "korvex-pkce-known-answer-0123456789abcdefghij";
// Only its pairing with knownVerifier matters. pkceVerifier expects a code issued for this
// challenge to be exchanged only with that verifier.
const QByteArray knownChallenge = "myAWgCUAyVpvSWjgGknkpZ1FnBNKkXBMe_40LWiwdDU";

/// The token endpoint's answer to a refresh grant at that sandbox.
HttpResult refreshGrant(const TestSandbox& sandbox, const QString& refreshToken) {
    // The refresh token is inserted into the body as is, without percent-encoding.
    return TestSandbox::send("POST", sandbox.url(QStringLiteral("/oauth/token")),
                             {{"Content-Type", formType}},
                             "grant_type=refresh_token&refresh_token=" + refreshToken.toLatin1() +
                                 "&client_id=" + clientId + "&client_secret=" + clientSecret);
}

/// The status of a VAT call that needs nothing but a valid token for the VRN: it passes the common
/// rules and reaches the (absent) endpoint, 404.
int statusWithToken(const TestSandbox& sandbox, const QString& accessToken, const QString& vrn) {
    // 404 means the token was accepted for that VRN. The lifetime tests read 401 as an expired or
    // unknown token, and 403 as a valid token used for another user's VRN.
    return TestSandbox::send("GET", sandbox.url("/organisations/vat/" + vrn + "/unknown"),
                             {{"Accept", "application/vnd.hmrc.1.0+json"},
                              {"Authorization", "Bearer " + accessToken.toLatin1()}})
        .status;
}

QString hiddenJourney(const QByteArray& html) {
    // Compiled once because of the static. It takes the lower-case hex value of the hidden journey
    // field. With no match, captured(1) is an empty string, which callers check for.
    static const QRegularExpression re(QStringLiteral("name=\"journey\" value=\"([0-9a-f]+)\""));
    return re.match(QString::fromUtf8(html)).captured(1);
}
} // namespace

class OAuthTest : public QObject {
    Q_OBJECT

private:
    TestSandbox* m_sandbox = nullptr;

    // Every POST goes to the shared m_sandbox, not to the per-test sandboxes created in later
    // tests.
    HttpResult post(const QString& path, const QByteArray& body) const {
        return TestSandbox::send("POST", m_sandbox->url(path), {{"Content-Type", formType}}, body);
    }
    HttpResult token(const QByteArray& body) const { return post(QStringLiteral("/oauth/token"), body); }
    // The redirect URI must be the same oob value the authorise step used. pkceVerifier appends a
    // code_verifier field to this body.
    QByteArray codeGrant(const QString& code) const {
        return "grant_type=authorization_code&code=" + code.toLatin1() + "&client_id=" + clientId +
               "&client_secret=" + clientSecret + "&redirect_uri=" + oob;
    }
    /// A VAT call that needs nothing but a valid token for the user's VRN: it passes the common
    /// rules and reaches the (absent) endpoint.
    int vatStatus(const QString& accessToken, const QString& vrn) const {
        // Same check as statusWithToken, but against the shared sandbox.
        return TestSandbox::send("GET", m_sandbox->url("/organisations/vat/" + vrn + "/unknown"),
                                 {{"Accept", "application/vnd.hmrc.1.0+json"},
                                  {"Authorization", "Bearer " + accessToken.toLatin1()}})
            .status;
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = new TestSandbox;
        QVERIFY(m_sandbox->isRunning());
        QVERIFY(!m_sandbox->userId().isEmpty());
        QVERIFY(!m_sandbox->password().isEmpty());
        // The test user's VRN must be exactly nine digits, because the VAT URLs below are built
        // from it.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{9}$")).match(m_sandbox->vrn()).hasMatch());
    }
    void cleanupTestCase() { delete m_sandbox; }

    // Walks one journey in order: authorise page, failed sign-in, sign-in, grant, code exchange,
    // refresh. The journey value from the first page ties the POSTs together, so they cannot be
    // reordered.
    void signInGrantAndExchange() {
        // Authorise page: the sign-in form.
        const HttpResult authorise = TestSandbox::send(
            "GET", m_sandbox->url("/oauth/authorize?response_type=code&client_id=" + clientId +
                                  "&scope=read%3Avat+write%3Avat&state=s1&redirect_uri=" + oob));
        QCOMPARE(authorise.status, 200);
        QVERIFY(authorise.header("Content-Type").startsWith("text/html"));
        QVERIFY(authorise.body.contains("name=\"password\""));
        // The form names the sandbox's test user, so that a newcomer can sign in.
        const QString page = QString::fromUtf8(authorise.body);
        const QRegularExpressionMatch named =
            QRegularExpression(
                QStringLiteral("Test user: <span id=\"test-user-id\">([^<]*)</span>&nbsp;&nbsp; "
                               "Password: <span id=\"test-user-password\">([^<]*)</span>"))
                .match(page);
        QVERIFY2(named.hasMatch(), authorise.body.constData());
        QCOMPARE(named.captured(1), m_sandbox->userId());
        QCOMPARE(named.captured(2), m_sandbox->password());
        // The test-user notice must appear before the user_id field in the page.
        QVERIFY(page.indexOf(QLatin1String("id=\"test-user\"")) <
                page.indexOf(QLatin1String("name=\"user_id\"")));
        const QString journey = hiddenJourney(authorise.body);
        QVERIFY(!journey.isEmpty());

        // Wrong password: the form again, with an error, and no grant button.
        const HttpResult wrong =
            post(QStringLiteral("/oauth/sign-in"), "journey=" + journey.toLatin1() +
                                                       "&user_id=" + m_sandbox->userId().toLatin1() +
                                                       "&password=not-" + m_sandbox->password().toLatin1());
        QCOMPARE(wrong.status, 200);
        QVERIFY(wrong.body.contains("not correct"));
        QVERIFY(
            wrong.body.contains("Test user: <span id=\"test-user-id\">" + m_sandbox->userId().toLatin1()));
        QVERIFY(wrong.body.contains("name=\"password\""));
        QVERIFY(!wrong.body.contains("Grant authority</button>"));

        // Right password: the grant page.
        const HttpResult signedIn =
            post(QStringLiteral("/oauth/sign-in"),
                 "journey=" + journey.toLatin1() + "&user_id=" + m_sandbox->userId().toLatin1() +
                     "&password=" + QUrl::toPercentEncoding(m_sandbox->password()));
        QCOMPARE(signedIn.status, 200);
        QVERIFY(signedIn.body.contains("Grant authority</button>"));

        // Grant: the title carries the code, and the page shows it.
        const HttpResult granted =
            post(QStringLiteral("/oauth/grant"), "journey=" + journey.toLatin1() + "&decision=grant");
        QCOMPARE(granted.status, 200);
        // The code is read from the page title. The same code must then also appear in the code
        // element.
        const QRegularExpressionMatch title =
            QRegularExpression(QStringLiteral("<title>Success code=([0-9a-f]+)</title>"))
                .match(QString::fromUtf8(granted.body));
        QVERIFY(title.hasMatch());
        const QString code = title.captured(1);
        QVERIFY(granted.body.contains("<code id=\"code\">" + code.toLatin1() + "</code>"));

        // The journey ended with the grant.
        QCOMPARE(
            post(QStringLiteral("/oauth/grant"), "journey=" + journey.toLatin1() + "&decision=grant").status,
            400);

        // Token: the published answer.
        const HttpResult tokens = token(codeGrant(code));
        QCOMPARE(tokens.status, 200);
        QVERIFY(tokens.header("Content-Type").startsWith("application/json"));
        const QJsonObject t = tokens.jsonObject();
        QCOMPARE(t.value("token_type").toString(), QStringLiteral("bearer"));
        // 14400 seconds is four hours.
        QCOMPARE(t.value("expires_in").toInt(), 14400);
        QCOMPARE(t.value("scope").toString(), QStringLiteral("read:vat write:vat"));
        const QString access = t.value("access_token").toString();
        const QString refresh = t.value("refresh_token").toString();
        QVERIFY(!access.isEmpty());
        QVERIFY(!refresh.isEmpty());
        QVERIFY(access != refresh);
        // A 404 here means the token passed authorisation and reached the absent endpoint.
        QCOMPARE(vatStatus(access, m_sandbox->vrn()), 404);

        // The code is single-use.
        const HttpResult again = token(codeGrant(code));
        QCOMPARE(again.status, 400);
        QCOMPARE(again.jsonObject().value("error").toString(), QStringLiteral("invalid_grant"));

        // The refresh token gives new tokens once.
        const QByteArray refreshGrant = "grant_type=refresh_token&refresh_token=" + refresh.toLatin1() +
                                        "&client_id=" + clientId + "&client_secret=" + clientSecret;
        const HttpResult refreshed = token(refreshGrant);
        QCOMPARE(refreshed.status, 200);
        const QString newAccess = refreshed.jsonObject().value("access_token").toString();
        QVERIFY(!newAccess.isEmpty());
        QVERIFY(newAccess != access);
        QCOMPARE(vatStatus(newAccess, m_sandbox->vrn()), 404);
        // A refresh token works once. Reusing it gets invalid_grant, even though it produced a
        // valid pair the first time.
        const HttpResult refreshedAgain = token(refreshGrant);
        QCOMPARE(refreshedAgain.status, 400);
        QCOMPARE(refreshedAgain.jsonObject().value("error").toString(), QStringLiteral("invalid_grant"));
    }

    // A signed-in user who denies gets a 200 page titled with access_denied, not a Success code
    // title.
    void declineGivesNoCode() {
        const HttpResult authorise = TestSandbox::send(
            "GET", m_sandbox->url("/oauth/authorize?response_type=code&client_id=" + clientId +
                                  "&scope=read%3Avat&redirect_uri=" + oob));
        const QByteArray journey = hiddenJourney(authorise.body).toLatin1();
        QCOMPARE(post(QStringLiteral("/oauth/sign-in"),
                      "journey=" + journey + "&user_id=" + m_sandbox->userId().toLatin1() +
                          "&password=" + QUrl::toPercentEncoding(m_sandbox->password()))
                     .status,
                 200);
        const HttpResult denied =
            post(QStringLiteral("/oauth/grant"), "journey=" + journey + "&decision=deny");
        QCOMPARE(denied.status, 200);
        QVERIFY(denied.body.contains("<title>Denied error=access_denied</title>"));
        QVERIFY(!denied.body.contains("Success code="));
    }

    void authorizeRejectsBadRequests_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<QByteArray>("mentions");
        // Starts with '&' so it can follow response_type. good.mid(1) drops that '&', giving a
        // query with no response_type at all.
        const QByteArray good =
            "&client_id=" + clientId + "&scope=read%3Avat+write%3Avat&redirect_uri=" + oob;
        // Each row expects the error page to mention the offending parameter, or the text given in
        // mentions.
        QTest::newRow("response_type token") << "response_type=token" + good << QByteArray("response_type");
        QTest::newRow("response_type missing") << good.mid(1) << QByteArray("response_type");
        QTest::newRow("unknown client")
            << "response_type=code&client_id=someone-else&scope=read%3Avat&redirect_uri=" + oob
            << QByteArray("client_id");
        QTest::newRow("no scope") << "response_type=code&client_id=" + clientId + "&redirect_uri=" + oob
                                  << QByteArray("scope");
        // Only read:vat and write:vat are allowed. The error must name the foreign scope itself.
        QTest::newRow("foreign scope") << "response_type=code&client_id=" + clientId +
                                              "&scope=read%3Avat+read%3Aself-assessment&redirect_uri=" + oob
                                       << QByteArray("read:self-assessment");
        QTest::newRow("other redirect")
            << "response_type=code&client_id=" + clientId +
                   "&scope=write%3Avat&redirect_uri=https%3A%2F%2Fexample.com%2Fcb"
            << QByteArray("redirect_uri");
        // PKCE: S256 only, and a challenge of its shape.
        const QByteArray withScope = "response_type=code" + good;
        // A challenge of the right shape, so that only the method is at fault in the first two
        // PKCE rows.
        const QByteArray challenge = "&code_challenge=" + knownChallenge;
        QTest::newRow("plain challenge method")
            << withScope + challenge + "&code_challenge_method=plain" << QByteArray("code_challenge_method");
        QTest::newRow("challenge without method")
            << withScope + challenge << QByteArray("code_challenge_method");
        QTest::newRow("method without challenge")
            << withScope + "&code_challenge_method=S256" << QByteArray("code_challenge is missing");
        // "abc" is too short to be a challenge of the accepted shape.
        QTest::newRow("short challenge")
            << withScope + "&code_challenge=abc&code_challenge_method=S256" << QByteArray("code_challenge");
    }
    // A rejected authorise request renders an HTML error page and never shows the sign-in form.
    void authorizeRejectsBadRequests() {
        QFETCH(QByteArray, query);
        QFETCH(QByteArray, mentions);
        const HttpResult r = TestSandbox::send("GET", m_sandbox->url("/oauth/authorize?" + query));
        QCOMPARE(r.status, 400);
        QVERIFY(r.header("Content-Type").startsWith("text/html"));
        QVERIFY2(r.body.contains(mentions), r.body.constData());
        QVERIFY(!r.body.contains("name=\"password\""));
    }

    void tokenErrors_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // {code} is replaced by a fresh, valid code.
        const QByteArray client = "&client_id=" + clientId + "&client_secret=" + clientSecret;
        // Client faults get 401 invalid_client. Every other fault gets 400 with an OAuth error
        // code.
        QTest::newRow("no grant_type")
            << "code={code}" + client + "&redirect_uri=" + oob << 400 << "invalid_request";
        QTest::newRow("password grant")
            << "grant_type=password&username=a&password=b" + client << 400 << "unsupported_grant_type";
        QTest::newRow("wrong secret") << "grant_type=authorization_code&code={code}&client_id=" + clientId +
                                             "&client_secret=wrong&redirect_uri=" + oob
                                      << 401 << "invalid_client";
        QTest::newRow("wrong client id")
            << "grant_type=authorization_code&code={code}&client_id=other&client_secret=" + clientSecret +
                   "&redirect_uri=" + oob
            << 401 << "invalid_client";
        QTest::newRow("no code") << "grant_type=authorization_code" + client + "&redirect_uri=" + oob << 400
                                 << "invalid_request";
        QTest::newRow("unknown code")
            << "grant_type=authorization_code&code=0123456789abcdef" + client + "&redirect_uri=" + oob << 400
            << "invalid_grant";
        QTest::newRow("no redirect_uri")
            << "grant_type=authorization_code&code={code}" + client << 400 << "invalid_request";
        QTest::newRow("other redirect_uri") << "grant_type=authorization_code&code={code}" + client +
                                                   "&redirect_uri=http%3A%2F%2Flocalhost%2F"
                                            << 400 << "invalid_grant";
        QTest::newRow("unknown refresh token")
            << "grant_type=refresh_token&refresh_token=feedbeef" + client << 400 << "invalid_grant";
    }
    void tokenErrors() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Only rows with the placeholder sign in through the sandbox. Others, such as "unknown
        // code", send their body unchanged.
        if (body.contains("{code}")) {
            const QString code = m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password());
            QVERIFY(!code.isEmpty());
            body.replace("{code}", code.toLatin1());
        }
        const HttpResult r = token(body);
        QCOMPARE(r.status, status);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        QCOMPARE(r.jsonObject().value("error").toString(), error);
        // Every error body must carry a non-empty error_description as well as the error code.
        QVERIFY(!r.jsonObject().value("error_description").toString().isEmpty());
    }

    /// A code issued for a PKCE challenge is exchanged only with the verifier of that challenge; a
    /// code issued without one ignores a verifier. A refused code is spent.
    void pkceVerifier_data() {
        QTest::addColumn<QByteArray>("challenge");
        QTest::addColumn<QByteArray>("verifierField");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("mentions");
        // Differs from knownVerifier only in the case of its last letter, so it has the right
        // shape but the wrong hash.
        const QByteArray other = "&code_verifier=korvex-pkce-known-answer-0123456789abcdefghiJ";
        QTest::newRow("matching verifier")
            << knownChallenge << "&code_verifier=" + knownVerifier << 200 << QString() << QString();
        QTest::newRow("other verifier") << knownChallenge << other << 400 << "invalid_grant"
                                        << "does not match the code_challenge";
        QTest::newRow("no verifier") << knownChallenge << QByteArray() << 400 << "invalid_grant"
                                     << "code_verifier is missing";
        QTest::newRow("empty verifier")
            << knownChallenge << QByteArray("&code_verifier=") << 400 << "invalid_grant"
            << "code_verifier is missing";
        // "short" fails the 43-to-128-character length rule. It is refused as invalid_request
        // before any lookup, unlike the other refusals, which are invalid_grant.
        QTest::newRow("malformed verifier")
            << knownChallenge << QByteArray("&code_verifier=short") << 400 << "invalid_request"
            << "43 to 128 characters";
        QTest::newRow("no challenge, verifier ignored")
            << QByteArray() << other << 200 << QString() << QString();
    }
    void pkceVerifier() {
        QFETCH(QByteArray, challenge);
        QFETCH(QByteArray, verifierField);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, mentions);
        // A null challenge from the last row gives a code issued without PKCE.
        const QString code = m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password(),
                                                          QStringLiteral("read:vat write:vat"),
                                                          QString::fromLatin1(challenge));
        QVERIFY(!code.isEmpty());
        const HttpResult r = token(codeGrant(code) + verifierField);
        QCOMPARE(r.status, status);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        // After a success, the issued token must work for the user's VRN. The retry below is
        // skipped, since the code is already spent.
        if (status == 200) {
            QCOMPARE(vatStatus(r.jsonObject().value("access_token").toString(), m_sandbox->vrn()), 404);
            return;
        }
        QCOMPARE(r.jsonObject().value("error").toString(), error);
        const QString description = r.jsonObject().value("error_description").toString();
        QVERIFY2(description.contains(mentions), qPrintable(description));
        // The answer never repeats the verifier it was sent.
        if (verifierField.size() > 15)
            QVERIFY(!r.body.contains(verifierField.mid(15)));
        // Refused for its verifier, the code is spent: the right verifier cannot follow. A malformed
        // verifier is refused before the code is looked at.
        const HttpResult retry = token(codeGrant(code) + "&code_verifier=" + knownVerifier);
        // A malformed verifier leaves the code unused, so the right verifier then gets 200. Every
        // invalid_grant refusal spends the code, so the retry gets 400.
        QCOMPARE(retry.status, error == QLatin1String("invalid_request") ? 200 : 400);
    }

    void codeAndTokenLifetimes() {
        // A code lasts 10 minutes; an access token 4 hours. The sandbox's clock is moved on.
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        const QString fresh = sandbox.authorisationCode(sandbox.userId(), sandbox.password());
        const QString stale = sandbox.authorisationCode(sandbox.userId(), sandbox.password());
        // At 599 seconds the fresh code is still within its 10 minutes. Two more seconds put the
        // stale one at 601 seconds, past the limit.
        QVERIFY(sandbox.advanceClock(9 * 60 + 59));
        const QJsonObject tokens = sandbox.exchangeCode(fresh);
        QVERIFY(!tokens.isEmpty());
        QVERIFY(sandbox.advanceClock(2));
        QVERIFY(sandbox.exchangeCode(stale).isEmpty());

        const QString access = tokens.value("access_token").toString();
        const auto status = [&] {
            return TestSandbox::send("GET", sandbox.url("/organisations/vat/" + sandbox.vrn() + "/x"),
                                     {{"Accept", "application/vnd.hmrc.1.0+json"},
                                      {"Authorization", "Bearer " + access.toLatin1()}})
                .status;
        };
        QCOMPARE(status(), 404);
        // The token was issued at second 599. After 2 + 14390 seconds it is 14392 seconds old and
        // still accepted. After 10 more, at 14402, it is refused.
        QVERIFY(sandbox.advanceClock(4 * 3600 - 10));
        QCOMPARE(status(), 404);
        QVERIFY(sandbox.advanceClock(10));
        QCOMPARE(status(), 401);
        // Stopping its own sandbox must return 0.
        QCOMPARE(sandbox.stop(), 0);
    }

    /// A grant whose access token has expired is renewed with its refresh token, once; the new pair
    /// is the same user's, lives as long as a first one, and renews in turn.
    void refreshTokenRenewsAnExpiredGrant() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // A second test user, whose VRN the renewed token must not reach (403).
        const QString otherVrn = sandbox.createTestUser().vrn;
        QVERIFY(!otherVrn.isEmpty());
        const QJsonObject first = sandbox.signIn();
        const QString access = first.value("access_token").toString();
        const QString refresh = first.value("refresh_token").toString();
        QVERIFY(!refresh.isEmpty());
        // Exactly four hours after issue, the first access token is already refused.
        QVERIFY(sandbox.advanceClock(4 * 3600));
        QCOMPARE(statusWithToken(sandbox, access, sandbox.vrn()), 401);

        const HttpResult renewed = refreshGrant(sandbox, refresh);
        QCOMPARE(renewed.status, 200);
        // The renewed token answer must not be cached.
        QCOMPARE(renewed.header("Cache-Control"), QByteArray("no-store"));
        const QJsonObject tokens = renewed.jsonObject();
        QCOMPARE(tokens.value("token_type").toString(), QStringLiteral("bearer"));
        QCOMPARE(tokens.value("expires_in").toInt(), 14400);
        QCOMPARE(tokens.value("scope").toString(), QStringLiteral("read:vat write:vat"));
        const QString newAccess = tokens.value("access_token").toString();
        const QString newRefresh = tokens.value("refresh_token").toString();
        QVERIFY(!newAccess.isEmpty() && newAccess != access);
        QVERIFY(!newRefresh.isEmpty() && newRefresh != refresh);
        QCOMPARE(statusWithToken(sandbox, newAccess, sandbox.vrn()), 404);
        QCOMPARE(statusWithToken(sandbox, newAccess, otherVrn), 403);
        // Renewal does not revive the expired access token.
        QCOMPARE(statusWithToken(sandbox, access, sandbox.vrn()), 401);

        // Single use: the spent refresh token is refused, whatever came after it.
        const HttpResult spent = refreshGrant(sandbox, refresh);
        QCOMPARE(spent.status, 400);
        QCOMPARE(spent.jsonObject().value("error").toString(), QStringLiteral("invalid_grant"));

        // The renewed token lives just as long: accepted at 14390 seconds, refused at 14400.
        QVERIFY(sandbox.advanceClock(4 * 3600 - 10));
        QCOMPARE(statusWithToken(sandbox, newAccess, sandbox.vrn()), 404);
        QVERIFY(sandbox.advanceClock(10));
        QCOMPARE(statusWithToken(sandbox, newAccess, sandbox.vrn()), 401);
        // The second refresh token renews in turn, giving a working third access token.
        const QString third = sandbox.exchangeRefreshToken(newRefresh).value("access_token").toString();
        QCOMPARE(statusWithToken(sandbox, third, sandbox.vrn()), 404);
    }

    void refreshTokenLastsEighteenMonths() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // Both refresh tokens are issued at the same sandbox time, before any clock advance.
        const QString early = sandbox.signIn().value("refresh_token").toString();
        const QString late = sandbox.signIn().value("refresh_token").toString();
        QVERIFY(!early.isEmpty() && !late.isEmpty());
        // 18 months of 30 days: 18 * 30 * 86400 = 46,656,000 seconds.
        const qint64 eighteenMonths = 18LL * 30 * 24 * 3600;
        QVERIFY(sandbox.advanceClock(eighteenMonths - 60));
        // Used 60 seconds before the limit, the early token still renews. The late one, used
        // exactly at the limit, is refused with invalid_grant.
        QCOMPARE(refreshGrant(sandbox, early).status, 200);
        QVERIFY(sandbox.advanceClock(60));
        const HttpResult expired = refreshGrant(sandbox, late);
        QCOMPARE(expired.status, 400);
        QCOMPARE(expired.jsonObject().value("error").toString(), QStringLiteral("invalid_grant"));
    }

    void shortCodeLifetimeOption() {
        // A code lifetime of 0 seconds makes a code expire as soon as it is issued.
        TestSandbox sandbox({QStringLiteral("--code-ttl-seconds"), QStringLiteral("0")});
        QVERIFY(sandbox.isRunning());
        const QString code = sandbox.authorisationCode(sandbox.userId(), sandbox.password());
        QVERIFY(!code.isEmpty());
        QVERIFY(sandbox.exchangeCode(code).isEmpty());
        // With the exchange refused, the sandbox holds no access token.
        QVERIFY(sandbox.accessToken().isEmpty());
    }

    void otherClientCredentials() {
        // Started with other client credentials, so the build's client id is unknown to this
        // sandbox.
        TestSandbox sandbox({QStringLiteral("--client-id"), QStringLiteral("AnotherClientId"),
                             QStringLiteral("--client-secret"), QStringLiteral("another-secret")});
        QVERIFY(sandbox.isRunning());
        // The build's client is now unknown to it.
        const HttpResult r =
            TestSandbox::send("GET", sandbox.url("/oauth/authorize?response_type=code&client_id=" + clientId +
                                                 "&scope=read%3Avat&redirect_uri=" + oob));
        // The build's client id is rejected. The same request with the configured id gets the
        // sign-in page.
        QCOMPARE(r.status, 400);
        const HttpResult ok = TestSandbox::send(
            "GET",
            sandbox.url("/oauth/authorize?response_type=code&client_id=AnotherClientId&scope=read%3Avat"
                        "&redirect_uri=" +
                        oob));
        QCOMPARE(ok.status, 200);
    }
};

QTEST_GUILESS_MAIN(OAuthTest)
#include "test_oauth.moc"
