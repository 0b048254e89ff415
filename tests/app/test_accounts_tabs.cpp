// The Payments and Liabilities tabs in the window: their layout, the dates of start-up in the
// address, and what a click leaves in the grid and the status panel, against the local sandbox.

#include "app_test_main.h"
#include "window_fixture.h"

#include "api/api_fixture.h"

#include "app/dialogs/file_dialog.h"
#include "app/print/table_csv.h"
#include "app/tabs/liabilities_tab.h"
#include "app/tabs/payments_tab.h"
#include "app/widgets/status_panel.h"
#include "core/dates.h"
#include "support/test_sandbox.h"

#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>

namespace {

/// A grid's text as a person reads it: headings, then rows, cells joined by "|".
QStringList gridText(QTableView* grid) {
    // Row 0 holds the headings and each following line one model row, all joined by "|", so whole
    // grids compare as string lists.
    QStringList out;
    QAbstractItemModel* model = grid->model();
    QStringList headings;
    // Headings come from the model's horizontal header in its display role.
    for (int c = 0; c < model->columnCount(); ++c)
        headings << model->headerData(c, Qt::Horizontal).toString();
    out << headings.join(QLatin1Char('|'));
    // displayText formats each value with the grid's locale, as painting the cell does, so numbers
    // and dates read as on screen.
    auto* delegate = qobject_cast<QStyledItemDelegate*>(grid->itemDelegate());
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << delegate->displayText(model->index(r, c).data(), grid->locale());
        out << cells.join(QLatin1Char('|'));
    }
    return out;
}

// The widgets both tabs have in common, so layout, listed and testModeAndChosenDates can run the
// same checks on either tab.
struct TabParts {
    QWidget* page;
    QDateEdit* from;
    QDateEdit* to;
    QPushButton* button;
    QTableView* grid;
};

} // namespace

// One sandbox serves the whole test case and is reset before each test. m_token is fetched from it
// once.
class AccountsTabsTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;
    QString m_token;

    /// A window on the sandbox with one company granted authority a minute ago.
    std::unique_ptr<WindowFixture> window(const QStringList& arguments = {QStringLiteral("korvex-vat")}) {
        // The variable is cleared before the fixture is built, and the window is then aimed at the
        // sandbox's base URL explicitly.
        qunsetenv("KORVEX_API_URL");
        auto f = std::make_unique<WindowFixture>(CompanyRows{{"Fenwick Joinery Ltd", m_sandbox->vrn()}},
                                                 arguments);
        f->aimAt(m_sandbox->baseUrl());
        // A minute before the fixture clock's now, converted by core::toDayCount and
        // core::roundDayCount4 into the form that vu_date_auth holds.
        const double granted = core::roundDayCount4(core::toDayCount(f->clock.now().addSecs(-60)));
        // The update has no where clause, so it sets every row: here the one company the fixture
        // holds.
        f->db.run(QStringLiteral("update vat_user set vu_access_token = ?, vu_date_auth = ?"),
                  {m_token, granted});
        // The token and date were written straight to the database, so the cursor rereads them
        // before any request.
        f->companies().refresh();
        return f;
    }

    // The tab is made current before its widgets are returned, so their sizes and positions are
    // laid out when measured.
    static TabParts parts(WindowFixture& f, app::Tab tab) {
        f.selectTab(tab);
        if (tab == app::Tab::Payments) {
            app::PaymentsTab* t = f.window->paymentsTab();
            return {t, t->startPicker(), t->endPicker(), t->paymentsButton(), t->grid()};
        }
        app::LiabilitiesTab* t = f.window->liabilitiesTab();
        return {t, t->startPicker(), t->endPicker(), t->liabilitiesButton(), t->grid()};
    }

private Q_SLOTS:
    // The whole test case stops here when the sandbox is not running or gives no token.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        m_token = m_sandbox->accessToken();
        QVERIFY(!m_token.isEmpty());
        // Amounts must not follow a comma-decimal locale: they read as in receipts and messages.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // Clears the sandbox's request log and any queued answer, and the recorded messages, since
    // tests compare both lists in full.
    void init() {
        m_sandbox->reset();
        app::MessageBox::recorded().clear();
    }

    // The tab is held as an int and cast back with app::Tab(tab). centred says whether every
    // heading is centre aligned: only the Liabilities headings are.
    void layout_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("headings");
        QTest::addColumn<bool>("centred");
        QTest::newRow("payments") << int(app::Tab::Payments) << "Payments"
                                  << QStringList{"Received", "Amount Paid"} << false;
        QTest::newRow("liabilities") << int(app::Tab::Liabilities) << "Liabilities"
                                     << QStringList{"Period From", "Period To", "Original ",
                                                    "Outstanding", "Date Due",  "Payment Type"}
                                     << true;
    }

    void layout() {
        QFETCH(int, tab);
        QFETCH(QString, caption);
        QFETCH(QStringList, headings);
        QFETCH(bool, centred);
        auto f = window();
        const TabParts p = parts(*f, app::Tab(tab));

        // The bar: 33 pixels high, the labels and pickers at the left, the button at the right edge.
        QWidget* bar = p.button->parentWidget();
        QCOMPARE(bar->height(), 33);
        QCOMPARE(p.from->parentWidget(), bar);
        QCOMPARE(p.button->text(), caption);
        // The x of the button's right edge in page coordinates. The gap from it to the page's
        // right edge may be at most 6 pixels.
        const int right = p.button->mapTo(p.page, QPoint(p.button->width(), 0)).x();
        QVERIFY2(p.page->width() - right <= 6, "the button stands at the right edge");
        // The button's bottom may reach at most 6 pixels past the 33-pixel bar.
        QVERIFY(p.button->mapTo(p.page, QPoint()).y() + p.button->height() <= 33 + 6);
        QStringList labels;
        // findChildren searches the whole bar, so exactly two labels may exist anywhere in it, in
        // this order.
        for (QLabel* label : bar->findChildren<QLabel*>())
            labels << label->text();
        QCOMPARE(labels, (QStringList{"Start Date", "End Date"}));
        QVERIFY(p.from->x() < p.to->x() && p.to->x() < p.button->x());
        for (QDateEdit* picker : {p.from, p.to}) {
            QCOMPARE(picker->displayFormat(), QStringLiteral("dd-MM-yyyy"));
            QVERIFY(!picker->accessibleName().isEmpty());
        }
        // The pickers open on the same span that listed() expects to find in the query of its
        // first request.
        QCOMPARE(p.from->text(), QStringLiteral("06-12-2023"));
        QCOMPARE(p.to->text(), QStringLiteral("14-03-2024"));

        // The grid fills the rest, read-only, with its headings.
        QVERIFY(p.grid->mapTo(p.page, QPoint()).y() >= 33);
        // The grid must start below the bar and take more than half of the page's height.
        QVERIFY(p.grid->height() > p.page->height() / 2);
        QCOMPARE(p.grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(!p.grid->accessibleName().isEmpty());
        QCOMPARE(gridText(p.grid).first(), headings.join(QLatin1Char('|')));
        for (int c = 0; c < headings.size(); ++c) {
            const auto alignment =
                p.grid->model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
            QCOMPARE(alignment == Qt::AlignCenter, centred);
            // No heading is cut off.
            QVERIFY(p.grid->horizontalHeader()->sectionSize(c) >=
                    p.grid->horizontalHeader()->sectionSizeHint(c));
        }
    }

    /// A click in the shipped window asks for the dates of start-up and lists the answer.
    void listed_data() {
        // The bodies list entries out of date order. The expected rows are sorted by date
        // ascending, dates shown as dd-MM-yyyy and amounts grouped with two decimals, so 5 shows
        // as 5.00.
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("payments")
            << int(app::Tab::Payments)
            << R"({"payments":[{"amount":1000,"received":"2024-02-10"},{"amount":1534.65,"received":"2023-12-01"},
                  {"amount":5,"received":"2024-01-05"}]})"
            << QStringList{"01-12-2023|1,534.65", "05-01-2024|5.00", "10-02-2024|1,000.00"};
        QTest::newRow("liabilities")
            << int(app::Tab::Liabilities)
            << R"({"liabilities":[{"taxPeriod":{"from":"2017-04-01","to":"2017-06-30"},"type":"VAT OA Debit Charge",
                     "originalAmount":3000,"outstandingAmount":2845,"due":"2017-08-07"},
                  {"taxPeriod":{"from":"2017-01-01","to":"2017-03-31"},"type":"VAT Return Debit Charge",
                     "originalAmount":463872,"outstandingAmount":463872,"due":"2017-05-07"}]})"
            << QStringList{"01-01-2017|31-03-2017|463,872.00|463,872.00|07-05-2017|VAT Return Debit Charge",
                           "01-04-2017|30-06-2017|3,000.00|2,845.00|07-08-2017|VAT OA Debit Charge"};
    }

    void listed() {
        QFETCH(int, tab);
        QFETCH(QString, body);
        QFETCH(QStringList, rows);
        auto f = window();
        const TabParts p = parts(*f, app::Tab(tab));
        app::StatusPanel* panel = f->window->statusPanel();
        // A line and the failure look from before, which a successful listing must clear.
        panel->addLine(QStringLiteral("an earlier report"));
        panel->showFailure();

        // The sandbox gives this status and body as its answer to the next request.
        QVERIFY(m_sandbox->fault(QJsonObject{{"status", 200}, {"body", body}}));
        QTest::mouseClick(p.button, Qt::LeftButton);
        QVERIFY2(app::MessageBox::recorded().isEmpty(), qPrintable(app::MessageBox::recorded().join('|')));
        QCOMPARE(gridText(p.grid).mid(1), rows);
        // Every cell is shown in full, not cut off with an ellipsis (the type column stretches).
        for (int r = 0; r < p.grid->model()->rowCount(); ++r)
            for (int c = 0; c < p.grid->model()->columnCount() - 1; ++c) {
                // initFrom takes the grid's font and style, so the size hint matches how the cell
                // is drawn.
                QStyleOptionViewItem option;
                option.initFrom(p.grid);
                const QModelIndex index = p.grid->model()->index(r, c);
                QVERIFY2(p.grid->itemDelegate()->sizeHint(option, index).width() <= p.grid->columnWidth(c),
                         qPrintable(index.data().toString()));
            }
        QCOMPARE(panel->toPlainText(), QString());
        QVERIFY(!panel->failureLook());

        // Exactly one request per click: the earlier panel state led to no extra call.
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 1);
        // Live mode: the dates of start-up (15 March 2024) and no test scenario.
        QCOMPARE(log.at(0).toObject().value("query").toString(),
                 QStringLiteral("from=2023-12-06&to=2024-03-14"));
        QCOMPARE(headerValue(log.at(0).toObject(), "Gov-Test-Scenario"), QString());

        // A failure next: the list is emptied, the message says it in plain words, the panel shows the
        // status line in the failure look.
        QVERIFY(
            m_sandbox->fault(QJsonObject{{"status", 404}, {"body", "gone"}, {"contentType", "text/plain"}}));
        QTest::mouseClick(p.button, Qt::LeftButton);
        // The text for an empty answer differs by tab, and the status line comes after it as
        // Details.
        const QString nothing =
            app::Tab(tab) == app::Tab::Payments
                ? QStringLiteral("The tax authority shows no payments for this company "
                                 "between those dates.")
                : QStringLiteral("The tax authority shows nothing owed by this company for "
                                 "periods between those dates.");
        QCOMPARE(app::MessageBox::recorded(),
                 QStringList{nothing + "\n\nDetails: Failed with status 404 Not Found"});
        // The rows from the earlier success are removed after the failure.
        QCOMPARE(p.grid->model()->rowCount(), 0);
        QCOMPARE(panel->toPlainText(), QStringLiteral("Failed with status 404 Not Found"));
        QVERIFY(panel->failureLook());
    }

    /// Test mode asks for the tab's own scenario; other dates go into the address as chosen.
    void testModeAndChosenDates() {
        // The extra "T" argument starts the window in test mode, as the program would with it on
        // its command line.
        auto f = window({QStringLiteral("korvex-vat"), QStringLiteral("T")});
        for (app::Tab tab : {app::Tab::Payments, app::Tab::Liabilities}) {
            const TabParts p = parts(*f, tab);
            p.from->setDate(QDate(2017, 1, 1));
            p.to->setDate(QDate(2017, 12, 31));
            // A body of "{}" holds no list, so each tab reports that its list is missing, with no
            // Details line.
            QVERIFY(m_sandbox->fault(QJsonObject{{"status", 200}, {"body", "{}"}}));
            QTest::mouseClick(p.button, Qt::LeftButton);
        }
        QCOMPARE(app::MessageBox::recorded(),
                 (QStringList{"The tax authority's answer holds no payments",
                              "The tax authority's answer holds no liabilities"}));
        // Two requests in click order, Payments then Liabilities, each with its own scenario
        // header and the chosen dates.
        const QJsonArray log = m_sandbox->requests();
        QCOMPARE(log.size(), 2);
        QCOMPARE(headerValue(log.at(0).toObject(), "Gov-Test-Scenario"), QStringLiteral("MULTIPLE_PAYMENTS"));
        QCOMPARE(headerValue(log.at(1).toObject(), "Gov-Test-Scenario"),
                 QStringLiteral("MULTIPLE_LIABILITIES"));
        for (const QJsonValue& r : log)
            QCOMPARE(r.toObject().value("query").toString(), QStringLiteral("from=2017-01-01&to=2017-12-31"));
    }

    /// "Export CSV…" writes the rows listed as values (dates yyyy-MM-dd, amounts without groups), the
    /// one without a date first as shown; nothing to export, nothing offered.
    void exported() {
        // Export is disabled until a list is shown, and enabled after one.
        auto f = window();
        const TabParts p = parts(*f, app::Tab::Payments);
        QPushButton* exportButton = f->window->paymentsTab()->exportButton();
        QCOMPARE(exportButton->accessibleName(), QStringLiteral("Export CSV\u2026"));
        QVERIFY(!exportButton->isEnabled());
        // The second payment has no received date and a negative amount. It is written first, as
        // the grid shows it, and 1534.65 is written without grouping.
        QVERIFY(m_sandbox->fault(QJsonObject{
            {"status", 200},
            {"body", R"({"payments":[{"amount":1534.65,"received":"2023-12-01"},{"amount":-12.5}]})"}}));
        QTest::mouseClick(p.button, Qt::LeftButton);
        QVERIFY(exportButton->isEnabled());

        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("payments.csv"));
        // File dialogs are intercepted for this click only, so the save path comes from nextFiles.
        app::FileDialog::intercept(true);
        app::FileDialog::nextFiles().push_back(path);
        QTest::mouseClick(exportButton, Qt::LeftButton);
        app::FileDialog::intercept(false);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(),
                 QByteArray("\xEF\xBB\xBFReceived,Amount Paid\r\n,-12.50\r\n2023-12-01,1534.65\r\n"));
        // The status panel names the file just written.
        QCOMPARE(f->window->statusPanel()->toPlainText(), "List saved to " + path);
    }

    /// A field is quoted where a spreadsheet would split or trim it; a text it would run as a formula
    /// gets an apostrophe, a negative number does not; hidden columns stay out, moved ones move.
    void csvFields() {
        // One row, four columns, with no window: tableCsv reads the view's model and header
        // directly.
        QStandardItemModel model(1, 4);
        model.setHorizontalHeaderLabels({"Name, in full", "Hidden", "Amount", "Note"});
        model.setItem(0, 0, new QStandardItem(QStringLiteral("Say \"hi\"")));
        model.setItem(0, 1, new QStandardItem(QStringLiteral("secret")));
        model.setItem(0, 2, new QStandardItem(QStringLiteral("-12.50")));
        model.setItem(0, 3, new QStandardItem(QStringLiteral("=HYPERLINK(\"http://x\")")));
        QTableView view;
        view.setModel(&model);
        // Column 1 is hidden, so neither "Hidden" nor "secret" may appear in the output.
        view.setColumnHidden(1, true);
        // The comma in the heading forces quotes, quotes inside a field are doubled, and the text
        // starting with = gets an apostrophe inside quotes, while -12.50 is left as it is.
        QCOMPARE(app::tableCsv(view),
                 QByteArray("\xEF\xBB\xBF\"Name, in full\",Amount,Note\r\n"
                            "\"Say \"\"hi\"\"\",-12.50,\"'=HYPERLINK(\"\"http://x\"\")\"\r\n"));
        // Moving Note to the front makes the visual order Note, Name, Hidden (still hidden),
        // Amount, and the output follows it.
        view.horizontalHeader()->moveSection(3, 0);
        // A newline forces quotes. The text starting with @ gets an apostrophe but no quotes,
        // since it holds nothing that needs them.
        model.setItem(0, 3, new QStandardItem(QStringLiteral("two\nlines")));
        model.setItem(0, 2, new QStandardItem(QStringLiteral("@SUM(A1)")));
        QCOMPARE(app::tableCsv(view), QByteArray("\xEF\xBB\xBFNote,\"Name, in full\",Amount\r\n"
                                                 "\"two\nlines\",\"Say \"\"hi\"\"\",'@SUM(A1)\r\n"));
    }
};

// Builds the program's own application object, then runs this test case.
KORVEX_APP_TEST_MAIN(AccountsTabsTest)
#include "test_accounts_tabs.moc"
