#pragma once

#include "api/connection.h"
#include "api/request_frame.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "store/receipts.h"

#include <QByteArray>
#include <QString>

namespace returns {

class AssistState;

/// The request body of a submission, one line without blanks: periodKey as a JSON string, the five
/// amounts with exactly two decimals and a full stop, the four whole numbers, "finalised":true.
QByteArray submissionBody(const QString& periodKey, const store::ReturnValues& values);

/// How "Submit VAT" tells an answer that filed nothing: a refusal's status line in a message box, then
/// on the panel in red the answer's reason (a business rejection's own) and each fault it names in the
/// return; a request without an answer in a message box and on the panel in red.
void tellSubmitFailure(core::Feedback& feedback, const api::FrameResult& result);

/// "Submit VAT": files the pending return of the company for the obligation. A period already filed from
/// here, or sent and not yet settled, is not sent again. Once every check passes the user confirms the
/// company, the period and the net VAT (a nil return as such). The submission is kept in `receipts`
/// before it is sent; an accepted answer completes it there and marks the pending return row filed, in
/// one transaction, and the period leaves `openObligations` when given. `declared`: the legal
/// declaration is ticked; `obligation`: the open obligation the user chose, nullptr when none is. The
/// receipt keeps HMRC Assist's report from `assist` when one was shown for these figures and this
/// period; nothing else of it bears on the submission. True when the tax authority accepted the return.
bool submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  store::Receipts& receipts, core::Feedback& feedback, Receipt& receipt, bool declared,
                  const store::ObligationRow* obligation, store::ObligationsCache* openObligations = nullptr,
                  const AssistState* assist = nullptr);

/// The answer's receipt parts: the body's members in their published form (processingDate an ISO
/// moment, formBundleNumber 12 digits, paymentIndicator DD or BANK, chargeRefNumber up to 20 letters
/// and digits) and the X-CorrelationId header (up to 40 letters, digits and dashes); a member in
/// another form is left empty. `complete`, when given, tells whether the receipt is whole: both
/// required members there and every member present in its form.
store::ReceiptAnswer receiptAnswer(const api::ResponsePart& response, bool* complete = nullptr);

} // namespace returns
