// The penalties, financial-details and information answers read into rows: every member optional,
// amounts exact, dates as dates, and a member of the wrong form named, never guessed.

#include "accounts/penalties.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Invalid JSON or a top-level array gives an empty object here, which the readers treat as an
// answer with nothing in it.
QJsonObject parsed(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Only for texts that Amount::parse accepts, because the optional it returns is dereferenced
// directly.
core::Amount pounds(const char* text) {
    return *core::Amount::parse(QString::fromLatin1(text));
}

// A full penalties answer. It has two late-submission details, the second sending only category,
// status and expiry reason. It also has two late-payment details, LPP2 listed before LPP1 and both
// on the same principal charge. One higher-rate amount is sent as the text "4800.01".
const QByteArray FullPenalties = R"({
  "totalisations": {"lateSubmissionPenaltyTotalValue": 200, "penalisedPrincipalTotal": 4800.01,
                    "latePaymentPenaltyPostedTotal": 288.03, "latePaymentPenaltyEstimateTotal": 0.1},
  "lateSubmissionPenalty": {
    "summary": {"activePenaltyPoints": 4, "inactivePenaltyPoints": 1, "regimeThreshold": 4,
                "periodOfComplianceAchievement": "2027-03-07", "penaltyChargeAmount": 200},
    "details": [{"penaltyNumber": "123456789001", "penaltyOrder": "04", "penaltyCategory": "threshold",
                 "penaltyStatus": "active", "penaltyCreationDate": "2026-02-17", "penaltyExpiryDate": "2028-02-17",
                 "communicationsDate": "2026-02-18",
                 "lateSubmissions": [{"lateSubmissionID": "001", "taxReturnStatus": "Fulfilled",
                                      "taxPeriodStartDate": "2025-10-01", "taxPeriodEndDate": "2025-12-31",
                                      "taxPeriodDueDate": "2026-02-07", "returnReceiptDate": "2026-02-17"}],
                 "appealInformation": [{"appealStatus": "A", "appealLevel": "01"}],
                 "chargeReference": "XL004123456789", "chargeAmount": 200, "chargeOutstandingAmount": 199.99,
                 "chargeDueDate": "2026-03-19"},
                {"penaltyCategory": "point", "penaltyStatus": "inactive", "expiryReason": "POC"}]},
  "latePaymentPenalty": {"details": [
    {"principalChargeReference": "XV001123456789", "penaltyCategory": "LPP2", "penaltyStatus": "accruing",
     "penaltyAmountAccruing": 0.1, "penaltyAmountPosted": 0, "latePaymentPenalty2Days": "14",
     "latePaymentPenalty2Percentage": 9.5, "penaltyChargeCreationDate": "2026-03-10",
     "principalChargeBillingFrom": "2025-10-01", "principalChargeBillingTo": "2025-12-31",
     "principalChargeDueDate": "2026-02-07"},
    {"principalChargeReference": "XV001123456789", "penaltyCategory": "LPP1", "penaltyStatus": "posted",
     "penaltyAmountAccruing": 0, "penaltyAmountPosted": 288.03, "penaltyAmountPaid": 100,
     "penaltyAmountOutstanding": 188.03, "latePaymentPenalty1LowerRateCalculationAmount": 4800.01,
     "latePaymentPenalty1LowerRatePercentage": 3, "latePaymentPenalty1HigherRateCalculationAmount": "4800.01",
     "latePaymentPenalty1HigherRatePercentage": 2.99, "penaltyChargeCreationDate": "2026-03-10",
     "communicationsDate": "2026-03-11", "penaltyChargeReference": "XP001123456789",
     "penaltyChargeDueDate": "2026-04-09", "appealInformation": [],
     "principalChargeDocNumber": "DOC1", "principalChargeBillingFrom": "2025-10-01",
     "principalChargeBillingTo": "2025-12-31", "principalChargeDueDate": "2026-02-07",
     "principalChargeLatestClearing": "2026-03-01",
     "timeToPay": [{"timeToPayStartDate": "2026-02-12", "timeToPayEndDate": "2026-08-12"}]}]}
})";

} // namespace

class TestPenalties final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    /// Every member of a full answer lands in its place, amounts to the penny.
    void fullAnswer() {
        // No fault may be recorded for the full answer, so every member's form here must be
        // accepted as sent.
        const accounts::Penalties p = accounts::readPenalties(parsed(FullPenalties));
        QCOMPARE(p.faults, QStringList());
        QVERIFY(!p.none());
        // The totals take the four totalisations in this order: late submission total, penalised
        // principal, late payment posted, late payment estimate.
        QCOMPARE(p.totals, (accounts::PenaltyTotals{pounds("200"), pounds("4800.01"), pounds("288.03"),
                                                    pounds("0.1")}));
        // The summary holds active points, inactive points, threshold, compliance date and charge
        // amount, in that order.
        QCOMPARE(p.summary, (accounts::LateSubmissionSummary{4, 1, 4, QDate(2027, 3, 7), pounds("200")}));
        // With 4 active points against a threshold of 4, atThreshold holds. followCharges checks
        // the opposite case against the sandbox.
        QVERIFY(p.summary->atThreshold());

        // Details keep the answer's order, so index 0 is the full threshold penalty and index 1
        // the bare point.
        QCOMPARE(p.lateSubmissions.size(), std::size_t(2));
        const accounts::LateSubmissionPenalty& lsp = p.lateSubmissions.at(0);
        QCOMPARE(lsp.number, QStringLiteral("123456789001"));
        QCOMPARE(lsp.order, QStringLiteral("04"));
        // "threshold" and "point" are sent in lower case here, while the bare-submission row of
        // sparseAnswers sends "Point". Both read without a fault.
        QCOMPARE(lsp.category, accounts::LateSubmissionPenalty::Category::Threshold);
        QCOMPARE(lsp.status, accounts::LateSubmissionPenalty::Status::Active);
        QCOMPARE(lsp.created, QDate(2026, 2, 17));
        QCOMPARE(lsp.expires, QDate(2028, 2, 17));
        QCOMPARE(lsp.communicated, QDate(2026, 2, 18));
        // A LateSubmission holds id, return status, period start, period end, due date and receipt
        // date, in that order.
        QCOMPARE(lsp.lateSubmissions, (std::vector<accounts::LateSubmission>{
                                          {"001", "Fulfilled", QDate(2025, 10, 1), QDate(2025, 12, 31),
                                           QDate(2026, 2, 7), QDate(2026, 2, 17)}}));
        QCOMPARE(lsp.appeals, (std::vector<accounts::Appeal>{{"A", "01"}}));
        QCOMPARE(lsp.chargeReference, QStringLiteral("XL004123456789"));
        QCOMPARE(lsp.chargeAmount, pounds("200"));
        QCOMPARE(lsp.chargeOutstanding, pounds("199.99"));
        QCOMPARE(lsp.chargeDue, QDate(2026, 3, 19));
        const accounts::LateSubmissionPenalty& inactive = p.lateSubmissions.at(1);
        QCOMPARE(inactive.category, accounts::LateSubmissionPenalty::Category::Point);
        QCOMPARE(inactive.status, accounts::LateSubmissionPenalty::Status::Inactive);
        QCOMPARE(inactive.expiryReason, QStringLiteral("POC"));
        // Nothing is filled in for members the inactive detail did not send: no creation date, no
        // charge reference and no charge amount.
        QVERIFY(!inactive.created && inactive.chargeReference.isEmpty() && !inactive.chargeAmount);

        QCOMPARE(p.latePayments.size(), std::size_t(2));
        // Named second because the answer lists the LPP2 detail first.
        const accounts::LatePaymentPenalty& second = p.latePayments.at(0);
        QCOMPARE(second.category, accounts::LatePaymentPenalty::Category::Second);
        QCOMPARE(second.status, accounts::LatePaymentPenalty::Status::Accruing);
        QCOMPARE(second.accruing, pounds("0.1"));
        // The days are sent as the text "14" and are still read as the whole number 14.
        QCOMPARE(second.secondPenaltyDays, 14);
        // Percentages are kept as Amounts, so 9.5 stays exact.
        QCOMPARE(second.secondPenaltyPercentage, pounds("9.5"));
        // The accruing LPP2 sent no penalty charge reference, no paid amount and no lower-rate
        // amount, and each of them stays empty.
        QVERIFY(second.penaltyChargeReference.isEmpty() && !second.paid && !second.day16Amount);
        const accounts::LatePaymentPenalty& first = p.latePayments.at(1);
        QCOMPARE(first.category, accounts::LatePaymentPenalty::Category::First);
        QCOMPARE(first.status, accounts::LatePaymentPenalty::Status::Posted);
        QCOMPARE(first.posted, pounds("288.03"));
        QCOMPARE(first.paid, pounds("100"));
        QCOMPARE(first.outstanding, pounds("188.03"));
        // The day16 fields come from the lower-rate members and the day31 fields from the
        // higher-rate ones.
        QCOMPARE(first.day16Amount, pounds("4800.01"));
        QCOMPARE(first.day16Percentage, pounds("3"));
        QCOMPARE(first.day31Amount, pounds("4800.01")); // sent as a text, read the same
        QCOMPARE(first.day31Percentage, pounds("2.99"));
        QCOMPARE(first.created, QDate(2026, 3, 10));
        QCOMPARE(first.communicated, QDate(2026, 3, 11));
        QCOMPARE(first.penaltyChargeReference, QStringLiteral("XP001123456789"));
        QCOMPARE(first.penaltyChargeDue, QDate(2026, 4, 9));
        QVERIFY(first.appeals.empty());
        QCOMPARE(first.principalChargeDocNumber, QStringLiteral("DOC1"));
        QCOMPARE(first.principalBilledFrom, QDate(2025, 10, 1));
        QCOMPARE(first.principalBilledTo, QDate(2025, 12, 31));
        QCOMPARE(first.principalDue, QDate(2026, 2, 7));
        QCOMPARE(first.principalLatestClearing, QDate(2026, 3, 1));
        QCOMPARE(first.timeToPay,
                 (std::vector<accounts::TimeToPay>{{QDate(2026, 2, 12), QDate(2026, 8, 12)}}));
        // References come in the order they are first met, late submissions before late payments.
        // XV001123456789, the principal of both late payments, appears only once.
        QCOMPARE(p.chargeReferences(), (QStringList{"XL004123456789", "XV001123456789", "XP001123456789"}));
    }

    /// Answers with less in them: nothing is invented for what is missing.
    void sparseAnswers_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("none");
        QTest::addColumn<bool>("summary");
        QTest::addColumn<int>("activePoints"); // -1: not sent
        QTest::addColumn<QDate>("compliance");
        QTest::addColumn<int>("submissions");
        QTest::addColumn<int>("payments");
        // An empty object counts as none, with no summary and no rows.
        QTest::newRow("{}") << QByteArray("{}") << true << false << -1 << QDate() << 0 << 0;
        // Members sent as null count as absent, not as faults.
        QTest::newRow("nulls") << QByteArray(R"({"totalisations":null,"lateSubmissionPenalty":null})") << true
                               << false << -1 << QDate() << 0 << 0;
        // With 0 active points and no details, the answer counts as none even though a summary is
        // present. The compliance date 9999-12-31 reads as no date, without a fault.
        QTest::newRow("no points: 9999-12-31 is no date")
            << QByteArray(
                   R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":0,"regimeThreshold":4,)"
                   R"("periodOfComplianceAchievement":"9999-12-31"}}})")
            << true << true << 0 << QDate() << 0 << 0;
        // Two active points make the answer not none, although no detail is listed.
        QTest::newRow("points, no details")
            << QByteArray(R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":2,)"
                          R"("periodOfComplianceAchievement":"2027-01-31"}}})")
            << false << true << 2 << QDate(2027, 1, 31) << 0 << 0;
        // An empty late-payment object still gives one row, equal to a default LatePaymentPenalty.
        QTest::newRow("a bare late payment") << QByteArray(R"({"latePaymentPenalty":{"details":[{}]}})")
                                             << false << false << -1 << QDate() << 0 << 1;
        QTest::newRow("a bare late submission")
            << QByteArray(R"({"lateSubmissionPenalty":{"details":[{"penaltyCategory":"Point"}]}})") << false
            << false << -1 << QDate() << 1 << 0;
    }
    void sparseAnswers() {
        QFETCH(QByteArray, json);
        QFETCH(bool, none);
        QFETCH(bool, summary);
        QFETCH(int, activePoints);
        QFETCH(QDate, compliance);
        QFETCH(int, submissions);
        QFETCH(int, payments);
        const accounts::Penalties p = accounts::readPenalties(parsed(json));
        QCOMPARE(p.faults, QStringList());
        QCOMPARE(p.none(), none);
        QCOMPARE(p.summary.has_value(), summary);
        if (summary) {
            // value_or turns an absent member into -1 or an invalid QDate, so it can be compared
            // with the data columns.
            QCOMPARE(p.summary->activePoints.value_or(-1), activePoints);
            QCOMPARE(p.summary->complianceAchieved.value_or(QDate()), compliance);
        }
        QCOMPARE(int(p.lateSubmissions.size()), submissions);
        QCOMPARE(int(p.latePayments.size()), payments);
        // Every late payment read from these answers must be empty in every field.
        for (const accounts::LatePaymentPenalty& lpp : p.latePayments)
            QCOMPARE(lpp, accounts::LatePaymentPenalty{});
        // None of these answers carries a charge reference.
        QVERIFY(p.chargeReferences().isEmpty());
    }

    /// A member of the wrong form is left empty and named; the members beside it are still read.
    void malformedMembers_data() {
        // Each fault reads as the path, what was wanted, then the value as sent in brackets. Texts
        // are quoted, and lists and objects are named rather than shown.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("faults");
        // Only latePaymentPenaltyPostedTotal is wrong. penalisedPrincipalTotal beside it must
        // still read as 5.
        QTest::newRow("amount as a word")
            << QByteArray(
                   R"({"totalisations":{"latePaymentPenaltyPostedTotal":"lots","penalisedPrincipalTotal":5}})")
            << QStringList{R"(totalisations.latePaymentPenaltyPostedTotal: not an amount ("lots"))"};
        // A fraction and a text are both refused as whole numbers here, although
        // latePaymentPenalty2Days accepts the digit text "14" in fullAnswer.
        QTest::newRow("points with a fraction, threshold as text")
            << QByteArray(
                   R"({"lateSubmissionPenalty":{"summary":{"activePenaltyPoints":1.5,"regimeThreshold":"4"}}})")
            << QStringList{"lateSubmissionPenalty.summary.activePenaltyPoints: not a whole number (1.5)",
                           R"(lateSubmissionPenalty.summary.regimeThreshold: not a whole number ("4"))"};
        // The path carries the list indexes down to the nested submission, as in
        // details[0].lateSubmissions[0].
        QTest::newRow("day first, and no such day")
            << QByteArray(R"({"lateSubmissionPenalty":{"details":[{"penaltyCreationDate":"17-02-2026",)"
                          R"("lateSubmissions":[{"taxPeriodDueDate":"2026-02-30"}]}]}})")
            << QStringList{
                   R"(lateSubmissionPenalty.details[0].penaltyCreationDate: not a date (yyyy-mm-dd) ("17-02-2026"))",
                   R"(lateSubmissionPenalty.details[0].lateSubmissions[0].taxPeriodDueDate: not a date (yyyy-mm-dd) ("2026-02-30"))"};
        // The fault lists the accepted values. true is shown without quotes because it is not a
        // text.
        QTest::newRow("unknown category and status")
            << QByteArray(
                   R"({"latePaymentPenalty":{"details":[{"penaltyCategory":"LPP3","penaltyStatus":true}]}})")
            << QStringList{R"(latePaymentPenalty.details[0].penaltyCategory: not one of LPP1, LPP2 ("LPP3"))",
                           "latePaymentPenalty.details[0].penaltyStatus: not one of accruing, posted (true)"};
        // "-3" is refused as well as "ten", so a text with a minus sign is not a count.
        QTest::newRow("days not a count")
            << QByteArray(R"({"latePaymentPenalty":{"details":[{"latePaymentPenalty2Days":"ten"},)"
                          R"({"latePaymentPenalty2Days":"-3"}]}})")
            << QStringList{
                   R"(latePaymentPenalty.details[0].latePaymentPenalty2Days: not a whole number ("ten"))",
                   R"(latePaymentPenalty.details[1].latePaymentPenalty2Days: not a whole number ("-3"))"};
        QTest::newRow("reference as a number")
            << QByteArray(R"({"latePaymentPenalty":{"details":[{"penaltyChargeReference":12}]}})")
            << QStringList{"latePaymentPenalty.details[0].penaltyChargeReference: not a text (12)"};
        // Each container of the wrong kind gives its own fault: an array for totalisations, an
        // object for details, a number as a detail and a text for timeToPay.
        QTest::newRow("lists and objects of the wrong kind")
            << QByteArray(R"({"totalisations":[],"lateSubmissionPenalty":{"details":{"a":1}},)"
                          R"("latePaymentPenalty":{"details":[3,{"timeToPay":"soon"}]}})")
            << QStringList{"totalisations: not an object (a list)",
                           "lateSubmissionPenalty.details: not a list (an object)",
                           "latePaymentPenalty.details[0]: not an object (3)",
                           R"(latePaymentPenalty.details[1].timeToPay: not a list ("soon"))"};
    }
    // The checks below apply only to whichever parts each row produced, so one body serves every
    // row.
    void malformedMembers() {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, faults);
        const accounts::Penalties p = accounts::readPenalties(parsed(json));
        QCOMPARE(p.faults, faults);
        // Only the "amount as a word" row may leave totals present. An array for totalisations
        // must leave none, or the comparison with 5 would fail.
        if (p.totals) {
            QVERIFY(!p.totals->latePaymentPosted);
            QCOMPARE(p.totals->penalisedPrincipal, pounds("5"));
        }
        if (p.summary)
            QVERIFY(!p.summary->activePoints && !p.summary->threshold);
        // Any late-payment row read from these answers keeps its category, status, days and
        // reference empty.
        for (const accounts::LatePaymentPenalty& lpp : p.latePayments)
            QVERIFY(!lpp.category && !lpp.status && !lpp.secondPenaltyDays &&
                    lpp.penaltyChargeReference.isEmpty());
        for (const accounts::LateSubmissionPenalty& lsp : p.lateSubmissions)
            QVERIFY(!lsp.created && !lsp.lateSubmissions.at(0).due);
    }

    void financialDetails() {
        // In the first document, the first line has interest details and the second line sends its
        // amount as the text "1e2". The second document has a number for postingDate and a text
        // for documentInterestTotals.
        const accounts::FinancialDetails d = accounts::readFinancialDetails(parsed(R"({
          "totalisations": {"totalOverdue": 4800.01, "totalNotYetDue": 0, "totalBalance": 4800.01, "totalCredit": 0,
                            "totalCleared": 0.3,
                            "additionalReceivableTotalisations": {"totalAccountPostedInterest": 12.34,
                                                                  "totalAccountAccruingInterest": 0.05}},
          "documentDetails": [{"postingDate": "2026-02-06", "issueDate": "2026-02-06",
                               "documentTotalAmount": 4800.01, "documentClearedAmount": 0,
                               "documentOutstandingAmount": 4800.01,
                               "documentInterestTotals": {"interestPostedAmount": 12.34, "interestAccruingAmount": 0.05},
                               "lineItemDetails": [{"chargeDescription": "VAT Return Debit Charge",
                                                    "periodFromDate": "2025-10-01", "periodToDate": "2025-12-31",
                                                    "netDueDate": "2026-02-07", "amount": 4800.01,
                                                    "lineItemInterestDetails": {"interestStartDate": "2026-02-07",
                                                      "currentInterestRate": 8, "interestPostedAmount": 12.34,
                                                      "interestAccruingAmount": 0.05}},
                                                   {"chargeDescription": "no interest", "amount": "1e2"}]},
                              {"postingDate": 20260206, "documentInterestTotals": "none"}]})"));
        // Totals take overdue, not yet due, balance, credit and cleared, then the two interest
        // totals from the nested additionalReceivableTotalisations.
        QCOMPARE(d.totals,
                 (accounts::FinancialTotals{pounds("4800.01"), pounds("0"), pounds("4800.01"), pounds("0"),
                                            pounds("0.3"), pounds("12.34"), pounds("0.05")}));
        QCOMPARE(d.documents.size(), std::size_t(2));
        const accounts::ChargeDocument& doc = d.documents.at(0);
        QCOMPARE(doc.posted, QDate(2026, 2, 6));
        QCOMPARE(doc.issued, QDate(2026, 2, 6));
        QCOMPARE(doc.total, pounds("4800.01"));
        QCOMPARE(doc.cleared, pounds("0"));
        QCOMPARE(doc.outstanding, pounds("4800.01"));
        QCOMPARE(doc.interestPosted, pounds("12.34"));
        QCOMPARE(doc.interestAccruing, pounds("0.05"));
        QCOMPARE(doc.lines.size(), std::size_t(2));
        // A LineItem holds description, period from, period to, due date and amount, then its
        // interest: start date, rate, posted and accruing.
        QCOMPARE(doc.lines.at(0),
                 (accounts::LineItem{"VAT Return Debit Charge", QDate(2025, 10, 1), QDate(2025, 12, 31),
                                     QDate(2026, 2, 7), pounds("4800.01"),
                                     accounts::LineInterest{QDate(2026, 2, 7), pounds("8"), pounds("12.34"),
                                                            pounds("0.05")}}));
        // The text "1e2" reads as 100. A line without lineItemInterestDetails has no interest, and
        // it has no dates because none were sent.
        QCOMPARE(doc.lines.at(1), (accounts::LineItem{"no interest", {}, {}, {}, pounds("100"), {}}));
        // Both bad members of the second document are left empty, so it equals a default document.
        QCOMPARE(d.documents.at(1), accounts::ChargeDocument{});
        // Fault paths here start at documentDetails, with no prefix for the answer itself.
        QCOMPARE(d.faults,
                 (QStringList{"documentDetails[1].postingDate: not a date (yyyy-mm-dd) (20260206)",
                              R"(documentDetails[1].documentInterestTotals: not an object ("none"))"}));
        // An empty object gives neither documents nor totals.
        QVERIFY(accounts::readFinancialDetails({}).documents.empty());
        QVERIFY(!accounts::readFinancialDetails({}).totals);
    }

    void information_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QDate>("registered");
        QTest::addColumn<bool>("flatRate");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QDate>("flatRateFrom");
        QTest::addColumn<QStringList>("faults");
        // Each row gives the registration date, whether a flat rate scheme is present, and the
        // scheme's category and start date.
        QTest::newRow("both") << QByteArray(
                                     R"({"customerDetails":{"effectiveRegistrationDate":"2017-01-01"},)"
                                     R"("flatRateScheme":{"frsCategory":"001","startDate":"2018-04-01"}})")
                              << QDate(2017, 1, 1) << true << "001" << QDate(2018, 4, 1) << QStringList();
        // An empty customerDetails leaves the registration date empty, with no fault.
        QTest::newRow("no registration date")
            << QByteArray(R"({"customerDetails":{},"flatRateScheme":{"frsCategory":"054"}})") << QDate()
            << true << "054" << QDate() << QStringList();
        // Without flatRateScheme the flag is false, and the category and start date stay empty.
        QTest::newRow("no flat rate")
            << QByteArray(R"({"customerDetails":{"effectiveRegistrationDate":"2017-01-01"}})")
            << QDate(2017, 1, 1) << false << "" << QDate() << QStringList();
        QTest::newRow("{}") << QByteArray("{}") << QDate() << false << "" << QDate() << QStringList();
        // A category sent as a number is a fault, yet the scheme still counts as present and its
        // start date is read.
        QTest::newRow("category as a number")
            << QByteArray(R"({"flatRateScheme":{"frsCategory":1,"startDate":"2018-04-01"}})") << QDate()
            << true << "" << QDate(2018, 4, 1) << QStringList{"flatRateScheme.frsCategory: not a text (1)"};
    }
    void information() {
        QFETCH(QByteArray, json);
        QFETCH(QDate, registered);
        QFETCH(bool, flatRate);
        QFETCH(QString, category);
        QFETCH(QDate, flatRateFrom);
        QFETCH(QStringList, faults);
        const accounts::VatInformation info = accounts::readVatInformation(parsed(json));
        QCOMPARE(info.registeredFrom.value_or(QDate()), registered);
        QCOMPARE(info.flatRateScheme, flatRate);
        QCOMPARE(info.flatRateCategory, category);
        QCOMPARE(info.flatRateFrom.value_or(QDate()), flatRateFrom);
        QCOMPARE(info.faults, faults);
    }

    void chargeReferences_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // A charge reference is X, a capital letter and 12 digits, 14 characters in all. Digits
        // that are all zero are accepted.
        QTest::newRow("as penalties name them") << "XM002610011594" << true;
        QTest::newRow("another letter") << "XZ000000000000" << true;
        QTest::newRow("lower-case letter") << "Xm002610011594" << false;
        QTest::newRow("lower-case x") << "xM002610011594" << false;
        QTest::newRow("11 digits") << "XM00261001159" << false;
        QTest::newRow("13 digits") << "XM0026100115940" << false;
        QTest::newRow("digit for the letter") << "X1002610011594" << false;
        // There is no trimming, so a trailing blank makes the text invalid, as a slash among the
        // digits does.
        QTest::newRow("trailing blank") << "XM002610011594 " << false;
        QTest::newRow("path in it") << "XM002610/11594" << false;
        QTest::newRow("empty") << "" << false;
    }
    void chargeReferences() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(accounts::isChargeReference(text), valid);
    }
};

// Runs every private slot under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPenalties)
#include "test_penalties.moc"
