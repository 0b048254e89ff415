#include "vat_endpoints.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace sandbox {

namespace {

// ---- Common answers ------------------------------------------------------------------------

std::string scenarioOf(const VatCall& call) {
    return std::string(trim(call.request.header(testScenarioHeader).value_or("")));
}

HttpResponse insolventTrader() {
    return HttpResponse::error(403, "RULE_INSOLVENT_TRADER",
                               "The remote endpoint has indicated that the Trader is insolvent");
}

HttpResponse nothingFound() {
    return HttpResponse::error(404, "NOT_FOUND",
                               "The remote endpoint has indicated that no data can be found");
}

/// The 403 form of business rule failures: a general code with the particular ones in `errors`.
HttpResponse businessError(std::string_view code, std::string_view message) {
    return HttpResponse::json(403, {{"code", "BUSINESS_ERROR"},
                                    {"message", "Business validation error"},
                                    {"errors", {{{"code", code}, {"message", message}}}}});
}

/// An amount in pence as the service writes it: a whole number of pounds without a fraction
/// ("1000"), else pounds with their pence (1534.65).
json::Value pounds(long long pence) {
    if (pence % 100 == 0)
        return pence / 100;
    return static_cast<double>(pence) / 100.0;
}

// ---- Date ranges ---------------------------------------------------------------------------

struct DateRange {
    std::optional<Date> from;
    std::optional<Date> to;

    bool covers(Date start, Date end) const { return (!from || end >= *from) && (!to || start <= *to); }
};

/// Reads from and to from the query. A date that is present must be a real "yyyy-mm-dd";
/// `required` makes both mandatory. Gives the error answer, if any.
std::optional<HttpResponse> readDates(const VatCall& call, bool required, DateRange& range) {
    const std::optional<std::string> from = formValue(call.query, "from");
    const std::optional<std::string> to = formValue(call.query, "to");
    if (from)
        range.from = Date::parse(*from);
    if (to)
        range.to = Date::parse(*to);
    if ((from || required) && !range.from)
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from");
    if ((to || required) && !range.to)
        return HttpResponse::error(400, "INVALID_DATE_TO", "Invalid date to");
    if (range.from && !range.to)
        return HttpResponse::error(400, "INVALID_DATE_TO", "Invalid date to");
    if (range.to && !range.from)
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from");
    if (range.from && *range.to < *range.from)
        return HttpResponse::error(400, "INVALID_DATE_RANGE", "Invalid date range: to is before from");
    return std::nullopt;
}

// ---- Obligations ---------------------------------------------------------------------------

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

/// Without a scenario: the four quarters that ended last, the oldest one fulfilled, and any
/// other one fulfilled once a return was filed for it.
std::vector<Obligation> defaultObligations(const State& state, const VatLedger& ledger,
                                           const std::string& vrn) {
    const Date today = Date::of(state.calendarNow());
    const Date thisQuarter(today.year(), (today.month() - 1) / 3 * 3 + 1, 1);
    const Date first = thisQuarter.plusMonths(-12);
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        const Date start = first.plusMonths(3 * i);
        keys.push_back(std::to_string(start.year() % 100 / 10) + std::to_string(start.year() % 10) + "C" +
                       std::to_string((start.month() - 1) / 3 + 1));
    }
    std::vector<Obligation> out = periods(first, 3, keys, 1);
    for (Obligation& o : out)
        if (const std::optional<FiledReturn> filed = ledger.find(vrn, o.periodKey))
            o.received = filed->received;
    return out;
}

HttpResponse obligations(const VatCall& call, const State& state, const VatLedger& ledger) {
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
        for (const Obligation& o : defaultObligations(state, ledger, call.vrn)) {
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

// ---- Returns -------------------------------------------------------------------------------

/// A JSON number's exact value, digits × 10^-scale, read from its text.
struct Decimal {
    bool negative = false;
    std::string digits; ///< without leading zeros; "0" for zero
    long long scale = 0;

    static Decimal of(std::string_view text) {
        Decimal d;
        std::size_t i = 0;
        if (i < text.size() && text[i] == '-') {
            d.negative = true;
            ++i;
        }
        std::string all;
        long long fraction = 0;
        bool inFraction = false;
        for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
            if (text[i] == '.') {
                inFraction = true;
            } else {
                all += text[i];
                fraction += inFraction ? 1 : 0;
            }
        }
        long long exponent = 0;
        if (i < text.size()) {
            std::string_view e = text.substr(i + 1);
            const bool minus = !e.empty() && e.front() == '-';
            if (!e.empty() && (e.front() == '-' || e.front() == '+'))
                e.remove_prefix(1);
            for (const char c : e)
                exponent = std::min(exponent * 10 + (c - '0'), 1000000LL); // beyond any use
            exponent = minus ? -exponent : exponent;
        }
        const std::size_t firstDigit = all.find_first_not_of('0');
        d.digits = firstDigit == std::string::npos ? "0" : all.substr(firstDigit);
        d.scale = fraction - exponent;
        return d;
    }

    /// How many decimals the number was written with.
    long long decimals() const { return std::max(scale, 0LL); }

    /// The value times 10^places, when that is a whole number of at most 18 digits.
    std::optional<long long> scaled(int places) const {
        std::string s = digits;
        const long long shift = places - scale;
        if (shift < 0) {
            if (-shift >= static_cast<long long>(s.size()))
                return s == "0" ? std::optional<long long>(0) : std::nullopt;
            const std::size_t keep = s.size() - static_cast<std::size_t>(-shift);
            if (s.find_first_not_of('0', keep) != std::string::npos)
                return std::nullopt;
            s.resize(keep);
        } else if (s != "0") {
            if (shift > 18)
                return std::nullopt;
            s.append(static_cast<std::size_t>(shift), '0');
        }
        if (s.size() > 18)
            return std::nullopt;
        long long n = 0;
        std::from_chars(s.data(), s.data() + s.size(), n);
        return negative ? -n : n;
    }
};

enum class Kind { PeriodKey, Amount, NetAmount, Whole, Finalised };

struct Member {
    const char* name;
    Kind kind;
};

/// The members of a return, in the order of the body and of the view answer.
const Member returnMembers[] = {
    {"periodKey", Kind::PeriodKey},
    {"vatDueSales", Kind::Amount},
    {"vatDueAcquisitions", Kind::Amount},
    {"totalVatDue", Kind::Amount},
    {"vatReclaimedCurrPeriod", Kind::Amount},
    {"netVatDue", Kind::NetAmount},
    {"totalValueSalesExVAT", Kind::Whole},
    {"totalValuePurchasesExVAT", Kind::Whole},
    {"totalValueGoodsSuppliedExVAT", Kind::Whole},
    {"totalAcquisitionsExVAT", Kind::Whole},
    {"finalised", Kind::Finalised},
};

constexpr long long maxAmountPence = 999999999999999LL; // 9999999999999.99
constexpr long long maxNetPence = 9999999999999LL;      // 99999999999.99
constexpr long long maxWhole = 9999999999999LL;

std::size_t characterCount(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool isPeriodKey(std::string_view key) {
    return key.size() == 4 && std::all_of(key.begin(), key.end(), [](char c) {
               return c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

/// A submitted return that passed the body rules: its values in pence or units.
struct CheckedReturn {
    std::string periodKey;
    std::map<std::string, long long> values;
    bool finalised = false;
};

/// Checks the body of a submission; fills `out` and gives nothing when it passes, else the 400
/// answer listing every fault.
std::optional<HttpResponse> checkReturn(const std::string& body, CheckedReturn& out) {
    json::NumberTexts numbers;
    const std::optional<json::Value> doc = json::parse(body, nullptr, &numbers);
    if (!doc || !doc->is_object())
        return HttpResponse::error(400, "INVALID_REQUEST", "Invalid request: the body must be a JSON object");

    json::Value errors = json::Value::array();
    const auto fault = [&errors](std::string_view code, std::string_view message, const std::string& name) {
        errors.push_back({{"code", code}, {"message", message}, {"path", "/" + name}});
    };
    for (const auto& [name, value] : doc->items()) {
        const bool known = std::any_of(std::begin(returnMembers), std::end(returnMembers),
                                       [&name = name](const Member& m) { return name == m.name; });
        if (!known)
            fault("INVALID_REQUEST", "the member is not part of a VAT return", name);
    }
    for (const Member& m : returnMembers) {
        const std::string name = m.name;
        const json::Value* v = json::find(*doc, name);
        if (!v) {
            fault("MANDATORY_FIELD_MISSING", "a mandatory field is missing", name);
            continue;
        }
        if (m.kind == Kind::PeriodKey) {
            if (!v->is_string())
                fault("INVALID_STRING_VALUE", "please provide a string field", name);
            else if (characterCount(v->get_ref<const std::string&>()) != 4)
                fault("PERIOD_KEY_INVALID", "period key should be a 4 character string", name);
            else
                out.periodKey = v->get<std::string>();
            continue;
        }
        if (m.kind == Kind::Finalised) {
            if (!v->is_boolean())
                fault("INVALID_REQUEST", "finalised should be true or false", name);
            else
                out.finalised = v->get<bool>();
            continue;
        }
        const auto text = numbers.find("/" + name);
        const std::optional<Decimal> number = v->is_number() && text != numbers.end()
                                                  ? std::optional<Decimal>(Decimal::of(text->second))
                                                  : std::nullopt;
        if (m.kind == Kind::Whole) {
            const std::optional<long long> n = number ? number->scaled(0) : std::nullopt;
            if (!n || *n < -maxWhole || *n > maxWhole)
                fault("INVALID_NUMERIC_VALUE",
                      "please provide a whole number between -9999999999999 and 9999999999999", name);
            else
                out.values[name] = *n;
            continue;
        }
        const std::optional<long long> pence =
            number && number->decimals() <= 2 ? number->scaled(2) : std::nullopt;
        const bool net = m.kind == Kind::NetAmount;
        if (!pence || *pence > (net ? maxNetPence : maxAmountPence) || *pence < (net ? 0 : -maxAmountPence))
            fault(
                "INVALID_MONETARY_AMOUNT",
                net ? "amount should be a monetary value (to 2 decimal places), between 0 and 99999999999.99"
                    : "amount should be a monetary value (to 2 decimal places), between -9999999999999.99 "
                      "and "
                      "9999999999999.99",
                name);
        else
            out.values[name] = *pence;
    }
    const auto has = [&out](const char* name) { return out.values.count(name) != 0; };
    if (has("vatDueSales") && has("vatDueAcquisitions") && has("totalVatDue") &&
        out.values["totalVatDue"] != out.values["vatDueSales"] + out.values["vatDueAcquisitions"])
        fault("VAT_TOTAL_VALUE", "totalVatDue should be equal to vatDueSales + vatDueAcquisitions",
              "totalVatDue");
    if (has("totalVatDue") && has("vatReclaimedCurrPeriod") && has("netVatDue") &&
        out.values["netVatDue"] !=
            std::llabs(out.values["totalVatDue"] - out.values["vatReclaimedCurrPeriod"]))
        fault("VAT_NET_VALUE",
              "netVatDue should be the difference between the largest and the smallest values among "
              "totalVatDue and vatReclaimedCurrPeriod",
              "netVatDue");
    if (errors.empty())
        return std::nullopt;
    return HttpResponse::json(
        400, {{"code", "INVALID_REQUEST"}, {"message", "Invalid request"}, {"errors", errors}});
}

/// The stored form of an accepted return, as viewing it answers.
json::Value returnAnswer(const CheckedReturn& r) {
    json::Value v = {{"periodKey", r.periodKey}};
    for (const Member& m : returnMembers) {
        if (m.kind == Kind::Amount || m.kind == Kind::NetAmount) {
            v[m.name] = pounds(r.values.at(m.name));
        } else if (m.kind == Kind::Whole) {
            v[m.name] = r.values.at(m.name);
        }
    }
    return v;
}

std::string uuid(State& state) {
    std::string s = state.randomText("0123456789abcdef", 32);
    s[12] = '4';
    s[16] = "89ab"[s[16] % 4];
    return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' +
           s.substr(20);
}

HttpResponse submitReturn(const VatCall& call, State& state, VatLedger& ledger) {
    CheckedReturn r;
    if (std::optional<HttpResponse> error = checkReturn(call.request.body, r))
        return *error;

    const std::string scenario = scenarioOf(call);
    if (scenario == "INVALID_VRN")
        return HttpResponse::error(400, "VRN_INVALID", "The provided VRN is invalid");
    if (scenario == "INVALID_PERIODKEY")
        return HttpResponse::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
    if (scenario == "INVALID_PAYLOAD")
        return HttpResponse::error(400, "INVALID_REQUEST", "Invalid request");
    if (scenario == "DUPLICATE_SUBMISSION")
        return businessError("DUPLICATE_SUBMISSION",
                             "The VAT return was already submitted for the given period.");
    if (scenario == "TAX_PERIOD_NOT_ENDED")
        return businessError("TAX_PERIOD_NOT_ENDED",
                             "The remote endpoint has indicated that the submission is for a tax period that "
                             "has not ended.");
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();
    if (!r.finalised)
        return HttpResponse::error(403, "NOT_FINALISED", "User has not declared VAT return as final");

    const auto moment = state.calendarNow();
    if (!ledger.file(call.vrn, FiledReturn{r.periodKey, returnAnswer(r), Date::of(moment)}))
        return businessError("DUPLICATE_SUBMISSION",
                             "The VAT return was already submitted for the given period.");

    const std::string processingDate = isoTimestamp(moment);
    const bool debitDue = r.values["totalVatDue"] > r.values["vatReclaimedCurrPeriod"];
    json::Value receipt = {{"processingDate", processingDate}};
    if (debitDue)
        receipt["paymentIndicator"] = "BANK";
    receipt["formBundleNumber"] = state.randomText("123456789", 1) + state.randomText("0123456789", 11);
    if (debitDue)
        receipt["chargeRefNumber"] =
            state.randomText("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 16);
    HttpResponse answer = HttpResponse::json(201, receipt);
    answer.headers.emplace_back("Receipt-ID", uuid(state));
    answer.headers.emplace_back("Receipt-Timestamp", processingDate);
    answer.headers.emplace_back("X-CorrelationId", uuid(state));
    return answer;
}

HttpResponse viewReturn(const VatCall& call, const VatLedger& ledger) {
    const std::string& key = call.params.at(0);
    if (!isPeriodKey(key))
        return HttpResponse::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
    const std::string scenario = scenarioOf(call);
    if (scenario == "DATE_RANGE_TOO_LARGE")
        return HttpResponse::error(403, "DATE_RANGE_TOO_LARGE",
                                   "The date of the requested return cannot be more than four years from the "
                                   "current date");
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();
    const std::optional<FiledReturn> filed = ledger.find(call.vrn, key);
    if (!filed)
        return HttpResponse{404, "", "", {}};
    return HttpResponse::json(200, filed->answer);
}

// ---- Payments and liabilities --------------------------------------------------------------

/// The rules of the payments and liabilities queries: both dates, from not before the service
/// began (December 2017), to not before from, and one year at most.
std::optional<HttpResponse> accountsQueryError(const VatCall& call) {
    DateRange range;
    if (std::optional<HttpResponse> error = readDates(call, true, range))
        return error;
    if (*range.from < Date(2017, 12, 1))
        return HttpResponse::error(400, "INVALID_DATE_FROM", "Invalid date from: 2017-12-01 or later");
    if (*range.to >= range.from->plusMonths(12))
        return HttpResponse::error(400, "INVALID_DATE_RANGE", "Invalid date range: one year at most");
    return std::nullopt;
}

/// A canned date moved on by `years` for the _2018_19 variants of a scenario.
std::string shifted(const char* date, int years) {
    return Date::parse(date)->plusMonths(12 * years).text();
}

/// The scenario's name without its _2018_19 ending, and how many years its data moves on.
std::pair<std::string, int> baseScenario(const std::string& scenario) {
    constexpr std::string_view later = "_2018_19";
    if (scenario.size() > later.size() &&
        scenario.compare(scenario.size() - later.size(), later.size(), later) == 0)
        return {scenario.substr(0, scenario.size() - later.size()), 1};
    return {scenario, 0};
}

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
        if (p.received)
            item["received"] = shifted(p.received, years);
        list.push_back(std::move(item));
    }
    return list;
}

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
/// under `member` (a _2018_19 variant a year later), or 404 when there is none.
HttpResponse accounts(const VatCall& call, const char* member,
                      json::Value (*listOf)(const std::string&, int)) {
    if (std::optional<HttpResponse> error = accountsQueryError(call))
        return *error;
    const std::string scenario = scenarioOf(call);
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();
    const auto [base, years] = baseScenario(scenario);
    json::Value list = listOf(base, years);
    if (list.empty())
        return nothingFound();
    return HttpResponse::json(200, {{member, std::move(list)}});
}

} // namespace

void addVatEndpoints(VatApi& api, State& state, VatLedger& ledger) {
    api.add("GET", "/obligations", [&](const VatCall& call) { return obligations(call, state, ledger); });
    api.add("POST", "/returns", [&](const VatCall& call) { return submitReturn(call, state, ledger); });
    api.add("GET", "/returns/{periodKey}", [&](const VatCall& call) { return viewReturn(call, ledger); });
    api.add("GET", "/payments", [](const VatCall& call) { return accounts(call, "payments", paymentsOf); });
    api.add("GET", "/liabilities",
            [](const VatCall& call) { return accounts(call, "liabilities", liabilitiesOf); });
}

} // namespace sandbox
