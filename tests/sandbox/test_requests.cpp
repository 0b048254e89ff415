// The sandbox process and its request log: start-up lines, clean stop, requests recorded as
// they arrived.

#include "support/sandbox_process.h"

#include <QTcpSocket>
#include <QtTest>

#include <signal.h>

namespace {

/// Sends raw bytes and reads until the sandbox closes the connection.
QByteArray rawExchange(const QUrl& base, const QByteArray& request) {
    QTcpSocket socket;
    socket.connectToHost(base.host(), static_cast<quint16>(base.port()));
    if (!socket.waitForConnected(10000))
        return {};
    socket.write(request);
    socket.waitForBytesWritten(10000);
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    return answer + socket.readAll();
}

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
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void stopsCleanlyOnSignal() {
        QFETCH(int, signal);
        SandboxProcess sandbox;
        QVERIFY(sandbox.isRunning());
        QCOMPARE(sandbox.baseUrl().scheme(), QStringLiteral("http"));
        QCOMPARE(sandbox.baseUrl().host(), QStringLiteral("127.0.0.1"));
        QVERIFY(sandbox.baseUrl().port() > 0);

        // A connection that never sends a request must not hold the stop up.
        QTcpSocket idle;
        idle.connectToHost(sandbox.baseUrl().host(), static_cast<quint16>(sandbox.baseUrl().port()));
        QVERIFY(idle.waitForConnected(10000));
        QCOMPARE(::kill(static_cast<pid_t>(sandbox.processId()), signal), 0);
        QCOMPARE(sandbox.stop(), 0);
    }

    void recordsRequestsAsTheyArrived() {
        SandboxProcess sandbox;
        QVERIFY(sandbox.isRunning());
        const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(sandbox.baseUrl().port()) + "\r\n";

        const QByteArray vatCall = "GET /organisations/vat/" + sandbox.vrn().toLatin1() +
                                   "/returns/%23001?from=2024-01-01&to=2024-03-31 HTTP/1.1\r\n" + host +
                                   "Z-Last: 1\r\nAccept: application/vnd.hmrc.1.0+json\r\nA-First: 2\r\n"
                                   "Gov-Client-Timezone: UTC+00:00\r\nz-last: again\r\n\r\n";
        QVERIFY(rawExchange(sandbox.baseUrl(), vatCall).startsWith("HTTP/1.1 401"));
        const QByteArray form = "grant_type=refresh_token&refresh_token=abc";
        const QByteArray tokenCall = "POST /oauth/token HTTP/1.1\r\n" + host +
                                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                     QByteArray::number(form.size()) + "\r\n\r\n" + form;
        QVERIFY(rawExchange(sandbox.baseUrl(), tokenCall).startsWith("HTTP/1.1 400"));

        const QJsonArray log = sandbox.requests();
        QCOMPARE(log.size(), 2); // the log's own requests are not in it
        const QJsonObject vat = log.at(0).toObject();
        QCOMPARE(vat.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(vat.value("path").toString(), "/organisations/vat/" + sandbox.vrn() + "/returns/%23001");
        QCOMPARE(vat.value("query").toString(), QStringLiteral("from=2024-01-01&to=2024-03-31"));
        QCOMPARE(vat.value("status").toInt(), 401);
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
        QVERIFY(token.value("query").toString().isEmpty());
        QVERIFY(!token.contains("fraudHeaders"));

        sandbox.clearRequests();
        QVERIFY(sandbox.requests().isEmpty());
    }

    void bodiesThatAreNotTextStayReadable() {
        SandboxProcess sandbox;
        QVERIFY(sandbox.isRunning());
        const QByteArray body = QByteArray("{\"a\":\"\xff\xfe\"}\n\t\x01") + '\0';
        SandboxProcess::send("POST", sandbox.url(QStringLiteral("/organisations/vat/x")),
                             {{"Content-Type", "application/json"}}, body);
        const QJsonArray log = sandbox.requests();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().toObject().value("body").toString(),
                 QString::fromUtf8("{\"a\":\"\uFFFD\uFFFD\"}\n\t\x01") + QChar(u'\0'));
    }
};

QTEST_GUILESS_MAIN(RequestsTest)
#include "test_requests.moc"
