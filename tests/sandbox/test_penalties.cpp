// Penalties, the financial details of the charges they name and the business's information: the
// published scenarios, the situations a test sets up for one business (with the obligations and
// liabilities that go with them), and the dates following the sandbox's own calendar.

#include "vat_caller.h"

#include <QRegularExpression>
#include <QtTest>

namespace {

// Converts a JSON amount in pounds to whole pence, rounding so that 1000.5 becomes exactly 100050
// whatever the floating-point error. A missing or non-numeric value reads as 0.0 and so counts as
// 0 pence. Every money comparison in this file goes through it.
qint64 pence(const QJsonValue& v) {
    return qRound64(v.toDouble() * 100);
}

// Parses YYYY-MM-DD. A missing or malformed value gives an invalid QDate.
QDate dateOf(const QJsonValue& v) {
    return QDate::fromString(v.toString(), Qt::ISODate);
}

// A missing lateSubmissionPenalty or details member gives an empty array, so loops over it run
// zero times. The other accessors below behave the same way.
QJsonArray lspDetails(const QJsonObject& answer) {
    return answer.value("lateSubmissionPenalty").toObject().value("details").toArray();
}

QJsonArray lppDetails(const QJsonObject& answer) {
    return answer.value("latePaymentPenalty").toObject().value("details").toArray();
}

QJsonObject summaryOf(const QJsonObject& answer) {
    return answer.value("lateSubmissionPenalty").toObject().value("summary").toObject();
}

/// "point active" for each late-submission penalty, joined by ", ".
QString lspShape(const QJsonObject& answer) {
    // Gives an empty string when there are no late-submission penalties, which is what the rows
    // with "" expect.
    QStringList out;
    for (const QJsonValue& p : lspDetails(answer))
        out << p["penaltyCategory"].toString() + ' ' + p["penaltyStatus"].toString();
    return out.join(", ");
}

/// "LPP1 posted" for each late-payment penalty, joined by ", ".
QString lppShape(const QJsonObject& answer) {
    QStringList out;
    for (const QJsonValue& p : lppDetails(answer))
        out << p["penaltyCategory"].toString() + ' ' + p["penaltyStatus"].toString();
    return out.join(", ");
}

/// Every charge reference the answer names.
QStringList referencesOf(const QJsonObject& answer) {
    // Points carry no charge reference, so they are skipped. Each late-payment penalty adds its
    // principal charge, and also its own charge once it has one.
    QStringList out;
    for (const QJsonValue& p : lspDetails(answer))
        if (p["chargeReference"].isString())
            out << p["chargeReference"].toString();
    for (const QJsonValue& p : lppDetails(answer)) {
        out << p["principalChargeReference"].toString();
        if (p["penaltyChargeReference"].isString())
            out << p["penaltyChargeReference"].toString();
    }
    // Several penalties can name the same principal charge. Duplicates are removed, keeping the
    // first occurrence in its place.
    out.removeDuplicates();
    return out;
}

// The scenario values consistent() checks one by one.
const QStringList Scenarios = {"DEFAULT",
                               "NO_PENALTIES",
                               "LATE_SUBMISSION",
                               "LATE_PAYMENT",
                               "MULTIPLE_PENALTIES",
                               "MULTIPLE_LATE_PAYMENT_PENALTIES",
                               "MULTIPLE_LATE_SUBMISSION_PENALTIES",
                               "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES",
                               "THRESHOLD_LATE_SUBMISSION_PENALTIES",
                               "CHARGE_LATE_SUBMISSION_PENALTIES"};

// "X", one capital letter, then twelve digits: fourteen characters in all. The 13- and
// 15-character rows in financialDetailsRefused fall just outside this.
const QRegularExpression ChargeReference(QStringLiteral("^X[A-Z][0-9]{12}$"));

} // namespace

class PenaltiesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestSandbox> m_sandbox;
    std::unique_ptr<VatCaller> m_user;

    // A non-200 status is logged but the parsed body is still returned. The caller's comparisons
    // then fail against it, with the status shown in the log.
    QJsonObject penalties(const VatCaller& user, const QByteArray& scenario = {}) {
        const HttpResult r = user.get(QStringLiteral("/penalties"), scenario);
        if (r.status != 200)
            qWarning() << r.status << r.body;
        return r.jsonObject();
    }

    /// The sandbox's today: the due date of a return set up as due in 0 days.
    QDate today() {
        // A throwaway user whose return is set up as due in 0 days. Its due date is the sandbox's
        // own date, which can differ from the machine's once followsTheCalendar has moved the
        // clock. If setup fails, an invalid QDate is returned, and situations() checks for that.
        const VatCaller probe = VatCaller::newUser(*m_sandbox);
        if (m_sandbox->setPenalties({{"vrn", probe.vrn()}, {"situation", "returnDue"}, {"days", 0}}).status !=
            204)
            return {};
        const HttpResult r = probe.get(QStringLiteral("/obligations?status=O"));
        // The first entry of the open list is taken as the day's return.
        return dateOf(r.jsonObject()["obligations"].toArray().at(0)["due"]);
    }

private Q_SLOTS:
    void initTestCase() {
        m_sandbox = std::make_unique<TestSandbox>();
        QVERIFY(m_sandbox->ready());
        m_user = std::make_unique<VatCaller>(*m_sandbox);
    }
    void cleanupTestCase() {
        m_user.reset();
        m_sandbox.reset();
    }

    // chargePounds is in whole pounds and is compared against pence × 100.
    void scenarios_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("inactive");
        QTest::addColumn<QString>("lsp");
        QTest::addColumn<QString>("lpp");
        QTest::addColumn<int>("chargePounds");
        // A request with no scenario must give exactly what DEFAULT gives.
        QTest::newRow("no scenario is DEFAULT")
            << QByteArray() << 2 << 1 << "point inactive, point active, point active"
            << "LPP1 posted, LPP2 accruing, LPP1 accruing" << 0;
        QTest::newRow("DEFAULT") << QByteArray("DEFAULT") << 2 << 1
                                 << "point inactive, point active, point active"
                                 << "LPP1 posted, LPP2 accruing, LPP1 accruing" << 0;
        QTest::newRow("NO_PENALTIES") << QByteArray("NO_PENALTIES") << 0 << 0 << ""
                                      << "" << 0;
        QTest::newRow("LATE_SUBMISSION") << QByteArray("LATE_SUBMISSION") << 1 << 0 << "point active"
                                         << "" << 0;
        QTest::newRow("LATE_PAYMENT") << QByteArray("LATE_PAYMENT") << 0 << 0 << ""
                                      << "LPP1 posted" << 0;
        QTest::newRow("MULTIPLE_PENALTIES") << QByteArray("MULTIPLE_PENALTIES") << 1 << 0 << "point active"
                                            << "LPP1 posted, LPP2 accruing" << 0;
        QTest::newRow("MULTIPLE_LATE_PAYMENT_PENALTIES")
            << QByteArray("MULTIPLE_LATE_PAYMENT_PENALTIES") << 0 << 0 << ""
            << "LPP1 posted, LPP2 accruing, LPP1 posted, LPP2 posted" << 0;
        QTest::newRow("MULTIPLE_LATE_SUBMISSION_PENALTIES")
            << QByteArray("MULTIPLE_LATE_SUBMISSION_PENALTIES") << 3 << 0
            << "point active, point active, point active"
            << "" << 0;
        QTest::newRow("MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES")
            << QByteArray("MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES") << 0 << 2
            << "point inactive, point inactive"
            << "" << 0;
        // At the threshold of 4 points, a threshold entry appears with a £200 charge. In the
        // CHARGE row the extra charge entry adds another £200, to £400, but no point: five entries
        // yet still 4 active.
        QTest::newRow("THRESHOLD_LATE_SUBMISSION_PENALTIES")
            << QByteArray("THRESHOLD_LATE_SUBMISSION_PENALTIES") << 4 << 0
            << "point active, point active, point active, threshold active"
            << "" << 200;
        QTest::newRow("CHARGE_LATE_SUBMISSION_PENALTIES")
            << QByteArray("CHARGE_LATE_SUBMISSION_PENALTIES") << 4 << 0
            << "point active, point active, point active, threshold active, charge active"
            << "" << 400;
    }
    void scenarios() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, active);
        QFETCH(int, inactive);
        QFETCH(QString, lsp);
        QFETCH(QString, lpp);
        QFETCH(int, chargePounds);
        // Each scenario is asked of the same shared user; the scenario alone decides the answer.
        const QJsonObject answer = penalties(*m_user, scenario);
        const QJsonObject summary = summaryOf(answer);
        // toInt(-1) makes a missing member read −1, so it cannot pass for an expected 0.
        QCOMPARE(summary["activePenaltyPoints"].toInt(-1), active);
        QCOMPARE(summary["inactivePenaltyPoints"].toInt(-1), inactive);
        // The threshold is 4 in every scenario, including those with no points.
        QCOMPARE(summary["regimeThreshold"].toInt(), 4);
        QCOMPARE(pence(summary["penaltyChargeAmount"]), chargePounds * 100);
        QCOMPARE(lspShape(answer), lsp);
        QCOMPARE(lppShape(answer), lpp);
        // The reset date is 9999-12-31 exactly when no point is active.
        QCOMPARE(summary["periodOfComplianceAchievement"].toString() == "9999-12-31", active == 0);
    }

    /// What holds for every scenario: the charges and their references, the dates of each late
    /// return, the amounts the rates give, and the totals.
    void consistent_data() {
        // The row name and the scenario value are both built from the same string.
        QTest::addColumn<QByteArray>("scenario");
        for (const QString& s : Scenarios)
            QTest::newRow(qPrintable(s)) << s.toLatin1();
    }
    void consistent() {
        QFETCH(QByteArray, scenario);
        const QJsonObject answer = penalties(*m_user, scenario);
        qint64 charges = 0;
        for (const QJsonValue& p : lspDetails(answer)) {
            // Every entry other than a plain point (threshold or charge) must have a charge
            // reference and charge £200, that is 20000 pence. A point must have no charge
            // reference.
            const bool charged = p["penaltyCategory"].toString() != "point";
            QCOMPARE(p["chargeReference"].isString(), charged);
            if (charged) {
                QVERIFY(ChargeReference.match(p["chargeReference"].toString()).hasMatch());
                QCOMPARE(pence(p["chargeAmount"]), 20000);
                charges += pence(p["chargeAmount"]);
            }
            // Only the first late submission of each penalty is checked. Its dates must run start
            // < end < due < receipt, so the return was received after it was due.
            const QJsonObject late = p["lateSubmissions"].toArray().at(0).toObject();
            QVERIFY(dateOf(late["taxPeriodStartDate"]) < dateOf(late["taxPeriodEndDate"]));
            QVERIFY(dateOf(late["taxPeriodEndDate"]) < dateOf(late["taxPeriodDueDate"]));
            QVERIFY(dateOf(late["returnReceiptDate"]) > dateOf(late["taxPeriodDueDate"]));
            QVERIFY(dateOf(p["penaltyExpiryDate"]) > dateOf(p["penaltyCreationDate"]));
            // An expiry reason is present exactly when the penalty is inactive.
            QCOMPARE(p["expiryReason"].isString(), p["penaltyStatus"].toString() == "inactive");
        }
        qint64 posted = 0;
        qint64 accruing = 0;
        for (const QJsonValue& p : lppDetails(answer)) {
            const QJsonObject o = p.toObject();
            const bool isPosted = o["penaltyStatus"].toString() == "posted";
            QVERIFY(ChargeReference.match(o["principalChargeReference"].toString()).hasMatch());
            // A posted penalty has its own charge reference and a due date. An accruing one has
            // neither.
            QCOMPARE(o.contains("penaltyChargeReference"), isPosted);
            QCOMPARE(o.contains("penaltyChargeDueDate"), isPosted);
            // A penalty's amount is posted plus accruing, since at any time one of them may be
            // zero.
            const qint64 amount = pence(o["penaltyAmountPosted"]) + pence(o["penaltyAmountAccruing"]);
            posted += pence(o["penaltyAmountPosted"]);
            accruing += pence(o["penaltyAmountAccruing"]);
            // The percentages are plain numbers and the calculation amounts are in pounds, so the
            // sum comes out in pence. For example, 1000 at percentage 2 gives 2000 pence, £20.
            // This is then compared with the pence total.
            if (o["penaltyCategory"].toString() == "LPP1") {
                // On what was unpaid at day 15, and at day 30 once past it.
                const double expected = o["latePaymentPenalty1LowerRateCalculationAmount"].toDouble() *
                                            o["latePaymentPenalty1LowerRatePercentage"].toDouble() +
                                        o["latePaymentPenalty1HigherRateCalculationAmount"].toDouble() *
                                            o["latePaymentPenalty1HigherRatePercentage"].toDouble();
                QCOMPARE(amount, qRound64(expected));
                QVERIFY(!o.contains("latePaymentPenalty2Days"));
            } else {
                // The second penalty's day count arrives as a string and must be a positive whole
                // number.
                QVERIFY(o["latePaymentPenalty2Days"].isString());
                const int days = o["latePaymentPenalty2Days"].toString().toInt();
                QVERIFY(days > 0);
                QVERIFY(o["latePaymentPenalty2Percentage"].toDouble() > 0);
            }
            QVERIFY(dateOf(o["principalChargeBillingFrom"]) < dateOf(o["principalChargeBillingTo"]));
            // A penalty is created only after the charge it penalises has fallen due.
            QVERIFY(dateOf(o["principalChargeDueDate"]) < dateOf(o["penaltyChargeCreationDate"]));
        }
        // Totals are checked for every scenario with any penalties, and for NO_PENALTIES, whose
        // totals must all be zero. Points add nothing to the late-submission total, which counts
        // charges only.
        if (scenario == "NO_PENALTIES" || !lspDetails(answer).isEmpty() || !lppDetails(answer).isEmpty()) {
            const QJsonObject totals = answer["totalisations"].toObject();
            QCOMPARE(pence(totals["lateSubmissionPenaltyTotalValue"]), charges);
            QCOMPARE(pence(totals["latePaymentPenaltyPostedTotal"]), posted);
            QCOMPARE(pence(totals["latePaymentPenaltyEstimateTotal"]), accruing);
        }
    }

    void unknownScenario() {
        // A scenario name outside the penalties set is refused with 400 and a message.
        const HttpResult r = m_user->get(QStringLiteral("/penalties"), "SINGLE_LIABILITY");
        QCOMPARE(r.status, 400);
        QCOMPARE(r.jsonObject()["code"].toString(), QStringLiteral("RULE_INCORRECT_GOV_TEST_SCENARIO"));
        QVERIFY(!r.jsonObject()["message"].toString().isEmpty());
    }

    /// Each charge a penalty names has its details: the VAT penalised with the interest on it, and
    /// each penalty's own charge.
    void financialDetails_data() {
        // These three scenarios between them name late-submission charges, posted late-payment
        // penalties and their principal charges.
        QTest::addColumn<QByteArray>("scenario");
        for (const char* s :
             {"DEFAULT", "MULTIPLE_LATE_PAYMENT_PENALTIES", "CHARGE_LATE_SUBMISSION_PENALTIES"})
            QTest::newRow(s) << QByteArray(s);
    }
    void financialDetails() {
        QFETCH(QByteArray, scenario);
        const QJsonObject answer = penalties(*m_user, scenario);
        // Each principal charge is expected to equal the amount the first penalty's lower rate was
        // worked on. Entries without that amount leave any value an earlier entry set. A posted
        // penalty's own charge is expected to equal its posted amount.
        QHash<QString, qint64> amounts; // what each reference charges
        for (const QJsonValue& p : lspDetails(answer))
            if (p["chargeReference"].isString())
                amounts[p["chargeReference"].toString()] = pence(p["chargeAmount"]);
        for (const QJsonValue& p : lppDetails(answer)) {
            if (p["latePaymentPenalty1LowerRateCalculationAmount"].isDouble())
                amounts[p["principalChargeReference"].toString()] =
                    pence(p["latePaymentPenalty1LowerRateCalculationAmount"]);
            if (p["penaltyChargeReference"].isString())
                amounts[p["penaltyChargeReference"].toString()] = pence(p["penaltyAmountPosted"]);
        }
        const QStringList references = referencesOf(answer);
        // Every reference the answer names has an expected amount, and no amount lacks a
        // reference.
        QCOMPARE(QSet<QString>(amounts.keyBegin(), amounts.keyEnd()),
                 QSet<QString>(references.begin(), references.end()));
        bool interest = false;
        for (auto it = amounts.cbegin(); it != amounts.cend(); ++it) {
            // Asked without a scenario, as the service's sandbox only has DEFAULT.
            const HttpResult r = m_user->get("/financial-details/" + it.key());
            QVERIFY2(r.status == 200, qPrintable(it.key() + ": " + r.body));
            const QJsonObject details = r.jsonObject();
            const QJsonObject document = details["documentDetails"].toArray().at(0).toObject();
            // Each reference has one document. It must charge the expected amount, split exactly
            // into cleared and outstanding parts.
            QCOMPARE(pence(document["documentTotalAmount"]), it.value());
            QCOMPARE(pence(document["documentTotalAmount"]),
                     pence(document["documentClearedAmount"]) + pence(document["documentOutstandingAmount"]));
            const QJsonObject line = document["lineItemDetails"].toArray().at(0).toObject();
            QCOMPARE(pence(line["amount"]), it.value());
            const QJsonObject totals = details["totalisations"].toObject();
            // The account balance and interest totals must equal this document's own.
            QCOMPARE(pence(totals["totalBalance"]), pence(document["documentOutstandingAmount"]));
            const QJsonObject interestTotals = document["documentInterestTotals"].toObject();
            const QJsonObject account = totals["additionalReceivableTotalisations"].toObject();
            QCOMPARE(pence(account["totalAccountPostedInterest"]),
                     pence(interestTotals["interestPostedAmount"]));
            QCOMPARE(pence(account["totalAccountAccruingInterest"]),
                     pence(interestTotals["interestAccruingAmount"]));
            interest = interest || pence(interestTotals["interestPostedAmount"]) > 0;
        }
        // Each of these has VAT or a charge overdue since before this month.
        QVERIFY(interest);
    }

    void financialDetailsRefused_data() {
        // A well-formed but unknown reference gives 404. A malformed one gives 400 with
        // CHARGE_REFERENCE_INVALID.
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown reference")
            << "XZ999999999999" << QByteArray() << 404 << "MATCHING_RESOURCE_NOT_FOUND";
        QTest::newRow("13 characters")
            << "XV00100000000" << QByteArray() << 400 << "CHARGE_REFERENCE_INVALID";
        QTest::newRow("15 characters")
            << "XV0010000000000" << QByteArray() << 400 << "CHARGE_REFERENCE_INVALID";
        QTest::newRow("lower case") << "xv001000000000" << QByteArray() << 400 << "CHARGE_REFERENCE_INVALID";
        QTest::newRow("digit for letter")
            << "X1001000000000" << QByteArray() << 400 << "CHARGE_REFERENCE_INVALID";
        // The encoded blank makes the reference end in a space instead of a digit.
        QTest::newRow("encoded blank")
            << "XV00100000000%20" << QByteArray() << 400 << "CHARGE_REFERENCE_INVALID";
        // DEFAULT is accepted here and behaves like no scenario. A penalties scenario such as
        // LATE_PAYMENT is refused with 400 even for a well-formed reference.
        QTest::newRow("DEFAULT scenario")
            << "XZ999999999999" << QByteArray("DEFAULT") << 404 << "MATCHING_RESOURCE_NOT_FOUND";
        QTest::newRow("a penalties scenario")
            << "XV001000000000" << QByteArray("LATE_PAYMENT") << 400 << "RULE_INCORRECT_GOV_TEST_SCENARIO";
    }
    void financialDetailsRefused() {
        QFETCH(QString, reference);
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QString, code);
        const HttpResult r = m_user->get("/financial-details/" + reference, scenario);
        QCOMPARE(r.status, status);
        QCOMPARE(r.jsonObject()["code"].toString(), code);
    }

    void information_data() {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // The flat-rate scheme part shared by the rows that expect it.
        const QByteArray frs = R"("flatRateScheme":{"frsCategory":"001","startDate":"2018-04-01"})";
        QTest::newRow("no scenario") << QByteArray() << 200
                                     << R"({"customerDetails":{"effectiveRegistrationDate":"2017-01-01"},)" +
                                            frs + "}";
        QTest::newRow("DEFAULT") << QByteArray("DEFAULT") << 200
                                 << R"({"customerDetails":{"effectiveRegistrationDate":"2017-01-01"},)" +
                                        frs + "}";
        QTest::newRow("NO_EFFECTREGISTRATIONDATE")
            << QByteArray("NO_EFFECTREGISTRATIONDATE") << 200 << R"({"customerDetails":{},)" + frs + "}";
        QTest::newRow("NO_FLATRATESCHEME")
            << QByteArray("NO_FLATRATESCHEME") << 200
            << QByteArray(R"({"customerDetails":{"effectiveRegistrationDate":"2017-01-01"}})");
        QTest::newRow("NO_EFFECTREGISTRATIONDATE_NO_FRS") << QByteArray("NO_EFFECTREGISTRATIONDATE_NO_FRS")
                                                          << 200 << QByteArray(R"({"customerDetails":{}})");
        QTest::newRow("CUSTOMER_INFO_NOT_FOUND")
            << QByteArray("CUSTOMER_INFO_NOT_FOUND") << 404 << QByteArray();
        // NO_PENALTIES belongs to the penalties scenarios, so it is refused here.
        QTest::newRow("unknown") << QByteArray("NO_PENALTIES") << 400 << QByteArray();
    }
    void information() {
        QFETCH(QByteArray, scenario);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const HttpResult r = m_user->get(QStringLiteral("/information"), scenario);
        QCOMPARE(r.status, status);
        // A success body is compared byte for byte, so member order and layout both count. An
        // error row checks only the code: MATCHING_RESOURCE_NOT_FOUND for 404,
        // RULE_INCORRECT_GOV_TEST_SCENARIO otherwise.
        if (!body.isEmpty())
            QCOMPARE(r.body, body);
        else
            QCOMPARE(r.jsonObject()["code"].toString(),
                     status == 404 ? QStringLiteral("MATCHING_RESOURCE_NOT_FOUND")
                                   : QStringLiteral("RULE_INCORRECT_GOV_TEST_SCENARIO"));
    }

    /// A situation set up for one business: its open return (days from today, or none), the
    /// liability left unpaid (days from today, or none), and its penalties.
    void situations_data() {
        QTest::addColumn<QJsonObject>("situation");
        QTest::addColumn<QString>("openDue");      // days from today; empty for no open return
        // The format is "days amount". For example, "-16 100000" means due 16 days ago for
        // £1000.00, both read by QString::section.
        QTest::addColumn<QString>("liabilityDue"); // days from today and the amount; empty for none
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("lsp");
        QTest::addColumn<QString>("lpp"); // with amounts posted/accruing in pence, LPP2's days
        QTest::newRow("due in 10 days, 2 of 4 points")
            << QJsonObject{{"situation", "returnDue"}, {"days", 10}, {"points", 2}} << "10"
            << "" << 2 << "point active Fulfilled, point active Fulfilled"
            << "";
        QTest::newRow("due in 3 days, at the threshold of 2")
            << QJsonObject{{"situation", "returnDue"}, {"days", 3}, {"points", 2}, {"threshold", 2}} << "3"
            << "" << 2 << "point active Fulfilled, threshold active Fulfilled"
            << "";
        QTest::newRow("12 days late, the first point")
            << QJsonObject{{"situation", "returnLate"}, {"days", 12}} << "-12"
            << "" << 1 << "point active Open"
            << "";
        QTest::newRow("5 days late, past a threshold of 2")
            << QJsonObject{{"situation", "returnLate"}, {"days", 5}, {"points", 3}, {"threshold", 2}} << "-5"
            << "" << 2 << "point active Fulfilled, threshold active Fulfilled, charge active Open"
            << "";
        // With no amount given, the liability is expected at 240000 pence.
        QTest::newRow("unpaid 15 days: no penalty yet")
            << QJsonObject{{"situation", "unpaid"}, {"days", 15}} << ""
            << "-15 240000" << 0 << ""
            << "";
        QTest::newRow("unpaid 16 days: the first penalty accruing")
            << QJsonObject{{"situation", "unpaid"}, {"days", 16}, {"amount", 1000}} << ""
            << "-16 100000" << 0 << ""
            << "LPP1 accruing 0/3000";
        // The amount 1000.5 checks that pence round exactly: 100050.
        QTest::newRow("first penalty posted at day 20")
            << QJsonObject{{"situation", "firstPenaltyPosted"}, {"days", 20}, {"amount", 1000.5}} << ""
            << "-20 100050" << 0 << ""
            << "LPP1 posted 3002/0";
        // Day 40 is 10 days past day 30, the count the second penalty reports after its posted and
        // accruing pence.
        QTest::newRow("second penalty accruing at day 40")
            << QJsonObject{{"situation", "secondPenaltyAccruing"}, {"days", 40}, {"amount", 3650}} << ""
            << "-40 365000" << 0 << ""
            << "LPP1 posted 21900/0, LPP2 accruing 0/1000 10";
        QTest::newRow("nothing due") << QJsonObject{{"situation", "nothingDue"}} << ""
                                     << "" << 0 << ""
                                     << "";
    }
    void situations() {
        QFETCH(QJsonObject, situation);
        QFETCH(QString, openDue);
        QFETCH(QString, liabilityDue);
        QFETCH(int, active);
        QFETCH(QString, lsp);
        QFETCH(QString, lpp);
        // The sandbox's today is read before the business is set up, so every expected date is an
        // offset from it.
        const QDate now = today();
        QVERIFY(now.isValid());
        const VatCaller user = VatCaller::newUser(*m_sandbox);
        // QFETCH gives a local copy, so adding the new user's vrn leaves the row data unchanged.
        situation["vrn"] = user.vrn();
        QCOMPARE(m_sandbox->setPenalties(situation).status, 204);

        const HttpResult open = user.get(QStringLiteral("/obligations?status=O"));
        // With no open return, the open query must give 404. Otherwise there is one obligation,
        // due openDue days from now; for example, −12 means 12 days ago.
        if (openDue.isEmpty()) {
            QCOMPARE(open.status, 404);
        } else {
            const QJsonArray list = open.jsonObject()["obligations"].toArray();
            QCOMPARE(list.size(), 1);
            QCOMPARE(dateOf(list.at(0)["due"]), now.addDays(openDue.toInt()));
        }
        // 200 days back to today covers the oldest liability any row sets up, 40 days.
        const QString range =
            "?from=" + now.addDays(-200).toString(Qt::ISODate) + "&to=" + now.toString(Qt::ISODate);
        const HttpResult owed = user.get("/liabilities" + range);
        if (liabilityDue.isEmpty()) {
            QCOMPARE(owed.status, 404);
        } else {
            QCOMPARE(owed.status, 200);
            const QJsonArray list = owed.jsonObject()["liabilities"].toArray();
            QCOMPARE(list.size(), 1);
            const QJsonObject l = list.at(0).toObject();
            QCOMPARE(dateOf(l["due"]), now.addDays(liabilityDue.section(' ', 0, 0).toInt()));
            // Original and outstanding amounts must be equal: nothing has been paid.
            QCOMPARE(pence(l["outstandingAmount"]), liabilityDue.section(' ', 1).toLongLong());
            QCOMPARE(pence(l["originalAmount"]), liabilityDue.section(' ', 1).toLongLong());
        }

        const HttpResult r = user.get(QStringLiteral("/penalties"));
        QCOMPARE(r.status, 200);
        const QJsonObject answer = r.jsonObject();
        // A business with nothing due gets an empty JSON object, not empty lists.
        if (situation["situation"].toString() == QLatin1String("nothingDue")) {
            QCOMPARE(r.body, QByteArray("{}"));
            return;
        }
        QCOMPARE(summaryOf(answer)["activePenaltyPoints"].toInt(-1), active);
        QStringList lsps;
        for (const QJsonValue& p : lspDetails(answer))
            lsps << p["penaltyCategory"].toString() + ' ' + p["penaltyStatus"].toString() + ' ' +
                        p["lateSubmissions"][0]["taxReturnStatus"].toString();
        QCOMPARE(lsps.join(", "), lsp);
        // For a late return the last entry is its own: due openDue days ago, with no receipt date.
        if (!openDue.isEmpty() && situation["situation"].toString() == QLatin1String("returnLate")) {
            const QJsonObject late = lspDetails(answer).last()["lateSubmissions"][0].toObject();
            QCOMPARE(dateOf(late["taxPeriodDueDate"]), now.addDays(openDue.toInt()));
            QVERIFY(!late.contains("returnReceiptDate"));
        }
        QStringList lpps;
        for (const QJsonValue& p : lppDetails(answer)) {
            QString text = p["penaltyCategory"].toString() + ' ' + p["penaltyStatus"].toString() + ' ' +
                           QString::number(pence(p["penaltyAmountPosted"])) + '/' +
                           QString::number(pence(p["penaltyAmountAccruing"]));
            if (p["latePaymentPenalty2Days"].isString())
                text += ' ' + p["latePaymentPenalty2Days"].toString();
            // Rows without a liability have no late-payment penalties, so an empty liabilityDue is
            // never read here.
            QCOMPARE(dateOf(p["principalChargeDueDate"]),
                     now.addDays(liabilityDue.section(' ', 0, 0).toInt()));
            lpps << text;
        }
        QCOMPARE(lpps.join(", "), lpp);
        // The charges named are this business's to ask about, not another's.
        const VatCaller other = VatCaller::newUser(*m_sandbox);
        for (const QString& reference : referencesOf(answer)) {
            QCOMPARE(user.get("/financial-details/" + reference).status, 200);
            QCOMPARE(other.get("/financial-details/" + reference).status, 404);
        }
    }

    void situationsRefused_data() {
        QTest::addColumn<QJsonObject>("situation");
        QTest::addColumn<QString>("message");
        const QJsonObject vrn{{"vrn", "123456789"}};
        // Copies the valid vrn, then sets each given member, so only one rule at a time is broken.
        auto with = [&](const QJsonObject& members) {
            QJsonObject o = vrn;
            for (auto it = members.begin(); it != members.end(); ++it)
                o[it.key()] = it.value();
            return o;
        };
        // The messages are substrings, so each row checks only the part that names the broken
        // rule.
        QTest::newRow("no vrn") << QJsonObject{{"situation", "nothingDue"}} << "vrn must be";
        QTest::newRow("vrn of 8 digits")
            << QJsonObject{{"vrn", "12345678"}, {"situation", "nothingDue"}} << "vrn must be";
        QTest::newRow("unknown situation")
            << with(QJsonObject{{"situation", "late"}, {"days", 3}}) << "situation must be";
        QTest::newRow("no days") << with(QJsonObject{{"situation", "returnDue"}}) << "needs days";
        QTest::newRow("negative days")
            << with(QJsonObject{{"situation", "returnDue"}, {"days", -1}}) << "days";
        QTest::newRow("more points than the threshold")
            << with(QJsonObject{{"situation", "returnDue"}, {"days", 3}, {"points", 5}})
            << "points must not be";
        QTest::newRow("a late return without a point")
            << with(QJsonObject{{"situation", "returnLate"}, {"days", 3}, {"points", 0}}) << "earns a point";
        // These rows test the first day each penalty may start: the first is refused on day 15 and
        // allowed from 16, the second refused on day 30 and allowed from 31.
        QTest::newRow("first penalty on day 15")
            << with(QJsonObject{{"situation", "firstPenaltyPosted"}, {"days", 15}}) << "from day 16";
        QTest::newRow("second penalty on day 30")
            << with(QJsonObject{{"situation", "secondPenaltyAccruing"}, {"days", 30}}) << "from day 31";
        // Any member outside the known set is refused, and the message names it.
        QTest::newRow("unknown member")
            << with(QJsonObject{{"situation", "nothingDue"}, {"when", 3}}) << "when";
    }
    void situationsRefused() {
        QFETCH(QJsonObject, situation);
        QFETCH(QString, message);
        const HttpResult r = m_sandbox->setPenalties(situation);
        QCOMPARE(r.status, 400);
        // The body is printed on failure so the actual message can be seen.
        QVERIFY2(r.jsonObject()["message"].toString().contains(message), r.body.constData());
    }

    /// A late return filed afterwards is fulfilled in its penalty, on the day it was filed.
    void lateReturnFiled() {
        const VatCaller user = VatCaller::newUser(*m_sandbox);
        QCOMPARE(
            m_sandbox->setPenalties({{"vrn", user.vrn()}, {"situation", "returnLate"}, {"days", 8}}).status,
            204);
        const QJsonObject open = user.get(QStringLiteral("/obligations?status=O")).jsonObject();
        const QString key = open["obligations"][0]["periodKey"].toString();
        // A period key is four characters, like those in the obligation scenarios.
        QCOMPARE(key.size(), 4);
        const QJsonObject filed{{"periodKey", key},
                                {"vatDueSales", 100},
                                {"vatDueAcquisitions", 0},
                                {"totalVatDue", 100},
                                {"vatReclaimedCurrPeriod", 0},
                                {"netVatDue", 100},
                                {"totalValueSalesExVAT", 500},
                                {"totalValuePurchasesExVAT", 0},
                                {"totalValueGoodsSuppliedExVAT", 0},
                                {"totalAcquisitionsExVAT", 0},
                                {"finalised", true}};
        // Compact JSON of a self-consistent return: 100 due, 100 net, 500 in sales.
        const QByteArray body = QJsonDocument(filed).toJson(QJsonDocument::Compact);
        QCOMPARE(user.post(QStringLiteral("/returns"), body).status, 201);
        // The last entry belongs to the late return just filed.
        const QJsonObject late = lspDetails(penalties(user)).last()["lateSubmissions"][0].toObject();
        QCOMPARE(late["taxReturnStatus"].toString(), QStringLiteral("Fulfilled"));
        // The return was filed 8 days after its due date, so its receipt date must fall after that
        // due date.
        QVERIFY(dateOf(late["returnReceiptDate"]) > dateOf(late["taxPeriodDueDate"]));
        // Filing the only open return leaves none open, so the open query gives 404.
        QCOMPARE(user.get(QStringLiteral("/obligations?status=O")).status, 404);
    }

    /// The dates move with the sandbox's clock. Last: it moves the clock on for every later call.
    void followsTheCalendar() {
        // QtTest runs test functions in the order they are declared. Placing this one last keeps
        // the 7-day shift from reaching today() or any other test.
        const QJsonObject before = penalties(*m_user, "MULTIPLE_PENALTIES");
        // 7 × 24 × 3600 = 604800 seconds, exactly seven days.
        QVERIFY(m_sandbox->advanceClock(7 * 24 * 3600));
        // A caller built afresh from the sandbox's own vrn and access token is used after the
        // clock moves.
        const VatCaller later(*m_sandbox, m_sandbox->vrn(), m_sandbox->accessToken().toLatin1());
        const QJsonObject after = penalties(later, "MULTIPLE_PENALTIES");
        const QJsonObject lateBefore = lspDetails(before).at(0)["lateSubmissions"][0].toObject();
        const QJsonObject lateAfter = lspDetails(after).at(0)["lateSubmissions"][0].toObject();
        // The canned dates are set relative to the sandbox's date, so the due date must move by
        // exactly the seven days the clock moved.
        QCOMPARE(dateOf(lateAfter["taxPeriodDueDate"]), dateOf(lateBefore["taxPeriodDueDate"]).addDays(7));
        const QJsonObject secondBefore = lppDetails(before).at(1).toObject();
        const QJsonObject secondAfter = lppDetails(after).at(1).toObject();
        QCOMPARE(dateOf(secondAfter["principalChargeDueDate"]),
                 dateOf(secondBefore["principalChargeDueDate"]).addDays(7));
        // Still as many days late: the second penalty has run as long.
        QCOMPARE(secondAfter["latePaymentPenalty2Days"], secondBefore["latePaymentPenalty2Days"]);
    }
};

QTEST_GUILESS_MAIN(PenaltiesTest)
#include "test_penalties.moc"
