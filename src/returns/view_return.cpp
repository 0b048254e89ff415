/*
 * Fetches the return filed for the chosen obligation and tells any failure. viewReturn's checks
 * run in order: an obligation is chosen, the company is readable, the period key is not empty, the
 * grant is current. Its prepare step clears the filed-return table. An unanswered result goes to
 * tellViewFailure; a body that cannot be loaded shows the load error in red; otherwise the table
 * holds the return.
 */
#include "returns/view_return.h"

#include "api/request_frame.h"

namespace returns {

void tellViewFailure(core::Feedback& feedback, const api::FrameResult& result) {
    if (result.outcome == api::Outcome::Refused) {
        feedback.message(result.plainMessage());
        // A refusal with a message from the answer is shown as a failure in red; without one it is
        // taken as not found and shown plainly.
        if (const std::optional<QString> message = result.answer.message()) {
            feedback.replace(*message);
            feedback.showFailure();
        } else {
            feedback.replace(QStringLiteral("Vat return not found"));
        }
    } else if (result.outcome == api::Outcome::NoAnswer) {
        feedback.message(result.plainMessage());
        feedback.replace(result.reason);
    } else {
        api::tellFailure(feedback, result);
    }
}

void viewReturn(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                FiledReturn& filedReturn, const store::ObligationRow* obligation) {
    const bool chosen = obligation != nullptr;
    // An obligation without a period key gives an empty key, which the third check refuses.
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

    const api::FrameResult result = api::runFrame(connection, company, feedback, call);
    if (!result.answered()) {
        tellViewFailure(feedback, result);
        return;
    }
    try {
        filedReturn.load(result.answer.json);
    } catch (const AnswerError& e) {
        feedback.replace(e.text());
        feedback.showFailure();
        return;
    }
    feedback.replace(QStringLiteral("VAT return found"));
}

} // namespace returns
