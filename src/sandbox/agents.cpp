/*
 * Simulates the agent-authorisation service for the sandbox: agents ask a business for authority
 * to act for it on VAT, the business accepts or declines, and agents list, read, cancel and check
 * these requests. handle serves the test-support and client pages first, then checks the Accept
 * header, the bearer token, the route's scope and the agent's standing before api dispatches.
 * Requests live in m_invitations under m_mutex, and most paths that read or change them call
 * expireLocked under the lock first. Who acts for whom is held in m_state; the *Locked helpers
 * keep request statuses in step with it. control and snapshot let tests add users, change
 * relationships and read it all.
 */
#include "agents.h"

#include "vat_api.h"

#include <algorithm>
#include <array>
#include <variant>

namespace sandbox {

namespace {

constexpr std::string_view service = "MTD-VAT";
// Days from the creation date to expiresOn: a request created on day 1 expires on day 22.
constexpr int lifetimeDays = 21;
// Listing shows only requests created within this many days of now, whatever their status.
constexpr int listedDays = 30;

// A bare 204; withLocation may add a Location header to it.
HttpResponse noContent() {
    return HttpResponse{204, "", "", {}};
}

HttpResponse badRequest(std::string_view message) {
    return HttpResponse::error(400, "BAD_REQUEST", message);
}

HttpResponse invitationNotFound() {
    return HttpResponse::error(404, "INVITATION_NOT_FOUND", "The authorisation request cannot be found.");
}

HttpResponse noPermissionOnAgency() {
    return HttpResponse::error(403, "NO_PERMISSION_ON_AGENCY",
                               "The user that is signed in cannot access this authorisation request. Their "
                               "details do not match the agent business that created the authorisation "
                               "request.");
}

HttpResponse controlError(std::string_view message) {
    return HttpResponse::error(400, "INVALID_REQUEST", message);
}

/// The errors a Gov-Test-Scenario of the same name brings about when a request is made.
struct ScenarioError {
    std::string_view code;
    std::string_view message;
};

// Each code a Gov-Test-Scenario may name when creating a request. The first two also come from
// real lookups in knownClient, ALREADY_AUTHORISED from an existing relationship, and
// AGENT_NOT_SUBSCRIBED from the agent's flag in handle.
constexpr std::array<ScenarioError, 6> creationErrors = {{
    {"CLIENT_REGISTRATION_NOT_FOUND", "The details provided for this client do not match HMRC's records."},
    {"VAT_REG_DATE_DOES_NOT_MATCH",
     "The VAT registration date provided does not match HMRC's record for this client."},
    {"ALREADY_AUTHORISED", "The client has already authorised the agent for this service. The agent does not "
                           "need ask the client for this authorisation again."},
    {"VAT_CLIENT_INSOLVENT", "The VAT registration number belongs to a customer that is insolvent."},
    {"ALREADY_BEING_PROCESSED",
     "The client's details are already being processed. Wait for the client to respond to the earlier "
     "authorisation request."},
    {"AGENT_NOT_SUBSCRIBED",
     "This agent needs to create an agent services account before they can use this service."},
}};

// Answers 403 with the table's message for the code; a code not in the table gives a 500.
HttpResponse creationError(std::string_view code) {
    for (const ScenarioError& e : creationErrors)
        if (e.code == code)
            return HttpResponse::error(403, e.code, e.message);
    return HttpResponse::error(500, "INTERNAL_SERVER_ERROR", "unknown error");
}

// Maps a status number to its name by position, 0 Pending to 5 Deauthorised; callers pass
// static_cast<int> of a Status.
std::string_view statusName(int status) {
    static constexpr std::array<std::string_view, 6> names = {"Pending",   "Accepted", "Rejected",
                                                              "Cancelled", "Expired",  "Deauthorised"};
    return names[static_cast<std::size_t>(status)];
}

// Exactly nine ASCII digits: "12345678" and "12345678A" both fail.
bool isVrn(std::string_view s) {
    return s.size() == 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Drops prefix.size() characters without checking what they are, then splits the rest on '/'.
// "{prefix}A1/invitations/C9" gives A1, invitations, C9.
std::vector<std::string> segmentsAfter(std::string_view path, std::string_view prefix) {
    std::vector<std::string> out;
    for (std::string_view s : split(path.substr(prefix.size()), '/'))
        out.emplace_back(s);
    return out;
}

/// What a request for authority, or a relationship check, names.
struct ClientDetails {
    std::string clientType;
    std::string vrn;
    std::string knownFact;
};

/// The body of a request for authority (`withClientType`) or of a relationship check, checked in
/// the service's order; an error answer when it breaks a rule.
std::variant<ClientDetails, HttpResponse> clientDetails(const HttpRequest& request, bool withClientType) {
    // Lowered first, so parameters and any case pass: "Application/JSON; charset=utf-8" is
    // accepted.
    const std::string contentType = toLower(request.header("Content-Type").value_or(""));
    if (!startsWith(contentType, "application/json"))
        return badRequest("The body must be JSON, sent as application/json");
    const std::optional<json::Value> body = json::parse(request.body);
    if (!body || !body->is_object())
        return badRequest("The body must be a JSON object");
    // Every member's presence and string type is checked before any value, so a missing clientId
    // is reported ahead of a wrong service. clientType, when wanted, is checked second.
    std::vector<std::string> names = {"service", "clientIdType", "clientId", "knownFact"};
    if (withClientType)
        names.insert(names.begin() + 1, "clientType");
    for (const std::string& name : names) {
        const json::Value* v = json::find(*body, name);
        if (!v || !v->is_string())
            return badRequest("The member " + name + " is missing or not a string");
    }
    // Reads a member already known above to be a string.
    const auto text = [&](const std::string& name) { return body->at(name).get<std::string>(); };
    if (text("service") != service)
        return HttpResponse::error(400, "SERVICE_NOT_SUPPORTED",
                                   "The service requested is not supported. Check the API documentation to "
                                   "find which services are supported.");
    ClientDetails d;
    if (withClientType) {
        d.clientType = text("clientType");
        if (d.clientType != "business" && d.clientType != "personal")
            return HttpResponse::error(400, "CLIENT_TYPE_NOT_SUPPORTED",
                                       "The client type requested is not supported. Check the API "
                                       "documentation to find which client types are supported.");
    }
    if (text("clientIdType") != "vrn")
        return HttpResponse::error(400, "CLIENT_ID_DOES_NOT_MATCH_SERVICE",
                                   "The type of client Identifier provided cannot be used with the requested "
                                   "service. Check the API documentation for details of the correct client "
                                   "identifiers to use.");
    d.vrn = text("clientId");
    if (!isVrn(d.vrn))
        return HttpResponse::error(400, "CLIENT_ID_FORMAT_INVALID",
                                   "Client identifier must be in the correct format. Check the API "
                                   "documentation to find the correct format.");
    d.knownFact = text("knownFact");
    // The date only has to parse here; knownClient compares it as text with the business's
    // registration date.
    if (!Date::parse(d.knownFact))
        return HttpResponse::error(400, "VAT_REG_DATE_FORMAT_INVALID",
                                   "VAT registration date must be in the correct format. Check the API "
                                   "documentation to find the correct format.");
    return d;
}

/// The business the details name, or the error the service answers: an unknown VRN, or a VAT
/// registration date that is not the business's.
std::variant<TestUser, HttpResponse> knownClient(State& state, const ClientDetails& d) {
    const std::optional<TestUser> client = state.userByVrn(d.vrn);
    if (!client)
        return creationError("CLIENT_REGISTRATION_NOT_FOUND");
    // Compared as text, so the date must be written exactly as the business's own.
    if (client->registrationDate != d.knownFact)
        return creationError("VAT_REG_DATE_DOES_NOT_MATCH");
    return *client;
}

// apiPrefix, the ARN, "/invitations/" and the id: the path used in Location headers and self
// links.
std::string invitationPath(std::string_view arn, std::string_view id) {
    std::string path(AgentAuthorisations::apiPrefix);
    path += arn;
    path += "/invitations/";
    path += id;
    return path;
}

HttpResponse withLocation(HttpResponse r, std::string location) {
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Escapes only the title; the body goes in as given, so callers escape any values they put in it.
std::string clientPageHtml(std::string_view title, std::string_view body) {
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += htmlEscape(title);
    html += "</title>\n<style>body{font-family:sans-serif;max-width:40em;margin:2em auto}</style>\n</head>\n"
            "<body>\n<p><strong>Tax authority sandbox</strong></p>\n";
    html += body;
    html += "\n</body>\n</html>\n";
    return html;
}

} // namespace

// Always 13 characters; createInvitation draws again until no request has the id.
std::string AgentAuthorisations::newId() {
    // Requests for VAT start with C; the rest avoids letters that read like digits.
    std::string id = "C";
    id += m_state.randomText("ABCDEFGHJKLMNOPRSTUWXYZ123456789", 12);
    return id;
}

// Runs with m_mutex held. A pending request becomes Expired on the first call on or after its
// expiresOn day, and updated records the moment of that call, not the day it expired.
void AgentAuthorisations::expireLocked() {
    const auto now = m_state.calendarNow();
    const Date today = Date::of(now);
    for (Invitation& i : m_invitations)
        if (i.status == Status::Pending && today >= i.expiresOn) {
            i.status = Status::Expired;
            i.updated = now;
        }
}

// Searches every agent's requests; nullptr when none has the id.
AgentAuthorisations::Invitation* AgentAuthorisations::findLocked(std::string_view id) {
    for (Invitation& i : m_invitations)
        if (i.id == id)
            return &i;
    return nullptr;
}

// Accepting also sets the relationship, which can deauthorise another agent's accepted request.
void AgentAuthorisations::acceptLocked(Invitation& invitation) {
    invitation.status = Status::Accepted;
    invitation.updated = m_state.calendarNow();
    authoriseLocked(invitation.arn, invitation.vrn);
}

void AgentAuthorisations::authoriseLocked(const std::string& arn, const std::string& vrn) {
    // A business has one agent for VAT at a time: the new one takes the place of the old.
    const std::optional<std::string> replaced = m_state.authoriseAgent(arn, vrn);
    if (replaced)
        for (Invitation& i : m_invitations)
            if (i.arn == *replaced && i.vrn == vrn && i.status == Status::Accepted) {
                i.status = Status::Deauthorised;
                i.updated = m_state.calendarNow();
            }
}

// Only this pair's accepted requests change; pending, expired and settled ones keep their status.
void AgentAuthorisations::deauthoriseLocked(const std::string& arn, const std::string& vrn) {
    m_state.deauthoriseAgent(arn, vrn);
    for (Invitation& i : m_invitations)
        if (i.arn == arn && i.vrn == vrn && i.status == Status::Accepted) {
            i.status = Status::Deauthorised;
            i.updated = m_state.calendarNow();
        }
}

json::Value AgentAuthorisations::invitationJson(const Invitation& i, const HttpRequest& request) const {
    json::Value out = {{"_links", {{"self", {{"href", invitationPath(i.arn, i.id)}}}}},
                       {"arn", i.arn},
                       {"service", service},
                       {"created", isoTimestamp(i.created)},
                       {"expiresOn", i.expiresOn.text() + "T00:00:00.000Z"},
                       {"status", statusName(static_cast<int>(i.status))}};
    if (i.status == Status::Pending) {
        const std::string host = request.header("Host").value_or("127.0.0.1");
        out["clientActionUrl"] = "http://" + host + std::string(clientPagePrefix) + i.id;
    } else {
        out["updated"] = isoTimestamp(i.updated);
    }
    return out;
}

HttpResponse AgentAuthorisations::handle(const HttpRequest& request) {
    // These two paths need no Accept header or token, so they are served before those checks.
    if (startsWith(request.path, testSupportPrefix))
        return testSupport(request);
    if (startsWith(request.path, clientPagePrefix))
        return clientPage(request);

    const std::optional<std::string> accept = request.header("Accept");
    if (!accept || !equalsIgnoreCase(trim(*accept), vatAcceptHeader))
        return HttpResponse::error(406, "ACCEPT_HEADER_INVALID", "The accept header is missing or invalid");

    const std::string authorization = request.header("Authorization").value_or("");
    const std::string_view credentials = trim(authorization);
    std::optional<TestUser> user;
    std::string token;
    // The scheme is matched with case ignored and must be followed by something; after the outer
    // trim, "Bearer " alone is too short and gives 401.
    if (credentials.size() > 7 && equalsIgnoreCase(credentials.substr(0, 7), "Bearer ")) {
        token = std::string(trim(credentials.substr(7)));
        user = m_state.userForAccessToken(token);
    }
    if (!user)
        return HttpResponse::error(401, "UNAUTHORIZED", "Bearer token is missing or not authorized.");

    // {arn}/invitations, {arn}/invitations/{id}, {arn}/relationships
    const std::vector<std::string> rest = segmentsAfter(request.path, apiPrefix);
    const std::string& m = request.method;
    std::string_view scope;
    // Each path shape and method maps to the scope it needs; any other pair is 404 before scope or
    // agent checks run.
    if (rest.size() == 2 && rest[1] == "invitations" && m == "POST")
        scope = "write:sent-invitations";
    else if (rest.size() == 2 && rest[1] == "invitations" && m == "GET")
        scope = "read:sent-invitations";
    else if (rest.size() == 3 && rest[1] == "invitations" && m == "GET")
        scope = "read:sent-invitations";
    else if (rest.size() == 3 && rest[1] == "invitations" && m == "DELETE")
        scope = "write:cancel-invitations";
    else if (rest.size() == 2 && rest[1] == "relationships" && m == "POST")
        scope = "read:check-relationship";
    else
        return HttpResponse::error(404, "MATCHING_RESOURCE_NOT_FOUND",
                                   "A resource with the name in the request can not be found in the API");
    // A token with no recorded scope counts as having none.
    if (!hasScope(m_state.scopeOfAccessToken(token).value_or(""), scope))
        return invalidScope();

    // Order of refusals: not an agent (403), not subscribed (403 from the table), then a path ARN
    // that is not the agent's own.
    if (!user->isAgent())
        return HttpResponse::error(403, "NOT_AN_AGENT",
                                   "This user does not have a Government Gateway agent account. They need to "
                                   "create an Government Gateway agent account before they can use this "
                                   "service.");
    if (!user->agentSubscribed)
        return creationError("AGENT_NOT_SUBSCRIBED");
    // An agent may use only its own ARN in the path; another's gives 403 even when that agent
    // exists.
    if (rest[0] != user->arn)
        return noPermissionOnAgency();
    return api(request, *user, rest[0], rest);
}

HttpResponse AgentAuthorisations::api(const HttpRequest& request, const TestUser& agent, std::string_view arn,
                                      const std::vector<std::string>& rest) {
    // Relationship checks and creation take the lock themselves, so they return before this one is
    // taken.
    if (rest[1] == "relationships")
        return checkRelationship(request, agent);
    if (rest.size() == 2 && request.method == "POST")
        return createInvitation(request, agent);

    std::lock_guard lock(m_mutex);
    expireLocked();
    if (rest.size() == 2) {
        // Listing on day 40 shows requests created from day 10 on; an empty list answers 204, not
        // 200 with an empty array.
        const auto since = m_state.calendarNow() - std::chrono::days(listedDays);
        json::Value list = json::Value::array();
        for (const Invitation& i : m_invitations)
            if (i.arn == arn && i.created >= since)
                list.push_back(invitationJson(i, request));
        return list.empty() ? noContent() : HttpResponse::json(200, list);
    }
    // Looked up across all agents, so another agent's request answers 403 rather than 404.
    Invitation* invitation = findLocked(rest[2]);
    if (!invitation)
        return invitationNotFound();
    if (invitation->arn != arn)
        return noPermissionOnAgency();
    if (request.method == "GET")
        return HttpResponse::json(200, invitationJson(*invitation, request));
    // Only DELETE reaches here; only a request still pending after expiring can be cancelled.
    if (invitation->status != Status::Pending)
        return HttpResponse::error(403, "INVALID_INVITATION_STATUS",
                                   "This authorisation request cannot be cancelled as the client has already "
                                   "responded to the request, or the request has expired.");
    invitation->status = Status::Cancelled;
    invitation->updated = m_state.calendarNow();
    return noContent();
}

HttpResponse AgentAuthorisations::createInvitation(const HttpRequest& request, const TestUser& agent) {
    const auto details = clientDetails(request, true);
    if (const auto* refused = std::get_if<HttpResponse>(&details))
        return *refused;
    const ClientDetails& d = std::get<ClientDetails>(details);

    // Outcomes the sandbox cannot otherwise bring about (an insolvent client, one whose details
    // are being processed), and the others on request.
    if (const std::optional<std::string> scenario = request.header("Gov-Test-Scenario")) {
        const auto known = std::find_if(creationErrors.begin(), creationErrors.end(),
                                        [&](const ScenarioError& e) { return e.code == *scenario; });
        if (known == creationErrors.end())
            return HttpResponse::error(400, "RULE_INCORRECT_GOV_TEST_SCENARIO",
                                       "The Gov-Test-Scenario was not found");
        return creationError(known->code);
    }

    // The business is looked up in m_state before the lock is taken.
    const auto client = knownClient(m_state, d);
    if (const auto* refused = std::get_if<HttpResponse>(&client))
        return *refused;

    std::lock_guard lock(m_mutex);
    expireLocked();
    // Checked after expiring, so an expired request no longer counts as a duplicate.
    if (m_state.agentOf(d.vrn) == agent.arn)
        return creationError("ALREADY_AUTHORISED");
    // The duplicate answer points at the pending request already there in its Location header.
    for (const Invitation& i : m_invitations)
        if (i.arn == agent.arn && i.vrn == d.vrn && i.status == Status::Pending)
            return withLocation(HttpResponse::error(403, "DUPLICATE_AUTHORISATION_REQUEST",
                                                    "An authorisation request for this service has "
                                                    "already been created and is awaiting the client's "
                                                    "response."),
                                invitationPath(i.arn, i.id));
    Invitation i;
    do
        i.id = newId();
    while (findLocked(i.id));
    i.arn = agent.arn;
    i.clientType = d.clientType;
    i.vrn = d.vrn;
    i.created = m_state.calendarNow();
    i.updated = i.created;
    i.expiresOn = Date::of(i.created).plusDays(lifetimeDays);
    m_invitations.push_back(i);
    // The new request's path goes back in Location on a 204.
    return withLocation(noContent(), invitationPath(i.arn, i.id));
}

HttpResponse AgentAuthorisations::checkRelationship(const HttpRequest& request, const TestUser& agent) {
    const auto details = clientDetails(request, false);
    if (const auto* refused = std::get_if<HttpResponse>(&details))
        return *refused;
    const auto client = knownClient(m_state, std::get<ClientDetails>(details));
    if (const auto* refused = std::get_if<HttpResponse>(&client))
        return *refused;
    // Only the current relationship counts; the body carries no clientType for this check.
    if (m_state.agentOf(std::get<TestUser>(client).vrn) == agent.arn)
        return noContent();
    return HttpResponse::error(404, "RELATIONSHIP_NOT_FOUND",
                               "Relationship is inactive. Agent is not authorised to act for this client.");
}

HttpResponse AgentAuthorisations::testSupport(const HttpRequest& request) {
    // PUT accepts, DELETE rejects; any other method gives 405.
    const bool accept = request.method == "PUT";
    if (!accept && request.method != "DELETE")
        return HttpResponse::error(405, "METHOD_NOT_ALLOWED", "Use PUT to accept or DELETE to reject");
    const std::string id = request.path.substr(testSupportPrefix.size());
    std::lock_guard lock(m_mutex);
    expireLocked();
    Invitation* invitation = findLocked(id);
    if (!invitation)
        return invitationNotFound();
    // The 409 names the current status, as in "The authorisation request is Expired, not Pending".
    if (invitation->status != Status::Pending)
        return HttpResponse::error(409, "INVALID_INVITATION_STATUS",
                                   "The authorisation request is " +
                                       std::string(statusName(static_cast<int>(invitation->status))) +
                                       ", not Pending");
    if (accept) {
        acceptLocked(*invitation);
    } else {
        invitation->status = Status::Rejected;
        invitation->updated = m_state.calendarNow();
    }
    return noContent();
}

HttpResponse AgentAuthorisations::clientPage(const HttpRequest& request) {
    const std::string id = request.path.substr(clientPagePrefix.size());
    std::lock_guard lock(m_mutex);
    expireLocked();
    Invitation* invitation = findLocked(id);
    // An unknown id and any method but GET or POST get the same HTML 404.
    if (!invitation || (request.method != "GET" && request.method != "POST"))
        return HttpResponse::html(404, clientPageHtml("Not found", "<h1>This request cannot be found</h1>"));
    std::string done;
    // A POST once the request is settled, or with a decision other than accept or reject, changes
    // nothing and only shows the page.
    if (request.method == "POST" && invitation->status == Status::Pending) {
        const std::string decision = formValue(parseForm(request.body), "decision").value_or("");
        if (decision == "accept") {
            acceptLocked(*invitation);
            done = "<p id=\"outcome\">You have authorised the agent.</p>\n";
        } else if (decision == "reject") {
            invitation->status = Status::Rejected;
            invitation->updated = m_state.calendarNow();
            done = "<p id=\"outcome\">You have declined the request.</p>\n";
        }
    }
    const std::string status(statusName(static_cast<int>(invitation->status)));
    std::string body = "<h1>Authorise an agent for VAT</h1>\n<p>The agent " + htmlEscape(invitation->arn) +
                       " asks for authority to deal with VAT for the business with VRN " +
                       htmlEscape(invitation->vrn) + ".</p>\n" + done + "<p>Status: <span id=\"status\">" +
                       status + "</span></p>\n";
    // The form is shown only while pending, and it posts back to this same page.
    if (invitation->status == Status::Pending)
        body += "<form method=\"post\" action=\"" + std::string(clientPagePrefix) + htmlEscape(id) +
                "\">\n<button type=\"submit\" name=\"decision\" value=\"accept\">Accept</button>\n"
                "<button type=\"submit\" name=\"decision\" value=\"reject\">Decline</button>\n</form>";
    return HttpResponse::html(200, clientPageHtml("Authorisation request " + status, body));
}

// Test controls read a JSON body with an action. addAgent and addClient create users; the others
// act for an agent: the one named by arn, else the first agent.
HttpResponse AgentAuthorisations::control(const HttpRequest& request) {
    const std::optional<json::Value> body = json::parse(request.body);
    if (!body || !body->is_object())
        return controlError("The body must be a JSON object");
    const auto text = [&](const std::string& name) -> std::optional<std::string> {
        const json::Value* v = json::find(*body, name);
        return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
    };
    const std::string action = text("action").value_or("");

    if (action == "addAgent") {
        const TestUser a = m_state.createAgent();
        return HttpResponse::json(201, {{"userId", a.userId}, {"password", a.password}, {"arn", a.arn}});
    }
    if (action == "addClient") {
        const std::optional<std::string> vrn = text("vrn");
        const std::optional<std::string> date = text("registrationDate");
        // A member that is given but is not a nine-digit string is refused; an absent one is
        // passed on as nullopt.
        if ((json::find(*body, "vrn") && (!vrn || !isVrn(*vrn))))
            return controlError("vrn must be 9 digits");
        // Same rule for the date: given, it must parse; absent, it is passed on as nullopt.
        if (json::find(*body, "registrationDate") && (!date || !Date::parse(*date)))
            return controlError("registrationDate must be a date, yyyy-mm-dd");
        const std::optional<TestUser> c = m_state.createBusiness(vrn, date);
        if (!c)
            return controlError("The VRN " + *vrn + " is taken");
        return HttpResponse::json(201, {{"userId", c->userId},
                                        {"password", c->password},
                                        {"vrn", c->vrn},
                                        {"registrationDate", c->registrationDate}});
    }

    // The others name an agent: the given ARN, else the sandbox's test agent.
    std::optional<TestUser> agent;
    if (const std::optional<std::string> arn = text("arn"))
        agent = m_state.agentByArn(*arn);
    else
        agent = m_state.firstAgent();
    if (!agent)
        return controlError("arn names no agent");
    // subscribed must be a JSON boolean; "true" as a string is refused.
    if (action == "subscription") {
        const json::Value* subscribed = json::find(*body, "subscribed");
        if (!subscribed || !subscribed->is_boolean())
            return controlError("subscribed must be true or false");
        m_state.setAgentSubscribed(agent->arn, subscribed->get<bool>());
        return noContent();
    }
    if (action == "authorise" || action == "deauthorise") {
        const std::optional<std::string> vrn = text("vrn");
        if (!vrn || !m_state.userByVrn(*vrn))
            return controlError("vrn names no business");
        std::lock_guard lock(m_mutex);
        // authorise needs no earlier request and replaces any other agent; deauthorise needs this
        // agent to be the current one.
        if (action == "authorise") {
            authoriseLocked(agent->arn, *vrn);
        } else {
            if (m_state.agentOf(*vrn) != agent->arn)
                return controlError("The business has not authorised that agent");
            deauthoriseLocked(agent->arn, *vrn);
        }
        return noContent();
    }
    return controlError("action must be addAgent, addClient, authorise, deauthorise or subscription");
}

// Relationships are read from m_state before the lock; requests are read after expiring, under it.
// expiresOn here is a bare date, unlike invitationJson.
json::Value AgentAuthorisations::snapshot() {
    json::Value relationships = json::Value::array();
    for (const auto& [vrn, arn] : m_state.relationships())
        relationships.push_back({{"arn", arn}, {"vrn", vrn}});
    std::lock_guard lock(m_mutex);
    expireLocked();
    json::Value invitations = json::Value::array();
    for (const Invitation& i : m_invitations)
        invitations.push_back({{"invitationId", i.id},
                               {"arn", i.arn},
                               {"clientType", i.clientType},
                               {"clientId", i.vrn},
                               {"created", isoTimestamp(i.created)},
                               {"expiresOn", i.expiresOn.text()},
                               {"status", statusName(static_cast<int>(i.status))}});
    return {{"relationships", std::move(relationships)}, {"invitations", std::move(invitations)}};
}

} // namespace sandbox
