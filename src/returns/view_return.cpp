#include "returns/view_return.h"

#include "api/request_frame.h"

namespace returns {

void viewReturn(api::Session& session, core::Feedback& feedback, FiledReturn& filedReturn) {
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
        api::companyReadable(QStringLiteral("Access Token not found")),
        {QStringLiteral("Select a valid vat return period"),
         [&periodKey](const api::Session&) { return !periodKey().isEmpty(); }},
        api::grantCurrent(),
    };
    // The key is one segment of the address: "#001" asks for /returns/%23001.
    call.arguments = {periodKey()};
    call.prepare = [&filedReturn] { filedReturn.clear(); };

    const api::ResponsePart* response = api::runFrame(session, feedback, call);
    if (!response)
        return;
    try {
        filedReturn.load(response->json);
    } catch (const AnswerError& e) {
        feedback.replace(e.text());
        feedback.showFailure();
        return;
    }
    feedback.replace(QStringLiteral("VAT return found"));
}

} // namespace returns
