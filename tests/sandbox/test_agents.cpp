// Agents: one agent's grant serves the VAT calls of every business that authorised it and no
// other; the agent authorisation API takes a request for authority through its whole life (made,
// read, listed, accepted or declined, cancelled, expired) and answers each of its published errors.

#include "vat_caller.h"

#include <QDate>
#include <QtTest>

namespace {

// The Accept value call sends by default; theAcceptHeaderComesFirst passes another to get 406.
const QByteArray vatAccept = "application/vnd.hmrc.1.0+json";

// Left without its closing brace so each caller ends it: '}' for the Assist body,
// ',"finalised":true}' for a submission. Its figures agree: 100.50 due on sales plus 0.00 on
// acquisitions gives 100.50 in total, less 20.00 reclaimed gives 80.50 net.
const QByteArray draftReturn = R"({"periodKey":"18A1","vatDueSales":100.50,"vatDueAcquisitions":0.00,)"
                               R"("totalVatDue":100.50,"vatReclaimedCurrPeriod":20.00,"netVatDue":80.50,)"
                               R"("totalValueSalesExVAT":500,"totalValuePurchasesExVAT":100,)"
                               R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0)";

/// A request for authority for that business, as the published body has it.
QByteArray invitationBody(const QString& vrn, const QString& knownFact) {
    // QJsonObject keeps its keys sorted, so the compact text runs clientId, clientIdType,
    // clientType, knownFact, service; errorCodes_data relies on knownFact being preceded by a
    // comma when it cuts that pair out.
    return QJsonDocument(QJsonObject{{"service", "MTD-VAT"},
                                     {"clientType", "business"},
                                     {"clientIdType", "vrn"},
                                     {"clientId", vrn},
                                     {"knownFact", knownFact}})
        .toJson(QJsonDocument::Compact);
}

// The relationship check body is the invitation body without clientType.
QByteArray relationshipBody(const QString& vrn, const QString& knownFact) {
    return QJsonDocument(QJsonObject{{"service", "MTD-VAT"},
                                     {"clientIdType", "vrn"},
                                     {"clientId", vrn},
                                     {"knownFact", knownFact}})
        .toJson(QJsonDocument::Compact);
}

// Status and body together, for failure messages.
QString describe(const HttpResult& r) {
    return QString::number(r.status) + ' ' + QString::fromUtf8(r.body);
}

} // namespace

class AgentsTest : public QObject {
    Q_OBJECT

private:
    // Shared by the tests in this class, so requests and relationships one test leaves behind stay
    // for the next; requestsExpireAfter21Days makes its own.
    std::unique_ptr<TestSandbox> m_sandbox;

    /// One call with the service's Accept header and, unless empty, that bearer token.
    static HttpResult call(const TestSandbox& sandbox, const QByteArray& method, const QString& path,
                           const QString& token, const QByteArray& body = {}, const QByteArray& scenario = {},
                           const QByteArray& accept = vatAccept) {
        // Each header is added only when its value is given: an empty accept sends no Accept, an
        // empty token no Authorization, an empty scenario no Gov-Test-Scenario. Content-Type
        // follows body.isNull(), not isEmpty(), so a default-constructed body sends none while an
        // empty but non-null one still gets application/json.
        RawHeaders headers;
        if (!accept.isEmpty())
            headers << qMakePair(QByteArray("Accept"), accept);
        if (!token.isEmpty())
            headers << qMakePair(QByteArray("Authorization"), "Bearer " + token.toLatin1());
        if (!body.isNull())
            headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        if (!scenario.isEmpty())
            headers << qMakePair(QByteArray("Gov-Test-Scenario"), scenario);
        // Static so requestsExpireAfter21Days can send through its own sandbox; the member
        // overload below always targets m_sandbox with the default Accept.
        return TestSandbox::send(method, sandbox.url(path), headers, body);
    }
    HttpResult call(const QByteArray& method, const QString& path, const QString& token,
                    const QByteArray& body = {}, const QByteArray& scenario = {}) const {
        return call(*m_sandbox, method, path, token, body, scenario);
    }
    // The test agent's request collection; the Location of each new request starts with it.
    QString invitations() const { return "/agents/" + m_sandbox->arn() + "/invitations"; }
    /// Asks the business for authority with the test agent's token; the answer.
    HttpResult askFor(const TestSandbox::TestUser& client) const {
        // The business's registration date is sent as the known fact.
        return call("POST", invitations(), m_sandbox->agentToken(),
                    invitationBody(client.vrn, client.registrationDate));
    }
    // Empty when the answer carries no status field.
    QString invitationStatus(const QString& id) const {
        return call("GET", invitations() + '/' + id, m_sandbox->agentToken())
            .jsonObject()
            .value("status")
            .toString();
    }
    // Only the status matters: the tests read 204 as an existing relationship and 404 as none.
    int relationshipCheck(const TestSandbox::TestUser& client) const {
        return call("POST", "/agents/" + m_sandbox->arn() + "/relationships", m_sandbox->agentToken(),
                    relationshipBody(client.vrn, client.registrationDate))
            .status;
    }
    // Probe for authority: the tests expect 200 when the token may act for that VRN and 403 when
    // not.
    int openObligations(const QString& vrn, const QString& token) const {
        return call("GET", "/organisations/vat/" + vrn + "/obligations?status=O", token).status;
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
        QVERIFY(m_sandbox->arn().startsWith("AARN"));
        QVERIFY(!m_sandbox->agentToken().isEmpty());
        // The default business's registration date is sent as a known fact in
        // scopesAreCheckedPerCall, so it must parse as an ISO date.
        QVERIFY(QDate::fromString(m_sandbox->defaultUser().registrationDate, Qt::ISODate).isValid());
    }
    void cleanupTestCase() { m_sandbox.reset(); }

    void signInPageNamesTheTestAgent() {
        // The client id macro is joined to the neighbouring literals by adjacent string
        // concatenation, so it must expand to a string literal; the redirect URI is the
        // percent-encoded out-of-band urn.
        const HttpResult page = TestSandbox::send(
            "GET", m_sandbox->url("/oauth/authorize?response_type=code&client_id=" KORVEX_SANDBOX_CLIENT_ID
                                  "&scope=read%3Avat&redirect_uri=urn%3Aietf%3Awg%3Aoauth%3A2.0%3Aoob"));
        QCOMPARE(page.status, 200);
        // Both the default agent's user id and its ARN must appear in the page body.
        QVERIFY(page.body.contains(m_sandbox->defaultAgent().userId.toLatin1()));
        QVERIFY(page.body.contains(m_sandbox->arn().toLatin1()));
    }

    void agentTokenServesAuthorisedClientsOnly_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("expected"); // 0: as the business's own token is answered

        QTest::newRow("obligations") << QByteArray("GET") << "/organisations/vat/%1/obligations?status=O"
                                     << QByteArray() << 0;
        QTest::newRow("liabilities") << QByteArray("GET")
                                     << "/organisations/vat/%1/liabilities?from=2024-01-01&to=2024-03-31"
                                     << QByteArray() << 0;
        QTest::newRow("payments") << QByteArray("GET")
                                  << "/organisations/vat/%1/payments?from=2024-01-01&to=2024-03-31"
                                  << QByteArray() << 0;
        QTest::newRow("penalties") << QByteArray("GET") << "/organisations/vat/%1/penalties" << QByteArray()
                                   << 0;
        QTest::newRow("financial details")
            << QByteArray("GET") << "/organisations/vat/%1/financial-details/XA123456789012" << QByteArray()
            << 0;
        QTest::newRow("information") << QByteArray("GET") << "/organisations/vat/%1/information"
                                     << QByteArray() << 0;
        QTest::newRow("view a return")
            << QByteArray("GET") << "/organisations/vat/%1/returns/18A2" << QByteArray() << 0;
        // Rows with expected 0 take their status from the business's own token; these two POST
        // rows fix 200 and 201 instead, so the business's own token never sends them first.
        QTest::newRow("HMRC Assist") << QByteArray("POST") << "/misc/transaction-risking/assist/%1"
                                     << QByteArray(draftReturn + '}') << 200;
        QTest::newRow("submit a return") << QByteArray("POST") << "/organisations/vat/%1/returns"
                                         << QByteArray(draftReturn + R"(,"finalised":true})") << 201;
    }
    void agentTokenServesAuthorisedClientsOnly() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, expected);

        // A fresh client per row, authorised here for the test agent.
        const TestSandbox::TestUser client = m_sandbox->addClient();
        QVERIFY(!client.vrn.isEmpty());
        QVERIFY(m_sandbox->authoriseAgent(client.vrn));
        const QString agent = m_sandbox->agentToken();
        const QString own = m_sandbox->accessToken(client.vrn);
        QVERIFY(!own.isEmpty());
        // For the obligations row, the business's own GET sets expected, say 200, and the agent's
        // call must then return that same status.
        if (expected == 0)
            expected = call(method, path.arg(client.vrn), own, body).status;
        // Guards the baseline: were the own token itself refused, an agent refused the same way
        // would pass.
        QVERIFY2(expected != 401 && expected != 403, qPrintable(QString::number(expected)));

        const HttpResult served = call(method, path.arg(client.vrn), agent, body);
        QVERIFY2(served.status == expected, qPrintable(describe(served)));

        // The default business never authorised the agent; nor is another business's own token
        // served for it.
        for (const QString& token : {agent, own}) {
            // m_sandbox->vrn() is the default business, which never authorised the agent and to
            // which own, the new client's token, does not belong.
            const HttpResult refused = call(method, path.arg(m_sandbox->vrn()), token, body);
            QVERIFY2(refused.status == 403, qPrintable(describe(refused)));
            // The whole object is compared, so the refusal may carry no field beyond code and
            // message.
            QCOMPARE(refused.jsonObject(),
                     QJsonObject({{"code", "CLIENT_OR_AGENT_NOT_AUTHORISED"},
                                  {"message", "The client and/or agent is not authorised"}}));
        }
    }

    void authorityFollowsTheRelationshipAndTheSubscription() {
        const TestSandbox::TestUser client = m_sandbox->addClient();
        const QString agent = m_sandbox->agentToken();
        // Before authorisation the agent's token is refused for the new client.
        QCOMPARE(openObligations(client.vrn, agent), 403);
        QVERIFY(m_sandbox->authoriseAgent(client.vrn));
        QCOMPARE(openObligations(client.vrn, agent), 200);
        // The business's own token keeps working beside its agent's.
        QCOMPARE(openObligations(client.vrn, m_sandbox->accessToken(client.vrn)), 200);

        // Without a subscription to agent services the agent acts for nobody, its token unchanged.
        QVERIFY(m_sandbox->setAgentSubscribed(false));
        QCOMPARE(openObligations(client.vrn, agent), 403);
        // Restored before going on, since m_sandbox is shared with the tests that follow.
        QVERIFY(m_sandbox->setAgentSubscribed(true));
        QCOMPARE(openObligations(client.vrn, agent), 200);

        // A business has one agent for VAT: authorising another ends the first one's authority, and
        // the other agent's grant serves it.
        const TestSandbox::TestAgent other = m_sandbox->addAgent();
        QVERIFY(other.arn.startsWith("AARN") && other.arn != m_sandbox->arn());
        // Passing the other ARN authorises that agent in the test agent's place.
        QVERIFY(m_sandbox->authoriseAgent(client.vrn, other.arn));
        const QString otherToken = m_sandbox->signInAgent(other).value("access_token").toString();
        QCOMPARE(openObligations(client.vrn, otherToken), 200);
        QCOMPARE(openObligations(client.vrn, agent), 403);

        // Ending the other agent's authority leaves the client with no agent; a second attempt
        // returns false, having nothing left to end.
        QVERIFY(m_sandbox->deauthoriseAgent(client.vrn, other.arn));
        QCOMPARE(openObligations(client.vrn, otherToken), 403);
        QVERIFY(!m_sandbox->deauthoriseAgent(client.vrn, other.arn));
    }

    // allowed only requires the answer not to be 401 or 403, so a 404 for the unknown request id
    // CAAAAAAAAAAAA still passes once the scope is accepted.
    void scopesAreCheckedPerCall_data() {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path"); // %1 the client's VRN, %2 the agent's ARN
        QTest::addColumn<bool>("allowed");

        const QString obligations = "/organisations/vat/%1/obligations?status=O";
        const QString returns = "/organisations/vat/%1/returns";
        const QString list = "/agents/%2/invitations";
        const QString one = "/agents/%2/invitations/CAAAAAAAAAAAA";
        const QString check = "/agents/%2/relationships";
        // read:vat and write:vat split by method: reading needs read, submitting needs write, and
        // neither alone does both.
        QTest::newRow("read:vat reads") << "read:vat" << QByteArray("GET") << obligations << true;
        QTest::newRow("read:vat submits") << "read:vat" << QByteArray("POST") << returns << false;
        QTest::newRow("write:vat reads") << "write:vat" << QByteArray("GET") << obligations << false;
        QTest::newRow("write:vat submits") << "write:vat" << QByteArray("POST") << returns << true;
        // The VAT scopes grant nothing on the agent authorisation API.
        QTest::newRow("VAT scopes ask") << "read:vat write:vat" << QByteArray("POST") << list << false;
        QTest::newRow("VAT scopes list") << "read:vat write:vat" << QByteArray("GET") << list << false;
        // Each invitations scope grants one action: write:sent-invitations asks,
        // read:sent-invitations lists and reads, read:check-relationship checks,
        // write:cancel-invitations cancels.
        QTest::newRow("sending asks") << "write:sent-invitations" << QByteArray("POST") << list << true;
        QTest::newRow("sending lists") << "write:sent-invitations" << QByteArray("GET") << list << false;
        QTest::newRow("sending reads VAT")
            << "write:sent-invitations" << QByteArray("GET") << obligations << false;
        QTest::newRow("reading lists") << "read:sent-invitations" << QByteArray("GET") << list << true;
        QTest::newRow("reading reads one") << "read:sent-invitations" << QByteArray("GET") << one << true;
        QTest::newRow("reading cancels") << "read:sent-invitations" << QByteArray("DELETE") << one << false;
        QTest::newRow("reading checks") << "read:sent-invitations" << QByteArray("POST") << check << false;
        QTest::newRow("checking checks") << "read:check-relationship" << QByteArray("POST") << check << true;
        QTest::newRow("cancelling cancels")
            << "write:cancel-invitations" << QByteArray("DELETE") << one << true;
        QTest::newRow("cancelling asks") << "write:cancel-invitations" << QByteArray("POST") << list << false;
    }
    void scopesAreCheckedPerCall() {
        QFETCH(QString, scope);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(bool, allowed);

        // A client authorised for the agent, so the VAT rows have someone to act for.
        const TestSandbox::TestUser client = m_sandbox->addClient();
        QVERIFY(m_sandbox->authoriseAgent(client.vrn));
        // A token holding only the row's scope.
        const QString token = m_sandbox->agentAccessToken(scope);
        QVERIFY(!token.isEmpty());
        QByteArray body;
        // Only POST sends a body; GET and DELETE keep the null body, so call adds no Content-Type.
        // Asking for the authorised client would be refused as ALREADY_AUTHORISED, a 403, so the
        // ask names the default business instead.
        if (method == "POST")
            body = path.contains("relationships") ? relationshipBody(client.vrn, client.registrationDate)
                   : path.contains("invitations")
                       ? invitationBody(m_sandbox->vrn(), m_sandbox->defaultUser().registrationDate)
                       : QByteArray(draftReturn + R"(,"finalised":true})");
        // QString::replace works in place and returns the string, so the chain fills both
        // placeholders in path.
        path.replace("%1", client.vrn).replace("%2", m_sandbox->arn());
        const HttpResult r = call(method, path, token, body);
        const QString code = r.jsonObject().value("code").toString();
        if (allowed) {
            QVERIFY2(r.status != 401 && r.status != 403, qPrintable(describe(r)));
        } else {
            // A refused scope must give exactly 401 with INVALID_SCOPE, not 403.
            QVERIFY2(r.status == 401 && code == "INVALID_SCOPE", qPrintable(describe(r)));
        }
    }

    void invitationLife() {
        // A fixed VRN and date; as the next lines show, a VRN can be added only once per sandbox,
        // so this call succeeds once for m_sandbox.
        const TestSandbox::TestUser client = m_sandbox->addClient("100000132", "2016-05-04");
        QCOMPARE(client.vrn, QStringLiteral("100000132"));
        QCOMPARE(client.registrationDate, QStringLiteral("2016-05-04"));
        // A VRN is one business's.
        QCOMPARE(m_sandbox->addClient("100000132").vrn, QString());
        const QString token = m_sandbox->agentToken();

        const HttpResult made = askFor(client);
        // A new request answers 204 with no body; its address comes only in Location.
        QVERIFY2(made.status == 204 && made.body.isEmpty(), qPrintable(describe(made)));
        const QByteArray location = made.header("Location");
        // Location is the collection path, '/' and the id, which therefore starts with C;
        // invitationId takes the id, 13 characters long.
        QVERIFY2(location.startsWith(invitations().toLatin1() + "/C"), location.constData());
        const QString id = TestSandbox::invitationId(location);
        QCOMPARE(id.size(), 13);

        const HttpResult read = call("GET", QString::fromLatin1(location), token);
        QCOMPARE(read.status, 200);
        const QJsonObject pending = read.jsonObject();
        QCOMPARE(pending.value("_links").toObject().value("self").toObject().value("href").toString(),
                 QString::fromLatin1(location));
        QCOMPARE(pending.value("arn").toString(), m_sandbox->arn());
        QCOMPARE(pending.value("service").toString(), QStringLiteral("MTD-VAT"));
        QCOMPARE(pending.value("status").toString(), QStringLiteral("Pending"));
        // created is read with milliseconds; expiresOn must fall 21 days after it by date, so a
        // request made on the 1st expires on the 22nd.
        const QDateTime created =
            QDateTime::fromString(pending.value("created").toString(), Qt::ISODateWithMs);
        QVERIFY(created.isValid());
        QCOMPARE(QDateTime::fromString(pending.value("expiresOn").toString(), Qt::ISODateWithMs).date(),
                 created.date().addDays(21));
        // updated appears only once the request is answered, as the read after acceptance checks.
        QVERIFY(!pending.contains("updated"));

        // The client's page, served by the sandbox.
        const QUrl clientUrl(pending.value("clientActionUrl").toString());
        // The client's page lives on the sandbox itself, at the same host and port as the base
        // URL.
        QCOMPARE(clientUrl.host(), m_sandbox->baseUrl().host());
        QCOMPARE(clientUrl.port(), m_sandbox->baseUrl().port());
        const HttpResult page = TestSandbox::send("GET", clientUrl);
        QCOMPARE(page.status, 200);
        // The page must name the VRN and offer an accept choice.
        QVERIFY(page.body.contains(client.vrn.toLatin1()) && page.body.contains("value=\"accept\""));

        // Listed; a second request for the same business points to the first.
        const HttpResult listed = call("GET", invitations(), token);
        QCOMPARE(listed.status, 200);
        // The listed entry must equal the single read in full.
        QVERIFY(QJsonDocument::fromJson(listed.body).array().contains(pending));
        const HttpResult again = askFor(client);
        QCOMPARE(again.status, 403);
        QCOMPARE(again.jsonObject().value("code").toString(),
                 QStringLiteral("DUPLICATE_AUTHORISATION_REQUEST"));
        // The duplicate points at the first request through the same Location.
        QCOMPARE(again.header("Location"), location);

        // Nothing is authorised before the client answers.
        QCOMPARE(relationshipCheck(client), 404);
        QCOMPARE(openObligations(client.vrn, token), 403);

        // acceptInvitation answers for the client; from here the relationship exists.
        QCOMPARE(m_sandbox->acceptInvitation(id).status, 204);
        const QJsonObject accepted = call("GET", QString::fromLatin1(location), token).jsonObject();
        QCOMPARE(accepted.value("status").toString(), QStringLiteral("Accepted"));
        // Once accepted, the request gains updated and loses the client's link.
        QVERIFY(accepted.contains("updated") && !accepted.contains("clientActionUrl"));
        QCOMPARE(relationshipCheck(client), 204);
        QCOMPARE(openObligations(client.vrn, token), 200);

        // An answered request stays answered.
        QCOMPARE(m_sandbox->acceptInvitation(id).status, 409);
        QCOMPARE(m_sandbox->rejectInvitation(id).status, 409);
        // An accepted request can no longer be cancelled; the code names its status as the cause.
        const HttpResult cancelAccepted = call("DELETE", QString::fromLatin1(location), token);
        QCOMPARE(cancelAccepted.status, 403);
        QCOMPARE(cancelAccepted.jsonObject().value("code").toString(),
                 QStringLiteral("INVALID_INVITATION_STATUS"));
        const HttpResult authorised = askFor(client);
        QCOMPARE(authorised.status, 403);
        QCOMPARE(authorised.jsonObject().value("code").toString(), QStringLiteral("ALREADY_AUTHORISED"));

        // Withdrawn authority shows on the request, the check and the VAT calls.
        QVERIFY(m_sandbox->deauthoriseAgent(client.vrn));
        // The request is kept, and its status becomes Deauthorised.
        QCOMPARE(invitationStatus(id), QStringLiteral("Deauthorised"));
        QCOMPARE(relationshipCheck(client), 404);
        QCOMPARE(openObligations(client.vrn, token), 403);
    }

    void cancelledAndDeclinedRequests() {
        const QString token = m_sandbox->agentToken();
        const TestSandbox::TestUser client = m_sandbox->addClient();

        // Location of a fresh ask, reduced to its id.
        const QString first = TestSandbox::invitationId(askFor(client).header("Location"));
        QCOMPARE(call("DELETE", invitations() + '/' + first, token).status, 204);
        QCOMPARE(invitationStatus(first), QStringLiteral("Cancelled"));
        // A second cancel is refused like a cancel of an accepted request: 403 with
        // INVALID_INVITATION_STATUS.
        const HttpResult twice = call("DELETE", invitations() + '/' + first, token);
        QCOMPARE(twice.status, 403);
        QCOMPARE(twice.jsonObject().value("code").toString(), QStringLiteral("INVALID_INVITATION_STATUS"));
        // A cancelled request cannot be accepted later either.
        QCOMPARE(m_sandbox->acceptInvitation(first).status, 409);

        // A cancelled request is no obstacle to a new one, which the client declines on its page.
        const HttpResult second = askFor(client);
        QCOMPARE(second.status, 204);
        const QString secondId = TestSandbox::invitationId(second.header("Location"));
        // A new request gets a new id; the cancelled one's id is not reused.
        QVERIFY(secondId != first);
        // The client's page takes a form post with decision=reject and answers 200 with a page,
        // not 204.
        const HttpResult declined =
            TestSandbox::send("POST", m_sandbox->url("/invitations/" + secondId),
                              {{"Content-Type", "application/x-www-form-urlencoded"}}, "decision=reject");
        QCOMPARE(declined.status, 200);
        QCOMPARE(invitationStatus(secondId), QStringLiteral("Rejected"));
        QCOMPARE(m_sandbox->acceptInvitation(secondId).status, 409);
        // The declined request leaves no relationship.
        QCOMPARE(relationshipCheck(client), 404);

        // A third, accepted on the client's page.
        const QString third = TestSandbox::invitationId(askFor(client).header("Location"));
        // decision=accept on the same page makes the relationship, as relationshipCheck shows
        // next.
        QCOMPARE(TestSandbox::send("POST", m_sandbox->url("/invitations/" + third),
                                   {{"Content-Type", "application/x-www-form-urlencoded"}}, "decision=accept")
                     .status,
                 200);
        QCOMPARE(invitationStatus(third), QStringLiteral("Accepted"));
        QCOMPARE(relationshipCheck(client), 204);

        // Another agent's request for the same business takes the first agent's place.
        const TestSandbox::TestAgent other = m_sandbox->addAgent();
        const QString otherToken = m_sandbox->signInAgent(other).value("access_token").toString();
        const HttpResult otherAsked = call("POST", "/agents/" + other.arn + "/invitations", otherToken,
                                           invitationBody(client.vrn, client.registrationDate));
        QCOMPARE(otherAsked.status, 204);
        // Accepting the other agent's request is enough to end the test agent's authority; the
        // third request turns Deauthorised.
        QCOMPARE(m_sandbox->acceptInvitation(TestSandbox::invitationId(otherAsked.header("Location"))).status,
                 204);
        QCOMPARE(invitationStatus(third), QStringLiteral("Deauthorised"));
        QCOMPARE(openObligations(client.vrn, token), 403);
        QCOMPARE(openObligations(client.vrn, otherToken), 200);
        // An unknown id is 404, where answered ids give 409.
        QCOMPARE(m_sandbox->rejectInvitation("CAAAAAAAAAAAA").status, 404);
    }

    void requestsExpireAfter21Days() {
        // A sandbox of its own: its calendar moves.
        TestSandbox sandbox;
        QVERIFY(sandbox.ready());
        const TestSandbox::TestUser client = sandbox.addClient();
        // Both lambdas capture by reference and send through this sandbox with the static call,
        // never through m_sandbox.
        const auto askAgain = [&] {
            return call(sandbox, "POST", "/agents/" + sandbox.arn() + "/invitations",
                        sandbox.agentAccessToken(), invitationBody(client.vrn, client.registrationDate));
        };
        const auto statusOf = [&](const QString& id) {
            return call(sandbox, "GET", "/agents/" + sandbox.arn() + "/invitations/" + id,
                        sandbox.agentAccessToken())
                .jsonObject()
                .value("status")
                .toString();
        };
        const HttpResult made = askAgain();
        QCOMPARE(made.status, 204);
        const QString id = TestSandbox::invitationId(made.header("Location"));

        // After 20 days the request is still Pending; one more day, 21 in all, matching expiresOn,
        // and it is Expired.
        QVERIFY(sandbox.advanceClock(20 * 86400));
        QCOMPARE(statusOf(id), QStringLiteral("Pending"));
        QVERIFY(sandbox.advanceClock(86400));
        QCOMPARE(statusOf(id), QStringLiteral("Expired"));
        // Only the code is checked for the cancel; an expired request can neither be cancelled nor
        // accepted.
        const HttpResult cancel = call(sandbox, "DELETE", "/agents/" + sandbox.arn() + "/invitations/" + id,
                                       sandbox.agentAccessToken());
        QCOMPARE(cancel.jsonObject().value("code").toString(), QStringLiteral("INVALID_INVITATION_STATUS"));
        QCOMPARE(sandbox.acceptInvitation(id).status, 409);

        // An expired request is no obstacle to a new one; the list keeps 30 days.
        QCOMPARE(askAgain().status, 204);
        QCOMPARE(call(sandbox, "GET", "/agents/" + sandbox.arn() + "/invitations", sandbox.agentAccessToken())
                     .status,
                 200);
        // 31 days on, the first request is 52 days old and the second 31, both past the 30 days
        // the list keeps, so the list answers 204 with no body.
        QVERIFY(sandbox.advanceClock(31 * 86400));
        const HttpResult none =
            call(sandbox, "GET", "/agents/" + sandbox.arn() + "/invitations", sandbox.agentAccessToken());
        QCOMPARE(none.status, 204);
        QVERIFY(none.body.isEmpty());
    }

    // Besides %1 in path, %2 is the other agent's ARN and %3 its request id; errorCodes fills all
    // three per row.
    void errorCodes_data() {
        QTest::addColumn<QString>("caller"); // agent, business, unsubscribed, nobody
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");    // %1 the test agent's ARN
        QTest::addColumn<QByteArray>("body"); // %vrn and %date the client's
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        const QString list = "/agents/%1/invitations";
        const QString check = "/agents/%1/relationships";
        const QByteArray good = invitationBody("%vrn", "%date");
        const QByteArray checked = relationshipBody("%vrn", "%date");
        // Takes body by value, so each row edits its own copy and good and checked stay intact for
        // the rows after it.
        const auto edited = [](QByteArray body, const QByteArray& from, const QByteArray& to) {
            return body.replace(from, to);
        };
        // Without a token no Authorization header is sent at all.
        QTest::newRow("no token") << "nobody" << QByteArray("POST") << list << good << QByteArray() << 401
                                  << "UNAUTHORIZED";
        // A business's token holding every agent scope is still refused, so scopes alone do not
        // make an agent.
        QTest::newRow("a business") << "business" << QByteArray("POST") << list << good << QByteArray() << 403
                                    << "NOT_AN_AGENT";
        // %2 is the other agent, whose subscription errorCodes turns off, asking on its own ARN.
        QTest::newRow("not subscribed") << "unsubscribed" << QByteArray("POST") << "/agents/%2/invitations"
                                        << good << QByteArray() << 403 << "AGENT_NOT_SUBSCRIBED";
        // A literal ARN other than the test agent's, which the test agent may not act for.
        QTest::newRow("another agency") << "agent" << QByteArray("POST") << "/agents/AARN0000001/invitations"
                                        << good << QByteArray() << 403 << "NO_PERMISSION_ON_AGENCY";
        // The other agent's request read through the test agent's path: %3 exists, but belongs to
        // another agency.
        QTest::newRow("another agency's request")
            << "agent" << QByteArray("GET") << "/agents/%1/invitations/%3" << QByteArray() << QByteArray()
            << 403 << "NO_PERMISSION_ON_AGENCY";
        QTest::newRow("not json") << "agent" << QByteArray("POST") << list << QByteArray("service=MTD-VAT")
                                  << QByteArray() << 400 << "BAD_REQUEST";
        // Cuts the knownFact pair with its leading comma, leaving valid JSON without it.
        QTest::newRow("no known fact")
            << "agent" << QByteArray("POST") << list << edited(good, ",\"knownFact\":\"%date\"", "")
            << QByteArray() << 400 << "BAD_REQUEST";
        QTest::newRow("other service")
            << "agent" << QByteArray("POST") << list << edited(good, "MTD-VAT", "MTD-IT") << QByteArray()
            << 400 << "SERVICE_NOT_SUPPORTED";
        QTest::newRow("other client type")
            << "agent" << QByteArray("POST") << list << edited(good, "business", "trust") << QByteArray()
            << 400 << "CLIENT_TYPE_NOT_SUPPORTED";
        // "vrn" with its quotes matches only the clientIdType value, since the placeholder appears
        // as "%vrn" and the % breaks the match.
        QTest::newRow("other identifier")
            << "agent" << QByteArray("POST") << list << edited(good, "\"vrn\"", "\"ni\"") << QByteArray()
            << 400 << "CLIENT_ID_DOES_NOT_MATCH_SERVICE";
        // Eight digits are refused on format with 400 and never reach the 403
        // CLIENT_REGISTRATION_NOT_FOUND a well-formed unknown VRN gets.
        QTest::newRow("short VRN") << "agent" << QByteArray("POST") << list
                                   << edited(good, "%vrn", "12345678") << QByteArray() << 400
                                   << "CLIENT_ID_FORMAT_INVALID";
        QTest::newRow("date day first")
            << "agent" << QByteArray("POST") << list << edited(good, "%date", "04/05/2016") << QByteArray()
            << 400 << "VAT_REG_DATE_FORMAT_INVALID";
        QTest::newRow("unknown VRN") << "agent" << QByteArray("POST") << list
                                     << edited(good, "%vrn", "999999973") << QByteArray() << 403
                                     << "CLIENT_REGISTRATION_NOT_FOUND";
        QTest::newRow("wrong known fact")
            << "agent" << QByteArray("POST") << list << edited(good, "%date", "1999-01-01") << QByteArray()
            << 403 << "VAT_REG_DATE_DOES_NOT_MATCH";
        // Five rows, named "scenario" plus the scenario, each expecting 403 with the scenario's
        // own name as the code.
        for (const char* scenario :
             {"VAT_CLIENT_INSOLVENT", "ALREADY_BEING_PROCESSED", "AGENT_NOT_SUBSCRIBED",
              "CLIENT_REGISTRATION_NOT_FOUND", "ALREADY_AUTHORISED"})
            QTest::addRow("scenario %s", scenario)
                << "agent" << QByteArray("POST") << list << good << QByteArray(scenario) << 403 << scenario;
        // INSOLVENT_TRADER is a payments and liabilities scenario and not one this API takes, so
        // here it is refused as 400 and not acted on.
        QTest::newRow("unknown scenario")
            << "agent" << QByteArray("POST") << list << good << QByteArray("INSOLVENT_TRADER") << 400
            << "RULE_INCORRECT_GOV_TEST_SCENARIO";
        // CAAAAAAAAAAAA is an id no request holds, so reading or cancelling it is 404.
        QTest::newRow("unknown request") << "agent" << QByteArray("GET") << list + "/CAAAAAAAAAAAA"
                                         << QByteArray() << QByteArray() << 404 << "INVITATION_NOT_FOUND";
        QTest::newRow("cancel unknown") << "agent" << QByteArray("DELETE") << list + "/CAAAAAAAAAAAA"
                                        << QByteArray() << QByteArray() << 404 << "INVITATION_NOT_FOUND";
        // A fresh client has no relationship with the test agent, so the check is 404.
        QTest::newRow("check, not authorised") << "agent" << QByteArray("POST") << check << checked
                                               << QByteArray() << 404 << "RELATIONSHIP_NOT_FOUND";
        QTest::newRow("check, unknown VRN")
            << "agent" << QByteArray("POST") << check << edited(checked, "%vrn", "999999973") << QByteArray()
            << 403 << "CLIENT_REGISTRATION_NOT_FOUND";
        QTest::newRow("check, wrong known fact")
            << "agent" << QByteArray("POST") << check << edited(checked, "%date", "1999-01-01")
            << QByteArray() << 403 << "VAT_REG_DATE_DOES_NOT_MATCH";
        QTest::newRow("check, short VRN")
            << "agent" << QByteArray("POST") << check << edited(checked, "%vrn", "1234") << QByteArray()
            << 400 << "CLIENT_ID_FORMAT_INVALID";
    }
    void errorCodes() {
        QFETCH(QString, caller);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);

        // Every row builds its own client and other agent, so no row sees state from another.
        const TestSandbox::TestUser client = m_sandbox->addClient();
        // Another agent with a request of its own, then without its subscription.
        const TestSandbox::TestAgent other = m_sandbox->addAgent();
        const QString otherToken = m_sandbox->signInAgent(other).value("access_token").toString();
        // The other agent asks for the same client before losing its subscription, so %3 is a real
        // request of another agency.
        const QByteArray otherLocation = call("POST", "/agents/" + other.arn + "/invitations", otherToken,
                                              invitationBody(client.vrn, client.registrationDate))
                                             .header("Location");
        QVERIFY(!otherLocation.isEmpty());
        // Only the other agent's subscription is turned off, by its ARN.
        QVERIFY(m_sandbox->setAgentSubscribed(false, other.arn));

        QString token;
        // nobody leaves token empty, so call sends no Authorization.
        if (caller == "agent")
            token = m_sandbox->agentToken();
        else if (caller == "unsubscribed")
            token = otherToken;
        else if (caller == "business") // with every scope an agent has
            token = m_sandbox
                        ->exchangeCode(m_sandbox->authorisationCode(client.userId, client.password,
                                                                    TestSandbox::agentScopes))
                        .value("access_token")
                        .toString();
        QVERIFY(caller == "nobody" || !token.isEmpty());
        // The placeholders in body are filled only here, since the client is made per row.
        body.replace("%vrn", client.vrn.toLatin1()).replace("%date", client.registrationDate.toLatin1());
        path.replace("%1", m_sandbox->arn())
            .replace("%2", other.arn)
            .replace("%3", TestSandbox::invitationId(otherLocation));
        // An empty body is passed as a null QByteArray so the GET and DELETE rows send no
        // Content-Type.
        const HttpResult r = call(method, path, token, body.isEmpty() ? QByteArray() : body, scenario);
        QVERIFY2(r.status == status, qPrintable(describe(r)));
        QCOMPARE(r.jsonObject().value("code").toString(), code);
        QVERIFY(!r.jsonObject().value("message").toString().isEmpty());
        // No error leaves a request or a relationship behind.
        const QJsonObject after = m_sandbox->agentsState();
        for (const QJsonValue& i : after.value("invitations").toArray())
            QVERIFY(i.toObject().value("arn").toString() != m_sandbox->arn() ||
                    i.toObject().value("clientId").toString() != client.vrn);
        for (const QJsonValue& held : after.value("relationships").toArray())
            QVERIFY(held.toObject().value("vrn").toString() != client.vrn);
    }

    void testUsersOfTheServicesOwnCalls() {
        // An agent made as the tax authority's sandbox makes one, asking a business made the same way,
        // whose answer gave the known fact.
        const HttpResult made = TestSandbox::send("POST", m_sandbox->url("/create-test-user/agents"),
                                                  {{"Content-Type", "application/json"}},
                                                  R"({"serviceNames":["agent-services"]})");
        // The answer gives userId, password and agentServicesAccountNumber, which become the
        // agent's credentials and ARN.
        QCOMPARE(made.status, 201);
        const QJsonObject o = made.jsonObject();
        const TestSandbox::TestAgent agent{o.value("userId").toString(), o.value("password").toString(),
                                           o.value("agentServicesAccountNumber").toString()};
        QVERIFY(agent.arn.startsWith("AARN"));
        const QString token = m_sandbox->signInAgent(agent).value("access_token").toString();
        QVERIFY(!token.isEmpty());
        // A new agent with no requests lists 204, with nothing listed.
        QCOMPARE(call("GET", "/agents/" + agent.arn + "/invitations", token).status, 204);

        // createTestUser gives a business whose registrationDate serves as the known fact.
        const TestSandbox::TestUser business = m_sandbox->createTestUser();
        QVERIFY(QDate::fromString(business.registrationDate, Qt::ISODate).isValid());
        QCOMPARE(call("POST", "/agents/" + agent.arn + "/invitations", token,
                      invitationBody(business.vrn, business.registrationDate))
                     .status,
                 204);
        // mtd-vat is not accepted as a service name for an agent: 400.
        QCOMPARE(TestSandbox::send("POST", m_sandbox->url("/create-test-user/agents"),
                                   {{"Content-Type", "application/json"}}, R"({"serviceNames":["mtd-vat"]})")
                     .status,
                 400);
    }

    void theAcceptHeaderComesFirst() {
        // No token and a plain application/json Accept: the answer is 406, not 401, so the Accept
        // header is checked before authorisation.
        const HttpResult r = call(*m_sandbox, "GET", invitations(), QString(), {}, {}, "application/json");
        QCOMPARE(r.status, 406);
        QCOMPARE(r.jsonObject().value("code").toString(), QStringLiteral("ACCEPT_HEADER_INVALID"));
    }
};

QTEST_GUILESS_MAIN(AgentsTest)
#include "test_agents.moc"
