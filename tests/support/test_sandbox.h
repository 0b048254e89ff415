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
    };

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
    QList<TestUser> m_users;
    QString m_token;
};
