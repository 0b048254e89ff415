#pragma once

#include "http_message.h"
#include "json.h"
#include "state.h"
#include "vat_api.h"

#include <mutex>
#include <string>
#include <vector>

namespace sandbox {

/// A feedback report HMRC Assist gave, and the acknowledgements it received.
struct AssistReport {
    std::string reportId;
    std::string correlationId;
    std::string vrn;
    std::string periodKey;
    std::size_t messages = 0;
    /// The presentedDateTime of each accepted acknowledgement, in arrival order.
    std::vector<std::string> acknowledged;
};

/// The reports given so far. Thread-safe.
class AssistReports {
public:
    void add(AssistReport report);
    /// The report of this id for this VRN; none when there is none.
    std::optional<AssistReport> find(const std::string& vrn, const std::string& reportId) const;
    void acknowledge(const std::string& reportId, const std::string& presented);
    /// Every report, oldest first, as the control endpoint answers them.
    json::Value toJson() const;

private:
    mutable std::mutex m_mutex;
    std::vector<AssistReport> m_reports;
};

/// POST assist/{vrn}: the draft return's body rules (the members of a submission without
/// "finalised"), the scenarios (INVALID_VRN, INVALID_PERIODKEY, INVALID_REQUEST, TAX_PERIOD_NOT_ENDED,
/// INSOLVENT_TRADER; MULTIPLE_FEEDBACK five messages, NO_FEEDBACK none, else one), then the report with
/// a new report id and correlation id, in English and Welsh.
HttpResponse assistFeedback(const VatCall& call, State& state, AssistReports& reports);

/// POST acknowledge/{vrn}/{reportId}/{correlationId}?presentedDateTime=: the scenarios (INVALID_VRN,
/// INVALID_REPORTID, INVALID_DATETIME, INVALID_CREDENTIALS, NOT_AUTHORISED, CORRELATION_ID, NOT_FOUND),
/// then the report id's form (400), the moment's form (400), the report of that VRN (404) and its
/// correlation id (403 CORRELATION_ID); 204 once recorded.
HttpResponse acknowledgeAssist(const VatCall& call, AssistReports& reports);

/// Adds both endpoints to `api`.
void addAssistEndpoints(VatApi& api, State& state, AssistReports& reports);

} // namespace sandbox
