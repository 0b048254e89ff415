// The busy indication while database statements run: the one indicator that requests use too,
// observed from inside the statements themselves through SQLite's progress callback.

#include "core/busy.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "support/recording_feedback.h"

#include <QSqlDriver>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <functional>
#include <memory>

namespace {

/// What the indicator was told, and what the statements saw of it while they ran.
struct Watch {
    bool shown = false; ///< the indicator's state as last reported
    int periods = 0;    ///< times it was switched on
    int steps = 0;      ///< progress callbacks: the database engine at work
    int idleSteps = 0;  ///< of those, callbacks while the indicator was off
};

Watch watch;

int onProgress(void*) {
    ++watch.steps;
    if (!watch.shown)
        ++watch.idleSteps;
    return 0; // go on
}

sqlite3* handleOf(const store::Database& db) {
    const QVariant handle = db.connection().driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

} // namespace

class TestBusy final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::Database> m_db;
    RecordingFeedback m_feedback;

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        core::setBusyIndicator([](bool busy) {
            watch.shown = busy;
            if (busy)
                ++watch.periods;
        });
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
        m_db->run(QStringLiteral("insert into vat_user (vu_company) values ('A'), ('B')"));
    }

    void cleanup() {
        if (m_db && handleOf(*m_db))
            sqlite3_progress_handler(handleOf(*m_db), 0, nullptr, nullptr);
        m_db.reset();
        m_dir.reset();
        core::setBusyIndicator({});
    }

    /// Each step that runs statements shows one busy period (no flicker between its statements),
    /// the engine never works while the indicator is off, and the indicator is off afterwards.
    void statementsRunBusy_data() {
        QTest::addColumn<QString>("step");
        for (const char* step :
             {"exec", "run", "settings", "cursor refresh", "cursor save edit", "cursor save new",
              "cursor move storing an edit", "cursor delete", "grant stored", "pending return load",
              "pending return filed", "obligations emptied", "obligations read"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void statementsRunBusy() {
        QFETCH(QString, step);
        store::CompanyCursor companies(*m_db);
        store::PendingReturn pending(*m_db);
        store::ObligationsCache obligations(*m_db);
        for (int i = 0; i < 3; ++i)
            obligations.insert(store::ObligationRow{});
        store::ReturnValues values;
        values.wholes = {1, 2, 3, 4};
        if (step == QLatin1String("pending return filed"))
            pending.load(values);
        // Set-up done: only the step itself counts.
        const std::map<QString, std::function<void()>> steps = {
            {"exec", [&] { m_db->exec(QStringLiteral("delete from vat_obligations")); }},
            {"run", [&] { m_db->run(QStringLiteral("select * from vat_user")); }},
            {"settings", [&] { m_db->openSettings(); }},
            {"cursor refresh", [&] { companies.refresh(); }},
            {"cursor save edit",
             [&] {
                 companies.edit();
                 companies.setValue(QStringLiteral("vu_company"), QStringLiteral("Z"));
                 companies.post();
             }},
            {"cursor save new",
             [&] {
                 companies.insert();
                 companies.setValue(QStringLiteral("vu_company"), QStringLiteral("C"));
                 companies.post();
             }},
            {"cursor move storing an edit",
             [&] {
                 companies.edit();
                 companies.setValue(QStringLiteral("vu_company"), QStringLiteral("Z"));
                 companies.next();
             }},
            {"cursor delete", [&] { companies.remove(); }},
            {"grant stored",
             [&] {
                 companies.storeValues({{QStringLiteral("vu_access_token"), QStringLiteral("t")}});
             }},
            {"pending return load", [&] { pending.load(values); }},
            {"obligations emptied", [&] { obligations.empty(); }},
            {"obligations read", [&] { obligations.read(); }},
            {"pending return filed",
             [&] {
                 pending.markFiled(QStringLiteral("18A1"), QStringLiteral("2024-05-01"), QStringLiteral("1"));
             }},
        };

        sqlite3* handle = handleOf(*m_db);
        QVERIFY(handle);
        watch = Watch{};
        sqlite3_progress_handler(handle, 1, onProgress, nullptr);
        steps.at(step)();
        sqlite3_progress_handler(handle, 0, nullptr, nullptr);

        QVERIFY2(watch.steps > 0, "the step ran no statement");
        QCOMPARE(watch.idleSteps, 0);
        QCOMPARE(watch.periods, 1);
        QVERIFY(!watch.shown);
        QVERIFY(!core::isBusy());
    }

    /// A failing statement ends its busy period too.
    void failureEndsTheBusyPeriod() {
        watch = Watch{};
        QVERIFY_THROWS_EXCEPTION(store::DbError, m_db->exec(QStringLiteral("select * from no_such_table")));
        QCOMPARE(watch.periods, 1);
        QVERIFY(!watch.shown);
        QVERIFY(!core::isBusy());
    }
};

QTEST_GUILESS_MAIN(TestBusy)
#include "test_busy.moc"
