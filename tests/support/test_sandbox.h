#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

using RawHeaders = QList<QPair<QByteArray, QByteArray>>;

/// What one plain HTTP exchange gave.
struct HttpResult {
    int status = 0; ///< 0 when there was no answer
    QByteArray body;
    RawHeaders headers;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    QByteArray header(const QByteArray& name) const;
    QJsonObject jsonObject() const { return QJsonDocument::fromJson(body).object(); }
};

/// The sandbox a test runs against: the built korvex-sandbox on a free port, stopped (SIGTERM) when
/// destroyed, and ways to drive it: its test users and their tokens, its request log, faults,
/// clock and throttle. Waits for the sandbox to print its address; check isRunning() (or ready(),
/// which also signs in the default user) before use.
class TestSandbox {
public:
    struct TestUser {
        QString userId;
        QString password;
        QString vrn;
        /// The VAT registration date, yyyy-mm-dd: the known fact an agent gives for the business.
        QString registrationDate;
    };
    /// An agent's sign-in and its agent reference number.
    struct TestAgent {
        QString userId;
        QString password;
        QString arn;
    };
    /// Every scope an agent's sign-in asks for: the VAT API's and the agent authorisation API's.
    static inline const QString agentScopes =
        QStringLiteral("read:vat write:vat write:sent-invitations read:sent-invitations "
                       "read:check-relationship write:cancel-invitations");

    /// `extraArguments` are passed on, e.g. {"--code-ttl-seconds", "0"}.
    explicit TestSandbox(const QStringList& extraArguments = {});
    ~TestSandbox();
    TestSandbox(const TestSandbox&) = delete;
    TestSandbox& operator=(const TestSandbox&) = delete;

    bool isRunning() const;
    /// Running, and its default user signed in (token() is not empty).
    bool ready();
    QUrl baseUrl() const { return m_baseUrl; }
    /// The base address with `pathAndQuery` (already encoded) appended.
    QUrl url(const QString& pathAndQuery) const;

    /// The test user the sandbox creates at start.
    const TestUser& defaultUser() const { return m_defaultUser; }
    QString userId() const { return m_defaultUser.userId; }
    QString password() const { return m_defaultUser.password; }
    QString vrn() const { return m_defaultUser.vrn; }

    /// A new organisation test user (POST /create-test-user/organisations); empty on failure.
    TestUser createTestUser();

    /// The test agent the sandbox creates at start: no business has authorised it yet.
    const TestAgent& defaultAgent() const { return m_defaultAgent; }
    QString arn() const { return m_defaultAgent.arn; }
    /// Signs the agent in (the test agent when `agent` is empty) with `scope`; the token answer, or
    /// empty on failure.
    QJsonObject signInAgent(const TestAgent& agent = {}, const QString& scope = agentScopes) const;
    /// A fresh access token of a new sign-in of the test agent with `scope`; empty on failure.
    QString agentAccessToken(const QString& scope = agentScopes) const;
    /// The test agent's access token with every agent scope, signed in once for the life of this
    /// sandbox.
    const QString& agentToken();

    /// One action of POST /__sandbox/agents, as the sandbox's --help describes.
    HttpResult agentControl(const QJsonObject& action) const;
    /// A new client business (the VRN and VAT registration date made up when empty), which can
    /// sign in like the default user; empty on failure.
    TestUser addClient(const QString& vrn = {}, const QString& registrationDate = {});
    /// Another agent; empty on failure.
    TestAgent addAgent() const;
    /// The business with that VRN authorises the agent (the test agent when `arn` is empty), in
    /// place of any agent it had; or withdraws that authority.
    bool authoriseAgent(const QString& vrn, const QString& arn = {}) const;
    bool deauthoriseAgent(const QString& vrn, const QString& arn = {}) const;
    /// Whether the agent (the test agent when `arn` is empty) is subscribed to agent services.
    bool setAgentSubscribed(bool subscribed, const QString& arn = {}) const;
    /// {"relationships": [{arn, vrn}], "invitations": [...]} (GET /__sandbox/agents).
    QJsonObject agentsState() const;
    /// The client's answer to a request for authority, through the test-support call: 204, 404
    /// when unknown, 409 when no longer pending.
    HttpResult acceptInvitation(const QString& invitationId) const;
    HttpResult rejectInvitation(const QString& invitationId) const;
    /// The request's id: the last part of its Location (/agents/{arn}/invitations/{id}).
    static QString invitationId(const QByteArray& location);

    /// Every request the sandbox received (GET /__sandbox/requests), oldest first.
    QJsonArray requests() const;
    void clearRequests() const;
    /// HMRC Assist's reports so far (GET /__sandbox/assist), each with its acknowledgements.
    QJsonArray assistReports() const;
    /// Disarms any fault set with fault().
    void clearFault() const;
    /// Forgets the logged requests and disarms any fault: a clean start for the next test.
    void reset() const;
    /// Arms a one-shot fault (POST /__sandbox/fault); false when the sandbox refused it.
    bool fault(const QJsonObject& fault) const;
    /// Sets up a business's penalty situation (POST /__sandbox/penalties): {"vrn", "situation", "days",
    /// "points", "threshold", "amount"}, as the sandbox's --help describes; 204 when it was taken.
    HttpResult setPenalties(const QJsonObject& situation) const;
    /// Moves the sandbox's clock forward, for expiry tests.
    bool advanceClock(qint64 seconds) const;

    /// Goes through the sign-in pages as a browser would (authorise, sign in, grant) and returns
    /// the code from the last page's title; empty on failure. With `codeChallenge` the authorise
    /// request carries it as a PKCE S256 challenge.
    QString authorisationCode(const QString& userId, const QString& password,
                              const QString& scope = QStringLiteral("read:vat write:vat"),
                              const QString& codeChallenge = {}) const;
    /// Exchanges a code at the token endpoint; the token answer, or empty on failure.
    QJsonObject exchangeCode(const QString& code) const;
    /// Exchanges a refresh token at the token endpoint; the token answer, or empty on failure.
    QJsonObject exchangeRefreshToken(const QString& refreshToken) const;
    /// Signs in the test user with that VRN (the default user when empty) and returns the token
    /// answer (access_token, refresh_token, ...); empty on failure.
    QJsonObject signIn(const QString& vrn = {});
    /// A fresh access token of a new sign-in of that user (the default user when empty); empty on
    /// failure.
    QString accessToken(const QString& vrn = {});
    /// The default user's access token, signed in once for the life of this sandbox.
    const QString& token();

    /// Turns the throttle on: a VAT call beyond `requests` within `seconds` is answered 429.
    bool throttle(int requests = 3, int seconds = 1) const;
    /// Turns the throttle off (as at start).
    bool stopThrottling() const;

    /// Sends SIGTERM and waits; the exit code, or -1 if it crashed or did not stop.
    int stop();
    qint64 processId() const { return m_process.processId(); }

    /// One HTTP request with Qt's network stack; no redirects are followed.
    static HttpResult send(const QByteArray& method, const QUrl& url, const RawHeaders& headers = {},
                           const QByteArray& body = {}, int transferTimeoutMs = 0);

private:
    QProcess m_process;
    QUrl m_baseUrl;
    TestUser m_defaultUser;
    TestAgent m_defaultAgent;
    QList<TestUser> m_users;
    QString m_token;
    QString m_agentToken;
};
