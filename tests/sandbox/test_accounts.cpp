// The payments and liabilities endpoints: their date rules, their test scenarios with the
// published data, and 404 NOT_FOUND when there is nothing.

#include "vat_caller.h"

#include <QtTest>

class AccountsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSandbox> m_sandbox;
    // Built from *m_sandbox in initTestCase; every request in this class goes through it.
    std::unique_ptr<VatCaller> m_user;

private Q_SLOTS:
    // A sandbox that is not ready fails here, and a failure in initTestCase skips every test in
    // the class, so no row runs against a sandbox that never started.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
        m_user = std::make_unique<VatCaller>(*m_sandbox);
    }
    // Releases the caller before the sandbox it was built from, the reverse of the order in
    // initTestCase.
    void cleanupTestCase() {
        m_user.reset();
        m_sandbox.reset();
    }

    // An empty code marks a 200 row whose body is not inspected; every other row must name its
    // error code.
    void dateRules_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");

        QTest::newRow("a quarter") << "from=2024-01-01&to=2024-03-31" << 200 << "";
        // 2025-02-28 is 364 days after 2024-03-01 and is accepted; 2025-03-01, 365 days on across
        // the 28 days of February 2025, is refused below as INVALID_DATE_RANGE.
        QTest::newRow("a year, less a day") << "from=2024-03-01&to=2025-02-28" << 200 << "";
        // 2017-12-01 is accepted as a one-day range, while 2017-11-30 below is refused as
        // INVALID_DATE_FROM, so the earliest accepted from date lies between them.
        QTest::newRow("one day") << "from=2017-12-01&to=2017-12-01" << 200 << "";
        // With neither date given the from error wins, so from is checked before to.
        QTest::newRow("no dates") << "" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("no from") << "to=2024-03-31" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("no to") << "from=2024-01-01" << 400 << "INVALID_DATE_TO";
        QTest::newRow("empty to") << "from=2024-01-01&to=" << 400 << "INVALID_DATE_TO";
        // 2023 is not a leap year, so 2023-02-29 fails as a date and not as a range.
        QTest::newRow("no such day") << "from=2023-02-29&to=2023-03-31" << 400 << "INVALID_DATE_FROM";
        QTest::newRow("day first") << "from=2024-01-01&to=31-03-2024" << 400 << "INVALID_DATE_TO";
        // Both dates parse here; only their order fails.
        QTest::newRow("to before from") << "from=2024-03-31&to=2024-01-01" << 400 << "INVALID_DATE_RANGE";
        QTest::newRow("a whole year") << "from=2024-03-01&to=2025-03-01" << 400 << "INVALID_DATE_RANGE";
        QTest::newRow("before the service began")
            << "from=2017-11-30&to=2018-01-31" << 400 << "INVALID_DATE_FROM";
    }
    void dateRules() {
        // The same rules for both, and before any scenario.
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Each endpoint is asked with a scenario that has data, so a 200 row shows the dates
        // passing and not the 404 that nothingOrRefused expects with no scenario.
        const QList<QPair<QString, QByteArray>> endpoints{{"/payments", "MULTIPLE_PAYMENTS"},
                                                          {"/liabilities", "MULTIPLE_LIABILITIES"}};
        for (const auto& [path, scenario] : endpoints) {
            const HttpResult r = m_user->get(path + '?' + query, scenario);
            // QVERIFY2 rather than QCOMPARE so that a failure prints which endpoint answered and
            // its body.
            QVERIFY2(r.status == status, qPrintable(path + ": " + QString::fromUtf8(r.body)));
            if (!code.isEmpty()) {
                QCOMPARE(r.jsonObject().value("code").toString(), code);
                // Every error must carry a non-empty message beside its code.
                QVERIFY(!r.jsonObject().value("message").toString().isEmpty());
            }
        }
    }

    // The bodies are compared byte for byte with the response, so key order, number spelling such
    // as 1534.65 and 5, and the one payment with no received date all have to match exactly.
    void payments_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("SINGLE_PAYMENT")
            << QByteArray("SINGLE_PAYMENT")
            << QByteArray(R"({"payments":[{"amount":1534.65,"received":"2017-03-22"}]})");
        QTest::newRow("MULTIPLE_PAYMENTS")
            << QByteArray("MULTIPLE_PAYMENTS")
            << QByteArray(
                   R"({"payments":[{"amount":5,"received":"2017-02-27"},{"amount":50,"received":"2017-03-11"},)"
                   R"({"amount":1000,"received":"2017-03-11"},{"amount":321,"received":"2017-08-05"},)"
                   R"({"amount":91},{"amount":5,"received":"2017-12-21"}]})");
        QTest::newRow("MULTIPLE_PAYMENTS_2018_19")
            << QByteArray("MULTIPLE_PAYMENTS_2018_19")
            << QByteArray(
                   R"({"payments":[{"amount":5,"received":"2018-02-27"},{"amount":50,"received":"2018-03-11"},)"
                   R"({"amount":1000,"received":"2018-03-11"},{"amount":321,"received":"2018-08-05"},)"
                   R"({"amount":91},{"amount":5,"received":"2018-12-21"}]})");
    }
    void payments() {
        QFETCH(QByteArray, scenario);
        QFETCH(QByteArray, body);
        // The range is the same for every row, and the expected bodies are dated 2017 and 2018, so
        // the answer follows the scenario and not the dates asked for.
        const HttpResult r = m_user->get(QStringLiteral("/payments?from=2024-01-01&to=2024-03-31"), scenario);
        QCOMPARE(r.status, 200);
        QVERIFY(r.header("Content-Type").startsWith("application/json"));
        QCOMPARE(r.body, body);
    }

    void liabilities_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QByteArray>("body");
        // first opens both 2017 rows, so the multiple answer starts with the single one; the
        // 2018_19 row spells its body out in full.
        const QByteArray first = R"({"taxPeriod":{"from":"2017-01-01","to":"2017-03-31"},)"
                                 R"("type":"VAT Return Debit Charge","originalAmount":463872,)"
                                 R"("outstandingAmount":463872,"due":"2017-05-07"})";
        QTest::newRow("SINGLE_LIABILITY")
            << QByteArray("SINGLE_LIABILITY") << "{\"liabilities\":[" + first + "]}";
        QTest::newRow("MULTIPLE_LIABILITIES")
            << QByteArray("MULTIPLE_LIABILITIES")
            << "{\"liabilities\":[" + first +
                   R"(,{"taxPeriod":{"from":"2017-04-01","to":"2017-06-30"},"type":"VAT CA Charge",)"
                   R"("originalAmount":8493.38,"outstandingAmount":7493.38,"due":"2017-08-07"},)"
                   R"({"taxPeriod":{"from":"2017-08-01","to":"2017-08-31"},"type":"VAT OA Debit Charge",)"
                   R"("originalAmount":3000,"outstandingAmount":2845,"due":"2017-10-07"},)"
                   R"({"taxPeriod":{"from":"2017-10-01","to":"2017-12-31"},"type":"VAT Return Debit Charge",)"
                   R"("originalAmount":1534.65,"outstandingAmount":0,"due":"2018-02-07"}]})";
        QTest::newRow("SINGLE_LIABILITY_2018_19")
            << QByteArray("SINGLE_LIABILITY_2018_19")
            << QByteArray(R"({"liabilities":[{"taxPeriod":{"from":"2018-01-01","to":"2018-03-31"},)"
                          R"("type":"VAT Return Debit Charge","originalAmount":463872,)"
                          R"("outstandingAmount":463872,"due":"2018-05-07"}]})");
    }
    void liabilities() {
        QFETCH(QByteArray, scenario);
        QFETCH(QByteArray, body);
        const HttpResult r =
            m_user->get(QStringLiteral("/liabilities?from=2024-01-01&to=2024-03-31"), scenario);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, body);
    }

    void nothingOrRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // Three rows per endpoint, six in all, named by addRow from the path, such as "/payments,
        // no scenario".
        for (const QString& path : {QStringLiteral("/payments"), QStringLiteral("/liabilities")}) {
            // A null QByteArray is a request sent with no scenario.
            QTest::addRow("%s, no scenario", qPrintable(path)) << path << QByteArray() << 404 << "NOT_FOUND";
            QTest::addRow("%s, unknown scenario", qPrintable(path))
                << path << QByteArray("NO_SUCH_SCENARIO") << 404 << "NOT_FOUND";
            // The one refusal in this set: 403 instead of 404, with its own code.
            QTest::addRow("%s, INSOLVENT_TRADER", qPrintable(path))
                << path << QByteArray("INSOLVENT_TRADER") << 403 << "RULE_INSOLVENT_TRADER";
        }
        // Each endpoint's scenarios are its own.
        QTest::newRow("payments, a liabilities scenario")
            << "/payments" << QByteArray("MULTIPLE_LIABILITIES") << 404 << "NOT_FOUND";
        QTest::newRow("liabilities, a payments scenario")
            << "/liabilities" << QByteArray("SINGLE_PAYMENT") << 404 << "NOT_FOUND";
    }
    void nothingOrRefused() {
        QFETCH(QString, path);
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Every row asks with a valid range, so the outcome turns on the scenario and not on the
        // dates.
        const HttpResult r = m_user->get(path + "?from=2024-01-01&to=2024-03-31", scenario);
        QCOMPARE(r.status, status);
        // The code is compared for every row, 404 and 403 alike.
        QCOMPARE(r.jsonObject().value("code").toString(), code);
        QVERIFY(!r.jsonObject().value("message").toString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AccountsTest)
#include "test_accounts.moc"
