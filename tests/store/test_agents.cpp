// Agents and who files for a company: the agents' table, the link of a company to its agent (stored,
// cancelled and removed with the company as the rest of its row), an older file whose companies all file
// for themselves, and the grant fields of a client that are its agent's.

#include "store/agents.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/schema.h"
#include "support/recording_feedback.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Tests the agents' store functions and how a company cursor carries a company's agent link,
// registration date and grant. Every slot starts in one temporary data folder with no data file,
// so each opens a new file or one it wrote itself. The ARN rows check store::arnProblem alone. The
// other slots open a store::Database, add agents and agent grants, then read and edit vat_user
// rows through store::CompanyCursor. Raw SQL through column() checks what actually lies in the
// tables under the cursor's view.
QStringList column(store::Database& db, const QString& sql) {
    QStringList out;
    QSqlQuery q = db.run(sql);
    while (q.next())
        out << q.value(0).toString();
    return out;
}

} // namespace

class TestAgents final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Collects what opening the database reports; cleared in init so each slot sees only its own
    // events.
    RecordingFeedback m_feedback;

    // The data file's path, which store::Database opens once KORVEX_DATA_DIR names the temporary
    // folder.
    QString file() const { return m_dir.filePath(QStringLiteral("mtdvat.sdb")); }

private Q_SLOTS:
    void init() {
        // Drops the file an earlier slot left, so no agents or companies carry over between slots.
        QFile::remove(file());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir.path()));
        m_feedback.events.clear();
    }

    void arnForm_data() {
        QTest::addColumn<QString>("arn");
        QTest::addColumn<bool>("valid");
        QTest::newRow("the sandbox's form") << "AARN1234567" << true;
        // Only the form is checked, not the digits' values, so seven zeros pass.
        QTest::newRow("all zeros") << "AARN0000000" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("six digits") << "AARN123456" << false;
        QTest::newRow("eight digits") << "AARN12345678" << false;
        QTest::newRow("lower case") << "aarn1234567" << false;
        QTest::newRow("other prefix") << "BARN1234567" << false;
        QTest::newRow("letter among digits") << "AARN12345A7" << false;
        QTest::newRow("blank inside") << "AARN 123456" << false;
        // A digit outside ASCII is refused, so the check accepts only the characters 0 to 9.
        QTest::newRow("non-ASCII digit") << QStringLiteral("AARN123456\u0663") << false;
    }
    void arnForm() {
        QFETCH(QString, arn);
        QFETCH(bool, valid);
        const QString problem = store::arnProblem(arn);
        // An empty problem means the ARN is valid; a refusal ends with the shared hint, and its
        // start is left free.
        QCOMPARE(problem.isEmpty(), valid);
        if (!valid)
            QVERIFY2(problem.endsWith(
                         QLatin1String(": it is AARN followed by seven digits, for example AARN1234567.")),
                     qPrintable(problem));
    }

    /// A file written before agents were known gains their two tables; its companies are left exactly
    /// as they were, and every one of them files for itself with its own grant.
    void olderFileFilesForItself() {
        {
            // Rebuilds the older layout by leaving out each creation statement that mentions
            // either agent table.
            QStringList older = store::creationStatements();
            older.erase(std::remove_if(older.begin(), older.end(),
                                       [](const QString& s) {
                                           return s.contains(QLatin1String("vat_agents")) ||
                                                  s.contains(QLatin1String("vat_clients"));
                                       }),
                        older.end());
            // A separate named connection writes the file apart from store::Database; the braces
            // end q and raw before removeDatabase, which expects no live handles.
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
            raw.setDatabaseName(file());
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            for (const QString& s : older)
                QVERIFY2(q.exec(s), qPrintable(s));
            QVERIFY(q.exec(QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token, "
                                          "vu_refreshToken, vu_date_auth) values ('Older Ltd', '123456782', "
                                          "'own-access', 'own-refresh', 46000.5)")));
            QVERIFY(q.exec(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('Plain Ltd', "
                                          "'987654321')")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("raw"));

        store::Database db;
        db.open(m_feedback);
        // Adding the two tables to the older file reports nothing.
        QVERIFY(m_feedback.events.isEmpty());
        QVERIFY(db.connection().tables().contains(QStringLiteral("vat_agents")));
        QVERIFY(db.connection().tables().contains(QStringLiteral("vat_clients")));
        QCOMPARE(store::listAgents(db).size(), 0);
        store::CompanyCursor companies(db);
        QCOMPARE(companies.count(), 2);
        // 0 is the agent id of a company that files for itself.
        QCOMPARE(companies.agentId(), 0);
        QCOMPARE(companies.registrationDate(), QString());
        QCOMPARE(companies.accessToken(), QStringLiteral("own-access"));
        QCOMPARE(companies.refreshToken(), QStringLiteral("own-refresh"));
        // The grant moment comes back as the stored number, 46000.5, unchanged by the upgrade.
        QCOMPARE(companies.grantedAt().toDouble(), 46000.5);
        companies.next();
        QCOMPARE(companies.name(), QStringLiteral("Plain Ltd"));
        QCOMPARE(companies.agentId(), 0);
    }

    void agentsAddedAndChanged() {
        store::Database db;
        db.open(m_feedback);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 store::addAgent(db, QStringLiteral("Ledgerwise"), QStringLiteral("AARN12")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 store::addAgent(db, QStringLiteral("  "), QStringLiteral("AARN1234567")));
        QCOMPARE(store::listAgents(db).size(), 0);
        const qint64 first =
            store::addAgent(db, QStringLiteral(" Ledgerwise "), QStringLiteral("AARN1234567"));
        const qint64 second =
            store::addAgent(db, QStringLiteral("North Books"), QStringLiteral("AARN7654321"));
        QVERIFY(first != second);
        store::changeAgent(db, second, QStringLiteral("North Books LLP"), QStringLiteral("AARN7654320"));
        // The refused change leaves the earlier one in place, so the caption still reads "North
        // Books LLP".
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, store::changeAgent(db, second, QStringLiteral("X"),
                                                                           QStringLiteral("XARN7654320")));
        const QList<store::Agent> agents = store::listAgents(db);
        QCOMPARE(agents.size(), 2);
        QCOMPARE(store::agentCaption(agents.at(0)), QStringLiteral("Ledgerwise (AARN1234567)"));
        QCOMPARE(store::agentCaption(agents.at(1)), QStringLiteral("North Books LLP (AARN7654320)"));
        // An unknown id finds no agent.
        QVERIFY(!store::findAgent(db, 999));
    }

    /// Who files is part of the company's row: stored by post, dropped by cancel, kept for a new row,
    /// and gone with the company. A client's grant is its agent's; its own columns stay untouched.
    void filedByStoredWithTheRow() {
        store::Database db;
        db.open(m_feedback);
        const qint64 agent = store::addAgent(db, QStringLiteral("Ledgerwise"), QStringLiteral("AARN1234567"));
        store::storeAgentGrant(db, agent, QStringLiteral("agent-access"), QStringLiteral("agent-refresh"),
                               QDateTime(QDate(2026, 12, 1), QTime(9, 0)), QStringLiteral("client-id"));
        db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_date_auth) "
                              "values ('Own Ltd', '123456782', 'own-access', 46000.5)"));

        store::CompanyCursor companies(db);
        const qint64 ownRow = companies.rowId();
        // The agent can be set only while the row is being edited or inserted.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, companies.setAgentId(agent));
        companies.edit();
        companies.setAgentId(agent);
        QVERIFY(companies.modified());
        // Once an agent is set, the cursor shows the agent's grant, even before the row is posted.
        QCOMPARE(companies.accessToken(), QStringLiteral("agent-access")); // shown as it would file
        companies.cancel();
        QCOMPARE(companies.agentId(), 0);
        QCOMPARE(companies.accessToken(), QStringLiteral("own-access"));

        companies.edit();
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 companies.setRegistrationDate(QStringLiteral("2016-02-30")));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 companies.setRegistrationDate(QStringLiteral("4/5/2016")));
        companies.setAgentId(agent);
        companies.setRegistrationDate(QStringLiteral("2016-05-04"));
        companies.post();
        QCOMPARE(companies.accessToken(), QStringLiteral("agent-access"));
        QCOMPARE(companies.refreshToken(), QStringLiteral("agent-refresh"));
        // The row's own token column is untouched; only the grant the cursor shows comes from the
        // agent.
        QCOMPARE(companies.value(QStringLiteral("vu_access_token")).toString(), QStringLiteral("own-access"));

        // A new row gets the agent but no registration date, as the reread at newRow shows.
        companies.insert();
        companies.setName(QStringLiteral("New Client Ltd"));
        companies.setAgentId(agent);
        companies.post();
        const qint64 newRow = companies.rowId();

        // A second cursor reads the file again, so these values come from what post stored, not
        // from the first cursor.
        store::CompanyCursor reread(db);
        QCOMPARE(reread.agentId(), agent);
        QCOMPARE(reread.registrationDate(), QStringLiteral("2016-05-04"));
        QVERIFY(reread.moveTo(newRow));
        QCOMPARE(reread.agentId(), agent);
        QCOMPARE(reread.registrationDate(), QString());

        // A grant stored for one client is the agent's, and so every client's at once.
        reread.storeGrant(QStringLiteral("renewed-access"), QStringLiteral("renewed-refresh"),
                          QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
        // The first cursor sees the renewed grant at once, because it reads the agent's grant
        // rather than a copy of it.
        QCOMPARE(companies.accessToken(), QStringLiteral("renewed-access"));
        QCOMPARE(store::agentGrant(db, agent).refreshToken, QStringLiteral("renewed-refresh"));
        // vat_user still holds the first company's own token and nothing for the new client: the
        // renewed grant went to the agent alone.
        QCOMPARE(column(db, QStringLiteral("select vu_access_token from vat_user order by rowid")),
                 (QStringList{QStringLiteral("own-access"), QString()}));

        // Back to filing for itself: its own grant again.
        QVERIFY(companies.moveTo(ownRow));
        // The first company still files through the agent until its agent id of 0 is posted.
        QCOMPARE(companies.accessToken(), QStringLiteral("renewed-access"));
        companies.edit();
        companies.setAgentId(0);
        companies.post();
        QCOMPARE(companies.accessToken(), QStringLiteral("own-access"));

        // Removing the new client also removes its vat_clients row; only the first company's row
        // is left, even though its agent was set back to 0.
        reread.remove();
        QCOMPARE(column(db, QStringLiteral("select vn_user from vat_clients")),
                 QStringList{QString::number(ownRow)});
    }
};

// Written out by hand rather than with a test macro: the application object is built before qExec
// runs the slots.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    TestAgents test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_agents.moc"
