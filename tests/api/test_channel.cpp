// Request channels: addresses, the reset to defaults, and what send() gives back.

#include "api/channel.h"
#include "core/busy.h"
#include "support/test_sandbox.h"

#include <QTemporaryDir>
#include <QtTest>

// The sandbox is a local server that keeps a log of the requests it receives. An empty log after
// the failed send shows that nothing went out on the wire.
class TestChannel final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// Without its transport module a request is an error that says why, nothing is sent, and the
    /// next request loads the module. First of the tests: no request has loaded the module yet.
    void missingTransportModule() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        QTemporaryDir empty;
        // The module directory variable points at an empty temporary directory, so the module
        // cannot be found there. The directory lives until the end of the test.
        qputenv("KORVEX_TRANSPORT_DIR", QFile::encodeName(empty.path()));
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("oauth/nothing");
        try {
            c.send();
            QFAIL("a request was answered without the transport module");
        } catch (const api::RequestError& e) {
            // The whole message is compared word for word, so any change to its wording has to be
            // made here as well.
            QCOMPARE(e.text(),
                     QStringLiteral("The request was not sent. The connection to the tax authority cannot "
                                    "be opened: its module (korvex-transport) was not found next to the "
                                    "program. Please reinstall Korvex VAT."));
        }
        // The status stays 0 after the failure, the same value the reset gives to a response that
        // holds no answer.
        QCOMPARE(c.response.status, 0);
        QVERIFY(sandbox.requests().isEmpty());

        // With the variable removed, the module is looked for in its usual place again. The 404
        // shows that the module loaded and the request went out. The single logged request shows
        // that the failed attempt before it sent nothing.
        qunsetenv("KORVEX_TRANSPORT_DIR");
        QCOMPARE(c.send().status, 404);
        QCOMPARE(sandbox.requests().size(), 1);
    }

    // The rows have bases ending in no slash, one slash and two slashes. The expected url always
    // has exactly one slash between base and path, and it keeps the path's query string as it is.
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

    // joinUrl only combines two strings, so this test needs no sandbox.
    void joinUrl() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QCOMPARE(api::joinUrl(base, path), url);
    }

    /// Test mode takes any configured address (the local sandbox); live mode only the tax authority's
    /// own over https, and says why it refused another.
    void serviceAddress_data() {
        // The columns are the mode, the address as configured, the base that must come out, and
        // whether a refusal message is expected.
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("refused");

        const QString live = QStringLiteral("https://api.service.hmrc.gov.uk");
        // With nothing configured, each mode uses its own default. In test mode that default is
        // the tax authority's test service, not the local sandbox.
        QTest::newRow("test mode, nothing configured") << true << ""
                                                       << "https://test-api.service.hmrc.gov.uk" << false;
        QTest::newRow("live mode, nothing configured") << false << "" << live << false;
        // Blanks alone count as nothing configured: the default is used and there is no refusal.
        QTest::newRow("live mode, blanks only") << false << "  " << live << false;
        QTest::newRow("test mode, local sandbox") << true << "http://127.0.0.1:9/"
                                                  << "http://127.0.0.1:9/" << false;
        // Surrounding blanks are trimmed. A final slash is kept as written, as the row before
        // shows, so the base is the trimmed text and is not otherwise rewritten.
        QTest::newRow("test mode, blanks around") << true << " http://127.0.0.1:9 "
                                                  << "http://127.0.0.1:9" << false;
        QTest::newRow("live mode, the live address") << false << live << live << false;
        // Upper-case letters in the host, an explicit port 443 and a final slash still count as
        // the live address. The configured text is kept as it is, rather than being replaced by
        // the default.
        QTest::newRow("live mode, the live address with its port and a slash")
            << false << "https://API.service.hmrc.gov.uk:443/"
            << "https://API.service.hmrc.gov.uk:443/" << false;
        // In every refused row the base is the live default. A refusal therefore never leaves the
        // channel without an address.
        QTest::newRow("live mode, plain http") << false << "http://127.0.0.1:9/" << live << true;
        QTest::newRow("live mode, the live host over plain http")
            << false << "http://api.service.hmrc.gov.uk" << live << true;
        QTest::newRow("live mode, another https host") << false << "https://example.com" << live << true;
        // A host with the live host as its prefix, user info that makes another host the real one,
        // another port, an extra path, and the test service are all refused. A check that only
        // compares the start of the text would accept several of these.
        QTest::newRow("live mode, a host that only begins like the live one")
            << false << "https://api.service.hmrc.gov.uk.example.com" << live << true;
        QTest::newRow("live mode, user info before the host")
            << false << "https://api.service.hmrc.gov.uk@example.com" << live << true;
        QTest::newRow("live mode, another port")
            << false << "https://api.service.hmrc.gov.uk:8443" << live << true;
        QTest::newRow("live mode, a path")
            << false << "https://api.service.hmrc.gov.uk/elsewhere" << live << true;
        QTest::newRow("live mode, the sandbox service")
            << false << "https://test-api.service.hmrc.gov.uk" << live << true;
        // Text that cannot be read as an address is refused in the same way as a wrong address.
        QTest::newRow("live mode, not an address") << false << "::" << live << true;
    }

    void serviceAddress() {
        QFETCH(bool, testMode);
        QFETCH(QString, configured);
        QFETCH(QString, base);
        QFETCH(bool, refused);
        const api::ServiceAddress address = api::serviceAddress(testMode, configured);
        QCOMPARE(address.base, base);
        // The refusal quotes the configured text after trimming, so the expected message is built
        // from configured.trimmed() and not from the raw row value.
        if (refused)
            QCOMPARE(address.refusal,
                     "The address in KORVEX_API_URL (\"" + configured.trimmed() +
                         "\") is not the tax authority's own secure address. In live mode your sign-in and "
                         "your returns go only to https://api.service.hmrc.gov.uk, so that address is used "
                         "instead.");
        else
            QCOMPARE(address.refusal, QString());
    }

    /// The start-up reads the variable: live mode refuses a plain-http one.
    void configuredFromTheEnvironment() {
        // The variable is removed right after both reads and before any check. A failing
        // comparison, which returns early, therefore leaves nothing set for the tests that follow.
        qputenv("KORVEX_API_URL", "http://127.0.0.1:9/");
        // The same plain-http value gives opposite results: live mode refuses it and falls back,
        // while test mode keeps it as it is.
        const api::ServiceAddress live = api::configuredServiceAddress(false);
        const api::ServiceAddress test = api::configuredServiceAddress(true);
        qunsetenv("KORVEX_API_URL");
        QCOMPARE(live.base, QStringLiteral("https://api.service.hmrc.gov.uk"));
        QVERIFY(!live.refusal.isEmpty());
        QCOMPARE(test.base, QStringLiteral("http://127.0.0.1:9/"));
        QVERIFY(test.refusal.isEmpty());
    }

    /// Whatever an earlier request set is gone after the reset, on all four channels.
    void resetRestoresDefaults() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // The timeout set on the whole set of channels is the value the reset gives each request,
        // as the later check for 1234 shows.
        api::Channels channels;
        channels.timeoutMs = 1234;
        // Channels are numbered from 1 to Count inclusive, not from 0.
        for (int n = 1; n <= api::Channels::Count; ++n) {
            // Every client and request field is set to a value other than its default, so each
            // check after the reset shows that one field was restored.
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
        // Channel 2 is turned into a GET without body or form fields and really sent. Its response
        // then holds a status, headers and a body for the reset to clear.
        channels[2].request.method = "GET";
        channels[2].request.path = QStringLiteral("organisations/vat/1/obligations");
        channels[2].request.timeoutMs = 5000;
        channels[2].request.formFields.clear();
        channels[2].request.body.clear();
        channels[2].send();
        // A status of 400 or more is given back here rather than thrown, so the response fields
        // are filled.
        QVERIFY(channels[2].response.status >= 400);

        // One call resets the client, the request and the response of every channel.
        api::resetRequestDefaults(channels);
        for (int n = 1; n <= api::Channels::Count; ++n) {
            const api::Channel& c = channels[n];
            // The base address goes back to empty, so each channel needs an address again before
            // it can send. sendBasics shows that an empty address makes send throw.
            QCOMPARE(c.client.baseUrl, QString());
            QVERIFY(c.client.followRedirects);
            QVERIFY(c.client.raiseServerErrors);
            QCOMPARE(c.request.method, QByteArray("GET"));
            QCOMPARE(c.request.path, QString());
            // The request timeout goes back to the shared timeout of the channels, not to a fixed
            // number.
            QCOMPARE(c.request.timeoutMs, 1234);
            QVERIFY(c.request.followRedirects);
            // The default Accept-Charset prefers UTF-8 and still accepts any other charset at a
            // lower weight.
            QCOMPARE(c.request.acceptCharset, QByteArray("UTF-8, *;q=0.8"));
            QVERIFY(c.request.headers.isEmpty());
            QVERIFY(c.request.body.isEmpty());
            QVERIFY(c.request.bodyContentType.isEmpty());
            QVERIFY(c.request.formFields.isEmpty());
            QCOMPARE(c.response.status, 0);
            QCOMPARE(c.response.reason, QString());
            QVERIFY(c.response.body.isEmpty());
            QVERIFY(c.response.headers.isEmpty());
            // No JSON remains either, so the parsed answer of channel 2 is gone as well.
            QVERIFY(!c.response.hasJson());
        }
    }

    /// An answer without a reason phrase (HTTP/2 has none) gets the standard one, so that a failure
    /// never reads "Failed with status 404 ".
    void standardReasonPhrase_data() {
        // Each row pairs a status with the phrase expected when the answer carries none.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("200") << 200 << "OK";
        QTest::newRow("201") << 201 << "Created";
        QTest::newRow("400") << 400 << "Bad Request";
        QTest::newRow("401") << 401 << "Unauthorized";
        QTest::newRow("403") << 403 << "Forbidden";
        QTest::newRow("404") << 404 << "Not Found";
        QTest::newRow("422") << 422 << "Unprocessable Content";
        QTest::newRow("429") << 429 << "Too Many Requests";
        QTest::newRow("503") << 503 << "Service Unavailable";
        // A code with no phrase of its own gets the name of its class. For example, 299 lies among
        // the 2xx codes and reads Success, and 599 reads Server Error.
        QTest::newRow("a success without a phrase") << 299 << "Success";
        QTest::newRow("a redirect without a phrase") << 399 << "Redirection";
        QTest::newRow("a client error without a phrase") << 499 << "Client Error";
        QTest::newRow("a server error without a phrase") << 599 << "Server Error";
        // 0 and 600 fall in no class and get an empty phrase, so a caller must not add a phrase to
        // them.
        QTest::newRow("no status") << 0 << "";
        QTest::newRow("out of range") << 600 << "";
    }

    void standardReasonPhrase() {
        QFETCH(int, status);
        QFETCH(QString, phrase);
        QCOMPARE(api::standardReasonPhrase(status), phrase);
    }

    /// Over the wire the channel speaks HTTP/1.1 and keeps the server's own phrase.
    void reasonPhraseFromTheAnswer() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("oauth/nothing");
        // A 404 is given back as a status, not thrown, even though server errors are raised by
        // default.
        QCOMPARE(c.send().status, 404);
        QCOMPARE(c.response.reason, QStringLiteral("Not Found"));
        // fault sets what the sandbox answers next: here a 429 with a JSON body. Its own phrase is
        // the one the response keeps.
        QVERIFY(sandbox.fault(QJsonObject{{"status", 429}, {"body", R"({"message":"slow down"})"}}));
        QCOMPARE(c.send().status, 429);
        QCOMPARE(c.response.reason, QStringLiteral("Too Many Requests"));
    }

    /// A request shows the same busy indication as a database statement, for as long as it waits.
    void busyWhileWaiting() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        QList<bool> told;
        // The callback records every change of the busy state, so the test can check for exactly
        // one switch on followed by one switch off.
        core::setBusyIndicator([&told](bool busy) { told << busy; });
        // The 400 ms delay holds back the answer long enough for the 150 ms timer below to fire
        // while send is still waiting.
        QVERIFY(sandbox.fault(QJsonObject{{"delayMs", 400}}));
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("oauth/nothing");
        QList<bool> seenWhileWaiting;
        // A timer fires only inside a running event loop, and none runs in this test outside send.
        // Seeing true therefore shows that send waits inside a loop of its own with the busy state
        // set.
        QTimer::singleShot(150, [&] { seenWhileWaiting << core::isBusy(); });
        c.send();
        // The callback is removed before the checks, so a failed check does not leave it holding
        // references to this function's locals.
        core::setBusyIndicator({});
        QCOMPARE(seenWhileWaiting, QList<bool>{true});
        QCOMPARE(told, (QList<bool>{true, false}));
        QVERIFY(!core::isBusy());
    }

    /// A large answer arrives whole and readable however it travels: gzip-encoded when the client's
    /// own Accept-Encoding offers gzip, plain when the request asks for identity.
    void encodedAnswers_data() {
        QTest::addColumn<QByteArray>("acceptEncoding"); // null: the one the client adds by itself
        QTest::addColumn<QByteArray>("wireEncoding");
        // In this row no header is added, so the client's own Accept-Encoding offers gzip. The
        // answer travels compressed, and the header stays visible on the response.
        QTest::newRow("the client's own") << QByteArray() << QByteArray("gzip");
        QTest::newRow("identity") << QByteArray("identity") << QByteArray();
        // Qt leaves an answer encoded when the request names its own codings.
        QTest::newRow("the request's own gzip") << QByteArray("gzip") << QByteArray("gzip");
    }
    // In every row the body given back must be the plain text, whether the network layer or the
    // channel undid the gzip.
    void encodedAnswers() {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(QByteArray, wireEncoding);
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // With 30000 entries the body grows past a million bytes, as checked below, so it arrives
        // in many reads.
        const int count = 30000;
        QByteArray body = "{\"payments\":[";
        // Each entry varies with i, so the text is not a single repeated block. For the last
        // entry, i = 29999: the day is 10 + 29999 % 19 = 10 + 17 = 27, which the final check
        // expects.
        for (int i = 0; i < count; ++i)
            body += (i ? "," : "") + QByteArray("{\"amount\":") + QByteArray::number(i * 7919 % 100003) +
                    '.' + QByteArray::number(10 + i % 90) + ",\"received\":\"2017-02-" +
                    QByteArray::number(10 + i % 19) + "\"}";
        body += "]}";
        QVERIFY(body.size() > 1000000);
        // Latin-1 keeps the ASCII-only body byte for byte on its way to the sandbox.
        QVERIFY(sandbox.fault(QJsonObject{{"status", 200}, {"body", QString::fromLatin1(body)}}));

        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("organisations/vat/123456789/payments");
        if (!acceptEncoding.isNull())
            c.request.addHeader("Accept-Encoding", acceptEncoding);
        QCOMPARE(c.send().status, 200);
        QByteArray encoding;
        // The headers are a list of name and value pairs, searched without regard to case. If no
        // Content-Encoding is present, encoding stays null, which matches the null wireEncoding of
        // the identity row.
        for (const auto& [name, value] : c.response.headers)
            if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
                encoding = value;
        QCOMPARE(encoding, wireEncoding);
        // The sizes are compared first and the bytes only with QVERIFY, so a failure prints two
        // sizes rather than a megabyte of text.
        QCOMPARE(c.response.body.size(), body.size());
        QVERIFY(c.response.body == body);
        QCOMPARE(c.response.contentType, QStringLiteral("application/json"));
        // The JSON is parsed from the body. Its count and the date of its last entry show that no
        // element was lost.
        QCOMPARE(c.response.json.object().value("payments").toArray().size(), count);
        QCOMPARE(
            c.response.json.object().value("payments").toArray().at(count - 1).toObject().value("received"),
            QJsonValue(QStringLiteral("2017-02-27")));
    }

    /// A gzip-encoded answer cut short is no answer, like a plain one: nothing of it is used, however
    /// much of it would decode.
    void cutEncodedAnswer_data() {
        QTest::addColumn<int>("cutAfterBytes");
        QTest::addColumn<QByteArray>("acceptEncoding"); // null: the one the client adds by itself
        // Each row gives the number of bytes after which the sandbox breaks off, and the
        // Accept-Encoding the request adds, if any.
        QTest::newRow("half of it") << 20000 << QByteArray();
        QTest::newRow("all but its last byte") << 1000000 << QByteArray();
        QTest::newRow("half of it, the request's own gzip") << 20000 << QByteArray("gzip");
    }
    void cutEncodedAnswer() {
        QFETCH(int, cutAfterBytes);
        QFETCH(QByteArray, acceptEncoding);
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        QByteArray body = "{\"formBundleNumber\":\"123456789012\",\"items\":[";
        // The items come from i * 7919 % 100003, giving a long array of varied numbers.
        for (int i = 0; i < 20000; ++i)
            body += (i ? "," : "") + QByteArray::number(i * 7919 % 100003);
        body += "]}";
        // The sandbox sends this answer gzip-encoded and drops the connection after cutAfterBytes
        // bytes of it.
        QVERIFY(sandbox.fault(QJsonObject{{"status", 201},
                                          {"body", QString::fromLatin1(body)},
                                          {"gzip", true},
                                          {"cutAfterBytes", cutAfterBytes}}));
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("organisations/vat/123456789/returns");
        if (!acceptEncoding.isNull())
            c.request.addHeader("Accept-Encoding", acceptEncoding);
        try {
            c.send();
            // If the cut answer was taken anyway, the failure reports how many body bytes were
            // kept.
            QFAIL(qPrintable(QStringLiteral("a cut answer was taken, %1 bytes").arg(c.response.body.size())));
        } catch (const api::RequestError& e) {
            // Only the two ends of the message are checked: the host with the status already
            // received, and the closing sentence. The cause between them may vary.
            QVERIFY2(e.text().startsWith(
                         QLatin1String("The answer from 127.0.0.1 (status 201) broke off before its end: ")),
                     e.what());
            QVERIFY2(e.text().endsWith(QLatin1String(". Nothing of the answer was used.")), e.what());
        }
        // Although a 201 had already arrived, the response is left as if empty: status 0 and no
        // body.
        QCOMPARE(c.response.status, 0);
        QVERIFY(c.response.body.isEmpty());
        // The network layer may send the request once more after the cut; the cut one is logged all the same.
        bool cut = false;
        // A single logged request marked cutShort is enough, however many attempts the log holds.
        for (const QJsonValue& logged : sandbox.requests())
            cut = cut || logged.toObject().value("cutShort").toBool();
        QVERIFY(cut);
    }

    /// Without raising, a 5xx answer is given back like any other; the default client accept,
    /// charset and an unreachable address.
    void sendBasics() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        api::Channel c;
        c.client.baseUrl = sandbox.baseUrl().toString();
        c.request.path = QStringLiteral("oauth/nothing");
        // With raiseServerErrors off, a 503 comes back as a status and is not thrown.
        c.client.raiseServerErrors = false;
        QVERIFY(sandbox.fault(QJsonObject{{"status", 503}, {"body", R"({"message":"down"})"}}));
        QCOMPARE(c.send().status, 503);
        // message() takes the "message" field of the JSON body.
        QCOMPARE(c.response.message(), std::optional<QString>(QStringLiteral("down")));
        QCOMPARE(c.response.contentType, QStringLiteral("application/json"));

        // The last logged request is the one just sent. Its headers are logged as an array of
        // [name, value] arrays.
        const QJsonObject logged = sandbox.requests().last().toObject();
        QString accept, charset;
        for (const QJsonValue& h : logged.value("headers").toArray()) {
            if (h.toArray().at(0).toString() == QLatin1String("Accept"))
                accept = h.toArray().at(1).toString();
            if (h.toArray().at(0).toString() == QLatin1String("Accept-Charset"))
                charset = h.toArray().at(1).toString();
        }
        // A request that sets no Accept is sent the client's DefaultAccept. Accept-Charset is the
        // same default that the reset restores.
        QCOMPARE(accept, QString::fromLatin1(api::DefaultAccept));
        QCOMPARE(charset, QStringLiteral("UTF-8, *;q=0.8"));

        // Nothing listens on the discard port.
        c.client.baseUrl = QStringLiteral("http://127.0.0.1:9");
        // Only the start of the message is checked, since the cause that follows the host may
        // differ from one system to another.
        try {
            c.send();
            QFAIL("no error for an unreachable address");
        } catch (const api::RequestError& e) {
            QVERIFY2(e.text().startsWith(QLatin1String("The request to 127.0.0.1 failed: ")), e.what());
        }

        // An empty base, as the reset leaves it, also throws RequestError and sends nothing.
        c.client.baseUrl = QString();
        QVERIFY_THROWS_EXCEPTION(api::RequestError, c.send());
    }
};

// QTEST_GUILESS_MAIN creates a QCoreApplication, which the event loops run inside send need.
QTEST_GUILESS_MAIN(TestChannel)
#include "test_channel.moc"
