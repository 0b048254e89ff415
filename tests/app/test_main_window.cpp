/*
 * Qt Test cases that drive the main window through a WindowFixture and check its captions, default
 * dates, layout, tab switching, help guide, accessibility, focus order and Data menu. The fixture
 * supplies the window, its context, a database, a temporary folder and a clock. Most tests build a
 * fresh fixture, pick tabs with selectTab, and then read widgets found by object name or read what
 * app::MessageBox::recorded and app::FileDialog kept. The helpers in the anonymous namespace write
 * PDF guides, put obligation rows into the database and walk the accessibility tree looking for
 * controls without a name.
 */
#include "app_test_main.h"
#include "window_fixture.h"

#include "app/dialogs/file_dialog.h"
#include "app/tabs/companies_tab.h"
#include "app/tabs/help_tab.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/submit_tab.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/header_panel.h"
#include "app/widgets/status_panel.h"
#include "support/recording_feedback.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>

namespace {

/// A real PDF of the given number of pages.
void writePdf(const QString& path, int pages) {
    // The painter begins painting on the writer at construction, and its destructor ends the
    // document, so the file is complete only once the function returns.
    QPdfWriter writer(path);
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        // The writer already holds one page, so a new page is added only between pages; for pages
        // = 3, newPage runs twice.
        if (i > 0)
            writer.newPage();
        painter.drawText(100, 100, QStringLiteral("Page %1").arg(i + 1));
    }
}

// Inserts rows with period keys '18A0', '18A1', … and status 'O' straight into vat_obligations, so
// a test can see whether a tab change empties the table.
void putObligations(WindowFixture& f, int rows) {
    for (int i = 0; i < rows; ++i)
        f.db.exec(
            QStringLiteral("insert into vat_obligations (vo_periodKey, vo_status) values ('18A%1', 'O')")
                .arg(i));
}

/// Interactive roles whose controls a user acts on or reads.
bool interactive(QAccessible::Role role) {
    // StaticText counts as well, so labels are checked too. Table counts, but collectUnnamed does
    // not descend into a table.
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::ComboBox:
    case QAccessible::Table:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
    case QAccessible::Dial:
    case QAccessible::StaticText:
        return true;
    default:
        return false;
    }
}

// Walks the tree depth first from iface and adds the path of each interactive node with a blank
// Name to unnamed. Each step of the path is the object's name followed by its role in hex inside
// brackets. seen is only incremented, so it adds up over several calls. A null interface ends that
// branch.
void collectUnnamed(QAccessibleInterface* iface, const QString& path, QStringList& unnamed, int& seen) {
    if (!iface)
        return;
    const QAccessible::Role role = iface->role();
    QObject* object = iface->object();
    // An interface with no QObject adds an empty name, so its step is just the bracketed role.
    const QString here = path + QLatin1Char('/') + (object ? object->objectName() : QString()) +
                         QStringLiteral("[%1]").arg(int(role), 0, 16);
    if (interactive(role)) {
        ++seen;
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << here;
    }
    // Cells and headers of a grid are named by their content; the grid itself is what is checked.
    if (role == QAccessible::Table)
        return;
    // Children get this node's path as their prefix, so a report shows where in the window the
    // nameless control sits.
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), here, unnamed, seen);
}

} // namespace

// QtTest runs the private slots in declaration order. Each slot ending in _data supplies the rows
// for the slot of the same name without it.
class MainWindowTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void caption_data();
    void caption();
    void defaultDates();
    void layout();
    void firstStartOpensCompanies();
    void firstWindowFitsTheScreen();
    void nextStartOpensWhereTheLastLeft();
    void tabChange_data();
    void tabChange();
    void maximisedByHandRestored();
    void obligationsListEmptiedByTabChange();
    void historyTabEmptiesFiledReturn();
    void helpCannotBeShown_data();
    void helpCannotBeShown();
    void helpReloadedEachTime();
    void helpFindsText();
    void lockedDatabaseEndsTabChange();
    void accessibleNames();
    void companiesTabOrder();
    void boxGridModel();
    void windowSizeIsTheShownWindows();
    void backUpAndRestoreFromTheDataMenu();
};

// Accessibility is switched on once, before any window is built, so accessibleNames and the Data
// menu test get interfaces to query.
void MainWindowTest::initTestCase() {
    QAccessible::setActive(true);
}

// Only an upper-case "T" as the second argument selects test mode. A lower-case "t" behaves like
// no argument and stays live.
void MainWindowTest::caption_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("testMode");
    QTest::newRow("no argument") << QStringList{"korvex-vat"} << "VAT Returns live mode v1.7" << false;
    QTest::newRow("T") << QStringList{"korvex-vat", "T"} << "VAT Returns test mode v1.7" << true;
    QTest::newRow("t") << QStringList{"korvex-vat", "t"} << "VAT Returns live mode v1.7" << false;
}

void MainWindowTest::caption() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, caption);
    QFETCH(bool, testMode);
    // No companies, and the row's argument list is passed as the command line.
    WindowFixture f({}, arguments);
    QCOMPARE(f.window->windowTitle(), caption);
    QCOMPARE(f.context->connection.testMode, testMode);
    // Building the window must show no message box.
    QVERIFY(app::MessageBox::recorded().isEmpty());
}

void MainWindowTest::defaultDates() {
    // Any time of the day: the dates are those of 100 days and 1 day before.
    WindowFixture f({}, {QStringLiteral("korvex-vat")}, QDateTime(QDate(2024, 3, 15), QTime(23, 59, 59)));
    for (const char* name : {"dtfrom", "DateTimePicker1", "DateTimePicker3", "DateTimePicker5"}) {
        auto* picker = f.find<QDateEdit>(name);
        QVERIFY(picker);
        QCOMPARE(picker->date(), QDate(2023, 12, 6));
        QCOMPARE(picker->displayFormat(), QStringLiteral("dd-MM-yyyy"));
    }
    for (const char* name : {"dtto", "DateTimePicker2", "DateTimePicker4", "DateTimePicker6"})
        QCOMPARE(f.find<QDateEdit>(name)->date(), QDate(2024, 3, 14));
    // The shown text follows the dd-MM-yyyy display format checked above.
    QCOMPARE(f.find<QDateEdit>("DateTimePicker1")->text(), QStringLiteral("06-12-2023"));
    // The submit tab's pair is never shown.
    f.selectTab(app::Tab::Submit);
    QVERIFY(!f.find<QDateEdit>("dtfrom")->isVisible());
    QVERIFY(!f.find<QDateEdit>("dtto")->isVisible());
}

void MainWindowTest::layout() {
    WindowFixture f;
    // The status panel is the read-only memo2 and starts empty.
    QCOMPARE(f.window->statusPanel()->objectName(), QStringLiteral("memo2"));
    QVERIFY(f.window->statusPanel()->isReadOnly());
    QCOMPARE(f.window->statusPanel()->toPlainText(), QString());

    auto* grant = f.find<QPushButton>("btnauthorise");
    QCOMPARE(grant->text(), QStringLiteral("Grant Authority"));
    // Two pixels are allowed for the frame between the header and the button.
    QVERIFY2(grant->height() >= f.window->header()->height() - 2, "the button fills the header's height");
    // The button's top-right corner is mapped into window coordinates, and its x must lie within 2
    // pixels of the window's width.
    const QPoint right = grant->mapTo(f.window.get(), QPoint(grant->width(), 0));
    QVERIFY2(f.window->width() - right.x() <= 2, "the button stands at the right edge");

    const QStringList captions = {"Submit VAT return", "VAT return history", "Payments",  "Liabilities",
                                  "Companies",         "Deadlines",          "Templates", "Help"};
    QCOMPARE(f.window->tabs()->count(), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(f.window->tabs()->tabText(i).trimmed(), captions.at(i));
    // Every tab shows at the window's first size on a screen with room for it (the test's screen is
    // smaller, and a window on it is made to fit): none is hidden behind scroll buttons.
    f.window->resize(880, 580);
    // tabRect(7) is the last of the eight tabs. Its right edge must fall inside the bar at
    // 880×580, or the bar would need scroll buttons.
    QTabBar* bar = f.window->tabs()->tabBar();
    QVERIFY2(
        bar->tabRect(7).right() < bar->width(),
        qPrintable(
            QStringLiteral("the last tab ends at %1 of %2").arg(bar->tabRect(7).right()).arg(bar->width())));

    // Each page holds its controls, named and captioned.
    const std::pair<const char*, const char*> buttons[] = {{"btnobligations", "Obligations"},
                                                           {"Button1", "Load VAT"},
                                                           {"btnsubmit", "Submit VAT"},
                                                           {"btnhistory", "History"},
                                                           {"btnview", "View Return"},
                                                           {"btnpayments", "Payments"},
                                                           {"btnliability", "Liabilities"},
                                                           {"Button3", "Load Spreadsheet"},
                                                           {"Button5", "Edit Mode On"},
                                                           {"Button4", "Re-calculate Values"},
                                                           {"butfile", "..."}};
    // find returns null for an unknown name, and QVERIFY2 then reports which name is missing.
    for (const auto& [name, text] : buttons) {
        auto* b = f.find<QPushButton>(name);
        QVERIFY2(b, name);
        QCOMPARE(b->text(), QString::fromLatin1(text));
    }
    // The declaration checkbox and grids are looked up after the Submit tab is shown.
    f.selectTab(app::Tab::Submit);
    auto* declaration = f.find<QCheckBox>("CheckBox1");
    QVERIFY(!declaration->isChecked());
    QVERIFY(declaration->text().startsWith(QStringLiteral("When you submit this VAT information")));
    for (const char* name : {"DBGrid1", "DBGrid2", "DBGrid3", "DBGrid4", "VerticalGrid1", "VerticalGrid2"})
        QVERIFY2(f.find<QTableView>(name), name);
    // These four fields start disabled and edtb1value is read-only.
    for (const char* name : {"edtvalue", "Edtsheet", "edtrow", "edtcol"})
        QVERIFY(!f.find<QLineEdit>(name)->isEnabled());
    QVERIFY(f.find<QLineEdit>("edtb1value")->isReadOnly());
    QVERIFY(f.find<QWidget>("dxSpreadSheet1"));
}

void MainWindowTest::firstStartOpensCompanies() {
    // With no company stored, the window opens on the Companies tab and both header fields are
    // blank.
    WindowFixture f;
    QCOMPARE(f.window->tabs()->currentIndex(), int(app::Tab::Companies));
    QCOMPARE(f.find<QLineEdit>("DBText1")->text(), QString());
    QCOMPARE(f.find<QLineEdit>("DBText2")->text(), QString());
}

/// The first window lies wholly in the room the screen leaves, even when its usual size would not fit
/// (large text makes the room small; the test's screen is smaller than that size).
void MainWindowTest::firstWindowFitsTheScreen() {
    WindowFixture f;
    // availableGeometry leaves out the room that panels and task bars take. frameGeometry includes
    // the window's frame, so the whole outer window must fit.
    const QRect room = f.window->screen()->availableGeometry();
    QVERIFY2(room.contains(f.window->frameGeometry()),
             qPrintable(QStringLiteral("window %1,%2 %3x%4 outside the screen's %5x%6")
                            .arg(f.window->x())
                            .arg(f.window->y())
                            .arg(f.window->width())
                            .arg(f.window->height())
                            .arg(room.width())
                            .arg(room.height())));
    // Every page scrolls rather than push the window past the screen.
    for (int tab = 0; tab <= int(app::Tab::Help); ++tab)
        f.window->page(app::Tab(tab));
    QVERIFY(f.window->minimumSizeHint().width() <= room.width());
    QVERIFY(f.window->minimumSizeHint().height() <= room.height());
}

/// The window's size and place, the tab and the current company are those of the last run.
void MainWindowTest::nextStartOpensWhereTheLastLeft() {
    WindowFixture f({{QStringLiteral("Alpha Ltd"), QStringLiteral("111111162")},
                     {QStringLiteral("Beta Ltd"), QStringLiteral("222222227")},
                     {QStringLiteral("Gamma Ltd"), QStringLiteral("333333389")}});
    // The third company is made current before closing, so the next start must bring it back.
    QVERIFY(f.companies().moveTo(3));
    f.selectTab(app::Tab::Deadlines);
    f.window->setGeometry(40, 30, 620, 450);
    // Closing lets the window save its state. reset destroys it before a second window is built on
    // the same context and facts.
    QVERIFY(f.window->close());
    f.window.reset();

    f.window =
        std::make_unique<app::MainWindow>(*f.context, QStringList{QStringLiteral("korvex-vat")}, f.facts);
    f.window->show();
    QCOMPARE(f.companies().vrn(), QStringLiteral("333333389"));
    QCOMPARE(f.window->tabs()->currentIndex(), int(app::Tab::Deadlines));
    QCOMPARE(f.window->size(), QSize(620, 450));
    QCOMPARE(f.find<QLineEdit>("DBText2")->text(), QStringLiteral("Gamma Ltd"));

    // A company deleted since (by another copy of the program) leaves the first one current.
    f.db.run(QStringLiteral("delete from vat_user where rowid = 3"));
    f.window.reset();
    f.companies().refresh();
    f.window =
        std::make_unique<app::MainWindow>(*f.context, QStringList{QStringLiteral("korvex-vat")}, f.facts);
    QCOMPARE(f.companies().vrn(), QStringLiteral("111111162"));

    // The guide (which loads a module of its own) is not reopened by a start.
    f.window->show();
    // Help is the last tab when the window closes, yet the next start must open on another tab.
    f.selectTab(app::Tab::Help);
    QVERIFY(f.window->close());
    f.window.reset();
    f.window =
        std::make_unique<app::MainWindow>(*f.context, QStringList{QStringLiteral("korvex-vat")}, f.facts);
    QVERIFY(f.window->tabs()->currentIndex() != int(app::Tab::Help));
}

// Every tab except Deadlines is a row.
void MainWindowTest::tabChange_data() {
    QTest::addColumn<int>("tab");
    QTest::newRow("submit") << int(app::Tab::Submit);
    QTest::newRow("history") << int(app::Tab::History);
    QTest::newRow("payments") << int(app::Tab::Payments);
    QTest::newRow("liabilities") << int(app::Tab::Liabilities);
    QTest::newRow("companies") << int(app::Tab::Companies);
    QTest::newRow("templates") << int(app::Tab::Templates);
    QTest::newRow("help") << int(app::Tab::Help);
}

void MainWindowTest::tabChange() {
    QFETCH(int, tab);
    WindowFixture f;
    // A readable one-page guide is written, so going to Help shows no message box and the check at
    // the end holds for every row.
    writePdf(f.dir.filePath(app::HelpTab::documentName()), 1);
    f.window->helpTab()->setFolder(f.dir.path());
    // Start from a maximised window, or from a normal one when going to Templates.
    f.selectTab(tab == int(app::Tab::Templates) ? app::Tab::Payments : app::Tab::Templates);
    QCOMPARE(f.window->isMaximized(), tab != int(app::Tab::Templates));

    // Two obligation rows and a failed status line with its failure look are set up. Changing tab
    // must undo all of this.
    putObligations(f, 2);
    app::StatusPanel* panel = f.window->statusPanel();
    panel->addLine(QStringLiteral("Failed with status 400 Bad Request"));
    panel->showFailure();

    f.selectTab(app::Tab(tab));
    QCOMPARE(f.window->tabs()->currentIndex(), tab);
    // The rows are deleted from the table, not only hidden from a grid.
    QCOMPARE(f.count(QStringLiteral("vat_obligations")), 0);
    QCOMPARE(panel->toPlainText(), QString());
    QVERIFY(!panel->failureLook());
    // After the reset, the panel's colours are back to black text on white.
    QCOMPARE(panel->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(panel->palette().color(QPalette::Text), QColor(Qt::black));
    QCOMPARE(f.window->isMaximized(), tab == int(app::Tab::Templates));
    QVERIFY2(app::MessageBox::recorded().isEmpty(), qPrintable(app::MessageBox::recorded().join(u'|')));
}

// A window the user maximised is made normal by a tab other than Templates, and a minimised one is
// shown again.
void MainWindowTest::maximisedByHandRestored() {
    WindowFixture f;
    f.window->showMaximized();
    f.selectTab(app::Tab::Payments);
    QVERIFY(!f.window->isMaximized());
    f.window->showMinimized();
    f.selectTab(app::Tab::Liabilities);
    QVERIFY(!f.window->isMinimized());
}

void MainWindowTest::obligationsListEmptiedByTabChange() {
    WindowFixture f;
    f.selectTab(app::Tab::Submit);
    putObligations(f, 3);
    // The grid shows due dates and hides the period key column.
    auto* grid = f.window->submitTab()->obligations();
    f.context->openObligations.refresh();
    QCOMPARE(grid->model()->rowCount(), 3);
    QVERIFY(!grid->isColumnHidden(store::ObligationList::columnOf(QStringLiteral("vo_due"))));
    QVERIFY(grid->isColumnHidden(store::ObligationList::columnOf(QStringLiteral("vo_periodKey"))));

    // Going away and back to Submit empties the grid.
    f.selectTab(app::Tab::Templates);
    f.selectTab(app::Tab::Submit);
    QCOMPARE(grid->model()->rowCount(), 0);
}

void MainWindowTest::historyTabEmptiesFiledReturn() {
    WindowFixture f;
    app::HistoryTab* history = f.window->historyTab();
    // A filed return with three values and two fulfilled obligations are in place. Choosing
    // History empties both.
    history->filedReturn()->boxes()->setValues({"1,234.50", "0.00", "1,234.50"});
    putObligations(f, 2);
    f.context->fulfilledObligations.refresh();
    QCOMPARE(history->obligations()->model()->rowCount(), 2);

    f.selectTab(app::Tab::History);
    QVERIFY(history->filedReturn()->boxes()->isEmpty());
    QCOMPARE(history->filedReturn()->model()->index(0, 1).data().toString(), QString());
    QCOMPARE(history->obligations()->model()->rowCount(), 0);
}

void MainWindowTest::helpCannotBeShown_data() {
    // An empty content means no file is written at all.
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << QStringLiteral("help file does not exist");
    // The bytes start like a PDF header but hold no document, so loading fails with a different
    // message than a missing file.
    QTest::newRow("not a PDF") << QByteArray("%PDF-1.4 this is no document")
                               << QStringLiteral("problem with help");
}

void MainWindowTest::helpCannotBeShown() {
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    WindowFixture f;
    if (!content.isEmpty()) {
        QFile file(f.dir.filePath(app::HelpTab::documentName()));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    f.window->helpTab()->setFolder(f.dir.path());
    f.selectTab(app::Tab::Templates);
    // Templates maximises the window, so the check at 381 shows that a failed guide load does not
    // make it normal.
    QVERIFY(f.window->isMaximized());
    f.selectTab(app::Tab::Help);
    QCOMPARE(app::MessageBox::recorded(), QStringList{message});
    QVERIFY2(f.window->isMaximized(), "a window that was maximised stays maximised");
    // After a failure no pages are kept.
    QCOMPARE(f.window->helpTab()->pageCount(), 0);
}

// The guide is read again each time Help is chosen, so a file replaced on disk shows its new page
// count.
void MainWindowTest::helpReloadedEachTime() {
    WindowFixture f;
    const QString path = f.dir.filePath(app::HelpTab::documentName());
    writePdf(path, 1);
    f.window->helpTab()->setFolder(f.dir.path());
    f.selectTab(app::Tab::Help);
    QCOMPARE(f.window->helpTab()->pageCount(), 1);

    f.selectTab(app::Tab::Companies);
    QVERIFY(QFile::remove(path));
    writePdf(path, 3);
    f.selectTab(app::Tab::Help);
    QCOMPARE(f.window->helpTab()->pageCount(), 3);

    // Gone while the program runs: said so, and the old pages are not shown as if current.
    f.selectTab(app::Tab::Companies);
    // Removing the file between visits makes the next visit report the missing file instead of
    // keeping the three old pages.
    QVERIFY(QFile::remove(path));
    f.selectTab(app::Tab::Help);
    QCOMPARE(app::MessageBox::recorded(), QStringList{QStringLiteral("help file does not exist")});

    // The program's own folder is where the guide is looked for by default.
    app::HelpTab fresh;
    QCOMPARE(fresh.folder(), QCoreApplication::applicationDirPath());
}

/// Ctrl+F reaches the find box; Enter goes from place to place (Shift+Enter back), round at the
/// ends; the guide as a web page is looked for beside the PDF.
void MainWindowTest::helpFindsText() {
    WindowFixture f;
    writePdf(f.dir.filePath(app::HelpTab::documentName()), 3);
    app::HelpTab* help = f.window->helpTab();
    help->setFolder(f.dir.path());
    f.selectTab(app::Tab::Help);
    QCOMPARE(help->pageCount(), 3);
    // The window must be active so the key clicks below reach the widget with focus.
    f.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // On another tab, Ctrl+F is not the guide's.
    f.selectTab(app::Tab::Companies);
    auto* companySearch = f.find<QLineEdit>("edsearch");
    companySearch->setFocus();
    // On the Companies tab, Ctrl+F must leave the focus in the company search box.
    QTest::keyClick(companySearch, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(companySearch->hasFocus());
    f.selectTab(app::Tab::Help);
    // Right after the tab was chosen (the focus on its caption), Ctrl+F reaches the find box.
    QTabBar* captions = f.window->tabs()->tabBar();
    captions->setFocus();
    QTest::keyClick(captions, Qt::Key_F, Qt::ControlModifier);
    QVERIFY(help->findBox()->hasFocus());
    QCOMPARE(help->findBox()->accessibleName(), QStringLiteral("Find in help"));

    QTest::keyClicks(help->findBox(), QStringLiteral("PAGE"));
    // "PAGE" matches once on each of the three pages, with case ignored. Return goes 1 then 2.
    // Shift+Return goes back to 1 and then wraps to 3. Return wraps forward to 1.
    const QStringList steps = {"Return", "Return", "Shift+Return", "Shift+Return", "Return"};
    QStringList seen;
    for (const QString& step : steps) {
        QTest::keyClick(help->findBox(), Qt::Key_Return,
                        step.startsWith(QLatin1String("Shift")) ? Qt::ShiftModifier : Qt::NoModifier);
        seen << help->findStatus();
    }
    QCOMPARE(seen, (QStringList{"1 of 3, page 1", "2 of 3, page 2", "1 of 3, page 1", "3 of 3, page 3",
                                "1 of 3, page 1"}));
    // A screen reader hears the result as the label's name.
    auto* result = help->findChild<QLabel*>(QStringLiteral("lbhelpfound"));
    QCOMPARE(result->accessibleName(), QStringLiteral("Search result: 1 of 3, page 1"));
    help->findBox()->clear();
    // "Page 2" matches only the second page, so the count is 1 of 1.
    QTest::keyClicks(help->findBox(), QStringLiteral("Page 2"));
    QTest::keyClick(help->findBox(), Qt::Key_Return);
    QCOMPARE(help->findStatus(), QStringLiteral("1 of 1, page 2"));
    help->findBox()->clear();
    QTest::keyClicks(help->findBox(), QStringLiteral("nowhere"));
    QTest::keyClick(help->findBox(), Qt::Key_Return);
    QCOMPARE(help->findStatus(), QStringLiteral("Not found"));

    // The web page is looked for in the same folder as the PDF.
    QCOMPARE(help->webPagePath(), f.dir.filePath(QStringLiteral("MTDKorvexVAThelpFINISH.html")));
    RecordingFeedback feedback;
    // With no web page present, openWebPage returns false and reports exactly one message through
    // the feedback.
    QVERIFY(!help->openWebPage(feedback));
    QCOMPARE(feedback.events,
             QStringList{QStringLiteral("message: The guide's web page is missing: ") + help->webPagePath()});
}

void MainWindowTest::lockedDatabaseEndsTabChange() {
    WindowFixture f;
    // A busy timeout of zero makes the locked database fail at once instead of waiting.
    f.db.setBusyTimeoutMs(0);
    f.window->statusPanel()->showFailure();
    // Another connection holds a write lock on the same file, so the tab change's database step
    // fails.
    WriteLock lock(f.db.path());
    QVERIFY(lock.held);
    f.selectTab(app::Tab::Templates);
    // Exactly one message is shown, and it names the lock.
    QCOMPARE(app::MessageBox::recorded().size(), 1);
    QVERIFY2(app::MessageBox::recorded().first().contains(QStringLiteral("locked")),
             qPrintable(app::MessageBox::recorded().first()));
    QVERIFY(!f.window->statusPanel()->failureLook()); // the reset ran before the failing step
    QVERIFY2(!f.window->isMaximized(), "the steps after the error do not run");
}

// Only tabs 0 to 6 are walked, so Help is left out.
void MainWindowTest::accessibleNames() {
    WindowFixture f({{QStringLiteral("Alpha Ltd"), QStringLiteral("111")}});
    int seen = 0;
    QStringList unnamed;
    for (int tab = 0; tab < 7; ++tab) {
        f.selectTab(app::Tab(tab));
        collectUnnamed(QAccessible::queryAccessibleInterface(f.window.get()), QString(), unnamed, seen);
    }
    // Controls outside the pages, such as the header and status panel, are visited on each of the
    // seven walks, so duplicates are dropped.
    unnamed.removeDuplicates();
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
    // More than 280 interactive nodes over seven walks shows that the walk went down into each
    // page.
    QVERIFY2(seen > 7 * 40, qPrintable(QString::number(seen))); // the walk reached the pages' controls

    // The walk does find a control that has no name.
    auto* stray = new QToolButton(f.window->companiesTab());
    stray->setObjectName(QStringLiteral("stray"));
    stray->show();
    unnamed.clear();
    collectUnnamed(QAccessible::queryAccessibleInterface(f.window.get()), QString(), unnamed, seen);
    QCOMPARE(unnamed.size(), 1);
    QVERIFY(unnamed.first().contains(QStringLiteral("/stray[")));
    delete stray;

    // A field is named by its label, which is its buddy.
    auto* name = f.find<QLineEdit>("DBEdit1");
    QCOMPARE(QAccessible::queryAccessibleInterface(name)->text(QAccessible::Name),
             QStringLiteral("Company Name"));
}

void MainWindowTest::companiesTabOrder() {
    WindowFixture f({{QStringLiteral("Alpha Ltd"), QStringLiteral("111")},
                     {QStringLiteral("Beta Ltd"), QStringLiteral("222")}});
    // The Payments page is built first, per the comment on the next line.
    f.window->resize(880, 580);      // the first size: every tab's caption fits, no scroll buttons
    f.selectTab(app::Tab::Payments); // built before the page below, which comes after it in the tabs
    f.selectTab(app::Tab::Companies);
    QWidget* start = f.find<QWidget>("DBText1");
    QStringList order;
    QWidget* w = start;
    // Follows nextInFocusChain from DBText1 and keeps the widgets that Tab can reach: visible,
    // enabled and without a focus proxy. It stops back at the start or at 50 entries, so a chain
    // that never closes cannot loop forever.
    do {
        // A widget with a focus proxy passes focus on, so only the proxy appears in the order.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled() && !w->focusProxy())
            order << w->objectName();
        w = w->nextInFocusChain();
    } while (w != start && order.size() < 50);
    // The expected order runs through the header, then the tab bar, then the Companies page, and
    // ends with the status panel.
    QCOMPARE(order, (QStringList{"DBText1",     "DBText2",     "btnauthorise", "qt_tabwidget_tabbar",
                                 "edsearch",    "lbcompanies", "nbNext",       "nbInsert",
                                 "nbDelete",    "nbEdit",      "DBEdit1",      "DBEdit2",
                                 "DBEdit3",     "butfile",     "edregistered", "cmbagent",
                                 "edagentname", "edagentarn",  "btnsaveagent", "memo2"}));
}

void MainWindowTest::boxGridModel() {
    // The pending return has nine box captions. The tester checks the model's consistency on every
    // change that follows.
    app::BoxGridModel model(app::pendingReturnCaptions());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 9);
    QCOMPARE(
        model.index(7, 0).data().toString(),
        QStringLiteral("8. Total value of  supplies of goods  excluding any VAT, to other EU member states"));
    // Two values fill the first two rows, and the remaining rows stay empty.
    model.setValues({"1,000.12", "0.00"});
    QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("1,000.12"));
    QCOMPARE(model.index(8, 1).data().toString(), QString());
    model.clear();
    QVERIFY(model.isEmpty());
    QCOMPARE(model.index(0, 1).data().toString(), QString());
    // Value cells cannot be edited.
    QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
}

// Gov-Client-Window-Size carries the outer size of the window as it is on the screen, not the size
// it had while start-up built it.
void MainWindowTest::windowSizeIsTheShownWindows() {
    WindowFixture f;
    // The window must be exposed before its frame geometry reflects what is on screen.
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    // This reads the window size value kept in the connection's fraud data.
    const auto sent = [&] { return f.context->connection.fraud.windowSize; };
    const auto outer = [&] {
        const QSize size = f.window->frameGeometry().size();
        return QStringLiteral("width=%1&height=%2").arg(size.width()).arg(size.height());
    };
    QCOMPARE(sent(), outer());
    f.window->resize(1000, 700);
    // QTRY_COMPARE waits until the resize has reached the window.
    QTRY_COMPARE(f.window->size(), QSize(1000, 700));
    QCOMPARE(sent(), outer());
    // A width of 1000 plus the frame gives an outer width in the range starting with 10 (1000 to
    // 1099), so the value must start with "width=10".
    QVERIFY(sent().startsWith(QStringLiteral("width=10")));
}

/// The Data menu backs the data file up without its grants and restores such a backup: named for
/// screen readers, reached from the keyboard, and everything the window shows reread after a restore.
void MainWindowTest::backUpAndRestoreFromTheDataMenu() {
    WindowFixture f({{QStringLiteral("Alpha Ltd"), QStringLiteral("123456782")},
                     {QStringLiteral("Beta Ltd"), QStringLiteral("987654321")}});
    // Alpha gets an access token and a refresh token, which the backup must leave out.
    f.db.run(QStringLiteral("update vat_user set vu_access_token = 'alpha-access-2f7c9e', vu_refreshToken = "
                            "'alpha-refresh-8d3b1a' where vu_company = 'Alpha Ltd'"));
    // Intercepted file dialogs take their answers from nextFiles. With nothing queued, the choice
    // counts as cancelled.
    app::FileDialog::intercept(true);
    QTemporaryDir elsewhere;

    auto* menu = f.window->findChild<QMenu*>(QStringLiteral("menuData"));
    QVERIFY(menu);
    // The ampersand marks D as the menu's mnemonic.
    QCOMPARE(menu->title(), QStringLiteral("&Data")); // Alt+D opens it
    QVERIFY(f.window->menuBar()->actions().contains(menu->menuAction()));
    auto* backUp = f.window->findChild<QAction*>(QStringLiteral("actBackUp"));
    auto* restore = f.window->findChild<QAction*>(QStringLiteral("actRestore"));
    QVERIFY(backUp && restore);
    QCOMPARE(menu->actions(), (QList<QAction*>{backUp, restore}));
    QAccessibleInterface* items = QAccessible::queryAccessibleInterface(menu);
    QCOMPARE(items->childCount(), 2);
    QCOMPARE(items->child(0)->text(QAccessible::Name), QStringLiteral("Back Up Data…"));
    QCOMPARE(items->child(1)->text(QAccessible::Name), QStringLiteral("Restore…"));

    // Cancelled file choices do nothing.
    backUp->trigger();
    restore->trigger();
    QCOMPARE(app::MessageBox::recorded(), QStringList{});

    // The backup goes into a separate temporary folder, away from the fixture's data file.
    const QString backup = elsewhere.filePath(QStringLiteral("office.sdb"));
    app::FileDialog::nextFiles().push_back(backup);
    backUp->trigger();
    QCOMPARE(app::FileDialog::offeredFilters().last(),
             QStringLiteral("Korvex VAT backups (*.sdb);;All files (*)"));
    QCOMPARE(app::MessageBox::recorded().size(), 1);
    QVERIFY(app::MessageBox::recorded().first().startsWith("The data was backed up to " + backup + ". "));
    QFile copy(backup);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    const QByteArray bytes = copy.readAll();
    QVERIFY(!bytes.isEmpty());
    // Neither token's text may appear anywhere in the backup's bytes.
    QVERIFY(!bytes.contains("alpha-access-2f7c9e"));
    QVERIFY(!bytes.contains("alpha-refresh-8d3b1a"));

    // A company added after the backup is gone once it is restored; the list and header follow.
    f.db.run(QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('Gamma Ltd', '111111111')"));
    f.companies().refresh();
    QCOMPARE(f.companies().count(), 3);
    // The recorded messages are cleared so that only the restore's messages are counted.
    app::MessageBox::recorded().clear();
    app::FileDialog::nextFiles().push_back(backup);
    restore->trigger();
    const QStringList said = app::MessageBox::recorded();
    QCOMPARE(said.size(), 2);
    // The first message asks to confirm the restore. The second lists every company that now needs
    // a new grant.
    QVERIFY(said.at(0).startsWith("Restore the data from " + backup + "?"));
    QVERIFY2(
        said.at(1).endsWith(QStringLiteral("These companies need a new sign-in with \"Grant Authority\": "
                                           "Alpha Ltd (VRN 123456782), Beta Ltd (VRN 987654321).")),
        qPrintable(said.at(1)));
    QCOMPARE(f.companies().count(), 2);
    QCOMPARE(f.find<QLineEdit>("DBText2")->text(), f.companies().name());
    // The current company has no access token after the restore.
    QVERIFY(f.companies().accessToken().isEmpty());
    // The data file as it was before the restore is kept beside it, named with a suffix taken from
    // the fixture's clock.
    QCOMPARE(QDir(f.dir.path()).entryList({QStringLiteral("mtdvat.sdb.before-restore-*")}),
             QStringList{QStringLiteral("mtdvat.sdb.before-restore-20240315-103000")});
    // Interception is turned off so later tests get real file dialogs.
    app::FileDialog::intercept(false);
}

// The class is declared in this source file with Q_OBJECT, so the moc output included below has to
// come after it.
KORVEX_APP_TEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
