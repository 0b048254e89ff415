// The Deadlines tab in the window: its rows before and after "Refresh All" against the local sandbox,
// cancelling between companies, the companies tab's record taking a renewed grant, and choosing a row.

#include "app_test_main.h"
#include "window_fixture.h"

#include "api/api_fixture.h"

#include "accounts/standing.h"
#include "app/dialogs/penalty_details_dialog.h"
#include "app/tabs/deadlines_tab.h"
#include "app/widgets/status_panel.h"
#include "core/dates.h"
#include "store/deadlines_table.h"
#include "store/standing_table.h"
#include "support/test_sandbox.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>

namespace {

/// The cells of a column, top to bottom.
QStringList columnText(QAbstractItemModel* model, int column) {
    // The cells are read through data() with the default display role, row by row up to rowCount()
    // at the time of the call. When the model is the grid's proxy, the list therefore follows the
    // current sort and filter.
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, column).data().toString();
    return out;
}

// This is the position of the first row whose Company cell equals the name exactly, or -1 if there
// is none. Where a company has several rows, as Current Ltd does in sortFilterAndChoose, only the
// first one counts.
int rowOf(QAbstractItemModel* model, const QString& company) {
    return int(columnText(model, app::DeadlinesModel::Company).indexOf(company));
}

} // namespace

// Each private slot is one Qt Test case. initTestCase runs once and needs the sandbox to be up.
// init runs before every case, so each case starts from a reset sandbox and an empty list of
// recorded message boxes.
class DeadlinesTabTest final : public QObject {
    Q_OBJECT

    std::unique_ptr<TestSandbox> m_sandbox;

    /// A window on the sandbox with three companies: granted a minute ago, never granted, and
    /// granted two hours ago with a refresh token.
    std::unique_ptr<WindowFixture> window() {
        // qputenv changes the whole process's environment, so this address stays in force for
        // later cases until another qputenv replaces it, as unreachableService does.
        qputenv("KORVEX_API_URL", m_sandbox->baseUrl().toString().toUtf8());
        // A second test user gives Renewable Ltd a VAT number of its own, apart from the sandbox's
        // default one used for Current Ltd.
        const TestSandbox::TestUser second = m_sandbox->createTestUser();
        // The updates below reach these companies by rowid: 1 for Current Ltd and 3 for Renewable
        // Ltd. Never Granted Ltd, in between, is left without a token.
        auto f = std::make_unique<WindowFixture>(CompanyRows{{"Current Ltd", m_sandbox->vrn()},
                                                             {"Never Granted Ltd", "111111111"},
                                                             {"Renewable Ltd", second.vrn}},
                                                 QStringList{"korvex-vat", "T"});
        // This turns "seconds ago" into the stored form of vu_date_auth. The fixture clock, not
        // the system clock, is used, and the result is rounded by roundDayCount4. For example,
        // moment(60) is one minute before f->clock.now().
        const auto moment = [&f](qint64 ago) {
            return core::roundDayCount4(core::toDayCount(f->clock.now().addSecs(-ago)));
        };
        // The signed-in grant for the second user supplies both the access_token and the
        // refresh_token written to row 3.
        const QJsonObject renewable = m_sandbox->signIn(second.vrn);
        // Row 1 gets a token granted a minute ago and no refresh token. refreshAll expects this
        // row to show "current".
        f->db.run(QStringLiteral("update vat_user set vu_access_token = ?, vu_date_auth = ? where rowid = 1"),
                  {m_sandbox->token(), moment(60)});
        // Row 3 gets a token pair granted two hours ago. refreshAll expects this row to show
        // "renewable" until the refresh renews it.
        f->db.run(
            QStringLiteral("update vat_user set vu_access_token = ?, vu_refreshToken = ?, vu_date_auth = ? "
                           "where rowid = 3"),
            {renewable.value("access_token").toString(), renewable.value("refresh_token").toString(),
             moment(2 * 3600)});
        // The database was edited behind the companies record, so it is refreshed to pick up the
        // new tokens.
        f->companies().refresh();
        return f;
    }

private Q_SLOTS:
    // If the sandbox is not running or has no token, every case fails here instead of timing out
    // later.
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->isRunning());
        QVERIFY(!m_sandbox->token().isEmpty());
    }

    // Resetting before each case keeps one case's faults, requests and message boxes from leaking
    // into the next case's comparisons.
    void init() {
        m_sandbox->reset();
        app::MessageBox::recorded().clear();
    }

    void refreshAll() {
        auto f = window();
        f->selectTab(app::Tab::Deadlines);
        app::DeadlinesTab* tab = f->window->deadlinesTab();
        app::DeadlinesModel* model = tab->deadlines();
        // The tester watches the model's signals while rows change during the refresh. It reports
        // any inconsistency as a QtTest failure in this case.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(tab->refreshButton()->objectName(), QStringLiteral("btnrefreshall"));
        QCOMPARE(tab->refreshButton()->text(), QStringLiteral("Refresh All"));
        QCOMPARE(tab->refreshButton()->accessibleName(), QStringLiteral("Refresh All"));
        QCOMPARE(tab->grid()->accessibleName(), QStringLiteral("Deadlines"));
        // Before any request, the Authority column reflects only the grants set up in window().
        QCOMPARE(columnText(model, app::DeadlinesModel::Authority),
                 (QStringList{"current", "sign-in needed", "renewable"}));
        QCOMPARE(columnText(model, app::DeadlinesModel::Note),
                 (QStringList{"Not fetched yet", "Not fetched yet", "Not fetched yet"}));

        // The obligations cache is not the deadlines' concern.
        f->db.run(QStringLiteral("insert into vat_obligations (vo_periodKey) values ('KEEP')"));
        // The obligations request for Current Ltd's VAT number is answered with one open period
        // due 2024-02-07. That fixed answer drives the overdue checks below.
        QVERIFY(m_sandbox->fault(QJsonObject{
            {"pathPrefix", "/organisations/vat/" + m_sandbox->vrn() + "/obligations"},
            {"status", 200},
            {"body", QJsonObject{{"obligations", QJsonArray{QJsonObject{{"status", "O"},
                                                                        {"periodKey", "23A4"},
                                                                        {"start", "2023-10-01"},
                                                                        {"end", "2023-12-31"},
                                                                        {"due", "2024-02-07"}}}}}}}));
        m_sandbox->clearRequests();
        // The click returns only once the batch is over, so everything after it sees the finished
        // state.
        QTest::mouseClick(tab->refreshButton(), Qt::LeftButton);

        QCOMPARE(app::MessageBox::recorded(), QStringList{});
        // The row inserted with periodKey KEEP survives, so the refresh leaves the obligations
        // cache untouched.
        QCOMPARE(f->count("vat_obligations"), 1);
        // There is one deadlines row per company, including the one that was never granted.
        QCOMPARE(f->count("vat_deadlines"), 3);
        const int current = rowOf(model, "Current Ltd");
        const int renewed = rowOf(model, "Renewable Ltd");
        const int never = rowOf(model, "Never Granted Ltd");
        // A company without a due date sorts after every dated row.
        QCOMPARE(never, model->rowCount() - 1); // without a due date, last
        QVERIFY(!model->index(current, app::DeadlinesModel::Due).data().toString().isEmpty());
        QVERIFY(!model->index(renewed, app::DeadlinesModel::Due).data().toString().isEmpty());
        QCOMPARE(model->index(never, app::DeadlinesModel::Note).data().toString(),
                 QStringLiteral("You need to grant authority to the application"));
        // The renewable grant was renewed during the batch, so its authority now reads "current".
        QCOMPARE(model->index(renewed, app::DeadlinesModel::Authority).data().toString(),
                 QStringLiteral("current"));
        // The fetched time is the fixture clock's time, which makes the day count below fixed.
        QCOMPARE(model->index(current, app::DeadlinesModel::Fetched).data().toString(),
                 QStringLiteral("15-03-2024 10:30"));
        // Overdue: said in words, in bold, and first in the list.
        QCOMPARE(current, 0);
        // Worked example: from 07-02-2024 to 15-03-2024 there are 22 days left in February (a
        // 29-day month) plus 15 in March, which gives the 37 days overdue checked next.
        QCOMPARE(model->index(current, app::DeadlinesModel::Due).data().toString(),
                 QStringLiteral("07-02-2024"));
        QCOMPARE(model->index(current, app::DeadlinesModel::DaysLeft).data().toString(),
                 QStringLiteral("37 days overdue"));
        QVERIFY(
            model->index(current, app::DeadlinesModel::DaysLeft).data(Qt::FontRole).value<QFont>().bold());
        QVERIFY(model->overdueAt(current));

        // Only two companies could be fetched, because Never Granted Ltd has no grant.
        const QString panel = f->window->statusPanel()->toPlainText();
        QVERIFY2(panel.contains(QLatin1String("Deadlines fetched for 2 of 3 companies")), qPrintable(panel));

        // The companies' record holds the renewed grant, not the spent one.
        const QString stored = f->column("select vu_refreshToken from vat_user where rowid = 3").toString();
        // moveTo(3) puts the companies record on Renewable Ltd. Its refresh token must equal the
        // stored one, which is the token from the renewal rather than the one written in window().
        QVERIFY(f->companies().moveTo(3));
        QCOMPARE(f->companies().refreshToken(), stored);

        // A fresh list, as at the next start, shows the stored rows at once, without a request.
        m_sandbox->clearRequests();
        // A second model on the same database and connection stands in for the list at the next
        // start. An empty request log after reload() shows that it reads only stored rows.
        app::DeadlinesModel again(f->db, f->context->connection);
        again.reload();
        QCOMPARE(columnText(&again, app::DeadlinesModel::Due), columnText(model, app::DeadlinesModel::Due));
        QCOMPARE(m_sandbox->requests().size(), 0);
    }

    /// With the service out of reach, the batch stops after a few companies with one plain message,
    /// not one error a company.
    void unreachableService() {
        // Port 1 on the loopback address refuses connections, so every request fails fast.
        qputenv("KORVEX_API_URL", "http://127.0.0.1:1"); // nothing listens there
        CompanyRows rows;
        // Six companies sharing one VAT number give the batch more companies than it needs to
        // reach its stop.
        for (int i = 0; i < 6; ++i)
            rows.push_back({QStringLiteral("Company %1 Ltd").arg(i), m_sandbox->vrn()});
        WindowFixture f(rows, QStringList{"korvex-vat", "T"});
        // With no where clause, every company row gets the same fresh token and authority time.
        f.db.run(QStringLiteral("update vat_user set vu_access_token = ?, vu_date_auth = ?"),
                 {m_sandbox->token(), core::roundDayCount4(core::toDayCount(f.clock.now().addSecs(-60)))});
        f.companies().refresh();
        f.selectTab(app::Tab::Deadlines);
        QTest::mouseClick(f.window->deadlinesTab()->refreshButton(), Qt::LeftButton);

        // Exactly one message appears, not one for each failed company.
        QCOMPARE(
            app::MessageBox::recorded(),
            QStringList{QStringLiteral(
                "The tax authority's service could not be reached for 3 companies in a row, so \"Refresh "
                "All\" stopped there. Check the internet connection, then press \"Refresh All\" again; "
                "the other companies show the deadlines of their last refresh.")});
        // Six companies yield three rows, so the batch stopped before reaching the last three.
        QCOMPARE(f.count("vat_deadlines"), 3);
        const QString panel = f.window->statusPanel()->toPlainText();
        QVERIFY2(panel.contains(QLatin1String("Refresh stopped: the tax authority could not be reached")),
                 qPrintable(panel));
    }

    /// "Cancel" in the progress window stops the batch before the next company.
    void cancel() {
        auto f = window();
        f->selectTab(app::Tab::Deadlines);
        app::DeadlinesTab* tab = f->window->deadlinesTab();
        // Clicking the button runs the batch while events are still processed, so this 1 ms timer
        // keeps firing during it and polls the progress window.
        QTimer canceller;
        int seen = 0;
        QString label;
        QObject::connect(&canceller, &QTimer::timeout, [&] {
            QProgressDialog* progress = tab->progress();
            // Outside the batch there is no progress window, and the tick does nothing.
            if (!progress)
                return;
            QCOMPARE(progress->objectName(), QStringLiteral("progressDeadlines"));
            auto* cancelButton = progress->findChild<QPushButton*>(QStringLiteral("btncancelrefresh"));
            QVERIFY(cancelButton);
            QCOMPARE(cancelButton->accessibleName(), QStringLiteral("Cancel"));
            // seen keeps the highest progress value observed. Cancelling at the first value of 1,
            // which is after one company, pins seen to exactly 1.
            seen = std::max(seen, progress->value());
            if (progress->value() >= 1) {
                label = progress->labelText();
                progress->cancel();
            }
        });
        canceller.start(1);
        m_sandbox->clearRequests();
        QTest::mouseClick(tab->refreshButton(), Qt::LeftButton);
        canceller.stop();
        QCOMPARE(seen, 1);
        // The window names the company being fetched and how far the batch has got.
        QCOMPARE(label, QStringLiteral("Fetching the deadlines of Never Granted Ltd (2 of 3)..."));
        // Only the first company's row was written before the cancel took effect.
        QCOMPARE(f->count("vat_deadlines"), 1);
        // The first company's obligations, penalties and liabilities; nothing of the next.
        QCOMPARE(m_sandbox->requests().size(), 3);
        QVERIFY(f->window->statusPanel()->toPlainText().contains(QLatin1String("Refresh cancelled")));
        // After the batch the tab no longer holds a progress window.
        QVERIFY(tab->progress() == nullptr);
    }

    /// Every open period has its row; a click on a column's title sorts by it (dates as dates); the
    /// filter box keeps the companies whose name or VAT number holds its text; Enter (or a
    /// double-click) on a row makes that company current and opens its return.
    void sortFilterAndChoose() {
        auto f = window();
        // Rows are written straight to the table, so this case needs no requests to the sandbox.
        store::DeadlinesTable table(f->db);
        const auto period = [](const char* key, QDate from, QDate to, QDate due) {
            return store::LaterPeriod{QString::fromLatin1(key), from, to, due};
        };
        store::DeadlineRecord current;
        current.company = 1;
        current.vrn = m_sandbox->vrn();
        current.periodKey = QStringLiteral("24A1");
        current.from = QDate(2024, 1, 1);
        current.to = QDate(2024, 3, 31);
        current.due = QDate(2024, 5, 7);
        current.fetched = f->clock.now();
        // One later open period for Current Ltd adds a second row for that company.
        current.later = {period("24A2", QDate(2024, 4, 1), QDate(2024, 6, 30), QDate(2024, 10, 7))};
        table.store(current);
        // This starts as a copy of Current Ltd's record. Its later periods are emptied below so
        // that Renewable Ltd shows just one row.
        store::DeadlineRecord renewable = current;
        renewable.company = 3;
        renewable.vrn = f->column("select vu_vrn from vat_user where rowid = 3").toString();
        renewable.periodKey = QStringLiteral("23A4");
        renewable.from = QDate(2023, 12, 1);
        renewable.to = QDate(2024, 2, 29);
        renewable.due = QDate(2024, 4, 7);
        renewable.later = {};
        table.store(renewable);

        f->selectTab(app::Tab::Deadlines);
        app::DeadlinesTab* tab = f->window->deadlinesTab();
        QAbstractItemModel* shown = tab->grid()->model();
        QCOMPARE(shown, tab->shownRows());
        // The default order is by due date: 07-04, then 07-05, then Current Ltd's later period due
        // 07-10, then the undated company last.
        QCOMPARE(columnText(shown, app::DeadlinesModel::Company),
                 (QStringList{"Renewable Ltd", "Current Ltd", "Current Ltd", "Never Granted Ltd"}));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Due),
                 (QStringList{"07-04-2024", "07-05-2024", "07-10-2024", ""}));
        // The third row is the later period's row, and its note marks it as such.
        QCOMPARE(columnText(shown, app::DeadlinesModel::Note).at(2),
                 QStringLiteral("Another open period of this company"));

        QHeaderView* header = tab->grid()->horizontalHeader();
        // The click lands in the middle of the column's title, in header-viewport coordinates, so
        // it hits the section even when the header is scrolled.
        const auto clickTitle = [header](int column) {
            QTest::mouseClick(
                header->viewport(), Qt::LeftButton, {},
                QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2));
        };
        clickTitle(app::DeadlinesModel::Company);
        QCOMPARE(columnText(shown, app::DeadlinesModel::Company),
                 (QStringList{"Current Ltd", "Current Ltd", "Never Granted Ltd", "Renewable Ltd"}));
        // Sorting dates as dates puts 31-03-2024 before 30-06-2024. Sorting them as text would
        // give 29-02, 30-06, 31-03. The empty date still comes last.
        clickTitle(app::DeadlinesModel::PeriodTo);
        QCOMPARE(columnText(shown, app::DeadlinesModel::PeriodTo),
                 (QStringList{"29-02-2024", "31-03-2024", "30-06-2024", ""}));
        clickTitle(app::DeadlinesModel::PeriodTo); // again: the other way round
        // mid(1) drops the first entry, because only the three dated rows' descending order is
        // checked.
        QCOMPARE(columnText(shown, app::DeadlinesModel::PeriodTo).mid(1),
                 (QStringList{"30-06-2024", "31-03-2024", "29-02-2024"}));

        QCOMPARE(tab->filterBox()->accessibleName(), QStringLiteral("Filter companies"));
        // The lowercase "current" keeps "Current Ltd", so the filter ignores case.
        QTest::keyClicks(tab->filterBox(), QStringLiteral("current"));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Company),
                 (QStringList{"Current Ltd", "Current Ltd"}));
        tab->filterBox()->clear();
        // The last five digits of Renewable Ltd's VAT number match that company alone.
        QTest::keyClicks(tab->filterBox(), renewable.vrn.right(5));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Company), QStringList{"Renewable Ltd"});

        QCOMPARE(f->companies().rowId(), 1);
        tab->grid()->setFocus();
        // Under the VAT-number filter, row 0 is Renewable Ltd, which is rowid 3.
        tab->grid()->setCurrentIndex(shown->index(0, 0));
        QTest::keyClick(tab->grid(), Qt::Key_Return);
        // Return on that row switches to the Submit tab and moves the companies record from rowid
        // 1 to rowid 3.
        QCOMPARE(f->window->tabs()->currentIndex(), int(app::Tab::Submit));
        QCOMPARE(f->companies().rowId(), 3);
        QCOMPARE(f->companies().name(), QStringLiteral("Renewable Ltd"));
    }

    /// A note longer than its column is wrapped: the row grows to show it whole.
    /// Stored penalties and liabilities: the columns beside each company, the rows that need attention
    /// first and in bold, the chosen company's reminders, and its penalty details.
    void attentionRemindersAndDetails() {
        auto f = window();
        const QDate today = f->clock.now().date();
        store::DeadlinesTable table(f->db);
        // Current Ltd gets a period ending a week ago, due in 30 days, with nothing owed.
        store::DeadlineRecord later; // Current Ltd: a return due in 30 days
        later.company = 1;
        later.vrn = m_sandbox->vrn();
        later.periodKey = QStringLiteral("26A4");
        later.from = today.addMonths(-3);
        later.to = today.addDays(-7);
        later.due = today.addDays(30);
        later.fetched = f->clock.now();
        table.store(later);
        // Renewable Ltd's period is due later, in 40 days, but it gets unpaid VAT and an accruing
        // penalty below.
        store::DeadlineRecord soon = later; // Renewable Ltd: due in 40 days, but VAT unpaid
        soon.company = 3;
        soon.vrn = f->column("select vu_vrn from vat_user where rowid = 3").toString();
        soon.due = today.addDays(40);
        table.store(soon);
        store::StandingRecord owing;
        owing.company = 3;
        owing.vrn = soon.vrn;
        owing.fetched = f->clock.now();
        // The penalties hold 2 active points against a threshold of 4, and one first-category
        // late-payment penalty of 55.5 accruing on a charge due 12 days before today.
        owing.penalties =
            QStringLiteral(
                R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":2,"regimeThreshold":4}},)"
                R"("latePaymentPenalty":{"details":[{"principalChargeReference":"XV001123456789",)"
                R"("penaltyCategory":"LPP1","penaltyStatus":"accruing","penaltyAmountAccruing":55.5,)"
                R"("principalChargeDueDate":"%1"}]}})")
                .arg(core::isoDate(today.addDays(-12)));
        // The liabilities hold one charge of 4310, all outstanding, due 12 days before today. Its
        // period dates are fixed, but the due date follows today.
        owing.liabilities =
            QStringLiteral(
                R"([{"taxPeriod":{"from":"2026-01-01","to":"2026-03-31"},"type":"VAT Return Debit Charge",)"
                R"("originalAmount":4310,"outstandingAmount":4310,"due":"%1"}])")
                .arg(core::isoDate(today.addDays(-12)));
        store::StandingTable(f->db).store(owing);

        f->selectTab(app::Tab::Deadlines);
        app::DeadlinesTab* tab = f->window->deadlinesTab();
        QAbstractItemModel* shown = tab->grid()->model();
        // Renewable Ltd comes first although its return is due ten days after Current Ltd's,
        // because rows that need attention sort ahead of the due-date order.
        QCOMPARE(columnText(shown, app::DeadlinesModel::Company),
                 (QStringList{"Renewable Ltd", "Current Ltd", "Never Granted Ltd"}));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Attention),
                 (QStringList{"VAT unpaid for 12 days; Penalty accruing", "", ""}));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Points), (QStringList{"2 of 4 points", "", ""}));
        QCOMPARE(columnText(shown, app::DeadlinesModel::Outstanding).at(0),
                 QStringLiteral("£4,310.00 due ") + core::displayDate(today.addDays(-12)));
        QCOMPARE(columnText(shown, app::DeadlinesModel::LatePayment).at(0),
                 QStringLiteral("£55.50 accruing"));
        // The bold font covers every column of the attention row, and none of the plain row.
        for (int column = 0; column < app::DeadlinesModel::ColumnCount; ++column) {
            QVERIFY(shown->index(0, column).data(Qt::FontRole).value<QFont>().bold());
            QVERIFY(!shown->index(1, column).data(Qt::FontRole).value<QFont>().bold());
        }

        // Nothing chosen: the panel says how to see reminders, and the buttons wait for a company.
        QVERIFY(tab->reminders()->toPlainText().contains(QLatin1String("Choose a company")));
        // Choosing a row fills the reminders panel for that company.
        tab->grid()->setCurrentIndex(shown->index(0, app::DeadlinesModel::Company));
        const QString reminders = tab->reminders()->toPlainText();
        QVERIFY2(reminders.contains(QStringLiteral("£4,310.00 of VAT was due on %1 and is unpaid for 12 days")
                                        .arg(core::displayDate(today.addDays(-12)))),
                 qPrintable(reminders));
        QVERIFY2(reminders.contains(QStringLiteral("A first late-payment penalty of £55.50 is building up")),
                 qPrintable(reminders));
        // The reminders' HTML carries the how-to-pay address from accounts.
        QVERIFY(tab->reminders()->toHtml().contains(QLatin1String(accounts::HowToPayUrl)));
        // Current Ltd has no stored standing record, so its reminders say that nothing was
        // fetched.
        tab->grid()->setCurrentIndex(shown->index(1, app::DeadlinesModel::Company));
        QVERIFY2(tab->reminders()->toPlainText().contains(
                     QLatin1String("Its penalties and liabilities have not been fetched")),
                 qPrintable(tab->reminders()->toPlainText()));

        // The details of the company with penalties, from what is stored.
        tab->grid()->setCurrentIndex(shown->index(0, app::DeadlinesModel::Company));
        // The dialog for rowid 3 is built from stored data. The check expects one payment row and
        // no points rows, although the summary records 2 points.
        app::PenaltyDetailsDialog details(f->window->context(), f->window->feedback(), 3);
        QCOMPARE(details.windowTitle(), QStringLiteral("Penalties of Renewable Ltd"));
        QCOMPARE(details.payments()->rowCount(), 1);
        QCOMPARE(details.payments()->item(0, 2)->text(), QStringLiteral("First"));
        QCOMPARE(details.payments()->item(0, 3)->text(), QStringLiteral("Accruing"));
        QCOMPARE(details.payments()->item(0, 4)->text(), QStringLiteral("£55.50"));
        QCOMPARE(details.points()->rowCount(), 0);
    }

    // A problem note far wider than a narrow window's note column must make its row taller than a
    // one-line row.
    void longNotesWrap() {
        auto f = window();
        // A stored problem gives Never Granted Ltd a long note without any request.
        store::DeadlinesTable(f->db).storeProblem(
            2, QStringLiteral("111111111"),
            QStringLiteral("The tax authority did not recognise this VAT number: check it on the Companies "
                           "tab, then press \"Refresh All\" again"));
        f->selectTab(app::Tab::Deadlines);
        app::DeadlinesTab* tab = f->window->deadlinesTab();
        const int row = rowOf(tab->grid()->model(), "Never Granted Ltd");
        // Current Ltd's row has a short note, so its height is the one-line reference.
        const int single = tab->grid()->rowHeight(rowOf(tab->grid()->model(), "Current Ltd"));
        // The note takes what the other columns leave: in a narrow window, little.
        f->window->resize(640, f->window->height());
        // Processing events lets the resize's layout and row-height changes happen before the
        // heights are read.
        QCoreApplication::processEvents();
        // A row more than twice the one-line height shows the note wrapped rather than cut.
        QVERIFY2(tab->grid()->rowHeight(row) > single * 2,
                 qPrintable(QStringLiteral("%1 against %2").arg(tab->grid()->rowHeight(row)).arg(single)));
    }
};

// The Q_OBJECT class lives in this .cpp file, so the generated moc file is included after the
// macro that supplies main.
KORVEX_APP_TEST_MAIN(DeadlinesTabTest)
#include "test_deadlines_tab.moc"
