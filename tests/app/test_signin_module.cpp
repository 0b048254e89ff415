// The sign-in window's module: not loaded at start-up, loaded on first use, a clear message when
// it is missing, and the window's own behaviour (modal, maximised, owned, Close and Escape).

#include "api/authorisation.h"
#include "app/main_window.h"
#include "app/message_box.h"
#include "app/signin_window.h"
#include "support/fake_device_facts.h"
#include "support/recording_feedback.h"
#include "webengine_test_main.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

bool engineLoaded() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    return maps.readAll().contains("libQt6WebEngineCore");
}

} // namespace

class TestSignInModule final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    core::FixedClock m_clock{QDateTime(QDate(2024, 5, 1), QTime(10, 0))};
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<api::Session> m_session;
    std::unique_ptr<app::MainWindow> m_window;
    FakeDeviceFacts m_facts;

private Q_SLOTS:
    void initTestCase() {
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir.path()));
        qputenv("KORVEX_API_URL", "http://127.0.0.1:9");
        app::MessageBox::intercept(true);
        m_db = std::make_unique<store::Database>();
        m_session.reset(new api::Session{*m_db, m_clock, false, {}});
        m_window = std::make_unique<app::MainWindow>(*m_session, QStringList{"korvex-vat", "T"}, m_facts);
        m_window->show();
        app::MessageBox::recorded().clear();
    }

    void cleanupTestCase() {
        m_window.reset();
        m_session.reset();
        m_db.reset();
    }

    void startUpLeavesTheEngineUnloaded() { QVERIFY(!engineLoaded()); }

    void missingModuleIsAClearMessage() {
        QTemporaryDir empty;
        qputenv("KORVEX_SIGNIN_DIR", QFile::encodeName(empty.path()));
        RecordingFeedback feedback;
        QVERIFY(app::signInWindowFactory(feedback) == nullptr);
        QCOMPARE(feedback.events, QStringList{"message: The sign-in window cannot be opened: its module "
                                              "(korvex-signin) was not found next to the program. Please "
                                              "reinstall Korvex VAT."});
        QVERIFY(!engineLoaded());
        qunsetenv("KORVEX_SIGNIN_DIR");
    }

    void loadedOnFirstUse() {
        RecordingFeedback feedback;
        app::SignInWindowFactory* factory = app::signInWindowFactory(feedback);
        QVERIFY2(factory != nullptr, qPrintable(feedback.events.join('|')));
        QCOMPARE(app::signInWindowFactory(feedback), factory);
        QVERIFY(engineLoaded());
        QVERIFY(feedback.events.isEmpty());
    }

    /// The window as the user meets it, and the two ways of closing it by hand.
    void closedByHand_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Close button") << false;
        QTest::newRow("Escape") << true;
    }

    void closedByHand() {
        QFETCH(bool, escape);
        RecordingFeedback feedback;
        app::SignInWindowFactory* factory = app::signInWindowFactory(feedback);
        QVERIFY(factory != nullptr);
        std::unique_ptr<api::SignInBrowser> browser = factory->create(m_window.get());
        auto* dialog = dynamic_cast<QDialog*>(browser.get());
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->parentWidget(), m_window.get());

        bool checked = false;
        QTimer::singleShot(10000, dialog, &QDialog::reject); // a failed check below must not hang the test
        QTimer::singleShot(100, dialog, [&] {
            checked = true;
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->isModal());
            QVERIFY(dialog->windowState() & Qt::WindowMaximized);
            auto* close = dialog->findChild<QPushButton*>(QStringLiteral("btnclose"));
            QVERIFY(close != nullptr);
            QCOMPARE(close->text(), QStringLiteral("Close"));
            auto* note = dialog->findChild<QLabel*>(QStringLiteral("lblnote"));
            QVERIFY(note != nullptr);
            QCOMPARE(note->text(), QStringLiteral("This window closes by itself once a token is detected."));
            QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("WebBrowser")) != nullptr);
            if (escape)
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                close->click();
        });
        QStringList titles;
        browser->run(QUrl(QStringLiteral("about:blank")), [&titles](const QString& title) {
            titles << title;
            return false;
        });
        QVERIFY(checked);
        QVERIFY(!dialog->isVisible());
        for (const QString& title : titles)
            QVERIFY(!title.startsWith(QLatin1String("Success"), Qt::CaseInsensitive));
    }
};

KORVEX_APP_TEST_MAIN(TestSignInModule)

#include "test_signin_module.moc"
