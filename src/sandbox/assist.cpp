/*
 * Serves two VAT endpoints. The feedback call checks a draft return, answers any error scenario,
 * and otherwise builds zero, one or five messages from a fixed bilingual table and stores a
 * report. The acknowledgement call checks its scenarios, the report id's UUID form and a UTC
 * presentedDateTime, then finds the stored report and records that moment against it.
 * AssistReports guards its list with one mutex; find hands back a copy, so the later acknowledge
 * call takes the lock again and matches by report id alone. addAssistEndpoints registers both
 * handlers, which capture state and reports by reference, so both must outlive the api.
 */
#include "assist.h"

#include "returns.h"
#include "vat_answers.h"

#include <algorithm>
#include <cstdio>

namespace sandbox {

namespace {

// A titled link shown under a message; both pointers refer to string literals in the table below.
struct Link {
    const char* title;
    const char* url;
};

/// One message in both languages. A null action has none.
struct Message {
    // Written as each item's "path", in both languages; each names a member of the return, such as
    // /vatDueSales.
    const char* path;
    const char* title;
    const char* body;
    const char* action;
    std::vector<Link> links;
    // feedbackItem takes the English or the Welsh set as a whole. The Welsh link lists may be
    // shorter than the English ones, as in the box 8 and /netVatDue entries.
    const char* welshTitle;
    const char* welshBody;
    const char* welshAction;
    std::vector<Link> welshLinks;
};

/// The messages the sandbox gives, in priority order: one without a scenario, all five with
/// MULTIPLE_FEEDBACK.
const std::vector<Message>& messages() {
    // Built once, on the first call, and shared by every later call. The order matters because a
    // report uses the first `count` entries, and MULTIPLE_FEEDBACK needs all five.
    static const std::vector<Message> all = {
        {"/vatDueSales",
         "VAT due on sales appears low",
         "The VAT due on sales and other outputs (box 1) is lower than we would expect for the value of "
         "sales shown in box 6.",
         "Check that box 1 includes the VAT on every standard-rated and reduced-rate sale of the period.",
         {{"VAT rates on different goods and services",
           "https://www.gov.uk/guidance/rates-of-vat-on-different-goods-and-services"}},
         "Mae'n ymddangos bod y TAW sy'n ddyledus ar werthiannau yn isel",
         "Mae'r TAW sy'n ddyledus ar werthiannau ac allbynnau eraill (blwch 1) yn is na'r hyn y byddem yn ei "
         "ddisgwyl ar gyfer gwerth y gwerthiannau a ddangosir ym mlwch 6.",
         "Gwiriwch fod blwch 1 yn cynnwys y TAW ar bob gwerthiant cyfradd safonol a chyfradd is yn y cyfnod.",
         {{"Cyfraddau TAW ar nwyddau a gwasanaethau gwahanol",
           "https://www.gov.uk/guidance/rates-of-vat-on-different-goods-and-services.cy"}}},
        {"/vatReclaimedCurrPeriod",
         "VAT reclaimed on purchases appears high",
         "The VAT reclaimed on purchases and other inputs (box 4) is higher than we would expect for the "
         "value of purchases shown in box 7.",
         "Check that box 4 includes only VAT you may reclaim, and that you hold a valid VAT invoice for each "
         "purchase.",
         {{"Reclaiming VAT", "https://www.gov.uk/reclaim-vat"}},
         "Mae'n ymddangos bod y TAW a adenillir ar bryniannau yn uchel",
         "Mae'r TAW a adenillir ar brynu ac ar fewnbynnau eraill (blwch 4) yn uwch na'r hyn y byddem yn ei "
         "ddisgwyl ar gyfer gwerth y prynu a ddangosir ym mlwch 7.",
         "Gwiriwch mai dim ond TAW y cewch ei hadennill sydd ym mlwch 4, a bod gennych anfoneb TAW ddilys ar "
         "gyfer pob pryniant.",
         {{"Adennill TAW", "https://www.gov.uk/reclaim-vat.cy"}}},
        {"/totalValueGoodsSuppliedExVAT",
         "Supplies of goods to EU member states",
         "You have entered a value in box 8 for supplies of goods to EU member states.",
         "Only businesses in Northern Ireland fill in box 8, for goods they move to EU member states.",
         {{"How to fill in and submit your VAT Return (VAT Notice 700/12)",
           "https://www.gov.uk/guidance/how-to-fill-in-and-submit-your-vat-return-vat-notice-70012"},
          {"Northern Ireland and the EU",
           "https://www.gov.uk/guidance/vat-and-movements-of-goods-in-and-out-of-northern-ireland"}},
         "Cyflenwadau o nwyddau i aelod-wladwriaethau'r UE",
         "Rydych wedi nodi gwerth ym mlwch 8 ar gyfer cyflenwadau o nwyddau i aelod-wladwriaethau'r UE.",
         "Dim ond busnesau yng Ngogledd Iwerddon sy'n llenwi blwch 8, ar gyfer nwyddau y maent yn eu symud i "
         "aelod-wladwriaethau'r UE.",
         {{"Sut i lenwi a chyflwyno'ch Ffurflen TAW (Hysbysiad TAW 700/12)",
           "https://www.gov.uk/guidance/how-to-fill-in-and-submit-your-vat-return-vat-notice-70012.cy"}}},
        {"/totalValuePurchasesExVAT",
         "Value of purchases appears high",
         "The value of purchases and other inputs (box 7) is much higher than in your earlier returns.",
         nullptr,
         {},
         "Mae'n ymddangos bod gwerth y prynu yn uchel",
         "Mae gwerth y prynu a mewnbynnau eraill (blwch 7) yn llawer uwch nag yn eich Ffurflenni TAW "
         "cynharach.",
         nullptr,
         {}},
        {"/netVatDue",
         "Correcting errors after you submit",
         "If you find an error after you submit this return, you may be able to correct it on your next "
         "return.",
         "Check whether the net value of the errors is below the threshold for correcting them on a later "
         "return.",
         {{"Correct errors in your VAT Return", "https://www.gov.uk/vat-corrections"},
          {"VAT Notice 700/45", "https://www.gov.uk/guidance/"
                                "how-to-correct-vat-errors-and-make-adjustments-or-claims-vat-notice-70045"}},
         "Cywiro gwallau ar ôl i chi gyflwyno",
         "Os dewch o hyd i wall ar ôl i chi gyflwyno'r Ffurflen TAW hon, mae'n bosibl y gallwch ei gywiro ar "
         "eich Ffurflen TAW nesaf.",
         "Gwiriwch a yw gwerth net y gwallau yn is na'r trothwy ar gyfer eu cywiro ar Ffurflen TAW "
         "ddiweddarach.",
         {{"Cywiro gwallau yn eich Ffurflen TAW", "https://www.gov.uk/vat-corrections.cy"}}},
    };
    return all;
}

// itemNumber is 1-based and zero-padded: index 0 gives "001" and index 4 gives "005".
json::Value feedbackItem(std::size_t index, const Message& m, bool welsh) {
    char number[8];
    std::snprintf(number, sizeof number, "%03zu", index + 1);
    json::Value item = {{"itemNumber", number},
                        {"title", welsh ? m.welshTitle : m.title},
                        {"body", welsh ? m.welshBody : m.body}};
    // "action" is written only when the chosen language's action is non-null; the
    // /totalValuePurchasesExVAT entry has none in either language.
    if (const char* action = welsh ? m.welshAction : m.action)
        item["action"] = action;
    const std::vector<Link>& links = welsh ? m.welshLinks : m.links;
    // An empty link list leaves "links" out of the item rather than writing an empty array.
    if (!links.empty()) {
        json::Value out = json::Value::array();
        for (const Link& l : links)
            out.push_back({{"title", l.title}, {"url", l.url}});
        item["links"] = std::move(out);
    }
    // Set last, after the optional members, and the same in both languages.
    item["path"] = m.path;
    return item;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Exactly 36 characters, with dashes at 8, 13, 18 and 23 and hex digits of either case elsewhere.
// The version and variant digits are not checked.
bool isUuid(std::string_view s) {
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !isHex(s[i]))
            return false;
    }
    return true;
}

// Reads `count` decimal digits starting at `at`. Callers have already checked that those
// characters are digits and in range, so there is no sign, length or overflow check here. For
// example, "0823" read from 0 with a count of 2 gives 8.
int number(std::string_view s, std::size_t at, std::size_t count) {
    int n = 0;
    for (std::size_t i = at; i < at + count; ++i)
        n = n * 10 + (s[i] - '0');
    return n;
}

/// A UTC date-time: yyyy-MM-ddTHH:mm:ss, an optional fraction of up to nine digits, then Z.
bool isUtcDateTime(std::string_view s) {
    // 20 is the 19 fixed characters plus the Z. That minimum also keeps the form check below
    // within the string.
    if (s.size() < 20 || s.back() != 'Z')
        return false;
    const std::string_view form = "dddd-dd-ddTdd:dd:dd";
    for (std::size_t i = 0; i < form.size(); ++i)
        if (form[i] == 'd' ? !isDigit(s[i]) : s[i] != form[i])
            return false;
    // The text between the seconds and the Z. Empty means there is no fraction. Otherwise it must
    // be a dot followed by one to nine digits, so its size is 2 to 10: ".895" passes and a lone
    // "." fails.
    const std::string_view rest = s.substr(form.size(), s.size() - form.size() - 1);
    if (!rest.empty()) {
        if (rest.size() < 2 || rest.size() > 10 || rest.front() != '.' ||
            !std::all_of(rest.begin() + 1, rest.end(), isDigit))
            return false;
    }
    // The day is checked only within 1..31, not against the month's length, and any four-digit
    // year passes.
    const int month = number(s, 5, 2);
    const int day = number(s, 8, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && number(s, 11, 2) < 24 &&
           number(s, 14, 2) < 60 && number(s, 17, 2) < 60;
}

} // namespace

// Appended without checking for duplicate ids; ids come from randomUuid.
void AssistReports::add(AssistReport report) {
    std::lock_guard lock(m_mutex);
    m_reports.push_back(std::move(report));
}

// Matches the VRN exactly and the report id ignoring case, taking the first match. The result is a
// copy, so the caller reads it after the lock is released.
std::optional<AssistReport> AssistReports::find(const std::string& vrn, const std::string& reportId) const {
    std::lock_guard lock(m_mutex);
    for (const AssistReport& r : m_reports)
        if (r.vrn == vrn && equalsIgnoreCase(r.reportId, reportId))
            return r;
    return std::nullopt;
}

// Matches on the id alone, ignoring case, and appends to every report with that id.
void AssistReports::acknowledge(const std::string& reportId, const std::string& presented) {
    std::lock_guard lock(m_mutex);
    for (AssistReport& r : m_reports)
        if (equalsIgnoreCase(r.reportId, reportId))
            r.acknowledged.push_back(presented);
}

// "messages" is the number of feedback items given, not their text.
json::Value AssistReports::toJson() const {
    std::lock_guard lock(m_mutex);
    json::Value out = json::Value::array();
    for (const AssistReport& r : m_reports)
        out.push_back({{"reportId", r.reportId},
                       {"correlationId", r.correlationId},
                       {"vrn", r.vrn},
                       {"periodKey", r.periodKey},
                       {"messages", r.messages},
                       {"acknowledged", r.acknowledged}});
    return out;
}

// The body rules are checked first, so a malformed draft gets its error even when a scenario is
// set.
HttpResponse assistFeedback(const VatCall& call, State& state, AssistReports& reports) {
    CheckedReturn draft;
    if (std::optional<HttpResponse> error = checkReturn(call.request.body, draft, true))
        return *error;

    // Scenarios are tested in the order written and the first match answers. Any other value, or
    // none, goes on to build the feedback.
    const std::string scenario = scenarioOf(call);
    if (scenario == "INVALID_VRN")
        return HttpResponse::error(400, "VRN_INVALID", "The provided VRN is invalid");
    if (scenario == "INVALID_PERIODKEY")
        return HttpResponse::error(400, "PERIOD_KEY_INVALID", "Invalid period key");
    if (scenario == "INVALID_REQUEST")
        return HttpResponse::error(400, "INVALID_REQUEST", "Invalid request");
    if (scenario == "TAX_PERIOD_NOT_ENDED")
        return HttpResponse::error(403, "TAX_PERIOD_NOT_ENDED",
                                   "The remote endpoint has indicated that the tax period has not ended");
    if (scenario == "INSOLVENT_TRADER")
        return insolventTrader();

    // NO_FEEDBACK gives 0, MULTIPLE_FEEDBACK gives 5 (the whole table) and anything else gives 1.
    // Each index is used for both the English and the Welsh item, so the two arrays stay in step.
    const std::size_t count = scenario == "NO_FEEDBACK" ? 0 : scenario == "MULTIPLE_FEEDBACK" ? 5 : 1;
    json::Value english = json::Value::array();
    json::Value welsh = json::Value::array();
    for (std::size_t i = 0; i < count; ++i) {
        english.push_back(feedbackItem(i, messages().at(i), false));
        welsh.push_back(feedbackItem(i, messages().at(i), true));
    }
    // Two fresh UUIDs drawn from state. The report keeps only the message count and starts with no
    // acknowledgements.
    AssistReport report{randomUuid(state), randomUuid(state), call.vrn, draft.periodKey, count, {}};
    HttpResponse answer = HttpResponse::json(200, {{"reportId", report.reportId},
                                                   {"correlationId", report.correlationId},
                                                   {"englishFeedback", std::move(english)},
                                                   {"welshFeedback", std::move(welsh)}});
    // The correlation id is sent both in the body and as a header; the acknowledge call must echo
    // it.
    answer.headers.emplace_back("X-CorrelationId", report.correlationId);
    // Stored only after the response is built, because the report is moved here.
    reports.add(std::move(report));
    return answer;
}

// Scenarios answer before any parameter is looked at, so they work even with ids that are
// malformed or unknown.
HttpResponse acknowledgeAssist(const VatCall& call, AssistReports& reports) {
    const std::string scenario = scenarioOf(call);
    if (scenario == "INVALID_VRN")
        return HttpResponse::error(400, "FORMAT_VRN", "The provided VRN is invalid");
    if (scenario == "INVALID_REPORTID")
        return HttpResponse::error(400, "FORMAT_REPORT_ID", "The provided report id is invalid");
    if (scenario == "INVALID_DATETIME")
        return HttpResponse::error(400, "FORMAT_DATETIME", "The provided presented date and time is invalid");
    if (scenario == "INVALID_CREDENTIALS")
        return HttpResponse::error(401, "INVALID_CREDENTIALS", "Invalid Authentication information provided");
    if (scenario == "NOT_AUTHORISED")
        return HttpResponse::error(403, "CLIENT_OR_AGENT_NOT_AUTHORISED",
                                   "The client and/or agent is not authorised");
    if (scenario == "CORRELATION_ID")
        return HttpResponse::error(403, "CORRELATION_ID", "The correlation id is not the report's");
    if (scenario == "NOT_FOUND")
        return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                                   "A resource with the name in the request can not be found in the API");

    // Taken from the route's {reportId} and {correlationId}; the correlation id's form is not
    // checked, only whether it matches the report's.
    const std::string& reportId = call.params.at(0);
    const std::string& correlationId = call.params.at(1);
    if (!isUuid(reportId))
        return HttpResponse::error(400, "FORMAT_REPORT_ID", "The provided report id is invalid");
    // A missing query value becomes empty, which fails isUtcDateTime and so gives 400
    // FORMAT_DATETIME.
    const std::string presented = formValue(call.query, "presentedDateTime").value_or("");
    if (!isUtcDateTime(presented))
        return HttpResponse::error(400, "FORMAT_DATETIME", "The provided presented date and time is invalid");
    // Looked up under the caller's VRN, so a report made for another VRN answers 404.
    const std::optional<AssistReport> report = reports.find(call.vrn, reportId);
    if (!report)
        return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                                   "A resource with the name in the request can not be found in the API");
    // Compared ignoring case, as the report id was.
    if (!equalsIgnoreCase(report->correlationId, correlationId))
        return HttpResponse::error(403, "CORRELATION_ID", "The correlation id is not the report's");
    // Passes the stored id rather than the request's text; both match ignoring case.
    reports.acknowledge(report->reportId, presented);
    // 204 with an empty body and no extra headers.
    return HttpResponse{204, "", "", {}};
}

// The lambdas capture state and reports by reference.
void addAssistEndpoints(VatApi& api, State& state, AssistReports& reports) {
    api.addUnder(VatApi::assistPrefix, "POST", "",
                 [&](const VatCall& call) { return assistFeedback(call, state, reports); });
    api.addUnder(VatApi::acknowledgePrefix, "POST", "/{reportId}/{correlationId}",
                 [&](const VatCall& call) { return acknowledgeAssist(call, reports); });
}

} // namespace sandbox
