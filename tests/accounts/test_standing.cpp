// What the deadlines list and its reminders make of a company's penalties and liabilities: the
// columns, why a row needs attention, and what to do next with the dates worked out, amounts and
// percentages only as the answers give them.

#include "accounts/standing.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Every date in the rows is counted from this fixed day, so the expected strings hold whatever day
// the suite runs; for example d(5) is 19-12-2026.
const QDate Today(2026, 12, 14);

// Gives yyyy-MM-dd, the form the JSON answers carry, as opposed to the dd-MM-yyyy that d() gives
// for the expected messages.
QString iso(const QDate& d) {
    return d.toString(Qt::ISODate);
}

/// A liability of `outstanding` pounds due `days` from today (negative: days ago).
QJsonObject owed(int days, double outstanding, double original = 4310) {
    // An outstanding amount of 0 stands for paid VAT: the "VAT paid" rows expect no line for it,
    // and deskFigures leaves it out of the sum. The default original of 4310 matches the amount
    // the first late-payment penalty is worked on in latePayment().
    return QJsonObject{
        {QStringLiteral("taxPeriod"), QJsonObject{{QStringLiteral("from"), QStringLiteral("2026-07-01")},
                                                  {QStringLiteral("to"), QStringLiteral("2026-09-30")}}},
        {QStringLiteral("type"), QStringLiteral("VAT Return Debit Charge")},
        {QStringLiteral("originalAmount"), original},
        {QStringLiteral("outstandingAmount"), outstanding},
        {QStringLiteral("due"), iso(Today.addDays(days))}};
}

// Holds the points summary with a charge of 200. The rows show that below the threshold a late
// return costs "A point", while at the threshold it costs this charge, written as "£200.00".
QJsonObject points(int active, int threshold, const QString& compliance = QStringLiteral("2028-06-30")) {
    return QJsonObject{
        {QStringLiteral("lateSubmissionPenalty"),
         QJsonObject{{QStringLiteral("summary"),
                      QJsonObject{{QStringLiteral("activePenaltyPoints"), active},
                                  {QStringLiteral("inactivePenaltyPoints"), 0},
                                  {QStringLiteral("regimeThreshold"), threshold},
                                  {QStringLiteral("periodOfComplianceAchievement"), compliance},
                                  {QStringLiteral("penaltyChargeAmount"), 200}}}}}};
}

/// A first (posted, from day 16) and, past day 30, a second (accruing) late-payment penalty on VAT
/// due `days` ago, with rates of the answer's own.
QJsonObject latePayment(int days) {
    // The penalty's own due date is set 46 days after the VAT's due date. For days=20 that is
    // d(26) and for days=40 it is d(6), the dates the reminders rows expect.
    const QDate due = Today.addDays(-days);
    QJsonArray details;
    details.append(QJsonObject{{QStringLiteral("principalChargeReference"), QStringLiteral("XV001123456789")},
                               {QStringLiteral("penaltyCategory"), QStringLiteral("LPP1")},
                               {QStringLiteral("penaltyStatus"), QStringLiteral("posted")},
                               {QStringLiteral("penaltyAmountPosted"), 107.75},
                               {QStringLiteral("penaltyAmountOutstanding"), 107.75},
                               {QStringLiteral("latePaymentPenalty1LowerRateCalculationAmount"), 4310},
                               {QStringLiteral("latePaymentPenalty1LowerRatePercentage"), 2.5},
                               {QStringLiteral("penaltyChargeReference"), QStringLiteral("XP001123456789")},
                               {QStringLiteral("penaltyChargeDueDate"), iso(due.addDays(46))},
                               {QStringLiteral("principalChargeDueDate"), iso(due)}});
    // The second penalty appears only past day 30. At days=40 it carries "10" as a string in
    // latePaymentPenalty2Days, which the reminder reads as "over 10 days".
    if (days > 30)
        details.append(
            QJsonObject{{QStringLiteral("principalChargeReference"), QStringLiteral("XV001123456789")},
                        {QStringLiteral("penaltyCategory"), QStringLiteral("LPP2")},
                        {QStringLiteral("penaltyStatus"), QStringLiteral("accruing")},
                        {QStringLiteral("penaltyAmountAccruing"), 12.4},
                        {QStringLiteral("latePaymentPenalty2Days"), QString::number(days - 30)},
                        {QStringLiteral("latePaymentPenalty2Percentage"), 10.5},
                        {QStringLiteral("principalChargeDueDate"), iso(due)}});
    return QJsonObject{
        {QStringLiteral("latePaymentPenalty"), QJsonObject{{QStringLiteral("details"), details}}}};
}

// Serialises the answers to JSON text and parses them back through readStanding, so every row goes
// through the same parsing. An empty object and an empty array still make a fetched standing whose
// figures read "None", unlike a default Standing{}, whose figures stay empty.
accounts::Standing standing(const QJsonObject& penalties, const QJsonArray& liabilities) {
    store::StandingRecord r;
    r.company = 1;
    r.vrn = QStringLiteral("123456789");
    r.fetched = QDateTime(Today, QTime(9, 0));
    r.penalties = QString::fromUtf8(QJsonDocument(penalties).toJson());
    r.liabilities = QString::fromUtf8(QJsonDocument(liabilities).toJson());
    return accounts::readStanding(r);
}

// The period 01-07-2026 to 30-09-2026 set here is what the "The return for …" sentences quote;
// only the due date moves with `days`.
store::DeadlineRecord returnDue(int days) {
    store::DeadlineRecord d;
    d.company = 1;
    d.vrn = QStringLiteral("123456789");
    d.periodKey = QStringLiteral("26A3");
    d.from = QDate(2026, 7, 1);
    d.to = QDate(2026, 9, 30);
    d.due = Today.addDays(days);
    d.fetched = QDateTime(Today, QTime(9, 0));
    return d;
}

QString d(int days) {
    return Today.addDays(days).toString(QStringLiteral("dd-MM-yyyy"));
}

} // namespace

// Needed so that QTest::addColumn and QFETCH can carry accounts::Standing values in the data rows.
Q_DECLARE_METATYPE(accounts::Standing)

class TestStanding final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // VAT rows pass 40 for the return so that it stays out of the list: a return 5 days off is
    // flagged, but one 8 days off is not.
    void attention_data() {
        QTest::addColumn<int>("returnDays"); // 999: no open return
        QTest::addColumn<accounts::Standing>("known");
        QTest::addColumn<QStringList>("expected");
        const QJsonArray none;
        QTest::newRow("due in 5 days")
            << 5 << standing(points(3, 4), none) << QStringList{"Return due in 5 days"};
        QTest::newRow("due in 8 days") << 8 << standing(points(3, 4), none) << QStringList{};
        // A default, never-fetched Standing still lets the return's own deadline be reported.
        QTest::newRow("due today") << 0 << accounts::Standing{} << QStringList{"Return due today"};
        QTest::newRow("10 days late") << -10 << standing({}, none) << QStringList{"Return overdue"};
        QTest::newRow("VAT unpaid 5 days")
            << 40 << standing({}, QJsonArray{owed(-5, 4310)}) << QStringList{"VAT unpaid for 5 days"};
        QTest::newRow("VAT due in 3 days")
            << 40 << standing({}, QJsonArray{owed(3, 4310)}) << QStringList{"VAT due in 3 days"};
        QTest::newRow("VAT paid") << 40 << standing({}, QJsonArray{owed(-5, 0)}) << QStringList{};
        // The liability's line comes before the penalty's, matching the order that attentionOf
        // returns.
        QTest::newRow("unpaid 40 days, penalty accruing")
            << 40 << standing(latePayment(40), QJsonArray{owed(-40, 4310)})
            << QStringList{"VAT unpaid for 40 days", "Penalty accruing"};
        QTest::newRow("nothing due") << 999 << standing({}, none) << QStringList{};
    }
    /// Why a row needs attention, in words, the return first.
    void attention() {
        QFETCH(int, returnDays);
        QFETCH(accounts::Standing, known);
        QFETCH(QStringList, expected);
        // Maps the 999 sentinel to no open return; every other value becomes a due date relative
        // to Today.
        const std::optional<QDate> due =
            returnDays == 999 ? std::nullopt : std::optional(Today.addDays(returnDays));
        QCOMPARE(accounts::attentionOf(due, known, Today), expected);
    }

    /// The columns beside a company's next period: points against the threshold, what the next late
    /// return costs (the charge as the answer gives it), the VAT outstanding with its due date, and the
    /// late-payment penalties; empty where nothing was fetched, "None" where nothing is owed.
    void deskFigures() {
        // A default Standing means nothing was fetched, so every column is empty. Compare this
        // with "None" below, which means fetched and owing nothing.
        const accounts::DeskFigures notFetched = accounts::deskFigures({});
        QVERIFY(notFetched.points.isEmpty() && notFetched.lateCost.isEmpty() &&
                notFetched.outstanding.isEmpty() && notFetched.latePayment.isEmpty());

        const accounts::DeskFigures clean = accounts::deskFigures(standing({}, {}));
        QCOMPARE(clean.points, QStringLiteral("No points"));
        // Below the threshold, or with no points at all, the next late return costs a point rather
        // than money.
        QCOMPARE(clean.lateCost, QStringLiteral("A point"));
        QCOMPARE(clean.outstanding, QStringLiteral("None"));
        QCOMPARE(clean.latePayment, QStringLiteral("None"));

        const accounts::DeskFigures three = accounts::deskFigures(standing(points(3, 4), {}));
        QCOMPARE(three.points, QStringLiteral("3 of 4 points"));
        QCOMPARE(three.lateCost, QStringLiteral("A point"));

        // QJsonObject::toObject returns a copy, so each nested level is edited and then written
        // back outward. Without the write-backs the new charge would never reach the standing.
        QJsonObject atThreshold = points(4, 4);
        QJsonObject summary = atThreshold[QStringLiteral("lateSubmissionPenalty")].toObject();
        QJsonObject inner = summary[QStringLiteral("summary")].toObject();
        inner[QStringLiteral("penaltyChargeAmount")] = 215.5; // whatever the answer says, not a fixed £200
        summary[QStringLiteral("summary")] = inner;
        atThreshold[QStringLiteral("lateSubmissionPenalty")] = summary;
        const accounts::DeskFigures four = accounts::deskFigures(standing(atThreshold, {}));
        QCOMPARE(four.points, QStringLiteral("4 of 4 points"));
        QCOMPARE(four.lateCost, QStringLiteral("£215.50"));

        // Two unpaid liabilities: their sum, and the earlier due date; a paid one does not count.
        const accounts::DeskFigures owing = accounts::deskFigures(
            standing(latePayment(40), QJsonArray{owed(20, 1000.5, 2000), owed(-40, 4310), owed(-100, 0)}));
        // 1000.5 + 4310 = 5310.5. The earlier of the unpaid due dates, -40 against 20, is shown.
        // The paid liability at -100 is left out even though it is the earliest, and the original
        // amount of 2000 plays no part.
        QCOMPARE(owing.outstanding, QStringLiteral("£5,310.50 due ") + d(-40));
        // The posted amount comes from the first penalty and the accruing amount from the second,
        // each written with two decimals: 12.4 becomes £12.40.
        QCOMPARE(owing.latePayment, QStringLiteral("£107.75 posted; £12.40 accruing"));
    }

    void reminders_data() {
        QTest::addColumn<int>("returnDays"); // 999: no open return
        QTest::addColumn<accounts::Standing>("known");
        QTest::addColumn<QStringList>("expected");
        // Built from the from and to dates that returnDue() sets.
        const QString period = QStringLiteral("The return for 01-07-2026 to 30-09-2026");
        QTest::newRow("(a) due in 5 days with 3 of 4 points")
            << 5 << standing(points(3, 4), {})
            << QStringList{
                   period + QStringLiteral(" is due on %1, in 5 days. Filing it late earns a penalty "
                                           "point (3 of 4 held now).")
                                .arg(d(5)),
                   QStringLiteral("The business holds 3 penalty points (the threshold is 4). Filing every "
                                  "return on time until 30-06-2028 removes them; file any open returns "
                                  "first.")};
        // At 4 of 4 points, the late-return sentence names the summary's charge amount instead of
        // a point.
        QTest::newRow("at the threshold")
            << 20 << standing(points(4, 4), {})
            << QStringList{
                   period + QStringLiteral(" is due on %1, in 20 days. Filing it late costs a £200.00 "
                                           "penalty: the business is at the threshold of 4 points.")
                                .arg(d(20)),
                   QStringLiteral("The business holds 4 penalty points (the threshold is 4). Filing every "
                                  "return on time until 30-06-2028 removes them; file any open returns "
                                  "first.")};
        // A negative day count turns "is due on … in N days" into "was due on … N days ago: file
        // it now".
        QTest::newRow("(b) a return 10 days late")
            << -10 << standing(points(1, 4), {})
            << QStringList{
                   period + QStringLiteral(" was due on %1, 10 days ago: file it now. A late return "
                                           "earns a penalty point (1 of 4 held now).")
                                .arg(d(-10)),
                   QStringLiteral("The business holds 1 penalty point (the threshold is 4). Filing every "
                                  "return on time until 30-06-2028 removes them; file any open returns "
                                  "first.")};
        // With the VAT 5 days late, the pay-by date is d(10), 15 days after the due date of d(-5);
        // interest is dated from the due date itself.
        QTest::newRow("(c) VAT unpaid 5 days after its due date")
            << 999 << standing({}, QJsonArray{owed(-5, 4310)})
            << QStringList{
                   QStringLiteral("£4,310.00 of VAT was due on %1 and is unpaid for 5 days. Pay it, or agree "
                                  "a payment plan, by %2 to avoid a late-payment penalty; interest runs "
                                  "from %1.")
                       .arg(d(-5), d(10))};
        QTest::newRow("VAT due in 3 days")
            << 999 << standing({}, QJsonArray{owed(3, 4310)})
            << QStringList{QStringLiteral("£4,310.00 of VAT is due to be paid by %1, in 3 days.").arg(d(3))};
        // The "Pay the VAT by" date is d(10), 30 days after the due date of d(-20), which is where
        // the second penalty would start. The penalty's own due date is d(26), as set in
        // latePayment().
        QTest::newRow("(d) unpaid 20 days, the first penalty posted")
            << 999 << standing(latePayment(20), QJsonArray{owed(-20, 4310)})
            << QStringList{
                   QStringLiteral("£4,310.00 of VAT was due on %1 and is unpaid for 20 days; interest runs "
                                  "from %1.")
                       .arg(d(-20)),
                   QStringLiteral("A first late-payment penalty of £107.75 has been charged on the VAT due "
                                  "on %1 (2.5% of £4,310.00 unpaid at day 15). Pay the £4,310.00 of VAT by "
                                  "%2 to stop it rising. £107.75 of the penalty is unpaid, due on %3.")
                       .arg(d(-20), d(10), d(26))};
        // Past day 30 the "Pay the VAT by" sentence is gone, and a third line describes the
        // accruing second penalty from its amount, day count and percentage.
        QTest::newRow("unpaid 40 days, the second penalty accruing")
            << 999 << standing(latePayment(40), QJsonArray{owed(-40, 4310)})
            << QStringList{
                   QStringLiteral("£4,310.00 of VAT was due on %1 and is unpaid for 40 days; interest runs "
                                  "from %1.")
                       .arg(d(-40)),
                   QStringLiteral("A first late-payment penalty of £107.75 has been charged on the VAT due "
                                  "on %1 (2.5% of £4,310.00 unpaid at day 15). £107.75 of the penalty is "
                                  "unpaid, due on %2.")
                       .arg(d(-40), d(6)),
                   QStringLiteral("A second late-payment penalty is building up daily on the VAT due on %1: "
                                  "£12.40 so far, over 10 days, at 10.5% a year. It stops when the VAT is "
                                  "paid; interest runs as well.")
                       .arg(d(-40))};
        // Once the VAT is paid, only the penalty line stays, without the advice to pay the VAT.
        QTest::newRow("a penalty left after the VAT was paid")
            << 999 << standing(latePayment(20), QJsonArray{owed(-20, 0)})
            << QStringList{
                   QStringLiteral("A first late-payment penalty of £107.75 has been charged on the VAT due "
                                  "on %1 (2.5% of £4,310.00 unpaid at day 15). £107.75 of the penalty is "
                                  "unpaid, due on %2.")
                       .arg(d(-20), d(26))};
        QTest::newRow("(e) nothing due") << 999 << standing({}, {}) << QStringList{};
    }
    /// What to do next, one line each, with the dates worked out.
    void reminders() {
        QFETCH(int, returnDays);
        QFETCH(accounts::Standing, known);
        QFETCH(QStringList, expected);
        // The record is built even for 999; it is just not passed, and reminders receives nullptr.
        const store::DeadlineRecord deadline = returnDue(returnDays);
        QCOMPARE(accounts::reminders(returnDays == 999 ? nullptr : &deadline, known, Today), expected);
    }

    /// Every overdue open return has its line; of those not yet due, only the first.
    void overdueReturnsEachTold() {
        // A return 100 days overdue, followed by later periods due 10 days ago, in 30 days and in
        // 120 days.
        store::DeadlineRecord deadline = returnDue(-100);
        deadline.later = {
            {QStringLiteral("26A4"), QDate(2026, 10, 1), QDate(2026, 12, 31), Today.addDays(-10)},
            {QStringLiteral("27A1"), QDate(2027, 1, 1), QDate(2027, 3, 31), Today.addDays(30)},
            {QStringLiteral("27A2"), QDate(2027, 4, 1), QDate(2027, 6, 30), Today.addDays(120)}};
        const QStringList lines = accounts::reminders(&deadline, {}, Today);
        // Two lines come out: one for the -100 return and one for the period due 10 days ago.
        // Neither return still ahead adds a line here.
        QCOMPARE(lines.size(), 2);
        // QVERIFY2 prints the actual line if the check fails.
        QVERIFY2(lines.at(0).contains(QStringLiteral("100 days ago")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("The return for 01-10-2026 to 31-12-2026 was due on")),
                 qPrintable(lines.at(1)));
    }
};

// Runs the slots under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestStanding)
#include "test_standing.moc"
