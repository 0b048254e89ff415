#pragma once

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "core/clock.h"
#include "store/company_cursor.h"
#include "store/database.h"

#include <QString>

#include <functional>

namespace api {

/// What every action works with: the database, the mode, the clock and the device values.
struct Session {
    store::Database& db;
    const core::Clock& clock;
    bool testMode = false; ///< true for the sandbox service; set once at start-up
    FraudValues fraud;
    store::CompanyCursor* companies = nullptr; ///< the current company is its current row
    Channels channels{};                       ///< the four request channels
    QString authCode{};                        ///< filled by the sign-in window's title handler
    /// Re-reads the open-obligations list after its table changed; set by the window that shows it.
    std::function<void()> refreshOpenObligations{};
};

} // namespace api
