// The modules of the sign-in window, of the help viewer, of the network transport and of the workbook
// engine: none of them is
// loaded at start-up, each is loaded on first use, a clear message when one is missing, and the
// sign-in window's own behaviour (modal, maximised, owned, Close and Escape).

#include "api/authorisation.h"
#include "app/dialogs/message_box.h"
#include "app/main_window.h"
#include "app/modules/help_viewer.h"
#include "app/modules/signin_window.h"
#include "app/tabs/help_tab.h"
#include "support/fake_device_facts.h"
#include "support/recording_feedback.h"
#include "template/template_editor.h"
#include "webengine_test_main.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

/// Whether a library whose file name contains name is mapped into this process.
bool libraryLoaded(const char* name) {
    // Reads the process's memory map, where every mapped library's file path appears, and does a
    // plain substring match over the whole text, so any mapped path containing name counts as a
    // match.
    QFile maps(QStringLiteral("/proc/self/maps"));
    // Stopping here keeps an unreadable map from reading as "nothing loaded", which would let
    // every not-loaded check below pass without proving anything.
    if (!maps.open(QIODevice::ReadOnly))
        qFatal("/proc/self/maps cannot be read");
    return maps.readAll().contains(name);
}

bool engineLoaded() {
    return libraryLoaded("libQt6WebEngineCore");
}

// Either the PDF library or the help module counts, so a not-loaded check fails even if only the
// help module was mapped without its PDF dependency.
bool pdfLoaded() {
    return libraryLoaded("libQt6Pdf") || libraryLoaded("korvex-help");
}

} // namespace

// One main window, built once in initTestCase, is shared by every slot. QtTest runs slots in
// declaration order, and a library stays mapped once loaded, so the start-up check must come first
// and the missing-module cases must run before their successful loads.
class TestSignInModule final : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A fixed clock keeps any dates the window works out the same on every run.
    core::FixedClock m_clock{QDateTime(QDate(2024, 5, 1), QTime(10, 0))};
    std::unique_ptr<store::Database> m_db;
    std::unique_ptr<app::Context> m_context;
    std::unique_ptr<app::MainWindow> m_window;
    FakeDeviceFacts m_facts;

private Q_SLOTS:
    void initTestCase() {
        // Set before the database, context and window below are constructed. The API address is a
        // local one, so no real service is reached.
        qputenv("KORVEX_DATA_DIR", QFile::encodeName(m_dir.path()));
        qputenv("KORVEX_API_URL", "http://127.0.0.1:9");
        // Intercepting makes message boxes go into recorded() instead of showing, so later slots
        // can compare their exact text.
        app::MessageBox::intercept(true);
        m_db = std::make_unique<store::Database>();
        m_context = std::make_unique<app::Context>(*m_db, m_clock);
        m_window = std::make_unique<app::MainWindow>(*m_context, QStringList{"korvex-vat", "T"}, m_facts);
        m_window->show();
        // Clears anything start-up produced, so the first comparison sees only its own messages.
        app::MessageBox::recorded().clear();
    }

    // Released in reverse order of construction, because the window was built on the context and
    // the context on the database.
    void cleanupTestCase() {
        m_window.reset();
        m_context.reset();
        m_db.reset();
    }

    void startUpLeavesTheEngineUnloaded() {
        // This positive check shows the map is really being read, so the negative checks below
        // mean something.
        QVERIFY(libraryLoaded("libQt6Widgets")); // the check sees what is loaded
        QVERIFY(!engineLoaded());
        QVERIFY(!libraryLoaded("korvex-signin"));
        QVERIFY(!pdfLoaded());
        QVERIFY(!libraryLoaded("korvex-transport"));
        QVERIFY(!libraryLoaded("korvex-workbook"));
        QVERIFY(!libraryLoaded("liborcus"));
        QVERIFY(!libraryLoaded("libzip"));
    }

    /// The workbook engine: a clear message while its module is missing and nothing else changes;
    /// loaded when the first workbook is read.
    void workbookModuleLoadedOnFirstUse() {
        // The company's box value of 12.5 is checked after the failed load to show that a missing
        // module leaves the data untouched.
        store::CompanyCursor& companies = m_context->companies;
        companies.insert();
        companies.setName(QStringLiteral("Acme Ltd"));
        companies.setWorkbookPath(QStringLiteral(KORVEX_TEST_DATA "/same.xlsx"));
        companies.setBoxValue(1, 12.5);
        companies.post();
        tmpl::TemplateEditor& editor = *m_window->templateEditor();

        QTemporaryDir empty;
        // Pointing the workbook module search at an empty folder is how the missing module is
        // produced.
        qputenv("KORVEX_WORKBOOK_DIR", QFile::encodeName(empty.path()));
        app::MessageBox::recorded().clear();
        editor.loadSpreadsheet();
        QCOMPARE(app::MessageBox::recorded(),
                 QStringList{"The workbook reader cannot be opened: its module (korvex-workbook) was not "
                             "found next to the program. Please reinstall Korvex VAT."});
        QVERIFY(!editor.gotsheet());
        QVERIFY(editor.workbook() == nullptr);
        QCOMPARE(companies.boxValue(1), 12.5);
        QVERIFY(!libraryLoaded("liborcus"));
        // With the override gone, the next load searches the default place and finds the module.
        qunsetenv("KORVEX_WORKBOOK_DIR");

        app::MessageBox::recorded().clear();
        editor.loadSpreadsheet();
        // If the load fails, any recorded messages are shown joined by '|'.
        QVERIFY2(editor.gotsheet(), qPrintable(app::MessageBox::recorded().join('|')));
        QVERIFY(app::MessageBox::recorded().isEmpty());
        QVERIFY(editor.workbook() != nullptr && editor.workbook()->sheetCount() > 0);
        QVERIFY(libraryLoaded("korvex-workbook"));
        QVERIFY(libraryLoaded("liborcus"));
        // Loading the workbook engine must not pull in the browser engine as well.
        QVERIFY(!engineLoaded());
    }

    /// The help viewer's module: a clear message while it is missing, loaded when the guide is shown.
    void helpModuleLoadedOnFirstUse() {
        QTemporaryDir guideFolder;
        {
            // The block ends the painter and then the writer, in reverse declaration order, so the
            // one-page PDF is finished before the tab opens it.
            QPdfWriter writer(guideFolder.filePath(app::HelpTab::documentName()));
            QPainter painter(&writer);
            painter.drawText(100, 100, QStringLiteral("Guide"));
        }
        app::HelpTab tab;
        tab.setFolder(guideFolder.path());

        QTemporaryDir empty;
        qputenv("KORVEX_HELP_DIR", QFile::encodeName(empty.path()));
        RecordingFeedback feedback;
        QVERIFY(!tab.showDocument(feedback));
        QCOMPARE(feedback.events, QStringList{"message: The help viewer cannot be opened: its module "
                                              "(korvex-help) was not found next to the program. Please "
                                              "reinstall Korvex VAT."});
        // A failed show leaves the tab with no pages at all.
        QCOMPARE(tab.pageCount(), 0);
        QVERIFY(!pdfLoaded());
        qunsetenv("KORVEX_HELP_DIR");

        feedback.events.clear();
        QVERIFY(tab.showDocument(feedback));
        QVERIFY(feedback.events.isEmpty());
        QCOMPARE(tab.pageCount(), 1);
        QVERIFY(pdfLoaded());
        // Two calls return the same pointer, so the viewer module is loaded once and then reused.
        QCOMPARE(app::helpViewerFactory(feedback), app::helpViewerFactory(feedback));
        QVERIFY(!engineLoaded());
    }

    void missingModuleIsAClearMessage() {
        QTemporaryDir empty;
        qputenv("KORVEX_SIGNIN_DIR", QFile::encodeName(empty.path()));
        RecordingFeedback feedback;
        // A missing module gives a null factory and a single message, and the test stops there
        // without crashing.
        QVERIFY(app::signInWindowFactory(feedback) == nullptr);
        QCOMPARE(feedback.events, QStringList{"message: The sign-in window cannot be opened: its module "
                                              "(korvex-signin) was not found next to the program. Please "
                                              "reinstall Korvex VAT."});
        QVERIFY(!engineLoaded());
        qunsetenv("KORVEX_SIGNIN_DIR");
    }

    // This runs after the missing-module slot has unset its override. The second call returning
    // the same pointer shows the factory is cached rather than loaded again.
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
        // The window is created with the main window as its parent, which the check of
        // parentWidget below confirms.
        std::unique_ptr<api::SignInBrowser> browser = factory->create(m_window.get());
        auto* dialog = dynamic_cast<QDialog*>(browser.get());
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->parentWidget(), m_window.get());

        bool checked = false;
        // The 10-second reject only matters if the close below never happens, for example when a
        // QVERIFY in the lambda returns early.
        QTimer::singleShot(10000, dialog, &QDialog::reject); // a failed check below must not hang the test
        // run returns only after the dialog closes, as the check of checked after it shows. The
        // inspection is therefore queued to run 100 ms into the dialog's own event loop, while the
        // window is on screen.
        QTimer::singleShot(100, dialog, [&] {
            checked = true;
            QVERIFY(dialog->isVisible());
            QVERIFY(dialog->isModal());
            QCOMPARE(dialog->windowTitle(),
                     QStringLiteral("Grant Authority for Bluebell Florists (VRN 123456782)"));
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
        browser->run(QUrl(QStringLiteral("about:blank")),
                     QStringLiteral("Grant Authority for Bluebell Florists (VRN 123456782)"),
                     [&titles](const QUrl&, const QString& title) {
                         titles << title;
                         return false;
                     });
        // Proves the timer really fired while the window was open, rather than run returning
        // before any check ran.
        QVERIFY(checked);
        QVERIFY(!dialog->isVisible());
        for (const QString& title : titles)
            QVERIFY(!title.startsWith(QLatin1String("Success"), Qt::CaseInsensitive));
    }
};

KORVEX_APP_TEST_MAIN(TestSignInModule)

#include "test_signin_module.moc"
