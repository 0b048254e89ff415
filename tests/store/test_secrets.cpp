// Grants and client secrets kept outside the data file: moved there from an older file without losing
// one (a store that fails, a process killed midway), stored and renewed through the companies, dropped
// with their company, and changed credentials that leave the other service's grants alone. The same
// checks run on a store in a file of the test's own and, under tests/support/with_keyring.sh, on the
// desktop's secret store itself.

#include "store/agents.h"
#include "store/company_cursor.h"
#include "store/credentials.h"
#include "store/database.h"
#include "store/desktop_secret_store.h"
#include "store/secret_migration.h"
#include "support/file_secret_store.h"
#include "support/recording_feedback.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString AccessToken = QStringLiteral("access-4f1e9c0d7b2a48e6a3c5d9f0e1b27c84");
const QString RefreshToken = QStringLiteral("refresh-9a7c3e51d2f04b6890ce1a2b3c4d5e6f");
const QString AuthCode = QStringLiteral("authcode-0c1d2e3f405162738495a6b7c8d9eaf");
const QString ClientSecret = QStringLiteral("secret-77e0a1b2c3d4e5f60718293a4b5c6d7e");
const QString OtherAccess = QStringLiteral("access-b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0");
const QString OtherRefresh = QStringLiteral("refresh-c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1c1");

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// An older data file: two companies with grants in plain text, and a client secret in each service's
/// row.
void seedOlderFile() {
    store::Database db(QStringLiteral("seed"));
    RecordingFeedback feedback;
    db.open(feedback);
    db.run(QStringLiteral(
               "insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken, vu_authcode, "
               "vu_date_auth) values ('Harbour Lane Joinery Ltd', '123456782', ?, ?, ?, 46000.5)"),
           {AccessToken, RefreshToken, AuthCode});
    db.run(
        QStringLiteral("insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_refreshToken) values "
                       "('Marsh Farm', '987654321', ?, ?)"),
        {OtherAccess, OtherRefresh});
    db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('Never Granted', '111111111')"));
    db.run(QStringLiteral("update vat_settings set vs_secret = ?"), {ClientSecret});
}

QStringList column(store::Database& db, const QString& sql) {
    QStringList out;
    QSqlQuery q = db.run(sql);
    while (q.next())
        out << q.value(0).toString();
    return out;
}

/// The child of killedWhileMoving: opens the data file with the store in the file and dies after its
/// nth confirmed write, before any column was changed.
int moveAndDie(int nth) {
    FileSecretStore secrets(qEnvironmentVariable("KORVEX_CHILD_STORE"));
    store::Database db(QStringLiteral("child"));
    RecordingFeedback feedback;
    db.open(feedback);
    int written = 0;
    store::moveSecretsIntoStore(db, secrets, [&] {
        if (++written == nth)
            std::raise(SIGKILL);
    });
    return 3; // never reached while nth is within the secrets to move
}

} // namespace

class TestSecrets final : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<store::SecretStore> m_store;
    FileSecretStore* m_fileStore = nullptr; ///< m_store when it is the test's own
    RecordingFeedback m_feedback;

    QString dataFile() const { return m_dir->filePath(QStringLiteral("mtdvat.sdb")); }

    std::unique_ptr<store::Database> openWithStore() {
        auto db = std::make_unique<store::Database>(QStringLiteral("under-test"));
        db->setSecretStore(m_store.get());
        db->open(m_feedback);
        return db;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir->path()));
        m_feedback.events.clear();
        if (qEnvironmentVariableIsSet("KORVEX_TEST_KEYRING")) {
            m_store = std::make_unique<store::DesktopSecretStore>();
            m_fileStore = nullptr;
        } else {
            auto own = std::make_unique<FileSecretStore>(m_dir->filePath(QStringLiteral("store.json")));
            m_fileStore = own.get();
            m_store = std::move(own);
        }
        seedOlderFile();
    }
    void cleanup() {
        m_store.reset();
        m_dir.reset();
    }

    /// The first open moves every secret into the store: the columns then hold only references, the
    /// file's bytes (free space included) hold no secret, and the companies and the settings read the
    /// same secrets as before.
    void olderFileMovedIntoTheStore() {
        const QByteArray before = bytesOf(dataFile());
        QVERIFY(before.contains(AccessToken.toLatin1())); // the fixture holds them in plain text
        {
            auto db = openWithStore();
            QVERIFY2(m_feedback.messages().isEmpty(), qPrintable(m_feedback.messages().join('\n')));
            for (const QString& stored :
                 column(*db, QStringLiteral(
                                 "select vu_access_token || ',' || vu_refreshToken || ',' || "
                                 "coalesce(vu_authcode, '') from vat_user where vu_access_token <> ''"))) {
                for (const QString& part : stored.split(QLatin1Char(','), Qt::SkipEmptyParts))
                    QVERIFY2(store::isSecretReference(part), qPrintable(part));
            }
            store::CompanyCursor companies(*db);
            QCOMPARE(companies.name(), QStringLiteral("Harbour Lane Joinery Ltd"));
            QCOMPARE(companies.accessToken(), AccessToken);
            QCOMPARE(companies.refreshToken(), RefreshToken);
            companies.next();
            QCOMPARE(companies.accessToken(), OtherAccess);
            QCOMPARE(companies.refreshToken(), OtherRefresh);
            companies.next();
            QCOMPARE(companies.accessToken(), QString());
            db->narrowSettings(store::SandboxSettingsKey);
            db->openSettings();
            QCOMPARE(db->settings().row->secret, ClientSecret);
        }
        const QByteArray after = bytesOf(dataFile());
        for (const QString& secret :
             {AccessToken, RefreshToken, AuthCode, ClientSecret, OtherAccess, OtherRefresh})
            QVERIFY2(!after.contains(secret.toLatin1()), qPrintable(secret));

        // A second open finds nothing left to move and reads the same grants.
        auto again = openWithStore();
        QCOMPARE(store::moveSecretsIntoStore(*again, *m_store), 0);
        QCOMPARE(store::CompanyCursor(*again).refreshToken(), RefreshToken);
    }

    /// A store that refuses partway changes nothing in the file and says so; the next start moves all.
    void storeFailingMidwayLosesNothing() {
        if (!m_fileStore)
            QSKIP("the desktop's store is not made to fail");
        m_fileStore->failWritesAfter = 3;
        {
            auto db = openWithStore();
            QCOMPARE(m_feedback.messages().size(), 1);
            QVERIFY(m_feedback.messages().at(0).contains(QLatin1String("the store refused the secret")));
            QVERIFY(m_feedback.messages().at(0).contains(QLatin1String("tried again at the next start")));
            QCOMPARE(column(*db, QStringLiteral("select vu_access_token from vat_user order by rowid")),
                     (QStringList{AccessToken, OtherAccess, QString()}));
            QCOMPARE(store::CompanyCursor(*db).accessToken(), AccessToken);
        }
        m_fileStore->failWritesAfter = -1;
        m_feedback.events.clear();
        auto db = openWithStore();
        QCOMPARE(m_feedback.messages(), QStringList());
        store::CompanyCursor companies(*db);
        QVERIFY(store::isSecretReference(companies.value(QStringLiteral("vu_access_token")).toString()));
        QCOMPARE(companies.accessToken(), AccessToken);
    }

    /// Killed after each write in turn: the file still opens with every grant readable, and the next
    /// start finishes the move, overwriting what the killed one wrote rather than adding to it.
    void killedWhileMoving() {
        if (!m_fileStore)
            QSKIP("the kill is played against the store in a file");
        const QString pristine = m_dir->filePath(QStringLiteral("pristine.sdb"));
        QVERIFY(QFile::copy(dataFile(), pristine));
        for (int nth = 1; nth <= 7; ++nth) {
            QFile::remove(dataFile());
            QVERIFY(QFile::copy(pristine, dataFile()));
            QFile::remove(m_dir->filePath(QStringLiteral("store.json")));
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("KORVEX_MOVE_AND_DIE"), QString::number(nth));
            env.insert(QStringLiteral("KORVEX_CHILD_STORE"), m_dir->filePath(QStringLiteral("store.json")));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(child.waitForFinished(60000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            QCOMPARE(m_fileStore->load().size(), nth);

            m_feedback.events.clear();
            {
                auto db = openWithStore();
                QCOMPARE(m_feedback.messages(), QStringList());
                store::CompanyCursor companies(*db);
                QCOMPARE(companies.accessToken(), AccessToken);
                QCOMPARE(companies.refreshToken(), RefreshToken);
                companies.next();
                QCOMPARE(companies.refreshToken(), OtherRefresh);
                db->narrowSettings(store::LiveSettingsKey);
                db->openSettings();
                QCOMPARE(db->settings().row->secret, ClientSecret);
            }
            QCOMPARE(m_fileStore->load().size(), 7); // five tokens and code, two client secrets
        }
    }

    /// A new grant goes into the store under new keys, and the keys of the grant it replaces are
    /// forgotten; a company's removal forgets its secrets too.
    void grantsStoredAndRemovedThroughTheStore() {
        auto db = openWithStore();
        store::CompanyCursor companies(*db);
        const QString oldAccess = companies.value(QStringLiteral("vu_access_token")).toString();
        const QString oldRefresh = companies.value(QStringLiteral("vu_refreshToken")).toString();
        companies.storeGrant(QStringLiteral("renewed-access"), QStringLiteral("renewed-refresh"),
                             QDateTime(QDate(2026, 12, 1), QTime(9, 0)), QStringLiteral("sandbox-client"));
        const QString newAccess = companies.value(QStringLiteral("vu_access_token")).toString();
        QVERIFY(store::isSecretReference(newAccess));
        QVERIFY(newAccess != oldAccess);
        QCOMPARE(m_store->read(store::referencedKey(oldAccess)), std::nullopt);
        QCOMPARE(m_store->read(store::referencedKey(oldRefresh)), std::nullopt);
        QCOMPARE(m_store->read(store::referencedKey(newAccess)),
                 std::optional<QString>(QStringLiteral("renewed-access")));
        QCOMPARE(column(*db, QStringLiteral("select vc_client from vat_grant_clients where vc_user = 1")),
                 QStringList{"sandbox-client"});

        // Read back by a new run (nothing cached) exactly as stored.
        db.reset();
        db = openWithStore();
        store::CompanyCursor reread(*db);
        QCOMPARE(reread.accessToken(), QStringLiteral("renewed-access"));
        QCOMPARE(reread.refreshToken(), QStringLiteral("renewed-refresh"));
        const QString authCode = reread.value(QStringLiteral("vu_authcode")).toString();
        reread.remove();
        QCOMPARE(m_store->read(store::referencedKey(newAccess)), std::nullopt);
        QCOMPARE(m_store->read(store::referencedKey(authCode)), std::nullopt);
        QCOMPARE(reread.name(), QStringLiteral("Marsh Farm"));
        QCOMPARE(reread.accessToken(), OtherAccess);
    }

    /// An agent's grant goes where the companies' grants go: the row names it, the store holds it, a
    /// renewal forgets the spent tokens, and a client reads it back in a new run.
    void agentGrantThroughTheStore() {
        auto db = openWithStore();
        const qint64 agent =
            store::addAgent(*db, QStringLiteral("Ledgerwise"), QStringLiteral("AARN1234567"));
        store::storeAgentGrant(*db, agent, QStringLiteral("agent-access-1"),
                               QStringLiteral("agent-refresh-1"), QDateTime(QDate(2026, 12, 1), QTime(9, 0)),
                               QStringLiteral("sandbox-client"));
        const QStringList first =
            column(*db, QStringLiteral("select vg_access_token || ' ' || vg_refreshToken from vat_agents"))
                .at(0)
                .split(' ');
        for (const QString& stored : first)
            QVERIFY2(store::isSecretReference(stored), qPrintable(stored));
        {
            store::CompanyCursor companies(*db);
            companies.edit();
            companies.setAgentId(agent);
            companies.post();
            companies.storeGrant(QStringLiteral("agent-access-2"), QStringLiteral("agent-refresh-2"),
                                 QDateTime(QDate(2026, 12, 1), QTime(10, 0)),
                                 QStringLiteral("sandbox-client"));
        }
        for (const QString& stored : first)
            QCOMPARE(m_store->read(store::referencedKey(stored)), std::nullopt);
        QVERIFY(!bytesOf(dataFile()).contains("agent-access-2"));

        db.reset();
        db = openWithStore();
        store::CompanyCursor reread(*db);
        QCOMPARE(reread.agentId(), agent);
        QCOMPARE(reread.accessToken(), QStringLiteral("agent-access-2"));
        QCOMPARE(reread.refreshToken(), QStringLiteral("agent-refresh-2"));
        // A store that cannot answer leaves the client without a token, and says why, even for a grant
        // without a refresh token.
        if (m_fileStore) {
            store::storeAgentGrant(*db, agent, QStringLiteral("agent-access-3"), QString(),
                                   QDateTime(QDate(2026, 12, 1), QTime(11, 0)));
            db.reset();
            m_fileStore->failReads = true;
            db = openWithStore();
            store::CompanyCursor locked(*db);
            QCOMPARE(locked.accessToken(), QString());
            QCOMPARE(db->secretFailure(), QStringLiteral("the store is locked"));
            m_fileStore->failReads = false;
            db.reset();
            db = openWithStore();
        }
        store::CompanyCursor own(*db);
        // The company's own grant is still its own, for when it files for itself again.
        QCOMPARE(
            m_store->read(store::referencedKey(reread.value(QStringLiteral("vu_access_token")).toString())),
            std::optional<QString>(AccessToken));
    }

    /// Each secret is read from the store once in a run, however many requests use it; a store that
    /// cannot answer leaves the reference in place and says why.
    void eachSecretReadOnce() {
        if (!m_fileStore)
            QSKIP("reads are counted on the store in a file");
        auto db = openWithStore();
        store::CompanyCursor companies(*db);
        const int before = m_fileStore->reads;
        for (int i = 0; i < 50; ++i)
            QCOMPARE(companies.accessToken(), AccessToken);
        QVERIFY(m_fileStore->reads - before <= 1);

        db.reset();
        m_fileStore->failReads = true;
        db = openWithStore();
        store::CompanyCursor locked(*db);
        QCOMPARE(locked.accessToken(), QString());
        QCOMPARE(db->secretFailure(), QStringLiteral("the store is locked"));
        QVERIFY(store::isSecretReference(locked.value(QStringLiteral("vu_access_token")).toString()));
    }

    /// New credentials: stored (the secret in the store, the old one forgotten); a change of client id
    /// drops the grants made under the old id and no other, and keeps every company.
    void changedCredentialsDropOnlyTheirGrants() {
        auto db = openWithStore();
        store::recordUnknownGrantClients(*db, QStringLiteral("old-sandbox-id"));
        {
            store::CompanyCursor companies(*db);
            companies.next(); // Marsh Farm's grant is made again under the live service's id
            companies.storeGrant(QStringLiteral("live-access"), QStringLiteral("live-refresh"),
                                 QDateTime::currentDateTime(), QStringLiteral("live-id"));
        }
        const QString oldSecret =
            column(*db, QStringLiteral("select vs_secret from vat_settings where vs_application = 'testtax'"))
                .at(0);

        // Refused before anything is stored.
        QVERIFY_THROWS_EXCEPTION(
            std::invalid_argument,
            store::changeCredentials(*db, store::SandboxSettingsKey, QString(), QString(), {}));

        const store::CredentialsChange same = store::changeCredentials(
            *db, store::SandboxSettingsKey, QStringLiteral("old-sandbox-id"), QStringLiteral("token-1"), {});
        QCOMPARE(same.grantsDropped, 0);
        const store::CredentialsChange change =
            store::changeCredentials(*db, store::SandboxSettingsKey, QStringLiteral("new-sandbox-id"),
                                     QStringLiteral("token-2"), QStringLiteral("new-secret"));
        QCOMPARE(change.grantsDropped, 1);

        const store::Credentials now = store::readCredentials(*db, store::SandboxSettingsKey);
        QCOMPARE(now.clientId, QStringLiteral("new-sandbox-id"));
        QCOMPARE(now.serverToken, QStringLiteral("token-2"));
        QVERIFY(now.secretSet);
        QCOMPARE(m_store->read(store::referencedKey(oldSecret)), std::nullopt);
        db->narrowSettings(store::SandboxSettingsKey);
        db->openSettings();
        QCOMPARE(db->settings().row->secret, QStringLiteral("new-secret"));

        store::CompanyCursor companies(*db);
        QCOMPARE(companies.count(), 3);
        QCOMPARE(companies.accessToken(), QString()); // made under the old sandbox id
        QVERIFY(companies.grantedAt().isNull());
        companies.next();
        QCOMPARE(companies.accessToken(), QStringLiteral("live-access")); // the live service's, kept
        QCOMPARE(store::readCredentials(*db, store::LiveSettingsKey).secretSet, true);
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (qEnvironmentVariableIsSet("KORVEX_MOVE_AND_DIE"))
        return moveAndDie(qEnvironmentVariableIntValue("KORVEX_MOVE_AND_DIE"));
    TestSecrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_secrets.moc"
