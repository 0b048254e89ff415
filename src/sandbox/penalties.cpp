/*
 * Builds the penalty answers. A Situation of late-submission and late-payment penalties comes
 * either from a named test scenario, dated back from the calendar's today, or from the
 * PenaltySetup stored for the business's VRN in the PenaltyBook, and toJson turns it into the
 * penalties document with its totals. Financial details look for a charge by reference among the
 * setup's charges and every scenario's charges, then work out its interest up to today.
 * PenaltyBook keeps one setup per VRN behind a mutex, and readPenaltySetup checks a JSON body into
 * one. setupReturns, setupLiability and quarterDue give the dates that the obligations and
 * liabilities answers share with these penalties.
 */
#include "penalties.h"

#include "obligations.h"
#include "vat_answers.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace sandbox {

namespace {

// Rates in hundredths of a percent, as the service has charged them since April 2025.
constexpr long long lowerRate = 300;    // the first penalty on what is unpaid at day 15
// 300 hundredths is 3%, and 1000 below is 10%.
constexpr long long higherRate = 300;   // and again on what is unpaid at day 30
constexpr long long secondRate = 1000;  // the second penalty, a year's rate, daily from day 31
constexpr long long interestRate = 800; // late-payment interest, a year's rate
// In pence, like every amount here.
constexpr long long submissionCharge = 20000;

// Rounds to the nearest penny, halves up: 250000 pence at 300 gives (75000000 + 5000) / 10000 =
// 7500, which is £75.
long long percentOf(long long pence, long long hundredths) {
    return (pence * hundredths + 5000) / 10000;
}

// Simple interest for `days` of a 365-day year, rounded to the nearest penny; zero or negative
// days give 0. For 480000 pence at 1000 over 15 days: (7200000000 + 1825000) / 3650000 = 1973.
long long yearly(long long pence, long long hundredths, long long days) {
    return days <= 0 ? 0 : (pence * hundredths * days + 5000 * 365) / (10000 * 365);
}

/// "X" + `letter` + the number in three digits + the nine-digit stem: X, a letter and 12 digits.
std::string reference(char letter, int number, const std::string& stem) {
    // number % 1000 keeps the number to at most three digits, so the buffer has room. With a
    // nine-character stem the result is 14 characters, the form isChargeReference accepts:
    // reference('V', 1, "000000005") gives "XV001000000005".
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03d", number % 1000);
    return std::string("X") + letter + digits + stem;
}

/// A charge on the business's account, as financial details show it.
struct Charge {
    // pence is the amount charged and clearedPence the part of it paid, so what is outstanding is
    // their difference. posted is the posting and issue date shown by financial details.
    std::string reference;
    std::string description;
    Date from;
    Date to;
    Date due;
    Date posted;
    long long pence = 0;
    long long clearedPence = 0;
};

struct LateReturn {
    Quarter quarter;
    std::optional<Date> received; ///< empty while the return is still open
};

// order counts from 1 in the order penalties are added. addLateReturn fixes the category once,
// when it adds the penalty, and sets charge only for the threshold and charge categories.
struct SubmissionPenalty {
    int order = 0;
    std::string category; // point | threshold | charge
    bool active = true;
    Date created;
    Date expires;
    LateReturn late;
    std::optional<Charge> charge;
    bool appealed = false;
};

// Only one of accruing and postedPence is set: accruing while the penalty is not posted,
// postedPence once it is. paid is the cleared part of the posted amount. daysUnpaid counts from
// the principal's due date to its payment day, or to today.
struct PaymentPenalty {
    bool second = false;
    bool posted = false;
    Charge principal;
    int daysUnpaid = 0;
    std::optional<Date> cleared; ///< when the principal was paid
    long long accruing = 0;
    long long postedPence = 0;
    long long paid = 0;
    Date created;
    std::optional<Charge> charge; ///< the penalty's own charge, once posted
    std::optional<std::pair<Date, Date>> timeToPay;
};

struct Situation {
    bool none = false; ///< answered {}
    // The count of active penalties at which a late return draws the threshold charge; a setup
    // replaces this default.
    int threshold = 4;
    std::vector<SubmissionPenalty> submissions;
    std::vector<PaymentPenalty> payments;

    // Submission charges come first, then each payment penalty's principal followed by its own
    // charge when posted. A principal shared by a quarter's first and second penalty therefore
    // appears twice.
    std::vector<Charge> charges() const {
        std::vector<Charge> out;
        for (const SubmissionPenalty& p : submissions)
            if (p.charge)
                out.push_back(*p.charge);
        for (const PaymentPenalty& p : payments) {
            out.push_back(p.principal);
            if (p.charge)
                out.push_back(*p.charge);
        }
        return out;
    }
};

/// Adds the penalty of a late return: a point below the threshold, the threshold's £200 charge at
/// it, a £200 charge past it; an inactive point has expired.
void addLateReturn(Situation& s, const std::string& stem, const LateReturn& late, bool active,
                   bool appealed = false) {
    SubmissionPenalty p;
    p.order = static_cast<int>(s.submissions.size()) + 1;
    p.active = active;
    p.late = late;
    p.appealed = appealed;
    // An open return dates its penalty the day after it fell due; a filed one dates it on the day
    // it was received.
    p.created = late.received ? *late.received : late.quarter.due.plusDays(1);
    p.expires = p.created.plusMonths(24);
    // Counts the active penalties already added, so the order of calls decides the categories.
    // With threshold 4 the first three active ones are points, the fourth is the threshold and the
    // fifth is a charge.
    const long long activeBefore = std::count_if(s.submissions.begin(), s.submissions.end(),
                                                 [](const SubmissionPenalty& q) { return q.active; });
    const long long position = activeBefore + 1;
    // Inactive penalties stay points whatever their position, and they do not count toward later
    // ones.
    p.category = !active || position < s.threshold ? "point"
                 : position == s.threshold         ? "threshold"
                                                   : "charge";
    // The threshold and charge categories both carry the submission charge, posted on the creation
    // date and due 30 days after it.
    if (p.category != "point")
        p.charge = Charge{reference('L', p.order, stem),
                          "VAT Late Submission Penalty",
                          late.quarter.start,
                          late.quarter.end,
                          p.created.plusDays(30),
                          p.created,
                          submissionCharge,
                          0};
    s.submissions.push_back(std::move(p));
}

// The quarter due on `due`, with its return received `daysLate` days after that.
LateReturn filedLate(Date due, int daysLate) {
    const Quarter q = quarterDue(due);
    return {q, q.due.plusDays(daysLate)};
}

/// Adds the late-payment penalties of the VAT of the quarter due on `due`: none up to day 15, the
/// first from day 16 (at day 30 on the higher rate as well), the second from day 31. Unpaid at
/// `today` unless `paidOnDay` says when it was paid, which posts both.
void addLatePayment(Situation& s, const std::string& stem, int index, Date due, long long pence, Date today,
                    bool firstPosted, std::optional<int> paidOnDay = std::nullopt, bool timeToPay = false) {
    const Quarter q = quarterDue(due);
    // The principal is posted the day before it falls due, and it is fully cleared only when a
    // payment day is given.
    const Charge principal{reference('V', index, stem),
                           "VAT Return Debit Charge",
                           q.start,
                           q.end,
                           q.due,
                           q.due.plusDays(-1),
                           pence,
                           paidOnDay ? pence : 0};
    // Days run from the due date to the payment day, or to today: a quarter due 20 days ago gives
    // 20.
    const int days = paidOnDay ? *paidOnDay : static_cast<int>(q.due.daysUntil(today));
    const std::optional<Date> cleared =
        paidOnDay ? std::optional<Date>(q.due.plusDays(*paidOnDay)) : std::nullopt;
    // Up to day 15 nothing is added at all, not even the principal.
    if (days <= 15)
        return;
    std::optional<std::pair<Date, Date>> plan;
    // A time-to-pay plan starts five days after the due date and lasts six months.
    if (timeToPay)
        plan = std::make_pair(q.due.plusDays(5), q.due.plusDays(5).plusMonths(6));

    PaymentPenalty first;
    first.principal = principal;
    first.daysUnpaid = days;
    first.cleared = cleared;
    first.timeToPay = plan;
    // From day 31 the higher rate is added to the lower: 480000 pence gives 14400 + 14400 = 28800.
    const long long firstAmount =
        percentOf(pence, lowerRate) + (days >= 31 ? percentOf(pence, higherRate) : 0);
    // Paying the principal posts the penalty even when firstPosted is false.
    first.posted = firstPosted || cleared.has_value();
    // An unpaid penalty is created at day 31 when the higher rate applies, and at day 16
    // otherwise.
    first.created = cleared ? *cleared : q.due.plusDays(days >= 31 ? 31 : 16);
    if (first.posted) {
        first.postedPence = firstAmount;
        first.paid = cleared ? firstAmount : 0;
        // First penalties take the odd reference numbers 2*index-1 and second ones the even
        // 2*index, so index 1 gives P001 and P002.
        first.charge = Charge{reference('P', 2 * index - 1, stem),
                              "VAT Late Payment Penalty 1",
                              q.start,
                              q.end,
                              first.created.plusDays(30),
                              first.created,
                              firstAmount,
                              first.paid};
    } else {
        first.accruing = firstAmount;
    }
    s.payments.push_back(first);

    if (days < 31)
        return;
    PaymentPenalty second;
    second.second = true;
    second.principal = principal;
    second.daysUnpaid = days;
    second.cleared = cleared;
    second.timeToPay = plan;
    // Charged only for the days past 30: after 45 days, 480000 pence gives yearly(480000, 1000,
    // 15) = 1973.
    const long long secondAmount = yearly(pence, secondRate, days - 30);
    // Unlike the first penalty, the second posts only once the principal is paid, and its paid
    // part stays 0.
    second.posted = cleared.has_value();
    second.created = cleared ? *cleared : q.due.plusDays(31);
    if (second.posted) {
        second.postedPence = secondAmount;
        second.charge = Charge{reference('P', 2 * index, stem),
                               "VAT Late Payment Penalty 2",
                               q.start,
                               q.end,
                               second.created.plusDays(30),
                               second.created,
                               secondAmount,
                               0};
    } else {
        second.accruing = secondAmount;
    }
    s.payments.push_back(second);
}

// A scenario's position here, counted from 1, becomes its stem, so reordering changes the
// references its charges carry. showFinancialDetails walks this whole list.
const char* const penaltyScenarios[] = {"DEFAULT",
                                        "NO_PENALTIES",
                                        "LATE_SUBMISSION",
                                        "LATE_PAYMENT",
                                        "MULTIPLE_PENALTIES",
                                        "MULTIPLE_LATE_PAYMENT_PENALTIES",
                                        "MULTIPLE_LATE_SUBMISSION_PENALTIES",
                                        "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES",
                                        "THRESHOLD_LATE_SUBMISSION_PENALTIES",
                                        "CHARGE_LATE_SUBMISSION_PENALTIES"};

/// A penalties scenario's situation, dated back from today; empty for an unknown scenario. The
/// references of its charges end in nine digits of its own in place of a VRN, so that no two
/// scenarios name the same charge.
std::optional<Situation> scenarioSituation(const std::string& scenario, Date today) {
    const auto known = std::find(std::begin(penaltyScenarios), std::end(penaltyScenarios), scenario);
    if (known == std::end(penaltyScenarios))
        return std::nullopt;
    char stem[16];
    // DEFAULT gets the stem 000000001, NO_PENALTIES gets 000000002, and so on.
    std::snprintf(stem, sizeof stem, "%09d", static_cast<int>(known - std::begin(penaltyScenarios)) + 1);
    Situation s;
    // Each late return here fell due `dueDaysAgo` days before today and was filed 10 days late.
    const auto late = [&](int dueDaysAgo, bool active = true, bool appealed = false) {
        addLateReturn(s, stem, filedLate(today.plusDays(-dueDaysAgo), 10), active, appealed);
    };
    // NO_PENALTIES leaves the situation empty but not none, so it answers with zero totals and a
    // summary rather than {}.
    if (scenario == "NO_PENALTIES") {
    } else if (scenario == "LATE_SUBMISSION") {
        late(100);
    } else if (scenario == "LATE_PAYMENT") {
        addLatePayment(s, stem, 1, today.plusDays(-20), 250000, today, true);
    } else if (scenario == "MULTIPLE_PENALTIES") {
        late(100);
        addLatePayment(s, stem, 1, today.plusDays(-45), 480000, today, true);
    } else if (scenario == "MULTIPLE_LATE_PAYMENT_PENALTIES") {
        addLatePayment(s, stem, 1, today.plusDays(-45), 480000, today, true);
        // This principal fell due 150 days ago and was paid on day 40 under a time-to-pay plan, so
        // both of its penalties post, the second for 10 days.
        addLatePayment(s, stem, 2, today.plusDays(-150), 120000, today, true, 40, true);
    } else if (scenario == "MULTIPLE_LATE_SUBMISSION_PENALTIES") {
        late(280);
        late(190);
        late(100);
    } else if (scenario == "MULTIPLE_INACTIVE_LATE_SUBMISSION_PENALTIES") {
        late(1000, false);
        late(910, false);
    } else if (scenario == "THRESHOLD_LATE_SUBMISSION_PENALTIES") {
        // With the default threshold of 4, the last of these four becomes the threshold penalty.
        for (const int days : {370, 280, 190, 100})
            late(days);
    } else if (scenario == "CHARGE_LATE_SUBMISSION_PENALTIES") {
        // The fifth passes the threshold and becomes a charge.
        for (const int days : {460, 370, 280, 190, 100})
            late(days);
    } else if (scenario == "DEFAULT") {
        // An expired point, an appealed point and an active point; then a first payment penalty
        // that is posted, and a second quarter at day 20 whose first penalty is still accruing.
        late(1000, false);
        late(190, true, true);
        late(100);
        addLatePayment(s, stem, 1, today.plusDays(-45), 480000, today, true);
        addLatePayment(s, stem, 2, today.plusDays(-20), 150000, today, false);
    } else {
        return std::nullopt;
    }
    return s;
}

/// The situation a setup gives the business today; a return it left late is fulfilled once it is
/// filed in `ledger`.
Situation setupSituation(const PenaltySetup& setup, const std::string& vrn, Date today,
                         const VatLedger& ledger) {
    using Kind = PenaltySetup::Kind;
    Situation s;
    s.threshold = setup.threshold;
    switch (setup.kind) {
    case Kind::NothingDue:
        s.none = true;
        break;
    case Kind::ReturnDue:
    case Kind::ReturnLate: {
        // The return kinds always get returns from setupReturns, so the dereferences below hold.
        const std::optional<SetupReturns> returns = setupReturns(setup, today);
        // Adds the earlier late returns oldest first, k quarters before the last due date: with
        // lateBefore 2 these fall six and then three months before it.
        for (int k = returns->lateBefore; k >= 1; --k)
            addLateReturn(s, vrn, filedLate(returns->lastDue.plusMonths(-3 * k), setupDaysLate), true);
        // Only returnLate adds the last quarter itself. It stays open until the ledger holds a
        // return for its key, and that return's received date then marks it filed.
        if (setup.kind == Kind::ReturnLate) {
            LateReturn open{quarterDue(returns->lastDue), std::nullopt};
            if (const std::optional<FiledReturn> filed = ledger.find(vrn, quarterKey(open.quarter.start)))
                open.received = filed->received;
            addLateReturn(s, vrn, open, true);
        }
        break;
    }
    case Kind::Unpaid:
    case Kind::FirstPenaltyPosted:
    case Kind::SecondPenaltyAccruing:
        // The payment kinds date the VAT as due setup.days ago; only Unpaid leaves the first
        // penalty accruing.
        addLatePayment(s, vrn, 1, today.plusDays(-setup.days), setup.pence, today,
                       setup.kind != Kind::Unpaid);
        break;
    }
    return s;
}

json::Value appealsJson() {
    return json::Value::array({{{"appealStatus", "A"}, {"appealLevel", "01"}}});
}

json::Value toJson(const SubmissionPenalty& p) {
    json::Value late = {{"lateSubmissionID", "001"},
                        {"taxReturnStatus", p.late.received ? "Fulfilled" : "Open"},
                        {"taxPeriodStartDate", p.late.quarter.start.text()},
                        {"taxPeriodEndDate", p.late.quarter.end.text()},
                        {"taxPeriodDueDate", p.late.quarter.due.text()}};
    if (p.late.received)
        late["returnReceiptDate"] = p.late.received->text();
    // order % 100 keeps "%02d" to two digits plus the terminator; order 3 gives "03".
    char order[4];
    std::snprintf(order, sizeof order, "%02d", p.order % 100);
    json::Value v = {{"penaltyNumber", "1234567890" + std::string(order) + "00"},
                     {"penaltyOrder", order},
                     {"penaltyCategory", p.category},
                     {"penaltyStatus", p.active ? "active" : "inactive"},
                     {"penaltyCreationDate", p.created.text()},
                     {"penaltyExpiryDate", p.expires.text()}};
    if (!p.active)
        v["expiryReason"] = "POC";
    v["communicationsDate"] = p.created.text();
    v["lateSubmissions"] = json::Value::array({std::move(late)});
    if (p.appealed)
        v["appealInformation"] = appealsJson();
    // Outstanding is the charge less what was cleared. Points have no charge and so carry no
    // charge members.
    if (p.charge) {
        v["chargeReference"] = p.charge->reference;
        v["chargeAmount"] = pounds(p.charge->pence);
        v["chargeOutstandingAmount"] = pounds(p.charge->pence - p.charge->clearedPence);
        v["chargeDueDate"] = p.charge->due.text();
    }
    return v;
}

json::Value toJson(const PaymentPenalty& p) {
    json::Value v = {{"principalChargeReference", p.principal.reference},
                     {"penaltyCategory", p.second ? "LPP2" : "LPP1"},
                     {"penaltyStatus", p.posted ? "posted" : "accruing"},
                     {"penaltyAmountAccruing", pounds(p.accruing)},
                     {"penaltyAmountPosted", pounds(p.postedPence)}};
    // The paid and outstanding amounts appear only once the penalty is posted.
    if (p.posted) {
        v["penaltyAmountPaid"] = pounds(p.paid);
        v["penaltyAmountOutstanding"] = pounds(p.postedPence - p.paid);
    }
    if (!p.second) {
        v["latePaymentPenalty1LowerRateCalculationAmount"] = pounds(p.principal.pence);
        // The rates, in hundredths, go through the same formatter as amounts in pence.
        v["latePaymentPenalty1LowerRatePercentage"] = pounds(lowerRate);
        if (p.daysUnpaid >= 31) {
            v["latePaymentPenalty1HigherRateCalculationAmount"] = pounds(p.principal.pence);
            v["latePaymentPenalty1HigherRatePercentage"] = pounds(higherRate);
        }
    } else {
        // Only the days past day 30 count for the second penalty.
        v["latePaymentPenalty2Days"] = std::to_string(p.daysUnpaid - 30);
        v["latePaymentPenalty2Percentage"] = pounds(secondRate);
    }
    v["penaltyChargeCreationDate"] = p.created.text();
    if (p.charge) {
        v["communicationsDate"] = p.created.text();
        v["penaltyChargeReference"] = p.charge->reference;
        v["penaltyChargeDueDate"] = p.charge->due.text();
    }
    // "DOC" followed by the reference without its first two characters: XV001000000005 gives
    // DOC001000000005.
    v["principalChargeDocNumber"] = "DOC" + p.principal.reference.substr(2);
    v["principalChargeBillingFrom"] = p.principal.from.text();
    v["principalChargeBillingTo"] = p.principal.to.text();
    v["principalChargeDueDate"] = p.principal.due.text();
    if (p.cleared)
        v["principalChargeLatestClearing"] = p.cleared->text();
    if (p.timeToPay)
        v["timeToPay"] = json::Value::array({{{"timeToPayStartDate", p.timeToPay->first.text()},
                                              {"timeToPayEndDate", p.timeToPay->second.text()}}});
    return v;
}

json::Value toJson(const Situation& s) {
    json::Value out = json::Value::object();
    // A nothingDue setup answers with {}.
    if (s.none)
        return out;
    long long charges = 0;
    long long activePoints = 0;
    long long inactivePoints = 0;
    std::optional<Date> lastActiveDue;
    for (const SubmissionPenalty& p : s.submissions) {
        if (p.charge)
            charges += p.charge->pence;
        // Inactive penalties count as inactive points. Active ones count as points unless their
        // category is charge, so the threshold penalty still counts.
        if (!p.active)
            ++inactivePoints;
        else if (p.category != "charge")
            ++activePoints;
        // periodOfComplianceAchievement below is twelve months after the latest due date among
        // active penalties, or 9999-12-31 when there is none.
        if (p.active && (!lastActiveDue || p.late.quarter.due > *lastActiveDue))
            lastActiveDue = p.late.quarter.due;
    }
    long long posted = 0;
    long long accruing = 0;
    long long principals = 0;
    std::vector<std::string> counted;
    for (const PaymentPenalty& p : s.payments) {
        posted += p.postedPence;
        accruing += p.accruing;
        // A principal shared by both penalties of a quarter is counted once, by its reference, and
        // only for what is still unpaid.
        if (std::find(counted.begin(), counted.end(), p.principal.reference) == counted.end()) {
            counted.push_back(p.principal.reference);
            principals += p.principal.pence - p.principal.clearedPence;
        }
    }
    out["totalisations"] = {{"lateSubmissionPenaltyTotalValue", pounds(charges)},
                            {"penalisedPrincipalTotal", pounds(principals)},
                            {"latePaymentPenaltyPostedTotal", pounds(posted)},
                            {"latePaymentPenaltyEstimateTotal", pounds(accruing)}};
    json::Value summary = {{"activePenaltyPoints", activePoints},
                           {"inactivePenaltyPoints", inactivePoints},
                           {"regimeThreshold", s.threshold},
                           {"periodOfComplianceAchievement",
                            lastActiveDue ? lastActiveDue->plusMonths(12).text() : "9999-12-31"},
                           {"penaltyChargeAmount", pounds(charges)}};
    json::Value lsp = {{"summary", std::move(summary)}};
    // The summary is always given, but details appear only when there are submission penalties.
    // latePaymentPenalty is left out entirely when there are no payment penalties.
    if (!s.submissions.empty()) {
        json::Value details = json::Value::array();
        for (const SubmissionPenalty& p : s.submissions)
            details.push_back(toJson(p));
        lsp["details"] = std::move(details);
    }
    out["lateSubmissionPenalty"] = std::move(lsp);
    if (!s.payments.empty()) {
        json::Value details = json::Value::array();
        for (const PaymentPenalty& p : s.payments)
            details.push_back(toJson(p));
        out["latePaymentPenalty"] = {{"details", std::move(details)}};
    }
    return out;
}

bool isChargeReference(const std::string& text) {
    // Accepts exactly the form reference() produces: X, an upper-case letter, then 12 digits, 14
    // characters in all.
    if (text.size() != 14 || text[0] != 'X' || text[1] < 'A' || text[1] > 'Z')
        return false;
    return std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

HttpResponse incorrectScenario() {
    return HttpResponse::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO",
                               "The Gov-Test-Scenario was not found");
}

HttpResponse resourceNotFound() {
    return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                               "A resource with the name in the request can not be found in the API");
}

json::Value financialJson(const Charge& c, Date today) {
    const long long outstanding = c.pence - c.clearedPence;
    // Interest runs from the due date; what ran up to the start of this month is posted.
    const long long days = outstanding > 0 ? std::max(0LL, c.due.daysUntil(today)) : 0;
    const Date monthStart(today.year(), today.month(), 1);
    // Interest for the days up to the first of this month is posted and the rest accrues. A charge
    // due on 1 March, seen on 16 April, has 46 days, 31 of them posted and 15 accruing.
    const long long postedDays = std::clamp(c.due.daysUntil(monthStart), 0LL, days);
    const long long interestPosted = yearly(outstanding, interestRate, postedDays);
    const long long interestAccruing = yearly(outstanding, interestRate, days) - interestPosted;
    // A charge due today is not yet overdue.
    const bool overdue = c.due < today;
    json::Value line = {{"chargeDescription", c.description},
                        {"periodFromDate", c.from.text()},
                        {"periodToDate", c.to.text()},
                        {"netDueDate", c.due.text()},
                        {"amount", pounds(c.pence)}};
    // Line interest details appear only when there are interest days.
    if (days > 0)
        line["lineItemInterestDetails"] = {{"interestStartDate", c.due.text()},
                                           {"currentInterestRate", pounds(interestRate)},
                                           {"interestPostedAmount", pounds(interestPosted)},
                                           {"interestAccruingAmount", pounds(interestAccruing)}};
    json::Value document = {{"postingDate", c.posted.text()},
                            {"issueDate", c.posted.text()},
                            {"documentTotalAmount", pounds(c.pence)},
                            {"documentClearedAmount", pounds(c.clearedPence)},
                            {"documentOutstandingAmount", pounds(outstanding)},
                            {"documentInterestTotals",
                             {{"interestPostedAmount", pounds(interestPosted)},
                              {"interestAccruingAmount", pounds(interestAccruing)}}},
                            {"lineItemDetails", json::Value::array({std::move(line)})}};
    return {{"totalisations",
             {{"totalOverdue", pounds(overdue ? outstanding : 0)},
              {"totalNotYetDue", pounds(overdue ? 0 : outstanding)},
              {"totalBalance", pounds(outstanding)},
              {"totalCredit", 0},
              {"totalCleared", pounds(c.clearedPence)},
              {"additionalReceivableTotalisations",
               {{"totalAccountPostedInterest", pounds(interestPosted)},
                {"totalAccountAccruingInterest", pounds(interestAccruing)}}}}},
            {"documentDetails", json::Value::array({std::move(document)})}};
}

} // namespace

void PenaltyBook::set(const std::string& vrn, const PenaltySetup& setup) {
    std::lock_guard lock(m_mutex);
    // Replaces any setup already stored for the VRN.
    m_setups[vrn] = setup;
}

void PenaltyBook::clear() {
    std::lock_guard lock(m_mutex);
    m_setups.clear();
}

std::optional<PenaltySetup> PenaltyBook::find(const std::string& vrn) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_setups.find(vrn);
    if (it == m_setups.end())
        return std::nullopt;
    // Returns a copy taken while the lock is held.
    return it->second;
}

std::variant<std::pair<std::string, PenaltySetup>, std::string> readPenaltySetup(const json::Value& body) {
    using Kind = PenaltySetup::Kind;
    if (!body.is_object())
        return std::string("The body must be a JSON object");
    std::string vrn;
    std::string situation;
    PenaltySetup setup;
    std::optional<long long> days;
    std::optional<long long> points;
    // Each member must be a known name with a value in range: days 0 to 3650, points 0 to 24,
    // threshold 1 to 12, amount above 0 and below a billion. Any other member or value ends the
    // reading with an error at once.
    for (const auto& [key, v] : body.items()) {
        const std::optional<long long> n = json::asInteger(v);
        if (key == "vrn" && v.is_string()) {
            vrn = v.get<std::string>();
        } else if (key == "situation" && v.is_string()) {
            situation = v.get<std::string>();
        } else if (key == "days" && n && *n >= 0 && *n <= 3650) {
            days = n;
        } else if (key == "points" && n && *n >= 0 && *n <= 24) {
            points = n;
        } else if (key == "threshold" && n && *n >= 1 && *n <= 12) {
            setup.threshold = static_cast<int>(*n);
        } else if (key == "amount" && v.is_number() && v.get<double>() > 0 && v.get<double>() < 1e9) {
            // The amount in pounds is rounded to pence: 1234.567 gives 123457.
            setup.pence = static_cast<long long>(v.get<double>() * 100 + 0.5);
        } else {
            return "The member " + key + " is unknown or has a wrong value";
        }
    }
    // vrn is required and must be exactly nine digits.
    if (vrn.size() != 9 || !std::all_of(vrn.begin(), vrn.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string("vrn must be the business's VAT registration number, 9 digits");
    static const std::pair<const char*, Kind> kinds[] = {
        {"returnDue", Kind::ReturnDue},
        {"returnLate", Kind::ReturnLate},
        {"unpaid", Kind::Unpaid},
        {"firstPenaltyPosted", Kind::FirstPenaltyPosted},
        {"secondPenaltyAccruing", Kind::SecondPenaltyAccruing},
        {"nothingDue", Kind::NothingDue}};
    const auto kind =
        std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return situation == k.first; });
    if (kind == std::end(kinds))
        return std::string("situation must be returnDue, returnLate, unpaid, firstPenaltyPosted, "
                           "secondPenaltyAccruing or nothingDue");
    setup.kind = kind->second;
    // Every kind but nothingDue needs days; nothingDue keeps 0.
    if (setup.kind != Kind::NothingDue && !days)
        return "The situation " + situation + " needs days";
    setup.days = static_cast<int>(days.value_or(0));
    // Without points, returnLate counts its own late return as one point, and the other kinds
    // count none.
    setup.points = static_cast<int>(points.value_or(setup.kind == Kind::ReturnLate ? 1 : 0));
    if (setup.kind == Kind::ReturnDue && setup.points > setup.threshold)
        return std::string("points must not be more than threshold");
    if (setup.kind == Kind::ReturnLate && setup.points < 1)
        return std::string("A late return earns a point: points must be 1 or more");
    if (setup.kind == Kind::FirstPenaltyPosted && setup.days < 16)
        return std::string("The first penalty is posted from day 16: days must be 16 or more");
    if (setup.kind == Kind::SecondPenaltyAccruing && setup.days < 31)
        return std::string("The second penalty accrues from day 31: days must be 31 or more");
    return std::make_pair(vrn, setup);
}

Quarter quarterDue(Date due) {
    // Works back from the rule that a return falls due one month and seven days after its quarter
    // ends. A due date of 7 May gives next as 1 April, so the quarter runs from 1 January to 31
    // March.
    const Date next = due.plusDays(-6).plusMonths(-1);
    return {next.plusMonths(-3), next.plusDays(-1), due};
}

std::optional<SetupReturns> setupReturns(const PenaltySetup& setup, Date today) {
    using Kind = PenaltySetup::Kind;
    switch (setup.kind) {
    case Kind::ReturnDue:
        // returnDue: the last return falls due setup.days from today and is open, and each point
        // stands for an earlier return filed late.
        return SetupReturns{today.plusDays(setup.days), true, setup.points};
    case Kind::ReturnLate:
        // returnLate: the last return fell due setup.days ago and is still open. Its own point is
        // one of setup.points, so one fewer earlier return was late.
        return SetupReturns{today.plusDays(-setup.days), true, setup.points - 1};
    case Kind::Unpaid:
    case Kind::FirstPenaltyPosted:
    case Kind::SecondPenaltyAccruing:
        // The payment kinds: the last return fell due setup.days ago, it was filed on time, and
        // none before it was late.
        return SetupReturns{today.plusDays(-setup.days), false, 0};
    case Kind::NothingDue:
        break;
    }
    return std::nullopt;
}

std::optional<SetupLiability> setupLiability(const PenaltySetup& setup, Date today) {
    using Kind = PenaltySetup::Kind;
    if (setup.kind != Kind::Unpaid && setup.kind != Kind::FirstPenaltyPosted &&
        setup.kind != Kind::SecondPenaltyAccruing)
        return std::nullopt;
    // Both the original and the outstanding amount are the setup's full amount.
    return SetupLiability{quarterDue(today.plusDays(-setup.days)), setup.pence, setup.pence};
}

HttpResponse listPenalties(const VatCall& call, const State& state, const PenaltyBook& book,
                           const VatLedger& ledger) {
    const Date today = Date::of(state.calendarNow());
    const std::string scenario = scenarioOf(call);
    // A setup applies only without a scenario. Otherwise, and when the VRN has no setup, the named
    // scenario answers, or DEFAULT if none was given.
    if (scenario.empty())
        if (const std::optional<PenaltySetup> setup = book.find(call.vrn))
            return HttpResponse::json(200, toJson(setupSituation(*setup, call.vrn, today, ledger)));
    const std::optional<Situation> s = scenarioSituation(scenario.empty() ? "DEFAULT" : scenario, today);
    // An unknown scenario gives 400.
    if (!s)
        return incorrectScenario();
    return HttpResponse::json(200, toJson(*s));
}

HttpResponse showFinancialDetails(const VatCall& call, const State& state, const PenaltyBook& book,
                                  const VatLedger& ledger) {
    const std::string& chargeReference = call.params.at(0);
    if (!isChargeReference(chargeReference))
        return HttpResponse::error(400, "CHARGE_REFERENCE_INVALID",
                                   "The provided charge reference is invalid");
    const std::string scenario = scenarioOf(call);
    // Only DEFAULT, or no scenario at all, is accepted here.
    if (!scenario.empty() && scenario != "DEFAULT")
        return incorrectScenario();
    const Date today = Date::of(state.calendarNow());
    std::vector<Charge> charges;
    if (const std::optional<PenaltySetup> setup = book.find(call.vrn))
        charges = setupSituation(*setup, call.vrn, today, ledger).charges();
    // Every scenario's charges are searched too, whatever the VRN, dated from today; each name in
    // the list is known, so the dereference holds. The setup's charges come first, so a reference
    // found in both resolves to the setup's charge.
    for (const char* name : penaltyScenarios)
        for (Charge& c : scenarioSituation(name, today)->charges())
            charges.push_back(std::move(c));
    // The first charge with a matching reference answers.
    for (const Charge& c : charges)
        if (c.reference == chargeReference)
            return HttpResponse::json(200, financialJson(c, today));
    return resourceNotFound();
}

HttpResponse showInformation(const VatCall& call) {
    const std::string scenario = scenarioOf(call);
    bool date = true;
    bool flatRate = true;
    if (scenario == "CUSTOMER_INFO_NOT_FOUND")
        return resourceNotFound();
    // Each NO_ scenario drops the registration date, the flat-rate scheme, or both. Any other
    // scenario name but DEFAULT is refused.
    if (scenario == "NO_EFFECTREGISTRATIONDATE")
        date = false;
    else if (scenario == "NO_FLATRATESCHEME")
        flatRate = false;
    else if (scenario == "NO_EFFECTREGISTRATIONDATE_NO_FRS")
        date = flatRate = false;
    else if (!scenario.empty() && scenario != "DEFAULT")
        return incorrectScenario();
    // An empty object is kept when there is no date, so customerDetails is always present.
    json::Value customer = json::Value::object();
    if (date)
        customer["effectiveRegistrationDate"] = "2017-01-01";
    json::Value out = {{"customerDetails", std::move(customer)}};
    if (flatRate)
        out["flatRateScheme"] = {{"frsCategory", "001"}, {"startDate", "2018-04-01"}};
    return HttpResponse::json(200, out);
}

} // namespace sandbox
