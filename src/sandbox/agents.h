#pragma once

#include "calendar.h"
#include "http_message.h"
#include "state.h"

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

/// The agent authorisation API (/agents/{arn}/invitations and /agents/{arn}/relationships), its
/// test-support calls (/agent-authorisation-test-support/invitations/{id}), the page a client opens
/// from an invitation's clientActionUrl (/invitations/{id}), and the control call that sets agents,
/// clients and relationships up for tests. Requests expire 21 days after they are made, on the
/// sandbox's calendar. Relationships themselves live in State, where the VAT calls check them.
/// Thread-safe.
class AgentAuthorisations {
public:
    static constexpr std::string_view apiPrefix = "/agents/";
    static constexpr std::string_view testSupportPrefix = "/agent-authorisation-test-support/invitations/";
    static constexpr std::string_view clientPagePrefix = "/invitations/";

    explicit AgentAuthorisations(State& state)
        : m_state(state) {}

    /// Whether the path is the agent authorisation API's (not its test support).
    static bool isApiCall(std::string_view path) { return startsWith(path, apiPrefix); }
    static bool handles(std::string_view path) {
        return isApiCall(path) || startsWith(path, testSupportPrefix) || startsWith(path, clientPagePrefix);
    }
    HttpResponse handle(const HttpRequest& request);

    /// POST /__sandbox/agents: one action, see the sandbox's --help.
    HttpResponse control(const HttpRequest& request);
    /// GET /__sandbox/agents: the agents, the businesses with their agents, and every request.
    json::Value snapshot();

private:
    enum class Status { Pending, Accepted, Rejected, Cancelled, Expired, Deauthorised };

    struct Invitation {
        std::string id;
        std::string arn;
        std::string clientType;
        std::string vrn;
        std::chrono::system_clock::time_point created;
        std::chrono::system_clock::time_point updated;
        Date expiresOn;
        Status status = Status::Pending;
    };

    HttpResponse api(const HttpRequest& request, const TestUser& agent, std::string_view arn,
                     const std::vector<std::string>& rest);
    HttpResponse createInvitation(const HttpRequest& request, const TestUser& agent);
    HttpResponse checkRelationship(const HttpRequest& request, const TestUser& agent);
    HttpResponse testSupport(const HttpRequest& request);
    HttpResponse clientPage(const HttpRequest& request);

    /// Marks requests past their expiry date Expired. Call with m_mutex held.
    void expireLocked();
    Invitation* findLocked(std::string_view id);
    /// Accepts a pending request: the business authorises its agent, in place of any other, whose
    /// accepted request becomes Deauthorised. Call with m_mutex held.
    void acceptLocked(Invitation& invitation);
    /// Records a relationship made or ended outside a request: the agent's accepted request for
    /// that client (if any) follows. Call with m_mutex held.
    void authoriseLocked(const std::string& arn, const std::string& vrn);
    void deauthoriseLocked(const std::string& arn, const std::string& vrn);
    json::Value invitationJson(const Invitation& invitation, const HttpRequest& request) const;
    std::string newId();

    State& m_state;
    std::mutex m_mutex;
    std::vector<Invitation> m_invitations;
};

} // namespace sandbox
