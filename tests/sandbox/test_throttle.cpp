// The service's rate limit as the sandbox plays it: off unless switched on; then a VAT call beyond
// the limit is answered 429 MESSAGE_THROTTLED_OUT with Retry-After, and the request log gives every
// arrival its moment so that a client's rate can be checked afterwards.

#include "vat_caller.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

/// A VAT call that passes every rule: the open obligations of the caller's own VRN.
const QString openObligations = QStringLiteral("/obligations?status=O");

/// The VAT calls of a request log.
QJsonArray vatCalls(const QJsonArray& log) {
    QJsonArray out;
    for (const QJsonValue& e : log)
        if (e.toObject().value("path").toString().startsWith(QLatin1String("/organisations/vat/")))
            out << e;
    return out;
}

QList<int> statuses(const QJsonArray& log) {
    QList<int> out;
    for (const QJsonValue& e : log)
        out << e.toObject().value("status").toInt();
    return out;
}

/// The most calls admitted (not throttled) within any span of `windowMs` in the log.
int mostAdmittedWithin(const QJsonArray& log, double windowMs) {
    QList<double> admitted;
    for (const QJsonValue& e : log)
        if (!e.toObject().value("throttled").toBool())
            admitted << e.toObject().value("receivedMs").toDouble();
    int most = 0;
    for (qsizetype first = 0, last = 0; last < admitted.size(); ++last) {
        while (admitted.at(last) - admitted.at(first) >= windowMs)
            ++first;
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

} // namespace

class ThrottleTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<VatCaller> m_user;

    HttpResult control(const QByteArray& method, const QByteArray& body = {}) const {
        return TestSandbox::send(method, m_sandbox->url(QStringLiteral("/__sandbox/throttle")),
                                 {{"Content-Type", "application/json"}}, body);
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
        m_user = std::make_unique<VatCaller>(*m_sandbox);
    }
    void init() {
        QVERIFY(m_sandbox->stopThrottling());
        m_sandbox->reset();
    }
    void cleanupTestCase() {
        m_user.reset();
        m_sandbox.reset();
    }

    void offUnlessSwitchedOn() {
        for (int i = 0; i < 8; ++i)
            QCOMPARE(m_user->get(openObligations).status, 200);
        for (const QJsonValue& e : m_sandbox->requests())
            QCOMPARE(e.toObject().value("throttled"), QJsonValue(false));
    }

    /// A window of a minute, so that the test does not race the real clock; the sandbox's clock is
    /// moved on instead.
    void callsBeyondTheLimitAreRefused() {
        QVERIFY(m_sandbox->throttle(3, 60));
        for (int i = 0; i < 3; ++i)
            QCOMPARE(m_user->get(openObligations).status, 200);

        const HttpResult refused = m_user->get(openObligations);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.jsonObject().value("code").toString(), QStringLiteral("MESSAGE_THROTTLED_OUT"));
        QVERIFY(!refused.jsonObject().value("message").toString().isEmpty());
        bool isNumber = false;
        const int retryAfter = refused.header("Retry-After").toInt(&isNumber);
        QVERIFY2(isNumber && retryAfter >= 1 && retryAfter <= 60, refused.header("Retry-After").constData());

        // The gateway refuses before anything else: a call without even a token, and the armed
        // fault waits for the next call let through.
        QVERIFY(m_sandbox->fault(
            QJsonObject{{"pathPrefix", "/organisations/vat/"}, {"status", 503}, {"body", "{}"}}));
        QCOMPARE(
            TestSandbox::send("GET", m_sandbox->url("/organisations/vat/" + m_user->vrn() + "/x")).status,
            429);
        QCOMPARE(m_user->get(openObligations).status, 429);
        // Only VAT calls count: the token endpoint and the test services answer as ever.
        QVERIFY(!m_sandbox->accessToken().isEmpty());
        QCOMPARE(TestSandbox::send("GET",
                                   m_sandbox->url(QStringLiteral("/test/fraud-prevention-headers/validate")))
                     .status,
                 200);

        // Refused calls do not count: once the admitted ones have left the window, calls go through.
        QVERIFY(m_sandbox->advanceClock(60));
        QCOMPARE(m_user->get(openObligations).status, 503); // the fault, kept till now
        QCOMPARE(m_user->get(openObligations).status, 200);
        QCOMPARE(m_user->get(openObligations).status, 200);
        QCOMPARE(m_user->get(openObligations).status, 429);

        const QJsonArray calls = vatCalls(m_sandbox->requests());
        QCOMPARE(statuses(calls), (QList<int>{200, 200, 200, 429, 429, 429, 503, 200, 200, 429}));
        for (const QJsonValue& e : calls)
            QCOMPARE(e.toObject().value("throttled").toBool(), e.toObject().value("status").toInt() == 429);
    }

    void retryAfterCountsFromTheOldestAdmittedCall_data() {
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("waited");
        QTest::addColumn<int>("retryAfter");
        QTest::newRow("one a minute, 20 s later") << 1 << 60 << 20 << 40;
        QTest::newRow("one a minute, at once") << 1 << 60 << 0 << 60;
        // The last moment: under a second is left, which is still a whole second to wait.
        QTest::newRow("two in 10 s, 9 s later") << 2 << 10 << 9 << 1;
    }
    void retryAfterCountsFromTheOldestAdmittedCall() {
        QFETCH(int, requests);
        QFETCH(int, seconds);
        QFETCH(int, waited);
        QFETCH(int, retryAfter);
        QVERIFY(m_sandbox->throttle(requests, seconds));
        for (int i = 0; i < requests; ++i)
            QCOMPARE(m_user->get(openObligations).status, 200);
        QVERIFY(m_sandbox->advanceClock(waited));
        const HttpResult refused = m_user->get(openObligations);
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.header("Retry-After"), QByteArray::number(retryAfter));
        QVERIFY(m_sandbox->advanceClock(retryAfter));
        QCOMPARE(m_user->get(openObligations).status, 200);
    }

    void switchRules_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("the service's own limit") << QByteArray("{}") << 204;
        QTest::newRow("limit and window") << QByteArray(R"({"requests":5,"seconds":2})") << 204;
        QTest::newRow("no requests") << QByteArray(R"({"requests":0})") << 400;
        QTest::newRow("no window") << QByteArray(R"({"seconds":0})") << 400;
        QTest::newRow("a fraction") << QByteArray(R"({"requests":2.5})") << 400;
        QTest::newRow("unknown member") << QByteArray(R"({"perSecond":3})") << 400;
        QTest::newRow("not an object") << QByteArray("[3]") << 400;
    }
    void switchRules() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QCOMPARE(control("POST", body).status, status);
        QCOMPARE(control("DELETE").status, 204);
        for (int i = 0; i < 6; ++i)
            QCOMPARE(m_user->get(openObligations).status, 200);
    }

    /// The log's moments are on the sandbox's clock, in arrival order.
    void logGivesEachArrivalItsMoment() {
        QCOMPARE(m_user->get(openObligations).status, 200);
        QCOMPARE(m_user->get(openObligations).status, 200);
        QVERIFY(m_sandbox->advanceClock(3600));
        QCOMPARE(m_user->get(openObligations).status, 200);
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 3);
        const double first = log.at(0).toObject().value("receivedMs").toDouble(-1);
        const double second = log.at(1).toObject().value("receivedMs").toDouble(-1);
        const double third = log.at(2).toObject().value("receivedMs").toDouble(-1);
        QVERIFY(first > 0);
        QVERIFY(second > first);
        QVERIFY(third - second >= 3600 * 1000.0);
        QVERIFY(third - second < 3660 * 1000.0);
    }

    /// With --throttle, the service's own limit of 3 calls a second, against a burst of calls sent
    /// all at once: no four calls let through within a second, and the rest refused.
    void serviceLimitOnTheCommandLine() {
        TestSandbox sandbox({QStringLiteral("--throttle")});
        QVERIFY(sandbox.ready());
        const VatCaller user(sandbox);

        QNetworkAccessManager manager;
        QList<QNetworkReply*> replies;
        for (int i = 0; i < 12; ++i) {
            QNetworkRequest request(sandbox.url("/organisations/vat/" + user.vrn() + openObligations));
            request.setRawHeader("Accept", "application/vnd.hmrc.1.0+json");
            request.setRawHeader("Authorization", "Bearer " + sandbox.token().toLatin1());
            replies << manager.get(request);
        }
        for (QNetworkReply* reply : replies) {
            if (!reply->isFinished())
                QVERIFY(QSignalSpy(reply, &QNetworkReply::finished).wait(30000));
        }
        int refused = 0;
        for (QNetworkReply* reply : replies) {
            refused += reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 429 ? 1 : 0;
            delete reply;
        }
        const QJsonArray log = vatCalls(sandbox.requests());
        QCOMPARE(log.size(), 12);
        QVERIFY(mostAdmittedWithin(log, 1000.0) <= 3);
        // Twelve calls on one machine arrive well within four seconds.
        QVERIFY2(refused >= 1, qPrintable(QString::number(refused)));
        QCOMPARE(statuses(log).count(429), refused);
    }
};

QTEST_GUILESS_MAIN(ThrottleTest)
#include "test_throttle.moc"
