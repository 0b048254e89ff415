/*
 * Tests the start-up sequence: it opens the database, picks live or test mode from the first
 * argument, fixes the service address, writes the window caption and default dates, clears cached
 * obligations and gathers the connection's fraud values. Each test calls launch(), which builds a
 * fresh Database and Context over a shared fake clock and calls runStartup with fake view,
 * feedback and device facts. init() deletes the data folder before every test, so each first
 * launch starts without a database file and later launches inside a test reopen the file the
 * earlier one left.
 */
#include "app/startup.h"
#include "store/database.h"
#include "support/fake_device_facts.h"
#include "support/recording_feedback.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Stands in for the window: it records the caption text and the dates it is given and reports a
// fixed outer size.
class FakeView final : public app::StartupView {
public:
    void appendCaption(const QString& text) override { caption += text; }
    void setDefaultDates(const QDate& s, const QDate& e) override {
        start = s;
        end = e;
    }
    // The outer size reported here, 896 by 619, is what obligationsCacheIsEmptiedAndValuesGathered
    // expects back in the connection's fraud window size.
    QSize outerSize() const override { return {896, 619}; }

    // The caption starts as "VAT Returns", so a caption left like this after a launch means
    // nothing was appended.
    QString caption = QStringLiteral("VAT Returns");
    QDate start;
    QDate end;
};

} // namespace

class TestStartup final : public QObject {
    Q_OBJECT

private:
    // One temporary folder serves the whole test object. init() clears its data subfolder between
    // tests.
    QTemporaryDir m_dir;
    // Fixed at one second after midnight on 2026-03-01 unless a test sets it otherwise.
    // defaultDates changes the time with set(), and later tests then run with that time.
    core::FixedClock m_clock{QDateTime(QDate(2026, 3, 1), QTime(0, 0, 1))};

    // Members are destroyed in reverse order, so the context, which is built over the database,
    // goes away before the database does.
    struct Run {
        std::unique_ptr<store::Database> db;
        std::unique_ptr<app::Context> context;
        FakeView view;
        RecordingFeedback feedback;
        FakeDeviceFacts facts;
    };

    // Builds everything on the heap and returns it whole, so a test can look at the database,
    // context, view and feedback after start-up.
    std::unique_ptr<Run> launch(const QStringList& args) {
        auto run = std::make_unique<Run>();
        run->db = std::make_unique<store::Database>();
        run->context = std::make_unique<app::Context>(*run->db, m_clock);
        app::runStartup(*run->context, run->view, args, run->feedback, run->facts);
        return run;
    }

private Q_SLOTS:
    // Removes any database left by the previous test and points KORVEX_DATA_DIR at the now empty
    // data folder.
    void init() {
        QDir(m_dir.path() + QStringLiteral("/data")).removeRecursively();
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
    }

    // Only an exact "T" as the first argument after the program name selects test mode. Case,
    // extra characters, a dash, a trailing blank or a later position all leave live mode on.
    void modeFromTheFirstArgument_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("testMode");
        const QString prog = QStringLiteral("korvex-vat");
        QTest::newRow("no argument") << QStringList{prog} << false;
        QTest::newRow("T") << QStringList{prog, QStringLiteral("T")} << true;
        QTest::newRow("t") << QStringList{prog, QStringLiteral("t")} << false;
        QTest::newRow("TEST") << QStringList{prog, QStringLiteral("TEST")} << false;
        QTest::newRow("-T") << QStringList{prog, QStringLiteral("-T")} << false;
        QTest::newRow("T with blank") << QStringList{prog, QStringLiteral("T ")} << false;
        QTest::newRow("T second") << QStringList{prog, QStringLiteral("x"), QStringLiteral("T")} << false;
        // Anything after a first "T" is ignored.
        QTest::newRow("T then more") << QStringList{prog, QStringLiteral("T"), QStringLiteral("x")} << true;
    }

    void modeFromTheFirstArgument() {
        QFETCH(QStringList, args);
        QFETCH(bool, testMode);
        auto run = launch(args);
        // A good start reports nothing. On failure the recorded events are printed joined by "|".
        QVERIFY2(run->feedback.events.isEmpty(), qPrintable(run->feedback.events.join(QLatin1Char('|'))));
        QCOMPARE(run->context->connection.testMode, testMode);
        // Start-up appends the mode and version to the caption the view already had.
        QCOMPARE(run->view.caption, testMode ? QStringLiteral("VAT Returns test mode v1.7")
                                             : QStringLiteral("VAT Returns live mode v1.7"));
        const auto& settings = run->db->settings();
        QVERIFY(settings.open);
        QVERIFY(settings.row.has_value());
        // The settings row and the statement that read it are chosen by the mode's application
        // name, "testtax" for test mode.
        QCOMPARE(settings.row->application,
                 testMode ? QStringLiteral("testtax") : QStringLiteral("dadorerururadezu"));
        QCOMPARE(settings.statement,
                 testMode ? QStringLiteral("select * from vat_settings where vs_application='testtax'")
                          : QStringLiteral("select * from vat_settings where "
                                           "vs_application='dadorerururadezu'"));
    }

    /// The address the requests go to is decided at start: test mode takes KORVEX_API_URL as it
    /// stands (the local sandbox); live mode refuses a plain-http one, says so once, and uses the
    /// tax authority's own.
    void serviceAddressFromTheEnvironment_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QStringList>("events");
        const QString prog = QStringLiteral("korvex-vat");
        // The same plain-http local address is offered in both rows. Test mode keeps it silently,
        // while live mode replaces it with the tax authority's https address and reports this in
        // one message.
        QTest::newRow("test mode") << QStringList{prog, QStringLiteral("T")} << "http://127.0.0.1:9"
                                   << QStringList{};
        QTest::newRow("live mode")
            << QStringList{prog} << "https://api.service.hmrc.gov.uk"
            << QStringList{
                   "message: The address in KORVEX_API_URL (\"http://127.0.0.1:9\") is not the tax "
                   "authority's own secure address. In live mode your sign-in and your returns go only to "
                   "https://api.service.hmrc.gov.uk, so that address is used instead."};
    }

    void serviceAddressFromTheEnvironment() {
        QFETCH(QStringList, args);
        QFETCH(QString, base);
        QFETCH(QStringList, events);
        // Set just for the launch and removed right after, so later tests do not see it.
        qputenv("KORVEX_API_URL", "http://127.0.0.1:9");
        auto run = launch(args);
        qunsetenv("KORVEX_API_URL");
        QCOMPARE(run->feedback.events, events);
        QCOMPARE(run->context->connection.baseUrl, base);
    }

    // Both rows expect the end date to be the day before the clock's date and the start date 99
    // days before that. From 2026-03-01 that gives 2026-02-28 and 2025-11-21, and in a leap year
    // from 2024-03-01 it gives 2024-02-29 and 2023-11-22.
    void defaultDates_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QDate>("start");
        QTest::addColumn<QDate>("end");
        // One second after midnight and one second before it give the same dates, so only the date
        // part of the clock counts.
        QTest::newRow("just after midnight")
            << QDateTime(QDate(2026, 3, 1), QTime(0, 0, 1)) << QDate(2025, 11, 21) << QDate(2026, 2, 28);
        QTest::newRow("late evening, leap year")
            << QDateTime(QDate(2024, 3, 1), QTime(23, 59, 59)) << QDate(2023, 11, 22) << QDate(2024, 2, 29);
    }

    void defaultDates() {
        QFETCH(QDateTime, now);
        QFETCH(QDate, start);
        QFETCH(QDate, end);
        // The clock is shared with later tests, which then run with the time set here.
        m_clock.set(now);
        auto run = launch(QStringList{QStringLiteral("korvex-vat"), QStringLiteral("T")});
        QCOMPARE(run->view.start, start);
        QCOMPARE(run->view.end, end);
    }

    void obligationsCacheIsEmptiedAndValuesGathered() {
        {
            // The first launch creates the file. The rows are inserted after start-up, so only the
            // second launch can clear them.
            auto first = launch({QStringLiteral("korvex-vat")});
            first->db->exec(QStringLiteral("insert into vat_obligations (vo_periodKey) values ('18A1')"));
            first->db->exec(QStringLiteral("insert into vat_interface (vi_box1) values (12.5)"));
        }
        // The second launch reopens the same file, because init() runs only between test
        // functions.
        auto second = launch({QStringLiteral("korvex-vat")});
        QSqlQuery q = second->db->run(QStringLiteral("select (select count(*) from vat_obligations), "
                                                     "(select count(*) from vat_interface)"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(q.value(1).toInt(), 1); // the pending return is kept in the file
        // The window size comes from the view's outer size, written as width and height query
        // parameters, and the MAC address from the fake device facts.
        QCOMPARE(second->context->connection.fraud.windowSize, QStringLiteral("width=896&height=619"));
        QCOMPARE(second->context->connection.fraud.localMac, QStringLiteral("00-1a-2b-3c-4d-5e"));
    }

    /// A file that lost the settings row of a mode (a first start killed between the two seed
    /// inserts of earlier versions) gets it back at the next start, without a word; the other row
    /// is left as it is.
    void missingSettingsRowIsRestoredAtStart() {
        {
            // Deletes the test-mode settings row and marks the live row, so the test can tell a
            // restored row from one left alone.
            auto first = launch({QStringLiteral("korvex-vat")});
            first->db->exec(QStringLiteral("delete from vat_settings where vs_application='testtax'"));
            first->db->exec(QStringLiteral("update vat_settings set vs_id='kept'"));
        }
        // Launching in test mode needs the missing row, which is put back with the sandbox client
        // id and no feedback.
        auto run = launch({QStringLiteral("korvex-vat"), QStringLiteral("T")});
        QVERIFY(run->feedback.events.isEmpty());
        QVERIFY(run->db->settings().open);
        QVERIFY(run->db->settings().row.has_value());
        QCOMPARE(run->db->settings().row->id, QStringLiteral(KORVEX_SANDBOX_CLIENT_ID));
        QSqlQuery live = run->db->run(
            QStringLiteral("select vs_id from vat_settings where vs_application='dadorerururadezu'"));
        QVERIFY(live.next());
        QCOMPARE(live.value(0).toString(), QStringLiteral("kept"));
        // Start-up goes on past the restored row to fill in the device id.
        QVERIFY(!run->context->connection.fraud.deviceId.isEmpty());
    }

    // A file of 2048 'z' bytes under the database's name cannot be opened as SQLite. Start-up
    // reports that in one message and stops.
    void databaseFailureEndsStartUp() {
        QDir().mkpath(m_dir.path() + QStringLiteral("/data"));
        QFile f(m_dir.path() + QStringLiteral("/data/mtdvat.sdb"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(2048, 'z'));
        f.close();
        auto run = launch({QStringLiteral("korvex-vat"), QStringLiteral("T")});
        QCOMPARE(run->feedback.events.size(), 1);
        QVERIFY(run->feedback.events[0].startsWith(QStringLiteral("message: ")));
        QVERIFY(run->feedback.events[0].contains(QStringLiteral("not a database")));
        // Everything after opening the database is skipped: the caption stays as it was and no
        // mode, device id or dates are set, even though "T" was given.
        QCOMPARE(run->view.caption, QStringLiteral("VAT Returns"));
        QVERIFY(!run->context->connection.testMode);
        QVERIFY(run->context->connection.fraud.deviceId.isEmpty());
        QVERIFY(!run->view.start.isValid());
    }

    /// The program's memory holds tokens and client secrets: after the call no core file is written
    /// (hard limit too, so nothing in the process can raise it again) and the process is not dumpable.
    void coreDumpsAreTurnedOff() {
        // The soft limit is raised to unlimited only when the hard limit allows it, so the check
        // proves that the call lowers it. An unprivileged process cannot raise a lower hard limit,
        // and trying would fail the setrlimit comparison.
        rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
        rlimit current{};
        QCOMPARE(::getrlimit(RLIMIT_CORE, &current), 0);
        if (current.rlim_max == RLIM_INFINITY)
            QCOMPARE(::setrlimit(RLIMIT_CORE, &unlimited), 0);
        // Afterwards both the soft and the hard core limit must be 0, and PR_GET_DUMPABLE must
        // report 0.
        QVERIFY(app::turnOffCoreDumps());
        QCOMPARE(::getrlimit(RLIMIT_CORE, &current), 0);
        QCOMPARE(current.rlim_cur, rlim_t(0));
        QCOMPARE(current.rlim_max, rlim_t(0));
        QCOMPARE(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    }
};

// Runs the tests under a QCoreApplication, with no widgets needed.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
