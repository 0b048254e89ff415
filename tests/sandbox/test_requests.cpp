// The sandbox process and its request log: start-up lines, clean stop, requests recorded as
// they arrived.

#include "support/test_sandbox.h"

#include <QTcpSocket>
#include <QtTest>

#include <signal.h>

namespace {

/// Sends raw bytes and reads until the sandbox closes the connection.
QByteArray rawExchange(const QUrl& base, const QByteArray& request) {
    // Both host and port come from the sandbox's base URL. If the connection fails within 10 s the
    // function returns an empty array, so a caller's startsWith check fails instead of waiting on
    // a dead socket.
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request);
    // The request is flushed before reading starts. The tests depend on the sandbox closing the
    // connection, not on any Content-Length, to mark the end of the answer.
    socket.waitForBytesWritten(10000);
    QByteArray answer;
    // The loop reads until the peer closes or no data arrives for 10 s.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    // The final readAll collects bytes that arrived together with the close, after the state has
    // already left ConnectedState.
    return answer + socket.readAll();
}

// Turns the log entry's "headers" array of [name, value] pairs into two-string lists. Order,
// letter case and repeated names are kept as logged, so a test can compare the exact sequence.
QList<QStringList> headerPairs(const QJsonObject& entry) {
    QList<QStringList> out;
    for (const QJsonValue& pair : entry.value("headers").toArray())
        out << QStringList{pair.toArray().at(0).toString(), pair.toArray().at(1).toString()};
    return out;
}

} // namespace

class RequestsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stopsCleanlyOnSignal_data() {
        // Each row starts its own sandbox, so every signal is tested against a fresh process.
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopsCleanlyOnSignal() {
        QFETCH(int, signal);
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        QCOMPARE(sandbox.baseUrl().scheme(), QStringLiteral("http"));
        QCOMPARE(sandbox.baseUrl().host(), QStringLiteral("127.0.0.1"));
        QVERIFY(sandbox.baseUrl().port() > 0);

        // A connection that never sends a request must not hold the stop up.
        QTcpSocket idle;
        // The socket stays open and silent while the signal is sent.
        idle.connectToHost(sandbox.baseUrl().host(), static_cast<quint16>(sandbox.baseUrl().port()));
        QVERIFY(idle.waitForConnected(10000));
        // The signal goes straight to the sandbox's process id. The test then expects stop() to
        // report 0.
        QCOMPARE(::kill(static_cast<pid_t>(sandbox.processId()), signal), 0);
        QCOMPARE(sandbox.stop(), 0);
    }

    void recordsRequestsAsTheyArrived() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // Both raw requests reuse this Host line, which is built from the port the sandbox picked
        // at start-up.
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(sandbox.baseUrl().port()) + "\r\n";

        const QByteArray vatCall = "GET /organisations/vat/" + sandbox.vrn().toLatin1() +
                                   "/returns/%23001?from=2024-01-01&to=2024-03-31 HTTP/1.1\r\n" + host +
                                   "Z-Last: 1\r\nAccept: application/vnd.hmrc.1.0+json\r\nA-First: 2\r\n"
                                   "Gov-Client-Timezone: UTC+00:00\r\nz-last: again\r\n\r\n";
        // The call carries no authorisation, so the sandbox is expected to answer 401, and the
        // request is still logged.
        QVERIFY(rawExchange(sandbox.baseUrl(), vatCall).startsWith("HTTP/1.1 401"));
        const QByteArray form = "grant_type=refresh_token&refresh_token=abc";
        // Content-Length is computed from the form, so it is 42 here: 24 bytes for the grant_type
        // pair plus 18 for the refresh_token pair.
        const QByteArray tokenCall = "POST /oauth/token HTTP/1.1\r\n" + host +
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     QByteArray::number(form.size()) + "\r\n\r\n" + form;
        QVERIFY(rawExchange(sandbox.baseUrl(), tokenCall).startsWith("HTTP/1.1 400"));

        const QJsonArray log = sandbox.requests();
        // The entries are in arrival order: index 0 is the VAT call and index 1 is the token call.
        QCOMPARE(log.size(), 2); // the log's own requests are not in it
        const QJsonObject vat = log.at(0).toObject();
        QCOMPARE(vat.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(vat.value("path").toString(), "/organisations/vat/" + sandbox.vrn() + "/returns/%23001");
        // The query is logged apart from the path, without the leading "?".
        QCOMPARE(vat.value("query").toString(), QStringLiteral("from=2024-01-01&to=2024-03-31"));
        QCOMPARE(vat.value("status").toInt(), 401);
        // Host comes first because it was sent first in the request text.
        const QList<QStringList> expected{{"Host", "127.0.0.1:" + QString::number(sandbox.baseUrl().port())},
                                          {"Z-Last", "1"},
                                          {"Accept", "application/vnd.hmrc.1.0+json"},
                                          {"A-First", "2"},
                                          {"Gov-Client-Timezone", "UTC+00:00"},
                                          {"z-last", "again"}};
        QCOMPARE(headerPairs(vat), expected);
        // A VAT call carries the fraud-prevention verdict, here with most headers missing: all but the
        // time zone among the twelve required ones (multi-factor and licence ids may be left out).
        const QJsonObject verdict = vat.value("fraudHeaders").toObject();
        QCOMPARE(verdict.value("code").toString(), QStringLiteral("INVALID_HEADERS"));
        QCOMPARE(verdict.value("errors").toArray().first().toObject().value("headers").toArray().size(), 11);

        const QJsonObject token = log.at(1).toObject();
        QCOMPARE(token.value("method").toString(), QStringLiteral("POST"));
        QCOMPARE(token.value("body").toString(), QString::fromLatin1(form));
        // The token call has no query string, so its logged query is empty.
        QVERIFY(token.value("query").toString().isEmpty());
        // Only entries for VAT calls carry a fraudHeaders member.
        QVERIFY(!token.contains("fraudHeaders"));

        // Clearing empties the log completely.
        sandbox.clearRequests();
        QVERIFY(sandbox.requests().isEmpty());
    }

    /// A path holding a line break, encoded or not, is answered as any other path the sandbox does not
    /// know, and logged as it arrived.
    void oddPathsAnsweredAndLogged_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("twin"); // an ordinary path the sandbox answers the same way
        // Each row pairs an odd path with a twin in which the line-break characters become a space
        // or %20.
        QTest::newRow("%0D") << QByteArray("/a%0Db") << QByteArray("/a%20b");
        QTest::newRow("%0A at the end") << QByteArray("/nothing%0A") << QByteArray("/nothing%20");
        QTest::newRow("%0D%0A in a VAT path") << QByteArray("/organisations/vat/123456789/obligations%0D%0A")
                                              << QByteArray("/organisations/vat/123456789/obligations%20");
        // The carriage return is sent raw, inside the request line itself.
        QTest::newRow("bare CR in the request line") << QByteArray("/a\rb") << QByteArray("/a b");
    }
    void oddPathsAnsweredAndLogged() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, twin);
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        const auto request = [&sandbox](const QByteArray& target) {
            return "GET " + target +
                   " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(sandbox.baseUrl().port()) +
                   "\r\nAccept: application/vnd.hmrc.1.0+json\r\n\r\n";
        };
        // replace edits twin in place, so the twin "/a b" is sent as "/a%20b".
        const QByteArray expected = rawExchange(sandbox.baseUrl(), request(twin.replace(' ', "%20")));
        QVERIFY(expected.startsWith("HTTP/1.1 4"));
        // The twin's answer must be an error with a JSON code body. Only then does the
        // byte-for-byte comparison below, headers included, prove that the odd path got the same
        // answer.
        QVERIFY(expected.contains("\r\n\r\n{\"code\":"));
        QCOMPARE(rawExchange(sandbox.baseUrl(), request(path)), expected);

        const QJsonArray log = sandbox.requests();
        QCOMPARE(log.size(), 2);
        // The second entry keeps the path exactly as sent: "/a%0Db" stays encoded and "/a\rb"
        // keeps its raw CR.
        QCOMPARE(log.at(1).toObject().value("path").toString(), QString::fromLatin1(path));
        QCOMPARE(log.at(1).toObject().value("status").toInt(), log.at(0).toObject().value("status").toInt());
    }

    /// The sandbox's log on its error output keeps one request a line whatever the request held.
    void logLinesCannotBeBroken() {
        // The binary is run directly instead of through TestSandbox so that its error output can
        // be read whole after it exits.
        QProcess process;
        process.start(QStringLiteral(KORVEX_SANDBOX_BIN), {"--port", "0"});
        QVERIFY(process.waitForStarted(10000));
        QVERIFY(process.waitForReadyRead(30000));
        // With "--port 0" the process picks its own port and prints its base URL as the first line
        // of standard output.
        const QUrl base(QString::fromUtf8(process.readLine()).trimmed());
        QVERIFY(base.port() > 0);
        const QByteArray host = "\r\nHost: 127.0.0.1:" + QByteArray::number(base.port()) + "\r\n\r\n";
        // Line breaks arrive percent-encoded, in both the path and the query.
        rawExchange(base, "GET /a%0D%0Ab?x=%0A HTTP/1.1" + host);
        // This request carries a raw CR, an ESC sequence and a backslash.
        rawExchange(base, "GET /a\rb\x1b[2J\\ HTTP/1.1" + host);
        // On Unix, terminate sends SIGTERM, and a clean stop must give exit code 0.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 0);
        const QByteArray lines = process.readAllStandardError();
        // Encoded text passes through unchanged. A raw CR becomes \x0D, ESC becomes \x1B and a
        // backslash is doubled, so each request stays on one "METHOD target -> status" line.
        QCOMPARE(lines, QByteArray("GET /a%0D%0Ab?x=%0A -> 404\n"
                                   "GET /a\\x0Db\\x1B[2J\\\\ -> 404\n"));
    }

    void bodiesThatAreNotTextStayReadable() {
        TestSandbox sandbox;
        QVERIFY(sandbox.isRunning());
        // The NUL is appended separately because a QByteArray built from a char literal stops at
        // the first NUL.
        const QByteArray body = QByteArray("{\"a\":\"\xff\xfe\"}\n\t\x01") + '\0';
        // The answer is ignored; only what the log recorded is checked.
        TestSandbox::send("POST", sandbox.url(QStringLiteral("/organisations/vat/x")),
                          {{"Content-Type", "application/json"}}, body);
        const QJsonArray log = sandbox.requests();
        QCOMPARE(log.size(), 1);
        // Each of the two bytes that are not valid UTF-8 comes back as U+FFFD. The newline, tab,
        // 0x01 and trailing NUL are kept as characters.
        QCOMPARE(log.first().toObject().value("body").toString(),
                 QString::fromUtf8("{\"a\":\"\uFFFD\uFFFD\"}\n\t\x01") + QChar(u'\0'));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(RequestsTest)
#include "test_requests.moc"
