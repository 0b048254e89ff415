// The road of a return against the sandbox's own rules, without canned answers: list the open
// obligations, file the loaded return, be refused a second filing, list the history, view the return.

#include "returns/obligations.h"
#include "returns/submit_return.h"
#include "returns/view_return.h"
#include "returns_fixture.h"

#include <QRegularExpression>

namespace {

// Box 2 is left as a default Amount, which the service hands back as 0.00 at the end of road().
// The other boxes agree with each other: box 3 = box 1 + box 2 = 100.5, and box 5 = box 3 - box 4
// = 100.5 - 20 = 80.5.
store::ReturnValues example() {
    store::ReturnValues v;
    v.amounts = {core::Amount::fromDouble(100.5).value(),
                 {},
                 core::Amount::fromDouble(100.5).value(),
                 core::Amount::fromDouble(20).value(),
                 core::Amount::fromDouble(80.5).value()};
    // Boxes 6 to 9 are whole numbers, and viewReturn must give them back as 500, 100, 0 and 0.
    v.wholes = {500, 100, 0, 0};
    return v;
}

} // namespace

// One sandbox serves every test function and is started once in initTestCase, while each run of
// road() and nothingFiled() asks it for a test user of its own.
class TestReturnRoad final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // Without a running sandbox every later step would fail on the network, so the whole case
        // stops here.
        QVERIFY(m_sandbox->isRunning());
    }

    void road_data() {
        QTest::addColumn<QString>("periodKey"); // empty: the first open obligation listed
        QTest::newRow("the first obligation listed") << QString();
        // This row lists an obligation keyed "#001" in place of the sandbox's own, so that key
        // goes through filing, the local row, the history and viewing and must come back
        // unchanged.
        QTest::newRow("a key with #, as the obligation gave it") << "#001";
    }

    void road() {
        QFETCH(QString, periodKey);
        // A user of its own, so that every filing is the first for its period.
        const TestSandbox::TestUser user = m_sandbox->createTestUser();
        QVERIFY(!user.vrn.isEmpty());
        const QString token = m_sandbox->accessToken(user.vrn);
        QVERIFY(!token.isEmpty());
        // The fixture runs in test mode with the new user's token. Its company row then gets the
        // user's VRN, so every call below speaks for that user.
        ReturnsFixture f(true, *m_sandbox, token);
        f.companies->edit();
        f.companies->setValue(QStringLiteral("vu_vrn"), user.vrn);
        f.companies->post();

        returns::ObligationRows answer;
        // The sandbox answers the listing itself: four open obligations, the current one 18A1 from
        // 1 January 2017, and only a "reset" event, so no message reached the user.
        returns::listOpenObligations(*f.connection, *f.companies, *f.obligations, f.feedback, answer);
        QCOMPARE(f.feedback.events, QStringList{"reset"});
        QCOMPARE(f.openObligations->count(), 4);
        QCOMPARE(*f.openObligations->currentRow()->periodKey, QStringLiteral("18A1"));
        QCOMPARE(*f.openObligations->currentRow()->from, QDate(2017, 1, 1));
        // For the "#001" row the listed obligations are emptied and one of that key is listed
        // instead, which becomes the current row passed to submitReturn.
        if (!periodKey.isEmpty()) {
            f.obligations->empty();
            f.list({obligation(qPrintable(periodKey))});
        }
        // The key every later check expects: 18A1 from the sandbox, or the row's own key.
        const QString key = periodKey.isEmpty() ? QStringLiteral("18A1") : periodKey;

        // Filed once.
        f.pendingReturn->load(example());
        f.feedback.events.clear();
        returns::Receipt receipt;
        returns::submitReturn(*f.connection, *f.companies, *f.pendingReturn, *f.receipts, f.feedback, receipt,
                              true, f.openObligations->currentRow());
        const QString bundle = receipt.formBundleNumber();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{12}$")).match(bundle).hasMatch(),
                 qPrintable(bundle));
        // Four events: reset, the question before sending, the message and the receipt line. The
        // question names the test user's company and period, which differ from run to run, so only
        // its start is compared before it is removed.
        QCOMPARE(f.feedback.events.size(), 4);
        QVERIFY2(f.feedback.events.at(1).startsWith(QStringLiteral("confirm: Submit the VAT return of ")),
                 qPrintable(f.feedback.events.at(1)));
        f.feedback.events.removeAt(1);
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: VAT return created",
                                                 "replace: VAT return created bundle='" + bundle + "'"}));
        // The pending row is marked F and holds the key, the service's processing date and the
        // bundle number.
        QSqlQuery row = f.db->run(
            QStringLiteral("select vi_status, vi_periodKey, vi_processDate, vi_bundle from vat_interface"));
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), QStringLiteral("F"));
        QCOMPARE(row.value(1).toString(), key);
        QCOMPARE(row.value(2).toString(), receipt.processingDate());
        QVERIFY(!receipt.processingDate().isEmpty());
        QCOMPARE(row.value(3).toString(), bundle);

        // Loaded again and sent again: stopped here, the period is filed.
        f.pendingReturn->load(example());
        f.feedback.events.clear();
        // The count of requests the sandbox has had so far. An unchanged count after the call
        // shows the refusal came before anything was sent.
        const int sent = int(f.vatRequests().size());
        QVERIFY(!returns::submitReturn(*f.connection, *f.companies, *f.pendingReturn, *f.receipts, f.feedback,
                                       receipt, true, f.openObligations->currentRow()));
        QCOMPARE(f.feedback.messages().size(), 1);
        QVERIFY(f.feedback.messages().first().contains(QStringLiteral("was already filed")));
        QCOMPARE(int(f.vatRequests().size()), sent);

        // Filed from another copy of the data file, which keeps no receipt of it: the service refuses
        // a second return for the period.
        f.db->exec(QStringLiteral("delete from vat_receipts"));
        f.feedback.events.clear();
        f.feedback.answers = {true};
        returns::submitReturn(*f.connection, *f.companies, *f.pendingReturn, *f.receipts, f.feedback, receipt,
                              true, f.openObligations->currentRow());
        f.feedback.events.removeAt(1); // the question before sending
        // The sandbox refuses with 403 BUSINESS_ERROR. The user reads that the period is already
        // held, with the service's own text as the replaced line and the failure shown.
        QCOMPARE(f.feedback.events,
                 (QStringList{
                     "reset",
                     told(QStringLiteral("The tax authority already holds a VAT return for this period, "
                                         "so this one was not filed. Press \"History\" to see the return "
                                         "it holds. A mistake in a filed return is corrected on a later "
                                         "return or by telling the tax authority."),
                          "Failed with status 403 Forbidden, code BUSINESS_ERROR"),
                     "replace: The VAT return was already submitted for the given period.", "showFailure"}));
        // The load before the second attempt put the row back to O, and the refused filing leaves
        // it so.
        QSqlQuery pending = f.db->run(QStringLiteral("select vi_status from vat_interface"));
        QVERIFY(pending.next());
        QCOMPARE(pending.value(0).toString(), QStringLiteral("O"));

        // The history, and the return as the service keeps it.
        f.feedback.events.clear();
        // The history for the whole of 2017 lists the sandbox's fulfilled obligations, which now
        // include the filed period.
        returns::listReturnHistory(*f.connection, *f.companies, *f.obligations, f.feedback, answer,
                                   QDate(2017, 1, 1), QDate(2017, 12, 31));
        QCOMPARE(f.feedback.events, QStringList{"reset"});
        QVERIFY(f.fulfilledObligations->count() > 0);
        // As with the open list, the "#001" row lists a fulfilled obligation of its own key in
        // place of the listed ones.
        if (!periodKey.isEmpty()) {
            f.obligations->empty();
            f.list({obligation(qPrintable(periodKey), "F")});
        }
        QCOMPARE(*f.fulfilledObligations->currentRow()->periodKey, key);
        returns::FiledReturn filed;
        f.feedback.events.clear();
        returns::viewReturn(*f.connection, *f.companies, f.feedback, filed,
                            f.fulfilledObligations->currentRow());
        // viewReturn fetches the return the service holds for the current fulfilled row, and its
        // key and nine boxes must match what was filed.
        QCOMPARE(f.feedback.events, (QStringList{"reset", "replace: VAT return found"}));
        QCOMPARE(filed.periodKey(), key);
        // British English formatting: boxes 1 to 5 have two decimals and boxes 6 to 9 are whole
        // numbers.
        QCOMPARE(filed.boxTexts(QLocale(QLocale::English, QLocale::UnitedKingdom)),
                 (QStringList{"100.50", "0.00", "100.50", "20.00", "80.50", "500", "100", "0", "0"}));
    }

    /// Nothing filed for the period: 404 with an empty body.
    void nothingFiled() {
        // A fresh user has filed nothing, so the fulfilled obligation 18A2 listed below points at
        // a return the service does not hold.
        const TestSandbox::TestUser user = m_sandbox->createTestUser();
        const QString token = m_sandbox->accessToken(user.vrn);
        ReturnsFixture f(true, *m_sandbox, token);
        f.companies->edit();
        f.companies->setValue(QStringLiteral("vu_vrn"), user.vrn);
        f.companies->post();
        f.list({obligation("18A2", "F")});
        returns::FiledReturn filed;
        returns::viewReturn(*f.connection, *f.companies, f.feedback, filed,
                            f.fulfilledObligations->currentRow());
        QCOMPARE(
            f.feedback.events,
            (QStringList{"reset",
                         told(QStringLiteral("The tax authority holds no VAT return for this period. If you "
                                             "have just filed it, try again in a few minutes."),
                              "Failed with status 404 Not Found"),
                         "replace: Vat return not found"}));
        // The 404 leaves the filed return empty.
        QVERIFY(filed.isEmpty());
    }
};

// Runs the test case without a GUI application object.
QTEST_GUILESS_MAIN(TestReturnRoad)
#include "test_return_road.moc"
