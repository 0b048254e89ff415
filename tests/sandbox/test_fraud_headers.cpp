// The fraud-prevention header verdicts (desktop application connecting directly), through the
// sandbox's validation endpoint: a good set, then the set with one header changed.

#include "support/test_sandbox.h"

#include <QtTest>

namespace {

RawHeaders goodHeaders() {
    return {
        {"Gov-Client-Connection-Method", "DESKTOP_APP_DIRECT"},
        {"Gov-Client-Device-ID", "beec798b-b366-47fa-b1f8-92cede14a1ce"},
        {"Gov-Client-Local-IPs", "10.1.2.3,fe80%3A%3A1c2d%3A3e4f"},
        {"Gov-Client-Local-IPs-Timestamp", "2024-05-01T10:15:30.123Z"},
        {"Gov-Client-MAC-Addresses", "ea%3A43%3A1a%3A5d%3A21%3A45,10%3A12%3Ab3%3A4c%3A55%3A6f"},
        {"Gov-Client-Multi-Factor",
         "type=TOTP&timestamp=2024-05-01T10%3A10Z&unique-reference=fc4b5fd6816f75a7c81f"},
        {"Gov-Client-Screens", "width=1920&height=1080&scaling-factor=1.25&colour-depth=24"},
        {"Gov-Client-Timezone", "UTC+01:00"},
        {"Gov-Client-User-Agent", "os-family=Windows&os-version=10.0.19045&device-manufacturer=Dell%20Inc.&"
                                  "device-model=Latitude%207420"},
        {"Gov-Client-User-IDs", "os=jane.doe"},
        {"Gov-Client-Window-Size", "width=1256&height=803"},
        {"Gov-Vendor-License-IDs", "Korvex%20VAT=8d7963490527f2a5c6b3d3d8c5b2a1e0"},
        {"Gov-Vendor-Product-Name", "Korvex%20VAT"},
        {"Gov-Vendor-Version", "Korvex%20VAT=1.7"},
    };
}

/// The good set with one header replaced, removed (null value) or added.
RawHeaders changed(const QByteArray& name, const QByteArray& value) {
    // Works on a copy of the good set. A null value removes the header, and an empty but non-null
    // value such as QByteArray("") keeps it with an empty value. A null name matches no header and
    // is never appended, so the "good set" row gets the unchanged set.
    RawHeaders headers = goodHeaders();
    // Only the first header with that exact name is touched. The comparison is case-sensitive, so
    // the name must be spelled as in goodHeaders().
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (it->first == name) {
            if (value.isNull())
                headers.erase(it);
            else
                it->second = value;
            // Returning straight after erase means the loop never advances an iterator that erase
            // has invalidated.
            return headers;
        }
    // A non-empty name that is not in the set is appended. This is how the row for a header of
    // another connection method adds Gov-Client-Public-IP.
    if (!name.isEmpty())
        headers << qMakePair(name, value);
    return headers;
}

/// Each finding as "CODE header", errors first.
QStringList findings(const QJsonObject& verdict) {
    // Turns a verdict into a flat list that one QCOMPARE can check against a row's expected list.
    // Errors are listed before warnings because "errors" is read first. For example,
    // {"code":"INVALID_HEADER","headers":["gov-client-user-ids"]} becomes "INVALID_HEADER
    // gov-client-user-ids", and a finding that names two headers gives two entries.
    QStringList out;
    for (const char* list : {"errors", "warnings"})
        for (const QJsonValue& item : verdict.value(QLatin1String(list)).toArray()) {
            const QJsonObject f = item.toObject();
            // A finding with no message adds a marker string, so the comparison fails even when
            // the codes and headers match.
            if (f.value("message").toString().isEmpty())
                out << QStringLiteral("finding without a message");
            // A finding with an empty headers array adds nothing else. The header names are
            // compared in the lower case the sandbox reports them in.
            for (const QJsonValue& h : f.value("headers").toArray())
                out << f.value("code").toString() + QLatin1Char(' ') + h.toString();
        }
    return out;
}

} // namespace

class FraudHeadersTest : public QObject {
    Q_OBJECT

private:
    // Created in initTestCase and deleted in cleanupTestCase. One sandbox serves every row of
    // every test function here.
    TestSandbox* m_sandbox = nullptr;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = new TestSandbox;
        // If the sandbox did not start, QtTest skips the remaining tests.
        QVERIFY(m_sandbox->isRunning());
    }
    void cleanupTestCase() { delete m_sandbox; }

    // Each row names one header and its new value (both null for the untouched set), the overall
    // verdict code, and the findings in findings() form. Invalid verdicts expect INVALID_HEADER or
    // EMPTY_HEADER errors. Doubtful verdicts expect only POTENTIALLY_INVALID_HEADER or
    // UNEXPECTED_HEADER entries.
    void verdicts_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("expected");

        const QString invalid = QStringLiteral("INVALID_HEADERS");
        const QString doubtful = QStringLiteral("POTENTIALLY_INVALID_HEADERS");
        QTest::newRow("good set") << QByteArray() << QByteArray() << "VALID_HEADERS" << QStringList();
        QTest::newRow("user name after a bare %")
            << QByteArray("Gov-Client-User-IDs") << QByteArray("os=windows%jdoe") << invalid
            << QStringList{"INVALID_HEADER gov-client-user-ids"};
        QTest::newRow("bare % before hex letters")
            << QByteArray("Gov-Client-User-IDs") << QByteArray("os=windows%Administrator") << invalid
            << QStringList{"INVALID_HEADER gov-client-user-ids"};
        QTest::newRow("user name with a space")
            << QByteArray("Gov-Client-User-IDs") << QByteArray("os=Jane Doe") << invalid
            << QStringList{"INVALID_HEADER gov-client-user-ids"};
        // The licence-ids and multi-factor headers may be left out and still give VALID_HEADERS.
        // The missing-headers test below relies on these being the two optional ones.
        QTest::newRow("no licence ids, by agreement")
            << QByteArray("Gov-Vendor-License-IDs") << QByteArray() << "VALID_HEADERS" << QStringList();
        QTest::newRow("no multi-factor, no own sign-in")
            << QByteArray("Gov-Client-Multi-Factor") << QByteArray() << "VALID_HEADERS" << QStringList();
        // Removing the device id and sending it empty both give the same EMPTY_HEADER finding.
        QTest::newRow("no device id") << QByteArray("Gov-Client-Device-ID") << QByteArray() << invalid
                                      << QStringList{"EMPTY_HEADER gov-client-device-id"};
        QTest::newRow("empty device id") << QByteArray("Gov-Client-Device-ID") << QByteArray("") << invalid
                                         << QStringList{"EMPTY_HEADER gov-client-device-id"};
        QTest::newRow("mac not encoded")
            << QByteArray("Gov-Client-MAC-Addresses") << QByteArray("ea:43:1a:5d:21:45") << invalid
            << QStringList{"INVALID_HEADER gov-client-mac-addresses"};
        QTest::newRow("ip that is not one") << QByteArray("Gov-Client-Local-IPs") << QByteArray("10.1.2.300")
                                            << invalid << QStringList{"INVALID_HEADER gov-client-local-ips"};
        QTest::newRow("timestamp without milliseconds")
            << QByteArray("Gov-Client-Local-IPs-Timestamp") << QByteArray("2024-05-01T10:15:30Z") << invalid
            << QStringList{"INVALID_HEADER gov-client-local-ips-timestamp"};
        QTest::newRow("timezone by name") << QByteArray("Gov-Client-Timezone") << QByteArray("GMT") << invalid
                                          << QStringList{"INVALID_HEADER gov-client-timezone"};
        QTest::newRow("placeholder") << QByteArray("Gov-Client-Window-Size")
                                     << QByteArray("width=null&height=803") << invalid
                                     << QStringList{"INVALID_HEADER gov-client-window-size"};
        QTest::newRow("screen without colour depth")
            << QByteArray("Gov-Client-Screens") << QByteArray("width=1920&height=1080&scaling-factor=1")
            << invalid << QStringList{"INVALID_HEADER gov-client-screens"};
        QTest::newRow("web connection")
            << QByteArray("Gov-Client-Connection-Method") << QByteArray("WEB_APP_VIA_SERVER") << invalid
            << QStringList{"INVALID_HEADER gov-client-connection-method"};
        // A value of the wrong shape here is only doubtful, unlike the malformed values above,
        // which are invalid.
        QTest::newRow("device id not a uuid")
            << QByteArray("Gov-Client-Device-ID") << QByteArray("jane-laptop") << doubtful
            << QStringList{"POTENTIALLY_INVALID_HEADER gov-client-device-id"};
        QTest::newRow("licence not hashed")
            << QByteArray("Gov-Vendor-License-IDs") << QByteArray("Korvex%20VAT=ABCD-1234") << doubtful
            << QStringList{"POTENTIALLY_INVALID_HEADER gov-vendor-license-ids"};
        QTest::newRow("header of another connection method")
            << QByteArray("Gov-Client-Public-IP") << QByteArray("203.0.113.6") << doubtful
            << QStringList{"UNEXPECTED_HEADER gov-client-public-ip"};
    }
    void verdicts() {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, code);
        QFETCH(QStringList, expected);

        // The validation endpoint answers 200 whatever its verdict. Pass or fail is carried in the
        // JSON body, not in the HTTP status.
        const HttpResult r = TestSandbox::send(
            "GET", m_sandbox->url(QStringLiteral("/test/fraud-prevention-headers/validate")),
            changed(header, value));
        QCOMPARE(r.status, 200);
        const QJsonObject verdict = r.jsonObject();
        // The verdict must name the specification version 3.3, so a sandbox validating against
        // other rules fails every row.
        QCOMPARE(verdict.value("specVersion").toString(), QStringLiteral("3.3"));
        QCOMPARE(verdict.value("code").toString(), code);
        QVERIFY(!verdict.value("message").toString().isEmpty());
        QCOMPARE(findings(verdict), expected);
    }

    void missingHeadersAreGroupedErrors() {
        // Sent with no headers at all.
        const HttpResult r = TestSandbox::send(
            "GET", m_sandbox->url(QStringLiteral("/test/fraud-prevention-headers/validate")));
        const QJsonObject verdict = r.jsonObject();
        QCOMPARE(verdict.value("code").toString(), QStringLiteral("INVALID_HEADERS"));
        const QJsonArray errors = verdict.value("errors").toArray();
        // All missing headers are reported together in a single error, not as one error per
        // header.
        QCOMPARE(errors.size(), 1);
        // Every header but the two that may be left out (multi-factor, licence ids).
        QCOMPARE(errors.first().toObject().value("headers").toArray().size(), goodHeaders().size() - 2);
        QVERIFY(verdict.value("warnings").toArray().isEmpty());
    }
};

QTEST_GUILESS_MAIN(FraudHeadersTest)
#include "test_fraud_headers.moc"
