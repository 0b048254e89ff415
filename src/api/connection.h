#pragma once

#include "api/channel.h"
#include "api/fraud_prevention.h"
#include "core/clock.h"
#include "store/database.h"

#include <deque>
#include <functional>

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

/// Keeps a batch of requests within the tax authority's limit: a request goes out only `windowMs`
/// after the request `count` places before it has ended, and a request refused as too many (429) is
/// sent again after the seconds its Retry-After asks (one second when it names none), a few times at
/// most. Counting from the end of the earlier request, not from its start, holds however long a request
/// takes to arrive: that one had arrived before it ended, this one arrives after it starts, so the
/// service never sees more than `count` within its window.
class RatePacer final : public RequestPacing {
public:
    /// A steady clock in milliseconds, and a wait of that many milliseconds (the program keeps its
    /// window answering while it waits).
    using Now = std::function<qint64()>;
    using Wait = std::function<void(qint64 ms)>;

    /// The service allows 3 requests a second; the margin covers a clock that counts in coarser steps.
    static constexpr int DefaultCount = 3;
    static constexpr qint64 DefaultWindowMs = 1000 + 20;
    static constexpr int MaxRetries = 5;

    RatePacer(Now now, Wait wait, int count = DefaultCount, qint64 windowMs = DefaultWindowMs);
    /// The service's limit on a steady clock of its own, waiting in a local event loop: the program
    /// keeps repainting and answering (a progress window's "Cancel") while a request waits its turn.
    static RatePacer answering();

    void waitTurn() override;
    void ended() override;
    bool retryThrottled(const ResponsePart& response) override;

    /// Milliseconds an answer's Retry-After asks for: whole seconds, at least one, at most a minute.
    static qint64 retryAfterMs(const ResponsePart& response);
    /// Requests refused as too many so far.
    int throttled() const { return m_throttled; }

private:
    void waitUntil(qint64 due);

    Now m_now;
    Wait m_wait;
    int m_count;
    qint64 m_windowMs;
    std::deque<qint64> m_ended; ///< when the last `count` requests ended, oldest first
    int m_throttled = 0;
    int m_retriesInARow = 0; ///< tries of the request now going out
    bool m_retrying = false;
};

} // namespace api
