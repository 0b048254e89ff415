// An agent's one grant serving its clients: the agent signs in from a client (with the agent's scopes),
// every VAT call for a client carries the agent's token, the grant is renewed once for all of them, and a
// client that has not authorised the agent is told so in plain words. Against the local sandbox.

#include "api/api_fixture.h"
#include "api/authorisation.h"
#include "api/grant.h"
#include "api/request_frame.h"
#include "returns/obligations.h"
#include "store/agents.h"

#include <QUrlQuery>
#include <QtTest>

namespace {

constexpr qint64 TwoHours = 2 * 3600;

/// A sign-in window that shows the code of a sign-in made for the challenge of the address it opens.
class AgentBrowser final : public api::SignInBrowser {
public:
    AgentBrowser(const TestSandbox& sandbox, QUrl& opened, QString& title)
        : m_sandbox(sandbox)
        , m_opened(opened)
        , m_title(title) {}
    void run(const QUrl& address, const QString& windowTitle,
             const std::function<bool(const QUrl&, const QString&)>& onTitle) override {
        m_opened = address;
        m_title = windowTitle;
        const QUrlQuery query(address);
        const TestSandbox::TestAgent& agent = m_sandbox.defaultAgent();
        const QString code = m_sandbox.authorisationCode(
            agent.userId, agent.password, query.queryItemValue(QStringLiteral("scope")),
            query.queryItemValue(QStringLiteral("code_challenge")));
        onTitle(address, "Success code=" + code + "&state=" + query.queryItemValue(QStringLiteral("state")));
    }

private:
    const TestSandbox& m_sandbox;
    QUrl& m_opened;
    QString& m_title;
};

/// The open obligations of the current company through the frame, told as the action tells them.
api::FrameResult listOpen(ApiFixture& f) {
    api::FrameCall call;
    call.operation = api::Operation::OpenObligations;
    const api::FrameResult result = api::runFrame(*f.connection, *f.companies, f.feedback, call);
    if (!result.answered())
        returns::tellOpenObligationsFailure(f.feedback, result);
    return result;
}

/// Adds a client of `agent` and makes it current.
void addClient(ApiFixture& f, const QString& name, const QString& vrn, qint64 agent) {
    f.companies->insert();
    f.companies->setName(name);
    f.companies->setVrn(vrn);
    f.companies->setAgentId(agent);
    f.companies->post();
}

QString bearerOf(const QJsonObject& logged) {
    return headerValue(logged, QStringLiteral("Authorization"));
}

} // namespace

class TestAgentGrant final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
    }

    void init() { m_sandbox->reset(); }

    /// "Grant Authority" on a client signs its agent in, with the agent's scopes and a window that says
    /// whose account to use; the grant is stored as the agent's, and every client and only the clients
    /// carry its token. A company that files for itself keeps its own.
    void oneSignInServesEveryClient() {
        const TestSandbox::TestUser first = m_sandbox->addClient();
        const TestSandbox::TestUser second = m_sandbox->addClient();
        QVERIFY(m_sandbox->authoriseAgent(first.vrn));
        QVERIFY(m_sandbox->authoriseAgent(second.vrn));
        ApiFixture f(true, m_sandbox.get());
        const qint64 agent = store::addAgent(*f.db, QStringLiteral("Ledgerwise"), m_sandbox->arn());
        f.addGrantedCompany(m_sandbox->vrn(), m_sandbox->token());
        const qint64 own = f.companies->rowId();
        addClient(f, QStringLiteral("Bluebell Florists"), second.vrn, agent);
        addClient(f, QStringLiteral("Harbour Lane Joinery"), first.vrn, agent);

        QUrl opened;
        QString title;
        m_sandbox->clearRequests();
        api::grantAuthority(*f.connection, f.db->settings(), *f.companies, *f.obligations, f.feedback,
                            [&] { return std::make_unique<AgentBrowser>(*m_sandbox, opened, title); });
        QCOMPARE(f.feedback.events, QStringList{});
        QCOMPARE(QUrlQuery(opened).queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded),
                 QStringLiteral("read:vat write:vat write:sent-invitations read:sent-invitations "
                                "read:check-relationship write:cancel-invitations"));
        QCOMPARE(title, "Grant Authority for agent Ledgerwise (" + m_sandbox->arn() +
                            "), for its client Harbour Lane Joinery (VRN " + first.vrn +
                            "): sign in with the agent services account");
        const store::AgentGrant granted = store::agentGrant(*f.db, agent);
        QVERIFY(!granted.accessToken.isEmpty());
        QVERIFY(api::grantIsCurrent(granted.grantedAt, f.clock));
        QCOMPARE(f.companies->value(QStringLiteral("vu_access_token")).toString(), QString());

        // The other client is granted too, without a sign-in of its own.
        QVERIFY(f.companies->moveTo(f.companies->rowIdAt(1)));
        QCOMPARE(api::grantStateOf(*f.connection, *f.companies), api::GrantState::Current);
        m_sandbox->clearRequests();
        QCOMPARE(listOpen(f).answer.status, 200);
        QVERIFY(f.companies->moveTo(f.companies->rowIdAt(2)));
        QCOMPARE(listOpen(f).answer.status, 200);
        QVERIFY(f.companies->moveTo(own));
        QCOMPARE(listOpen(f).answer.status, 200);
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 3);
        QCOMPARE(log.at(0).toObject().value("path").toString(),
                 "/organisations/vat/" + second.vrn + "/obligations");
        QCOMPARE(bearerOf(log.at(0).toObject()), "Bearer " + granted.accessToken);
        QCOMPARE(log.at(1).toObject().value("path").toString(),
                 "/organisations/vat/" + first.vrn + "/obligations");
        QCOMPARE(bearerOf(log.at(1).toObject()), "Bearer " + granted.accessToken);
        QCOMPARE(bearerOf(log.at(2).toObject()), "Bearer " + m_sandbox->token());
    }

    /// An agent's grant two hours old: the first client's call renews it (one exchange), the second
    /// client's call, even through another cursor, goes straight out with the new token.
    void renewedOnceForAllClients() {
        const TestSandbox::TestUser first = m_sandbox->addClient();
        const TestSandbox::TestUser second = m_sandbox->addClient();
        QVERIFY(m_sandbox->authoriseAgent(first.vrn));
        QVERIFY(m_sandbox->authoriseAgent(second.vrn));
        const QJsonObject signedIn = m_sandbox->signInAgent();
        const QString oldRefresh = signedIn.value("refresh_token").toString();
        QVERIFY(!oldRefresh.isEmpty());
        ApiFixture f(true, m_sandbox.get());
        const qint64 agent = store::addAgent(*f.db, QStringLiteral("Ledgerwise"), m_sandbox->arn());
        store::storeAgentGrant(*f.db, agent, signedIn.value("access_token").toString(), oldRefresh,
                               f.clock.now().addSecs(-TwoHours));
        addClient(f, QStringLiteral("Bluebell Florists"), first.vrn, agent);
        const qint64 firstRow = f.companies->rowId();
        addClient(f, QStringLiteral("Harbour Lane Joinery"), second.vrn, agent);
        const qint64 secondRow = f.companies->rowId();
        store::CompanyCursor other(*f.db);
        QVERIFY(other.moveTo(secondRow));
        QCOMPARE(api::grantStateOf(*f.connection, other), api::GrantState::Renewable);

        QVERIFY(f.companies->moveTo(firstRow));
        m_sandbox->clearRequests();
        f.feedback.events.clear();
        QCOMPARE(listOpen(f).answer.status, 200);
        QCOMPARE(f.feedback.events,
                 (QStringList{"reset",
                              "addLine: Authority renewed for agent Ledgerwise (" + m_sandbox->arn() + ")"}));
        const store::AgentGrant renewed = store::agentGrant(*f.db, agent);
        QVERIFY(renewed.refreshToken != oldRefresh);

        // The other client is current at once, in the same cursor and in another.
        QCOMPARE(api::grantStateOf(*f.connection, other), api::GrantState::Current);
        api::FrameCall call;
        call.operation = api::Operation::OpenObligations;
        RecordingFeedback otherFeedback;
        QCOMPARE(api::runFrame(*f.connection, other, otherFeedback, call).answer.status, 200);
        QCOMPARE(otherFeedback.events, QStringList{"reset"});
        QVERIFY(f.companies->moveTo(secondRow));
        f.feedback.events.clear();
        QCOMPARE(listOpen(f).answer.status, 200);
        QCOMPARE(f.feedback.events, QStringList{"reset"});

        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 4);
        QCOMPARE(log.at(0).toObject().value("path").toString(), QStringLiteral("/oauth/token"));
        for (int i = 1; i < 4; ++i) {
            QVERIFY(log.at(i).toObject().value("path").toString().startsWith("/organisations/vat/"));
            QCOMPARE(bearerOf(log.at(i).toObject()), "Bearer " + renewed.accessToken);
            QCOMPARE(log.at(i).toObject().value("status").toInt(), 200);
        }
    }

    /// A client that has not authorised the agent (or whose agent is not subscribed): the refusal in
    /// plain words, naming the agent and what to do.
    void clientWithoutAuthority() {
        const TestSandbox::TestUser client = m_sandbox->addClient();
        ApiFixture f(true, m_sandbox.get());
        const qint64 agent = store::addAgent(*f.db, QStringLiteral("Ledgerwise"), m_sandbox->arn());
        store::storeAgentGrant(*f.db, agent, m_sandbox->agentToken(), QString(), f.clock.now());
        addClient(f, QStringLiteral("Bluebell Florists"), client.vrn, agent);
        f.feedback.events.clear();

        const api::FrameResult result = listOpen(f);
        QCOMPARE(result.outcome, api::Outcome::Refused);
        QCOMPARE(result.code(), QStringLiteral("CLIENT_OR_AGENT_NOT_AUTHORISED"));
        const QString caption = "Ledgerwise (" + m_sandbox->arn() + ")";
        QCOMPARE(result.plainWords(),
                 "The tax authority does not let agent " + caption + " act for VAT registration number " +
                     client.vrn +
                     ": the client has not authorised this agent for VAT, or the client is not signed up for "
                     "Making Tax Digital, or the agent is not subscribed to agent services. Ask the client "
                     "to authorise " +
                     caption +
                     " for VAT through the tax authority's service (the client signs in to their business "
                     "tax account and accepts the agent), then try again. If the client has authorised the "
                     "agent, check that the number on the \"Companies\" tab is right and that the agent's "
                     "services account is subscribed to agent services.");
        QVERIFY2(f.feedback.messages().value(0).startsWith(result.plainWords()),
                 qPrintable(f.feedback.messages().join('\n')));

        // Authorised, the same call is answered; an agent no longer subscribed is refused again.
        QVERIFY(m_sandbox->authoriseAgent(client.vrn));
        QCOMPARE(listOpen(f).outcome, api::Outcome::Answered);
        QVERIFY(m_sandbox->setAgentSubscribed(false));
        QCOMPARE(listOpen(f).code(), QStringLiteral("CLIENT_OR_AGENT_NOT_AUTHORISED"));
    }
};

QTEST_GUILESS_MAIN(TestAgentGrant)
#include "test_agent_grant.moc"
