// Request channels: addresses, the reset to defaults, and what send() gives back.

#include "api/channel.h"
#include "support/sandbox_process.h"

#include <QtTest>

class TestChannel final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void joinUrl_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");

        QTest::newRow("no final slash") << "https://api.service.hmrc.gov.uk"
                                        << "oauth/token"
                                        << "https://api.service.hmrc.gov.uk/oauth/token";
        QTest::newRow("final slash") << "https://api.service.hmrc.gov.uk/"
                                     << "oauth/token"
                                     << "https://api.service.hmrc.gov.uk/oauth/token";
        QTest::newRow("several final slashes")
            << "http://127.0.0.1:8580//"
            << "organisations/vat/1/obligations?status=O"
            << "http://127.0.0.1:8580/organisations/vat/1/obligations?status=O";
    }

    void joinUrl() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(api::JoinUrl(base, path), url);
    }

    void baseAddress() {
        qunsetenv("KORVEX_API_URL");
        QCOMPARE(api::BaseAddress(true), QStringLiteral("https://test-api.service.hmrc.gov.uk"));
        QCOMPARE(api::BaseAddress(false), QStringLiteral("https://api.service.hmrc.gov.uk"));
        qputenv("KORVEX_API_URL", "http://127.0.0.1:9/");
        QCOMPARE(api::BaseAddress(true), QStringLiteral("http://127.0.0.1:9/"));
        QCOMPARE(api::BaseAddress(false), QStringLiteral("http://127.0.0.1:9/"));
        qunsetenv("KORVEX_API_URL");
    }

    /// Whatever an earlier request set is gone after the reset, on all four channels.
    void resetRestoresDefaults() {
        SandboxProcess sandbox;
        QVERIFY(sandbox.isRunning());
        api::Channels channels;
        channels.timeoutMs = 1234;
        for (int n = 1; n <= api::Channels::Count; ++n) {
            api::Channel& c = channels[n];
            c.client.baseUrl = sandbox.baseUrl().toString();
            c.client.followRedirects = false;
            c.client.raiseServerErrors = false;
            c.request.method = "POST";
            c.request.path = QStringLiteral("oauth/token");
            c.request.timeoutMs = 5;
            c.request.followRedirects = false;
            c.request.acceptCharset = "latin1";
            c.request.addHeader("Gov-Test-Scenario", "X");
            c.request.body = "{}";
            c.request.bodyContentType = "application/json";
            c.request.addFormField(QStringLiteral("code"), QStringLiteral("c"));
        }
        channels[2].request.method = "GET";
        channels[2].request.path = QStringLiteral("organisations/vat/1/obligations");
        channels[2].request.timeoutMs = 5000;
        channels[2].request.formFields.clear();
        channels[2].request.body.clear();
        channels[2].send();
        QVERIFY(channels[2].response.status >= 400);

        api::ResetRESTComponentsToDefaults(channels);
        for (int n = 1; n <= api::Channels::Count; ++n) {
            const api::Channel& c = channels[n];
            QCOMPARE(c.client.baseUrl, QString());
            QVERIFY(c.client.followRedirects);
            QVERIFY(c.client.raiseServerErrors);
            QCOMPARE(c.request.method, QByteArray("GET"));
            QCOMPARE(c.request.path, QString());
            QCOMPARE(c.request.timeoutMs, 1234);
            QVERIFY(c.request.followRedirects);
            QCOMPARE(c.request.acceptCharset, QByteArray("UTF-8, *;q=0.8"));
            QVERIFY(c.request.headers.isEmpty());
            QVERIFY(c.request.body.isEmpty());
            QVERIFY(c.request.bodyContentType.isEmpty());
            QVERIFY(c.request.formFields.isEmpty());
            QCOMPARE(c.response.status, 0);
            QCOMPARE(c.response.reason, QString());
            QVERIFY(c.response.body.isEmpty());
            QVERIFY(c.response.headers.isEmpty());
            QVERIFY(!c.response.hasJson());
        }
    }

    /// Without raising, a 5xx answer is given back like any other; the default client accept,
    /// charset and an unreachable address.
    void sendBasics() {
        SandboxProcess sandbox;
        QVERIFY(sandbox.isRunning());
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("oauth/nothing");
        c.client.raiseServerErrors = false;
        QVERIFY(sandbox.fault(QJsonObject{{"status", 503}, {"body", R"({"message":"down"})"}}));
        QCOMPARE(c.send().status, 503);
        QCOMPARE(c.response.message(), std::optional<QString>(QStringLiteral("down")));
        QCOMPARE(c.response.contentType, QStringLiteral("application/json"));

        const QJsonObject logged = sandbox.requests().last().toObject();
        QString accept, charset;
        for (const QJsonValue& h : logged.value("headers").toArray()) {
            if (h.toArray().at(0).toString() == QLatin1String("Accept"))
                accept = h.toArray().at(1).toString();
            if (h.toArray().at(0).toString() == QLatin1String("Accept-Charset"))
                charset = h.toArray().at(1).toString();
        }
        QCOMPARE(accept, QString::fromLatin1(api::DefaultAccept));
        QCOMPARE(charset, QStringLiteral("UTF-8, *;q=0.8"));

        // Nothing listens on the discard port.
        c.client.baseUrl = QStringLiteral("http://127.0.0.1:9");
        try {
            c.send();
            QFAIL("no error for an unreachable address");
        } catch (const api::RequestError& e) {
            QVERIFY2(e.text().startsWith(QLatin1String("The request to 127.0.0.1 failed: ")), e.what());
        }

        c.client.baseUrl = QString();
        QVERIFY_THROWS_EXCEPTION(api::RequestError, c.send());
    }
};

QTEST_GUILESS_MAIN(TestChannel)
#include "test_channel.moc"
