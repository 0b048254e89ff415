// Where a run keeps its secrets: the desktop's store when it answers; without one, the user's choice,
// asked once per data folder and honoured from then on.

#include "app/secret_place.h"
#include "app_test_main.h"
#include "store/desktop_secret_store.h"

#include <QTemporaryDir>

class TestSecretPlace final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choiceAskedOncePerDataFolder() {
        QTemporaryDir folder;
        QTemporaryDir otherFolder;
        store::Preferences preferences(folder.path());
        QStringList asked;
        bool answer = false;
        const auto ask = [&](const QString& question) {
            asked << question;
            return answer;
        };

        // A store that answers is used without a question.
        QCOMPARE(app::chooseSecretPlace(QString(), preferences, ask), app::SecretPlace::DesktopStore);
        QCOMPARE(asked.size(), 0);

        // None: quitting is not remembered, so the question comes again at the next start.
        QCOMPARE(app::chooseSecretPlace(QStringLiteral("no Secret Service"), preferences, ask),
                 app::SecretPlace::Stop);
        QCOMPARE(asked.size(), 1);
        QVERIFY(
            asked.at(0).startsWith(QLatin1String("This desktop has no secret store that answers (no Secret "
                                                 "Service).")));
        answer = true;
        QCOMPARE(app::chooseSecretPlace(QStringLiteral("no Secret Service"), preferences, ask),
                 app::SecretPlace::DataFile);
        QCOMPARE(asked.size(), 2);

        // Kept in the data file from now on, without asking, also by a later run (a new reading of the
        // folder's preferences); another data folder is asked for itself.
        store::Preferences later(folder.path());
        QCOMPARE(app::chooseSecretPlace(QStringLiteral("no Secret Service"), later, ask),
                 app::SecretPlace::DataFile);
        QCOMPARE(asked.size(), 2);
        store::Preferences other(otherFolder.path());
        answer = false;
        QCOMPARE(app::chooseSecretPlace(QStringLiteral("no Secret Service"), other, ask),
                 app::SecretPlace::Stop);
        QCOMPARE(asked.size(), 3);
        // A store that answers again is used, whatever was chosen without one.
        QCOMPARE(app::chooseSecretPlace(QString(), later, ask), app::SecretPlace::DesktopStore);
    }

    /// With no session bus to reach a store through, the desktop's store says why it cannot be used.
    void noBusNoStore() {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/korvex-test-bus");
        const QString why = store::DesktopSecretStore::unavailableReason();
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        QVERIFY(!why.isEmpty());
    }
};

KORVEX_APP_TEST_MAIN(TestSecretPlace)
#include "test_secret_place.moc"
