/*
 * Tests for the Companies tab, driven through the window: the seven navigator buttons move a
 * store::CompanyCursor between browsing, adding and editing, and the tests check the enabled
 * buttons, the cursor's state and position and the rows in the database. Each test builds a
 * WindowFixture from company rows, finds widgets by object name, clicks or types into them, then
 * reads back fields, list and header, or runs SQL through the fixture. Message boxes are scripted:
 * answers() and choices() are queued before the action that asks, and recorded() holds every text
 * shown, compared exactly. Other tests cover the search list, the lengths and text that fields
 * accept, a locked database, the loaded workbook, the wait cursor and agents.
 */
#include "app_test_main.h"
#include "window_fixture.h"

#include "app/tabs/companies_tab.h"
#include "app/tabs/templates_tab.h"
#include "app/widgets/company_list.h"
#include "store/agents.h"
#include "template/template_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QTemporaryDir>
#include <QToolButton>

#include <sqlite3.h>

using State = store::CompanyCursor::State;

namespace {

// Object names in navigator order, prior to cancel. Index i matches app::CompaniesTab::Button(i),
// as navigatorHints checks, and gives the digit order of enabledButtons.
const char* const buttonNames[] = {"nbPrior", "nbNext", "nbInsert", "nbDelete",
                                   "nbEdit",  "nbPost", "nbCancel"};

/// The navigator's enabled buttons as seven digits, prior to cancel.
QString enabledButtons(const WindowFixture& f) {
    // Example: on the first of three companies while browsing, prior, post and cancel are off and
    // the rest on, giving "0111100".
    QString mask;
    for (const char* name : buttonNames)
        mask += f.find<QToolButton>(name)->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
    return mask;
}

// A missing or disabled button fails the test instead of a click that does nothing. QVERIFY
// returns only from this helper, so a caller that goes on clicking must check
// QTest::currentTestFailed(), as transitions does.
void click(const WindowFixture& f, const char* name) {
    QToolButton* b = f.find<QToolButton>(name);
    QVERIFY(b);
    QVERIFY2(b->isEnabled(), name);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Alpha, Beta, Gamma in this order. Tests expect Alpha to be current at start and to have rowid 1.
CompanyRows threeCompanies() {
    return {{QStringLiteral("Alpha Ltd"), QStringLiteral("111111162")},
            {QStringLiteral("Beta Ltd"), QStringLiteral("222222227")},
            {QStringLiteral("Gamma Ltd"), QStringLiteral("333333389")}};
}

} // namespace

class CompaniesTabTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void navigatorHints();
    void transitions_data();
    void transitions();
    void typingRefusedWhileBrowsing();
    void unsavedChangeAskedBeforeLeaving_data();
    void unsavedChangeAskedBeforeLeaving();
    void listFindsAndChooses();
    void untouchedNewRowDroppedOnMove();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void sameRegistrationNumberTwice();
    void saveChecksTheDetails();
    void textStoredExactly();
    void overlongTextRefusedWhole();
    void failedSaveKeepsTheEdit();
    void headerFollowsCurrentCompany();
    void anotherCompanyDropsTheSpreadsheet();
    void busyCursorWhileStoring();
    void agentsAndWhoFiles();
};

// Each button's tooltip and accessible name are the same hint, and the tab returns the same button
// for the matching Button value.
void CompaniesTabTest::navigatorHints() {
    WindowFixture f;
    const char* hints[] = {"Prior company", "Next company", "Add a company", "Delete Company",
                           "Edit Details",  "Save Details", "Cancel Edit"};
    auto* companies = f.window->companiesTab();
    for (int i = 0; i < 7; ++i) {
        QToolButton* b = f.find<QToolButton>(buttonNames[i]);
        QVERIFY(b);
        QCOMPARE(b->toolTip(), QString::fromLatin1(hints[i]));
        QCOMPARE(b->accessibleName(), QString::fromLatin1(hints[i]));
        // The cast relies on the Button enum following the order of buttonNames.
        QCOMPARE(companies->navigatorButton(app::CompaniesTab::Button(i)), b);
    }
    // Left to right in the stated order.
    for (int i = 1; i < 7; ++i)
        QVERIFY(f.find<QToolButton>(buttonNames[i - 1])->x() < f.find<QToolButton>(buttonNames[i])->x());
}

// position is -1 when there is no current row. stored is the row count of vat_user after the
// clicks.
void CompaniesTabTest::transitions_data() {
    QTest::addColumn<int>("companies");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("enabled"); // prior next insert delete edit post cancel
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("stored");

    // Converts a cursor state to the int the data column holds.
    const auto S = [](State s) { return int(s); };
    const QStringList none;
    // With no company, only insert is enabled.
    QTest::newRow("empty list") << 0 << none << "0010000" << S(State::Browsing) << -1 << 0;
    QTest::newRow("empty, add") << 0 << QStringList{"nbInsert"} << "0010011" << S(State::Adding) << 0 << 0;
    QTest::newRow("empty, add, cancel")
        << 0 << QStringList{"nbInsert", "nbCancel"} << "0010000" << S(State::Browsing) << -1 << 0;
    QTest::newRow("first of three") << 3 << none << "0111100" << S(State::Browsing) << 0 << 3;
    QTest::newRow("middle") << 3 << QStringList{"nbNext"} << "1111100" << S(State::Browsing) << 1 << 3;
    QTest::newRow("last") << 3 << QStringList{"nbNext", "nbNext"} << "1011100" << S(State::Browsing) << 2
                          << 3;
    QTest::newRow("back to first") << 3 << QStringList{"nbNext", "nbPrior"} << "0111100" << S(State::Browsing)
                                   << 0 << 3;
    QTest::newRow("edit") << 3 << QStringList{"nbEdit"} << "0110011" << S(State::Editing) << 0 << 3;
    QTest::newRow("edit, save") << 3 << QStringList{"nbEdit", "nbPost"} << "0111100" << S(State::Browsing)
                                << 0 << 3;
    QTest::newRow("edit, cancel") << 3 << QStringList{"nbEdit", "nbCancel"} << "0111100" << S(State::Browsing)
                                  << 0 << 3;
    QTest::newRow("edit, next") << 3 << QStringList{"nbEdit", "nbNext"} << "1111100" << S(State::Browsing)
                                << 1 << 3;
    // A new row sits after the three at position 3, so prior is enabled and next is not.
    QTest::newRow("add to three") << 3 << QStringList{"nbInsert"} << "1010011" << S(State::Adding) << 3 << 3;
    QTest::newRow("add, cancel: the company current before is current again")
        << 3 << QStringList{"nbInsert", "nbCancel"} << "0111100" << S(State::Browsing) << 0 << 3;
    QTest::newRow("middle, add, cancel")
        << 3 << QStringList{"nbNext", "nbInsert", "nbCancel"} << "1111100" << S(State::Browsing) << 1 << 3;
    // A second insert while already adding still returns, on cancel, to the company current before
    // the first one.
    QTest::newRow("middle, add twice, cancel")
        << 3 << QStringList{"nbNext", "nbInsert", "nbInsert", "nbCancel"} << "1111100" << S(State::Browsing)
        << 1 << 3;
    // Without a name the save is refused: the cursor stays adding and nothing is stored. The
    // refusal is the one message the last check allows.
    QTest::newRow("add, save: refused without a name")
        << 3 << QStringList{"nbInsert", "nbPost"} << "1010011" << S(State::Adding) << 3 << 3;
    // Deleting the company at position 2 makes position 1 current and leaves two rows.
    QTest::newRow("delete the last") << 3 << QStringList{"nbNext", "nbNext", "nbDelete"} << "1011100"
                                     << S(State::Browsing) << 1 << 2;
    // Deleting the only company leaves no current row, as with an empty list.
    QTest::newRow("delete the only one")
        << 1 << QStringList{"nbDelete"} << "0010000" << S(State::Browsing) << -1 << 0;
}

void CompaniesTabTest::transitions() {
    QFETCH(int, companies);
    QFETCH(QStringList, clicks);
    QFETCH(QString, enabled);
    QFETCH(int, state);
    QFETCH(int, position);
    QFETCH(int, stored);

    // mid(0, n) takes the first n of the three companies, down to none.
    WindowFixture f(threeCompanies().mid(0, companies));
    f.window->tabs()->setCurrentWidget(f.window->companiesTab());
    // Each click is checked before the next, so a disabled button ends the row here with its
    // failure.
    for (const QString& name : clicks) {
        click(f, name.toLatin1().constData());
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(enabledButtons(f), enabled);
    QCOMPARE(int(f.companies().state()), state);
    QCOMPARE(f.companies().position(), position);
    QCOMPARE(f.count(QStringLiteral("vat_user")), stored);
    // The fields take typing exactly while a company is edited or added.
    const bool editing = State(state) != State::Browsing;
    for (const char* name : {"DBEdit1", "DBEdit2", "DBEdit3"})
        QCOMPARE(f.find<QLineEdit>(name)->isReadOnly(), !editing);
    QVERIFY(app::MessageBox::recorded().size() <= 1); // at most the delete question
}

// While browsing, typed keys and Backspace change neither the field nor the cursor's value, and
// the cursor does not switch to editing.
void CompaniesTabTest::typingRefusedWhileBrowsing() {
    WindowFixture f(threeCompanies());
    f.window->tabs()->setCurrentWidget(f.window->companiesTab());
    auto* name = f.find<QLineEdit>("DBEdit1");
    QCOMPARE(name->text(), QStringLiteral("Alpha Ltd"));
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral("XYZ"));
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(name->text(), QStringLiteral("Alpha Ltd"));
    QCOMPARE(f.companies().state(), State::Browsing);
    QCOMPARE(f.companies().value(QStringLiteral("vu_company")).toString(), QStringLiteral("Alpha Ltd"));
}

namespace {
/// The ways of leaving a company the user is editing.
enum class Leave { Next, ListPick, OtherTab, CloseWindow };
} // namespace

// Four ways of leaving times four outcomes gives sixteen rows, named such as "tab, discard".
void CompaniesTabTest::unsavedChangeAskedBeforeLeaving_data() {
    using Choice = app::MessageBox::Choice;
    QTest::addColumn<Leave>("way");
    QTest::addColumn<QString>("vrn"); // typed over the VRN; empty leaves it
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<QString>("stored"); // the name stored afterwards
    QTest::addColumn<bool>("left");
    const std::pair<const char*, Leave> ways[] = {{"next", Leave::Next},
                                                  {"list", Leave::ListPick},
                                                  {"tab", Leave::OtherTab},
                                                  {"close", Leave::CloseWindow}};
    // Save stores the typed name and leaves; Discard leaves with the old name kept; Cancel stays.
    for (const auto& [label, way] : ways) {
        QTest::addRow("%s, save", label) << way << QString() << Choice::Save << "Alpha Trading Ltd" << true;
        QTest::addRow("%s, discard", label) << way << QString() << Choice::Discard << "Alpha Ltd" << true;
        QTest::addRow("%s, cancel", label) << way << QString() << Choice::Cancel << "Alpha Ltd" << false;
        // Saving on the way out checks the details as "Save Details" does: a bad VRN keeps the user.
        QTest::addRow("%s, save refused", label) << way << "123" << Choice::Save << "Alpha Ltd" << false;
    }
}

/// A change not yet saved is never stored unchecked nor dropped unasked: moving to another company
/// (navigator or list), another tab or closing asks whether to save it, discard it or stay.
void CompaniesTabTest::unsavedChangeAskedBeforeLeaving() {
    // vrn, when set, is typed over the VRN field after the name.
    QFETCH(Leave, way);
    QFETCH(QString, vrn);
    QFETCH(app::MessageBox::Choice, choice);
    QFETCH(QString, stored);
    QFETCH(bool, left);
    WindowFixture f(threeCompanies());
    f.selectTab(app::Tab::Companies);
    click(f, "nbEdit");
    auto* name = f.find<QLineEdit>("DBEdit1");
    // Edit mode must put the focus in the name field, since the keys below go to whatever has the
    // focus.
    QVERIFY(name->hasFocus()); // editing starts where the user types
    // Selecting all first makes the typed text replace the name instead of being added to it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Alpha Trading Ltd"));
    if (!vrn.isEmpty()) {
        auto* vrnField = f.find<QLineEdit>("DBEdit2");
        vrnField->selectAll();
        QTest::keyClicks(vrnField, vrn);
    }
    // Queued before leaving, so the save question is answered the moment the leave triggers it.
    app::MessageBox::choices().push_back(choice);

    switch (way) {
    case Leave::Next:
        click(f, "nbNext");
        break;
    case Leave::ListPick: {
        app::CompanyList* list = f.window->companiesTab()->companyList();
        list->view()->setCurrentIndex(list->view()->model()->index(2, 0)); // Gamma Ltd
        break;
    }
    case Leave::OtherTab:
        f.selectTab(app::Tab::Deadlines);
        break;
    case Leave::CloseWindow:
        f.window->close();
        break;
    }

    // The question comes first. A refused save adds the refusal text as the second message.
    const QStringList said = app::MessageBox::recorded();
    QVERIFY(!said.isEmpty());
    QCOMPARE(said.first(),
             QStringLiteral("The changes to \"Alpha Trading Ltd\" have not been saved. Save them?"));
    if (!vrn.isEmpty())
        QCOMPARE(said.size(), 2); // the refusal
    // Rowid 1 is Alpha Ltd, the company being edited.
    QCOMPARE(f.column(QStringLiteral("select vu_company from vat_user where rowid = 1")).toString(), stored);
    switch (way) {
    case Leave::Next:
    case Leave::ListPick:
        // After a move, a current rowid other than 1 means the cursor left Alpha.
        QCOMPARE(f.companies().rowId() != 1, left);
        break;
    case Leave::OtherTab:
        QCOMPARE(f.window->tabs()->currentIndex() != int(app::Tab::Companies), left);
        break;
    case Leave::CloseWindow:
        QCOMPARE(!f.window->isVisible(), left);
        break;
    }
    // When the user stays, the edit must survive the refused or cancelled leave.
    if (!left) {
        // Staying keeps every typed character in the company being edited.
        QCOMPARE(f.companies().state(), State::Editing);
        QCOMPARE(name->text(), QStringLiteral("Alpha Trading Ltd"));
        // A pick in the list that was refused puts the list's current row back on Alpha.
        if (way == Leave::ListPick)
            QCOMPARE(f.window->companiesTab()->companyList()->view()->currentIndex().row(), 0);
    }
}

/// The list finds a company by part of its name or VRN, in any case; Enter makes the first it keeps
/// current, and the list follows every other way of moving.
void CompaniesTabTest::listFindsAndChooses() {
    // Betamax Hire makes "beta" match two companies and "ltd" match three, so the counts below
    // show matching by part of the text.
    CompanyRows rows = threeCompanies();
    rows << qMakePair(QStringLiteral("Betamax Hire"), QStringLiteral("444444443"));
    WindowFixture f(rows);
    f.selectTab(app::Tab::Companies);
    app::CompanyList* list = f.window->companiesTab()->companyList();
    QLineEdit* search = list->searchBox();
    QCOMPARE(list->shownCount(), 4);
    // Each list entry reads as the name, an em dash, then the VRN.
    QCOMPARE(list->view()->currentIndex().data().toString(), QStringLiteral("Alpha Ltd \u2014 111111162"));

    // Typed text paired with the number of entries left shown. "BETA" and "hire" show that case is
    // ignored, and "33333" matches Gamma's VRN.
    const std::pair<const char*, int> searches[] = {
        {"BETA", 2}, {"ltd", 3}, {"33333", 1}, {"hire", 1}, {"zzz", 0}};
    for (const auto& [typed, shown] : searches) {
        search->clear();
        QTest::keyClicks(search, QString::fromLatin1(typed));
        QVERIFY2(list->shownCount() == shown, typed);
    }
    // Nothing matches: Enter moves nowhere.
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(f.companies().vrn(), QStringLiteral("111111162"));

    search->clear();
    // "beta" keeps Beta Ltd and Betamax Hire, and Enter takes the first, Beta Ltd.
    QTest::keyClicks(search, QStringLiteral("beta"));
    QTest::keyClick(search, Qt::Key_Return);
    QCOMPARE(f.companies().vrn(), QStringLiteral("222222227"));
    // DBText1 is the header's VRN, which follows the company that Enter made current.
    QCOMPARE(f.find<QLineEdit>("DBText1")->text(), QStringLiteral("222222227"));

    // Down goes into the list; moving there makes that company current.
    QTest::keyClick(search, Qt::Key_Down);
    QVERIFY(list->view()->hasFocus());
    // Down inside the filtered list moves from Beta Ltd to Betamax Hire, the next entry kept, and
    // makes it current.
    QTest::keyClick(list->view(), Qt::Key_Down);
    QCOMPARE(f.companies().vrn(), QStringLiteral("444444443"));

    // The navigator moves the list's selection with it; a company the search hides is not selected.
    search->clear();
    click(f, "nbPrior");
    QCOMPARE(list->view()->currentIndex().row(), 2);
    // "alpha" hides Gamma, the current company, so nothing is selected in the list.
    QTest::keyClicks(search, QStringLiteral("alpha"));
    QVERIFY(!list->view()->selectionModel()->hasSelection());

    // A saved change of name shows in the list.
    search->clear();
    click(f, "nbEdit");
    auto* name = f.find<QLineEdit>("DBEdit1");
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Gamma Holdings"));
    click(f, "nbPost");
    QCOMPARE(list->view()->currentIndex().data().toString(),
             QStringLiteral("Gamma Holdings \u2014 333333389"));
    QVERIFY(app::MessageBox::recorded().isEmpty());
}

// Adding and moving away without typing stores nothing and leaves the cursor browsing its three
// companies.
void CompaniesTabTest::untouchedNewRowDroppedOnMove() {
    WindowFixture f(threeCompanies());
    click(f, "nbInsert");
    click(f, "nbPrior");
    QCOMPARE(f.count(QStringLiteral("vat_user")), 3);
    QCOMPARE(f.companies().count(), 3);
    QCOMPARE(f.companies().state(), State::Browsing);
}

void CompaniesTabTest::deleteAsksFirst_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("left");
    QTest::addColumn<QString>("current");
    // OK deletes Beta, and Gamma, the next company, becomes current. Cancel keeps three rows with
    // Beta current.
    QTest::newRow("OK") << true << 2 << QStringLiteral("Gamma Ltd");
    QTest::newRow("Cancel") << false << 3 << QStringLiteral("Beta Ltd");
}

void CompaniesTabTest::deleteAsksFirst() {
    QFETCH(bool, answer);
    QFETCH(int, left);
    QFETCH(QString, current);
    WindowFixture f(threeCompanies());
    click(f, "nbNext");
    // Queued yes or no answer to the delete question.
    app::MessageBox::answers().push_back(answer);
    click(f, "nbDelete");
    // Both the edit field and the header name must show the company current after the question.
    QCOMPARE(app::MessageBox::recorded(), QStringList{QStringLiteral("Delete record?")});
    QCOMPARE(f.count(QStringLiteral("vat_user")), left);
    QCOMPARE(f.find<QLineEdit>("DBEdit1")->text(), current);
    QCOMPARE(f.find<QLineEdit>("DBText2")->text(), current);
}

// Two companies with the same VRN are both stored with no message: the number is not treated as
// unique.
void CompaniesTabTest::sameRegistrationNumberTwice() {
    WindowFixture f;
    for (const QString& company : {QStringLiteral("North Shop"), QStringLiteral("South Shop")}) {
        click(f, "nbInsert");
        QTest::keyClicks(f.find<QLineEdit>("DBEdit1"), company);
        QTest::keyClicks(f.find<QLineEdit>("DBEdit2"), QStringLiteral("999999973"));
        click(f, "nbPost");
    }
    QCOMPARE(f.count(QStringLiteral("vat_user")), 2);
    QCOMPARE(f.column(QStringLiteral("select count(*) from vat_user where vu_vrn='999999973'")).toInt(), 2);
    QVERIFY(app::MessageBox::recorded().isEmpty());
}

/// "Save Details" refuses a company without a name or a valid VAT registration number, saying why and
/// keeping what was typed; a workbook that is not there is asked about.
void CompaniesTabTest::saveChecksTheDetails() {
    // One new company goes through three refusals in turn: no name, a VRN whose check fails, and a
    // workbook that does not exist. Each keeps the cursor adding and stores nothing.
    WindowFixture f;
    QTemporaryDir folder;
    click(f, "nbInsert");
    // 123456782 passes the check, so the only refusal is for the missing name.
    typeText(f.find<QLineEdit>("DBEdit2"), QStringLiteral("123456782"));
    click(f, "nbPost");
    QCOMPARE(app::MessageBox::recorded(),
             QStringList{QStringLiteral("Enter the company's name before saving.")});
    QCOMPARE(f.companies().state(), State::Adding);

    typeText(f.find<QLineEdit>("DBEdit1"), QStringLiteral("Lagan Valley Joinery Ltd"));
    f.find<QLineEdit>("DBEdit2")->clear();
    // 123456783 differs from the valid number only in its last digit, which makes the check fail.
    typeText(f.find<QLineEdit>("DBEdit2"), QStringLiteral("123456783"));
    // Cleared so the next comparison sees only the message from this save.
    app::MessageBox::recorded().clear();
    click(f, "nbPost");
    QCOMPARE(
        app::MessageBox::recorded(),
        QStringList{QStringLiteral("123456783 is not a valid VAT registration number: its last two digits do "
                                   "not match the first seven. Check it against the business's VAT "
                                   "registration certificate.")});
    QCOMPARE(f.companies().state(), State::Adding);
    QCOMPARE(f.count(QStringLiteral("vat_user")), 0);

    f.find<QLineEdit>("DBEdit2")->clear();
    typeText(f.find<QLineEdit>("DBEdit2"), QStringLiteral("123456782"));
    // A path inside the temporary folder, never created, so the workbook is missing.
    const QString gone = folder.filePath(QStringLiteral("quarter.xlsx"));
    typeText(f.find<QLineEdit>("DBEdit3"), gone);
    app::MessageBox::recorded().clear();
    // false here means Cancel: keep editing.
    app::MessageBox::answers().push_back(false); // Cancel: go on editing
    click(f, "nbPost");
    QCOMPARE(
        app::MessageBox::recorded(),
        QStringList{QStringLiteral("The workbook %1 does not exist (or is on a drive that is not connected). "
                                   "Save the company all the same?")
                        .arg(gone)});
    QCOMPARE(f.companies().state(), State::Adding);
    QCOMPARE(f.count(QStringLiteral("vat_user")), 0);

    // true saves the company even though the workbook is missing, and the cursor returns to
    // browsing.
    app::MessageBox::answers().push_back(true);
    click(f, "nbPost");
    QCOMPARE(f.companies().state(), State::Browsing);
    QCOMPARE(f.column(QStringLiteral("select vu_vrn from vat_user")).toString(), QStringLiteral("123456782"));
}

// Quotes, apostrophes, percent signs, a semicolon, dashes and non-ASCII letters must reach the
// database and come back unchanged, in the name and in the workbook path.
void CompaniesTabTest::textStoredExactly() {
    WindowFixture f;
    const QString name = QStringLiteral("O'Brien & 100% \"Ærø\" Ltd; --");
    const QString file = QStringLiteral("/home/bk/Büro/VAT 2024 'Q1' 50%.xlsx");
    click(f, "nbInsert");
    typeText(f.find<QLineEdit>("DBEdit1"), name);
    typeText(f.find<QLineEdit>("DBEdit2"), QStringLiteral("123456782"));
    typeText(f.find<QLineEdit>("DBEdit3"), file);
    // The path is not on this machine, so saving asks about the workbook. The queued true saves
    // it.
    app::MessageBox::answers().push_back(true); // the workbook is not on this machine: saved all the same
    click(f, "nbPost");
    QCOMPARE(f.column(QStringLiteral("select vu_company from vat_user")).toString(), name);
    QCOMPARE(f.column(QStringLiteral("select vu_vrn from vat_user")).toString(), QStringLiteral("123456782"));
    QCOMPARE(f.column(QStringLiteral("select vu_filename from vat_user")).toString(), file);
    // Read back from the file, shown exactly.
    f.companies().refresh();
    QCOMPARE(f.find<QLineEdit>("DBEdit1")->text(), name);
    QCOMPARE(f.find<QLineEdit>("DBText2")->text(), name);
    QCOMPARE(f.find<QLineEdit>("DBEdit3")->text(), file);
}

// The name, VRN and workbook fields take at most 50, 25 and 200 characters.
void CompaniesTabTest::overlongTextRefusedWhole() {
    WindowFixture f;
    click(f, "nbInsert");
    auto* name = f.find<QLineEdit>("DBEdit1");
    auto* vrn = f.find<QLineEdit>("DBEdit2");
    auto* file = f.find<QLineEdit>("DBEdit3");

    // Typing stops at the column's width.
    typeText(name, QString(49, QLatin1Char('n')) + QStringLiteral("ŷŷŷ"));
    QCOMPARE(name->text(), QString(49, QLatin1Char('n')) + QStringLiteral("ŷ"));
    // 30 nines typed, 25 kept.
    QTest::keyClicks(vrn, QString(30, QLatin1Char('9')));
    QCOMPARE(vrn->text(), QString(25, QLatin1Char('9')));
    QTest::keyClicks(file, QString(210, QLatin1Char('f')));
    QCOMPARE(file->text().size(), 200);

    // A paste that would not fit is refused as a whole, never cut short.
    name->selectAll();
    QTest::keyClick(name, Qt::Key_Backspace);
    QCOMPARE(f.companies().value(QStringLiteral("vu_company")).toString(), QString());
    // This text is longer than fifty characters, so the paste is dropped entirely. The shorter
    // "Élan Ltd" pastes whole and reaches the cursor.
    QApplication::clipboard()->setText(
        QStringLiteral("A company name that goes on far beyond fifty characters"));
    name->setFocus();
    name->paste();
    QCOMPARE(name->text(), QString());
    QApplication::clipboard()->setText(QStringLiteral("Élan Ltd"));
    name->paste();
    QCOMPARE(name->text(), QStringLiteral("Élan Ltd"));
    QCOMPARE(f.companies().value(QStringLiteral("vu_company")).toString(), QStringLiteral("Élan Ltd"));
}

// A busy timeout of 0 makes a locked database fail at once instead of waiting, so each save below
// returns with its error.
void CompaniesTabTest::failedSaveKeepsTheEdit() {
    WindowFixture f(threeCompanies());
    f.db.setBusyTimeoutMs(0);
    click(f, "nbEdit");
    auto* name = f.find<QLineEdit>("DBEdit1");
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Alpha Renamed"));
    {
        // While the lock is held, posting the edit must fail with a message that mentions the
        // lock. The edit, the writable field and the editing button mask stay as they were.
        WriteLock lock(f.db.path());
        QVERIFY(lock.held);
        click(f, "nbPost");
        QCOMPARE(app::MessageBox::recorded().size(), 1);
        QVERIFY2(app::MessageBox::recorded().first().contains(QStringLiteral("locked")),
                 qPrintable(app::MessageBox::recorded().first()));
        QCOMPARE(f.companies().state(), State::Editing);
        QCOMPARE(name->text(), QStringLiteral("Alpha Renamed"));
        QVERIFY(!name->isReadOnly());
        QCOMPARE(enabledButtons(f), QStringLiteral("0110011"));

        // Moving on would have to store the row first: refused the same way, nothing lost.
        click(f, "nbNext");
        QCOMPARE(app::MessageBox::recorded().size(), 2);
        QCOMPARE(f.companies().position(), 0);
        QCOMPARE(f.companies().state(), State::Editing);
    }
    // Past the block the lock is released, and the same post now succeeds with no new message.
    click(f, "nbPost");
    QCOMPARE(app::MessageBox::recorded().size(), 2);
    QCOMPARE(f.companies().state(), State::Browsing);
    QCOMPARE(f.column(QStringLiteral("select vu_company from vat_user where vu_vrn='111111162'")).toString(),
             QStringLiteral("Alpha Renamed"));
}

// DBText1 and DBText2 form the header: they are read-only, have no frame and show the current
// company's VRN and name.
void CompaniesTabTest::headerFollowsCurrentCompany() {
    WindowFixture f(threeCompanies());
    auto* vrn = f.find<QLineEdit>("DBText1");
    auto* company = f.find<QLineEdit>("DBText2");
    QCOMPARE(vrn->text(), QStringLiteral("111111162"));
    QCOMPARE(company->text(), QStringLiteral("Alpha Ltd"));
    QVERIFY(vrn->isReadOnly() && company->isReadOnly());
    QVERIFY(!vrn->hasFrame() && !company->hasFrame());

    click(f, "nbNext");
    QCOMPARE(vrn->text(), QStringLiteral("222222227"));
    QCOMPARE(company->text(), QStringLiteral("Beta Ltd"));

    // A new row empties the header, and the VRN typed into the edit field appears in the header as
    // it is typed.
    click(f, "nbInsert");
    QCOMPARE(vrn->text(), QString());
    QCOMPARE(company->text(), QString());
    QTest::keyClicks(f.find<QLineEdit>("DBEdit2"), QStringLiteral("444"));
    QCOMPARE(vrn->text(), QStringLiteral("444"));
    // Cancelling the add must restore the earlier company in the fields, the header and the
    // cursor's values, since later grants and requests act on it.
    click(f, "nbCancel");
    // Back on the company the user was on before the add, fields and header alike: a grant or a
    // request now acts for it.
    QCOMPARE(vrn->text(), QStringLiteral("222222227"));
    QCOMPARE(company->text(), QStringLiteral("Beta Ltd"));
    QCOMPARE(f.find<QLineEdit>("DBEdit1")->text(), QStringLiteral("Beta Ltd"));
    QCOMPARE(f.companies().value(QStringLiteral("vu_vrn")).toString(), QStringLiteral("222222227"));
    // The header never takes typing, even while the company is edited.
    click(f, "nbEdit");
    QVERIFY(vrn->isReadOnly());
}

// Moving to another company or adding one unloads the loaded workbook. Editing and saving the same
// company keeps it.
void CompaniesTabTest::anotherCompanyDropsTheSpreadsheet() {
    WindowFixture f(threeCompanies());
    tmpl::TemplateEditor* templates = f.window->templateEditor();
    // Counts workbookChanged signals. The move must send exactly one.
    QSignalSpy cleared(templates, &tmpl::TemplateEditor::workbookChanged);
    const QString workbook = QStringLiteral(KORVEX_TEST_DATA "/same.xlsx");
    templates->chooseWorkbook(workbook);
    QVERIFY(templates->gotsheet());
    // Drops the signals sent while choosing the workbook, so that only the move's signals are
    // counted.
    cleared.clear();
    click(f, "nbNext");
    QVERIFY(!templates->gotsheet());
    QVERIFY(!templates->workbook()->isLoaded());
    QCOMPARE(cleared.size(), 1);

    templates->chooseWorkbook(workbook);
    QVERIFY(templates->gotsheet());
    click(f, "nbInsert");
    QVERIFY(!templates->gotsheet());

    // Editing the same company keeps the workbook.
    click(f, "nbCancel");
    templates->chooseWorkbook(workbook);
    click(f, "nbEdit");
    click(f, "nbPost");
    QVERIFY(templates->gotsheet());
}

namespace {

/// The cursor shapes the database engine saw while it worked.
struct CursorWatch {
    // steps counts progress callbacks from the SQLite engine, that is, moments while it ran a
    // statement.
    int steps = 0;
    int waiting = 0; ///< steps under the wait cursor
};

// Registered as an SQLite progress handler. It returns 0 so the statement goes on, since a nonzero
// return would interrupt it.
int watchCursor(void* data) {
    auto* watch = static_cast<CursorWatch*>(data);
    ++watch->steps;
    // The override cursor is read at each engine step, so the count shows whether the wait cursor
    // covered the whole statement.
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (cursor && cursor->shape() == Qt::WaitCursor)
        ++watch->waiting;
    return 0;
}

} // namespace

/// Saving, moving on with a change and deleting through the navigator run their statements under
/// the wait cursor (the program's own busy indication, as for requests), which is gone afterwards.
/// Agents are added and changed on the tab (a wrong reference number is refused, saying why); who files
/// for a company and its registration date are chosen while it is edited and stored with it, and
/// "Cancel Edit" drops them like any other change.
void CompaniesTabTest::agentsAndWhoFiles() {
    // The agent widgets, who files for the company and the registration date are found by object
    // name.
    WindowFixture f(threeCompanies());
    auto* filedBy = f.find<QComboBox>("cmbfiledby");
    auto* registered = f.find<QLineEdit>("edregistered");
    auto* agentChoice = f.find<QComboBox>("cmbagent");
    auto* agentName = f.find<QLineEdit>("edagentname");
    auto* agentArn = f.find<QLineEdit>("edagentarn");
    auto* saveAgent = f.find<QPushButton>("btnsaveagent");
    // Every widget must exist and carry an accessible name. A failure names the widget, or says it
    // is missing.
    for (QWidget* w :
         std::initializer_list<QWidget*>{filedBy, registered, agentChoice, agentName, agentArn, saveAgent})
        QVERIFY2(w && !w->accessibleName().isEmpty(), w ? qPrintable(w->objectName()) : "missing");
    // While browsing, who files cannot be changed and the registration date cannot be typed into.
    QCOMPARE(filedBy->currentText(), QStringLiteral("the business itself"));
    QVERIFY(!filedBy->isEnabled());
    QVERIFY(registered->isReadOnly());

    // A new agent: the reference number is checked before anything is stored.
    QCOMPARE(agentChoice->currentText(), QStringLiteral("New agent"));
    typeText(agentName, QStringLiteral("Ledgerwise Accountants"));
    // AARN followed by only five digits is refused before any vat_agents row is written.
    typeText(agentArn, QStringLiteral("AARN12345"));
    QTest::mouseClick(saveAgent, Qt::LeftButton);
    QCOMPARE(
        app::MessageBox::recorded(),
        QStringList{QStringLiteral("\"AARN12345\" is not an agent reference number: it is AARN followed by "
                                   "seven digits, for example AARN1234567.")});
    QCOMPARE(f.count(QStringLiteral("vat_agents")), 0);
    agentArn->clear();
    typeText(agentArn, QStringLiteral("AARN1234567"));
    QTest::mouseClick(saveAgent, Qt::LeftButton);
    QCOMPARE(f.count(QStringLiteral("vat_agents")), 1);
    // Once saved, the agent choice shows the new agent as its name with the reference number in
    // brackets.
    QCOMPARE(agentChoice->currentText(), QStringLiteral("Ledgerwise Accountants (AARN1234567)"));
    // Renamed in place: the same agent, its new name in both lists.
    agentName->clear();
    typeText(agentName, QStringLiteral("Ledgerwise LLP"));
    QTest::mouseClick(saveAgent, Qt::LeftButton);
    QCOMPARE(f.count(QStringLiteral("vat_agents")), 1);
    QCOMPARE(filedBy->itemText(1), QStringLiteral("agent Ledgerwise LLP (AARN1234567)"));
    // The item's data is the agent's id, compared below with the cursor's agentId and with the
    // stored vat_clients row.
    const qint64 agent = filedBy->itemData(1).toLongLong();

    // Chosen while editing; cancelled, the company files for itself again.
    click(f, "nbEdit");
    QVERIFY(filedBy->isEnabled());
    filedBy->setFocus();
    // Down on the focused combo box moves from the business itself to the agent, and the cursor
    // takes that agent's id at once.
    QTest::keyClick(filedBy, Qt::Key_Down);
    QCOMPARE(f.companies().agentId(), agent);
    click(f, "nbCancel");
    // Cancel Edit puts the agent id back to 0 and the combo box back to the business itself.
    QCOMPARE(f.companies().agentId(), 0);
    QCOMPARE(filedBy->currentText(), QStringLiteral("the business itself"));

    // A date that is not one is refused at "Save Details", the company kept in editing.
    app::MessageBox::recorded().clear();
    click(f, "nbEdit");
    filedBy->setFocus();
    QTest::keyClick(filedBy, Qt::Key_Down);
    // Month 13 makes this no date, so saving refuses it with an example of the yyyy-mm-dd form and
    // keeps the company in editing.
    typeText(registered, QStringLiteral("2016-13-04"));
    click(f, "nbPost");
    QCOMPARE(
        app::MessageBox::recorded(),
        QStringList{QStringLiteral("\"2016-13-04\" is not a VAT registration date: write it as yyyy-mm-dd, "
                                   "for example 2016-05-04.")});
    QCOMPARE(f.companies().state(), State::Editing);
    registered->clear();
    typeText(registered, QStringLiteral("2016-05-04"));
    click(f, "nbPost");
    QCOMPARE(f.companies().state(), State::Browsing);
    // The agent id and the registration date are stored together in vat_clients and read back
    // joined by a space.
    QCOMPARE(f.column(QStringLiteral("select vn_agent || ' ' || vn_registered from vat_clients")).toString(),
             QString::number(agent) + QStringLiteral(" 2016-05-04"));

    // Each company shows its own.
    click(f, "nbNext");
    QCOMPARE(filedBy->currentText(), QStringLiteral("the business itself"));
    QCOMPARE(registered->text(), QString());
    click(f, "nbPrior");
    QCOMPARE(filedBy->currentText(), QStringLiteral("agent Ledgerwise LLP (AARN1234567)"));
    QCOMPARE(registered->text(), QStringLiteral("2016-05-04"));
}

// Gets the raw sqlite3 handle behind the Qt connection to install a progress handler. The type
// name is checked before the QVariant's data is cast.
void CompaniesTabTest::busyCursorWhileStoring() {
    WindowFixture f(threeCompanies());
    const QVariant handle = f.db.connection().driver()->handle();
    QCOMPARE(handle.typeName(), "sqlite3*");
    sqlite3* db = *static_cast<sqlite3* const*>(handle.data());
    // true answers the delete question. Save answers the question asked when nbNext leaves the
    // second edit.
    app::MessageBox::answers().push_back(true);
    app::MessageBox::choices().push_back(app::MessageBox::Choice::Save); // "nbNext" with the edit

    // Three actions, each watched on its own: edit and post, edit and move on (which saves), and
    // delete.
    const QList<QStringList> actions = {{"nbEdit", "nbPost"}, {"nbEdit", "nbNext"}, {"nbDelete"}};
    int edits = 0;
    for (const QStringList& clicks : actions) {
        CursorWatch watch;
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
        for (const QString& name : clicks) {
            // The handler goes in only after the edit has started and the text is typed, so only
            // statements run by the following clicks are counted.
            if (name == QLatin1String("nbEdit")) {
                click(f, "nbEdit");
                QTest::keyClicks(f.find<QLineEdit>("DBEdit1"), QStringLiteral("Renamed %1").arg(++edits));
                // A count of 1 calls watchCursor at every step of the engine's work, so even a
                // short statement is seen.
                sqlite3_progress_handler(db, 1, watchCursor, &watch);
                continue;
            }
            sqlite3_progress_handler(db, 1, watchCursor, &watch);
            click(f, name.toLatin1().constData());
        }
        // Removed before watch, a local of this loop body, goes out of scope, so the engine never
        // calls back into a dead object.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        QVERIFY2(watch.steps > 0, qPrintable(clicks.join(' ')));
        // Every step must have run under the wait cursor, and the check below needs it gone
        // afterwards.
        QCOMPARE(watch.waiting, watch.steps);
        QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    }
    // The first two actions rename Alpha, the second time to "Renamed 2", and the delete removes
    // Beta, the company the move reached, leaving two rows.
    QCOMPARE(f.count(QStringLiteral("vat_user")), 2);
    QCOMPARE(f.column(QStringLiteral("select count(*) from vat_user where vu_company = 'Renamed 2'")).toInt(),
             1);
}

// Runs the test case with the program's own application object.
KORVEX_APP_TEST_MAIN(CompaniesTabTest)
#include "test_companies_tab.moc"
