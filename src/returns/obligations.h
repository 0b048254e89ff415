#pragma once

#include "api/connection.h"
#include "api/request_frame.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"

#include <QDate>
#include <QString>

#include <stdexcept>

namespace returns {

/// The failure of an answer to obligations without their list.
inline constexpr const char* NoObligationsList = "The tax authority's answer holds no list of obligations.";

/// A text that dateOfAnswer cannot read as a date; what() is the text shown after "Error ".
class ConversionError final : public std::runtime_error {
public:
    explicit ConversionError(const QString& text)
        : std::runtime_error(text.toStdString()) {}
};

/// The date a "yyyy-mm-dd" text denotes (year, month and day separated by "-"). Throws
/// ConversionError for any other text.
QDate dateOfAnswer(const QString& text);

/// Maps row `row` of the answer table into `out`, in the order status, periodKey, start, end, due and,
/// for fulfilled obligations, received. A date member is cut to its first ten characters and read by
/// dateOfAnswer; an empty or missing one leaves its column empty. Throws ConversionError at the first member
/// that cannot be taken, leaving in `out` what was assigned before it.
void mapObligation(const ObligationRows& answer, int row, bool withReceived, store::ObligationRow& out);

/// How "Obligations" tells an answer it cannot use: a refusal's status line in a message box and the
/// answer's message, when it has one, alone on the panel in red; a request without an answer in a
/// message box only.
void tellOpenObligationsFailure(core::Feedback& feedback, const api::FrameResult& result);

/// Row `row` of the answer table as mapObligation reads it, without the date received, each member on
/// its own: a date that cannot be read is left empty and the others are still read. For the deadlines,
/// which pass over what they cannot read instead of reporting it.
store::ObligationRow readableObligation(const ObligationRows& answer, int row);

/// "Obligations": lists the company's open obligations into the obligations cache.
void listOpenObligations(api::Connection& connection, store::CompanyCursor& company,
                         store::ObligationsCache& obligations, core::Feedback& feedback,
                         ObligationRows& obligationRows);

/// "History": lists the company's fulfilled obligations between the two dates into the obligations
/// cache.
void listReturnHistory(api::Connection& connection, store::CompanyCursor& company,
                       store::ObligationsCache& obligations, core::Feedback& feedback,
                       ObligationRows& obligationRows, const QDate& start, const QDate& end);

} // namespace returns
