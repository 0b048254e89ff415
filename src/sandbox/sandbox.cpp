#include "sandbox.h"

#include "fraud_headers.h"
#include "oauth.h"
#include "vat_endpoints.h"

#include <cstdio>

namespace sandbox {

namespace {
constexpr std::string_view controlPrefix = "/__sandbox/";
/// A client library may quietly resend a request whose connection closed without an answer (Qt
/// does, once); such a resend of a dropped request, arriving within this time, is dropped too so
/// that the client does see the failure.
constexpr std::chrono::seconds resendWindow{1};

HttpResponse invalidRequest(std::string_view message) {
    return HttpResponse::error(400, "INVALID_REQUEST", message);
}

HttpResponse notFound() {
    return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                               "A resource with the name in the request can not be found in the API");
}
} // namespace

Sandbox::Sandbox(Settings settings, bool logToStderr)
    : state_(std::move(settings))
    , vat_(state_)
    , defaultUser_(state_.createUser())
    , logToStderr_(logToStderr) {
    addVatEndpoints(vat_, state_, ledger_);
}

void Sandbox::shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

bool Sandbox::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

bool Sandbox::wait(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

Outcome Sandbox::handle(const HttpRequest& request) {
    if (startsWith(request.path, controlPrefix))
        return {control(request), false, std::nullopt, 0};

    long long id = 0;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
        LoggedRequest entry{id, request, std::nullopt, 0, false};
        if (VatApi::handles(request.path))
            entry.fraudVerdict = fraud::validate(request.headers).toJson();
        log_.push_back(std::move(entry));
    }

    Outcome outcome;
    const std::optional<Fault> fault = takeFault(request);
    outcome.drop = fault ? fault->drop : isResendOfDropped(request);
    if (fault && fault->delayMs > 0 && !wait(fault->delayMs))
        outcome.drop = true; // shutting down
    if (!outcome.drop) {
        outcome.response = fault && fault->status ? cannedAnswer(*fault) : route(request);
        if (fault) {
            outcome.cutAfterBytes = fault->cutAfterBytes;
            outcome.stallMs = fault->stallMs;
            outcome.gzip = fault->gzip;
        }
    }

    {
        std::lock_guard lock(mutex_);
        for (auto it = log_.rbegin(); it != log_.rend(); ++it)
            if (it->id == id) {
                it->status = outcome.drop ? 0 : outcome.response.status;
                it->dropped = outcome.drop;
                it->cutShort = outcome.breaksTransfer();
                break;
            }
        if (outcome.drop)
            dropped_ = Dropped{request.method, request.path, request.query, request.body,
                               State::Clock::now() + resendWindow};
    }
    if (logToStderr_) {
        const std::string status = outcome.drop ? "dropped" : std::to_string(outcome.response.status);
        const std::string target = request.query.empty() ? request.path : request.path + '?' + request.query;
        std::fprintf(stderr, "%s %s -> %s\n", logEscape(request.method).c_str(), logEscape(target).c_str(),
                     status.c_str());
    }
    return outcome;
}

bool Sandbox::isResendOfDropped(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    if (!dropped_ || dropped_->until <= State::Clock::now())
        return false;
    return dropped_->method == request.method && dropped_->path == request.path &&
           dropped_->query == request.query && dropped_->body == request.body;
}

HttpResponse Sandbox::cannedAnswer(const Fault& fault) {
    HttpResponse r;
    r.status = *fault.status;
    r.body = fault.body;
    r.contentType = fault.body.empty() ? "" : fault.contentType;
    return r;
}

std::optional<Fault> Sandbox::takeFault(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->method && !equalsIgnoreCase(*it->method, request.method))
            continue;
        if (it->pathPrefix && !startsWith(request.path, *it->pathPrefix))
            continue;
        Fault f = *it;
        faults_.erase(it);
        dropped_.reset();
        return f;
    }
    return std::nullopt;
}

HttpResponse Sandbox::route(const HttpRequest& request) {
    const std::string& m = request.method;
    const std::string& p = request.path;
    const bool get = m == "GET" || m == "HEAD";
    if (VatApi::handles(p))
        return vat_.handle(request);
    if (get && p == "/oauth/authorize")
        return oauth::authorize(state_, request);
    if (m == "POST" && p == "/oauth/sign-in")
        return oauth::signIn(state_, request);
    if (m == "POST" && p == "/oauth/grant")
        return oauth::grant(state_, request);
    if (m == "POST" && p == "/oauth/token")
        return oauth::token(state_, request);
    if (m == "POST" && p == "/create-test-user/organisations")
        return createTestUser(request);
    if (get && p == "/test/fraud-prevention-headers/validate")
        return HttpResponse::json(200, fraud::validate(request.headers).toJson());
    return notFound();
}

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

    const TestUser u = state_.createUser();
    const json::Value address = {
        {"line1", "12 Market Street"}, {"line2", "Lancaster"}, {"postcode", "LA1 1AA"}};
    return HttpResponse::json(201,
                              {{"userId", u.userId},
                               {"password", u.password},
                               {"userFullName", u.userFullName},
                               {"emailAddress", u.emailAddress},
                               {"organisationDetails", {{"name", u.organisationName}, {"address", address}}},
                               {"vrn", u.vrn}});
}

json::Value Sandbox::requestsJson() const {
    std::lock_guard lock(mutex_);
    json::Value out = json::Value::array();
    for (const LoggedRequest& e : log_) {
        json::Value headers = json::Value::array();
        for (const auto& [n, v] : e.request.headers)
            headers.push_back({n, v});
        json::Value item = {
            {"method", e.request.method}, {"path", e.request.path},
            {"query", e.request.query},   {"headers", std::move(headers)},
            {"body", e.request.body},     {"status", e.status == 0 ? json::Value() : json::Value(e.status)},
            {"dropped", e.dropped},       {"cutShort", e.cutShort}};
        if (e.fraudVerdict)
            item["fraudHeaders"] = *e.fraudVerdict;
        out.push_back(std::move(item));
    }
    return out;
}

HttpResponse Sandbox::armFault(const HttpRequest& request) {
    std::string error;
    const std::optional<json::Value> body = json::parse(request.body, &error);
    if (!body || !body->is_object())
        return invalidRequest("The body must be a JSON object");
    Fault f;
    for (const auto& [key, v] : body->items()) {
        const std::optional<long long> n = json::asInteger(v);
        if (key == "method" && v.is_string()) {
            f.method = v.get<std::string>();
        } else if (key == "pathPrefix" && v.is_string()) {
            f.pathPrefix = v.get<std::string>();
        } else if (key == "status" && n && *n >= 100 && *n <= 599) {
            f.status = static_cast<int>(*n);
        } else if (key == "body") {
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
    const bool breaks = f.cutAfterBytes || f.stallMs > 0;
    if (!f.status && !f.drop && f.delayMs == 0 && !breaks)
        return invalidRequest("A fault needs status, delayMs, drop, cutAfterBytes or stallMs");
    if (f.drop && breaks)
        return invalidRequest("A dropped connection sends no answer to cut short or stall");
    if (f.status && breaks && f.body.empty())
        return invalidRequest("An answer cut short or stalled needs a body");
    std::lock_guard lock(mutex_);
    faults_.push_back(std::move(f));
    return HttpResponse::json(200, {{"armed", faults_.size()}});
}

HttpResponse Sandbox::control(const HttpRequest& request) {
    const std::string& m = request.method;
    const std::string_view what = std::string_view(request.path).substr(controlPrefix.size());
    if (what == "requests" && m == "GET")
        return HttpResponse::json(200, requestsJson());
    if (what == "requests" && m == "DELETE") {
        std::lock_guard lock(mutex_);
        log_.clear();
        return HttpResponse{204, "", "", {}};
    }
    if (what == "fault" && m == "POST")
        return armFault(request);
    if (what == "fault" && m == "DELETE") {
        std::lock_guard lock(mutex_);
        faults_.clear();
        dropped_.reset();
        return HttpResponse{204, "", "", {}};
    }
    if (what == "clock" && m == "POST") {
        const std::optional<json::Value> body = json::parse(request.body);
        const json::Value* seconds = body ? json::find(*body, "advanceSeconds") : nullptr;
        const std::optional<long long> n = seconds ? json::asInteger(*seconds) : std::nullopt;
        if (!n || *n < 0)
            return invalidRequest("advanceSeconds must be a whole number of seconds, 0 or more");
        state_.advanceClock(std::chrono::seconds(*n));
        return HttpResponse{204, "", "", {}};
    }
    return notFound();
}

} // namespace sandbox
