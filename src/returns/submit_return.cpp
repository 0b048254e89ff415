#include "returns/submit_return.h"

#include "api/request_frame.h"
#include "core/text.h"
#include "returns/assist.h"
#include "returns/figure_checks.h"
#include "returns/figure_links.h"
#include "store/agents.h"

#include <QDateTime>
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

bool isAsciiAlphanumeric(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

/// Text of `least` to `most` ASCII digits, or letters and digits when `letters`.
bool isAsciiText(const QString& text, qsizetype least, qsizetype most, bool letters) {
    if (text.size() < least || text.size() > most)
        return false;
    for (const QChar c : text)
        if (letters ? !isAsciiAlphanumeric(c) : !(c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            return false;
    return true;
}

QString dayText(const std::optional<QDate>& date) {
    return date ? date->toString(QStringLiteral("dd-MM-yyyy")) : QStringLiteral("(no date)");
}

QString periodText(const store::ObligationRow& obligation) {
    return dayText(obligation.from) + QStringLiteral(" to ") + dayText(obligation.to);
}

QString momentText(const QDateTime& when) {
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("dd-MM-yyyy HH:mm")) : QString();
}

/// Why the period may not be submitted again; empty when nothing of it is kept as filed or waiting.
QString submittedBefore(const std::optional<store::ReceiptRecord>& earlier,
                        const store::ObligationRow& obligation) {
    if (!earlier)
        return QString();
    if (earlier->status == store::ReceiptStatus::Filed) {
        QString text = QStringLiteral("The VAT return for ") + periodText(obligation) +
                       QStringLiteral(" was already filed");
        if (earlier->sent.isValid())
            text += QStringLiteral(" on ") + momentText(earlier->sent);
        if (!earlier->answer.formBundleNumber.isEmpty())
            text +=
                QStringLiteral(" (form bundle number ") + earlier->answer.formBundleNumber + QLatin1Char(')');
        return text + QStringLiteral(", so nothing was sent. A period is filed once: a mistake in a filed "
                                     "return is corrected in a later return or reported to the tax "
                                     "authority.");
    }
    return QStringLiteral("A VAT return for ") + periodText(obligation) + QStringLiteral(" was sent on ") +
           momentText(earlier->sent) +
           QStringLiteral(" and whether the tax authority holds it is not settled yet, so nothing was sent. "
                          "Press \"History\" on the \"VAT return history\" tab to settle it first.");
}

/// The question asked before the figures leave: who, which period, and what the return comes to.
QString confirmationText(const store::CompanyCursor& company, const store::ObligationRow& obligation,
                         const store::ReturnValues& values) {
    const QString who = (company.name().isEmpty() ? QStringLiteral("the company") : company.name()) +
                        QStringLiteral(" (VRN ") + company.vrn() + QLatin1Char(')');
    const QString period = periodText(obligation);
    const bool nil = values == store::ReturnValues{};
    if (nil)
        return QStringLiteral("This is a nil return: all nine boxes are 0.\n\nSubmit a nil VAT return of ") +
               who + QStringLiteral(" for ") + period +
               QStringLiteral("? Send it only if the business had no sales, purchases or VAT in the period.");
    const core::Amount net = values.amounts.at(4);
    QString owed;
    if (net == core::Amount())
        owed = QStringLiteral("No net VAT is due either way (box 5 is 0.00).");
    else if (values.amounts.at(3) > values.amounts.at(2))
        owed = QStringLiteral("Net VAT to be repaid to the business (box 5): ") + QChar(0x00A3) +
               core::moneyText(net) + QLatin1Char('.');
    else
        owed = QStringLiteral("Net VAT payable to the tax authority (box 5): ") + QChar(0x00A3) +
               core::moneyText(net) + QLatin1Char('.');
    return QStringLiteral("Submit the VAT return of ") + who + QStringLiteral(" for ") + period +
           QStringLiteral("?\n\n") + owed;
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

store::ReceiptAnswer receiptAnswer(const api::ResponsePart& response, bool* complete) {
    const QJsonObject body = response.json.object();
    bool inForm = true;
    // A member in its published form as text; empty, and the receipt not in form, otherwise.
    const auto member = [&body, &inForm](const char* name, bool required, const auto& valid) {
        const QJsonValue value = body.value(QLatin1String(name));
        if (value.isUndefined() || value.isNull()) {
            inForm = inForm && !required;
            return QString();
        }
        const QString text = value.isString() ? value.toString() : QString();
        if (!valid(text)) {
            inForm = false;
            return QString();
        }
        return text;
    };
    store::ReceiptAnswer answer;
    answer.processingDate = member("processingDate", true, [](const QString& text) {
        return text.size() <= 30 && QDateTime::fromString(text, Qt::ISODateWithMs).isValid();
    });
    answer.formBundleNumber = member("formBundleNumber", true,
                                     [](const QString& text) { return isAsciiText(text, 12, 12, false); });
    answer.paymentIndicator = member("paymentIndicator", false, [](const QString& text) {
        return text == QLatin1String("DD") || text == QLatin1String("BANK");
    });
    answer.chargeRefNumber =
        member("chargeRefNumber", false, [](const QString& text) { return isAsciiText(text, 1, 20, true); });
    // The published spelling of the header; HTTP names match without regard to case. Kept only in a
    // form that fits its column: it identifies the answer, it is not part of the receipt.
    for (const auto& [name, value] : response.headers)
        if (name.compare("X-CorrelationId", Qt::CaseInsensitive) == 0) {
            const QString id = QString::fromLatin1(value);
            bool fits = id.size() <= 40;
            for (const QChar c : id)
                fits = fits && (isAsciiAlphanumeric(c) || c == QLatin1Char('-'));
            if (fits)
                answer.correlationId = id;
        }
    if (complete)
        *complete = inForm;
    return answer;
}

void tellSubmitFailure(core::Feedback& feedback, const api::FrameResult& result) {
    if (result.outcome == api::Outcome::NoAnswer) {
        feedback.message(result.plainMessage());
        feedback.replace(result.reason);
        feedback.showFailure();
        return;
    }
    if (result.outcome != api::Outcome::Refused) {
        api::tellFailure(feedback, result);
        return;
    }
    feedback.message(result.plainMessage());
    if (!result.answer.hasJson())
        return;
    // A business rejection names its reason in the first element of "errors".
    std::optional<QString> text = result.answer.message();
    if (result.answer.status == 403)
        if (std::optional<QString> reason = result.firstErrorMessage())
            text = std::move(reason);
    // An answer that names no reason still says what happened.
    feedback.replace(text.value_or(result.statusLine()));
    // Below it, what the service faults in the return (which box, which cross-check), so that the user
    // can mend the workbook; a business rejection has already said its one reason.
    if (result.answer.status != 403)
        for (const QString& line : result.errorLines())
            feedback.addLine(line);
    feedback.showFailure();
}

bool submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  store::Receipts& receipts, core::Feedback& feedback, Receipt& receipt, bool declared,
                  const store::ObligationRow* obligation, store::ObligationsCache* openObligations,
                  const AssistState* assist) {
    // No receipt of an earlier submission survives this one.
    receipt.clear();
    // A copy: the list the obligation stands in is read again once the filed period leaves it.
    const std::optional<store::ObligationRow> chosenRow =
        obligation ? std::optional<store::ObligationRow>(*obligation) : std::nullopt;
    obligation = chosenRow ? &*chosenRow : nullptr;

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
    };
    // Only values the user saw on the tab are declared: a return loaded in this run and not yet filed.
    call.checks.push_back({QStringLiteral("Load the VAT return before submitting"),
                           [&pending](Company, Clock) { return pending.hasRow(); }});
    // A period is filed once: one already filed from here, or sent and not yet settled, is not sent
    // again (the tax authority would refuse a duplicate, or file it twice where the first was lost).
    const QString before = chosen && !key.isEmpty()
                               ? submittedBefore(receipts.submitted(company.vrn(), key), *obligation)
                               : QString();
    call.checks.push_back({before, [&before](Company, Clock) { return before.isEmpty(); }});
    const std::optional<store::ReturnValues> values = pending.values();
    const store::FigureLinks links = pending.links();
    // The authority's own rules, judged here so that a wrong cell is named before anything leaves.
    const QString figureProblem =
        values ? figureProblems(figuresOf(*values), cellsOf(company), links).join(QLatin1Char('\n'))
               : QString();
    call.checks.push_back(
        {figureProblem, [&figureProblem](Company, Clock) { return figureProblem.isEmpty(); }});
    // The figures travel from the records without retyping: a workbook changed on disk since they were
    // read sends nothing until they are read again.
    const QString changedWorkbook = values ? changedWorkbookProblem(links) : QString();
    call.checks.push_back(
        {changedWorkbook, [&changedWorkbook](Company, Clock) { return changedWorkbook.isEmpty(); }});
    if (values)
        call.body = submissionBody(key, *values);
    // The declaration is the legal step; this is the "are you sure" that names what is being filed, and
    // first which figures are not the workbook's as saved.
    call.confirm = [&] {
        const QString edited = editedFiguresWarning(links);
        const QString question = confirmationText(company, *obligation, *values);
        return feedback.confirm(edited.isEmpty() ? question : edited + QStringLiteral("\n\n") + question);
    };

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
        sending.links = links;
        if (const qint64 agentId = company.agentId()) {
            if (const std::optional<store::Agent> agent = store::findAgent(company.database(), agentId)) {
                sending.agentName = agent->name;
                sending.agentArn = agent->arn;
            }
        }
        if (assist)
            sending.assist = assist->recordFor(key, *values);
        sending.sent = connection.clock.now();
        try {
            kept = receipts.recordSending(sending);
        } catch (const store::DbError& e) {
            throw store::DbError(QString::fromUtf8(e.what()) +
                                 QStringLiteral("\n\nThe VAT return was not sent: it could not be kept "
                                                "locally first."));
        }
    };

    const api::FrameResult result = api::runFrame(connection, company, feedback, call);
    if (!result.answered())
        tellSubmitFailure(feedback, result);
    if (!result.answered() && kept == 0)
        return false;
    if (!result.answered()) {
        // Refused with an answer, or refused before it left: nothing was filed. Without an answer (no
        // connection, a server error) the outcome is unknown and the row waits to be resolved.
        const int status = result.answer.status;
        if (kept != 0 && ((status >= 400 && status <= 499) || result.outcome == api::Outcome::NotSent)) {
            try {
                receipts.forgetRefused(kept);
            } catch (const store::DbError&) {
                // Left waiting, it is resolved with the tax authority later: nothing is lost.
            }
        }
        return false;
    }

    // Accepted: the return is filed with the tax authority from here on, and the period is no
    // longer open.
    if (openObligations) {
        try {
            openObligations->removePeriod(key);
        } catch (const store::DbError&) {
            // The list is only a cache of the last listing; the kept receipt stops a second filing.
        }
    }
    bool complete = false;
    const store::ReceiptAnswer answer = receiptAnswer(result.answer, &complete);
    if (!complete) {
        // Nothing of an answer out of its published form is stored or shown as a receipt: the receipt
        // is asked for by viewing the return, as for a submission whose answer was lost.
        QString failure;
        try {
            receipts.recordAcceptedWithoutReceipt(kept, answer.correlationId, pending, key);
        } catch (const std::exception& e) {
            failure =
                QStringLiteral(" It could not be recorded as filed here (") + QString::fromUtf8(e.what()) +
                QStringLiteral("); the kept submission is settled with the tax authority all the same.");
        }
        try {
            pending.refresh();
        } catch (const store::DbError&) {
        }
        feedback.replace(QStringLiteral("VAT return accepted; its receipt is not known yet"));
        feedback.message(QStringLiteral("The tax authority accepted the VAT return for ") +
                         periodText(*obligation) +
                         QStringLiteral(", but its answer held no receipt (processing date and form bundle "
                                        "number). Do not submit it again: the receipt is asked for with the "
                                        "tax authority at the next start and when you press \"History\".") +
                         failure);
        return true;
    }
    receipt.load(answer);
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
        return true;
    }
    feedback.message(QStringLiteral("VAT return created"));
    feedback.replace(QStringLiteral("VAT return created bundle=") + core::sqlLiteral(bundle));
    return true;
}

} // namespace returns
