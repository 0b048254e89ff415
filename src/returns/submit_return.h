#pragma once

#include "api/session.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/pending_return.h"

#include <QByteArray>
#include <QString>

namespace returns {

/// The request body of a submission, one line without blanks: periodKey as a JSON string, the five
/// amounts with exactly two decimals and a full stop, the four whole numbers, "finalised":true.
QByteArray submissionBody(const QString& periodKey, const store::ReturnValues& values);

/// "Submit VAT": files the pending return for the obligation selected in the open-obligations list and
/// records the receipt on the pending return row. `declared`: the legal declaration is ticked.
void submitReturn(api::Session& session, core::Feedback& feedback, Receipt& receipt, bool declared);

} // namespace returns
