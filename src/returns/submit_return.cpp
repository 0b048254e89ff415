#include "returns/submit_return.h"

#include "api/request_frame.h"
#include "core/text.h"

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

void submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  core::Feedback& feedback, Receipt& receipt, bool declared,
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
    if (values)
        call.body = submissionBody(key, *values);

    const api::ResponsePart* response = api::runFrame(connection, company, feedback, call);
    if (!response)
        return;

    // Accepted: the return is filed with the tax authority from here on.
    receipt.load(response->json);
    const QString processingDate = receipt.processingDate();
    const QString bundle = receipt.formBundleNumber();
    QString failure;
    try {
        // Bound values: a period key or receipt field holding any character (a NUL too) is stored as
        // it came.
        pending.markFiled(key, processingDate, bundle);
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
                         QLatin1Char('.'));
        return;
    }
    feedback.message(QStringLiteral("VAT return created"));
    feedback.replace(QStringLiteral("VAT return created bundle=") + core::sqlLiteral(bundle));
}

} // namespace returns
