// The submit and history tabs as a user works them, against the sandbox: the grids, listing,
// correcting a fulfilled obligation, viewing a filed return and submitting.

#include "app_test_main.h"
#include "window_fixture.h"

#include "app/dialogs/file_dialog.h"
#include "app/dialogs/print_dialog.h"
#include "app/print/receipt_pdf.h"
#include "app/tabs/history_tab.h"
#include "app/tabs/submit_tab.h"
#include "app/widgets/assist_feedback_view.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/figure_links_grid.h"
#include "app/widgets/status_panel.h"
#include "core/dates.h"
#include "store/agents.h"
#include "store/preferences.h"
#include "support/box_reads_fixture.h"
#include "support/test_sandbox.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDateEdit>
#include <QHeaderView>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>

namespace {

// Builds the sandbox's obligations body: three quarters of 2017 keyed 18A1 to 18A3, all with the
// given status. For i = 0 the period runs 2017-01-01 to 2017-03-31 and is due 2017-05-07, which is
// four months on plus six days. When the status is "F" the row also gets a received date one day
// before that, 2017-05-06.
QByteArray obligationsAnswer(const char* status) {
    QJsonArray list;
    // The keys line up by index with the quarters, so 18A1 is January to March and 18A3 is July to
    // September; later tests rely on row 0 being 18A1.
    const char* keys[] = {"18A1", "18A2", "18A3"};
    for (int i = 0; i < 3; ++i) {
        // The month steps by three for each i: January, April, July. The end is the day before the
        // next quarter starts, so addMonths(3).addDays(-1) gives 31-03, 30-06 and 30-09 without
        // any month-length table.
        const QDate from(2017, 1 + 3 * i, 1);
        QJsonObject o{{"start", from.toString(Qt::ISODate)},
                      {"end", from.addMonths(3).addDays(-1).toString(Qt::ISODate)},
                      {"due", from.addMonths(4).addDays(6).toString(Qt::ISODate)},
                      {"status", status},
                      {"periodKey", keys[i]}};
        // The status is a C string, so comparing it with "F" directly would compare pointers;
        // wrapping both sides in QLatin1String compares their characters.
        if (QLatin1String(status) == QLatin1String("F"))
            o.insert("received", from.addMonths(4).addDays(5).toString(Qt::ISODate));
        list.append(o);
    }
    // The list goes under "obligations" in compact JSON, the form the tabs parse from the canned
    // answer.
    return QJsonDocument(QJsonObject{{"obligations", list}}).toJson(QJsonDocument::Compact);
}

/// The text of a PDF as poppler reads it, every run of blanks and line breaks as one space.
QString pdfText(const QString& path) {
    // pdftotext is given "-" as its output, so the text arrives on standard output and no extra
    // file is written.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    // Waits up to 30 seconds. On a timeout or a non-zero exit it returns a marker holding standard
    // error, so every later contains() check fails and prints the reason instead of comparing
    // against empty text.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1>").arg(QString::fromLocal8Bit(p.readAllStandardError()));
    // The PDF's font joins "fi", "ff" and "fl" into one glyph, which the text extraction keeps.
    return QString::fromUtf8(p.readAllStandardOutput())
        .replace(QChar(0xFB00), QStringLiteral("ff"))
        .replace(QChar(0xFB01), QStringLiteral("fi"))
        .replace(QChar(0xFB02), QStringLiteral("fl"))
        .simplified();
}

// Page count of a PDF read from pdfinfo's "Pages:" line. It returns -1 on a timeout or when no
// such line is printed, so a failed run never matches a real count.
int pdfPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    if (!p.waitForFinished(30000))
        return -1;
    // The pattern allows any whitespace between "Pages:" and the digits, and it captures the whole
    // number.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
                                          .match(QString::fromUtf8(p.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

/// Links of the nine boxes to cells C6 to C14 of the sheet "VAT Return" of one workbook, each value
/// 1000.5 times its box; box 1 by a formula over a cell edited in the program.
store::FigureLinks sampleLinks(const QString& path, const QString& sha256, qint64 size) {
    // Box n goes to cell C(n+5): box 1 to C6 and box 9 to C14. Its value is n × 1000.5, so box 5
    // is 5002.5 and box 9 is 9004.5; the receipt and history checks below expect exactly these.
    store::FigureLinks links;
    // The loop runs from box 1 to 9 inclusive, filling the nine slots at indexes 0 to 8.
    for (int box = 1; box <= 9; ++box) {
        // Every box shares the workbook's size, its fixed modified time (30-04-2024 17:05:09 UTC,
        // which the receipt test looks for) and its hash. Only box 1 carries a formula and a list
        // of cells edited in the program, D7.
        store::BoxSource source{size,
                                QDateTime(QDate(2024, 4, 30), QTime(17, 5, 9), Qt::UTC),
                                sha256,
                                QStringLiteral("VAT Return"),
                                QStringLiteral("C%1").arg(box + 5),
                                box == 1 ? QStringLiteral("=SUM(Sales!D2:D90)") : QString(),
                                box == 1 ? QStringList{QStringLiteral("D7")} : QStringList()};
        // at() is bounds-checked, so each box lands in slot box − 1. Every read is stamped with
        // the same fixed time, 2024-05-01 09:00 UTC.
        links.at(std::size_t(box - 1)) = store::BoxRead{path,
                                                        {0, box + 4, 2},
                                                        box * 1000.5,
                                                        QString(),
                                                        QDateTime(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC),
                                                        source};
    }
    return links;
}

/// Visible columns of a grid in their visual order: "title width".
QStringList columnsOf(QTableView* grid) {
    // The output holds each visible column's header title only; the width is not added.
    QStringList out;
    QHeaderView* header = grid->horizontalHeader();
    // Walks the header's visual positions and maps each one to its logical column. The list
    // therefore follows the order the user sees, including any moved columns, and hidden columns
    // are skipped.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!grid->isColumnHidden(logical))
            out << grid->model()->headerData(logical, Qt::Horizontal).toString();
    }
    return out;
}

} // namespace

// Each private slot is one Qt Test case. initTestCase runs once before them all and init runs
// before each case, so the sandbox is shared and only its canned answer is reset between cases.
class ReturnsTabsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    // The sandbox's access token, fetched once and written into the user row of every window
    // built.
    QString m_token;

    /// A window with one company granted authority for the sandbox's user a minute ago.
    std::unique_ptr<WindowFixture> window() {
        // The fixture starts with one company whose VRN is the sandbox's own, so requests built
        // from the company row reach the sandbox's data.
        auto f = std::make_unique<WindowFixture>(
            CompanyRows{{QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn()}});
        f->aimAt(m_sandbox->baseUrl());
        // Stores the token and an authorisation date 60 seconds before the fixture clock's now,
        // converted to a day count and passed through roundDayCount4 before it is written.
        f->db.run(QStringLiteral("update vat_user set vu_access_token = ?, vu_date_auth = ?"),
                  {m_token, core::roundDayCount4(core::toDayCount(f->clock.now().addSecs(-60)))});
        // The companies model is refreshed after the direct SQL update, so it reads the token and
        // date just written.
        f->companies().refresh();
        // Clears the recorded message boxes, so each test's checks on app::MessageBox::recorded()
        // see only the messages that test causes.
        app::MessageBox::recorded().clear();
        return f;
    }

    // Gives requests under /organisations/vat/ the given status and body. It returns whether the
    // sandbox took the setting, which callers check with QVERIFY before clicking.
    bool answer(int status, const QByteArray& body) const {
        return m_sandbox->fault(QJsonObject{
            {"pathPrefix", "/organisations/vat/"}, {"status", status}, {"body", QString::fromUtf8(body)}});
    }

    // Finds the push button by its object name and left-clicks it, as a user would.
    void click(WindowFixture& f, const char* button) {
        QTest::mouseClick(f.find<QPushButton>(button), Qt::LeftButton);
    }

private Q_SLOTS:
    // One sandbox serves every case. Its running state and a non-empty token are checked here, so
    // the cases themselves need not check them again.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
        // KORVEX_API_URL is removed from the environment once, before any fixture is built.
        qunsetenv("KORVEX_API_URL");
    }

    // Clears the canned answer left by the previous case before the next one sets its own.
    void init() {
        m_sandbox->clearFault();
        // The UK English default locale gives comma group separators and a dot for decimals, so
        // expected texts such as "1,234.50" hold on any machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    }

    /// The two obligations grids: columns, titles, widths and alignments.
    void grids() {
        auto f = window();
        auto* open = f->find<QTableView>("DBGrid1");
        auto* history = f->find<QTableView>("DBGrid2");
        // Both grids show the same five titles in the same order.
        const QStringList titles = {"Period From", "Period To", "Status", "Date Received", "Date Due"};
        QCOMPARE(columnsOf(open), titles);
        QCOMPARE(columnsOf(history), titles);
        // The open-obligations grid is read-only, while the history grid accepts edits;
        // historyAndView types into it.
        QCOMPARE(open->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(history->editTriggers() != QAbstractItemView::NoEditTriggers);

        // Looks up a column by its field name through ObligationList::columnOf, so the check does
        // not depend on column positions.
        const auto width = [](QTableView* grid, const char* field) {
            return grid->columnWidth(store::ObligationList::columnOf(QString::fromLatin1(field)));
        };
        // A whole date fits in every date column, whatever the stated width.
        const int dateText = open->fontMetrics().horizontalAdvance(QStringLiteral("31-12-2026"));
        for (const char* field : {"vo_from", "vo_to", "vo_received", "vo_due"}) {
            QVERIFY2(width(open, field) > dateText, field);
            QVERIFY2(width(history, field) > dateText, field);
        }
        // Only the history grid's header alignment is checked: "Period From" is left-aligned and
        // "Period To" is centred.
        const int from = store::ObligationList::columnOf(QStringLiteral("vo_from"));
        const int to = store::ObligationList::columnOf(QStringLiteral("vo_to"));
        QCOMPARE(
            history->model()->headerData(from, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignLeft | Qt::AlignVCenter);
        QCOMPARE(
            history->model()->headerData(to, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignCenter);
    }

    /// "Obligations" lists the answer, dates as dd-MM-yyyy, the first row selected; the selection is
    /// the obligation a submission is for.
    void listOpenObligations() {
        auto f = window();
        f->selectTab(app::Tab::Submit);
        // The answer is set before the click, so the request "Obligations" sends gets the three
        // open quarters.
        QVERIFY(answer(200, obligationsAnswer("O")));
        click(*f, "btnobligations");
        // An empty message list shows the fetch raised no dialog.
        QCOMPARE(app::MessageBox::recorded(), QStringList{});
        auto* grid = f->find<QTableView>("DBGrid1");
        QCOMPARE(grid->model()->rowCount(), 3);
        // After a fetch the first row is both current and selected, so a submission has a period
        // even without a click.
        QCOMPARE(grid->currentIndex().row(), 0);
        QVERIFY(grid->selectionModel()->isRowSelected(0, {}));
        const int from = store::ObligationList::columnOf(QStringLiteral("vo_from"));
        // Row 1 is the April quarter, 2017-04-01, shown as "01-04-2017".
        QCOMPARE(grid->model()->index(1, from).data().toString(), QStringLiteral("01-04-2017"));

        // Selecting a grid row moves the context's openObligations cursor, so the period key read
        // from it follows the selection, here 18A3 for row 2.
        grid->selectRow(2);
        QCOMPARE(f->context->openObligations.currentRow()->periodKey,
                 std::optional<QString>(QStringLiteral("18A3")));

        // A change of tab empties the list; it has to be fetched again.
        f->selectTab(app::Tab::Templates);
        f->selectTab(app::Tab::Submit);
        QCOMPARE(grid->model()->rowCount(), 0);
    }

    /// History of the pickers' dates; an edit in the grid is stored in the cache row; "View Return"
    /// shows the filed return with the user's separators; entering the tab again empties it.
    void historyAndView() {
        auto f = window();
        f->selectTab(app::Tab::History);
        // The two date pickers supply the from and to dates of the history request.
        f->find<QDateEdit>("DateTimePicker1")->setDate(QDate(2017, 1, 1));
        f->find<QDateEdit>("DateTimePicker2")->setDate(QDate(2017, 12, 31));
        // Requests are cleared first, so entry 0 is the history request sent by the click.
        m_sandbox->clearRequests();
        QVERIFY(answer(200, obligationsAnswer("F")));
        click(*f, "btnhistory");
        // The query carries the pickers' dates in ISO form and status=F.
        QCOMPARE(m_sandbox->requests().at(0).toObject().value("query").toString(),
                 QStringLiteral("from=2017-01-01&to=2017-12-31&status=F"));
        auto* grid = f->find<QTableView>("DBGrid2");
        QCOMPARE(grid->model()->rowCount(), 3);
        QCOMPARE(grid->currentIndex().row(), 0);
        const int received = store::ObligationList::columnOf(QStringLiteral("vo_received"));
        // Row 0's received date is 2017-01-01 plus four months and five days, which is 2017-05-06,
        // shown as "06-05-2017".
        QCOMPARE(grid->model()->index(0, received).data().toString(), QStringLiteral("06-05-2017"));

        // The user types over the status of the second row.
        const int status = store::ObligationList::columnOf(QStringLiteral("vo_status"));
        grid->setFocus();
        grid->setCurrentIndex(grid->model()->index(1, status));
        typeText(grid, QStringLiteral("X"));
        auto* editor = grid->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("X"));
        // Return ends the edit. QTRY_COMPARE polls the cache table until vo_status for 18A2 reads
        // "X", because the write happens after the key has been handled.
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor commits once the key has been handled.
        QTRY_COMPARE(
            f->column(QStringLiteral("select vo_status from vat_obligations where vo_periodKey = '18A2'")),
            QVariant(QStringLiteral("X")));

        // The canned return for 18A2. The box values are chosen so the formatting shows: 1234.5
        // and 34.5 have pence, while 1500 is a whole-pound box.
        QVERIFY(answer(200, QJsonDocument(QJsonObject{{"periodKey", "18A2"},
                                                      {"vatDueSales", 1234.5},
                                                      {"vatDueAcquisitions", 0},
                                                      {"totalVatDue", 1234.5},
                                                      {"vatReclaimedCurrPeriod", 34.5},
                                                      {"netVatDue", 1200},
                                                      {"totalValueSalesExVAT", 1500},
                                                      {"totalValuePurchasesExVAT", 200},
                                                      {"totalValueGoodsSuppliedExVAT", 0},
                                                      {"totalAcquisitionsExVAT", 0}})
                                .toJson()));
        click(*f, "btnview");
        QCOMPARE(app::MessageBox::recorded(), QStringList{});
        // The status panel holds only the success text.
        QCOMPARE(f->window->statusPanel()->toPlainText(), QStringLiteral("VAT return found"));
        // The last request names the VRN and the key of the selected row, 18A2, as set by the edit
        // above.
        QCOMPARE(m_sandbox->requests().last().toObject().value("path").toString(),
                 "/organisations/vat/" + m_sandbox->vrn() + "/returns/18A2");
        auto* filed = f->find<QTableView>("VerticalGrid2");
        // The filed grid has captions in column 0 and values in column 1. Row 0 is box 1 (1234.5
        // shown as "1,234.50"), row 3 is box 4, and row 5 is box 6, shown as "1,500" with no
        // pence.
        QCOMPARE(filed->model()->index(0, 0).data().toString(),
                 QStringLiteral("1.VAT due on sales and other output"));
        QCOMPARE(filed->model()->index(0, 1).data().toString(), QStringLiteral("1,234.50"));
        QCOMPARE(filed->model()->index(3, 1).data().toString(), QStringLiteral("34.50"));
        QCOMPARE(filed->model()->index(5, 1).data().toString(), QStringLiteral("1,500"));
        // The caption of box 8 is compared as it stands, double spaces included.
        QCOMPARE(filed->model()->index(7, 0).data().toString(),
                 QStringLiteral(
                     "8. Total value of  supplies of goods  excluding any VAT, to other EU member state"));

        // Leaving the tab and coming back empties both the filed return and the history listing.
        f->selectTab(app::Tab::Companies);
        f->selectTab(app::Tab::History);
        QCOMPARE(filed->model()->index(0, 1).data().toString(), QString());
        QCOMPARE(grid->model()->rowCount(), 0);
        // With nothing listed, "View Return" refuses with a message whose text ends in a space.
        click(*f, "btnview");
        QCOMPARE(app::MessageBox::recorded(), QStringList{"Select a vat return period "});
    }

    /// The declaration first, then a return loaded in this run; accepted, the bundle is reported.
    void submit() {
        auto f = window();
        f->selectTab(app::Tab::Submit);
        QVERIFY(answer(200, obligationsAnswer("O")));
        click(*f, "btnobligations");
        auto* declaration = f->find<QCheckBox>("CheckBox1");
        QVERIFY(!declaration->isChecked());
        // An unticked declaration stops the submission before anything else is checked.
        click(*f, "btnsubmit");
        QCOMPARE(app::MessageBox::recorded(),
                 QStringList{
                     "To submit the return you must tick the checkbox to state all information is correct"});
        // The click lands 8 pixels in from the left at mid-height, where the check box's indicator
        // is, and ticks it.
        QTest::mouseClick(declaration, Qt::LeftButton, {}, QPoint(8, declaration->height() / 2));
        QVERIFY(declaration->isChecked());
        // Ticked, but no return has been loaded in this run, so it asks for one.
        click(*f, "btnsubmit");
        QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("Load the VAT return before submitting"));

        // Boxes 1 to 5 as amounts, with box 2 empty. Box 3 is 100.5 + 0 = 100.5 and box 5 is 100.5
        // − 20 = 80.5. fromDouble yields an optional, so .value() unwraps it.
        store::ReturnValues values;
        values.amounts = {core::Amount::fromDouble(100.5).value(),
                          {},
                          core::Amount::fromDouble(100.5).value(),
                          core::Amount::fromDouble(20).value(),
                          core::Amount::fromDouble(80.5).value()};
        // Boxes 6 to 9 in whole pounds.
        values.wholes = {500, 100, 0, 0};
        // Loads the figures straight into the pending return, skipping the workbook read.
        f->context->pendingReturn.load(values);
        // A 201 answer carrying a form bundle number, which should show in the status panel and
        // the interface table.
        QVERIFY(answer(201,
                       R"({"processingDate":"2018-01-16T08:20:27.895Z","formBundleNumber":"256660290587"})"));
        // Cleared so the count below covers only the submission.
        app::MessageBox::recorded().clear();
        click(*f, "btnsubmit");
        // Two messages: a confirmation question that names the return, then the success.
        QCOMPARE(app::MessageBox::recorded().size(), 2);
        QVERIFY2(app::MessageBox::recorded().first().startsWith(QStringLiteral("Submit the VAT return of ")),
                 qPrintable(app::MessageBox::recorded().first()));
        QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("VAT return created"));
        QCOMPARE(f->window->statusPanel()->toPlainText(),
                 QStringLiteral("VAT return created bundle='256660290587'"));
        QVERIFY(!f->window->statusPanel()->failureLook());
        // The interface row records status F, period 18A1 (row 0, current after the fetch) and the
        // bundle number, joined by spaces in SQL.
        QCOMPARE(f->column(QStringLiteral(
                     "select vi_status || ' ' || vi_periodKey || ' ' || vi_bundle from vat_interface")),
                 QVariant(QStringLiteral("F 18A1 256660290587")));
        // The declaration covered this return; the filed period has left the open list.
        QVERIFY(!declaration->isChecked());
        QAbstractItemModel* open = f->find<QTableView>("DBGrid1")->model();
        // Three rows were listed and one was filed, leaving two. No cell may show 01-01-2017, the
        // start of 18A1.
        QCOMPARE(open->rowCount(), 2);
        for (int row = 0; row < open->rowCount(); ++row)
            for (int column = 0; column < open->columnCount(); ++column)
                QVERIFY(open->index(row, column).data().toString() != QStringLiteral("01-01-2017"));

        // Nor does a tick carry over to another company.
        QTest::mouseClick(declaration, Qt::LeftButton, {}, QPoint(8, declaration->height() / 2));
        QVERIFY(declaration->isChecked());
        // Starting a new company row unticks the declaration; cancel() then drops that row so the
        // fixture is left as it was.
        f->context->companies.insert();
        QVERIFY(!declaration->isChecked());
        f->context->companies.cancel();
    }

    /// "Load VAT" of an open period asks HMRC Assist: "Submit VAT" is disabled only while the answer is
    /// on its way; the messages show in their order, in the language chosen; the two settings are kept
    /// beside the database, and with Assist off nothing is sent.
    void assistAfterLoad() {
        auto f = window();
        f->selectTab(app::Tab::Submit);
        QVERIFY(answer(200, obligationsAnswer("O")));
        click(*f, "btnobligations");
        // Writes the nine box values and a workbook name straight into the user row. Box 3 = 100.5
        // + 0 and box 5 = 100.5 − 20 = 80.5, so the figures are consistent.
        f->db.exec(
            QStringLiteral("update vat_user set vu_b1value = 100.5, vu_b2value = 0, vu_b3value = 100.5, "
                           "vu_b4value = 20, vu_b5value = 80.5, vu_b6value = 500, vu_b7value = 100, "
                           "vu_b8value = 0, vu_b9value = 0, vu_filename = '/books/fenwick.xlsx'"));
        // The refresh makes the companies model read the new values; markBoxesRead is then called
        // on that model.
        f->companies().refresh();
        markBoxesRead(f->companies());

        app::SubmitTab* tab = f->window->submitTab();
        returns::AssistState* state = tab->assist();
        // While the state reports waiting, each changed signal appends two flags: whether Submit
        // is enabled, then whether the feedback view is visible.
        QList<bool> submitEnabledWhileWaiting;
        // The lambda captures locals by reference. It only reads them during the clicks of this
        // case, while the fixture they belong to is still alive.
        connect(state, &returns::AssistState::changed, this, [&] {
            if (state->waiting())
                submitEnabledWhileWaiting << tab->submitButton()->isEnabled()
                                          << tab->assistFeedback()->isVisible();
        });
        m_sandbox->clearRequests();
        // Delays the sandbox's answers under the Assist path by 500 ms.
        QVERIFY(m_sandbox->fault(
            QJsonObject{{"pathPrefix", "/misc/transaction-risking/assist/"}, {"delayMs", 500}}));
        click(*f, "Button1");
        // Exactly one change is seen while waiting: Submit disabled and the feedback area already
        // visible.
        QCOMPARE(submitEnabledWhileWaiting, (QList<bool>{false, true}));
        // When the click returns, the answer has arrived and been shown, and Submit is usable
        // again.
        QCOMPARE(state->stage(), returns::AssistState::Stage::Shown);
        QVERIFY(tab->submitButton()->isEnabled());
        // Live mode names no test scenario: the sandbox's one message.
        QCOMPARE(state->messages().size(), std::size_t(1));
        // Word for word, in their order.
        const QString shown = tab->assistFeedback()->toPlainText();
        // Searches on from where the previous body began: each title must appear at or after that
        // point and its body after the title, so the messages are shown in the state's order.
        qsizetype at = 0;
        for (const returns::AssistMessage& m : state->messages()) {
            const qsizetype title = shown.indexOf(m.title, at);
            QVERIFY2(title >= at, qPrintable(m.title));
            at = shown.indexOf(m.body, title);
            QVERIFY2(at > title, qPrintable(m.body));
        }
        // The status panel opens with a summary that counts one message.
        QVERIFY(f->window->statusPanel()->toPlainText().startsWith(QStringLiteral(
            "HMRC Assist's feedback on the draft figures is shown below: 1 message from HMRC")));

        // Welsh from the next load.
        QCheckBox* welsh = tab->assistWelsh();
        QCOMPARE(welsh->accessibleName(), QStringLiteral("Show HMRC Assist's feedback in Welsh"));
        welsh->click();
        // A fresh Preferences object reads the Welsh setting as saved, so the tick is stored at
        // once rather than on exit.
        QVERIFY(store::Preferences().assistWelsh());
        click(*f, "Button1");
        QCOMPARE(state->stage(), returns::AssistState::Stage::Shown);
        QVERIFY(state->welsh());
        // The second load shows the report's Welsh texts: the first shown title is the first Welsh
        // title, and it appears in the view.
        QCOMPARE(state->messages().front().title, state->report()->welsh.front().title);
        QVERIFY(tab->assistFeedback()->toPlainText().contains(state->report()->welsh.front().title));

        // Off: nothing goes, nothing shows.
        QCheckBox* enabled = tab->assistEnabled();
        QCOMPARE(enabled->accessibleName(), QStringLiteral("Ask HMRC Assist for feedback before submitting"));
        // Assist starts ticked and this click turns it off, a change that is again saved straight
        // to the preferences.
        QVERIFY(enabled->isChecked());
        enabled->click();
        QVERIFY(!store::Preferences().assistEnabled());
        // Cleared so any request sent by this load is the only one seen.
        m_sandbox->clearRequests();
        click(*f, "Button1");
        // With Assist off the load stays at NotAsked and hides the feedback area. No request path
        // starts with /misc/, and no dialog is raised.
        QCOMPARE(state->stage(), returns::AssistState::Stage::NotAsked);
        QVERIFY(!tab->assistFeedback()->isVisible());
        for (const QJsonValue& r : m_sandbox->requests())
            QVERIFY(
                !r.toObject().value(QLatin1String("path")).toString().startsWith(QLatin1String("/misc/")));
        QCOMPARE(app::MessageBox::recorded(), QStringList());
    }

    /// Links open in the browser only when they are web addresses; anything else the answer names is
    /// shown as text. Titles and bodies are shown as text, never as markup.
    void assistLinksAndMarkup() {
        // No window is needed: a state and a report are built by hand and rendered by
        // app::assistFeedbackHtml.
        returns::AssistState state;
        returns::AssistReport report;
        report.reportId = QStringLiteral("r");
        report.correlationId = QStringLiteral("c");
        // One English message whose title holds markup characters, with three links: an https
        // page, a javascript: target and a file: target.
        report.english = {{QStringLiteral("001"),
                           QStringLiteral("Box 1 <b>low</b> & more"),
                           QStringLiteral("Body"),
                           QString(),
                           {{QStringLiteral("Rates"), QStringLiteral("https://www.gov.uk/vat-rates")},
                            {QStringLiteral("Run"), QStringLiteral("javascript:alert(1)")},
                            {QStringLiteral("File"), QStringLiteral("file:///etc/passwd")}},
                           QStringLiteral("/vatDueSales")}};
        state.show(report, false, QDateTime::currentDateTimeUtc());
        QTextBrowser view;
        // The same HTML is both rendered in a QTextBrowser, to read its plain text, and kept raw,
        // to count anchors.
        view.setHtml(app::assistFeedbackHtml(state));
        const QString html = app::assistFeedbackHtml(state);
        QVERIFY(html.contains(QStringLiteral("<a href=\"https://www.gov.uk/vat-rates\">Rates</a>")));
        // Exactly one anchor exists, the https link, so neither the javascript: nor the file:
        // target becomes clickable.
        QCOMPARE(html.count(QStringLiteral("<a ")), 1);
        // The title's tags and ampersand survive as visible text, which shows they were escaped
        // rather than rendered.
        QVERIFY(view.toPlainText().contains(QStringLiteral("Box 1 <b>low</b> & more")));
        // A non-web link is shown as its name followed by its target in brackets.
        QVERIFY(view.toPlainText().contains(QStringLiteral("Run (javascript:alert(1))")));
    }

    /// "Save Receipt…" follows the selected period: enabled for a period with a kept receipt, and for
    /// one filed elsewhere once "View Return" has fetched it. The PDF holds every figure, the caption
    /// of each box, the declaration and the whole receipt; a period filed elsewhere is marked as the
    /// tax authority's figures.
    /// A kept receipt ends with where each figure came from: the workbook as read (its hash), then each
    /// box's sheet, cell, formula and value; a figure reached by a cell edited in the program says so.
    void receiptShowsWhereEachFigureCameFrom() {
        returns::ReceiptSheet sheet;
        sheet.companyName = QStringLiteral("Fenwick Joinery Ltd");
        sheet.vrn = QStringLiteral("123456789");
        sheet.periodKey = QStringLiteral("18A1");
        // Every box shows "1.00", so the figure values asserted below must come from the links
        // section.
        sheet.boxes = QStringList(9, QStringLiteral("1.00"));
        // A fixed 64-digit hex value serves as the workbook's hash; nothing here compares it with
        // a real file.
        const QString sha256 =
            QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
        // The path has a space in it, and its size, 40960, should print as "40960 bytes".
        sheet.links = sampleLinks(QStringLiteral("/home/bk/VAT 2024.xlsx"), sha256, 40960);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("receipt.pdf"));
        app::writeReceiptPdf(sheet, path);
        const QString text = pdfText(path).simplified();
        // Box 1 is 1 × 1000.5 = "1,000.50". Box 9 is 9 × 1000.5 = 9004.5; this check only needs
        // "9,004" somewhere in the text.
        for (const QString& expected :
             {QStringLiteral("Where each figure came from"), QStringLiteral("/home/bk/VAT 2024.xlsx"),
              QStringLiteral("40960 bytes"), QStringLiteral("30-04-2024 17:05:09 UTC"),
              QStringLiteral("VAT Return"), QStringLiteral("C6"), QStringLiteral("C14"),
              QStringLiteral("=SUM(Sales!D2:D90)"),
              QStringLiteral("edited in the program, not saved in the workbook: D7"),
              QStringLiteral("1,000.50"), QStringLiteral("9,004")})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + text));
        // The hash may wrap inside its cell.
        QVERIFY2(QString(text).remove(QLatin1Char(' ')).contains(sha256), qPrintable(text));
        // The workbook is named once, not once a box.
        QCOMPARE(text.count(QStringLiteral("/home/bk/VAT 2024.xlsx")), 1);
    }

    /// "View Return" of a period whose receipt this program kept shows where each figure came from
    /// beside the return: per box the workbook, its SHA-256, the sheet, the cell, the formula and the
    /// value. A period filed elsewhere, or kept without links, shows the return alone.
    void historyShowsTheLinksOfAKeptReceipt() {
        auto f = window();
        QTemporaryDir folder;
        const QString workbook = folder.filePath(QStringLiteral("VAT 2017.xlsx"));
        // The workbook file really exists with known bytes, so the hash computed next is the true
        // SHA-256 of the file on disk.
        const QByteArray bytes("the workbook's bytes");
        {
            QFile file(workbook);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        const QString sha256 =
            QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        store::ReturnValues values;
        // The return's own box 5 is 1000.50, while the link for box 5 holds 5 × 1000.5. The grid
        // below shows "5,002.50", so the links grid shows link values, not the filed amounts.
        values.amounts = {
            *core::Amount::parse(QStringLiteral("1000.50")), *core::Amount::parse(QStringLiteral("2001")),
            *core::Amount::parse(QStringLiteral("3001.50")), *core::Amount::parse(QStringLiteral("4002")),
            *core::Amount::parse(QStringLiteral("1000.50"))};
        values.wholes = {6003, 7003, 8004, 9004};

        // 18A1 filed here with links, 18A3 filed here without them (as before links were kept).
        const store::FigureLinks kept = sampleLinks(workbook, sha256, bytes.size());
        // Files two periods from the submit tab in turn: row 0 (18A1) with links kept and row 2
        // (18A3) without. Each pass lists the periods, selects the row, ticks the declaration,
        // loads the figures and submits.
        for (const int row : {0, 2}) {
            f->selectTab(app::Tab::Submit);
            QVERIFY(answer(200, obligationsAnswer("O")));
            click(*f, "btnobligations");
            f->find<QTableView>("DBGrid1")->selectRow(row);
            f->find<QCheckBox>("CheckBox1")->setChecked(true);
            // This load overload also takes the VRN and the figure links; an empty FigureLinks
            // stands for a receipt kept without links.
            f->context->pendingReturn.load(values, m_sandbox->vrn(), row == 0 ? kept : store::FigureLinks());
            QVERIFY(answer(201,
                           R"({"processingDate":"2018-01-16T08:20:27.895Z","paymentIndicator":"DD",)"
                           R"("formBundleNumber":"256660290587","chargeRefNumber":"aCxFaNx0FZsCvyWF"})"));
            click(*f, "btnsubmit");
            QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("VAT return created"));
        }

        f->selectTab(app::Tab::History);
        app::HistoryTab* history = f->window->historyTab();
        QVERIFY(history);
        // The tab widget holding the filed return's pages, and the grid of figure links shown as
        // its second page.
        auto* pages = history->returnPages();
        auto* links = history->figureLinks();
        QVERIFY(answer(200, obligationsAnswer("F")));
        click(*f, "btnhistory");
        auto* grid = f->find<QTableView>("DBGrid2");
        // Selects a row, gives the matching filed-return answer and views it. A failed QVERIFY
        // inside the lambda returns from the lambda only; the failure is still recorded, but the
        // test body carries on.
        const auto view = [&](int row, const char* key) {
            grid->selectRow(row);
            QVERIFY(answer(200, QJsonDocument(QJsonObject{{"periodKey", key},
                                                          {"vatDueSales", 1000.5},
                                                          {"vatDueAcquisitions", 2001},
                                                          {"totalVatDue", 3001.5},
                                                          {"vatReclaimedCurrPeriod", 4002},
                                                          {"netVatDue", 1000.5},
                                                          {"totalValueSalesExVAT", 6003},
                                                          {"totalValuePurchasesExVAT", 7003},
                                                          {"totalValueGoodsSuppliedExVAT", 8004},
                                                          {"totalAcquisitionsExVAT", 9004}})
                                    .toJson()));
            click(*f, "btnview");
            QCOMPARE(history->filed()->periodKey(), QString::fromLatin1(key));
        };

        view(0, "18A1");
        // A period filed here with links gets two pages and a visible tab bar; the second page is
        // the links grid.
        QCOMPARE(pages->count(), 2);
        QVERIFY(pages->tabBar()->isVisible());
        QCOMPARE(pages->tabText(1), QStringLiteral("Where each figure came from"));
        QCOMPARE(pages->widget(1), static_cast<QWidget*>(links));
        QCOMPARE(links->accessibleName(), QStringLiteral("Where each figure came from"));
        QCOMPARE(columnsOf(links), app::FigureLinksGrid::titles());
        // One row per box, nine in all.
        QCOMPARE(links->model()->rowCount(), 9);
        const auto line = [links](int row) {
            QStringList texts;
            for (int column = 0; column < links->model()->columnCount(); ++column)
                texts << links->model()->index(row, column).data().toString();
            return texts;
        };
        // Box 1's formula is followed by the edited cell in brackets. Its value, 1 × 1000.5, shows
        // as "1,000.50".
        QCOMPARE(line(0),
                 (QStringList{"1", workbook, sha256, "VAT Return", "C6",
                              "=SUM(Sales!D2:D90) (edited in the program, not saved in the workbook: D7)",
                              "1,000.50"}));
        // Box 5 maps to C10 (5 + 5), has no formula and shows 5002.5 with pence. Box 9 maps to C14
        // and shows 9004.5 as "9,004", with no pence.
        QCOMPARE(line(4), (QStringList{"5", workbook, sha256, "VAT Return", "C10", "", "5,002.50"}));
        QCOMPARE(line(8), (QStringList{"9", workbook, sha256, "VAT Return", "C14", "", "9,004"}));
        // The page tabs and the list of them are named for assistive tools.
        QAccessibleInterface* tabList = QAccessible::queryAccessibleInterface(pages->tabBar());
        QVERIFY(tabList);
        QCOMPARE(tabList->role(), QAccessible::PageTabList);
        QVERIFY(!tabList->text(QAccessible::Name).isEmpty());
        QStringList pageNames;
        for (int i = 0; i < tabList->childCount(); ++i)
            if (tabList->child(i)->role() == QAccessible::PageTab)
                pageNames << tabList->child(i)->text(QAccessible::Name);
        QCOMPARE(pageNames, (QStringList{"Filed return", "Where each figure came from"}));
        // The page can be opened, and its whole hash read.
        pages->setCurrentWidget(links);
        QVERIFY(links->isVisible());
        // Neither page is cut short by the tabs above them.
        QCOMPARE(links->height(), history->filedReturn()->height());
        QVERIFY(links->mapTo(pages, QPoint(0, links->height())).y() <= pages->height());
        QVERIFY(links->columnWidth(2) >= links->fontMetrics().horizontalAdvance(sha256));

        // Filed elsewhere (no receipt kept), and kept without links: the return alone, no page tabs.
        for (const auto& [row, key] : {std::pair{1, "18A2"}, std::pair{2, "18A3"}}) {
            view(row, key);
            QCOMPARE(pages->count(), 1);
            QVERIFY(!pages->tabBar()->isVisible());
            QVERIFY(!links->isVisible());
            QVERIFY(f->window->findChild<app::BoxGrid*>("VerticalGrid2")->isVisible());
        }
        // Back to the kept one, then a change of tab: nothing viewed, no links.
        view(0, "18A1");
        QCOMPARE(pages->count(), 2);
        f->selectTab(app::Tab::Submit);
        f->selectTab(app::Tab::History);
        QCOMPARE(pages->count(), 1);
    }

    /// A client of an agent: the agent's declaration beside "Submit VAT" (a tick given to the other
    /// words does not carry over), the return filed with it, and the receipt naming the agent.
    void agentDeclaresForItsClient() {
        auto f = window();
        QTemporaryDir folder;
        // addAgent returns the new agent's id, which the grant and the company link use. The grant
        // stores the sandbox token, dated a minute before the fixture clock's now.
        const qint64 agent =
            store::addAgent(f->db, QStringLiteral("Ledgerwise"), QStringLiteral("AARN1234567"));
        store::storeAgentGrant(f->db, agent, m_token, QString(), f->clock.now().addSecs(-60));
        // A second company with the same VRN, so its requests reach the sandbox too.
        f->db.run(
            QStringLiteral("insert into vat_user (vu_company, vu_vrn) values ('Harbour Lane Joinery', ?)"),
            {m_sandbox->vrn()});
        f->companies().refresh();
        auto& companies = f->companies();
        f->selectTab(app::Tab::Submit);
        auto* declaration = f->find<QCheckBox>("CheckBox1");
        // The declaration shown for a business filing for itself, which the first company gets.
        const QString business = app::declarationText();
        const QString agents = QStringLiteral(
            "I confirm that my client has received a copy of the information contained in this return and "
            "approved the information as being correct and complete to the best of their knowledge and "
            "belief.");
        QCOMPARE(declaration->text(), business);
        QTest::mouseClick(declaration, Qt::LeftButton, {}, QPoint(8, declaration->height() / 2));
        QVERIFY(declaration->isChecked());

        companies.next(); // Harbour Lane Joinery, made a client of the agent
        // The wording switches to the agent's as soon as the agent is set in the edit, before
        // post() stores it.
        companies.edit();
        companies.setAgentId(agent);
        QCOMPARE(declaration->text(), agents);
        companies.post();
        QCOMPARE(declaration->text(), agents);
        // After the change the earlier tick is gone, so a tick given to the business wording is
        // not carried over to the agent's.
        QVERIFY(!declaration->isChecked());
        // Moving between the two companies switches the wording each time.
        companies.prior();
        QCOMPARE(declaration->text(), business);
        companies.next();
        QCOMPARE(declaration->text(), agents);

        // Not ticked: nothing sent.
        QVERIFY(answer(200, obligationsAnswer("O")));
        click(*f, "btnobligations");
        // Box 3 is 100 + 0 and box 5 is 100 − 40 = 60.
        store::ReturnValues values;
        values.amounts = {*core::Amount::parse(QStringLiteral("100.00")),
                          {},
                          *core::Amount::parse(QStringLiteral("100.00")),
                          *core::Amount::parse(QStringLiteral("40.00")),
                          *core::Amount::parse(QStringLiteral("60.00"))};
        values.wholes = {500, 200, 0, 0};
        f->context->pendingReturn.load(values);
        app::MessageBox::recorded().clear();
        QVERIFY(answer(201, R"({"processingDate":"2018-01-16T08:20:27.895Z","paymentIndicator":"DD",)"
                            R"("formBundleNumber":"256660290588","chargeRefNumber":"aCxFaNx0FZsCvyWF"})"));
        // Still unticked, so the only message is a refusal and the 201 answer is never reached.
        click(*f, "btnsubmit");
        QCOMPARE(app::MessageBox::recorded().size(), 1);
        QVERIFY(app::MessageBox::recorded().last() != QStringLiteral("VAT return created"));
        QTest::mouseClick(declaration, Qt::LeftButton, {}, QPoint(8, declaration->height() / 2));
        click(*f, "btnsubmit");
        QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("VAT return created"));
        // One receipt is kept, and it names the agent and its reference.
        const std::vector<store::ReceiptRecord> kept = f->context->receipts.all();
        QCOMPARE(kept.size(), std::size_t(1));
        QCOMPARE(kept.front().agentName, QStringLiteral("Ledgerwise"));
        QCOMPARE(kept.front().agentArn, QStringLiteral("AARN1234567"));

        f->selectTab(app::Tab::History);
        QVERIFY(answer(200, obligationsAnswer("F")));
        click(*f, "btnhistory");
        // Row 0 is 18A1, the period just filed for the client.
        f->find<QTableView>("DBGrid2")->selectRow(0);
        const QString pdf = folder.filePath(QStringLiteral("agent.pdf"));
        // The next save dialog is answered from the queue with the PDF path; interception is
        // turned off again straight after.
        app::FileDialog::intercept(true);
        app::FileDialog::nextFiles().push_back(pdf);
        click(*f, "btnsavereceipt");
        app::FileDialog::intercept(false);
        const QString text = pdfText(pdf);
        for (const QString& expected :
             {QStringLiteral("Filed by"), QStringLiteral("agent Ledgerwise (AARN1234567)"),
              QStringLiteral("I confirm that my client has received a copy"),
              QStringLiteral("Form bundle number 256660290588")})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + text));
        // The business's declaration wording is absent from the agent's receipt.
        QVERIFY(!text.contains(QStringLiteral("legal declaration")));
    }

    void saveReceipt() {
        auto f = window();
        QTemporaryDir folder;
        // Every file dialog in this case is answered from the queue; an empty queue acts as a
        // cancel.
        app::FileDialog::intercept(true);
        f->selectTab(app::Tab::Submit);
        QVERIFY(answer(200, obligationsAnswer("O")));
        click(*f, "btnobligations");
        QTest::mouseClick(f->find<QCheckBox>("CheckBox1"), Qt::LeftButton, {},
                          QPoint(8, f->find<QCheckBox>("CheckBox1")->height() / 2));
        store::ReturnValues values;
        // Box 3 is 13001.15 + 0 and box 5 is 13001.15 − 2020.02 = 10981.13.
        values.amounts = {*core::Amount::parse(QStringLiteral("13001.15")),
                          {},
                          *core::Amount::parse(QStringLiteral("13001.15")),
                          *core::Amount::parse(QStringLiteral("2020.02")),
                          *core::Amount::parse(QStringLiteral("10981.13"))};
        values.wholes = {65005, 10100, 7, 3};
        f->context->pendingReturn.load(values);
        QVERIFY(answer(201, R"({"processingDate":"2018-01-16T08:20:27.895Z","paymentIndicator":"DD",)"
                            R"("formBundleNumber":"256660290587","chargeRefNumber":"aCxFaNx0FZsCvyWF"})"));
        click(*f, "btnsubmit");
        QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("VAT return created"));

        f->selectTab(app::Tab::History);
        auto* save = f->find<QPushButton>("btnsavereceipt");
        // The label ends in a real ellipsis character, U+2026, not three dots.
        QCOMPARE(save->text(), QStringLiteral("Save Receipt\u2026"));
        QCOMPARE(save->accessibleName(), QStringLiteral("Save Receipt\u2026"));
        // Nothing is listed yet, so there is no period whose receipt could be saved.
        QVERIFY(!save->isEnabled());
        QVERIFY(answer(200, obligationsAnswer("F")));
        click(*f, "btnhistory");
        auto* grid = f->find<QTableView>("DBGrid2");
        // Row 0 is 18A1, filed above, so its receipt is kept and Save is enabled. Row 1 (18A2) was
        // not filed here, so Save is disabled.
        QCOMPARE(grid->currentIndex().row(), 0); // 18A1, filed above
        QVERIFY(save->isEnabled());
        grid->selectRow(1);
        QVERIFY(!save->isEnabled());

        const QString kept = folder.filePath(QStringLiteral("kept.pdf"));
        grid->selectRow(0);
        app::FileDialog::nextFiles().push_back(kept);
        click(*f, "btnsavereceipt");
        // The two messages are still the ones from the submission, which shows that saving raised
        // no dialog.
        QCOMPARE(app::MessageBox::recorded().size(), 2); // the question and "VAT return created"
        QCOMPARE(app::MessageBox::recorded().last(), QStringLiteral("VAT return created"));
        QCOMPARE(app::FileDialog::offeredFilters().last(), QStringLiteral("PDF files (*.pdf)"));
        QCOMPARE(f->window->statusPanel()->toPlainText(), "Receipt saved to " + kept);
        // The receipt fits on one page. Box 2, left empty, prints as "0.00", and the period prints
        // as its dates.
        QCOMPARE(pdfPages(kept), 1);
        const QString text = pdfText(kept);
        // The "Sent" line uses the fixture clock's now in UTC as dd-MM-yyyy HH:mm:ss, so it
        // depends on that clock, not the machine's.
        for (const QString& expected :
             {QStringLiteral("VAT return receipt"), QStringLiteral("Fenwick Joinery Ltd"), m_sandbox->vrn(),
              QStringLiteral("01-01-2017 to 31-03-2017"), QStringLiteral("13,001.15"), QStringLiteral("0.00"),
              QStringLiteral("2,020.02"), QStringLiteral("10,981.13"), QStringLiteral("65,005"),
              QStringLiteral("10,100"),
              QStringLiteral("3.Total VAT due (sum of box 1 "
                             "and box 2)"),
              QStringLiteral("legal declaration that the information is true and complete"),
              QStringLiteral("Filed by"), QStringLiteral("the business itself"),
              QStringLiteral("Processing date 2018-01-16T08:20:27.895Z"),
              QStringLiteral("Form bundle number 256660290587"), QStringLiteral("Payment indicator DD"),
              QStringLiteral("Charge reference aCxFaNx0FZsCvyWF"),
              QStringLiteral("Sent ") +
                  f->clock.now().toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) +
                  QStringLiteral(" UTC")})
            QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + text));
        QVERIFY(!text.contains(QStringLiteral("as the tax authority holds them")));
        QVERIFY2(!text.contains(QStringLiteral("18A1")), "the period is named by its dates, not its key");
        // No file with the .part suffix is left beside the saved receipt.
        QVERIFY(!QFile::exists(kept + QStringLiteral(".part")));

        // "Print Receipt…" beside it: the same receipt on the printer chosen; cancelled, nothing.
        QTemporaryDir printerFolder;
        auto* print = f->find<QPushButton>("btnprintreceipt");
        QCOMPARE(print->accessibleName(), QStringLiteral("Print Receipt\u2026"));
        QVERIFY(print->isEnabled());
        const QString printed = printerFolder.filePath(QStringLiteral("printer.pdf"));
        // The print dialog is answered with a PDF file as its output, so the printed receipt can
        // be read back as text.
        app::PrintDialog::intercept(true);
        app::PrintDialog::nextOutputs().push_back(printed);
        click(*f, "btnprintreceipt");
        QCOMPARE(f->window->statusPanel()->toPlainText(), "Receipt sent to " + printed);
        const QString onPaper = pdfText(printed);
        QVERIFY2(onPaper.contains(QStringLiteral("Form bundle number 256660290587")), qPrintable(onPaper));
        QVERIFY2(onPaper.contains(QStringLiteral("13,001.15")), qPrintable(onPaper));
        // With the output queue empty the second print writes nothing new: the folder still holds
        // only printer.pdf.
        click(*f, "btnprintreceipt");
        QCOMPARE(QDir(printerFolder.path()).entryList(QDir::Files), QStringList{"printer.pdf"});
        app::PrintDialog::intercept(false);

        // "Export CSV…": the periods listed, in the grid's columns, without their keys.
        const QString csv = printerFolder.filePath(QStringLiteral("history.csv"));
        app::FileDialog::nextFiles().push_back(csv);
        click(*f, "btnexporthistory");
        QCOMPARE(app::FileDialog::offeredFilters().last(), QStringLiteral("CSV files (*.csv)"));
        QFile exported(csv);
        QVERIFY(exported.open(QIODevice::ReadOnly));
        const QByteArray bytes = exported.readAll();
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // the mark that tells a spreadsheet it is UTF-8
        // Drops the three-byte UTF-8 mark and splits on CRLF. The last line is empty because the
        // final row also ends in CRLF.
        const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), grid->model()->rowCount() + 2); // titles, rows, the empty rest
        QCOMPARE(lines.first(), QStringLiteral("Period From,Period To,Status,Date Received,Date Due"));
        // The CSV writes dates in ISO form, unlike the grid's dd-MM-yyyy, and never includes the
        // period key.
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("2017-01-01,2017-03-31,F,")), qPrintable(lines.at(1)));
        QVERIFY(!lines.join(QLatin1Char('|')).contains(QStringLiteral("18A1")));

        // Filed elsewhere: nothing kept, until "View Return" shows what the authority holds.
        grid->selectRow(1);
        QVERIFY(answer(200, QJsonDocument(QJsonObject{{"periodKey", "18A2"},
                                                      {"vatDueSales", 1234.5},
                                                      {"vatDueAcquisitions", 0},
                                                      {"totalVatDue", 1234.5},
                                                      {"vatReclaimedCurrPeriod", 34.5},
                                                      {"netVatDue", 1200},
                                                      {"totalValueSalesExVAT", 1500},
                                                      {"totalValuePurchasesExVAT", 200},
                                                      {"totalValueGoodsSuppliedExVAT", 0},
                                                      {"totalAcquisitionsExVAT", 0}})
                                .toJson()));
        click(*f, "btnview");
        QVERIFY(save->isEnabled());
        const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.pdf"));
        app::FileDialog::nextFiles().push_back(elsewhere);
        click(*f, "btnsavereceipt");
        const QString held = pdfText(elsewhere);
        // Net VAT 1200 prints as "1,200.00", and the bundle number is reported as not known.
        for (const QString& expected :
             {QStringLiteral("The nine boxes as the tax authority holds them."),
              QStringLiteral("01-04-2017 to 30-06-2017"), QStringLiteral("1,234.50"), QStringLiteral("34.50"),
              QStringLiteral("1,200.00"), QStringLiteral("1,500"), QStringLiteral("200"),
              QStringLiteral("Form bundle number not known")})
            QVERIFY2(held.contains(expected), qPrintable(expected + QStringLiteral(" not in: ") + held));
        // Another period selected: the viewed return is not its receipt.
        grid->selectRow(2);
        // Selecting another period disables Save, because the viewed return belongs to a different
        // row.
        QVERIFY(!save->isEnabled());

        // Cancelled: nothing written. A folder that cannot be written to: the reason, nothing left.
        grid->selectRow(0);
        click(*f, "btnsavereceipt");
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 2);
        app::MessageBox::recorded().clear();
        // A path inside a folder that does not exist: one message gives the reason, and no file is
        // left at that path.
        const QString nowhere = folder.filePath(QStringLiteral("missing/receipt.pdf"));
        app::FileDialog::nextFiles().push_back(nowhere);
        click(*f, "btnsavereceipt");
        QCOMPARE(app::MessageBox::recorded().size(), 1);
        QVERIFY2(app::MessageBox::recorded().first().startsWith(
                     QStringLiteral("The receipt could not be written")),
                 qPrintable(app::MessageBox::recorded().first()));
        QVERIFY(!QFile::exists(nowhere));
        app::FileDialog::intercept(false);
    }
};

// The test class is declared in this .cpp file, so its moc output is included on the next line for
// Q_OBJECT's slots to be found.
KORVEX_APP_TEST_MAIN(ReturnsTabsTest)
#include "test_returns_tabs.moc"
