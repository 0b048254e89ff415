// Granting authority: the sign-in address, the title handler, reading token answers, and the
// whole grant against the local sandbox with a scripted sign-in window.

#include "api/api_fixture.h"
#include "api/authorisation.h"
#include "api/grant.h"
#include "api/request_frame.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>
#include <QUrlQuery>
#include <QtTest>

#include <functional>
#include <optional>

namespace {

/// What the scripted sign-in window saw and did.
struct BrowserScript {
    /// Shown one after the other, until the handler asks to close; "%STATE%" stands for the state of
    /// the address the window was opened with.
    QStringList titles;
    // Titles of a run that only come after a sign-in page are shown on this address instead, which
    // lets a row test codes shown on other sites.
    QUrl page; ///< the address the titles are shown on; empty: the address the window was opened with
    // How many windows the maker made; a grant that stops before the sign-in leaves it at 0.
    int made = 0;
    // The address and title run() was given, kept for checks after grantAuthority returns.
    QUrl opened;
    QString windowTitle;
    // Stays -1 when the handler turned down every title, as with a page that only says "Denied".
    int closedAt = -1; ///< index of the title on which the handler closed the window
    /// Makes the code that "%CODE%" stands for, given the PKCE challenge of the opened address.
    std::function<QString(const QString& challenge)> codeFor;
};

// A sign-in window that never loads a page: run() feeds the scripted titles to the handler in
// order, with this sign-in's state and code filled in, and stops at the first title the handler
// accepts.
class ScriptedBrowser final : public api::SignInBrowser {
public:
    explicit ScriptedBrowser(BrowserScript& script)
        : m_script(script) {}
    void run(const QUrl& address, const QString& windowTitle,
             const std::function<bool(const QUrl&, const QString&)>& onTitle) override {
        m_script.opened = address;
        m_script.windowTitle = windowTitle;
        const QString state = QUrlQuery(address).queryItemValue(QStringLiteral("state"));
        // codeFor is optional; without it "%CODE%" becomes an empty string. The challenge is read
        // from the opened address, so a code made here is bound to the verifier that
        // grantAuthority keeps for the exchange.
        const QString code =
            m_script.codeFor
                ? m_script.codeFor(QUrlQuery(address).queryItemValue(QStringLiteral("code_challenge")))
                : QString();
        const QUrl page = m_script.page.isEmpty() ? address : m_script.page;
        for (int i = 0; i < m_script.titles.size(); ++i) {
            // The copy taken by QString(...) is what replace changes, so the script keeps
            // "%STATE%" and "%CODE%" for a later run.
            const QString title = QString(m_script.titles[i])
                                      .replace(QLatin1String("%STATE%"), state)
                                      .replace(QLatin1String("%CODE%"), code);
            // true means the handler is done with the window, whether it took a code or stopped
            // the sign-in; later titles such as "never shown" are never offered.
            if (onTitle(page, title)) {
                m_script.closedAt = i;
                return;
            }
        }
    }

private:
    BrowserScript& m_script;
};

api::SignInBrowserMaker makerFor(BrowserScript& script) {
    // The maker keeps a reference to the script, so the script must outlive every call to
    // grantAuthority that uses it; each window made is counted.
    return [&script] {
        ++script.made;
        return std::make_unique<ScriptedBrowser>(script);
    };
}

// One column of the fixture's current company, read through its cursor.
QVariant column(ApiFixture& f, const char* name) {
    return f.companies->value(QString::fromLatin1(name));
}

int obligationRows(ApiFixture& f) {
    QSqlQuery q = f.db->run(QStringLiteral("select count(*) from vat_obligations"));
    // -1 when the count query gives no row, which sets a failed query apart from an empty table.
    return q.next() ? q.value(0).toInt() : -1;
}

} // namespace

class TestAuthorisation final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // Every test talks to the sandbox; if it is not running, the whole run stops here.
        QVERIFY(m_sandbox->isRunning());
    }

    // Each test starts from the sandbox's reset state, so faults and request logs set by one test
    // do not reach the next.
    void init() { m_sandbox->reset(); }

    void authoriseAddress_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("address");

        // The expected query in its exact order and encoding: the colon and blank of the scope as
        // %3A and %20, the out-of-band redirect, and the challenge from the known answer in
        // codeVerifierAndChallenge.
        const QString query = QStringLiteral(
            "?response_type=code&client_id=Cl1ent&scope=read%3Avat%20write%3Avat"
            "&state=s7-a_TeZ&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"
            "&code_challenge=myAWgCUAyVpvSWjgGknkpZ1FnBNKkXBMe_40LWiwdDU&code_challenge_method=S256");
        QTest::newRow("sandbox") << api::SandboxBaseAddress
                                 << "https://test-api.service.hmrc.gov.uk/oauth/authorize" + query;
        QTest::newRow("live") << api::LiveBaseAddress
                              << "https://api.service.hmrc.gov.uk/oauth/authorize" + query;
        // A base ending in a slash must not give a doubled slash before oauth/authorize.
        QTest::newRow("configured base with a final slash")
            << "http://127.0.0.1:8580/"
            << "http://127.0.0.1:8580/oauth/authorize" + query;
    }

    void authoriseAddress() {
        QFETCH(QString, base);
        QFETCH(QString, address);
        QCOMPARE(api::authoriseAddress(base, QStringLiteral("Cl1ent"), QStringLiteral("s7-a_TeZ"),
                                       QStringLiteral("myAWgCUAyVpvSWjgGknkpZ1FnBNKkXBMe_40LWiwdDU")),
                 address);
    }

    /// PKCE: each verifier is new and of the published shape, and its S256 challenge is the one
    /// computed apart from the program (Python's hashlib).
    void codeVerifierAndChallenge() {
        // A known answer: the S256 challenge of this fixed verifier must be exactly this text.
        QCOMPARE(api::codeChallengeOf(QStringLiteral("korvex-pkce-known-answer-0123456789abcdefghij")),
                 QStringLiteral("myAWgCUAyVpvSWjgGknkpZ1FnBNKkXBMe_40LWiwdDU"));
        // The PKCE rule for a verifier: 43 to 128 characters, all of them letters, digits or
        // "._~-".
        const QRegularExpression unreserved(QStringLiteral("^[A-Za-z0-9._~-]{43,128}$"));
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString verifier = api::newCodeVerifier();
            QVERIFY2(unreserved.match(verifier).hasMatch(), qPrintable(verifier));
            seen.insert(verifier);
        }
        // 100 draws must give 100 different values; a single repeat fails the test.
        QCOMPARE(seen.size(), 100);
    }

    /// Each sign-in's state is new, long enough not to be guessed, and safe in an address as it stands.
    void signInState() {
        // Exactly 43 characters of letters, digits, "_" and "-", none of which is percent-encoded
        // in an address.
        const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
        QSet<QString> seen;
        for (int i = 0; i < 100; ++i) {
            const QString state = api::newSignInState();
            QVERIFY2(urlSafe.match(state).hasMatch(), qPrintable(state));
            seen.insert(state);
        }
        QCOMPARE(seen.size(), 100);
    }

    /// Which page titles hand over a code, which are pages on the way, and which end the sign-in.
    void signInTitle_data() {
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("kind"); // api::SignInTitle::Kind
        QTest::addColumn<QString>("code");

        // The kinds go into the table as int, the column's type, and are compared as int in
        // signInTitle.
        const int other = int(api::SignInTitle::Kind::Other);
        const int code = int(api::SignInTitle::Kind::Code);
        const int refused = int(api::SignInTitle::Kind::Refused);
        // A page on the test base's own scheme, host and port, the origin the test-mode rows below
        // are read against.
        const QString local = QStringLiteral("http://127.0.0.1:8580/oauth/grant");
        // 256 characters is the longest code taken; "code too long" adds one more and is refused.
        const QString longest(256, QLatin1Char('c'));

        // A code is taken only from a page on the base's origin or on the published sign-in and
        // API hosts of the same mode; the state after the code may be left out, but if given it
        // must be this journey's "St4te_-".
        QTest::newRow("code on the base address's page")
            << true << local << "Success code=abc123" << code << "abc123";
        QTest::newRow("code with this sign-in's state")
            << true << local << "Success code=abc123&state=St4te_-" << code << "abc123";
        QTest::newRow("code on the published sign-in host")
            << true << "https://test-www.tax.service.gov.uk/oauth/start?x=1"
            << "Success code=0f1e2d3c" << code << "0f1e2d3c";
        // Host names are compared without regard to letter case, and the default port written out
        // still matches.
        QTest::newRow("code on the published API host, port given")
            << true << "https://TEST-API.service.hmrc.gov.uk:443/oauth/authorize"
            << "Success code=abc" << code << "abc";
        QTest::newRow("live sign-in host in live mode")
            << false << "https://www.tax.service.gov.uk/oauth/grant"
            << "Success code=abc" << code << "abc";
        QTest::newRow("longest code") << true << local << "Success code=" + longest << code << longest;
        // A title that carries no code is Other: the window stays open and the sign-in goes on; a
        // denial is Other too, so it ends only when the window closes.
        QTest::newRow("a page on the way") << true << local << "Sign in" << other << "";
        QTest::newRow("a page on the way elsewhere") << true << "https://example.com/"
                                                     << "Sign in" << other << "";
        QTest::newRow("denied") << true << local << "Denied error=access_denied" << other << "";

        // Refused from here on: a wrong or empty state, a page off the allowed origins, or a title
        // not of the exact form "Success code=" followed by the code and at most this sign-in's
        // state.
        QTest::newRow("another business's code with a forged state")
            << true << local << "Success code=abc123&state=forged" << refused << "";
        QTest::newRow("empty state") << true << local << "Success code=abc123&state=" << refused << "";
        QTest::newRow("another site") << true << "https://example.com/oauth"
                                      << "Success code=abc123" << refused << "";
        // The host must match as a whole name; one that only ends with an allowed host is another
        // site.
        QTest::newRow("a name that only ends like the host")
            << true << "https://test-www.tax.service.gov.uk.example.com/"
            << "Success code=abc123" << refused << "";
        // Scheme and port count as well: the base's host on another port or over https is refused.
        QTest::newRow("the base's host on another port") << true << "http://127.0.0.1:8581/oauth/grant"
                                                         << "Success code=abc123" << refused << "";
        QTest::newRow("the base's host over https") << true << "https://127.0.0.1:8580/oauth/grant"
                                                    << "Success code=abc123" << refused << "";
        QTest::newRow("published host over plain http") << true << "http://test-www.tax.service.gov.uk/"
                                                        << "Success code=abc123" << refused << "";
        // Sign-in hosts belong to one mode: the live host is refused in test mode and the sandbox
        // host in live mode.
        QTest::newRow("live sign-in host in test mode") << true << "https://www.tax.service.gov.uk/"
                                                        << "Success code=abc123" << refused << "";
        QTest::newRow("sandbox sign-in host in live mode") << false << "https://test-www.tax.service.gov.uk/"
                                                           << "Success code=abc123" << refused << "";
        QTest::newRow("a page without a host") << true << "data:text/html,x"
                                               << "Success code=abc123" << refused << "";
        QTest::newRow("no address") << true << ""
                                    << "Success code=abc123" << refused << "";
        // The prefix "Success code=" is matched with its letter case and must open the title.
        QTest::newRow("other letter case") << true << local << "success CODE=abc123" << refused << "";
        QTest::newRow("no equals sign") << true << local << "success codeXYZ" << refused << "";
        QTest::newRow("no code") << true << local << "Success code" << refused << "";
        QTest::newRow("empty code") << true << local << "Success code=" << refused << "";
        QTest::newRow("empty code before a parameter") << true << local << "Success code=&x" << refused << "";
        // Nothing but "state=" may follow the code.
        QTest::newRow("another parameter") << true << local << "Success code=abc&x=1" << refused << "";
        QTest::newRow("blank in the code") << true << local << "Success code=abc 123" << refused << "";
        QTest::newRow("markup in the code") << true << local << "Success code=<b>abc" << refused << "";
        QTest::newRow("code too long") << true << local << "Success code=" + longest + "c" << refused << "";
        QTest::newRow("success later in the title")
            << true << local << "Page: Success code=abc" << refused << "";
    }

    void signInTitle() {
        QFETCH(bool, testMode);
        QFETCH(QString, page);
        QFETCH(QString, title);
        QFETCH(int, kind);
        QFETCH(QString, code);
        // Test mode reads against a local base, live mode against the published live base; the
        // allowed origins come from the mode and the base together.
        const QString base = testMode ? QStringLiteral("http://127.0.0.1:8580") : api::LiveBaseAddress;
        // The journey holds what this sign-in expects: its state and the origins a code may come
        // from.
        const api::SignInJourney journey{QStringLiteral("St4te_-"), api::signInOrigins(testMode, base)};
        const api::SignInTitle read = api::readSignInTitle(journey, QUrl(page), title);
        QCOMPARE(int(read.kind), kind);
        QCOMPARE(read.code, code);
    }

    void answerValue_data() {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("name");
        // A null QString means answerValue must return no value, which is checked apart from an
        // empty one.
        QTest::addColumn<QString>("value"); // null: no value

        QTest::newRow("JSON") << "application/json"
                              << QByteArray(R"({"access_token":"t1","refresh_token":"r1"})") << "access_token"
                              << "t1";
        QTest::newRow("JSON, refresh token")
            << "application/json" << QByteArray(R"({"access_token":"t1","refresh_token":"r1"})")
            << "refresh_token"
            << "r1";
        QTest::newRow("JSON without the member")
            << "application/json" << QByteArray(R"({"token_type":"bearer"})") << "access_token" << QString();
        // A JSON number is returned as its text.
        QTest::newRow("JSON number as text")
            << "application/json" << QByteArray(R"({"expires_in":14400})") << "expires_in"
            << "14400";
        // JSON that parses but is not an object, and JSON that does not parse, both give no value.
        QTest::newRow("JSON that is no object")
            << "application/json" << QByteArray(R"(["access_token"])") << "access_token" << QString();
        QTest::newRow("broken JSON") << "application/json" << QByteArray("{access_token=") << "access_token"
                                     << QString();
        QTest::newRow("text/plain") << "text/plain" << QByteArray("access_token=t2&refresh_token=r2")
                                    << "access_token"
                                    << "t2";
        QTest::newRow("text/plain, last value")
            << "text/plain" << QByteArray("access_token=t2&refresh_token=r2") << "refresh_token"
            << "r2";
        // An HTML body is searched as text, and the value keeps everything after the equals sign
        // to the end of the body, the closing tag too.
        QTest::newRow("text/html") << "text/html" << QByteArray("<p>access_token=t3</p>") << "access_token"
                                   << "t3</p>";
        // A longer name that only ends with the wanted name is not taken, so the value comes from
        // the second pair.
        QTest::newRow("text, a longer name is not the name")
            << "text/plain" << QByteArray("x_access_token=no&access_token=yes") << "access_token"
            << "yes";
        QTest::newRow("text without the name")
            << "text/plain" << QByteArray("error=invalid_grant") << "access_token" << QString();
        // Content types other than JSON and text give no value, even when the body would match.
        QTest::newRow("another content type")
            << "application/xml" << QByteArray("access_token=t4") << "access_token" << QString();
    }

    void answerValue() {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, name);
        QFETCH(QString, value);
        api::ResponsePart response;
        response.status = 200;
        response.contentType = contentType;
        response.body = body;
        // Filled in from the body the way an answer arrives; for broken JSON this is a null
        // document.
        response.json = QJsonDocument::fromJson(body);
        const std::optional<QString> got = api::answerValue(response, name);
        QCOMPARE(got.has_value(), !value.isNull());
        if (got)
            QCOMPARE(*got, value);
    }

    /// Signing in, the code exchanged, and the grant stored on the current company.
    void grant() {
        ApiFixture f(true, m_sandbox.get());
        // A company with the sandbox's VRN, no token and no date of authority.
        f.addCompany(m_sandbox->vrn(), QString(), QVariant());
        // One cached obligation row, so the test can see a stored grant empty the cache.
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        f.openObligations->refresh();
        QCOMPARE(f.openObligations->count(), 1);
        // The code is made for the challenge of the address the window opens, as the sandbox's pages
        // would, so that the exchange succeeds only with that challenge's verifier.
        QString code;
        BrowserScript script;
        // The code is made for the challenge in the opened address; the requests are cleared
        // before and after, so the log read below holds only grantAuthority's own requests.
        script.codeFor = [&](const QString& challenge) {
            m_sandbox->clearRequests();
            code = m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password(),
                                                QStringLiteral("read:vat write:vat"), challenge);
            m_sandbox->clearRequests();
            return code;
        };
        // The third title carries the code; closedAt of 2 shows the handler stopped there and
        // "never shown" was never offered.
        script.titles = {"Sign in", "Grant authority", "Success code=%CODE%&state=%STATE%", "never shown"};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        QCOMPARE(f.feedback.events, QStringList{});
        QVERIFY(!code.isEmpty());
        const QUrlQuery opened(script.opened);
        const QString state = opened.queryItemValue(QStringLiteral("state"));
        // State and challenge are both 43 characters, the shapes checked in signInState and
        // codeVerifierAndChallenge.
        QCOMPARE(state.size(), 43);
        const QString challenge = opened.queryItemValue(QStringLiteral("code_challenge"));
        QCOMPARE(challenge.size(), 43);
        // The opened address must be exactly what authoriseAddress builds from the sandbox base,
        // the client id and this sign-in's own state and challenge.
        QCOMPARE(script.opened.toString(QUrl::FullyEncoded),
                 api::authoriseAddress(m_sandbox->baseUrl().toString(),
                                       QStringLiteral(KORVEX_SANDBOX_CLIENT_ID), state, challenge));
        QCOMPARE(script.windowTitle,
                 "Grant Authority for Fenwick Joinery Ltd (VRN " + m_sandbox->vrn() + ")");
        QCOMPARE(script.closedAt, 2);

        const QJsonArray log = m_sandbox->requests();
        // Exactly two requests: the token exchange, then the check of the new grant.
        QCOMPARE(log.size(), 2);
        const QJsonObject request = log.at(0).toObject();
        QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(request.value("path").toString(), QStringLiteral("/oauth/token"));
        const QUrlQuery sent(request.value("body").toString());
        const QString verifier = sent.queryItemValue(QStringLiteral("code_verifier"));
        // The verifier sent in the exchange must hash to the challenge in the opened address,
        // which ties the exchange to this sign-in.
        QCOMPARE(api::codeChallengeOf(verifier), challenge);
        // The whole form body, parameters in this order; client id and secret come from macros
        // joined to the literals at compile time.
        QCOMPARE(request.value("body").toString(),
                 "code=" + code +
                     "&client_id=" KORVEX_SANDBOX_CLIENT_ID "&client_secret=" KORVEX_SANDBOX_CLIENT_SECRET
                     "&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob&grant_type=authorization_code"
                     "&code_verifier=" +
                     verifier);
        QCOMPARE(headerValue(request, "Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
        // None of the VAT calls' headers.
        for (const QString& name : headerNames(request)) {
            QVERIFY2(!name.startsWith(QLatin1String("Gov-"), Qt::CaseInsensitive), qPrintable(name));
            QVERIFY2(name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) != 0,
                     qPrintable(name));
        }
        QVERIFY(!headerValue(request, "Accept").contains(QLatin1String("vnd.hmrc")));

        const QString token = column(f, "vu_access_token").toString();
        QVERIFY(!token.isEmpty());
        // The verifier was for the exchange alone: the data file does not keep it.
        {
            // The raw database file is searched for the verifier's bytes, whatever table or column
            // they might be in.
            QFile file(f.db->path());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(!file.readAll().contains(verifier.toLatin1()));
        }

        // Before it was stored, the new grant was tried on the company's open obligations like every
        // VAT call, without a test scenario.
        const QJsonObject check = log.at(1).toObject();
        QCOMPARE(check.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(check.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + "/obligations");
        QCOMPARE(check.value("query").toString(), QStringLiteral("status=O"));
        QCOMPARE(headerValue(check, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(check, "Authorization"), "Bearer " + token);
        QVERIFY(!headerValue(check, "Gov-Client-Device-ID").isEmpty());
        // isNull: the header is absent altogether, not merely empty.
        QVERIFY(headerValue(check, "Gov-Test-Scenario").isNull());
        QVERIFY(!column(f, "vu_refreshToken").toString().isEmpty());
        // The date of authority is kept as a day count rounded to four places and must equal the
        // fixture clock's now turned the same way.
        QCOMPARE(column(f, "vu_date_auth").toDouble(), core::roundDayCount4(core::toDayCount(f.clock.now())));
        QCOMPARE(f.openObligations->count(), 0); // the list followed the emptied cache
        QCOMPARE(obligationRows(f), 0);
        QVERIFY(api::grantIsCurrent(*f.companies, f.clock));

        // Stored, not only buffered: a fresh cursor reads the same row.
        store::CompanyCursor again(*f.db);
        // A cursor opened afresh reads the database, so this shows the token reached the file.
        QCOMPARE(again.value(QStringLiteral("vu_access_token")).toString(), token);

        // The token is one the tax authority accepts for this VRN.
        const HttpResult accepted = TestSandbox::send(
            "GET", m_sandbox->url("/organisations/vat/" + m_sandbox->vrn() + "/obligations?status=O"),
            {{"Accept", "application/vnd.hmrc.1.0+json"}, {"Authorization", "Bearer " + token.toUtf8()}});
        QVERIFY2(accepted.status != 401 && accepted.status != 403, accepted.body.constData());

        // A second grant replaces the token and restarts the hour; each sign-in has its own state.
        const QString firstState = state;
        // The second grant comes 50 minutes after the first; another 50 minutes on, 100 minutes
        // after the first grant but 50 after the second, grantIsCurrent must still be true.
        f.clock.advanceMs(50 * 60 * 1000);
        const QString second = m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password());
        script = BrowserScript{};
        script.titles = {"Success code=" + second};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));
        QCOMPARE(f.feedback.events, QStringList{});
        QVERIFY(column(f, "vu_access_token").toString() != token);
        QVERIFY(QUrlQuery(script.opened).queryItemValue(QStringLiteral("state")) != firstState);
        f.clock.advanceMs(50 * 60 * 1000);
        QVERIFY(api::grantIsCurrent(*f.companies, f.clock));
    }

    /// Answers the grant cannot use: the messages, and the company left as it was.
    void refused_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QStringList>("events");

        // The sandbox's real answer to an unknown code; the last event is replaced at run time
        // with its own error_description, whose wording belongs to the sandbox.
        QTest::newRow("unknown code: 400 invalid_grant")
            << "Success code=nonsense" << QJsonObject{}
            << QStringList{"message: Failed with status 400 Bad Request", "message: CODE_PLACEHOLDER"};
        // A text answer shows its whole body as the second message.
        QTest::newRow("text answer without a description")
            << "Success code=abc"
            << QJsonObject{{"status", 401}, {"body", "client unknown"}, {"contentType", "text/plain"}}
            << QStringList{"message: Failed with status 401 Unauthorized", "message: client unknown"};
        // JSON with an error code and no description shows the error code.
        QTest::newRow("JSON with only an error code")
            << "Success code=abc" << QJsonObject{{"status", 400}, {"body", R"({"error":"invalid_request"})"}}
            << QStringList{"message: Failed with status 400 Bad Request", "message: invalid_request"};
    }

    void refused() {
        QFETCH(QString, title);
        QFETCH(QJsonObject, fault);
        QFETCH(QStringList, events);
        // Rows with an empty fault use the sandbox's real answer to the code.
        if (!fault.isEmpty())
            QVERIFY(m_sandbox->fault(fault));
        ApiFixture f(true, m_sandbox.get());
        // An old token and date of authority that every refusal must leave as they were.
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));

        BrowserScript script;
        script.titles = {title};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        if (events.last() == QLatin1String("message: CODE_PLACEHOLDER")) {
            // The sandbox's own explanation of the refusal.
            const QJsonObject answer =
                QJsonDocument::fromJson(f.connection->channels[1].response.body).object();
            QVERIFY(answer.value("error").toString().startsWith(QLatin1String("invalid_")));
            QVERIFY(!answer.value("error_description").toString().isEmpty());
            events.last() = "message: " + answer.value("error_description").toString();
        }
        // Two messages: the status line first, then the explanation.
        QCOMPARE(f.feedback.events, events);
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
        QCOMPARE(column(f, "vu_date_auth").toDouble(), 45000.5);
        // The cached obligation stays, because no new grant was stored.
        QCOMPARE(obligationRows(f), 1);
    }

    /// A successful answer without a token still empties the listed obligations; a text answer is read.
    void successfulAnswers_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("refreshToken");

        // A 200 without access_token stores nothing: the old token, refresh token and date stay.
        QTest::newRow("no access_token")
            << QJsonObject{{"status", 200}, {"body", R"({"token_type":"bearer"})"}} << "old-token"
            << "old-refresh";
        // A new access token without a refresh token keeps the old refresh token.
        QTest::newRow("no refresh_token: the old one stays")
            << QJsonObject{{"status", 200}, {"body", R"({"access_token":"new-token"})"}} << "new-token"
            << "old-refresh";
        // A text/plain body is read for both tokens.
        QTest::newRow("text/plain") << QJsonObject{{"status", 200},
                                                   {"body",
                                                    "access_token=plain-token&refresh_token=plain-refresh"},
                                                   {"contentType", "text/plain"}}
                                    << "plain-token"
                                    << "plain-refresh";
        // 201 counts as success too, but an empty access_token counts as no token at all.
        QTest::newRow("empty access_token is no token")
            << QJsonObject{{"status", 201}, {"body", R"({"access_token":""})"}} << "old-token"
            << "old-refresh";
    }

    void successfulAnswers() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, token);
        QFETCH(QString, refreshToken);
        // The token fault applies only to the exchange.
        fault.insert("pathPrefix", "/oauth/token");
        QVERIFY(m_sandbox->fault(fault));
        // The made-up token passes the check of the new grant.
        QVERIFY(m_sandbox->fault(QJsonObject{
            {"pathPrefix", "/organisations/vat/"}, {"status", 200}, {"body", R"({"obligations":[]})"}}));
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.companies->edit();
        f.companies->setValue(QStringLiteral("vu_refreshToken"), QStringLiteral("old-refresh"));
        f.companies->post();
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        f.openObligations->refresh();
        QCOMPARE(f.openObligations->count(), 1);

        BrowserScript script;
        script.titles = {"Success code=abc"};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        QCOMPARE(f.feedback.events, QStringList{});
        QCOMPARE(column(f, "vu_access_token").toString(), token);
        QCOMPARE(column(f, "vu_refreshToken").toString(), refreshToken);
        // Only a changed token means the grant was stored, and only then may the date of authority
        // change.
        const bool stored = token != QLatin1String("old-token");
        QCOMPARE(column(f, "vu_date_auth").toDouble() != 45000.5, stored);
        // Every row empties the cache, including those in which no token was stored.
        QCOMPARE(obligationRows(f), 0);
        QCOMPARE(f.openObligations->count(), 0); // the list followed the emptied cache
    }

    /// The grant ends before the sign-in window, or after it without a request.
    void endsEarly_data() {
        QTest::addColumn<QString>("setup"); // no-settings, no-settings-row, no-company, closed
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("windows");

        // Settings that cannot be read end the grant before any window opens.
        QTest::newRow("settings unreadable") << "no-settings" << QStringList{"message: No settings"} << 0;
        QTest::newRow("no current company")
            << "no-company" << QStringList{"message: Add or select a company before granting authority"} << 0;
        QTest::newRow("no VAT registration number to check the sign-in against")
            << "no-vrn"
            << QStringList{"message: Fenwick Joinery Ltd has no VAT registration number. Enter it on the "
                           "Companies tab before granting authority, so that the sign-in can be checked "
                           "against it."}
            << 0;
        // ".." as the VRN is stopped before a window opens, since it would change the path of the
        // check request.
        QTest::newRow("a VAT registration number that would change the address")
            << "dot-vrn"
            << QStringList{"message: The request was not sent: \"..\" as the VAT registration number would "
                           "change the address the request goes to. Correct it on the Companies tab."}
            << 0;
        // The shared script below has no code, so once a window opens the grant ends without a
        // message or a request.
        QTest::newRow("window closed without a code") << "closed" << QStringList{} << 1;
        // With no settings row the window still opens, with an empty client id in the address.
        QTest::newRow("no settings row: the page is opened without a client id")
            << "no-settings-row" << QStringList{} << 1;
    }

    void endsEarly() {
        QFETCH(QString, setup);
        QFETCH(QStringList, events);
        QFETCH(int, windows);
        ApiFixture f(true, m_sandbox.get());
        if (setup == QLatin1String("no-vrn"))
            f.addCompany(QString(), QStringLiteral("old-token"), 45000.5);
        else if (setup == QLatin1String("dot-vrn"))
            f.addCompany(QStringLiteral(".."), QStringLiteral("old-token"), 45000.5);
        else if (setup != QLatin1String("no-company"))
            f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        if (setup == QLatin1String("no-settings")) {
            // The settings record set is closed, so grantAuthority cannot read the settings.
            f.db->narrowSettings(store::SandboxSettingsKey); // closes the settings record set
        } else if (setup == QLatin1String("no-settings-row")) {
            // Deleting the row and opening the settings again gives open settings with no row in
            // them.
            f.db->exec(QStringLiteral("delete from vat_settings"));
            f.db->narrowSettings(store::SandboxSettingsKey);
            f.db->openSettings();
        }

        BrowserScript script;
        // Every row gets the same three titles, none of which carries a code.
        script.titles = {"Sign in", "Grant authority", "Denied error=access_denied"};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        QCOMPARE(f.feedback.events, events);
        QCOMPARE(script.made, windows);
        // The handler accepted none of the three titles.
        QCOMPARE(script.closedAt, -1);
        if (setup == QLatin1String("no-settings-row"))
            QVERIFY(script.opened.toString(QUrl::FullyEncoded).contains(QLatin1String("&client_id=&scope=")));
        // Every row ends without a single request to the sandbox.
        QCOMPARE(m_sandbox->requests().size(), 0);
        // The no-company row has no company whose columns could be read.
        if (setup != QLatin1String("no-company"))
            QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
    }

    /// A grant that cannot be stored whole is not stored at all: the error is shown, the company is
    /// exactly as it was (no unsaved changes left for the next move to store), and the next grant,
    /// once the cause is gone, is stored.
    void storedAllOrNothing_data() {
        QTest::addColumn<QString>("cause"); // overlong, locked
        QTest::addColumn<QString>("detail");
        // 41 characters, one more than the 40 the column holds.
        QTest::newRow("token longer than its column") << "overlong"
                                                      << "vu_access_token holds at most 40 characters";
        QTest::newRow("file locked by another program") << "locked"
                                                        << "locked";
    }

    void storedAllOrNothing() {
        QFETCH(QString, cause);
        QFETCH(QString, detail);
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.companies->edit();
        f.companies->setValue(QStringLiteral("vu_refreshToken"), QStringLiteral("old-refresh"));
        f.companies->post();
        f.addCompany(QStringLiteral("999999999"), QStringLiteral("other-token"), 45000.25);
        // Back to the first company, the one granted; the second is there to show that moving on
        // stores nothing.
        f.companies->prior();
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        // A 50 ms busy timeout makes a write to the locked file fail at once rather than wait.
        f.db->setBusyTimeoutMs(50);

        const QString lockerName = QStringLiteral("other-program");
        if (cause == QLatin1String("overlong")) {
            // A 41-character token from the exchange and a check that passes, so the failure comes
            // only when storing.
            QVERIFY(m_sandbox->fault(
                QJsonObject{{"status", 200},
                            {"pathPrefix", "/oauth/token"},
                            {"body", QJsonObject{{"access_token", QString(41, QLatin1Char('t'))},
                                                 {"refresh_token", "new-refresh"}}}}));
            QVERIFY(m_sandbox->fault(QJsonObject{
                {"pathPrefix", "/organisations/vat/"}, {"status", 200}, {"body", R"({"obligations":[]})"}}));
        } else {
            // A second connection takes the write lock with "begin immediate" and holds it through
            // the grant.
            QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), lockerName);
            locker.setDatabaseName(f.db->path());
            QVERIFY(locker.open());
            QSqlQuery q(locker);
            QVERIFY(q.exec(QStringLiteral("begin immediate")));
        }

        BrowserScript script;
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        // The lock is released: rollback, close, and only after the handle goes out of scope is
        // the connection removed, since Qt warns when a connection still in use is removed.
        if (cause == QLatin1String("locked")) {
            {
                QSqlDatabase locker = QSqlDatabase::database(lockerName, false);
                QSqlQuery q(locker);
                QVERIFY(q.exec(QStringLiteral("rollback")));
                locker.close();
            }
            QSqlDatabase::removeDatabase(lockerName);
        }

        QCOMPARE(f.feedback.events.size(), 1);
        QVERIFY2(f.feedback.events.first().startsWith(
                     QLatin1String("message: The grant of authority could not be stored: ")) &&
                     f.feedback.events.first().contains(detail),
                 qPrintable(f.feedback.events.first()));
        // The cursor is back to browsing with no unsaved edits, so the next move cannot store half
        // of a grant.
        QCOMPARE(f.companies->state(), store::CompanyCursor::State::Browsing);
        QVERIFY(!f.companies->modified());
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
        QCOMPARE(column(f, "vu_refreshToken").toString(), QStringLiteral("old-refresh"));
        QCOMPARE(column(f, "vu_date_auth").toDouble(), 45000.5);
        // The cache is not emptied when storing fails.
        QCOMPARE(obligationRows(f), 1); // the grant in force is still the old one

        // Moving to the other company stores nothing.
        f.companies->next();
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("other-token"));
        // Raw SQL in rowid order reads what is in the file, whatever the cursor holds.
        QSqlQuery q = f.db->run(QStringLiteral("select vu_access_token, vu_refreshToken, vu_date_auth "
                                               "from vat_user order by rowid"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("old-token"));
        QCOMPARE(q.value(1).toString(), QStringLiteral("old-refresh"));
        QCOMPARE(q.value(2).toDouble(), 45000.5);
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("other-token"));
        // The second company never had a refresh token, and the failed grant did not give it one.
        QVERIFY(q.value(1).isNull());
        QCOMPARE(q.value(2).toDouble(), 45000.25);

        // The next try, with the cause gone, is stored.
        f.companies->prior();
        // The first company is current again and the events are cleared so the second try is
        // checked on its own.
        f.feedback.events.clear();
        script = BrowserScript{};
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));
        QCOMPARE(f.feedback.events, QStringList{});
        QVERIFY(column(f, "vu_access_token").toString() != QLatin1String("old-token"));
        QVERIFY(api::grantIsCurrent(*f.companies, f.clock));
        QCOMPARE(obligationRows(f), 0);
    }

    /// A token answer whose status arrived but whose body broke off or stalled is an error while
    /// sending (the caller shows its text): nothing is stored, the listed obligations stay, and the
    /// next grant succeeds.
    void brokenTokenAnswer_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QString>("error"); // the text's start; a stall's text is whole

        const QString answer = QStringLiteral(
            R"({"access_token":"half-token","refresh_token":"half-refresh","expires_in":14400,)"
            R"("scope":"read:vat write:vat","token_type":"bearer"})");
        // The start of the text for a body cut short after its status arrived; the whole text must
        // end with ". Nothing of the answer was used."
        const QString cut =
            QStringLiteral("The answer from 127.0.0.1 (status 200) broke off before its end: ");
        // Cut after 24 bytes, inside the value of the access token.
        QTest::newRow("canned answer cut in the token")
            << QJsonObject{{"status", 200}, {"body", answer}, {"cutAfterBytes", 24}} << cut;
        QTest::newRow("nothing of the body")
            << QJsonObject{{"status", 200}, {"body", answer}, {"cutAfterBytes", 0}} << cut;
        // No status or body given: the sandbox's real answer, cut after 30 bytes.
        QTest::newRow("the real answer cut short") << QJsonObject{{"cutAfterBytes", 30}} << cut;
        // A 20 second stall against the 500 ms timeout set below; the text states that timeout as
        // 0.5 seconds.
        QTest::newRow("stall after the headers")
            << QJsonObject{{"status", 200}, {"body", answer}, {"stallMs", 20000}}
            << "The answer from 127.0.0.1 (status 200) stopped arriving for 0.5 seconds: the request timed "
               "out and nothing of the answer was used.";
    }

    void brokenTokenAnswer() {
        QFETCH(QJsonObject, fault);
        QFETCH(QString, error);
        fault.insert("pathPrefix", "/oauth/token");
        ApiFixture f(true, m_sandbox.get());
        // A 500 ms timeout, so the stall row ends quickly.
        f.connection->channels.timeoutMs = 500;
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        f.openObligations->refresh();
        QCOMPARE(f.openObligations->count(), 1);

        BrowserScript script;
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        // The fault is set only after the code is made, so making the code is not affected; the
        // cleared log then holds only the exchange.
        QVERIFY(m_sandbox->fault(fault));
        m_sandbox->clearRequests();
        // A broken answer must reach the caller as a RequestError, not as feedback.
        try {
            api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                                makerFor(script));
            QFAIL("a broken token answer was taken for an answer");
        } catch (const api::RequestError& e) {
            // A row's expected text ending in a full stop, the stall, must match whole; the others
            // must start with it and end with the stated closing sentence.
            QVERIFY2(error.endsWith(QLatin1Char('.'))
                         ? e.text() == error
                         : e.text().startsWith(error) &&
                               e.text().endsWith(QLatin1String(". Nothing of the answer was used.")),
                     e.what());
        }
        QCOMPARE(f.feedback.events, QStringList{});
        // Only the exchange was sent: no check was made with a half token.
        QCOMPARE(m_sandbox->requests().size(), 1);
        QVERIFY(m_sandbox->requests().at(0).toObject().value("cutShort").toBool());
        QCOMPARE(f.companies->state(), store::CompanyCursor::State::Browsing);
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
        // Still null, as addCompany left it.
        QVERIFY(column(f, "vu_refreshToken").isNull());
        QCOMPARE(column(f, "vu_date_auth").toDouble(), 45000.5);
        QCOMPARE(obligationRows(f), 1);
        QCOMPARE(f.openObligations->count(), 1);
        // The channel's response status is 0: nothing of the broken answer was kept.
        QCOMPARE(f.connection->channels[1].response.status, 0);

        // The next try is granted and stored.
        script = BrowserScript{};
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));
        QCOMPARE(f.feedback.events, QStringList{});
        QVERIFY(column(f, "vu_access_token").toString() != QLatin1String("old-token"));
        QVERIFY(api::grantIsCurrent(*f.companies, f.clock));
        QCOMPARE(obligationRows(f), 0);
        QCOMPARE(f.openObligations->count(), 0); // the list followed the emptied cache
    }

    /// A sending failure reaches the caller, which shows it; nothing is stored.
    void transportFailure() {
        // "drop" makes the sandbox give no answer to the exchange, and the RequestError must
        // escape grantAuthority.
        QVERIFY(m_sandbox->fault(QJsonObject{{"drop", true}, {"pathPrefix", "/oauth/token"}}));
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        BrowserScript script;
        script.titles = {"Success code=abc"};
        QVERIFY_THROWS_EXCEPTION(api::RequestError,
                                 api::grantAuthority(*f.connection, f.db->settings(), *f.companies,
                                                     *f.obligations, f.feedback, makerFor(script)));
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
    }

    /// A code the window shows that this sign-in cannot trust ends it: a plain message, nothing
    /// exchanged, nothing stored.
    void untrustedCode_data() {
        QTest::addColumn<QString>("page");  // empty: the sandbox's own sign-in page
        QTest::addColumn<QString>("title"); // %CODE%: a real code of another business's sign-in

        QTest::newRow("another business's code with a forged state") << ""
                                                                     << "Success code=%CODE%&state=forged";
        QTest::newRow("a real code on another site") << "https://example.com/"
                                                     << "Success code=%CODE%";
        QTest::newRow("a real code on a page without a host") << "data:text/html,x"
                                                              << "Success code=%CODE%";
        // "success codeX" is 13 characters, as long as "Success code=", so a reader that only
        // skipped 13 characters would take the code.
        QTest::newRow("the first 13 characters cut off") << ""
                                                         << "success codeX%CODE%";
        QTest::newRow("other letter case") << ""
                                           << "SUCCESS CODE=%CODE%";
        QTest::newRow("a parameter after the code") << ""
                                                    << "Success code=%CODE%&x=1";
    }

    void untrustedCode() {
        QFETCH(QString, page);
        QFETCH(QString, title);
        // A real code of another test user, so the title's code would be accepted by the exchange
        // if it were sent.
        const TestSandbox::TestUser other = m_sandbox->createTestUser();
        QVERIFY(!other.userId.isEmpty());
        const QString code = m_sandbox->authorisationCode(other.userId, other.password);
        QVERIFY(!code.isEmpty());
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        m_sandbox->clearRequests();

        BrowserScript script;
        script.page = QUrl(page);
        // The untrusted title comes second, after an ordinary page.
        script.titles = {"Sign in", title.replace(QLatin1String("%CODE%"), code), "never shown"};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        // The handler stopped on the untrusted title, and "never shown" was not offered.
        QCOMPARE(script.closedAt, 1);
        QCOMPARE(f.feedback.events,
                 QStringList{"message: The sign-in for Fenwick Joinery Ltd (VRN " + m_sandbox->vrn() +
                             ") was stopped and nothing was stored: the window showed a code that did not "
                             "come from the tax authority's own sign-in pages for this sign-in. Grant "
                             "authority again."});
        // No request: the code was never exchanged.
        QCOMPARE(m_sandbox->requests().size(), 0);
        QCOMPARE(column(f, "vu_access_token").toString(), QStringLiteral("old-token"));
        QVERIFY(column(f, "vu_refreshToken").isNull());
        QCOMPARE(column(f, "vu_date_auth").toDouble(), 45000.5);
        QCOMPARE(obligationRows(f), 1);
    }

    /// A sign-in with another business's user ID is refused for this company and nothing is stored;
    /// the company's own user is then accepted.
    void anotherBusinessesSignIn() {
        const TestSandbox::TestUser other = m_sandbox->createTestUser();
        QVERIFY(!other.userId.isEmpty());
        QVERIFY(other.vrn != m_sandbox->vrn());
        ApiFixture f(true, m_sandbox.get());
        f.companies->insert();
        f.companies->setName(QStringLiteral("Bluebell Florists"));
        // Set through setValue, with no token and no date of authority.
        f.companies->setValue(QStringLiteral("vu_vrn"), m_sandbox->vrn());
        f.companies->post();
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));

        BrowserScript script;
        // Another user's code: the exchange succeeds, but the check for this VRN is refused.
        script.titles = {"Success code=" + m_sandbox->authorisationCode(other.userId, other.password)};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        QCOMPARE(f.feedback.events,
                 QStringList{"message: This sign-in belongs to another business: the tax authority does not "
                             "accept it for Bluebell Florists (VRN " +
                             m_sandbox->vrn() +
                             "). Nothing was stored. Grant authority again and sign in with the user ID of "
                             "Bluebell Florists itself (or of an agent it has authorised)."});
        QVERIFY(column(f, "vu_access_token").toString().isEmpty());
        QVERIFY(column(f, "vu_refreshToken").toString().isEmpty());
        // Still null: nothing was ever stored for this company.
        QVERIFY(column(f, "vu_date_auth").isNull());
        QVERIFY(!api::grantIsCurrent(*f.companies, f.clock));
        QCOMPARE(obligationRows(f), 1);
        store::CompanyCursor stored(*f.db);
        // The file agrees with the cursor: no token was written.
        QVERIFY(stored.value(QStringLiteral("vu_access_token")).toString().isEmpty());

        f.feedback.events.clear();
        script = BrowserScript{};
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));
        // The company's own user gets no message, and the grant is stored.
        QCOMPARE(f.feedback.events, QStringList{});
        QVERIFY(!column(f, "vu_access_token").toString().isEmpty());
        QVERIFY(api::grantIsCurrent(*f.companies, f.clock));
        QCOMPARE(obligationRows(f), 0);
    }

    /// What the answer to the check of a new grant decides: stored on an answer or "none open";
    /// nothing stored when refused or when the check could not be made.
    void grantCheck_data() {
        QTest::addColumn<QJsonObject>("fault"); // on the check's request
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("message"); // the start of the one message; empty: none

        // 401 and 403 on the check are both told as a sign-in of another business.
        const QString refused = QStringLiteral("This sign-in belongs to another business: ");
        // "VRN VRN" is replaced with the sandbox's VRN in grantCheck.
        const QString unchecked = QStringLiteral("The sign-in for Fenwick Joinery Ltd (VRN VRN) could not be "
                                                 "checked with the tax authority: ");
        // 404 NOT_FOUND counts as a good check: the grant is stored and the company simply has no
        // open obligations.
        QTest::newRow("no open obligations (404)")
            << QJsonObject{{"status", 404},
                           {"body",
                            R"({"code":"NOT_FOUND","message":"The remote endpoint has indicated that no data can be found"})"}}
            << true << "";
        QTest::newRow("not authorised for the VRN (403)")
            << QJsonObject{{"status", 403},
                           {"body",
                            R"({"code":"CLIENT_OR_AGENT_NOT_AUTHORISED","message":"The client and/or agent is not authorised"})"}}
            << false << refused;
        QTest::newRow("token not accepted (401)")
            << QJsonObject{{"status", 401},
                           {"body",
                            R"({"code":"INVALID_CREDENTIALS","message":"Invalid Authentication information provided"})"}}
            << false << refused;
        // The throttled row gives its whole message, the status text and the answer's own message
        // included.
        QTest::newRow("throttled (429)")
            << QJsonObject{{"status", 429},
                           {"body",
                            R"({"code":"MESSAGE_THROTTLED_OUT","message":"The request for the API is throttled"})"}}
            << false
            << unchecked +
                   "the answer was status 429 Too Many Requests (The request for the API is throttled). "
                   "Nothing was stored.";
        QTest::newRow("server error (503)")
            << QJsonObject{{"status", 503}, {"body", "{}"}} << false << unchecked;
        QTest::newRow("no answer") << QJsonObject{{"drop", true}} << false << unchecked;
    }

    void grantCheck() {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, stored);
        QFETCH(QString, message);
        message.replace(QLatin1String("VRN VRN"), "VRN " + m_sandbox->vrn());
        ApiFixture f(true, m_sandbox.get());
        f.addCompany(m_sandbox->vrn(), QStringLiteral("old-token"), 45000.5);
        f.db->exec(QStringLiteral("insert into vat_obligations default values"));
        BrowserScript script;
        script.titles = {"Success code=" +
                         m_sandbox->authorisationCode(m_sandbox->userId(), m_sandbox->password())};
        // The fault applies only to the check, so the exchange is the sandbox's real one.
        fault.insert("pathPrefix", "/organisations/vat/");
        QVERIFY(m_sandbox->fault(fault));

        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            makerFor(script));

        if (message.isEmpty()) {
            QCOMPARE(f.feedback.events, QStringList{});
        } else {
            QCOMPARE(f.feedback.events.size(), 1);
            QVERIFY2(f.feedback.events.first().startsWith("message: " + message),
                     qPrintable(f.feedback.events.first()));
            // Every message about a check that could not be made ends by telling the user to grant
            // again; the message about another business's sign-in need not.
            QVERIFY2(
                f.feedback.events.first().endsWith(QLatin1String(" Nothing was stored. Grant authority again "
                                                                 "once the tax authority answers.")) ||
                    message == QLatin1String("This sign-in belongs to another business: "),
                qPrintable(f.feedback.events.first()));
        }
        // Stored means a new token, a new date and an emptied cache; otherwise all three stay as
        // they were.
        QCOMPARE(column(f, "vu_access_token").toString() != QLatin1String("old-token"), stored);
        QCOMPARE(column(f, "vu_date_auth").toDouble() != 45000.5, stored);
        QCOMPARE(obligationRows(f), stored ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(TestAuthorisation)
#include "test_authorisation.moc"
