#pragma once

#include "api/connection.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"

#include <QByteArray>
#include <QString>

namespace returns {

/// The request body of a submission, one line without blanks: periodKey as a JSON string, the five
/// amounts with exactly two decimals and a full stop, the four whole numbers, "finalised":true.
QByteArray submissionBody(const QString& periodKey, const store::ReturnValues& values);

/// "Submit VAT": files the pending return of the company for the obligation and records the receipt on
/// the pending return row. `declared`: the legal declaration is ticked; `obligation`: the open
/// obligation the user chose, nullptr when none is.
void submitReturn(api::Connection& connection, store::CompanyCursor& company, store::PendingReturn& pending,
                  core::Feedback& feedback, Receipt& receipt, bool declared,
                  const store::ObligationRow* obligation);

} // namespace returns
