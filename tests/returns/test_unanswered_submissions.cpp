// A program killed between sending a return and its answer: the submission was kept before it left,
// and the next start (or "History") settles it with the tax authority, whichever way it went.

#include "returns/submit_return.h"
#include "returns/unanswered_submissions.h"
#include "returns_fixture.h"

#include <QProcess>
#include <QThread>

#include <csignal>

using store::ReceiptStatus;

namespace {

const QDateTime Now(QDate(2024, 5, 1), QTime(10, 0));

store::ReturnValues example() {
    store::ReturnValues v;
    v.amounts = {core::Amount::fromDouble(100.5).value(),
                 {},
                 core::Amount::fromDouble(100.5).value(),
                 core::Amount::fromDouble(20).value(),
                 core::Amount::fromDouble(80.5).value()};
    v.wholes = {500, 100, 0, 0};
    return v;
}

/// What the child and, after it, the parent work on: the data folder's database and one company.
struct Records {
    core::FixedClock clock{Now};
    store::Database db{QStringLiteral("records")};
    std::unique_ptr<store::CompanyCursor> companies;
    std::unique_ptr<api::Connection> connection;
    std::unique_ptr<store::ObligationsCache> obligations;
    std::unique_ptr<store::ObligationList> open;
    std::unique_ptr<store::PendingReturn> pending;
    std::unique_ptr<store::Receipts> receipts;
    RecordingFeedback feedback;

    Records() {
        RecordingFeedback opening;
        db.open(opening);
        db.narrowSettings(store::SandboxSettingsKey);
        db.openSettings();
        companies = std::make_unique<store::CompanyCursor>(db);
        connection.reset(new api::Connection{clock, true, ApiFixture::fraudValues()});
        connection->baseUrl = api::configuredServiceAddress(true).base;
        obligations = std::make_unique<store::ObligationsCache>(db);
        open = std::make_unique<store::ObligationList>(*obligations, false);
        pending = std::make_unique<store::PendingReturn>(db);
        receipts = std::make_unique<store::Receipts>(db);
    }
};

/// The child: a company granted a minute ago, one obligation listed, the example loaded and submitted;
/// the parent kills it while it waits for the answer.
int submitAndWait(const QString& token) {
    Records r;
    r.companies->insert();
    r.companies->setValue(QStringLiteral("vu_company"), QStringLiteral("Fenwick Joinery Ltd"));
    r.companies->setValue(QStringLiteral("vu_vrn"), qEnvironmentVariable("KORVEX_CHILD_VRN"));
    r.companies->setValue(QStringLiteral("vu_access_token"), token);
    r.companies->setValue(QStringLiteral("vu_date_auth"), core::roundDayCount4(core::toDayCount(Now)));
    r.companies->post();
    r.obligations->insert(obligation("18A1"));
    r.obligations->listed();
    r.pending->load(example());
    returns::Receipt table;
    returns::submitReturn(*r.connection, *r.companies, *r.pending, *r.receipts, r.feedback, table, true,
                          r.open->currentRow());
    return 3; // the answer came after all
}

} // namespace

class TestUnansweredSubmissions final : public QObject {
    Q_OBJECT

    /// Starts the child on a data folder of its own and kills it (SIGKILL) as soon as the sandbox has
    /// the submission in hand, before it answers.
    static void killWhileWaiting(TestSandbox& sandbox, const QString& dataFolder, const QString& token,
                                 const QString& vrn) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVEX_SUBMIT_AND_WAIT"), token);
        env.insert(QStringLiteral("KORVEX_DATA_DIR"), dataFolder);
        env.insert(QStringLiteral("KORVEX_CHILD_VRN"), vrn);
        env.insert(QStringLiteral("KORVEX_API_URL"), sandbox.baseUrl().toString());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        const QDeadlineTimer deadline(60000);
        bool arrived = false;
        while (!arrived && !deadline.hasExpired() && child.state() == QProcess::Running) {
            for (const QJsonValue& logged : sandbox.requests()) {
                const QJsonObject entry = logged.toObject();
                arrived = arrived || (entry.value("method").toString() == QLatin1String("POST") &&
                                      entry.value("path").toString().endsWith(QLatin1String("/returns")));
            }
            if (!arrived)
                QThread::msleep(20);
        }
        QVERIFY2(arrived, "the submission never reached the sandbox");
        QThread::msleep(200); // the sandbox decides while the child waits: a stall or a delay of seconds
        QCOMPARE(child.state(), QProcess::Running);
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    }

private Q_SLOTS:
    void init() { QLocale::setDefault(QLocale::c()); }

    /// The authority filed the return and the answer never came: the next start finds it held, marks
    /// the receipt filed and tells the user what the authority holds.
    void killedBeforeTheAnswerOfAFiledReturn() {
        TestSandbox sandbox;
        QVERIFY(sandbox.ready());
        // The real answer, filed and all, but only its headers leave before the program dies.
        QVERIFY(sandbox.fault(
            QJsonObject{{"method", "POST"}, {"pathPrefix", "/organisations/vat/"}, {"stallMs", 20000}}));
        QTemporaryDir data;
        killWhileWaiting(sandbox, data.path(), sandbox.token(), sandbox.vrn());
        if (QTest::currentTestFailed())
            return;

        qputenv("KORVEX_DATA_DIR", QFile::encodeName(data.path()));
        qputenv("KORVEX_API_URL", sandbox.baseUrl().toString().toUtf8());
        Records after;
        QSqlQuery check = after.db.run(QStringLiteral("pragma integrity_check"));
        QVERIFY(check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        std::vector<store::ReceiptRecord> kept = after.receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().status, ReceiptStatus::Sent);
        QCOMPARE(kept.front().body, returns::submissionBody(QStringLiteral("18A1"), example()));

        sandbox.clearRequests();
        returns::resolveUnansweredSubmissions(*after.connection, *after.companies, *after.receipts,
                                              after.feedback);
        QCOMPARE(
            after.feedback.events,
            QStringList{"message: The VAT return of Fenwick Joinery Ltd for period 18A1 (01-01-2017 to "
                        "31-03-2017) was sent "
                        "to "
                        "the tax authority on 01-05-2024 10:00:00 before the program stopped, without an "
                        "answer. The tax authority holds it, so it is recorded as filed. The tax "
                        "authority holds: box 1: 100.50, box 2: 0.00, box 3: 100.50, box 4: 20.00, "
                        "box 5: 80.50, box 6: 500, box 7: 100, box 8: 0, box 9: 0."});
        const QJsonArray asked = sandbox.requests();
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.at(0).toObject().value("path").toString(),
                 "/organisations/vat/" + sandbox.vrn() + "/returns/18A1");
        kept = after.receipts->all();
        QCOMPARE(kept.front().status, ReceiptStatus::Filed);
        QCOMPARE(QJsonDocument::fromJson(kept.front().held).object().value("periodKey").toString(),
                 QStringLiteral("18A1"));
        QCOMPARE(kept.front().resolved, Now.toUTC());
        QVERIFY(after.receipts->filed(sandbox.vrn(), QStringLiteral("18A1")).has_value());

        // Settled: the next start asks nothing.
        sandbox.clearRequests();
        after.feedback.events.clear();
        returns::resolveUnansweredSubmissions(*after.connection, *after.companies, *after.receipts,
                                              after.feedback);
        QCOMPARE(after.feedback.events, QStringList());
        QCOMPARE(sandbox.requests().size(), 0);
    }

    /// Killed before the authority took the return: it does not hold it, the row says so, and the
    /// return can be submitted again.
    void killedBeforeTheAuthorityTookIt() {
        TestSandbox sandbox;
        QVERIFY(sandbox.ready());
        // The sandbox holds the request a minute before it even looks at it.
        QVERIFY(sandbox.fault(
            QJsonObject{{"method", "POST"}, {"pathPrefix", "/organisations/vat/"}, {"delayMs", 60000}}));
        QTemporaryDir data;
        killWhileWaiting(sandbox, data.path(), sandbox.token(), sandbox.vrn());
        if (QTest::currentTestFailed())
            return;

        qputenv("KORVEX_DATA_DIR", QFile::encodeName(data.path()));
        qputenv("KORVEX_API_URL", sandbox.baseUrl().toString().toUtf8());
        Records after;
        returns::resolveUnansweredSubmissions(*after.connection, *after.companies, *after.receipts,
                                              after.feedback);
        QCOMPARE(
            after.feedback.events,
            QStringList{"message: The VAT return of Fenwick Joinery Ltd for period 18A1 (01-01-2017 to "
                        "31-03-2017) was sent "
                        "to "
                        "the tax authority on 01-05-2024 10:00:00 before the program stopped, without an "
                        "answer. The tax authority does not hold it: it was not filed, and it may be "
                        "submitted again."});
        std::vector<store::ReceiptRecord> kept = after.receipts->all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().status, ReceiptStatus::NotHeld);
        QVERIFY(!after.receipts->filed(sandbox.vrn(), QStringLiteral("18A1")).has_value());

        // Submitted again: filed, with its receipt beside the row that was not held.
        after.obligations->insert(obligation("18A1"));
        after.obligations->listed();
        after.pending->load(example());
        after.feedback.events.clear();
        returns::Receipt table;
        returns::submitReturn(*after.connection, *after.companies, *after.pending, *after.receipts,
                              after.feedback, table, true, after.open->currentRow());
        QCOMPARE(after.feedback.messages(), QStringList{"VAT return created"});
        kept = after.receipts->all();
        QCOMPARE(kept.size(), std::size_t(2));
        QCOMPARE(kept.back().status, ReceiptStatus::Filed);
        QVERIFY(!kept.back().answer.formBundleNumber.isEmpty());
    }

    /// Without a current grant nothing can be asked: the row waits and the panel says why.
    void unresolvedWithoutAGrant() {
        TestSandbox sandbox;
        QVERIFY(sandbox.ready());
        ReturnsFixture f(true, sandbox, sandbox.token());
        store::ReceiptRecord sending;
        sending.vrn = sandbox.vrn();
        sending.periodKey = QStringLiteral("18A2");
        sending.body = returns::submissionBody(sending.periodKey, example());
        sending.values = example();
        sending.sent = f.clock.now();
        f.receipts->recordSending(sending);
        f.clock.set(f.clock.now().addSecs(3601));
        returns::resolveUnansweredSubmissions(*f.connection, *f.companies, *f.receipts, f.feedback);
        QCOMPARE(f.feedback.events,
                 QStringList{"addLine: The VAT return for period 18A2 was sent to the tax authority on "
                             "01-05-2024 10:00:00 before the program stopped, without an answer. Whether the "
                             "tax authority holds it is not known yet (You need to grant authority to the "
                             "application); it is asked again at the next \"History\"."});
        QCOMPARE(f.vatRequests().size(), 0);
        QCOMPARE(f.receipts->unanswered(sandbox.vrn()).size(), std::size_t(1));
    }

    /// At start every company's cut-off submissions are settled, not only those of the company the
    /// list opens on; the company the user sees stays current, and each settled return is named with
    /// its company.
    void everyCompanySettledAtStart() {
        TestSandbox sandbox;
        QVERIFY(sandbox.ready());
        ReturnsFixture f(true, sandbox, sandbox.token());
        const TestSandbox::TestUser other = sandbox.createTestUser();
        QVERIFY(!other.vrn.isEmpty());
        f.addCompanyGrantedAgo(QStringLiteral("Kestrel Bakery Ltd"), other.vrn,
                               sandbox.accessToken(other.vrn), QString(), 60);
        QCOMPARE(f.companies->position(), 1); // the one the user sees
        const auto keep = [&](const QString& vrn, const QString& name, const char* key) {
            store::ReceiptRecord sending;
            sending.vrn = vrn;
            sending.companyName = name;
            sending.periodKey = QString::fromLatin1(key);
            sending.values = example();
            sending.body = returns::submissionBody(sending.periodKey, example());
            sending.sent = f.clock.now();
            f.receipts->recordSending(sending);
        };
        keep(sandbox.vrn(), QStringLiteral("Fenwick Joinery Ltd"), "18A1");
        keep(other.vrn, QStringLiteral("Kestrel Bakery Ltd"), "18A2");
        // The second company's return reached the tax authority before its program stopped.
        const HttpResult filed =
            TestSandbox::send("POST", sandbox.url("/organisations/vat/" + other.vrn + "/returns"),
                              {{"Authorization", "Bearer " + sandbox.accessToken(other.vrn).toUtf8()},
                               {"Accept", "application/vnd.hmrc.1.0+json"},
                               {"Content-Type", "application/json"}},
                              returns::submissionBody(QStringLiteral("18A2"), example()));
        QCOMPARE(filed.status, 201);

        struct Unpaced final : api::RequestPacing {
            int turns = 0;
            void waitTurn() override { ++turns; }
            void ended() override {}
            bool retryThrottled(const api::ResponsePart&) override { return false; }
        } pacing;
        QList<qint64> renewed;
        returns::resolveUnansweredSubmissionsOfAll(*f.connection, *f.db, *f.receipts, f.feedback, pacing,
                                                   [&renewed](qint64 rowId) { renewed << rowId; });
        QCOMPARE(pacing.turns, 2);
        QVERIFY(f.connection->pacing == nullptr);
        QVERIFY(f.receipts->unanswered(sandbox.vrn()).empty());
        QVERIFY(f.receipts->unanswered(other.vrn).empty());
        const std::vector<store::ReceiptRecord> kept = f.receipts->all();
        QCOMPARE(kept.at(0).status, ReceiptStatus::NotHeld);
        QCOMPARE(kept.at(1).status, ReceiptStatus::Filed);
        const QStringList told = f.feedback.messages();
        QCOMPARE(told.size(), 2);
        QVERIFY2(
            told.at(0).startsWith(QStringLiteral("The VAT return of Fenwick Joinery Ltd for period 18A1")),
            qPrintable(told.at(0)));
        QVERIFY2(told.at(0).contains(QStringLiteral("does not hold it")), qPrintable(told.at(0)));
        QVERIFY2(
            told.at(1).startsWith(QStringLiteral("The VAT return of Kestrel Bakery Ltd for period 18A2")),
            qPrintable(told.at(1)));
        QVERIFY2(told.at(1).contains(QStringLiteral("recorded as filed")), qPrintable(told.at(1)));
        QCOMPARE(f.companies->position(), 1);
        QVERIFY(renewed.isEmpty());

        // Nothing waiting: nothing is asked.
        sandbox.clearRequests();
        returns::resolveUnansweredSubmissionsOfAll(*f.connection, *f.db, *f.receipts, f.feedback, pacing, {});
        QCOMPARE(sandbox.requests().size(), 0);
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("KORVEX_SUBMIT_AND_WAIT"))
        return submitAndWait(qEnvironmentVariable("KORVEX_SUBMIT_AND_WAIT"));
    TestUnansweredSubmissions test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_unanswered_submissions.moc"
