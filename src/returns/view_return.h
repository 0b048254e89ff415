#pragma once

#include "api/connection.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"

namespace returns {

/// "View Return": fetches the company's return filed for the fulfilled obligation into the
/// filed-return table; `obligation` is the one the user chose, nullptr when none is. Nothing is stored.
void viewReturn(api::Connection& connection, store::CompanyCursor& company, core::Feedback& feedback,
                FiledReturn& filedReturn, const store::ObligationRow* obligation);

} // namespace returns
