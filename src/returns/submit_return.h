#pragma once

#include "api/connection.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "store/receipts.h"

#include <QByteArray>
#include <QString>

namespace returns {

/// The request body of a submission, one line without blanks: periodKey as a JSON string, the five
/// amounts with exactly two decimals and a full stop, the four whole numbers, "finalised":true.
QByteArray submissionBody(const QString& periodKey, const store::ReturnValues& values);

/// "Submit VAT": files the pending return of the company for the obligation. The submission is kept in
/// `receipts` before it is sent; an accepted answer completes it there and marks the pending return row
/// filed, in one transaction. `declared`: the legal declaration is ticked; `obligation`: the open
/// obligation the user chose, nullptr when none is.
void submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  store::Receipts& receipts, core::Feedback& feedback, Receipt& receipt, bool declared,
                  const store::ObligationRow* obligation);

/// The answer's receipt parts: the body's members and the X-CorrelationId header, as they came.
store::ReceiptAnswer receiptAnswer(const api::ResponsePart& response);

} // namespace returns
