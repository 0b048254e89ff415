#pragma once

#include "api/connection.h"
#include "api/request_frame.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"

namespace returns {

/// How "View Return" tells an answer it cannot use: a refusal's status line in a message box and the
/// answer's message on the panel in red, or "Vat return not found" without one; a request without an
/// answer in a message box and on the panel.
void tellViewFailure(core::Feedback& feedback, const api::FrameResult& result);

/// "View Return": fetches the company's return filed for the fulfilled obligation into the
/// filed-return table; `obligation` is the one the user chose, nullptr when none is. Nothing is stored.
void viewReturn(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                FiledReturn& filedReturn, const store::ObligationRow* obligation);

} // namespace returns
