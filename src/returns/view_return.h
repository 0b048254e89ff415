#pragma once

#include "api/session.h"
#include "core/feedback.h"
#include "returns/answer_tables.h"

namespace returns {

/// "View Return": fetches the return filed for the fulfilled obligation selected in the history list
/// into the filed-return table. Nothing is stored.
void viewReturn(api::Session& session, core::Feedback& feedback, FiledReturn& filedReturn);

} // namespace returns
