#include "core/amount.h"
#include "returns/load_return.h"
#include "store/box_reads.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/pending_return.h"
#include "support/box_reads_fixture.h"
#include "support/recording_feedback.h"

#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>
#include <optional>

using core::Amount;

/// "Load VAT": the nine values stored on the company become the pending return.
class TestLoadReturn final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    RecordingFeedback m_feedback;
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<store::CompanyCursor> m_companies;
    const QString Book = QStringLiteral("/books/acme-q3.xlsx");

    void addCompany(const QString& file) {
        m_companies->insert();
        m_companies->setName(QStringLiteral("Acme Ltd"));
        m_companies->setWorkbookPath(file);
        m_companies->post();
    }

    int pendingRows() {
        QSqlQuery q = m_db->run(QStringLiteral("select count(*) from vat_interface"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    /// The values as read from the company's workbook.
    void setValues(const QList<double>& values) {
        m_companies->edit();
        for (int n = 1; n <= values.size(); ++n)
            m_companies->setBoxValue(n, values[n - 1]);
        m_companies->post();
        markBoxesRead(*m_companies);
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_db = std::make_unique<store::Database>();
        m_db->open(m_feedback);
        m_companies = std::make_unique<store::CompanyCursor>(*m_db);
        m_feedback.events.clear();
    }
    void cleanup() {
        m_companies.reset();
        m_db.reset();
        m_dir.reset();
    }

    void loadVat() {
        store::PendingReturn pending(*m_db);
        addCompany(Book);
        setValues({1000.1234, 0, 1000.1234, 250, 750.1234, 10000.5, 2000.5, 3.5, -2.5});
        // A row of another company pending from an earlier load goes too.
        m_db->exec(QStringLiteral("insert into vat_interface (vi_box1) values (5)"));
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(pendingRows(), 1);
        const auto values = pending.values();
        QVERIFY(values);
        QCOMPARE(values->amounts[0], Amount::parse(QStringLiteral("1000.1234")));
        QCOMPARE(values->amounts[4], Amount::parse(QStringLiteral("750.1234")));
        QCOMPARE(values->wholes, (std::array<qint64, 4>{10000, 2000, 4, -2}));
        // The readings the figures were checked against go with them: where each came from.
        QVERIFY(pending.links()[0]);
        QVERIFY(pending.links() == store::BoxReads(*m_db).of(m_companies->rowId()));

        setValues({1, 2, 3, 4, 5, 6, 7, 8, 9});
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(pendingRows(), 1);
        QVERIFY(pending.links() == store::BoxReads(*m_db).of(m_companies->rowId()));
        QSqlQuery links = m_db->run(QStringLiteral("select count(*) from vat_figure_links"));
        QVERIFY(links.next());
        QCOMPARE(links.value(0).toInt(), 9);
        QCOMPARE(pending.values()->wholes, (std::array<qint64, 4>{6, 7, 8, 9}));
        QCOMPARE(m_feedback.messages(), QStringList());

        // The tax authority takes 13 digits in boxes 6 to 9: beyond 32 bits loads as it stands.
        setValues({1, 2, 3, 4, 5, 3000000000.0, 9999999999999.0, -9999999999999.0, 9});
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(m_feedback.messages(), QStringList());
        QCOMPARE(pending.values()->wholes,
                 (std::array<qint64, 4>{3000000000, 9999999999999, -9999999999999, 9}));

        // Beyond the tax authority's bound: a message, and the pending return stays.
        setValues({1, 2, 3, 4, 5, 6, 10000000000000.0, 8, 9});
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(m_feedback.messages(),
                 QStringList{QStringLiteral("Box 7 holds 10000000000000, which is beyond the whole numbers a "
                                            "return can carry (-9,999,999,999,999 to 9,999,999,999,999). "
                                            "Correct the workbook and recalculate.")});
        QCOMPARE(pending.values()->wholes,
                 (std::array<qint64, 4>{3000000000, 9999999999999, -9999999999999, 9}));
    }

    /// Only figures read from the company's own workbook are loaded: a company whose values were
    /// never read (its workbook path wrong, say: every box stays 0), read elsewhere, typed in, or read
    /// from a cell holding no number is refused, each such box named with what to do, and the pending
    /// return stays as it was.
    void loadVatRefusesFiguresNotReadFromTheWorkbook_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("named");
        QTest::newRow("never read") << "never"
                                    << "Box 1 was never read from the workbook.";
        QTest::newRow("workbook changed since")
            << "path"
            << "Box 4 was read from another workbook (/books/acme-q3.xlsx).";
        QTest::newRow("cell moved since")
            << "cell"
            << "Box 6 was read from sheet 0, row 0, column 0, but the template now reads it from "
               "sheet 2, row 8, column 2.";
        QTest::newRow("value typed in")
            << "typed"
            << "Box 2 holds 99.00, which is not what was read from the workbook (2.00).";
        QTest::newRow("text in the cell")
            << "text"
            << "Box 3 cannot be read: sheet 0, row 0, column 0 of the workbook holds \"n/a\", which is "
               "not a number.";
        QTest::newRow("empty cell") << "empty"
                                    << "Box 9 cannot be read: sheet 0, row 0, column 0 of the workbook "
                                       "is empty.";
    }

    void loadVatRefusesFiguresNotReadFromTheWorkbook() {
        QFETCH(QString, change);
        QFETCH(QString, named);
        store::PendingReturn pending(*m_db);
        addCompany(Book);
        setValues({1, 2, 3, 4, 5, 6, 7, 8, 9});
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        const qint64 loaded = pending.uniq();
        QVERIFY(loaded != 0);

        store::BoxReads reads(*m_db);
        const auto unreadable = [&](int box, const QString& held) {
            store::BoxRead read{Book, m_companies->boxCell(box),       std::nullopt,
                                held, QDateTime::currentDateTimeUtc(), std::nullopt};
            reads.record(m_companies->rowId(), {{box, read}});
        };
        if (change == QLatin1String("never")) {
            m_db->exec(QStringLiteral("delete from vat_box_reads"));
        } else if (change == QLatin1String("path")) {
            m_companies->edit();
            m_companies->setWorkbookPath(QStringLiteral("/books/acme-q4.xlsx"));
            m_companies->post();
            store::BoxRead read{QStringLiteral("/books/acme-q4.xlsx"), {}, 1.0, {}, {}, std::nullopt};
            reads.record(m_companies->rowId(), {{1, read},
                                                {2, {read.workbookPath, {}, 2.0, {}, {}, std::nullopt}},
                                                {3, {read.workbookPath, {}, 3.0, {}, {}, std::nullopt}}});
        } else if (change == QLatin1String("cell")) {
            m_companies->edit();
            m_companies->setBoxCell(6, {2, 8, 2});
            m_companies->post();
        } else if (change == QLatin1String("typed")) {
            m_companies->edit();
            m_companies->setBoxValue(2, 99);
            m_companies->post();
        } else if (change == QLatin1String("text")) {
            unreadable(3, QStringLiteral("n/a"));
        } else if (change == QLatin1String("empty")) {
            unreadable(9, QString());
        }
        m_feedback.events.clear();
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(m_feedback.messages().size(), 1);
        const QString message = m_feedback.messages().first();
        QVERIFY2(
            message.startsWith(QStringLiteral("The VAT return was not loaded: these figures were not read "
                                              "from the company's workbook ")),
            qPrintable(message));
        QVERIFY2(message.contains(named), qPrintable(message));
        // What to do, and that the workbook is missing when it is.
        QVERIFY(message.contains(QStringLiteral("press \"Load Spreadsheet\", then \"Re-calculate Values\"")));
        QVERIFY(message.contains(QStringLiteral("The workbook was not found")));
        QCOMPARE(pending.uniq(), loaded);
        QCOMPARE(pendingRows(), 1);
    }

    /// A deleted company's readings go with it: a company added later with the same rowid has none.
    void readingsGoWithTheirCompany() {
        addCompany(Book);
        setValues({1, 2, 3, 4, 5, 6, 7, 8, 9});
        const qint64 rowid = m_companies->rowId();
        m_companies->remove();
        QVERIFY(store::BoxReads(*m_db).of(rowid) == (std::array<std::optional<store::BoxRead>, 9>{}));
    }

    /// A stored amount in boxes 1 to 5 that a return cannot carry is refused as boxes 6 to 9 refuse
    /// theirs, never loaded as another figure; the pending return stays as it was.
    void loadVatRefusesAmountsBeyondAReturn_data() {
        QTest::addColumn<int>("box");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("1e15 in box 1") << 1 << 1e15 << "1e+15";
        QTest::newRow("-1e15 in box 2") << 2 << -1e15 << "-1e+15";
        QTest::newRow("1e300 in box 3") << 3 << 1e300 << "1e+300";
        QTest::newRow("inf in box 4") << 4 << std::numeric_limits<double>::infinity() << "inf";
        QTest::newRow("-inf in box 5") << 5 << -std::numeric_limits<double>::infinity() << "-inf";
        QTest::newRow("a cent beyond the tax authority's bound")
            << 1 << 10000000000000.0 << "10000000000000.00";
        QTest::newRow("the bound itself is loaded") << 1 << 9999999999999.99 << QString();
    }

    void loadVatRefusesAmountsBeyondAReturn() {
        QFETCH(int, box);
        QFETCH(double, value);
        QFETCH(QString, shown);
        store::PendingReturn pending(*m_db);
        addCompany(Book);
        setValues({1, 2, 3, 4, 5, 6, 7, 8, 9});
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        const qint64 loaded = pending.uniq();

        QList<double> values{1, 2, 3, 4, 5, 6, 7, 8, 9};
        values[box - 1] = value;
        setValues(values);
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        if (shown.isEmpty()) {
            QCOMPARE(m_feedback.messages(), QStringList());
            QCOMPARE(pending.values()->amounts[std::size_t(box - 1)], Amount::fromDouble(value));
            return;
        }
        QCOMPARE(m_feedback.messages(),
                 QStringList{QStringLiteral("Box %1 holds %2, which is beyond the amounts a return can carry "
                                            "(-9,999,999,999,999.99 to 9,999,999,999,999.99). Correct the "
                                            "workbook and recalculate.")
                                 .arg(box)
                                 .arg(shown)});
        QCOMPARE(pending.uniq(), loaded);
        QCOMPARE(pending.values()->amounts[std::size_t(box - 1)], Amount::fromUnits(box * Amount::Scale));
        QCOMPARE(pendingRows(), 1);
    }

    /// "Load VAT" judges the loaded figures by the tax authority's rules and warns in the status panel,
    /// naming the box and its cell; the return is loaded all the same, and figures that add up give no
    /// warning.
    void loadVatWarnsAboutFigures() {
        store::PendingReturn pending(*m_db);
        addCompany(Book);
        m_companies->edit();
        m_companies->setBoxCell(3, {2, 5, 2});
        m_companies->post();
        setValues({1300.15, 0, 1300.16, 0, 1300.16, 0, 0, 0, 0});
        m_feedback.events.clear();
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(m_feedback.events,
                 (QStringList{"addLine: Warning: the tax authority would refuse these figures.",
                              "addLine: Box 3 is 1300.16, but box 1 (1300.15) and box 2 (0.00) add up to "
                              "1300.15. Box 3 is read from sheet 2, row 5, column 2 of the workbook."}));
        QCOMPARE(pending.values()->amounts[2], Amount::parse(QStringLiteral("1300.16")));

        setValues({1300.15, 0, 1300.15, 0, 1300.15, 0, 0, 0, 0});
        m_feedback.events.clear();
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QCOMPARE(m_feedback.events, QStringList());
    }

    /// Without a company, or without a workbook, there are no figures to load: nothing is loaded,
    /// never a return of zeros.
    void loadVatWithoutWorkbookLoadsNothing() {
        store::PendingReturn pending(*m_db);
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QVERIFY(!pending.hasRow());
        addCompany(QString());
        returns::loadPendingReturn(*m_companies, pending, m_feedback);
        QVERIFY(!pending.hasRow());
        QCOMPARE(pendingRows(), 0);
        QCOMPARE(m_feedback.messages().size(), 2);
        QVERIFY(m_feedback.messages().at(1).startsWith(
            QStringLiteral("The VAT return was not loaded: the company has no workbook")));
    }
};

QTEST_GUILESS_MAIN(TestLoadReturn)
#include "test_load_return.moc"
