// Viewing a filed return against the sandbox: checks, the address, what is shown and reported.

#include "returns/view_return.h"
#include "returns_fixture.h"

#include <QAbstractItemModelTester>

using returns::viewReturn;

namespace {

// The expected text for both the never-granted and the expired-grant rows, so a grant that was
// never given and one older than an hour are reported alike.
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");

// A filed return with all nine boxes: fractional amounts in the first five and whole numbers in
// the last four, including a zero and a negative, so found can check each kind of formatting, e.g.
// 1234.5 becomes "1,234.50" and 1000000 becomes "1,000,000".
QJsonObject filed(const char* key) {
    return QJsonObject{{"periodKey", key},
                       {"vatDueSales", 1234.5},
                       {"vatDueAcquisitions", 0},
                       {"totalVatDue", 1234.5},
                       {"vatReclaimedCurrPeriod", 234.5},
                       {"netVatDue", 1000},
                       {"totalValueSalesExVAT", 1500},
                       {"totalValuePurchasesExVAT", 1000000},
                       {"totalValueGoodsSuppliedExVAT", 0},
                       {"totalAcquisitionsExVAT", -3}};
}

} // namespace

// One sandbox serves every test function; it is created once and reset before each test.
class TestViewReturn final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // If the sandbox cannot start, initTestCase fails and QtTest runs no test function.
        QVERIFY(m_sandbox->ready());
    }

    // Starts each test from the sandbox's reset state, so that requests or answers set up by an
    // earlier test do not change the request counts compared here.
    void init() { m_sandbox->reset(); }

    /// The checks in their order; nothing is sent and the return shown stays.
    void checks_data() {
        // The state is a phrase whose parts checks() matches by substring. For example, "erased
        // key, never granted" both blanks the key and clears the grant, yet the period message is
        // expected, so the period check must come before the grant check.
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        // Nothing is listed and the company is removed, and the period message still wins over the
        // token message.
        QTest::newRow("empty history, no company") << "nothing listed, no company"
                                                   << "Select a vat return period ";
        QTest::newRow("no company") << "no company"
                                    << "Access Token not found";
        QTest::newRow("erased period key, never granted") << "erased key, never granted"
                                                          << "Select a valid vat return period";
        QTest::newRow("never granted") << "never granted" << NeedGrant;
        // The clock moves 3601 seconds, one second past the hour a grant lasts.
        QTest::newRow("grant older than an hour") << "expired" << NeedGrant;
    }

    // Applies the state's steps in a fixed order: list, erase the key, clear the grant, remove the
    // company, advance the clock.
    void checks() {
        QFETCH(QString, state);
        QFETCH(QString, message);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        // Only the "nothing listed" state leaves the fulfilled history empty.
        if (!state.startsWith(QLatin1String("nothing listed")))
            f.list({obligation("18A1", "F")});
        if (state.startsWith(QLatin1String("erased key"))) {
            store::ObligationList& history = *f.fulfilledObligations;
            // The key is blanked through the model's own setData, which must accept the empty
            // value.
            QVERIFY(history.setData(history.index(0, store::ObligationList::PeriodKey), QString()));
        }
        if (state.contains(QLatin1String("never granted"))) {
            // The grant date is cleared through the usual edit and post cycle, so the company
            // exists but has no grant.
            f.companies->edit();
            f.companies->setValue(QStringLiteral("vu_date_auth"), QVariant());
            f.companies->post();
        }
        if (state.contains(QLatin1String("no company")))
            f.companies->remove();
        if (state == QLatin1String("expired"))
            f.clock.set(f.clock.now().addSecs(3601));

        // 17A4 is loaded first so that the final comparison shows a failed check leaves the return
        // on display untouched.
        returns::FiledReturn table;
        table.load(QJsonDocument(filed("17A4")));
        viewReturn(*f.connection, *f.companies, f.feedback, table, f.fulfilledObligations->currentRow());
        // Feedback is reset before any check, so even a failed check gives exactly two events.
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + message}));
        QCOMPARE(f.vatRequests().size(), 0);
        QCOMPARE(table.periodKey(), QStringLiteral("17A4"));
    }

    /// The return found is shown; the key is one segment of the address; no scenario, no content type.
    void found_data() {
        // The segment is the key as it must appear in the request path, percent-encoded: "#"
        // becomes %23, "/" becomes %2F and a blank becomes %20.
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("periodKey");
        QTest::addColumn<QString>("segment");
        QTest::newRow("test mode") << true << "18A1"
                                   << "18A1";
        QTest::newRow("live mode, a key with #") << false << "#001"
                                                 << "%23001";
        QTest::newRow("a key with / and blank") << true << "a/b c"
                                                << "a%2Fb%20c";
    }

    void found() {
        QFETCH(bool, testMode);
        QFETCH(QString, periodKey);
        QFETCH(QString, segment);
        ReturnsFixture f(testMode, *m_sandbox, m_sandbox->token());
        // Two rows are listed and the second is made current, so the request must use the current
        // row's key and not the first row's.
        f.list({obligation("17A1", "F"), obligation(qPrintable(periodKey), "F")});
        f.fulfilledObligations->setCurrent(1);
        QVERIFY(f.answer(200, filed(qPrintable(periodKey))));
        returns::FiledReturn table;
        // The tester watches the model while viewReturn loads it and reports any inconsistency as
        // a QtTest failure.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        viewReturn(*f.connection, *f.companies, f.feedback, table, f.fulfilledObligations->currentRow());

        QCOMPARE(f.feedback.events, (QStringList{"reset", "replace: VAT return found"}));
        QCOMPARE(table.periodKey(), periodKey);
        // In UK English the first five boxes show two decimals with group separators, e.g. 1000
        // gives "1,000.00", and the last four show whole numbers, e.g. 1500 gives "1,500".
        QCOMPARE(table.boxTexts(QLocale(QLocale::English, QLocale::UnitedKingdom)),
                 (QStringList{"1,234.50", "0.00", "1,234.50", "234.50", "1,000.00", "1,500", "1,000,000", "0",
                              "-3"}));
        const QJsonArray requests = f.vatRequests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("GET"));
        QCOMPARE(r.value("path").toString(),
                 "/organisations/vat/" + m_sandbox->vrn() + "/returns/" + segment);
        // A view is a plain GET: no query, no test scenario and no content type, but the API
        // Accept header, the bearer token and a device id.
        QCOMPARE(r.value("query").toString(), QString());
        QCOMPARE(headerValue(r, "Gov-Test-Scenario"), QString());
        QCOMPARE(headerValue(r, "Content-Type"), QString());
        QCOMPARE(headerValue(r, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(r, "Authorization"), "Bearer " + m_sandbox->token());
        QVERIFY(!headerValue(r, "Gov-Client-Device-ID").isNull());
    }

    /// Failures empty the table and say why; a failure look left by an earlier action is gone first.
    void failures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // "ERROR" is a placeholder that fillInError replaces with the HTTP layer's text before the
        // comparison.
        QTest::addColumn<QStringList>("events"); // "ERROR": the HTTP layer's text
        // The body's message replaces the status text and the failure look is shown; the told line
        // adds the body's code to the status.
        QTest::newRow("404 with a message")
            << 404
            << QByteArray(R"({"code":"NOT_FOUND","message":"The requested resource could not be found"})")
            << QStringList{"reset",
                           told(QStringLiteral("The tax authority holds no VAT return for this period. If "
                                               "you have just filed it, "
                                               "try again in a few minutes."),
                                "Failed with status 404 Not Found, code NOT_FOUND"),
                           "replace: The requested resource could not be found", "showFailure"};
        // With no body there is no code to report, so the fallback text is shown and showFailure
        // does not follow.
        QTest::newRow("404 with an empty body")
            << 404 << QByteArray()
            << QStringList{"reset",
                           told(QStringLiteral("The tax authority holds no VAT return for this period. If "
                                               "you have just filed it, "
                                               "try again in a few minutes."),
                                "Failed with status 404 Not Found"),
                           "replace: Vat return not found"};
        QTest::newRow("403 whose JSON has no message")
            << 403 << QByteArray(R"({"code":"DATE_RANGE_TOO_LARGE"})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("This return is more than four years old: the tax authority no "
                                       "longer shows it through the program."),
                        "Failed with status 403 Forbidden, code DATE_RANGE_TOO_LARGE"),
                   "replace: Vat return not found"};
        // A server error shows the HTTP layer's text and does not call showFailure.
        QTest::newRow("503: the error, look unchanged")
            << 503 << QByteArray()
            << QStringList{"reset", told("The VAT return" + Unreachable, "ERROR"), "replace: ERROR"};
        QTest::newRow("200 that is not JSON")
            << 200 << QByteArray("<html>")
            << QStringList{"reset", "replace: The answer is not a VAT return.", "showFailure"};
        // A box sent as a string is rejected even though its text reads as an amount.
        QTest::newRow("200 with a box of the wrong type")
            << 200 << QByteArray(R"({"periodKey":"18A1","vatDueSales":"1234.50"})")
            << QStringList{"reset", "replace: The answer's vatDueSales is not an amount.", "showFailure"};
        QTest::newRow("200 with a fractional whole number")
            << 200 << QByteArray(R"({"periodKey":"18A1","totalValueSalesExVAT":1500.5})")
            << QStringList{"reset", "replace: The answer's totalValueSalesExVAT is not a whole number.",
                           "showFailure"};
    }

    // Starting from a loaded 17A4 return, every failure must leave the table empty, with nine
    // blank box texts.
    void failures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        f.list({obligation("18A1", "F")});
        QVERIFY(f.answer(status, body));
        returns::FiledReturn table;
        table.load(QJsonDocument(filed("17A4")));
        viewReturn(*f.connection, *f.companies, f.feedback, table, f.fulfilledObligations->currentRow());
        fillInError(events, f.feedback.events);
        QCOMPARE(f.feedback.events, events);
        QVERIFY(table.isEmpty());
        QCOMPARE(table.boxTexts(), QStringList(9, QString()));
    }
};

// The views are models only, so no GUI application is needed.
QTEST_GUILESS_MAIN(TestViewReturn)
#include "test_view_return.moc"
