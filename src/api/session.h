#pragma once

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "core/clock.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"

#include <QString>

namespace api {

/// What every action works with: the database, the mode, the clock, the device values and the record
/// sets that live for the whole run.
struct Session {
    store::Database& db;
    const core::Clock& clock;
    bool testMode = false; ///< true for the sandbox service; set once at start-up
    FraudValues fraud;
    store::CompanyCursor* companies = nullptr; ///< the current company is its current row
    Channels channels{};                       ///< the four request channels
    QString authCode{};                        ///< filled by the sign-in window's title handler
    /// The obligations cache and its two lists: the open obligations of the submit tab and the
    /// fulfilled ones of the history tab. Both follow the cache by themselves.
    store::ObligationsCache obligations{db};
    store::ObligationList openObligations{obligations, false};
    store::ObligationList fulfilledObligations{obligations, true};
    /// The pending return: only a row loaded in this run shows, until it is filed.
    store::PendingReturn pendingReturn{db};
};

} // namespace api
