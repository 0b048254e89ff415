// The stored deadlines: one row per company with its later open periods, replaced by each fetch, a
// failure kept beside the periods fetched before, and rows of deleted companies dropped.

#include "store/database.h"
#include "store/deadlines_table.h"
#include "support/recording_feedback.h"

#include <QTemporaryDir>
#include <QtTest>

class TestDeadlinesTable final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void storedAndReplaced() {
        QTemporaryDir dir;
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(dir.path()));
        RecordingFeedback feedback;
        store::Database db;
        db.open(feedback);
        db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('A', '111'), ('B', '222')"));
        store::DeadlinesTable table(db);
        QCOMPARE(table.read().size(), std::size_t(0));

        store::DeadlineRecord a;
        a.company = 1;
        a.vrn = QStringLiteral("111");
        a.periodKey = QStringLiteral("#001");
        a.from = QDate(2024, 1, 1);
        a.to = QDate(2024, 3, 31);
        a.due = QDate(2024, 5, 7);
        a.fetched = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
        a.later = {{QStringLiteral("24A2"), QDate(2024, 4, 1), QDate(2024, 6, 30), QDate(2024, 8, 7)},
                   {QStringLiteral("24A3"), QDate(2024, 7, 1), QDate(2024, 9, 30), QDate(2024, 11, 7)}};
        table.store(a);
        QCOMPARE(table.read(), std::vector<store::DeadlineRecord>{a});

        // A later fetch replaces the row and its later periods; it stays one row.
        a.periodKey = QStringLiteral("24A2");
        a.due = QDate(2024, 8, 7);
        a.later = {{QStringLiteral("24A3"), QDate(2024, 7, 1), QDate(2024, 9, 30), QDate(2024, 11, 7)}};
        table.store(a);
        QCOMPARE(table.read(), std::vector<store::DeadlineRecord>{a});

        // A failure keeps what was fetched and when, and says why.
        table.storeProblem(1, QStringLiteral("111"), QStringLiteral("Failed with status 403 Forbidden"));
        store::DeadlineRecord failed = a;
        failed.problem = QStringLiteral("Failed with status 403 Forbidden");
        QCOMPARE(table.read(), std::vector<store::DeadlineRecord>{failed});

        // A failure under another VAT number: the earlier periods no longer say anything true.
        table.storeProblem(1, QStringLiteral("999"), QStringLiteral("No answer"));
        store::DeadlineRecord other;
        other.company = 1;
        other.vrn = QStringLiteral("999");
        other.problem = QStringLiteral("No answer");
        QCOMPARE(table.read(), std::vector<store::DeadlineRecord>{other});

        // A company never fetched gets a row with its reason only.
        table.storeProblem(2, QStringLiteral("222"),
                           QStringLiteral("You need to grant authority to the application"));
        QCOMPARE(table.read().size(), std::size_t(2));
        QVERIFY(!table.read().at(1).fetched.isValid());

        other.later = {{QStringLiteral("25A1"), QDate(2025, 1, 1), QDate(2025, 3, 31), QDate(2025, 5, 7)}};
        table.store(other);
        db.run(QStringLiteral("delete from vat_user where rowid = 1"));
        table.dropRemovedCompanies();
        QCOMPARE(table.read().size(), std::size_t(1));
        QSqlQuery left = db.run(QStringLiteral("select count(*) from vat_deadline_periods"));
        QVERIFY(left.next());
        QCOMPARE(left.value(0).toInt(), 0);
        QCOMPARE(table.read().at(0).company, 2);
    }
};

QTEST_GUILESS_MAIN(TestDeadlinesTable)
#include "test_deadlines_table.moc"
