#pragma once

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "core/clock.h"
#include "store/database.h"

namespace api {

/// How a batch of requests keeps to the tax authority's rate limit. Single actions have none: they
/// send at once and report a refusal like any other failure.
class RequestPacing {
public:
    virtual ~RequestPacing() = default;
    /// Returns when the next request may go out.
    virtual void waitTurn() = 0;
    /// The request that went out has ended (answered, or failed while sending).
    virtual void ended() = 0;
    /// The request was refused as too many (429): true to send it again, after having waited as
    /// the answer asks.
    virtual bool retryThrottled(const ResponsePart& response) = 0;
};

/// The request side of the run: which service the requests go to, the four channels they go out on,
/// the fraud-prevention values sent with them and the clock their timestamps come from. What a
/// request is made for (the company, the obligation) is the action's to pass.
struct Connection {
    const core::Clock& clock;
    bool testMode = false; ///< true for the sandbox service; set once at start-up
    FraudValues fraud{};
    Channels channels{}; ///< the four request channels
    /// The settings row of the mode, whose client id and secret renew an expired grant; without it
    /// a grant is never renewed.
    const store::SettingsRecordSet* settings = nullptr;
    /// Set while a batch runs; every request then waits its turn and a throttled one is retried.
    RequestPacing* pacing = nullptr;
    /// The API base address every request goes to, decided once at start-up with the mode
    /// (configuredServiceAddress); empty sends nothing.
    QString baseUrl{};
};

/// Paces the connection's requests by `pacing` while it lives; the pacing before comes back after.
class PacingScope final {
public:
    PacingScope(Connection& connection, RequestPacing& pacing)
        : m_connection(connection)
        , m_before(connection.pacing) {
        connection.pacing = &pacing;
    }
    ~PacingScope() { m_connection.pacing = m_before; }
    PacingScope(const PacingScope&) = delete;
    PacingScope& operator=(const PacingScope&) = delete;

private:
    Connection& m_connection;
    RequestPacing* m_before;
};

/// Sends the channel's request, paced when the connection has a pacing. Throws as Channel::send.
const ResponsePart& sendPaced(Connection& connection, Channel& channel);

} // namespace api
