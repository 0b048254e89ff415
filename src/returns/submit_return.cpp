#include "returns/submit_return.h"

#include "api/request_frame.h"
#include "core/text.h"
#include "returns/figure_checks.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace returns {

namespace {

const QString SelectObligation = QStringLiteral("You need to select the relevant obligation");

/// The text as a JSON string literal, quotes included.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2); // without the brackets
}

/// The whole receipt, for a user who must keep it by hand because it could not be kept locally.
QString receiptText(const QString& periodKey, const store::ReceiptAnswer& answer) {
    QString text = QStringLiteral("\n\nReceipt (it could not be kept locally):\nPeriod key: ") + periodKey +
                   QStringLiteral("\nProcessing date: ") + answer.processingDate +
                   QStringLiteral("\nForm bundle number: ") + answer.formBundleNumber;
    if (!answer.paymentIndicator.isEmpty())
        text += QStringLiteral("\nPayment indicator: ") + answer.paymentIndicator;
    if (!answer.chargeRefNumber.isEmpty())
        text += QStringLiteral("\nCharge reference: ") + answer.chargeRefNumber;
    if (!answer.correlationId.isEmpty())
        text += QStringLiteral("\nCorrelation id: ") + answer.correlationId;
    return text;
}

} // namespace

QByteArray submissionBody(const QString& periodKey, const store::ReturnValues& values) {
    static const char* const amounts[] = {"vatDueSales", "vatDueAcquisitions", "totalVatDue",
                                          "vatReclaimedCurrPeriod", "netVatDue"};
    static const char* const wholes[] = {"totalValueSalesExVAT", "totalValuePurchasesExVAT",
                                         "totalValueGoodsSuppliedExVAT", "totalAcquisitionsExVAT"};
    QByteArray body = "{\"periodKey\":" + jsonString(periodKey) + ',';
    for (std::size_t i = 0; i < 5; ++i)
        body += '"' + QByteArray(amounts[i]) + "\":" + values.amounts.at(i).toFixed2().toLatin1() + ',';
    for (std::size_t i = 0; i < 4; ++i)
        body += '"' + QByteArray(wholes[i]) + "\":" + QByteArray::number(values.wholes.at(i)) + ',';
    body += "\"finalised\":true}";
    return body;
}

store::ReceiptAnswer receiptAnswer(const api::ResponsePart& response) {
    const QJsonObject body = response.json.object();
    const auto member = [&body](const char* name) {
        return jsonText(body.value(QLatin1String(name))).value_or(QString());
    };
    store::ReceiptAnswer answer;
    answer.processingDate = member("processingDate");
    answer.formBundleNumber = member("formBundleNumber");
    answer.paymentIndicator = member("paymentIndicator");
    answer.chargeRefNumber = member("chargeRefNumber");
    // The published spelling of the header; HTTP names match without regard to case.
    for (const auto& [name, value] : response.headers)
        if (name.compare("X-CorrelationId", Qt::CaseInsensitive) == 0)
            answer.correlationId = QString::fromLatin1(value);
    return answer;
}

void submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  store::Receipts& receipts, core::Feedback& feedback, Receipt& receipt, bool declared,
                  const store::ObligationRow* obligation) {
    // No receipt of an earlier submission survives this one.
    receipt.clear();

    const bool chosen = obligation != nullptr;
    // The key exactly as the obligation gave it: the service wants "#001", not an encoded form.
    const QString key = chosen ? obligation->periodKey.value_or(QString()) : QString();

    using Company = const store::CompanyCursor&;
    using Clock = const core::Clock&;
    api::FrameCall call;
    call.operation = api::Operation::SubmitReturn;
    call.checks = {
        {QStringLiteral(
             "To submit the return you must tick the checkbox to state all information is correct"),
         [declared](Company, Clock) { return declared; }},
        api::companyReadable(QStringLiteral("No access token please authorise")),
        api::grantCurrent(),
        {SelectObligation, [chosen](Company, Clock) { return chosen; }},
        {SelectObligation, [&key](Company, Clock) { return !key.isEmpty(); }},
        // Only values the user saw on the tab are declared: a return loaded in this run and not yet
        // filed.
        {QStringLiteral("Load the VAT return before submitting"),
         [&pending](Company, Clock) { return pending.hasRow(); }},
    };
    const std::optional<store::ReturnValues> values = pending.values();
    // The authority's own rules, judged here so that a wrong cell is named before anything leaves.
    const QString figureProblem =
        values ? figureProblems(figuresOf(*values), cellsOf(company)).join(QLatin1Char('\n')) : QString();
    call.checks.push_back(
        {figureProblem, [&figureProblem](Company, Clock) { return figureProblem.isEmpty(); }});
    if (values)
        call.body = submissionBody(key, *values);

    // Kept before it leaves: a program stopped between the request and its answer leaves a row that
    // the next start resolves with the tax authority, instead of a filing nobody knows about.
    qint64 kept = 0;
    call.prepare = [&] {
        store::ReceiptRecord sending;
        sending.vrn = company.vrn();
        sending.companyName = company.name();
        sending.periodKey = key;
        sending.from = obligation->from.value_or(QDate());
        sending.to = obligation->to.value_or(QDate());
        sending.body = call.body;
        sending.values = *values;
        sending.sent = connection.clock.now();
        try {
            kept = receipts.recordSending(sending);
        } catch (const store::DbError& e) {
            throw store::DbError(QString::fromUtf8(e.what()) +
                                 QStringLiteral("\n\nThe VAT return was not sent: it could not be kept "
                                                "locally first."));
        }
    };

    const api::ResponsePart* response = api::runFrame(connection, company, feedback, call);
    if (!response) {
        // Refused with an answer: nothing was filed. Without one (no connection, a server error) the
        // outcome is unknown and the row waits to be resolved.
        const int status = api::lastAnswer(connection, api::Operation::SubmitReturn).status;
        if (kept != 0 && status >= 400 && status <= 499) {
            try {
                receipts.forgetRefused(kept);
            } catch (const store::DbError&) {
                // Left waiting, it is resolved with the tax authority later: nothing is lost.
            }
        }
        return;
    }

    // Accepted: the return is filed with the tax authority from here on.
    receipt.load(response->json);
    const store::ReceiptAnswer answer = receiptAnswer(*response);
    const QString processingDate = receipt.processingDate();
    const QString bundle = receipt.formBundleNumber();
    QString failure;
    try {
        // Bound values: a period key or receipt field holding any character (a NUL too) is stored as
        // it came.
        receipts.recordAccepted(kept, answer, pending, key);
    } catch (const store::DbError& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The loaded values are spent once the service has them: a second submission needs a new load.
    try {
        pending.refresh();
    } catch (const store::DbError&) {
        // The set is empty all the same; only re-reading its columns failed.
    }

    if (!failure.isEmpty()) {
        feedback.replace(QStringLiteral("VAT return filed: form bundle number ") + bundle +
                         QStringLiteral(", processing date ") + processingDate);
        feedback.showFailure();
        feedback.message(failure +
                         QStringLiteral("\n\nThe VAT return was filed with the tax authority but could "
                                        "not be recorded. Write down its form bundle number ") +
                         bundle + QStringLiteral(" and processing date ") + processingDate +
                         QLatin1Char('.') + receiptText(key, answer));
        return;
    }
    feedback.message(QStringLiteral("VAT return created"));
    feedback.replace(QStringLiteral("VAT return created bundle=") + core::sqlLiteral(bundle));
}

} // namespace returns
