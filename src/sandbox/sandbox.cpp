/*
 * Turns each incoming request into an Outcome without touching any transport, so a server layer
 * only has to carry out the answer, drop, cut or stall it is given. Paths under /__sandbox/ go to
 * control() and are neither logged nor throttled. Every other request is logged under m_mutex and
 * may be throttled or meet an armed one-shot Fault. If neither applies, route() sends it to the
 * VAT, agent, OAuth or test-user handlers. The log, the fault list, the throttle and the
 * remembered dropped request all share m_mutex, which is never held while a handler runs or a
 * delay waits.
 */
#include "sandbox.h"

#include "fraud_headers.h"
#include "oauth.h"
#include "vat_endpoints.h"

#include <cstdio>

namespace sandbox {

namespace {
// Matched against the start of the path, and its size is cut off in control() to get the command
// name, so it must keep its trailing slash.
constexpr std::string_view controlPrefix = "/__sandbox/";
/// A client library may quietly resend a request whose connection closed without an answer (Qt
/// does, once); such a resend of a dropped request, arriving within this time, is dropped too so
/// that the client does see the failure.
constexpr std::chrono::seconds resendWindow{1};

HttpResponse invalidRequest(std::string_view message) {
    return HttpResponse::error(400, "INVALID_REQUEST", message);
}

HttpResponse throttledOut(std::chrono::seconds retryAfter) {
    HttpResponse r =
        HttpResponse::error(429, "MESSAGE_THROTTLED_OUT",
                            "The request for the API is throttled as you have exceeded your quota.");
    r.headers.emplace_back("Retry-After", std::to_string(retryAfter.count()));
    return r;
}

HttpResponse notFound() {
    return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                               "A resource with the name in the request can not be found in the API");
}
} // namespace

// Members are built in their declaration order, so m_state exists before m_vat and m_agents
// receive it. The default user is created before the default agent, which makes them the first
// business and first agent that State records.
Sandbox::Sandbox(Settings settings, bool logToStderr)
    : m_state(std::move(settings))
    , m_vat(m_state)
    , m_agents(m_state)
    , m_defaultUser(m_state.createUser())
    , m_defaultAgent(m_state.createAgent())
    , m_logToStderr(logToStderr)
    , m_started(m_state.now()) {
    // The endpoints are registered only after every member they are handed has been constructed.
    addVatEndpoints(m_vat, m_state, m_ledger, m_penalties);
    addAssistEndpoints(m_vat, m_state, m_assist);
}

// Takes m_mutex itself, so setThrottle calls it without holding the lock.
void Sandbox::throttle(int requests, std::chrono::seconds window) {
    std::lock_guard lock(m_mutex);
    m_throttle.set(requests, window);
}

// The flag is set under the lock before notifying, so a wait() that is just checking its predicate
// cannot miss the change and sleep out its full delay.
void Sandbox::shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
}

bool Sandbox::stopping() const {
    std::lock_guard lock(m_mutex);
    return m_stopping;
}

// Gives true only when the full delay passed. The predicate makes spurious wakeups harmless and
// returns false at once if shutdown already happened.
bool Sandbox::wait(int ms) {
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

// The work runs in three phases: log the arrival under the lock, answer it without the lock, then
// fill in the logged entry under the lock again. Keeping handlers outside the lock means a slow or
// delayed request never blocks other requests or the control calls.
Outcome Sandbox::handle(const HttpRequest& request) {
    if (startsWith(request.path, controlPrefix))
        return {control(request), false, std::nullopt, 0};

    long long id = 0;
    std::optional<std::chrono::seconds> throttled;
    {
        std::lock_guard lock(m_mutex);
        id = m_nextId++;
        LoggedRequest entry;
        entry.id = id;
        entry.request = request;
        entry.received = m_state.now();
        // Only API calls get a fraud-header verdict and count against the throttle. OAuth and
        // test-user calls are logged without either.
        if (VatApi::handles(request.path) || AgentAuthorisations::isApiCall(request.path)) {
            entry.fraudVerdict = fraud::validate(request.headers).toJson();
            // Judged under the same lock as the arrival is logged, so that the log's order and
            // moments are the ones the throttle saw.
            throttled = m_throttle.refusal(entry.received);
            entry.throttled = throttled.has_value();
        }
        m_log.push_back(std::move(entry));
    }

    Outcome outcome;
    // The service's gateway refuses a throttled call before anything else sees it.
    const std::optional<Fault> fault = throttled ? std::nullopt : takeFault(request);
    // A matching fault decides dropping by its own drop flag. Without a fault, an identical resend
    // inside the window is dropped as well.
    outcome.drop = !throttled && (fault ? fault->drop : isResendOfDropped(request));
    // With drop and a delay together, the wait still happens first, so the client sees a pause and
    // then a closed connection.
    if (fault && fault->delayMs > 0 && !wait(fault->delayMs))
        outcome.drop = true; // shutting down
    if (throttled) {
        outcome.response = throttledOut(*throttled);
    } else if (!outcome.drop) {
        // A fault without a status still goes through route(), so its delay, cut, stall or gzip
        // applies to the real answer.
        outcome.response = fault && fault->status ? cannedAnswer(*fault) : route(request);
        if (fault) {
            outcome.cutAfterBytes = fault->cutAfterBytes;
            outcome.stallMs = fault->stallMs;
            outcome.gzip = fault->gzip;
        }
    }

    {
        // The entry is looked up by id from the newest end, because other requests may have been
        // logged meanwhile. If the log was cleared through DELETE /__sandbox/requests in between,
        // the entry is gone and nothing is updated.
        std::lock_guard lock(m_mutex);
        for (auto it = m_log.rbegin(); it != m_log.rend(); ++it)
            if (it->id == id) {
                // A dropped request keeps status 0, which requestsJson reports as null.
                it->status = outcome.drop ? 0 : outcome.response.status;
                it->dropped = outcome.drop;
                it->cutShort = outcome.breaksTransfer();
                break;
            }
        // The resend window runs on State::Clock directly rather than through m_state. Each drop
        // replaces the previous one, so only the latest dropped request is ever matched.
        if (outcome.drop)
            m_dropped = Dropped{request.method, request.path, request.query, request.body,
                                State::Clock::now() + resendWindow};
    }
    if (m_logToStderr) {
        const std::string status = outcome.drop ? "dropped" : std::to_string(outcome.response.status);
        // Method and target go through logEscape before being printed, so request text cannot add
        // its own lines to stderr.
        const std::string target = request.query.empty() ? request.path : request.path + '?' + request.query;
        std::fprintf(stderr, "%s %s -> %s\n", logEscape(request.method).c_str(), logEscape(target).c_str(),
                     status.c_str());
    }
    return outcome;
}

bool Sandbox::isResendOfDropped(const HttpRequest& request) {
    std::lock_guard lock(m_mutex);
    // An expired memory is ignored but not cleared; the next drop or takeFault replaces it.
    if (!m_dropped || m_dropped->until <= State::Clock::now())
        return false;
    return m_dropped->method == request.method && m_dropped->path == request.path &&
           m_dropped->query == request.query && m_dropped->body == request.body;
}

// An empty body gets an empty content type, so no Content-Type is announced for a body that is not
// there.
HttpResponse Sandbox::cannedAnswer(const Fault& fault) {
    HttpResponse r;
    r.status = *fault.status;
    r.body = fault.body;
    r.contentType = fault.body.empty() ? "" : fault.contentType;
    return r;
}

// Faults are tried in the order they were armed, and the first match is removed, which makes each
// fault one-shot. A fault with neither method nor pathPrefix matches any non-control request.
std::optional<Fault> Sandbox::takeFault(const HttpRequest& request) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (it->method && !equalsIgnoreCase(*it->method, request.method))
            continue;
        if (it->pathPrefix && !startsWith(request.path, *it->pathPrefix))
            continue;
        Fault f = *it;
        m_faults.erase(it);
        m_dropped.reset();
        return f;
    }
    return std::nullopt;
}

HttpResponse Sandbox::route(const HttpRequest& request) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    // HEAD is accepted wherever GET is, but only for the OAuth authorize page and the fraud-header
    // check. VAT and agent paths are handed over whatever their method.
    const bool get = m == "GET" || m == "HEAD";
    if (VatApi::handles(p))
        return m_vat.handle(request);
    if (AgentAuthorisations::handles(p))
        return m_agents.handle(request);
    if (get && p == "/oauth/authorize")
        return oauth::authorize(m_state, request);
    if (m == "POST" && p == "/oauth/sign-in")
        return oauth::signIn(m_state, request);
    if (m == "POST" && p == "/oauth/grant")
        return oauth::grant(m_state, request);
    if (m == "POST" && p == "/oauth/token")
        return oauth::token(m_state, request);
    if (m == "POST" && p == "/create-test-user/organisations")
        return createTestUser(request);
    if (m == "POST" && p == "/create-test-user/agents")
        return createTestAgent(request);
    if (get && p == "/test/fraud-prevention-headers/validate")
        return HttpResponse::json(200, fraud::validate(request.headers).toJson());
    return notFound();
}

// Every element of serviceNames must be a string, and one of them must be "mtd-vat". For example,
// ["mtd-vat", 3] is refused even though mtd-vat is present.
HttpResponse Sandbox::createTestUser(const HttpRequest& request) {
    std::string error;
    const std::optional<json::Value> body = json::parse(request.body, &error);
    if (!body)
        return invalidRequest("The body is not valid JSON: " + error);
    const json::Value* services = json::find(*body, "serviceNames");
    if (!services || !services->is_array())
        return invalidRequest("serviceNames must be an array of service names");
    bool vat = false;
    for (const json::Value& s : *services) {
        if (!s.is_string())
            return invalidRequest("serviceNames must be an array of service names");
        vat = vat || s.get_ref<const std::string&>() == "mtd-vat";
    }
    if (!vat)
        return invalidRequest("This sandbox creates organisations for the mtd-vat service only");

    const TestUser u = m_state.createUser();
    // Every created organisation is given this same address. Only the generated user data differs
    // between calls.
    const json::Value address = {
        {"line1", "12 Market Street"}, {"line2", "Lancaster"}, {"postcode", "LA1 1AA"}};
    return HttpResponse::json(201,
                              {{"userId", u.userId},
                               {"password", u.password},
                               {"userFullName", u.userFullName},
                               {"emailAddress", u.emailAddress},
                               {"organisationDetails", {{"name", u.organisationName}, {"address", address}}},
                               {"vrn", u.vrn},
                               {"vatRegistrationDate", u.registrationDate}});
}

// This check is looser than createTestUser's. Non-string elements, or a missing or non-array
// serviceNames, are simply skipped, and the only requirement is that some element equals
// "agent-services".
HttpResponse Sandbox::createTestAgent(const HttpRequest& request) {
    std::string error;
    const std::optional<json::Value> body = json::parse(request.body, &error);
    if (!body)
        return invalidRequest("The body is not valid JSON: " + error);
    const json::Value* services = json::find(*body, "serviceNames");
    bool agentServices = false;
    if (services && services->is_array())
        for (const json::Value& s : *services)
            agentServices =
                agentServices || (s.is_string() && s.get_ref<const std::string&>() == "agent-services");
    if (!agentServices)
        return invalidRequest("serviceNames must be an array of service names with agent-services");
    const TestUser a = m_state.createAgent();
    return HttpResponse::json(201, {{"userId", a.userId},
                                    {"password", a.password},
                                    {"userFullName", a.userFullName},
                                    {"emailAddress", a.emailAddress},
                                    {"agentServicesAccountNumber", a.arn}});
}

// The log is copied into JSON under the lock, so a reader never sees an entry that is half
// updated.
json::Value Sandbox::requestsJson() const {
    std::lock_guard lock(m_mutex);
    json::Value out = json::Value::array();
    for (const LoggedRequest& e : m_log) {
        json::Value headers = json::Value::array();
        // Headers become [name, value] pairs rather than an object, so repeated header names and
        // their order survive.
        for (const auto& [n, v] : e.request.headers)
            headers.push_back({n, v});
        // receivedMs counts from m_started on the sandbox clock in fractional milliseconds.
        // Because the clock can be advanced, it reflects clock jumps as well as real elapsed time.
        json::Value item = {
            {"method", e.request.method},
            {"path", e.request.path},
            {"query", e.request.query},
            {"headers", std::move(headers)},
            {"body", e.request.body},
            {"status", e.status == 0 ? json::Value() : json::Value(e.status)},
            {"dropped", e.dropped},
            {"cutShort", e.cutShort},
            {"throttled", e.throttled},
            {"receivedMs", std::chrono::duration<double, std::milli>(e.received - m_started).count()}};
        if (e.fraudVerdict)
            item["fraudHeaders"] = *e.fraudVerdict;
        out.push_back(std::move(item));
    }
    return out;
}

// Every member is checked, and a single unknown member or out-of-range value refuses the whole
// fault, so nothing is half armed.
HttpResponse Sandbox::armFault(const HttpRequest& request) {
    std::string error;
    const std::optional<json::Value> body = json::parse(request.body, &error);
    if (!body || !body->is_object())
        return invalidRequest("The body must be a JSON object");
    Fault f;
    for (const auto& [key, v] : body->items()) {
        // Computed for every member but only read by the numeric ones. A member that is not a
        // whole number gives nothing, and its branch is then refused.
        const std::optional<long long> n = json::asInteger(v);
        if (key == "method" && v.is_string()) {
            f.method = v.get<std::string>();
        } else if (key == "pathPrefix" && v.is_string()) {
            f.pathPrefix = v.get<std::string>();
        } else if (key == "status" && n && *n >= 100 && *n <= 599) {
            f.status = static_cast<int>(*n);
        } else if (key == "body") {
            // A body that is not a string is serialised back to JSON text, so {"body": {"code":
            // "X"}} arms that object's text as the answer body.
            f.body = v.is_string() ? v.get<std::string>() : json::dump(v);
        } else if (key == "contentType" && v.is_string()) {
            f.contentType = v.get<std::string>();
        } else if (key == "delayMs" && n && *n >= 0 && *n <= 600000) {
            f.delayMs = static_cast<int>(*n);
        } else if (key == "drop" && v.is_boolean()) {
            f.drop = v.get<bool>();
        } else if (key == "gzip" && v.is_boolean()) {
            f.gzip = v.get<bool>();
        } else if (key == "cutAfterBytes" && n && *n >= 0) {
            f.cutAfterBytes = static_cast<std::size_t>(*n);
        } else if (key == "stallMs" && n && *n > 0 && *n <= 600000) {
            f.stallMs = static_cast<int>(*n);
        } else {
            return invalidRequest("The member " + key + " is unknown or has a wrong value");
        }
    }
    // cutAfterBytes counts as present once it has any value, so a value of 0 still breaks the
    // transfer.
    const bool breaks = f.cutAfterBytes || f.stallMs > 0;
    // A fault has to change something. For example, {"status": 503} alone is accepted, while
    // {"gzip": true} alone is refused.
    if (!f.status && !f.drop && f.delayMs == 0 && !breaks)
        return invalidRequest("A fault needs status, delayMs, drop, cutAfterBytes or stallMs");
    // For example, {"drop": true, "cutAfterBytes": 10} is refused, because a dropped connection
    // sends no answer to cut.
    if (f.drop && breaks)
        return invalidRequest("A dropped connection sends no answer to cut short or stall");
    // A canned answer with an empty body would leave nothing to cut or stall. A fault without a
    // status instead cuts the real answer, which is why this rule only applies when a status is
    // given.
    if (f.status && breaks && f.body.empty())
        return invalidRequest("An answer cut short or stalled needs a body");
    std::lock_guard lock(m_mutex);
    m_faults.push_back(std::move(f));
    // The answer gives how many faults are now waiting, counting this one.
    return HttpResponse::json(200, {{"armed", m_faults.size()}});
}

// Members that are left out keep their defaults of 3 requests in 1 second, so an empty object sets
// the service's own rate.
HttpResponse Sandbox::setThrottle(const HttpRequest& request) {
    const std::optional<json::Value> body = json::parse(request.body);
    if (!body || !body->is_object())
        return invalidRequest("The body must be a JSON object");
    long long requests = 3;
    long long seconds = 1;
    for (const auto& [key, v] : body->items()) {
        const std::optional<long long> n = json::asInteger(v);
        if (key == "requests" && n && *n >= 1 && *n <= 1000000)
            requests = *n;
        else if (key == "seconds" && n && *n >= 1 && *n <= 86400)
            seconds = *n;
        else
            return invalidRequest("The member " + key + " is unknown or has a wrong value");
    }
    throttle(static_cast<int>(requests), std::chrono::seconds(seconds));
    return HttpResponse{204, "", "", {}};
}

HttpResponse Sandbox::setPenalties(const HttpRequest& request) {
    std::string error;
    const std::optional<json::Value> body = json::parse(request.body, &error);
    if (!body)
        return invalidRequest("The body is not valid JSON: " + error);
    // readPenaltySetup yields either the refusal text or the VRN together with its setup, and the
    // setup replaces any earlier one for that VRN.
    auto read = readPenaltySetup(*body);
    if (const std::string* refused = std::get_if<std::string>(&read))
        return invalidRequest(*refused);
    const auto& [vrn, setup] = std::get<std::pair<std::string, PenaltySetup>>(read);
    m_penalties.set(vrn, setup);
    return HttpResponse{204, "", "", {}};
}

// The command is whatever follows the prefix. It must match exactly, together with the method, and
// anything else is answered 404.
HttpResponse Sandbox::control(const HttpRequest& request) {
    const std::string& m = request.method;
    const std::string_view what = std::string_view(request.path).substr(controlPrefix.size());
    if (what == "requests" && m == "GET")
        return HttpResponse::json(200, requestsJson());
    // Entries for requests still in progress are removed too; handle() then simply finds no entry
    // to update.
    if (what == "requests" && m == "DELETE") {
        std::lock_guard lock(m_mutex);
        m_log.clear();
        return HttpResponse{204, "", "", {}};
    }
    // HMRC Assist's reports, each with the acknowledgements it received.
    if (what == "assist" && m == "GET")
        return HttpResponse::json(200, m_assist.toJson());
    if (what == "fault" && m == "POST")
        return armFault(request);
    // The remembered drop is forgotten as well, so clearing faults also ends any pending resend
    // drop.
    if (what == "fault" && m == "DELETE") {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
        m_dropped.reset();
        return HttpResponse{204, "", "", {}};
    }
    if (what == "agents" && m == "POST")
        return m_agents.control(request);
    if (what == "agents" && m == "GET")
        return HttpResponse::json(200, m_agents.snapshot());
    if (what == "penalties" && m == "POST")
        return setPenalties(request);
    if (what == "penalties" && m == "DELETE") {
        m_penalties.clear();
        return HttpResponse{204, "", "", {}};
    }
    if (what == "throttle" && m == "POST")
        return setThrottle(request);
    if (what == "throttle" && m == "DELETE") {
        std::lock_guard lock(m_mutex);
        m_throttle.off();
        return HttpResponse{204, "", "", {}};
    }
    // A missing or invalid body, a missing member, a non-integer or a negative value all get the
    // same 400, so the clock can only move forward.
    if (what == "clock" && m == "POST") {
        const std::optional<json::Value> body = json::parse(request.body);
        const json::Value* seconds = body ? json::find(*body, "advanceSeconds") : nullptr;
        const std::optional<long long> n = seconds ? json::asInteger(*seconds) : std::nullopt;
        if (!n || *n < 0)
            return invalidRequest("advanceSeconds must be a whole number of seconds, 0 or more");
        m_state.advanceClock(std::chrono::seconds(*n));
        return HttpResponse{204, "", "", {}};
    }
    return notFound();
}

} // namespace sandbox
