/*
 * Answers the payments and liabilities queries. Each one checks the from and to dates, answers
 * INSOLVENT_TRADER with its canned reply, and then builds a JSON list through `accounts`, which is
 * given a function that makes a scenario's list. A scenario name ending in _2018_19 is cut to its
 * base by baseScenario, and shifted then moves every canned date a year on. Liabilities without a
 * scenario come instead from the business's penalty setup in the PenaltyBook, dated from the
 * calendar's current day. An empty list becomes a 404.
 */
#include "payments_liabilities.h"

#include "date_range.h"
#include "penalties.h"
#include "vat_answers.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {

namespace {

/// The rules of the payments and liabilities queries: both dates, from not before the service
/// began (December 2017), to not before from, and one year at most.
std::optional<HttpResponse> accountsQueryError(const VatCall& call, DateRange& range) {
    // The dereferences below rely on readDates, called with true, having filled both from and to
    // whenever it returns no error.
    if (std::optional<HttpResponse> error = readDates(call, true, range))
        return error;
    if (*range.from < Date(2017, 12, 1))
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from: 2017-12-01 or later");
    // A range from the first of January may end on the last day of December; the next first of
    // January equals from plus twelve months and is refused.
    if (*range.to >= range.from->plusMonths(12))
        return HttpResponse::error(400, "INVALID_DATE_RANGE", "Invalid date range: one year at most");
    return std::nullopt;
}

/// A canned date moved on by `years` for the _2018_19 variants of a scenario.
std::string shifted(const char* date, int years) {
    // Only the fixed literals of this file come here, so the parse yields a date; "2017-03-22"
    // with years 1 gives "2018-03-22".
    return Date::parse(date)->plusMonths(12 * years).text();
}

/// The scenario's name without its _2018_19 ending, and how many years its data moves on.
std::pair<std::string, int> baseScenario(const std::string& scenario) {
    constexpr std::string_view later = "_2018_19";
    // The name must be longer than the ending: "SINGLE_PAYMENT_2018_19" gives {"SINGLE_PAYMENT",
    // 1}, while "_2018_19" alone stays as it is with 0.
    if (scenario.size() > later.size() &&
        scenario.compare(scenario.size() - later.size(), later.size(), later) == 0)
        return {scenario.substr(0, scenario.size() - later.size()), 1};
    return {scenario, 0};
}

// Gives the canned payments of SINGLE_PAYMENT or MULTIPLE_PAYMENTS, with amounts turned from pence
// and dates moved on by `years`. Any other base gives an empty array, which accounts answers with
// 404.
json::Value paymentsOf(const std::string& base, int years) {
    struct Payment {
        long long pence;
        const char* received; // nullptr: the service gives no date
    };
    std::vector<Payment> canned;
    if (base == "SINGLE_PAYMENT")
        canned = {{153465, "2017-03-22"}};
    else if (base == "MULTIPLE_PAYMENTS")
        canned = {{500, "2017-02-27"},   {5000, "2017-03-11"}, {100000, "2017-03-11"},
                  {32100, "2017-08-05"}, {9100, nullptr},      {500, "2017-12-21"}};
    json::Value list = json::Value::array();
    for (const Payment& p : canned) {
        json::Value item = {{"amount", pounds(p.pence)}};
        // A null date leaves the received member out entirely.
        if (p.received)
            item["received"] = shifted(p.received, years);
        list.push_back(std::move(item));
    }
    return list;
}

// SINGLE_LIABILITY gives the first of the four canned liabilities and MULTIPLE_LIABILITIES all
// four in this order, with every date shifted. Any other base gives an empty array.
json::Value liabilitiesOf(const std::string& base, int years) {
    struct Liability {
        const char* from;
        const char* to;
        const char* type;
        long long originalPence;
        long long outstandingPence;
        const char* due;
    };
    const std::vector<Liability> all = {
        {"2017-01-01", "2017-03-31", "VAT Return Debit Charge", 46387200, 46387200, "2017-05-07"},
        {"2017-04-01", "2017-06-30", "VAT CA Charge", 849338, 749338, "2017-08-07"},
        {"2017-08-01", "2017-08-31", "VAT OA Debit Charge", 300000, 284500, "2017-10-07"},
        {"2017-10-01", "2017-12-31", "VAT Return Debit Charge", 153465, 0, "2018-02-07"},
    };
    std::vector<Liability> canned;
    if (base == "SINGLE_LIABILITY")
        canned = {all.front()};
    else if (base == "MULTIPLE_LIABILITIES")
        canned = all;
    json::Value list = json::Value::array();
    for (const Liability& l : canned)
        list.push_back({{"taxPeriod", {{"from", shifted(l.from, years)}, {"to", shifted(l.to, years)}}},
                        {"type", l.type},
                        {"originalAmount", pounds(l.originalPence)},
                        {"outstandingAmount", pounds(l.outstandingPence)},
                        {"due", shifted(l.due, years)}});
    return list;
}

/// Payments and liabilities alike: the query rules, INSOLVENT_TRADER, then the scenario's list
/// under `member` (a _2018_19 variant a year later), or without a scenario what `unscenarioed` lists
/// for the query, or 404 when there is none.
HttpResponse accounts(const VatCall& call, const char* member, json::Value (*listOf)(const std::string&, int),
                      const std::function<json::Value(const DateRange&)>& unscenarioed = {}) {
    DateRange range;
    if (std::optional<HttpResponse> error = accountsQueryError(call, range))
        return *error;
    const std::string scenario = scenarioOf(call);
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();
    // An empty scenario gives base "" and 0, which both list functions turn into an empty array.
    const auto [base, years] = baseScenario(scenario);
    // Only listLiabilities passes `unscenarioed`. For payments the empty function sends the
    // no-scenario case to listOf with an empty base, so payments without a scenario always answer
    // 404, as an unknown scenario does.
    json::Value list = scenario.empty() && unscenarioed ? unscenarioed(range) : listOf(base, years);
    if (list.empty())
        return nothingFound();
    return HttpResponse::json(200, {{member, std::move(list)}});
}

} // namespace

HttpResponse listPayments(const VatCall& call) {
    return accounts(call, "payments", paymentsOf);
}

HttpResponse listLiabilities(const VatCall& call, const State& state, const PenaltyBook& book) {
    // Without a scenario, lists at most one liability: the VAT that a payment-type penalty setup
    // leaves owed, and only when its quarter lies within the queried dates.
    return accounts(call, "liabilities", liabilitiesOf, [&](const DateRange& range) {
        json::Value list = json::Value::array();
        const std::optional<PenaltySetup> setup = book.find(call.vrn);
        // setupLiability gives nothing for the return kinds or nothingDue, so those businesses get
        // an empty list and then 404.
        const std::optional<SetupLiability> owed =
            setup ? setupLiability(*setup, Date::of(state.calendarNow())) : std::nullopt;
        if (owed && range.covers(owed->period.start, owed->period.end))
            list.push_back(
                {{"taxPeriod", {{"from", owed->period.start.text()}, {"to", owed->period.end.text()}}},
                 {"type", "VAT Return Debit Charge"},
                 {"originalAmount", pounds(owed->originalPence)},
                 {"outstandingAmount", pounds(owed->outstandingPence)},
                 {"due", owed->period.due.text()}});
        return list;
    });
}

} // namespace sandbox
