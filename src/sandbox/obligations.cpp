#include "obligations.h"

#include "date_range.h"
#include "penalties.h"
#include "vat_answers.h"

#include <optional>
#include <string>
#include <vector>

namespace sandbox {

namespace {

struct Obligation {
    Date start;
    Date end;
    Date due;
    std::string periodKey;
    std::optional<Date> received; ///< set when fulfilled
};

json::Value toJson(const Obligation& o) {
    json::Value v = {{"start", o.start.text()},
                     {"end", o.end.text()},
                     {"due", o.due.text()},
                     {"status", o.received ? "F" : "O"},
                     {"periodKey", o.periodKey}};
    if (o.received)
        v["received"] = o.received->text();
    return v;
}

/// Consecutive periods of `months` months from `first`, one per key, due one month and seven
/// days after they end; the first `met` of them fulfilled the day before they were due.
std::vector<Obligation> periods(Date first, int months, const std::vector<std::string>& keys, int met) {
    std::vector<Obligation> out;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Obligation o;
        o.start = first.plusMonths(static_cast<int>(i) * months);
        const Date next = first.plusMonths(static_cast<int>(i + 1) * months);
        o.end = next.plusDays(-1);
        o.due = next.plusMonths(1).plusDays(6);
        o.periodKey = keys[i];
        if (static_cast<int>(i) < met)
            o.received = o.due.plusDays(-1);
        out.push_back(o);
    }
    return out;
}

/// The canned obligations of a scenario, if it is one of the obligation scenarios.
std::optional<std::vector<Obligation>> scenarioObligations(const std::string& scenario) {
    const Date q1of2017(2017, 1, 1);
    const std::vector<std::string> quarters = {"18A1", "18A2", "18A3", "18A4"};
    const std::vector<std::string> months = {"18AD", "18AE", "18AF"};
    static const char* const metCounts[] = {"NONE", "ONE", "TWO", "THREE", "FOUR"};
    for (int met = 0; met <= 4; ++met) {
        if (scenario == std::string("QUARTERLY_") + metCounts[met] + "_MET")
            return periods(q1of2017, 3, quarters, met);
        if (met <= 3 && scenario == std::string("MONTHLY_") + metCounts[met] + "_MET")
            return periods(q1of2017, 1, months, met);
    }
    if (scenario == "MULTIPLE_OPEN_MONTHLY")
        return periods(Date(2017, 4, 1), 1, {"18AG", "18AH"}, 0);
    if (scenario == "MULTIPLE_OPEN_QUARTERLY")
        return periods(q1of2017, 3, {"18A1", "18A2"}, 0);
    if (scenario == "OBS_SPANS_MULTIPLE_YEARS")
        return periods(Date(2017, 10, 1), 3, {"18A4", "19A1"}, 1);
    return std::nullopt;
}

/// The four quarters a penalty setup shapes, the last one due on its date: a quarter before it
/// filed late or on time as the setup says, the last one open or filed on time.
std::vector<Obligation> setupObligations(const SetupReturns& returns) {
    std::vector<Obligation> out;
    for (int k = 3; k >= 0; --k) {
        const Quarter q = quarterDue(returns.lastDue.plusMonths(-3 * k));
        Obligation o{q.start, q.end, q.due, quarterKey(q.start), std::nullopt};
        if (k > 0)
            o.received = k <= returns.lateBefore ? q.due.plusDays(setupDaysLate) : q.due.plusDays(-1);
        else if (!returns.lastOpen)
            o.received = q.due.plusDays(-1);
        out.push_back(o);
    }
    return out;
}

/// Without a scenario: the four quarters that ended last, the oldest one fulfilled (all of them
/// when the business's penalty setup has nothing due), or the quarters its setup shapes; any of them
/// fulfilled once a return was filed for it.
std::vector<Obligation> defaultObligations(const State& state, const VatLedger& ledger,
                                           const PenaltyBook& book, const std::string& vrn) {
    const Date today = Date::of(state.calendarNow());
    const std::optional<PenaltySetup> setup = book.find(vrn);
    const std::optional<SetupReturns> shaped = setup ? setupReturns(*setup, today) : std::nullopt;
    const Date thisQuarter(today.year(), (today.month() - 1) / 3 * 3 + 1, 1);
    const Date first = thisQuarter.plusMonths(-12);
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i)
        keys.push_back(quarterKey(first.plusMonths(3 * i)));
    std::vector<Obligation> out = shaped ? setupObligations(*shaped) : periods(first, 3, keys, setup ? 4 : 1);
    for (Obligation& o : out)
        if (const std::optional<FiledReturn> filed = ledger.find(vrn, o.periodKey))
            o.received = filed->received;
    return out;
}

} // namespace

std::string quarterKey(Date start) {
    return std::to_string(start.year() % 100 / 10) + std::to_string(start.year() % 10) + "C" +
           std::to_string((start.month() - 1) / 3 + 1);
}

HttpResponse listObligations(const VatCall& call, const State& state, const VatLedger& ledger,
                             const PenaltyBook& book) {
    const std::optional<std::string> status = formValue(call.query, "status");
    if (status && *status != "O" && *status != "F")
        return HttpResponse::error(400, "INVALID_STATUS", "Invalid status");
    const bool anyDate = formValue(call.query, "from") || formValue(call.query, "to");
    if (status == "F" && !anyDate)
        return HttpResponse::error(400, "MISSING_DATE_RANGE", "The date range is missing");
    DateRange range;
    if (std::optional<HttpResponse> error = readDates(call, status != "O", range))
        return *error;
    if (range.from && range.from->daysUntil(*range.to) > 366)
        return HttpResponse::error(400, "DATE_RANGE_INVALID", "Invalid date range: 366 days at most");

    const std::string scenario = scenarioOf(call);
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();
    if (scenario == "NOT_FOUND")
        return nothingFound();
    std::vector<Obligation> list;
    if (std::optional<std::vector<Obligation>> canned = scenarioObligations(scenario)) {
        list = std::move(*canned); // served whatever the filters say, as the service's sandbox does
    } else {
        for (const Obligation& o : defaultObligations(state, ledger, book, call.vrn)) {
            const bool statusMatches = !status || (*status == "F") == o.received.has_value();
            if (statusMatches && range.covers(o.start, o.end))
                list.push_back(o);
        }
    }
    if (list.empty())
        return nothingFound();
    json::Value items = json::Value::array();
    for (const Obligation& o : list)
        items.push_back(toJson(o));
    return HttpResponse::json(200, {{"obligations", std::move(items)}});
}

} // namespace sandbox
