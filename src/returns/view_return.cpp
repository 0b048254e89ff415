#include "returns/view_return.h"

#include "api/request_frame.h"

namespace returns {

void btnviewClick(api::Session& session, core::Feedback& feedback, FiledReturn& ClientDataSet3) {
    const store::ObligationList& history = session.fulfilledObligations;
    const auto periodKey = [&history] {
        const store::ObligationRow* row = history.currentRow();
        return row ? row->periodKey.value_or(QString()) : QString();
    };

    api::FrameCall call;
    call.operation = api::Operation::ViewReturn;
    call.checks = {
        {QStringLiteral("Select a vat return period "),
         [&history](const api::Session&) { return history.currentRow() != nullptr; }},
        api::CompanyReadable(QStringLiteral("Access Token not found")),
        {QStringLiteral("Select a valid vat return period"),
         [&periodKey](const api::Session&) { return !periodKey().isEmpty(); }},
        api::GrantCurrent(),
    };
    // The key is one segment of the address: "#001" asks for /returns/%23001.
    call.arguments = {periodKey()};
    call.prepare = [&ClientDataSet3] { ClientDataSet3.clear(); };

    const api::ResponsePart* response = api::RunFrame(session, feedback, call);
    if (!response)
        return;
    try {
        ClientDataSet3.load(response->json);
    } catch (const AnswerError& e) {
        feedback.replace(e.text());
        feedback.showFailure();
        return;
    }
    feedback.replace(QStringLiteral("VAT return found"));
}

} // namespace returns
