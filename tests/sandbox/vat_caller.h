#pragma once

// Calls to the sandbox's VAT endpoints as a test user, with the service's Accept header and the
// user's bearer token.

#include "support/test_sandbox.h"

#include <QStringList>

#include <utility>

class VatCaller {
public:
    VatCaller(const TestSandbox& sandbox, QString vrn, QByteArray token)
        : m_sandbox(&sandbox)
        , m_vrn(std::move(vrn))
        , m_token(std::move(token)) {}
    /// The sandbox's default user.
    explicit VatCaller(TestSandbox& sandbox)
        : VatCaller(sandbox, sandbox.vrn(), sandbox.token().toLatin1()) {}

    /// A new test user, signed in.
    static VatCaller newUser(TestSandbox& sandbox) {
        const QString vrn = sandbox.createTestUser().vrn;
        return VatCaller(sandbox, vrn, sandbox.accessToken(vrn).toLatin1());
    }

    const QString& vrn() const { return m_vrn; }

    /// `rest` follows "/organisations/vat/{vrn}", already encoded; `scenario` empty for none.
    HttpResult call(const QByteArray& method, const QString& rest, const QByteArray& scenario = {},
                    const QByteArray& body = {}) const {
        RawHeaders headers{{"Accept", "application/vnd.hmrc.1.0+json"},
                           {"Authorization", "Bearer " + m_token}};
        if (!scenario.isEmpty())
            headers << qMakePair(QByteArray("Gov-Test-Scenario"), scenario);
        if (!body.isNull())
            headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
        return TestSandbox::send(method, m_sandbox->url("/organisations/vat/" + m_vrn + rest), headers, body);
    }
    HttpResult get(const QString& rest, const QByteArray& scenario = {}) const {
        return call("GET", rest, scenario);
    }
    HttpResult post(const QString& rest, const QByteArray& body, const QByteArray& scenario = {}) const {
        return call("POST", rest, scenario, body);
    }

private:
    const TestSandbox* m_sandbox;
    QString m_vrn;
    QByteArray m_token;
};

/// The codes and paths of an error answer's `errors`, as "CODE /path" joined by ", ".
inline QString errorList(const QJsonObject& answer) {
    QStringList out;
    for (const QJsonValue& e : answer.value(QLatin1String("errors")).toArray()) {
        const QString path = e.toObject().value(QLatin1String("path")).toString();
        out << e.toObject().value(QLatin1String("code")).toString() +
                   (path.isEmpty() ? QString() : ' ' + path);
    }
    return out.join(QLatin1String(", "));
}
