#pragma once

#include "api/connection.h"
#include "core/clock.h"
#include "store/company_cursor.h"
#include "store/database.h"
#include "store/obligations_cache.h"
#include "store/pending_return.h"
#include "store/preferences.h"
#include "store/receipts.h"

namespace app {

/// What the application works on for the whole run: the database and the records the tabs show, the
/// clock, and the request side. Widgets read the company and the chosen obligation from here and pass
/// them to the actions, which see only what they are given.
struct Context {
    Context(store::Database& database, const core::Clock& runClock)
        : db(database)
        , clock(runClock)
        , connection{runClock} {
        connection.settings = &database.settings();
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    store::Database& db;
    const core::Clock& clock;
    api::Connection connection;
    /// The companies; the current company is its current row. Read once the database is open.
    store::CompanyCursor companies{db};
    /// The obligations cache and its two lists: the open obligations of the submit tab and the
    /// fulfilled ones of the history tab. Both follow the cache by themselves.
    store::ObligationsCache obligations{db};
    store::ObligationList openObligations{obligations, false};
    store::ObligationList fulfilledObligations{obligations, true};
    /// The pending return: only a row loaded in this run shows, until it is filed.
    store::PendingReturn pendingReturn{db};
    /// Every submission, kept from before it is sent; no load or refresh deletes one.
    store::Receipts receipts{db};
    /// The user's choices beside the database (HMRC Assist on or off, in English or Welsh).
    store::Preferences preferences{};
};

} // namespace app
