// The sandbox's one-shot faults: a canned answer, a delay, a dropped connection, an answer that
// breaks off after its headers.

#include "support/test_sandbox.h"

#include <QElapsedTimer>
#include <QtTest>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

/// A plain client socket, so that the test sees exactly which bytes arrive and when the sandbox
/// closes the connection.
class RawClient {
public:
    // Connects synchronously to the loopback port. If socket() or connect() fails, m_connected
    // stays false and send() returns false, so the test's QVERIFY fails instead of writing to a
    // bad descriptor.
    explicit RawClient(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<quint16>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // Closing in the destructor ends the connection for the sandbox too, when the client goes out
    // of scope.
    ~RawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // Copying is deleted because two copies would close the same descriptor.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // A partial send counts as failure. MSG_NOSIGNAL makes a write to a connection the sandbox
    // already closed return an error, instead of raising a SIGPIPE that would end the test
    // process.
    bool send(const QByteArray& bytes) {
        return m_connected && ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()),
                                     MSG_NOSIGNAL) == bytes.size();
    }
    /// Reads until `until` is in what arrived (when given), the sandbox closes the connection, or
    /// timeoutMs passes without a byte; `closed` tells whether the sandbox closed it.
    QByteArray read(int timeoutMs, bool& closed, const QByteArray& until = {}) {
        QByteArray out;
        closed = false;
        // The until check runs after each chunk arrives, so the result may extend past until.
        // Without until, only a close or a timeout ends the loop.
        while (until.isEmpty() || !out.contains(until)) {
            pollfd p{m_fd, POLLIN, 0};
            // timeoutMs bounds each wait for the next bytes, not the whole read: a sandbox sending
            // a byte every second keeps the loop going. A poll error also breaks here, leaving
            // closed false.
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            // recv returns 0 when the sandbox closed in order. An error is counted as a close as
            // well.
            if (n <= 0) {
                closed = true;
                break;
            }
            out.append(buffer, static_cast<int>(n));
        }
        return out;
    }
    // Closes only the sending half: the sandbox sees end of input, while this side can still read.
    void stopSending() { ::shutdown(m_fd, SHUT_WR); }

private:
    int m_fd = -1;
    bool m_connected = false;
};

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private:
    // Owned raw pointer: created in initTestCase and deleted in cleanupTestCase.
    TestSandbox* m_sandbox = nullptr;

    // The sandbox's exact answer body for a path it does not know. Its length is what
    // Content-Length must announce in the cut 404 rows, and a whole answer after a spent fault
    // must match it byte for byte.
    static QByteArray notFoundBody() {
        return R"({"code":"MATCHING_RESOURCE_NOT_FOUND","message":"A resource with the name in the request can not be found in the API"})";
    }

    // A transferTimeoutMs of 0 sets no client limit, as the patient request relies on. A positive
    // value makes the client give up after that many milliseconds.
    HttpResult get(const QString& path, int transferTimeoutMs = 0) const {
        return TestSandbox::send("GET", m_sandbox->url(path), {}, {}, transferTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = new TestSandbox;
        QVERIFY(m_sandbox->isRunning());
    }
    void cleanupTestCase() { delete m_sandbox; }

    // A null firstBody means the body is not compared. QByteArray("") is empty but not null, so
    // the last row does require an empty body. An empty firstType expects no Content-Type header.
    void cannedAnswer_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QByteArray>("firstBody");
        QTest::addColumn<QByteArray>("firstType");

        // pathPrefix limits the fault to matching paths. A request elsewhere gets the real 404 and
        // leaves the fault unspent.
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
        // method limits the fault to POST. With a status but no body, the answer has an empty body
        // and no Content-Type.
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

        // Clears any fault left by an earlier row. In the rows where the fault did not match it
        // was never spent, and it would otherwise answer this row's request.
        QVERIFY(TestSandbox::send("DELETE", m_sandbox->url(QStringLiteral("/__sandbox/fault"))).status ==
                204);
        QVERIFY(m_sandbox->fault(fault));
        const HttpResult first = TestSandbox::send(method, m_sandbox->url(path));
        QCOMPARE(first.status, firstStatus);
        QCOMPARE(first.header("Content-Type"), firstType);
        if (!firstBody.isNull())
            QCOMPARE(first.body, firstBody);
        // One shot: the fault is spent when it answered; the same request now gets the real answer.
        if (firstStatus != 404) {
            // Reached only when the fault answered. A first 404 came from the real handler, and
            // that row's unspent fault is cleared by the next row's DELETE.
            const HttpResult second = TestSandbox::send(method, m_sandbox->url(path));
            QCOMPARE(second.status, 404);
            QCOMPARE(second.jsonObject().value("code").toString(),
                     QStringLiteral("MATCHING_RESOURCE_NOT_FOUND"));
        }
    }

    void rejectsMalformedFaults_data() {
        QTest::addColumn<QByteArray>("body");
        // Each body must be refused: not JSON, a misspelled member, a status of 42 outside the
        // HTTP status range, and a prefix with nothing to do.
        QTest::newRow("not json") << QByteArray("status=500");
        QTest::newRow("unknown member") << QByteArray(R"({"stauts":500})");
        QTest::newRow("status out of range") << QByteArray(R"({"status":42})");
        QTest::newRow("nothing to do") << QByteArray(R"({"pathPrefix":"/oauth/"})");
    }
    void rejectsMalformedFaults() {
        QFETCH(QByteArray, body);
        const HttpResult r = TestSandbox::send("POST", m_sandbox->url(QStringLiteral("/__sandbox/fault")),
                                               {{"Content-Type", "application/json"}}, body);
        QCOMPARE(r.status, 400);
        QCOMPARE(r.jsonObject().value("code").toString(), QStringLiteral("INVALID_REQUEST"));
    }

    void delayHoldsTheAnswerBack() {
        // A client that gives up well before the delay sees no answer; the following request,
        // with a short delay and no client limit, gets the real answer.
        QVERIFY(m_sandbox->fault(QJsonObject{{"delayMs", 3000}}));
        // The client's 300 ms limit expires long before the 3000 ms delay, so no status arrives
        // (0) and a network error is set.
        const HttpResult impatient = get(QStringLiteral("/slow"), 300);
        QCOMPARE(impatient.status, 0);
        QCOMPARE_NE(impatient.error, QNetworkReply::NoError);

        // A fresh fault gives this request a known 200 ms delay. The real 404 then arrives, and Qt
        // reports it as ContentNotFoundError.
        QVERIFY(m_sandbox->fault(QJsonObject{{"delayMs", 200}}));
        const HttpResult patient = get(QStringLiteral("/slow"));
        QCOMPARE(patient.status, 404);
        QCOMPARE(patient.error, QNetworkReply::ContentNotFoundError);
    }

    void dropClosesWithoutAnswer() {
        // Empties the request log, so the dropped request is its first entry.
        m_sandbox->clearRequests();
        QVERIFY(m_sandbox->fault(QJsonObject{{"drop", true}, {"pathPrefix", "/organisations/"}}));
        const HttpResult dropped = get(QStringLiteral("/organisations/vat/123456789/obligations"));
        QCOMPARE(dropped.status, 0);
        // The connection closes without a single byte, which Qt reports as RemoteHostClosedError
        // with status 0.
        QCOMPARE(dropped.error, QNetworkReply::RemoteHostClosedError);

        const QJsonArray log = m_sandbox->requests();
        QVERIFY(!log.isEmpty());
        QCOMPARE(log.first().toObject().value("dropped").toBool(), true);
        // The log keeps the dropped request with dropped set and a null status, since no answer
        // was sent.
        QVERIFY(log.first().toObject().value("status").isNull());

        // A different request afterwards is answered again.
        const HttpResult after = get(QStringLiteral("/organisations/vat/123456789/payments"));
        // Any HTTP status here, 406, shows that the drop was one shot.
        QCOMPARE(after.status, 406);
    }

    void brokenTransfer_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::addColumn<QByteArray>("fullBody"); // what the headers announce
        QTest::addColumn<int>("bodyBytesSent");
        QTest::addColumn<int>("stallMs");

        const QByteArray receipt =
            R"({"processingDate":"2024-05-01T10:00:00.000Z","formBundleNumber":"123456789012"})";
        const QByteArray notFound = notFoundBody();
        // cutAfterBytes counts body bytes only; the head is always sent whole, announcing the full
        // Content-Length.
        QTest::newRow("canned answer cut after 10 bytes")
            << QJsonObject{{"status", 201}, {"body", QString::fromLatin1(receipt)}, {"cutAfterBytes", 10}}
            << QByteArray("HTTP/1.1 201 Created") << receipt << 10 << 0;
        QTest::newRow("real answer cut after 5 bytes")
            << QJsonObject{{"cutAfterBytes", 5}} << QByteArray("HTTP/1.1 404 Not Found") << notFound << 5
            << 0;
        // Asking for 100 bytes of the 3-byte "abc" still sends only 2, so a cut answer is always
        // at least one byte short of its Content-Length.
        QTest::newRow("cut beyond the end still leaves a byte out")
            << QJsonObject{{"status", 200}, {"body", "abc"}, {"cutAfterBytes", 100}}
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("abc") << 2 << 0;
        QTest::newRow("nothing of the body")
            << QJsonObject{{"status", 200}, {"body", "abc"}, {"cutAfterBytes", 0}}
            << QByteArray("HTTP/1.1 200 OK") << QByteArray("abc") << 0 << 0;
        // A stall alone sends the head and no body bytes, stays silent for 1500 ms, and then
        // closes.
        QTest::newRow("stall after the headers")
            << QJsonObject{{"status", 200}, {"body", QString::fromLatin1(receipt)}, {"stallMs", 1500}}
            << QByteArray("HTTP/1.1 200 OK") << receipt << 0 << 1500;
        // Cut and stall combine: 8 bytes of the real 404 body, then a silent second, then the
        // close.
        QTest::newRow("part of the real answer, then a stall")
            << QJsonObject{{"cutAfterBytes", 8}, {"stallMs", 1000}} << QByteArray("HTTP/1.1 404 Not Found")
            << notFound << 8 << 1000;
    }
    void brokenTransfer() {
        QFETCH(QJsonObject, fault);
        QFETCH(QByteArray, statusLine);
        QFETCH(QByteArray, fullBody);
        QFETCH(int, bodyBytesSent);
        QFETCH(int, stallMs);

        m_sandbox->clearRequests();
        QVERIFY(m_sandbox->fault(fault));
        RawClient client(m_sandbox->baseUrl().port());
        // Written by hand so the exact head bytes can be checked; Host is the only header.
        QVERIFY(client.send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        QElapsedTimer clock;
        clock.start();
        bool closed = false;
        // 30000 ms per wait is far above any stall in the rows, so the read ends only when the
        // sandbox closes.
        const QByteArray answer = client.read(30000, closed);
        QVERIFY(closed);
        // The 100 ms margin allows for timer granularity; the elapsed time is printed on failure.
        if (stallMs > 0) // the connection stays open, silent, for the stall
            QVERIFY2(clock.elapsed() >= stallMs - 100, qPrintable(QString::number(clock.elapsed())));

        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        const QByteArray head = answer.left(headEnd);
        QVERIFY2(head.startsWith(statusLine + "\r\n"), head.constData());
        // Content-Length announces the full body, although only part of it follows: in the first
        // row, 10 of the receipt's bytes.
        QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(fullBody.size())),
                 head.constData());
        // The body received is exactly the first bodyBytesSent bytes: for "abc" cut at 100, that
        // is "ab".
        QCOMPARE(answer.mid(headEnd + 4), fullBody.left(bodyBytesSent));

        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 1);
        // The logged status is the code in the status line: "HTTP/1.1 201 Created" split on spaces
        // gives "201" as its second section.
        QCOMPARE(log.first().toObject().value("status").toInt(),
                 QString::fromLatin1(statusLine).section(' ', 1, 1).toInt());
        // cutShort and dropped tell a short answer apart from a connection closed without any
        // answer.
        QCOMPARE(log.first().toObject().value("cutShort").toBool(), true);
        QCOMPARE(log.first().toObject().value("dropped").toBool(), false);

        // One shot: the next request is answered whole.
        const HttpResult after = get(QStringLiteral("/elsewhere"));
        // The whole real answer, body included, shows that the cut or stall was spent.
        QCOMPARE(after.status, 404);
        QCOMPARE(after.body, notFoundBody());
    }

    void brokenTransferIsAnErrorBesideTheStatus_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("transferTimeoutMs");
        // The 35-byte body is cut after 12 bytes; the row's 0 sets no client limit.
        QTest::newRow("cut") << QJsonObject{{"status", 201},
                                            {"body", R"({"formBundleNumber":"123456789012"})"},
                                            {"cutAfterBytes", 12}}
                             << 0;
        // A 60000 ms stall against a client limit of 500 ms, so the client gives up while the
        // sandbox is still silent.
        QTest::newRow("stall, the client gives up")
            << QJsonObject{{"status", 201},
                           {"body", R"({"formBundleNumber":"123456789012"})"},
                           {"stallMs", 60000}}
            << 500;
    }
    void brokenTransferIsAnErrorBesideTheStatus() {
        // What a Qt client sees: the status has arrived, and the transfer is visibly broken. Qt
        // reports a network error, except when it takes the closing of the connection for the end
        // of the answer (it does so now and then, whatever Content-Length announced): then the body
        // is shorter than announced, which the client must check itself.
        QFETCH(QJsonObject, fault);
        QFETCH(int, transferTimeoutMs);
        QVERIFY(m_sandbox->fault(fault));
        const HttpResult r = get(QStringLiteral("/elsewhere"), transferTimeoutMs);
        QCOMPARE(r.status, 201);
        // Content-Length still announces all 35 bytes of the body.
        QCOMPARE(r.header("Content-Length"), QByteArray("35"));
        QVERIFY2(r.error != QNetworkReply::NoError || r.body.size() < 35, r.body.constData());
    }

    void stallEndsWhenTheClientGivesUp() {
        // The client stops sending and waits: the sandbox notices and closes well before the stall ends.
        QVERIFY(m_sandbox->fault(QJsonObject{{"stallMs", 120000}}));
        RawClient client(m_sandbox->baseUrl().port());
        QVERIFY(client.send("GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        bool closed = false;
        // Reads only up to the blank line that ends the head. By then the stall has begun, and the
        // connection must still be open.
        const QByteArray head = client.read(30000, closed, "\r\n\r\n");
        QVERIFY(head.startsWith("HTTP/1.1 404 Not Found\r\n"));
        QVERIFY(!closed);
        // Half-closes the connection; the sandbox sees end of input on it.
        client.stopSending();
        client.read(30000, closed);
        // closed is true only if the sandbox closed before 30000 ms of silence, far short of the
        // stall.
        QVERIFY(closed);
    }

    /// An answer is gzip-encoded when the request accepts gzip, whatever else it accepts; otherwise it
    /// goes plain. Either way Content-Length counts the bytes sent.
    void gzipWhenAccepted_data() {
        QTest::addColumn<QByteArray>("acceptEncoding"); // null: no such header
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<bool>("forced"); // the fault's own "gzip"
        const QString json = QStringLiteral("application/json");
        // The parsing is case-insensitive and honours q weights. x-gzip counts as gzip, and *
        // accepts gzip unless gzip itself is refused with q=0, written with any number of zero
        // decimals. text/html is compressed, octet-stream stays plain even when gzip is accepted,
        // and the fault's own gzip forces compression with no header at all.
        QTest::newRow("what Qt offers") << QByteArray("gzip, deflate, br") << json << true << false;
        QTest::newRow("gzip alone, upper case, weighted")
            << QByteArray("GZIP;Q=0.5") << json << true << false;
        QTest::newRow("x-gzip") << QByteArray("x-gzip") << json << true << false;
        QTest::newRow("anything") << QByteArray("*") << json << true << false;
        // An explicit q=0 refusal of gzip beats the wildcard.
        QTest::newRow("anything but gzip") << QByteArray("gzip;q=0, *") << json << false << false;
        QTest::newRow("gzip refused with q=0.000")
            << QByteArray("deflate, gzip; q=0.000") << json << false << false;
        QTest::newRow("br alone") << QByteArray("br") << json << false << false;
        QTest::newRow("identity") << QByteArray("identity") << json << false << false;
        QTest::newRow("no Accept-Encoding") << QByteArray() << json << false << false;
        QTest::newRow("html") << QByteArray("gzip") << QStringLiteral("text/html") << true << false;
        QTest::newRow("gzip asked for by the fault") << QByteArray() << json << true << true;
        QTest::newRow("bytes") << QByteArray("gzip") << QStringLiteral("application/octet-stream") << false
                               << false;
    }
    void gzipWhenAccepted() {
        QFETCH(QByteArray, acceptEncoding);
        QFETCH(QString, contentType);
        QFETCH(bool, gzip);
        QFETCH(bool, forced);
        QByteArray body;
        // 200 near-identical records make a body that gzip clearly shrinks, which the size check
        // below needs.
        for (int i = 0; i < 200; ++i)
            body += R"({"amount":)" + QByteArray::number(i) + R"(.5,"received":"2017-02-27"},)";
        // The fault's gzip member is false in every row but one, so in those rows compression
        // depends on the request header alone.
        QVERIFY(m_sandbox->fault(QJsonObject{{"status", 200},
                                             {"body", QString::fromLatin1(body)},
                                             {"contentType", contentType},
                                             {"gzip", forced}}));
        RawClient client(m_sandbox->baseUrl().port());
        // The header line is added only when acceptEncoding is non-null, so the "no
        // Accept-Encoding" row sends none.
        QVERIFY(client.send(
            "GET /elsewhere HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            (acceptEncoding.isNull() ? QByteArray() : "Accept-Encoding: " + acceptEncoding + "\r\n") +
            "\r\n"));
        bool closed = false;
        const QByteArray answer = client.read(30000, closed);
        QVERIFY(closed);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        // head keeps the CRLF of its last header, so each contains check can look for a whole
        // "\r\n...\r\n" line, the last header included.
        const QByteArray head = answer.left(headEnd + 2);
        const QByteArray sent = answer.mid(headEnd + 4);
        QVERIFY2(head.startsWith("HTTP/1.1 200 OK\r\n"), head.constData());
        QVERIFY2(head.contains("\r\nContent-Type: " + contentType.toLatin1() + "\r\n"), head.constData());
        // Content-Length is checked against the bytes actually sent, so with gzip it must be the
        // compressed size, not body.size().
        QVERIFY2(head.contains("\r\nContent-Length: " + QByteArray::number(sent.size()) + "\r\n"),
                 head.constData());
        QCOMPARE(head.contains("\r\nContent-Encoding: gzip\r\n"), gzip);
        QVERIFY2(!head.contains("Content-Encoding: br"), head.constData());
        if (!gzip) {
            // A plain answer must be the body unchanged.
            QCOMPARE(sent, body);
            return;
        }
        // The gzip format: its magic number and method, and the plain size in the last four bytes.
        QVERIFY(sent.startsWith("\x1f\x8b\x08"));
        QVERIFY(sent.size() < body.size());
        // byte(i) reads the i-th of the last four bytes. gzip stores the uncompressed size there
        // little-endian, with byte(0) lowest, so a 300-byte body would end with 2C 01 00 00.
        const auto byte = [&sent](qsizetype i) { return quint32(quint8(sent.at(sent.size() - 4 + i))); };
        QCOMPARE(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, quint32(body.size()));
    }

    void rejectsBrokenTransfersThatCannotBe_data() {
        QTest::addColumn<QJsonObject>("fault");
        // Each fault must be refused: drop together with cut, a status with a stall but no body, a
        // negative cut, a zero stall, and a stall given as a string.
        QTest::newRow("drop and cut") << QJsonObject{{"drop", true}, {"cutAfterBytes", 3}};
        QTest::newRow("canned answer without body") << QJsonObject{{"status", 200}, {"stallMs", 1000}};
        QTest::newRow("negative cut") << QJsonObject{{"cutAfterBytes", -1}};
        QTest::newRow("zero stall") << QJsonObject{{"stallMs", 0}};
        QTest::newRow("stall as text") << QJsonObject{{"stallMs", "1000"}};
    }
    void rejectsBrokenTransfersThatCannotBe() {
        QFETCH(QJsonObject, fault);
        // fault() returns false for a refused fault, so nothing is armed.
        QVERIFY(!m_sandbox->fault(fault));
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "test_faults.moc"
