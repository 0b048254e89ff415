#include "returns/view_return.h"

#include "api/request_frame.h"

namespace returns {

void viewReturn(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                FiledReturn& filedReturn, const store::ObligationRow* obligation) {
    const bool chosen = obligation != nullptr;
    const QString periodKey = chosen ? obligation->periodKey.value_or(QString()) : QString();

    using Company = const store::CompanyCursor&;
    using Clock = const core::Clock&;
    api::FrameCall call;
    call.operation = api::Operation::ViewReturn;
    call.checks = {
        {QStringLiteral("Select a vat return period "), [chosen](Company, Clock) { return chosen; }},
        api::companyReadable(QStringLiteral("Access Token not found")),
        {QStringLiteral("Select a valid vat return period"),
         [&periodKey](Company, Clock) { return !periodKey.isEmpty(); }},
        api::grantCurrent(),
    };
    // The key is one segment of the address: "#001" asks for /returns/%23001.
    call.arguments = {periodKey};
    call.prepare = [&filedReturn] { filedReturn.clear(); };

    const api::ResponsePart* response = api::runFrame(connection, company, feedback, call);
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
