#pragma once

#include "agents.h"
#include "assist.h"
#include "http_message.h"
#include "penalties.h"
#include "state.h"
#include "throttle.h"
#include "vat_api.h"
#include "vat_ledger.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

namespace sandbox {

/// How to answer a request: normally with `response`; with `drop` the connection is closed
/// without any answer. A transfer can also break after the status line and headers, which
/// announce the whole body: only the first `cutAfterBytes` bytes of the body are sent (always
/// fewer than all of them), then, after waiting `stallMs` or until the client gives up, the
/// connection is closed. With `gzip` the body goes gzip-encoded whatever the request accepts (and
/// a cut then falls in the encoded bytes).
struct Outcome {
    HttpResponse response;
    bool drop = false;
    std::optional<std::size_t> cutAfterBytes;
    int stallMs = 0;
    bool gzip = false;

    bool breaksTransfer() const { return cutAfterBytes || stallMs > 0; }
};

/// A one-shot fault armed through POST /__sandbox/fault: the next request that matches method and
/// path prefix (when given) waits delayMs, then is answered with status and body, or dropped: its
/// connection is closed without an answer (and so is an identical resend right after it). With
/// cutAfterBytes or stallMs the answer (the canned one, else the real one) breaks off after its
/// headers, as Outcome describes. With gzip the answer goes gzip-encoded.
struct Fault {
    std::optional<std::string> method;
    std::optional<std::string> pathPrefix;
    std::optional<int> status;
    std::string body;
    std::string contentType = "application/json";
    int delayMs = 0;
    bool drop = false;
    std::optional<std::size_t> cutAfterBytes;
    int stallMs = 0;
    bool gzip = false;
};

/// The tax authority's stand-in, independent of any transport: it takes a request as it arrived
/// and says how to answer it. Thread-safe.
class Sandbox {
public:
    explicit Sandbox(Settings settings, bool logToStderr = false);

    State& state() { return m_state; }
    VatApi& vat() { return m_vat; }
    const TestUser& defaultUser() const { return m_defaultUser; }
    /// The test agent the sandbox creates at start; no business has authorised it yet.
    const TestUser& defaultAgent() const { return m_defaultAgent; }
    /// Limits the VAT calls to `requests` within `window` (the service allows 3 a second); a call
    /// beyond is answered 429 MESSAGE_THROTTLED_OUT with Retry-After. Off at start.
    void throttle(int requests, std::chrono::seconds window);

    Outcome handle(const HttpRequest& request);
    /// Cuts short any fault delay in progress; later delays are skipped.
    void shutdown();
    bool stopping() const;

private:
    struct LoggedRequest {
        long long id = 0;
        HttpRequest request;
        /// When it arrived, on the sandbox's clock: the moment the throttle judged it by.
        State::Clock::time_point received;
        std::optional<json::Value> fraudVerdict;
        int status = 0;
        bool dropped = false;
        bool cutShort = false;
        bool throttled = false;
    };

    HttpResponse route(const HttpRequest& request);
    HttpResponse control(const HttpRequest& request);
    HttpResponse createTestUser(const HttpRequest& request);
    HttpResponse createTestAgent(const HttpRequest& request);
    HttpResponse armFault(const HttpRequest& request);
    HttpResponse setThrottle(const HttpRequest& request);
    HttpResponse setPenalties(const HttpRequest& request);
    json::Value requestsJson() const;
    std::optional<Fault> takeFault(const HttpRequest& request);
    bool isResendOfDropped(const HttpRequest& request);
    static HttpResponse cannedAnswer(const Fault& fault);
    /// Waits, unless the sandbox is shutting down; false when cut short.
    bool wait(int ms);

    State m_state;
    VatLedger m_ledger;
    PenaltyBook m_penalties;
    AssistReports m_assist;
    VatApi m_vat;
    AgentAuthorisations m_agents;
    TestUser m_defaultUser;
    TestUser m_defaultAgent;
    const bool m_logToStderr;
    /// The sandbox's clock when it started: the log gives each arrival from here.
    const State::Clock::time_point m_started;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    long long m_nextId = 1;
    std::vector<LoggedRequest> m_log;
    std::vector<Fault> m_faults;
    Throttle m_throttle;
    /// The last request dropped, so that a client library's own immediate resend of the same
    /// request is dropped as well.
    struct Dropped {
        std::string method, path, query, body;
        State::Clock::time_point until;
    };
    std::optional<Dropped> m_dropped;
};

} // namespace sandbox
