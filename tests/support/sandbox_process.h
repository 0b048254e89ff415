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

/// Runs the built korvex-sandbox on a free port for a test, and stops it (SIGTERM) when
/// destroyed. Waits for the sandbox to print its address; check isRunning() before use.
class SandboxProcess {
public:
    struct TestUser {
        QString userId;
        QString password;
        QString vrn;
    };

    /// `extraArguments` are passed on, e.g. {"--code-ttl-seconds", "0"}.
    explicit SandboxProcess(const QStringList& extraArguments = {});
    ~SandboxProcess();
    SandboxProcess(const SandboxProcess&) = delete;
    SandboxProcess& operator=(const SandboxProcess&) = delete;

    bool isRunning() const;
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
    /// Disarms any fault set with fault().
    void clearFault() const;
    /// Forgets the logged requests and disarms any fault: a clean start for the next test.
    void reset() const;
    /// Arms a one-shot fault (POST /__sandbox/fault); false when the sandbox refused it.
    bool fault(const QJsonObject& fault) const;
    /// Moves the sandbox's clock forward, for expiry tests.
    bool advanceClock(qint64 seconds) const;

    /// Goes through the sign-in pages as a browser would (authorise, sign in, grant) and returns
    /// the code from the last page's title; empty on failure.
    QString authorisationCode(const QString& userId, const QString& password,
                              const QString& scope = QStringLiteral("read:vat write:vat")) const;
    /// Exchanges a code at the token endpoint; the token answer, or empty on failure.
    QJsonObject exchangeCode(const QString& code) const;
    /// Signs in the test user with that VRN (the default user when empty) and returns an access
    /// token; empty on failure.
    QString accessToken(const QString& vrn = {});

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
};
