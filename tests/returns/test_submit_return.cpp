// Submitting a return against the sandbox: the body, the checks, the request, what an accepted,
// a refused and a failed submission leave behind, and a program killed right after acceptance.

#include "core/text.h"
#include "returns/submit_return.h"
#include "returns/unanswered_submissions.h"
#include "returns_fixture.h"

#include <QAbstractItemModelTester>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTemporaryDir>

#include <csignal>
#include <sqlite3.h>

using returns::submitReturn;
using store::ReturnValues;

namespace {

// These are the exact messages of the local checks that checks() expects. Each one stops a
// submission before anything is sent.
const QString Declare =
    QStringLiteral("To submit the return you must tick the checkbox to state all information is correct");
const QString NeedGrant = QStringLiteral("You need to grant authority to the application");
const QString SelectObligation = QStringLiteral("You need to select the relevant obligation");
const QString LoadFirst = QStringLiteral("Load the VAT return before submitting");

/// The events with the question asked before sending taken out (confirmedBeforeSending checks it).
QStringList unasked(QStringList events) {
    // Drops every event whose text begins with the question, so the other tests compare only the
    // events around it.
    events.removeIf(
        [](const QString& e) { return e.startsWith(QLatin1String("confirm: Submit the VAT return of ")); });
    return events;
}

core::Amount money(double value) {
    return core::Amount::fromDouble(value).value();
}

/// The example return: 100.5, 0, 100.5, 20, 80.5, 500, 100, 0, 0.
ReturnValues example() {
    // Box 3 is box 1 + box 2 (100.5 + 0), and box 5 is box 3 - box 4 (100.5 - 20 = 80.5), so the
    // totals check before sending passes.
    ReturnValues v;
    v.amounts = {money(100.5), money(0), money(100.5), money(20), money(80.5)};
    v.wholes = {500, 100, 0, 0};
    return v;
}

// An accepted answer in the receipt's shape: processing date, BANK as payment indicator and the
// bundle number. Tests hand it to f->answer with status 201.
QJsonObject receipt(const QString& date, const QString& bundle) {
    return QJsonObject{{"processingDate", date}, {"paymentIndicator", "BANK"}, {"formBundleNumber", bundle}};
}

/// The pending row as "status key date bundle", NULL as "-".
QString pendingRow(ReturnsFixture& f) {
    QSqlQuery q = f.db->run(
        QStringLiteral("select vi_status, vi_periodKey, vi_processDate, vi_bundle from vat_interface"));
    if (!q.next())
        return QStringLiteral("<none>");
    QStringList cells;
    for (int i = 0; i < 4; ++i)
        cells << (q.value(i).isNull() ? QStringLiteral("-") : q.value(i).toString());
    return cells.join(QLatin1Char(' '));
}

/// Makes the database's commit number `nth` (counted from 1) kill this process, as a power cut or a
/// kill -9 would.
void killAtCommit(store::Database& db, int nth) {
    // sqlite3_commit_hook takes a plain function pointer, so the lambda captures nothing and the
    // countdown lives in a static. With nth = 2, the first commit takes it to 1 and goes through.
    // The second takes it to 0, and the process dies inside the hook before that commit completes,
    // so the commit never lands.
    static int remaining = 0;
    remaining = nth;
    // The Qt SQLite driver's handle is a QVariant holding the sqlite3 pointer, and data() points
    // at that pointer. This holds only for a database opened with that driver.
    const QVariant handle = db.connection().driver()->handle();
    sqlite3* connection = *static_cast<sqlite3* const*>(handle.data());
    sqlite3_commit_hook(
        connection,
        [](void*) -> int {
            // Returning 0 lets every other commit proceed. A nonzero value would turn the commit
            // into a rollback.
            if (--remaining == 0)
                std::raise(SIGKILL);
            return 0;
        },
        nullptr);
}

/// The child of killedAfterAcceptance: lists, loads and submits, and dies as the receipt is written.
int submitAndDie(const QString& token) {
    // The grant date below is taken from this fixed clock, so the grant is fresh when the
    // submission checks it.
    core::FixedClock clock(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    // The database opens in the directory the parent named in KORVEX_DATA_DIR, and the parent
    // reopens that same directory after the kill.
    store::Database db;
    RecordingFeedback opening;
    db.open(opening);
    db.narrowSettings(store::SandboxSettingsKey);
    db.openSettings();
    store::CompanyCursor companies(db);
    // A connection in test mode with ApiFixture::fraudValues(), pointed at the configured sandbox
    // address.
    api::Connection connection{clock, true, ApiFixture::fraudValues()};
    connection.baseUrl = api::configuredServiceAddress(true).base;
    store::ObligationsCache obligations(db);
    store::ObligationList open(obligations, false);
    store::PendingReturn pending(db);
    store::Receipts receipts(db);
    // One company with the parent's test VRN, the token, and a grant dated from the fixed clock in
    // the form vu_date_auth holds.
    companies.insert();
    companies.setValue(QStringLiteral("vu_vrn"), qEnvironmentVariable("KORVEX_CHILD_VRN"));
    companies.setValue(QStringLiteral("vu_access_token"), token);
    companies.setValue(QStringLiteral("vu_date_auth"), core::roundDayCount4(core::toDayCount(clock.now())));
    companies.post();
    // One open obligation, 18A1, marked as listed. It is the row that open.currentRow() passes to
    // submitReturn below.
    obligations.insert(obligation("18A1"));
    obligations.listed();
    pending.load(example());

    // The first commit keeps the submission before it is sent; the second writes the receipt.
    killAtCommit(db, 2);
    RecordingFeedback feedback;
    returns::Receipt receiptTable;
    // Its result is not looked at. The process either dies in the second commit or returns 3,
    // which the parent sees as a normal exit and so as a failure.
    submitReturn(connection, companies, pending, receipts, feedback, receiptTable, true, open.currentRow());
    return 3; // not reached when the receipt was being written
}

} // namespace

// One sandbox serves the whole case and is reset before each test function. Many rows give
// themselves a period of their own, since the sandbox files each period once.
class TestSubmitReturn final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

    /// A fixture with one open obligation listed and the example return loaded.
    std::unique_ptr<ReturnsFixture> ready(const char* key = "18A1", bool testMode = true) {
        // The fixture holds the sandbox's token. Test mode is on unless a row asks for live mode.
        auto f = std::make_unique<ReturnsFixture>(testMode, *m_sandbox, m_sandbox->token());
        f->list({obligation(key)});
        f->pendingReturn->load(example());
        return f;
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        // Every later test needs the sandbox ready, so the case stops here if it is not.
        QVERIFY(m_sandbox->ready());
    }

    void init() {
        // QLocale::setDefault lasts for the whole process, so the C locale is set back here after
        // body() switched it to German.
        m_sandbox->reset();
        QLocale::setDefault(QLocale::c());
    }

    /// The body is one line in a fixed member order, amounts with a full stop and two decimals
    /// whatever the user's locale, half pennies to the even penny, never "-0.00".
    void body_data() {
        QTest::addColumn<QString>("periodKey");
        QTest::addColumn<QList<double>>("amounts");
        QTest::addColumn<QList<int>>("wholes");
        QTest::addColumn<QByteArray>("body");
        // In the example row, 0 comes out as 0.00 and the wholes as integers, with the members in
        // the fixed order ending in "finalised":true.
        QTest::newRow("the example") << "18A1" << QList<double>{100.5, 0, 100.5, 20, 80.5}
                                     << QList<int>{500, 100, 0, 0}
                                     << QByteArray(
                                            R"({"periodKey":"18A1","vatDueSales":100.50,)"
                                            R"("vatDueAcquisitions":0.00,"totalVatDue":100.50,)"
                                            R"("vatReclaimedCurrPeriod":20.00,"netVatDue":80.50,)"
                                            R"("totalValueSalesExVAT":500,"totalValuePurchasesExVAT":100,)"
                                            R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0,)"
                                            R"("finalised":true})");
        // In the rounding row, 1234.5678 gives 1234.57, -0.004 gives 0.00 and not -0.00, and -250
        // keeps its sign as -250.00. The wholes -3 and 2147483647 (the largest int) go out as they
        // are.
        QTest::newRow("rounding") << "18A1" << QList<double>{1.005, 1.015, 1234.5678, -0.004, -250}
                                  << QList<int>{-3, 1250, 0, 2147483647}
                                  << QByteArray(
                                         R"({"periodKey":"18A1","vatDueSales":1.00,)"
                                         R"("vatDueAcquisitions":1.02,"totalVatDue":1234.57,)"
                                         R"("vatReclaimedCurrPeriod":0.00,"netVatDue":-250.00,)"
                                         R"("totalValueSalesExVAT":-3,"totalValuePurchasesExVAT":1250,)"
                                         R"("totalValueGoodsSuppliedExVAT":0,)"
                                         R"("totalAcquisitionsExVAT":2147483647,"finalised":true})");
        QTest::newRow("a key is sent as it came, escaped as JSON text")
            << "#0\"\\" << QList<double>{1.025, -1.005, 0, 0, 0} << QList<int>{0, 0, 0, 0}
            << QByteArray("{\"periodKey\":\"#0\\\"\\\\\","
                          R"("vatDueSales":1.02,"vatDueAcquisitions":-1.00,)"
                          R"("totalVatDue":0.00,"vatReclaimedCurrPeriod":0.00,"netVatDue":0.00,)"
                          R"("totalValueSalesExVAT":0,"totalValuePurchasesExVAT":0,)"
                          R"("totalValueGoodsSuppliedExVAT":0,"totalAcquisitionsExVAT":0,"finalised":true})");
    }

    void body() {
        QFETCH(QString, periodKey);
        QFETCH(QList<double>, amounts);
        QFETCH(QList<int>, wholes);
        QFETCH(QByteArray, body);
        // A German default locale writes decimals with a comma. The expected bodies still have
        // full stops, so the body must not be formatted through the default locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); // a comma for decimals
        ReturnValues v;
        for (int i = 0; i < 5; ++i)
            v.amounts.at(std::size_t(i)) = money(amounts.at(i));
        for (int i = 0; i < 4; ++i)
            v.wholes.at(std::size_t(i)) = wholes.at(i);
        QCOMPARE(returns::submissionBody(periodKey, v), body);
        // Each expected body is also checked to be a JSON object, so a typo in a row cannot pass
        // as a valid expectation.
        QVERIFY(QJsonDocument::fromJson(body).isObject());
    }

    /// The checks in their order; the first failing one is the only message, nothing is sent and the
    /// pending return is as it was.
    void checks_data() {
        // state describes the set-up in words that checks() looks for: "nothing listed", "nothing
        // loaded", "empty key", "never granted", "no company" and "expired".
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("declared");
        QTest::addColumn<QString>("message");
        // The declaration is checked before everything else. Even with no company, nothing listed
        // and nothing loaded, its message is the only one.
        QTest::newRow("not declared comes first")
            << "no company, nothing listed or loaded" << false << Declare;
        QTest::newRow("no company") << "no company, nothing listed or loaded" << true
                                    << "No access token please authorise";
        QTest::newRow("never granted, nothing listed")
            << "never granted, nothing listed" << true << NeedGrant;
        // "expired" moves the fixed clock 3601 seconds past the grant, one second beyond the hour.
        QTest::newRow("grant older than an hour") << "expired" << true << NeedGrant;
        QTest::newRow("nothing listed") << "nothing listed, nothing loaded" << true << SelectObligation;
        // An obligation listed with an empty key counts as no obligation selected.
        QTest::newRow("the key was erased") << "empty key, nothing loaded" << true << SelectObligation;
        QTest::newRow("nothing loaded in this run") << "nothing loaded" << true << LoadFirst;
    }

    void checks() {
        QFETCH(QString, state);
        QFETCH(bool, declared);
        QFETCH(QString, message);
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        // A state without "nothing listed" lists one obligation, keyed "" for the empty-key row
        // and 18A1 otherwise.
        if (!state.contains(QLatin1String("nothing listed")))
            f.list({obligation(state.startsWith(QLatin1String("empty key")) ? "" : "18A1")});
        if (!state.contains(QLatin1String("nothing loaded")))
            f.pendingReturn->load(example());
        if (state.startsWith(QLatin1String("never granted"))) {
            f.companies->edit();
            f.companies->setValue(QStringLiteral("vu_date_auth"), QVariant());
            f.companies->post();
        }
        if (state.startsWith(QLatin1String("no company")))
            f.companies->remove();
        if (state == QLatin1String("expired"))
            f.clock.set(f.clock.now().addSecs(3601));
        // Taken before the call, so the comparison afterwards shows the row unchanged, whatever it
        // held.
        const QString before = pendingRow(f);

        returns::Receipt table;
        submitReturn(*f.connection, *f.companies, *f.pendingReturn, *f.receipts, f.feedback, table, declared,
                     f.openObligations->currentRow());
        // Each failing check gives exactly one message after the reset, and nothing is sent,
        // changed or kept.
        QCOMPARE(f.feedback.events, (QStringList{"reset", "message: " + message}));
        QCOMPARE(f.vatRequests().size(), 0);
        QCOMPARE(pendingRow(f), before);
        QCOMPARE(f.receipts->all().size(), std::size_t(0));
    }

    /// The return is filed for the obligation it is given, whichever row the list stands on.
    void filedForTheGivenObligation() {
        // The list's current row is 0 (18A1), but row 1 (18A2) is passed. The filing, the pending
        // row and the body must all carry 18A2.
        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        f->list({obligation("18A1"), obligation("18A2")});
        f->pendingReturn->load(example());
        // The listing stands on its first row.
        QCOMPARE(f->openObligations->current(), 0);
        QVERIFY(f->answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     &f->openObligations->row(1));

        QCOMPARE(unasked(f->feedback.events),
                 (QStringList{"reset", "message: VAT return created",
                              "replace: VAT return created bundle='256660290587'"}));
        QCOMPARE(pendingRow(*f), QStringLiteral("F 18A2 2018-01-16T08:20:27.895Z 256660290587"));
        const QJsonArray requests = f->vatRequests();
        // One request went out, and its body was built for 18A2.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).toObject().value("body").toString().toUtf8(),
                 returns::submissionBody(QStringLiteral("18A2"), example()));
    }

    /// Accepted: the request as sent, the row marked with the key as the obligation gave it, both
    /// messages; a second press without a new load is refused before anything is sent.
    void accepted_data() {
        QTest::addColumn<bool>("testMode");
        QTest::addColumn<QString>("periodKey");
        QTest::newRow("test mode") << true << "18A1";
        QTest::newRow("live mode, a key with #") << false << "#001";
    }

    void accepted() {
        QFETCH(bool, testMode);
        QFETCH(QString, periodKey);
        // The buffer behind qPrintable lives until the end of this full expression, long enough
        // for ready() to build the obligation from it.
        auto f = ready(qPrintable(periodKey), testMode);
        QVERIFY(f->answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        returns::Receipt table;
        // QAbstractItemModelTester watches the Receipt model while it is filled and emptied, and
        // fails the test through QtTest on any breach of the model rules.
        QAbstractItemModelTester tester(&table, QAbstractItemModelTester::FailureReportingMode::QtTest);
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());

        QCOMPARE(unasked(f->feedback.events),
                 (QStringList{"reset", "message: VAT return created",
                              "replace: VAT return created bundle='256660290587'"}));
        // The row holds the key exactly as the obligation gave it, "#001" included.
        QCOMPARE(pendingRow(*f), "F " + periodKey + " 2018-01-16T08:20:27.895Z 256660290587");
        QCOMPARE(table.formBundleNumber(), QStringLiteral("256660290587"));
        QVERIFY(!f->pendingReturn->hasRow());
        QCOMPARE(f->openObligations->count(), 1); // the listing stays
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        // The receipt is kept as Filed, with its period and bundle number.
        QCOMPARE(kept.front().status, store::ReceiptStatus::Filed);
        QCOMPARE(kept.front().periodKey, periodKey);
        QCOMPARE(kept.front().answer.formBundleNumber, QStringLiteral("256660290587"));

        const QJsonArray requests = f->vatRequests();
        QCOMPARE(requests.size(), 1);
        const QJsonObject r = requests.at(0).toObject();
        QCOMPARE(r.value("method").toString(), QStringLiteral("POST"));
        // The VRN goes in the path, and the query string stays empty.
        QCOMPARE(r.value("path").toString(), "/organisations/vat/" + m_sandbox->vrn() + "/returns");
        QCOMPARE(r.value("query").toString(), QString());
        // The body on the wire is byte for byte what submissionBody builds, and its periodKey
        // member decodes back to the key.
        QCOMPARE(r.value("body").toString().toUtf8(), returns::submissionBody(periodKey, example()));
        QCOMPARE(QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                     .object()
                     .value("periodKey")
                     .toString(),
                 periodKey);
        // In both modes there is no Gov-Test-Scenario header. There is a single Content-Type, the
        // versioned Accept type and the bearer token.
        QCOMPARE(headerValue(r, "Gov-Test-Scenario"), QString());
        QCOMPARE(headerNames(r).filter(QStringLiteral("content-type"), Qt::CaseInsensitive).size(), 1);
        QCOMPARE(headerValue(r, "Content-Type"), QStringLiteral("application/json"));
        QCOMPARE(headerValue(r, "Accept"), QStringLiteral("application/vnd.hmrc.1.0+json"));
        QCOMPARE(headerValue(r, "Authorization"), "Bearer " + m_sandbox->token());

        // A second press after acceptance finds the filed return's row spent. The load check stops
        // it, no second request goes out, and the receipt table is emptied.
        f->feedback.events.clear();
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());
        QCOMPARE(unasked(f->feedback.events), (QStringList{"reset", "message: " + LoadFirst}));
        QCOMPARE(f->vatRequests().size(), 1);
        QVERIFY(table.isEmpty());
    }

    /// Accepted by the sandbox as the real service answers: the receipt row holds the company, the
    /// period, the exact body sent, the figures, the moment of sending and every part of the answer;
    /// loading the next return leaves it where it is.
    void receiptKept() {
        // No answer is set with f->answer, so the sandbox answers this filing itself.
        auto f = ready("18A3");
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());
        QCOMPARE(f->feedback.messages(), QStringList{"VAT return created"});
        const QJsonArray requests = f->vatRequests();
        QCOMPARE(requests.size(), 1);

        f->pendingReturn->load(example()); // "Load VAT" again
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        const store::ReceiptRecord& r = kept.front();
        QCOMPARE(r.status, store::ReceiptStatus::Filed);
        QCOMPARE(r.vrn, m_sandbox->vrn());
        QCOMPARE(r.companyName, QStringLiteral("Fenwick Joinery Ltd"));
        QCOMPARE(r.periodKey, QStringLiteral("18A3"));
        QCOMPARE(r.from, QDate(2017, 1, 1));
        QCOMPARE(r.to, QDate(2017, 3, 31));
        // The kept body equals the body the sandbox recorded, and the values equal the loaded
        // ones.
        QCOMPARE(r.body, requests.at(0).toObject().value("body").toString().toUtf8());
        QCOMPARE(r.values, example());
        // The fixed clock makes the moment of sending exact, kept in UTC.
        QCOMPARE(r.sent, f->clock.now().toUTC());
        // The service's answer formats are checked: a processing date to the millisecond in UTC, a
        // 12-digit bundle number with no leading zero, a 16-character charge reference, and a
        // version 4 UUID as correlation id.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"))
                     .match(r.answer.processingDate)
                     .hasMatch(),
                 qPrintable(r.answer.processingDate));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^[1-9]\\d{11}$")).match(r.answer.formBundleNumber).hasMatch(),
            qPrintable(r.answer.formBundleNumber));
        QCOMPARE(f->feedback.events.last(),
                 "replace: VAT return created bundle='" + r.answer.formBundleNumber + "'");
        // Box 3 exceeds box 4: a debit is due, paid by bank, with its charge reference.
        QCOMPARE(r.answer.paymentIndicator, QStringLiteral("BANK"));
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9]{16}$"))
                     .match(r.answer.chargeRefNumber)
                     .hasMatch(),
                 qPrintable(r.answer.chargeRefNumber));
        QVERIFY2(QRegularExpression(
                     QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                     .match(r.answer.correlationId)
                     .hasMatch(),
                 qPrintable(r.answer.correlationId));
        QCOMPARE(pendingRow(*f), QStringLiteral("O - - -")); // the new load replaced the filed row
        // filed() looks a receipt up by VRN and key. 18A3 is found, and 18A1 was never filed in
        // this test.
        QVERIFY(f->receipts->filed(m_sandbox->vrn(), QStringLiteral("18A3")).has_value());
        QVERIFY(!f->receipts->filed(m_sandbox->vrn(), QStringLiteral("18A1")).has_value());
    }

    /// A repayment return: no debit, so neither payment indicator nor charge reference is kept.
    void receiptWithoutDebit() {
        // Box 4 (30) exceeds box 3 (10), so box 5 is the 20 to be repaid.
        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        f->list({obligation("18A4")});
        ReturnValues v = example();
        v.amounts = {money(10), money(0), money(10), money(30), money(20)};
        f->pendingReturn->load(v);
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());
        QCOMPARE(f->feedback.messages(), QStringList{"VAT return created"});
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        // Without a debit, the payment indicator and the charge reference stay empty, while the
        // bundle number is still kept.
        QCOMPARE(kept.front().answer.paymentIndicator, QString());
        QCOMPARE(kept.front().answer.chargeRefNumber, QString());
        QVERIFY(!kept.front().answer.formBundleNumber.isEmpty());
    }

    /// The period key is stored exactly as the obligation gave it, whatever characters it holds:
    /// quotes, or a NUL that would cut a statement built as text.
    void periodKeyStoredExactly_data() {
        QTest::addColumn<QString>("periodKey");
        QTest::newRow("quotes") << "18'\"1";
        QTest::newRow("NUL in the period key") << QStringLiteral("18") + QChar(0) + "A";
    }

    void periodKeyStoredExactly() {
        QFETCH(QString, periodKey);
        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        // The helper's obligation, with only its key replaced.
        store::ObligationRow listed = obligation("18A1");
        listed.periodKey = periodKey;
        f->list({listed});
        f->pendingReturn->load(example());
        QVERIFY(f->answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        returns::Receipt table;
        QVERIFY(submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                             table, true, f->openObligations->currentRow()));
        QCOMPARE(f->feedback.messages(), QStringList{"VAT return created"});
        QCOMPARE(pendingRow(*f), "F " + periodKey + " 2018-01-16T08:20:27.895Z 256660290587");
        // The company table still holds its one row after the write with that key.
        QCOMPARE(f->companies->count(), 1);
    }

    /// An accepted answer whose receipt is missing or out of its published form (an empty object, a
    /// page of HTML, a bundle number that is not 12 digits, a charge reference of megabytes, text meant
    /// for a statement) is never shown or stored as a receipt: the return is recorded as filed, its
    /// kept submission waits for the receipt, the user is told, and the wait is settled by viewing the
    /// return.
    void acceptedWithoutReceipt_data() {
        QTest::addColumn<QString>("periodKey"); // one of its own: the sandbox files each period once
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("empty object") << "19B1" << QByteArray("{}") << "application/json";
        QTest::newRow("HTML") << "19B2" << QByteArray("<html><body>Created</body></html>") << "text/html";
        // A bundle number made of quotes and digits instead of twelve digits.
        QTest::newRow("bundle number not 12 digits")
            << "19B3" << QJsonDocument(receipt("2018-01-16T08:20:27.895Z", "12'3\"4")).toJson()
            << "application/json";
        // A processing date with SQL text after it, which must not be stored.
        QTest::newRow("processing date not a moment")
            << "19B4"
            << QJsonDocument(receipt("2018-01-16T08:20:27.895Z'; drop table vat_user; --", "256660290587"))
                   .toJson()
            << "application/json";
        // Fifty megabytes of one letter as the charge reference, sent as compact JSON.
        QJsonObject huge = receipt("2018-01-16T08:20:27.895Z", "256660290587");
        huge.insert("chargeRefNumber", QString(50 * 1024 * 1024, QLatin1Char('A')));
        QTest::newRow("charge reference of 50 MB")
            << "19B5" << QJsonDocument(huge).toJson(QJsonDocument::Compact) << "application/json";
        // CASH is an indicator outside the ones the receipt check accepts.
        QJsonObject indicator = receipt("2018-01-16T08:20:27.895Z", "256660290587");
        indicator.insert("paymentIndicator", "CASH");
        QTest::newRow("unknown payment indicator")
            << "19B6" << QJsonDocument(indicator).toJson() << "application/json";
    }

    void acceptedWithoutReceipt() {
        QFETCH(QString, periodKey);
        QFETCH(QByteArray, body);
        QFETCH(QString, contentType);
        auto f = ready(qPrintable(periodKey));
        // The return really is filed: the settlement finds it held.
        const HttpResult filed =
            TestSandbox::send("POST", m_sandbox->url("/organisations/vat/" + m_sandbox->vrn() + "/returns"),
                              {{"Authorization", "Bearer " + m_sandbox->token().toUtf8()},
                               {"Accept", "application/vnd.hmrc.1.0+json"},
                               {"Content-Type", "application/json"}},
                              returns::submissionBody(periodKey, example()));
        QCOMPARE(filed.status, 201);
        // The program's own submission then gets this status 201 and the malformed body, as set by
        // f->answer.
        QVERIFY(f->answer(201, body, contentType));
        returns::Receipt table;
        // Passing the obligations cache lets a filed period leave the open list, as the count of 0
        // below shows. accepted() passes no cache, and its listing stays.
        QVERIFY(submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                             table, true, f->openObligations->currentRow(), f->obligations.get()));

        // One message says the answer held no receipt. "VAT return created" is never shown, and
        // the receipt table stays empty.
        QCOMPARE(f->feedback.messages().size(), 1);
        QVERIFY2(f->feedback.messages().first().contains(QStringLiteral("its answer held no receipt")),
                 qPrintable(f->feedback.messages().first()));
        QVERIFY(!f->feedback.events.contains(QStringLiteral("message: VAT return created")));
        QVERIFY(table.isEmpty());
        // The row is marked filed but has no processing date or bundle number.
        QCOMPARE(pendingRow(*f), "F " + periodKey + " - -");
        QCOMPARE(f->openObligations->count(), 0);
        std::vector<store::ReceiptRecord> kept = f->receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        // The record is AcceptedNoReceipt, keeps no bundle number or charge reference from the bad
        // answer, and is the one submission waiting for this VRN.
        QCOMPARE(kept.front().status, store::ReceiptStatus::AcceptedNoReceipt);
        QCOMPARE(kept.front().answer.formBundleNumber, QString());
        QCOMPARE(kept.front().answer.chargeRefNumber, QString());
        QCOMPARE(f->receipts->unanswered(m_sandbox->vrn()).size(), std::size_t(1));

        // Not sent again while it waits, even from a new load of an old listing.
        f->list({obligation(qPrintable(periodKey))});
        f->pendingReturn->load(example());
        const int sentBefore = f->vatRequests().size();
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow(), f->obligations.get()));
        QCOMPARE(f->vatRequests().size(), sentBefore);

        // Settled by viewing the return: the tax authority holds it.
        f->feedback.events.clear();
        // resolveUnansweredSubmissions asks the service about the waiting submission. The return
        // filed above is held, so the record turns Filed, keeps what the service holds, and no
        // longer waits.
        returns::resolveUnansweredSubmissions(*f->connection, *f->companies, *f->receipts, f->feedback);
        kept = f->receipts->all();
        QCOMPARE(kept.front().status, store::ReceiptStatus::Filed);
        QVERIFY(!kept.front().held.isEmpty());
        QVERIFY(f->receipts->unanswered(m_sandbox->vrn()).empty());
    }

    /// One question before the figures leave names the company, the period and the net VAT, payable
    /// or repayable; a nil return is named as such. Cancelled, nothing is sent or kept.
    void confirmedBeforeSending_data() {
        QTest::addColumn<QString>("periodKey"); // one of its own: the sandbox files each period once
        QTest::addColumn<QList<double>>("amounts");
        QTest::addColumn<QList<qint64>>("wholes");
        QTest::addColumn<QString>("question");
        // %1 is filled with the sandbox's VRN in confirmedBeforeSending().
        const QString who = QStringLiteral("Fenwick Joinery Ltd (VRN %1) for 01-01-2017 to 31-03-2017");
        // Payable: box 5 is 1234.5 - 20 = 1214.5, shown as £1,214.50 with a thousands comma.
        QTest::newRow("payable") << "20C1" << QList<double>{1234.5, 0, 1234.5, 20, 1214.5}
                                 << QList<qint64>{500, 100, 0, 0}
                                 << "Submit the VAT return of " + who +
                                        "?\n\nNet VAT payable to the tax authority (box 5): \u00a31,214.50.";
        // Repayable: box 4 (30) exceeds box 3 (10) by 20.
        QTest::newRow("repayable") << "20C2" << QList<double>{10, 0, 10, 30, 20}
                                   << QList<qint64>{50, 150, 0, 0}
                                   << "Submit the VAT return of " + who +
                                          "?\n\nNet VAT to be repaid to the business (box 5): \u00a320.00.";
        // Box 3 equals box 4 (10 each), so box 5 is 0 and the question says so.
        QTest::newRow("nothing due either way")
            << "20C3" << QList<double>{10, 0, 10, 10, 0} << QList<qint64>{50, 50, 0, 0}
            << "Submit the VAT return of " + who + "?\n\nNo net VAT is due either way (box 5 is 0.00).";
        // With all nine boxes at 0, the note comes first, followed by a question that names a nil
        // return and the condition for sending it.
        QTest::newRow("nil return")
            << "20C4" << QList<double>{0, 0, 0, 0, 0} << QList<qint64>{0, 0, 0, 0}
            << "This is a nil return: all nine boxes are 0.\n\nSubmit a nil VAT return of " + who +
                   "? Send it only if the business had no sales, purchases or VAT in the "
                   "period.";
    }

    void confirmedBeforeSending() {
        QFETCH(QString, periodKey);
        QFETCH(QList<double>, amounts);
        QFETCH(QList<qint64>, wholes);
        QFETCH(QString, question);
        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        f->list({obligation(qPrintable(periodKey))});
        ReturnValues v;
        for (int i = 0; i < 5; ++i)
            v.amounts.at(std::size_t(i)) = money(amounts.at(i));
        for (int i = 0; i < 4; ++i)
            v.wholes.at(std::size_t(i)) = wholes.at(i);
        f->pendingReturn->load(v);
        const QString expected = question.arg(m_sandbox->vrn());

        // Cancelled: nothing sent, nothing kept, the return still loaded.
        f->feedback.answers = {false};
        returns::Receipt table;
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow(), f->obligations.get()));
        // Only the reset and the question appear. No request is sent, no receipt is kept, and the
        // return stays loaded for the next press.
        QCOMPARE(f->feedback.events, (QStringList{"reset", "confirm: " + expected}));
        QCOMPARE(f->vatRequests().size(), 0);
        QVERIFY(f->receipts->all().empty());
        QVERIFY(f->pendingReturn->hasRow());

        // Confirmed: filed, and the period leaves the open list.
        f->feedback.events.clear();
        // The preset answer is used up, so the same question comes again, and this time the return
        // goes out.
        QVERIFY(submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                             table, true, f->openObligations->currentRow(), f->obligations.get()));
        // Only the first three events are compared, since the receipt line after them holds the
        // sandbox's own bundle number.
        QCOMPARE(f->feedback.events.mid(0, 3),
                 (QStringList{"reset", "confirm: " + expected, "message: VAT return created"}));
        QCOMPARE(f->vatRequests().size(), 1);
        QCOMPARE(f->openObligations->count(), 0);
    }

    /// A period is filed once: after "VAT return created" a second submission of it (a new load of an
    /// old listing, the declaration ticked again) is stopped before anything is sent, with the date
    /// and bundle number of the filing; so is one whose earlier submission is not settled yet.
    void periodFiledOnce() {
        // The first filing gets the receipt set with f->answer, and with the cache passed, 18A1
        // leaves the open list.
        auto f = ready("18A1");
        QVERIFY(f->answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        returns::Receipt table;
        QVERIFY(submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                             table, true, f->openObligations->currentRow(), f->obligations.get()));
        QCOMPARE(f->openObligations->count(), 0);

        // Listing 18A1 again from the old listing and loading anew must still be stopped by the
        // kept receipt.
        f->list({obligation("18A1")});
        f->pendingReturn->load(example());
        f->feedback.events.clear();
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow(), f->obligations.get()));
        // The message gives the filing moment from the fixed clock and the bundle number, and says
        // nothing was sent.
        QCOMPARE(unasked(f->feedback.events),
                 (QStringList{"reset",
                              "message: The VAT return for 01-01-2017 to 31-03-2017 was already filed on " +
                                  f->clock.now().toString("dd-MM-yyyy HH:mm") +
                                  " (form bundle number 256660290587), so nothing was sent. A period is "
                                  "filed once: a mistake in a filed return is corrected in a later "
                                  "return or reported to the tax authority."}));
        QCOMPARE(f->vatRequests().size(), 1);
        // The return stays loaded after this refusal.
        QVERIFY(f->pendingReturn->hasRow());

        // Another period is not held back by it; one sent without an answer is.
        store::ReceiptRecord waiting;
        waiting.vrn = m_sandbox->vrn();
        waiting.periodKey = QStringLiteral("18A2");
        waiting.sent = f->clock.now();
        f->receipts->recordSending(waiting);
        f->list({obligation("18A2")});
        // Row 1 is 18A2, as the next line checks.
        f->openObligations->setCurrent(1);
        QCOMPARE(*f->openObligations->currentRow()->periodKey, QStringLiteral("18A2"));
        f->feedback.events.clear();
        // The check for an unsettled submission stops this one before anything is sent, so the
        // request count stays 1.
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow(), f->obligations.get()));
        QCOMPARE(f->feedback.messages().size(), 1);
        QVERIFY2(f->feedback.messages().first().contains(
                     QStringLiteral("is not settled yet, so nothing was sent")),
                 qPrintable(f->feedback.messages().first()));
        QCOMPARE(f->vatRequests().size(), 1);
    }

    /// Refusals and errors: what the user sees, and nothing recorded; the return can be sent again.
    void refused_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("events"); // "ERROR" stands for the HTTP layer's text
        // With an errors list, the first error's message is the replaced line, and the
        // DUPLICATE_SUBMISSION code gives the explanation that the period is already held.
        QTest::newRow("403 with two errors: the first one's message")
            << 403
            << QByteArray(
                   R"({"code":"BUSINESS_ERROR","message":"Business validation error","errors":[)"
                   R"({"code":"DUPLICATE_SUBMISSION","message":"The VAT return was already submitted for the given period."},)"
                   R"({"code":"TAX_PERIOD_NOT_ENDED","message":"The remote endpoint has indicated that the submission is for a tax period that has not ended."}]})")
            << QStringList{
                   "reset",
                   told(QStringLiteral(
                            "The tax authority already holds a VAT return for this period, so this one was "
                            "not "
                            "filed. Press \"History\" to see the return it holds. A mistake in a filed "
                            "return is corrected on a later return or by telling the tax authority."),
                        "Failed with status 403 Forbidden, code BUSINESS_ERROR"),
                   "replace: The VAT return was already submitted for the given period.", "showFailure"};
        // Without errors, the top message is shown, and the NOT_FINALISED code gets its own
        // explanation.
        QTest::newRow("403 without errors: the top message")
            << 403 << QByteArray(R"({"code":"NOT_FINALISED","message":"The return is not finalised"})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority accepts only a return whose declaration is made. "
                                       "Nothing was filed. Tick the declaration beside \"Submit VAT\" and "
                                       "submit again."),
                        "Failed with status 403 Forbidden, code NOT_FINALISED"),
                   "replace: The return is not finalised", "showFailure"};
        // An empty errors list and no code give the general explanation and the status text.
        QTest::newRow("403 with neither: the status")
            << 403 << QByteArray(R"({"errors":[]})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority refused the VAT return. Nothing was filed.") +
                            ReportIfAgain,
                        "Failed with status 403 Forbidden"),
                   "replace: Failed with status 403 Forbidden", "showFailure"};
        // VAT_TOTAL_VALUE names box 3 in the explanation, and each error becomes an addLine of
        // code and message.
        QTest::newRow("400 with a message")
            << 400
            << QByteArray(
                   R"({"code":"INVALID_REQUEST","message":"Invalid request","errors":[{"code":"VAT_TOTAL_VALUE","message":"x"}]})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority did not accept the figures. Nothing was filed. "
                                       "Box 3 must be the sum of boxes 1 and 2. Correct the workbook, press "
                                       "\"Re-calculate Values\" on the \"Templates\" tab, then \"Load VAT\" "
                                       "and submit again."),
                        "Failed with status 400 Bad Request, code INVALID_REQUEST"),
                   "replace: Invalid request", "addLine: VAT_TOTAL_VALUE: x", "showFailure"};
        // Each error with a path gives its own sentence in the explanation and a line ending in
        // the path in brackets.
        QTest::newRow("400 naming the members: a line for each")
            << 400
            << QByteArray(
                   R"({"code":"INVALID_REQUEST","message":"Invalid request","errors":[)"
                   R"({"code":"INVALID_MONETARY_AMOUNT","message":"amount should be a monetary value","path":"/vatDueSales"},)"
                   R"({"code":"MANDATORY_FIELD_MISSING","message":"a mandatory field is missing","path":"/netVatDue"}]})")
            << QStringList{
                   "reset",
                   told(QStringLiteral(
                            "The tax authority did not accept the figures. Nothing was filed. An "
                            "amount in boxes 1 to 5 is out of range or has more than two decimals. A "
                            "box is missing from the return. Correct the workbook, press "
                            "\"Re-calculate Values\" on the \"Templates\" tab, then \"Load VAT\" and "
                            "submit again."),
                        "Failed with status 400 Bad Request, code INVALID_REQUEST"),
                   "replace: Invalid request",
                   "addLine: INVALID_MONETARY_AMOUNT: amount should be a monetary value (/vatDueSales)",
                   "addLine: MANDATORY_FIELD_MISSING: a mandatory field is missing (/netVatDue)",
                   "showFailure"};
        // A string entry and an empty object give no line. Every other entry gives what it holds,
        // with non-string values shown as text (5, true) and a null path left out.
        QTest::newRow("400 with errors of odd shapes: what they hold")
            << 400
            << QByteArray(
                   R"({"errors":["x",{},{"code":"ONLY_CODE"},{"message":"only a message"},{"code":5,"message":true,"path":null}]})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority refused the VAT return. Nothing was filed.") +
                            ReportIfAgain,
                        "Failed with status 400 Bad Request"),
                   "replace: Failed with status 400 Bad Request",
                   "addLine: ONLY_CODE",
                   "addLine: only a message",
                   "addLine: 5: true",
                   "showFailure"};
        // A JSON array body gives nothing beyond the status.
        QTest::newRow("400 whose JSON is no object")
            << 400 << QByteArray("[\"x\"]")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority refused the VAT return. Nothing was filed.") +
                            ReportIfAgain,
                        "Failed with status 400 Bad Request"),
                   "replace: Failed with status 400 Bad Request", "showFailure"};
        // An empty 404 body gives the message only, with no replace or showFailure.
        QTest::newRow("404 with an empty body: one message, the panel stays empty")
            << 404 << QByteArray()
            << QStringList{"reset", told(QStringLiteral(
                                             "The tax authority refused the VAT return. Nothing was filed.") +
                                             ReportIfAgain,
                                         "Failed with status 404 Not Found")};
        // A 503 is handled as an error with no answer. The user is told the outcome is not known
        // yet and not to submit again.
        QTest::newRow("503: the error's text")
            << 503 << QByteArray(R"({"message":"down"})")
            << QStringList{
                   "reset",
                   told(QStringLiteral("The tax authority did not answer, so it is not known yet whether the "
                                       "VAT return was filed. Do not submit it again: the program asks the "
                                       "tax authority at its next start and when you press \"History\", "
                                       "and says what it finds."),
                        "ERROR"),
                   "replace: ERROR", "showFailure"};
    }

    void refused() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, events);
        auto f = ready();
        const QString before = pendingRow(*f);
        QVERIFY(f->answer(status, body));
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());
        // Puts the text recorded in the events in place of "ERROR" in the expected list.
        fillInError(events, unasked(f->feedback.events));
        QCOMPARE(unasked(f->feedback.events), events);
        QCOMPARE(pendingRow(*f), before);
        // The row was open with no key, date or bundle before the call, and is unchanged after it.
        QCOMPARE(before, QStringLiteral("O - - -"));
        QVERIFY(f->pendingReturn->hasRow()); // pressing again sends the same return
        QVERIFY(table.isEmpty());
        // A refusal files nothing: no receipt is kept. An error without an answer (503 is raised as
        // one) leaves the submission waiting to be resolved with the tax authority.
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        if (status >= 500) {
            QCOMPARE(kept.size(), std::size_t(1));
            QCOMPARE(kept.front().status, store::ReceiptStatus::Sent);
        } else {
            QCOMPARE(kept.size(), std::size_t(0));
        }
    }

    /// A request refused before it leaves (a token that would break the request apart) files nothing: the
    /// user reads why, and the submission kept before sending is forgotten, not left to be settled.
    void refusedBeforeLeaving() {
        auto f = ready();
        // The stored token gets a CR LF and a second header line appended. refresh() rereads the
        // company row so the cursor holds the new token.
        f->db->run(QStringLiteral("update vat_user set vu_access_token = ?"),
                   {m_sandbox->token() + "\r\nX: 1"});
        f->companies->refresh();
        returns::Receipt table;
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow()));
        // The request is refused before it leaves: no request is recorded, no receipt record is
        // kept, and the return stays loaded.
        QCOMPARE(
            unasked(f->feedback.events),
            (QStringList{"reset", "message: The request was not sent: the header \"Authorization\" holds a "
                                  "line break or another character a header may not hold."}));
        QCOMPARE(f->vatRequests().size(), 0);
        QVERIFY(f->receipts->all().empty());
        QVERIFY(f->pendingReturn->hasRow());
    }

    /// A return whose totals do not add up is stopped before it leaves: one message names each failing
    /// box, what it holds and should hold, and its cell; nothing is sent and the return stays loaded.
    void figuresCheckedBeforeSending() {
        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        f->list({obligation("18A1")});
        // Cells are recorded for boxes 3 and 5 at sheet 2, column 2, rows 5 and 7, as the message
        // names them.
        f->companies->edit();
        f->companies->setBoxCell(3, {2, 5, 2});
        f->companies->setBoxCell(5, {2, 7, 2});
        f->companies->post();
        ReturnValues values = example();
        // Box 3 becomes 99.5 against 100.5 + 0, and box 5 stays 80.5 against 99.5 - 20 = 79.5.
        // Both boxes fail, in one message.
        values.amounts[2] = money(99.5); // box 3 is not box 1 + box 2, and box 5 is not |box 3 - box 4|
        f->pendingReturn->load(values);
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());
        QCOMPARE(
            f->feedback.events,
            (QStringList{"reset",
                         "message: Box 3 is 99.50, but box 1 (100.50) and box 2 (0.00) add up to 100.50. "
                         "Box 3 is read from sheet 2, row 5, column 2 of the workbook.\n"
                         "Box 5 is 80.50, but the difference between box 3 (99.50) and box 4 (20.00) is "
                         "79.50. Box 5 is read from sheet 2, row 7, column 2 of the workbook."}));
        QCOMPARE(f->vatRequests().size(), 0);
        // Nothing is sent, the row is unchanged, the return stays loaded, and no receipt is kept.
        QCOMPARE(pendingRow(*f), QStringLiteral("O - - -"));
        QVERIFY(f->pendingReturn->hasRow());
        QCOMPARE(f->receipts->all().size(), std::size_t(0));
    }

    /// The figures are still the records': a workbook changed on disk since its figures were read
    /// stops the submission before anything is sent; a figure reached by a cell edited in the program
    /// is named in the question before the return leaves.
    void figuresStillTheWorkbooks() {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("quarter.xlsx"));
        const QByteArray bytes = "the workbook's bytes";
        {
            // The workbook's bytes on disk. The size and SHA-256 of the same bytes are recorded
            // below, so the check before sending first finds the file unchanged.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        store::BoxSource source;
        source.fileSize = bytes.size();
        source.fileSha256 =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        source.sheetName = QStringLiteral("VAT Return");
        source.cellAddress = QStringLiteral("C4");
        store::FigureLinks links;
        // Each of the nine boxes reads the file at sheet 2, row 3 + box, column 2, with the same
        // source.
        for (int box = 0; box < 9; ++box)
            links.at(std::size_t(box)) = store::BoxRead{path, {2, 3 + box, 2}, 1.0, {}, {}, source};
        // Index 5 is box 6. Its cell is C9, and B7 on its sheet was edited in the program.
        links.at(5)->source->cellAddress = QStringLiteral("C9");
        links.at(5)->source->editedCells = {QStringLiteral("B7")};

        auto f = std::make_unique<ReturnsFixture>(true, *m_sandbox, m_sandbox->token());
        f->list({obligation("18A1")});
        // The links go with the load, so the submission can check each box against its workbook.
        f->pendingReturn->load(example(), QString(), links);
        returns::Receipt table;

        // Unchanged on disk: the question names box 6 and its edited cell first; cancelled, nothing left.
        f->feedback.answers = {false};
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow()));
        // Two events: the reset, and the question, which opens with the warning on box 6 and still
        // holds the usual question.
        QCOMPARE(f->feedback.events.size(), 2);
        QVERIFY2(
            f->feedback.events.at(1).startsWith(
                "confirm: Box 6 (cell C9 on \"VAT Return\") may not be the workbook's figure as saved: cell "
                "B7 on that sheet was changed in the program, and its formula may use it."),
            qPrintable(f->feedback.events.at(1)));
        QVERIFY(f->feedback.events.at(1).contains("Submit the VAT return of "));
        QCOMPARE(f->vatRequests().size(), 0);

        // Changed on disk (same size, other bytes): refused with what to do, nothing sent or kept.
        {
            // Same length, other bytes, so only the hash tells the file has changed.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(bytes).replace('w', 'W'));
        }
        f->feedback.events.clear();
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow()));
        // The refusal names the path and the buttons to press.
        QCOMPARE(f->feedback.events,
                 (QStringList{"reset",
                              "message: The VAT return was not sent: the workbook " + path +
                                  " has changed since its figures were read, so they may no longer be the "
                                  "business's records. On the \"Templates\" tab press \"Load Spreadsheet\" "
                                  "and \"Re-calculate Values\", then \"Load VAT\" again and check the "
                                  "figures before you submit."}));
        // Gone from disk: the same refusal, saying so.
        QVERIFY(QFile::remove(path));
        f->feedback.events.clear();
        QVERIFY(!submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback,
                              table, true, f->openObligations->currentRow()));
        // A missing workbook gives the same single message, saying it is gone. Nothing is sent or
        // kept, and the return stays loaded.
        QCOMPARE(f->feedback.events.size(), 2);
        QVERIFY(f->feedback.events.at(1).contains("is no longer there"));
        QCOMPARE(f->vatRequests().size(), 0);
        QVERIFY(f->receipts->all().empty());
        QVERIFY(f->pendingReturn->hasRow());
    }

    /// Accepted, but the receipt cannot be written: the user is given the receipt to write down.
    void acceptedButNotRecorded_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("the row is gone") << "gone";
        QTest::newRow("the table is gone") << "dropped";
    }

    void acceptedButNotRecorded() {
        QFETCH(QString, how);
        auto f = ready();
        // Removing the pending row, or its whole table, before the answer arrives leaves the
        // accepted filing nowhere to be marked.
        if (how == QLatin1String("gone"))
            f->db->exec(QStringLiteral("delete from vat_interface"));
        else
            f->db->exec(QStringLiteral("drop table vat_interface"));
        QVERIFY(f->answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        returns::Receipt table;
        submitReturn(*f->connection, *f->companies, *f->pendingReturn, *f->receipts, f->feedback, table, true,
                     f->openObligations->currentRow());

        const QStringList e = unasked(f->feedback.events);
        // Four events after the question is taken out: the reset, the receipt line, the failure
        // shown, and the message.
        QCOMPARE(e.size(), 4);
        QCOMPARE(e.at(1),
                 QStringLiteral("replace: VAT return filed: form bundle number 256660290587, processing date "
                                "2018-01-16T08:20:27.895Z"));
        QCOMPARE(e.at(2), QStringLiteral("showFailure"));
        QVERIFY2(e.at(3).startsWith(QStringLiteral("message: ")), qPrintable(e.at(3)));
        // The message tells the user to write down the bundle number and processing date, and ends
        // with the whole receipt.
        QVERIFY2(
            e.at(3).contains(QStringLiteral(
                "The VAT return was filed with the tax authority but could not be recorded. Write down its "
                "form bundle number 256660290587 and processing date 2018-01-16T08:20:27.895Z.")),
            qPrintable(e.at(3)));
        // The whole receipt, since it is not kept locally.
        QVERIFY2(
            e.at(3).endsWith(QStringLiteral("Receipt (it could not be kept locally):\nPeriod key: 18A1\n"
                                            "Processing date: 2018-01-16T08:20:27.895Z\nForm bundle number: "
                                            "256660290587\nPayment indicator: BANK")),
            qPrintable(e.at(3)));
        // Neither the receipt nor the filed mark: the kept submission waits to be resolved.
        const std::vector<store::ReceiptRecord> kept = f->receipts->all();
        // The submission kept before sending stays Sent, and "VAT return created" is never shown.
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().status, store::ReceiptStatus::Sent);
        QVERIFY(!e.join('\n').contains(QStringLiteral("VAT return created")));
        // The filed values are spent: no second submission without a new load.
        QVERIFY(!f->pendingReturn->hasRow());
    }

    /// Killed as the receipt is written: the file opens again, intact, with the row not marked.
    void killedAfterAcceptance() {
        // The parent's fixture sets the 201 answer and reads the request log, while the child
        // writes its own data directory.
        ReturnsFixture f(true, *m_sandbox, m_sandbox->token());
        QVERIFY(f.answer(201, receipt("2018-01-16T08:20:27.895Z", "256660290587")));
        QTemporaryDir childData;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // KORVEX_SUBMIT_AND_DIE makes main() run submitAndDie with the token. The data directory,
        // the VRN and the sandbox address go along in the environment.
        env.insert(QStringLiteral("KORVEX_SUBMIT_AND_DIE"), m_sandbox->token());
        env.insert(QStringLiteral("KORVEX_DATA_DIR"), childData.path());
        env.insert(QStringLiteral("KORVEX_CHILD_VRN"), m_sandbox->vrn());
        env.insert(QStringLiteral("KORVEX_API_URL"), m_sandbox->baseUrl().toString());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child is this same test program, started again.
        child.start(QCoreApplication::applicationFilePath(), {});
        // The child has up to a minute to file and die.
        QVERIFY(child.waitForFinished(60000));
        // The child must end by SIGKILL, not by returning 3.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), SIGKILL);
        // The sandbox recorded one request, so the submission left before the kill.
        QCOMPARE(f.vatRequests().size(), 1); // the service had the return

        // The parent now opens the child's data directory.
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(childData.path()));
        store::Database again(QStringLiteral("after-kill"));
        RecordingFeedback opening;
        again.open(opening);
        // Opening reports nothing to the user, and SQLite's integrity check reads ok.
        QCOMPARE(opening.events, QStringList{});
        QSqlQuery check = again.run(QStringLiteral("pragma integrity_check"));
        QVERIFY(check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        // One row, still O, with no bundle and box 1 at 100.5: the killed commit never landed.
        QSqlQuery row = again.run(QStringLiteral("select vi_status, vi_bundle, vi_box1 from vat_interface"));
        QVERIFY(row.next());
        QCOMPARE(row.value(0).toString(), QStringLiteral("O"));
        QVERIFY(row.value(1).isNull());
        QCOMPARE(row.value(2).toDouble(), 100.5);
        QVERIFY(!row.next());
        // Neither the receipt nor the filed mark: the submission waits to be resolved.
        const std::vector<store::ReceiptRecord> kept = store::Receipts(again).all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().status, store::ReceiptStatus::Sent);
        QCOMPARE(kept.front().body, returns::submissionBody(QStringLiteral("18A1"), example()));
        QVERIFY(kept.front().answer.formBundleNumber.isEmpty());
    }
};

// The QCoreApplication is made before either path, since both QProcess and the tests need one.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // In the child, main() never reaches the tests.
    if (qEnvironmentVariableIsSet("KORVEX_SUBMIT_AND_DIE"))
        return submitAndDie(qEnvironmentVariable("KORVEX_SUBMIT_AND_DIE"));
    TestSubmitReturn test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_submit_return.moc"
