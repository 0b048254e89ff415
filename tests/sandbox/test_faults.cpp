// The sandbox's one-shot faults: a canned answer, a delay, a dropped connection.

#include "support/sandbox_process.h"

#include <QtTest>

class FaultsTest : public QObject {
    Q_OBJECT

private:
    SandboxProcess* sandbox_ = nullptr;

    HttpResult get(const QString& path, int transferTimeoutMs = 0) const {
        return SandboxProcess::send("GET", sandbox_->url(path), {}, {}, transferTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        sandbox_ = new SandboxProcess;
        QVERIFY(sandbox_->isRunning());
    }
    void cleanupTestCase() { delete sandbox_; }

    void cannedAnswer_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QByteArray>("firstBody");
        QTest::addColumn<QByteArray>("firstType");

        const QJsonObject throttled{{"status", 429},
                                    {"body", R"({"code":"MESSAGE_THROTTLED_OUT","message":"Too many"})"},
                                    {"pathPrefix", "/oauth/"}};
        QTest::newRow("json body, matching prefix")
            << throttled << QByteArray("GET") << "/oauth/nothing" << 429
            << QByteArray(R"({"code":"MESSAGE_THROTTLED_OUT","message":"Too many"})")
            << QByteArray("application/json");
        QTest::newRow("prefix does not match") << throttled << QByteArray("GET") << "/elsewhere" << 404
                                               << QByteArray() << QByteArray("application/json");
        const QJsonObject html{
            {"status", 502}, {"body", "<h1>Bad gateway</h1>"}, {"contentType", "text/html"}};
        QTest::newRow("html body, any request")
            << html << QByteArray("DELETE") << "/x" << 502 << QByteArray("<h1>Bad gateway</h1>")
            << QByteArray("text/html");
        const QJsonObject postOnly{{"status", 500}, {"method", "POST"}};
        QTest::newRow("method does not match")
            << postOnly << QByteArray("GET") << "/x" << 404 << QByteArray() << QByteArray("application/json");
        QTest::newRow("method matches, empty body")
            << postOnly << QByteArray("POST") << "/x" << 500 << QByteArray("") << QByteArray();
    }
    void cannedAnswer() {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, firstStatus);
        QFETCH(QByteArray, firstBody);
        QFETCH(QByteArray, firstType);

        QVERIFY(SandboxProcess::send("DELETE", sandbox_->url(QStringLiteral("/__sandbox/fault"))).status ==
                204);
        QVERIFY(sandbox_->fault(fault));
        const HttpResult first = SandboxProcess::send(method, sandbox_->url(path));
        QCOMPARE(first.status, firstStatus);
        QCOMPARE(first.header("Content-Type"), firstType);
        if (!firstBody.isNull())
            QCOMPARE(first.body, firstBody);
        // One shot: the fault is spent when it answered; the same request now gets the real answer.
        if (firstStatus != 404) {
            const HttpResult second = SandboxProcess::send(method, sandbox_->url(path));
            QCOMPARE(second.status, 404);
            QCOMPARE(second.jsonObject().value("code").toString(),
                     QStringLiteral("MATCHING_RESOURCE_NOT_FOUND"));
        }
    }

    void rejectsMalformedFaults_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not json") << QByteArray("status=500");
        QTest::newRow("unknown member") << QByteArray(R"({"stauts":500})");
        QTest::newRow("status out of range") << QByteArray(R"({"status":42})");
        QTest::newRow("nothing to do") << QByteArray(R"({"pathPrefix":"/oauth/"})");
    }
    void rejectsMalformedFaults() {
        QFETCH(QByteArray, body);
        const HttpResult r = SandboxProcess::send("POST", sandbox_->url(QStringLiteral("/__sandbox/fault")),
                                                  {{"Content-Type", "application/json"}}, body);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.jsonObject().value("code").toString(), QStringLiteral("INVALID_REQUEST"));
    }

    void delayHoldsTheAnswerBack() {
        // A client that gives up well before the delay sees no answer; the following request,
        // with a short delay and no client limit, gets the real answer.
        QVERIFY(sandbox_->fault(QJsonObject{{"delayMs", 3000}}));
        const HttpResult impatient = get(QStringLiteral("/slow"), 300);
        QCOMPARE(impatient.status, 0);
        QCOMPARE_NE(impatient.error, QNetworkReply::NoError);

        QVERIFY(sandbox_->fault(QJsonObject{{"delayMs", 200}}));
        const HttpResult patient = get(QStringLiteral("/slow"));
        QCOMPARE(patient.status, 404);
        QCOMPARE(patient.error, QNetworkReply::ContentNotFoundError);
    }

    void dropClosesWithoutAnswer() {
        sandbox_->clearRequests();
        QVERIFY(sandbox_->fault(QJsonObject{{"drop", true}, {"pathPrefix", "/organisations/"}}));
        const HttpResult dropped = get(QStringLiteral("/organisations/vat/123456789/obligations"));
        QCOMPARE(dropped.status, 0);
        QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);

        const QJsonArray log = sandbox_->requests();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first().toObject().value("dropped").toBool(), true);
        QVERIFY(log.first().toObject().value("status").isNull());

        // A different request afterwards is answered again.
        const HttpResult after = get(QStringLiteral("/organisations/vat/123456789/payments"));
        QCOMPARE(after.status, 406);
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "test_faults.moc"
