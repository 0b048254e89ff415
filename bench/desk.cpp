// The deadlines list at scale: a data file with N companies, each with a fetched deadline (a third with
// a later open period too) and its penalties and liabilities as the tax authority sends them, shown in
// the program's own Deadlines tab. Prints the processor time of opening the tab (building it and
// showing it), of sorting by a column, of filtering, and of the per-company update "Refresh All" makes
// after each company (all N in turn, and per company), so that growth with N shows.
//   build with -DKORVEX_BUILD_BENCH=ON, then: bench-desk [companies...]   (default: 100 300 1000)

#include "app/context.h"
#include "app/tabs/deadlines_tab.h"
#include "core/clock.h"
#include "core/dates.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/deadlines_table.h"
#include "store/standing_table.h"
#include "template/template_editor.h"

#include <QApplication>
#include <QHeaderView>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

// Prints each message to stderr, answers every confirmation with yes and ignores the rest, so
// opening the database never waits on a person.
class QuietFeedback final : public core::Feedback {
public:
    void message(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
    bool confirm(const QString&) override { return true; }
    void reset() override {}
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
    void beep() override {}
};

// Returns the processor time of the whole process across all its threads, in seconds. The
// difference between two calls gives the cost of the step between them.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// A penalties answer of the usual size: points, a posted first penalty and an accruing second one.
QString penaltiesAnswer(const QDate& today, int i) {
    // The principal charge's due date moves back i % 60 days and the active points are i % 5 (0 to
    // 4), so companies differ in what the tab shows.
    const QString due = core::isoDate(today.addDays(-(i % 60)));
    return QStringLiteral(
               R"({"totalisations":{"lateSubmissionPenaltyTotalValue":0,"penalisedPrincipalTotal":2400,)"
               R"("latePaymentPenaltyPostedTotal":72,"latePaymentPenaltyEstimateTotal":12.4},)"
               R"("lateSubmissionPenalty":{"summary":{"activePenaltyPoints":%1,"inactivePenaltyPoints":0,)"
               R"("regimeThreshold":4,"periodOfComplianceAchievement":"2028-03-31","penaltyChargeAmount":200},)"
               R"("details":[{"penaltyNumber":"123456789001","penaltyOrder":"01","penaltyCategory":"point",)"
               R"("penaltyStatus":"active","penaltyCreationDate":"2026-02-17","penaltyExpiryDate":"2028-02-17",)"
               R"("lateSubmissions":[{"lateSubmissionID":"001","taxReturnStatus":"Fulfilled",)"
               R"("taxPeriodStartDate":"2025-10-01","taxPeriodEndDate":"2025-12-31","taxPeriodDueDate":"2026-02-07",)"
               R"("returnReceiptDate":"2026-02-17"}]}]},)"
               R"("latePaymentPenalty":{"details":[{"principalChargeReference":"XV001123456789",)"
               R"("penaltyCategory":"LPP1","penaltyStatus":"posted","penaltyAmountPosted":72,)"
               R"("penaltyAmountOutstanding":72,"latePaymentPenalty1LowerRateCalculationAmount":2400,)"
               R"("latePaymentPenalty1LowerRatePercentage":3,"penaltyChargeReference":"XP001123456789",)"
               R"("penaltyChargeDueDate":"2027-01-09","principalChargeDueDate":"%2"},)"
               R"({"principalChargeReference":"XV001123456789","penaltyCategory":"LPP2","penaltyStatus":"accruing",)"
               R"("penaltyAmountAccruing":12.4,"latePaymentPenalty2Days":"10","latePaymentPenalty2Percentage":10.5,)"
               R"("principalChargeDueDate":"%2"}]}})")
        .arg(i % 5)
        .arg(due);
}

// Returns one period whose outstanding amount is 2400 for every third company (i % 3 == 0) and 0
// for the others. Its due date lies i % 60 days back.
QString liabilitiesAnswer(const QDate& today, int i) {
    return QStringLiteral(
               R"([{"taxPeriod":{"from":"2026-07-01","to":"2026-09-30"},"type":"VAT Return Debit Charge",)"
               R"("originalAmount":2400,"outstandingAmount":%1,"due":"%2"}])")
        .arg(i % 3 == 0 ? 2400 : 0)
        .arg(core::isoDate(today.addDays(-(i % 60))));
}

// Builds a fresh data file for `companies` companies in a temporary directory, which
// KORVEX_DATA_DIR points at. It then times opening the tab, reading, sorting, filtering and the
// per-company updates, and prints one line. The open time is also returned through `openSeconds`.
void run(int companies, double& openSeconds) {
    QTemporaryDir dir;
    qputenv("KORVEX_DATA_DIR", QFile::encodeName(dir.path()));
    QuietFeedback feedback;
    store::Database db(QStringLiteral("desk%1").arg(companies));
    db.open(feedback);
    db.openSettings();
    core::SystemClock clock;
    const QDate today = clock.now().date();
    store::DeadlinesTable deadlines(db);
    store::StandingTable standing(db);
    std::vector<store::DeadlineRecord> records;
    // The companies and their standing answers go in one transaction. The record's company id is
    // taken as i + 1, which relies on the fresh table numbering companies 1, 2, … in insert order.
    db.inTransaction([&] {
        for (int i = 0; i < companies; ++i) {
            db.run(QStringLiteral(
                       "insert into vat_user (vu_company, vu_vrn, vu_access_token, vu_date_auth) values "
                       "(?, ?, 'token', ?)"),
                   {QStringLiteral("Company %1 Ltd").arg(i + 1), QStringLiteral("%1").arg(100000000 + i),
                    core::toDayCount(clock.now())});
            const qint64 id = i + 1;
            store::DeadlineRecord d;
            d.company = id;
            d.vrn = QStringLiteral("%1").arg(100000000 + i);
            d.periodKey = QStringLiteral("26A3");
            d.from = today.addDays(-100);
            d.to = today.addDays(-10);
            // The due date falls between 20 days back and 69 days ahead: i = 1 gives 37 - 20 = 17
            // days ahead, and i = 3 gives 111 % 90 - 20 = 1.
            d.due = today.addDays((i * 37) % 90 - 20);
            d.fetched = clock.now();
            // Every third company also gets the later open period 26A4, which runs from 9 days
            // back to 80 days ahead and is due in 117.
            if (i % 3 == 0)
                d.later = {
                    {QStringLiteral("26A4"), today.addDays(-9), today.addDays(80), today.addDays(117)}};
            standing.store(
                {id, d.vrn, clock.now(), penaltiesAnswer(today, i), liabilitiesAnswer(today, i), {}});
            records.push_back(std::move(d));
        }
    });
    // Each stored in a transaction of its own, as "Refresh All" stores them.
    for (const store::DeadlineRecord& d : records)
        deadlines.store(d);

    // The company list is refreshed before the tab is built so the tab finds every company. The
    // template editor gets a factory that returns an empty book.
    app::Context context(db, clock);
    context.companies.refresh();
    tmpl::TemplateEditor templates(context.companies, feedback,
                                   [] { return std::unique_ptr<workbook::Book>(); });
    const app::PageContext page{context, feedback, templates};

    // Opening counts construction, sizing, showing, the tab's shown() call and one processEvents,
    // which runs the layout and painting the show queued.
    double start = processorSeconds();
    app::DeadlinesTab tab(page);
    tab.resize(1200, 800);
    tab.show();
    tab.shown(feedback);
    QApplication::processEvents();
    openSeconds = processorSeconds() - start;

    // Of that: reading the rows (the companies, their deadlines, their penalties and liabilities).
    start = processorSeconds();
    {
        // A separate model over the same file is reloaded on its own to isolate the reading share
        // of opening. The scope destroys it before the sorts are timed.
        app::DeadlinesModel alone(db, context.connection);
        alone.reload();
    }
    const double read = processorSeconds() - start;

    start = processorSeconds();
    // Each sort is followed by processEvents so the view's resulting work falls inside the
    // measured time.
    tab.grid()->sortByColumn(app::DeadlinesModel::Company, Qt::AscendingOrder);
    QApplication::processEvents();
    const double sortName = processorSeconds() - start;
    start = processorSeconds();
    tab.grid()->sortByColumn(app::DeadlinesModel::Due, Qt::DescendingOrder);
    QApplication::processEvents();
    const double sortDue = processorSeconds() - start;
    start = processorSeconds();
    // Setting the filter and clearing it are timed together as a single figure.
    tab.filterBox()->setText(QStringLiteral("company 1"));
    QApplication::processEvents();
    tab.filterBox()->clear();
    QApplication::processEvents();
    const double filter = processorSeconds() - start;
    // The rows are put in Attention order before the updates, outside any timing.
    tab.grid()->sortByColumn(app::DeadlinesModel::Attention, Qt::AscendingOrder);

    // The cursor starts on the first company and next() is called only from the second pass on, so
    // each of count() companies is updated exactly once.
    store::CompanyCursor batch(db);
    start = processorSeconds();
    for (int i = 0; i < batch.count(); ++i) {
        if (i > 0)
            batch.next();
        tab.deadlines()->updateCompany(batch);
        QApplication::processEvents();
    }
    const double updates = processorSeconds() - start;
    // The per-company figure is 1000 * updates / companies milliseconds; for example, 2 s over
    // 1000 companies prints 2.00 ms.
    std::printf("%5d companies, %5d rows: open %.3f s (reading the rows %.3f s), sort by name %.3f s, by due "
                "%.3f s, filter and clear %.3f s; each company's update %.2f ms (all %d: %.2f s)\n",
                companies, tab.deadlines()->rowCount(), openSeconds, read, sortName, sortDue, filter,
                1000.0 * updates / companies, companies, updates);
}

} // namespace

int main(int argc, char** argv) {
    // The offscreen platform must be set before QApplication is constructed, so the bench runs
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QList<int> sizes;
    // Each argument is a company count of at least 1, so text that does not parse as a number
    // becomes 1.
    for (const QString& arg : QApplication::arguments().mid(1))
        sizes << std::max(1, arg.toInt());
    if (sizes.isEmpty())
        sizes = {100, 300, 1000};
    std::printf("processor time (user + system) of the Deadlines tab, offscreen\n");
    for (const int n : sizes) {
        double open = 0;
        run(n, open);
    }
    return 0;
}
