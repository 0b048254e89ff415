#pragma once

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "core/clock.h"

namespace api {

/// The request side of the run: which service the requests go to, the four channels they go out on,
/// the fraud-prevention values sent with them and the clock their timestamps come from. What a
/// request is made for (the company, the obligation) is the action's to pass.
struct Connection {
    const core::Clock& clock;
    bool testMode = false; ///< true for the sandbox service; set once at start-up
    FraudValues fraud{};
    Channels channels{}; ///< the four request channels
};

} // namespace api
