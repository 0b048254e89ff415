#pragma once

#include "api/fraud_prevention.h"
#include "core/clock.h"
#include "store/company_cursor.h"
#include "store/database.h"

namespace api {

/// What every action works with: the database, the mode, the clock and the device values.
struct Session {
    store::Database& db;
    const core::Clock& clock;
    bool testMode = false; ///< true for the sandbox service; set once at start-up
    FraudValues fraud;
    store::CompanyCursor* companies = nullptr; ///< the current company is its current row
};

} // namespace api
