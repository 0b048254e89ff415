// The rules every VAT call passes first, in the service's order: Accept (406), bearer token (401),
// VRN format (400), the token's authority for the VRN (403).

#include "support/test_sandbox.h"

#include <QtTest>

namespace {
// Accept value of the service's version 1.0 JSON; rows that should get past the Accept rule send
// it, while "application/json" and the 2.0 value are answered 406.
const QByteArray vatAccept = "application/vnd.hmrc.1.0+json";
}

class VatRulesTest : public QObject {
    Q_OBJECT

private:
    // Owned here: made in initTestCase and deleted in cleanupTestCase, so every test function
    // shares one sandbox and its users.
    TestSandbox* m_sandbox = nullptr;
    // The default user's bearer token, put in for "{token}" in the authorization column.
    QByteArray m_token;
    // A second test user's VRN: well formed, but not covered by m_token, so a call with it reaches
    // the authority rule and gets 403.
    QString m_otherVrn;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = new TestSandbox;
        QVERIFY(m_sandbox->isRunning());
        m_otherVrn = m_sandbox->createTestUser().vrn;
        // Nine characters, like the default VRN, so that only the authority rule can fail it.
        QCOMPARE(m_otherVrn.size(), 9);
        QVERIFY(m_otherVrn != m_sandbox->vrn());
        m_token = m_sandbox->accessToken().toLatin1();
        QVERIFY(!m_token.isEmpty());
        // The helper signs in other test users too.
        QVERIFY(!m_sandbox->accessToken(m_otherVrn).isEmpty());
    }
    void cleanupTestCase() { delete m_sandbox; }

    // Rows that break several rules at once show which rule wins; for example, "no accept beats
    // everything" has no Accept, no token and the bad VRN "12x", and still gets 406.
    void commonRules_data() {
        QTest::addColumn<QByteArray>("accept");        // "-" for none
        QTest::addColumn<QByteArray>("authorization"); // {token} is the default user's token
        QTest::addColumn<QString>("vrn");              // {vrn} is the default user's, {other} another user's
        QTest::addColumn<QString>("rest");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        // Rows hold the placeholder, not the token; commonRules swaps in m_token before sending.
        const QByteArray bearer = "Bearer {token}";
        QTest::newRow("no accept beats everything") << QByteArray("-") << QByteArray("-") << "12x"
                                                    << "/obligations" << 406 << "ACCEPT_HEADER_INVALID";
        QTest::newRow("json accept") << QByteArray("application/json") << bearer << "{vrn}"
                                     << "/obligations" << 406 << "ACCEPT_HEADER_INVALID";
        QTest::newRow("version 2 accept") << QByteArray("application/vnd.hmrc.2.0+json") << bearer << "{vrn}"
                                          << "/returns" << 406 << "ACCEPT_HEADER_INVALID";
        QTest::newRow("no token beats bad vrn") << vatAccept << QByteArray("-") << "12x"
                                                << "/obligations" << 401 << "INVALID_CREDENTIALS";
        QTest::newRow("unknown token") << vatAccept << QByteArray("Bearer 0123456789abcdef") << "{vrn}"
                                       << "/obligations" << 401 << "INVALID_CREDENTIALS";
        QTest::newRow("basic credentials") << vatAccept << QByteArray("Basic dXNlcjpwYXNz") << "{vrn}"
                                           << "/obligations" << 401 << "INVALID_CREDENTIALS";
        QTest::newRow("8 digits") << vatAccept << bearer << "12345678"
                                  << "/obligations" << 400 << "VRN_INVALID";
        QTest::newRow("10 digits") << vatAccept << bearer << "1234567890"
                                   << "/obligations" << 400 << "VRN_INVALID";
        QTest::newRow("GB prefix") << vatAccept << bearer << "GB{vrn}"
                                   << "/obligations" << 400 << "VRN_INVALID";
        // "12345678a" has nine characters but is not all digits, so length alone does not pass the
        // VRN rule; the 400 comes before the foreign-VRN check.
        QTest::newRow("bad vrn beats foreign vrn") << vatAccept << bearer << "12345678a"
                                                   << "/returns/%23001" << 400 << "VRN_INVALID";
        QTest::newRow("another user's vrn") << vatAccept << bearer << "{other}"
                                            << "/obligations" << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED";
        // The same rules, in the same order, for what lateness costs.
        for (const char* rest : {"/penalties", "/financial-details/XV001000000000", "/information"}) {
            QTest::addRow("%s, no accept", rest)
                << QByteArray("-") << bearer << "{vrn}" << rest << 406 << "ACCEPT_HEADER_INVALID";
            QTest::addRow("%s, no token", rest)
                << vatAccept << QByteArray("-") << "12x" << rest << 401 << "INVALID_CREDENTIALS";
            QTest::addRow("%s, bad vrn", rest)
                << vatAccept << bearer << "12345678a" << rest << 400 << "VRN_INVALID";
            QTest::addRow("%s, another user's vrn", rest)
                << vatAccept << bearer << "{other}" << rest << 403 << "CLIENT_OR_AGENT_NOT_AUTHORISED";
        }
        // Once all four rules pass, an unknown path gets 404, so these rules are checked before
        // the endpoint is matched.
        QTest::newRow("all good, no such endpoint")
            << vatAccept << bearer << "{vrn}"
            << "/no-such-thing" << 404 << "MATCHING_RESOURCE_NOT_FOUND";
        // The lower-case scheme still passes the token rule; the 404 shows the call got past every
        // rule.
        QTest::newRow("lower-case bearer") << vatAccept << QByteArray("bearer {token}") << "{vrn}"
                                           << "/x/y" << 404 << "MATCHING_RESOURCE_NOT_FOUND";
    }
    void commonRules() {
        QFETCH(QByteArray, accept);
        QFETCH(QByteArray, authorization);
        QFETCH(QString, vrn);
        QFETCH(QString, rest);
        QFETCH(int, status);
        QFETCH(QString, code);

        RawHeaders headers;
        // "-" leaves the header out entirely rather than sending it empty.
        if (accept != "-")
            headers << qMakePair(QByteArray("Accept"), accept);
        if (authorization != "-")
            headers << qMakePair(QByteArray("Authorization"), authorization.replace("{token}", m_token));
        // "{vrn}" and "{other}" are both replaced in one chain; "GB{vrn}" becomes the prefix and
        // then the default VRN.
        vrn.replace(QLatin1String("{vrn}"), m_sandbox->vrn()).replace(QLatin1String("{other}"), m_otherVrn);

        // Each row is sent as GET and as POST, and both must get the same status and code; POST
        // carries "{}" and both carry a JSON Content-Type, so neither a body nor its type changes
        // the outcome.
        for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
            const HttpResult r = TestSandbox::send(method, m_sandbox->url("/organisations/vat/" + vrn + rest),
                                                   headers + RawHeaders{{"Content-Type", "application/json"}},
                                                   method == "POST" ? QByteArray("{}") : QByteArray());
            QCOMPARE(r.status, status);
            // Error answers are JSON, with a code and a message that is not empty.
            QVERIFY(r.header("Content-Type").startsWith("application/json"));
            const QJsonObject body = r.jsonObject();
            QCOMPARE(body.value("code").toString(), code);
            QVERIFY(!body.value("message").toString().isEmpty());
        }
    }

    // Outside the VAT API an unknown path gets the same 404 code without any Accept or token.
    void unknownPathsOutsideTheApi() {
        const HttpResult r = TestSandbox::send("GET", m_sandbox->url(QStringLiteral("/individuals/nothing")));
        QCOMPARE(r.status, 404);
        QCOMPARE(r.jsonObject().value("code").toString(), QStringLiteral("MATCHING_RESOURCE_NOT_FOUND"));
    }

    // Only a JSON object whose serviceNames includes "mtd-vat" gives 201; form data, a wrongly
    // named member or other services give 400.
    void createTestUserChecksItsBody_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("vat organisation") << QByteArray(R"({"serviceNames":["mtd-vat"]})") << 201;
        QTest::newRow("not json") << QByteArray("serviceNames=mtd-vat") << 400;
        QTest::newRow("no service names") << QByteArray(R"({"services":["mtd-vat"]})") << 400;
        QTest::newRow("without vat") << QByteArray(R"({"serviceNames":["corporation-tax"]})") << 400;
    }
    void createTestUserChecksItsBody() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        const HttpResult r =
            TestSandbox::send("POST", m_sandbox->url(QStringLiteral("/create-test-user/organisations")),
                              {{"Content-Type", "application/json"}}, body);
        QCOMPARE(r.status, status);
        if (status == 201) {
            const QJsonObject user = r.jsonObject();
            QVERIFY(!user.value("userId").toString().isEmpty());
            QVERIFY(!user.value("password").toString().isEmpty());
            // The new user's VRN must be exactly nine digits, the format the VRN rule accepts.
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{9}$"))
                        .match(user.value("vrn").toString())
                        .hasMatch());
            QVERIFY(!user.value("organisationDetails").toObject().value("name").toString().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(VatRulesTest)
#include "test_vat_rules.moc"
