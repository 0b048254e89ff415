/*
 * Validates and stores VAT return submissions and answers views of filed returns. checkReturn
 * reads the body with each number's source text kept. It turns every amount into exact pence
 * through Decimal, never through a floating value, and gathers all member faults into one 400
 * answer. submitReturn runs that check, then the scenario answers, then files the return in the
 * ledger by VRN and period key and builds a receipt from the state's random draws. viewReturn
 * reads back what was filed.
 */
#include "returns.h"

#include "vat_answers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace sandbox {

namespace {

/// A JSON number's exact value, digits × 10^-scale, read from its text.
struct Decimal {
    bool negative = false;
    std::string digits; ///< without leading zeros; "0" for zero
    long long scale = 0;

    // Splits the text into a sign, all digits with the point dropped, the count of digits after
    // the point, and the exponent. Scale is those fraction digits minus the exponent. For example
    // "-12.50" gives negative, digits "1250", scale 2, and "1.5e2" gives digits "15", scale -1.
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
        // Leading zeros go, so the length of digits measures the size. An all-zero text such as
        // "0.00" becomes "0" and keeps scale 2.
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
        // Shift is how many places the digits move left. For "1.5e2" at places 0 it is 1, giving
        // "150".
        const long long shift = places - scale;
        // Moving right drops digits, and that is allowed only when the dropped digits are zeros.
        // "100.0" at places 0 keeps "100", while "12.345" at places 2 is refused because the
        // dropped 5 is not zero. Dropping every digit yields zero only for a zero value.
        if (shift < 0) {
            if (-shift >= static_cast<long long>(s.size()))
                return s == "0" ? std::optional<long long>(0) : std::nullopt;
            const std::size_t keep = s.size() - static_cast<std::size_t>(-shift);
            if (s.find_first_not_of('0', keep) != std::string::npos)
                return std::nullopt;
            s.resize(keep);
        } else if (s != "0") {
            // A non-zero value shifted by more than 18 places would exceed 18 digits. Refusing
            // here keeps the append small even for huge exponents.
            if (shift > 18)
                return std::nullopt;
            s.append(static_cast<std::size_t>(shift), '0');
        }
        // At most 18 digits always fits a long long, so from_chars cannot overflow.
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

// Counts UTF-8 characters by skipping continuation bytes of the form 10xxxxxx. "£123" is five
// bytes but four characters.
std::size_t characterCount(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Stricter than the submission check, which only counts four characters. Here each of the four
// bytes must be #, a digit or an upper-case letter.
bool isPeriodKey(std::string_view key) {
    return key.size() == 4 && std::all_of(key.begin(), key.end(), [](char c) {
               return c == '#' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

} // namespace

// Out is filled as checking goes, so it may hold some values even when an error answer comes back.
// With draft set, finalised is neither required nor accepted.
std::optional<HttpResponse> checkReturn(const std::string& body, CheckedReturn& out, bool draft) {
    json::NumberTexts numbers;
    // Numbers maps each number's JSON pointer, such as "/vatDueSales", to its text as written,
    // which Decimal needs to keep pence exact.
    const std::optional<json::Value> doc = json::parse(body, nullptr, &numbers);
    if (!doc || !doc->is_object())
        return HttpResponse::error(400, "INVALID_REQUEST", "Invalid request: the body must be a JSON object");

    json::Value errors = json::Value::array();
    const auto fault = [&errors](std::string_view code, std::string_view message, const std::string& name) {
        errors.push_back({{"code", code}, {"message", message}, {"path", "/" + name}});
    };
    // Each member outside the list earns a fault, and checking carries on so that one answer lists
    // every problem.
    for (const auto& [name, value] : doc->items()) {
        const bool known = std::any_of(std::begin(returnMembers), std::end(returnMembers),
                                       [&name = name, draft](const Member& m) {
                                           return name == m.name && !(draft && m.kind == Kind::Finalised);
                                       });
        if (!known)
            fault("INVALID_REQUEST", "the member is not part of a VAT return", name);
    }
    for (const Member& m : returnMembers) {
        if (draft && m.kind == Kind::Finalised)
            continue;
        const std::string name = m.name;
        const json::Value* v = json::find(*doc, name);
        // A missing member is reported once, and its type checks are skipped.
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
        // A number with no recorded text is treated as not a number and falls to the fault below.
        const std::optional<Decimal> number = v->is_number() && text != numbers.end()
                                                  ? std::optional<Decimal>(Decimal::of(text->second))
                                                  : std::nullopt;
        // Whole values accept written decimals only when they are zero. So 100.0 is stored as 100,
        // while 100.5 is refused.
        if (m.kind == Kind::Whole) {
            const std::optional<long long> n = number ? number->scaled(0) : std::nullopt;
            if (!n || *n < -maxWhole || *n > maxWhole)
                fault("INVALID_NUMERIC_VALUE",
                      "please provide a whole number between -9999999999999 and 9999999999999", name);
            else
                out.values[name] = *n;
            continue;
        }
        // Amounts with more than two decimals are refused before scaling; 12.5 becomes 1250 pence.
        // netVatDue may not be negative and has a lower ceiling.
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
    // Cross checks run only when every member they use was stored, so a member already at fault is
    // not blamed again here. For example, 100.00 of sales and 20.00 of acquisitions need a
    // totalVatDue of 120.00.
    const auto has = [&out](const char* name) { return out.values.count(name) != 0; };
    if (has("vatDueSales") && has("vatDueAcquisitions") && has("totalVatDue") &&
        out.values["totalVatDue"] != out.values["vatDueSales"] + out.values["vatDueAcquisitions"])
        fault("VAT_TOTAL_VALUE", "totalVatDue should be equal to vatDueSales + vatDueAcquisitions",
              "totalVatDue");
    // netVatDue must be the absolute difference: a total of 100.00 against 150.00 reclaimed needs
    // 50.00.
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

namespace {

/// The stored form of an accepted return, as viewing it answers.
json::Value returnAnswer(const CheckedReturn& r) {
    // Needs every amount and whole member in r.values, as a passing checkReturn leaves them; at
    // throws otherwise. Amounts go through pounds from their pence, whole values stay as stored,
    // and finalised is left out.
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

} // namespace

// Draws 32 hex characters and shapes them as a version 4 UUID. The version digit is set to 4, and
// the variant digit is chosen from 8, 9, a or b by its character code modulo 4. For example, '0'
// (code 48) becomes '8'.
std::string randomUuid(State& state) {
    std::string s = state.randomText("0123456789abcdef", 32);
    s[12] = '4';
    s[16] = "89ab"[s[16] % 4];
    return s.substr(0, 8) + '-' + s.substr(8, 4) + '-' + s.substr(12, 4) + '-' + s.substr(16, 4) + '-' +
           s.substr(20);
}

// The order of checks decides which fault a call gets. Body faults come before any scenario,
// scenarios come before the finalised test, and only then is anything filed.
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
    // The ledger refuses a second return for the same VRN and period key. That refusal answers as
    // a duplicate submission, the same as the scenario does.
    if (!ledger.file(call.vrn, FiledReturn{r.periodKey, returnAnswer(r), Date::of(moment)}))
        return businessError("DUPLICATE_SUBMISSION",
                             "The VAT return was already submitted for the given period.");

    const std::string processingDate = isoTimestamp(moment);
    // A debit is due only when more VAT is due than reclaimed; equal amounts count as no debit.
    // Only a debit adds paymentIndicator and a chargeRefNumber to the receipt.
    const bool debitDue = r.values["totalVatDue"] > r.values["vatReclaimedCurrPeriod"];
    json::Value receipt = {{"processingDate", processingDate}};
    if (debitDue)
        receipt["paymentIndicator"] = "BANK";
    // A 12-digit number whose first digit is never zero.
    receipt["formBundleNumber"] = state.randomText("123456789", 1) + state.randomText("0123456789", 11);
    if (debitDue)
        receipt["chargeRefNumber"] =
            state.randomText("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 16);
    HttpResponse answer = HttpResponse::json(201, receipt);
    // Receipt-ID and X-CorrelationId are separate random draws from state.
    answer.headers.emplace_back("Receipt-ID", randomUuid(state));
    answer.headers.emplace_back("Receipt-Timestamp", processingDate);
    answer.headers.emplace_back("X-CorrelationId", randomUuid(state));
    return answer;
}

HttpResponse viewReturn(const VatCall& call, const VatLedger& ledger) {
    // The period key is the first path parameter, and its form is checked before any scenario.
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
    // A period with no filed return answers 404 with an empty body.
    if (!filed)
        return HttpResponse{404, "", "", {}};
    return HttpResponse::json(200, filed->answer);
}

} // namespace sandbox
