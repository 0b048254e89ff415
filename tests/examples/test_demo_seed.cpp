// The demo data folder that the run script prepares with korvex-demo-seed: the built tool is run as
// the script runs it, and the database file it leaves is read back.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// exitCode starts at -1, so the empty result seed returns on a timeout or crash fails any
// exit-code comparison.
struct Run {
    int exitCode = -1;
    QString output;
};

// Runs the built tool with the given environment and arguments, and gives its exit code and
// everything it printed.
Run seed(const QProcessEnvironment& env, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(env);
    // Merging the channels puts error messages into output too, so a failed expectation can print
    // them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KORVEX_DEMO_SEED_BIN), args);
    // Waits up to 60 seconds; a hang or abnormal exit gives the default Run.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromLocal8Bit(p.readAll())};
}

/// Runs one statement on the demo file and gives every row as a list of values.
QList<QVariantList> rows(const QString& file, const QString& sql, const QVariantList& values = {}) {
    QList<QVariantList> out;
    {
        // A named connection is opened and closed on every call, so each statement sees what the
        // tool last wrote, and the tool sees the test's own changes.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        if (!db.open())
            return out;
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        // A failed statement only logs a warning, and the caller gets an empty list. Update and
        // insert statements also return an empty list.
        if (!q.exec())
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out << row;
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return out;
}

} // namespace

class TestDemoSeed final : public QObject {
    Q_OBJECT

private:
    // One temporary folder serves every test. The demo folder inside it is cleared before each
    // test, while the xdg and home folders are not.
    QTemporaryDir m_dir;
    QString demoFolder() const { return m_dir.path() + QStringLiteral("/demo"); }
    QString demoFile() const { return demoFolder() + QStringLiteral("/mtdvat.sdb"); }
    QString workbook() const { return QStringLiteral(KORVEX_EXAMPLE_WORKBOOK); }
    // Points the tool at the demo folder and moves the XDG data folder and HOME into the temporary
    // folder, so the tests can check that nothing was written to those fallback locations.
    QProcessEnvironment env() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("KORVEX_DATA_DIR"), demoFolder());
        e.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/xdg"));
        e.insert(QStringLiteral("HOME"), m_dir.path() + QStringLiteral("/home"));
        return e;
    }

private Q_SLOTS:
    // Each test starts with no demo folder, so the tool creates it afresh.
    void init() { QDir(demoFolder()).removeRecursively(); }

    void newFolderHoldsTheDemoCompanyWithItsTemplate() {
        QVERIFY(QFileInfo(workbook()).isFile());
        const Run r = seed(env(), {QStringLiteral("--vrn"), QStringLiteral("123456782"),
                                   QStringLiteral("--workbook"), workbook()});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.output.contains(demoFile()), qPrintable(r.output));
        // Once masked to the permission bits, only read and write for the owner and the user may
        // be set, so the database gives no access to group or others.
        QCOMPARE(QFileInfo(demoFile()).permissions() & 0x7777,
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                     QFileDevice::WriteUser);

        // The program's own settings rows, so that granting authority works in the demo.
        QCOMPARE(rows(demoFile(), QStringLiteral("select vs_application from vat_settings order by vs_uniq")),
                 (QList<QVariantList>{{QStringLiteral("dadorerururadezu")}, {QStringLiteral("testtax")}}));

        const auto companies = rows(demoFile(), QStringLiteral("select vu_company, vu_vrn, vu_filename, "
                                                               "vu_access_token from vat_user"));
        QCOMPARE(companies.size(), 1);
        QCOMPARE(companies[0][0].toString(), QStringLiteral("Lagan Valley Joinery Ltd"));
        QCOMPARE(companies[0][1].toString(), QStringLiteral("123456782"));
        QCOMPARE(companies[0][2].toString(), QFileInfo(workbook()).absoluteFilePath());
        // No grant is stored yet, so the access token is null.
        QVERIFY(companies[0][3].isNull());

        // Box N stands on the third sheet, column C, spreadsheet row N + 3 (all counted from zero).
        for (int box = 1; box <= 9; ++box) {
            // With box running from 1 to 9 the expected zero-based row is box + 2, so box 1 is row
            // 3; the value column starts empty.
            const auto cell = rows(demoFile(), QStringLiteral("select vu_b%1sheet, vu_b%1row, vu_b%1col, "
                                                              "vu_b%1value from vat_user")
                                                   .arg(box));
            QCOMPARE(cell[0][0].toInt(), 2);
            QCOMPARE(cell[0][1].toInt(), box + 2);
            QCOMPARE(cell[0][2].toInt(), 2);
            QVERIFY(cell[0][3].isNull());
        }
        // Nothing is created under the XDG data folder set in env().
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/xdg/korvex-vat")));
    }

    void laterStartTakesTheNewSandboxVrnAndDropsTheOldGrant() {
        const QStringList first = {QStringLiteral("--vrn"), QStringLiteral("111111111"),
                                   QStringLiteral("--workbook"), workbook()};
        // The first run creates the demo folder and its database.
        QCOMPARE(seed(env(), first).exitCode, 0);
        // The user signed in against that sandbox and added a company of their own.
        rows(demoFile(), QStringLiteral("update vat_user set vu_access_token = 'tok', vu_refreshToken = "
                                        "'ref', vu_date_auth = 46000.5"));
        // Writes go through rows(), whose empty result is ignored here.
        rows(demoFile(), QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token) "
                                        "values ('Own Ltd', '111111111', 'own')"));

        // Same sandbox again (same VRN): nothing changes.
        QCOMPARE(seed(env(), first).exitCode, 0);
        // The sign-in token survives a rerun with the same VRN.
        QCOMPARE(rows(demoFile(), QStringLiteral("select vu_vrn, vu_access_token from vat_user "
                                                 "where vu_company = 'Lagan Valley Joinery Ltd'")),
                 (QList<QVariantList>{{QStringLiteral("111111111"), QStringLiteral("tok")}}));

        // A new sandbox: new VRN, the grant of the old one is gone; the user's own company is left alone.
        QCOMPARE(seed(env(), {QStringLiteral("--vrn"), QStringLiteral("222222222"),
                              QStringLiteral("--workbook"), workbook()})
                     .exitCode,
                 0);
        // Seeding with a new VRN clears the token, the refresh token and the authorisation date
        // but keeps the cell mapping: box 5's row is still 5 + 2 = 7.
        const auto demo = rows(demoFile(), QStringLiteral("select vu_vrn, vu_access_token, vu_refreshToken, "
                                                          "vu_date_auth, vu_b5row from vat_user where "
                                                          "vu_company = 'Lagan Valley Joinery Ltd'"));
        QCOMPARE(demo.size(), 1);
        QCOMPARE(demo[0][0].toString(), QStringLiteral("222222222"));
        QVERIFY(demo[0][1].isNull());
        QVERIFY(demo[0][2].isNull());
        QVERIFY(demo[0][3].isNull());
        QCOMPARE(demo[0][4].toInt(), 7);
        // The company added by the user keeps its VRN and token.
        QCOMPARE(rows(demoFile(), QStringLiteral("select vu_vrn, vu_access_token from vat_user "
                                                 "where vu_company = 'Own Ltd'")),
                 (QList<QVariantList>{{QStringLiteral("111111111"), QStringLiteral("own")}}));
    }

    void vanishedWorkbookIsPointedAtTheExampleAgain() {
        QCOMPARE(seed(env(), {QStringLiteral("--vrn"), QStringLiteral("111111111"),
                              QStringLiteral("--workbook"), workbook()})
                     .exitCode,
                 0);
        // A workbook of the user's own, created empty by opening it for writing, replaces the
        // example path.
        const QString kept = m_dir.path() + QStringLiteral("/own.xlsx");
        QFile(kept).open(QIODevice::WriteOnly);
        // The path is bound through the placeholder rather than pasted into the SQL text.
        rows(demoFile(), QStringLiteral("update vat_user set vu_filename = ?"), {kept});
        QCOMPARE(seed(env(), {QStringLiteral("--vrn"), QStringLiteral("111111111"),
                              QStringLiteral("--workbook"), workbook()})
                     .exitCode,
                 0);
        QCOMPARE(rows(demoFile(), QStringLiteral("select vu_filename from vat_user")),
                 (QList<QVariantList>{{kept}})); // a workbook the user chose and that exists stays

        // A path that does not exist makes the next run put back the example workbook's absolute
        // path.
        rows(demoFile(), QStringLiteral("update vat_user set vu_filename = '/no/such/book.xlsx'"));
        QCOMPARE(seed(env(), {QStringLiteral("--vrn"), QStringLiteral("111111111"),
                              QStringLiteral("--workbook"), workbook()})
                     .exitCode,
                 0);
        QCOMPARE(rows(demoFile(), QStringLiteral("select vu_filename from vat_user")),
                 (QList<QVariantList>{{QFileInfo(workbook()).absoluteFilePath()}}));
    }

    void refusesWithoutItsOwnFolder() {
        QProcessEnvironment e = env();
        // Without KORVEX_DATA_DIR the tool exits with code 2 and creates no folder in either
        // fallback data location.
        e.remove(QStringLiteral("KORVEX_DATA_DIR"));
        const Run r = seed(e, {QStringLiteral("--vrn"), QStringLiteral("111111111"),
                               QStringLiteral("--workbook"), workbook()});
        QCOMPARE(r.exitCode, 2);
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/xdg/korvex-vat")));
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/home/.local/share/korvex-vat")));
        // Leaving out --workbook also gives exit code 2, and no demo file is written.
        QCOMPARE(seed(env(), {QStringLiteral("--vrn"), QStringLiteral("111111111")}).exitCode, 2);
        QVERIFY(!QFileInfo::exists(demoFile()));
    }
};

QTEST_GUILESS_MAIN(TestDemoSeed)
#include "test_demo_seed.moc"
