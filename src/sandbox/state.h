#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>

namespace sandbox {

struct Settings {
    std::string clientId;
    std::string clientSecret;
    std::chrono::seconds codeLifetime{600};
    std::chrono::seconds accessTokenLifetime{4 * 3600};
    std::chrono::seconds refreshTokenLifetime{18 * 30 * 24 * 3600};
};

/// A test user: a business, with its VRN and its VAT registration date (the known fact an agent
/// gives when asking it for authority), or an agent, with its agent reference number.
struct TestUser {
    std::string userId;
    std::string password;
    std::string vrn;
    std::string organisationName;
    std::string userFullName;
    std::string emailAddress;
    std::string registrationDate; ///< "yyyy-mm-dd"; empty for an agent
    std::string arn;              ///< empty for a business
    /// Whether an agent is subscribed to agent services: one that is not may act for no client.
    bool agentSubscribed = false;

    bool isAgent() const { return !arn.empty(); }
};

/// What an authorise request asked for, kept while the user signs in and grants authority.
struct AuthorisationRequest {
    std::string clientId;
    std::string scope;
    std::string state;
    std::string redirectUri;
    std::string codeChallenge; ///< PKCE S256 challenge; empty when the request gave none
};

struct Tokens {
    std::string accessToken;
    std::string refreshToken;
    long long expiresIn = 0;
    std::string scope;
};

/// Why a token request's code or refresh token was refused (all answered invalid_grant).
struct GrantRefused {
    std::string description;
};

/// The sandbox's in-memory world: test users, sign-in journeys, codes and tokens. Thread-safe.
/// Its clock is the steady clock plus an offset that tests may move forward.
class State {
public:
    using Clock = std::chrono::steady_clock;

    explicit State(Settings settings);

    const Settings& settings() const { return m_settings; }

    TestUser createUser();
    /// A business with that VRN (9 digits, not yet taken) and VAT registration date ("yyyy-mm-dd"),
    /// each made up when not given; nothing when the VRN is taken.
    std::optional<TestUser> createBusiness(const std::optional<std::string>& vrn,
                                           const std::optional<std::string>& registrationDate);
    /// A new agent, subscribed to agent services, with an ARN of its own.
    TestUser createAgent();
    std::optional<TestUser> userByVrn(const std::string& vrn) const;
    std::optional<TestUser> agentByArn(const std::string& arn) const;
    /// False for an unknown ARN.
    bool setAgentSubscribed(const std::string& arn, bool subscribed);

    /// The agent a business has authorised for VAT (one at a time), if any.
    std::optional<std::string> agentOf(const std::string& vrn) const;
    /// Records that the business authorised the agent, in place of any agent it had; returns the
    /// agent it replaced.
    std::optional<std::string> authoriseAgent(const std::string& arn, const std::string& vrn);
    /// Every business's agent: the ARN by the VRN.
    std::map<std::string, std::string> relationships() const;
    /// Ends that relationship; false when there was none.
    bool deauthoriseAgent(const std::string& arn, const std::string& vrn);
    /// Whether `user`'s token may be used for calls about `vrn`: the business itself, or a
    /// subscribed agent it has authorised.
    bool mayActFor(const TestUser& user, const std::string& vrn) const;
    /// The first user created: the one the sign-in page names for newcomers.
    std::optional<TestUser> firstUser() const;
    /// The first agent created: the one the sign-in page names beside the first user.
    std::optional<TestUser> firstAgent() const;
    std::optional<TestUser> userById(const std::string& userId) const;
    /// The user a live access token was issued for.
    std::optional<TestUser> userForAccessToken(const std::string& token) const;
    std::optional<std::string> scopeOfAccessToken(const std::string& token) const;

    /// Starts a sign-in journey for a checked authorise request; returns its id.
    std::string startJourney(AuthorisationRequest request);
    std::optional<AuthorisationRequest> journey(const std::string& id) const;
    /// Signs the journey's user in; false for an unknown journey or wrong credentials.
    bool signIn(const std::string& journeyId, const std::string& userId, const std::string& password);
    bool isSignedIn(const std::string& journeyId) const;
    /// Ends a signed-in journey with the user's grant: a new single-use code.
    std::optional<std::string> grant(const std::string& journeyId);
    void endJourney(const std::string& journeyId);

    /// A code issued with a PKCE challenge needs the verifier whose S256 challenge it is; a code
    /// issued without one ignores any verifier, as servers that only offer PKCE do.
    std::variant<Tokens, GrantRefused> redeemCode(const std::string& code, const std::string& clientId,
                                                  const std::string& redirectUri,
                                                  const std::optional<std::string>& codeVerifier);
    std::variant<Tokens, GrantRefused> redeemRefreshToken(const std::string& refreshToken,
                                                          const std::string& clientId);

    Clock::time_point now() const;
    /// The calendar time, moved forward with the clock.
    std::chrono::system_clock::time_point calendarNow() const;
    void advanceClock(std::chrono::seconds by);

    /// `count` characters drawn at random from `alphabet`.
    std::string randomText(std::string_view alphabet, int count);

private:
    struct Journey {
        AuthorisationRequest request;
        std::string userId; // set once signed in
        Clock::time_point expires;
    };
    struct Code {
        std::string userId;
        AuthorisationRequest request;
        Clock::time_point expires;
    };
    struct AccessToken {
        std::string userId;
        std::string scope;
        Clock::time_point expires;
    };
    struct RefreshToken {
        std::string userId;
        std::string clientId;
        std::string scope;
        Clock::time_point expires;
    };

    std::string randomToken(int hexDigits);
    std::string randomDigits(int count);
    std::string newVrn();
    bool vrnTaken(const std::string& vrn) const;
    /// Fills in the id, password and names of a new user.
    TestUser newUserLocked();
    void addUserLocked(const TestUser& u);
    Tokens issueTokens(const std::string& userId, const std::string& clientId, const std::string& scope);
    Clock::time_point nowLocked() const { return Clock::now() + m_offset; }

    const Settings m_settings;
    mutable std::mutex m_mutex;
    std::mt19937_64 m_random;
    std::chrono::seconds m_offset{0};
    std::map<std::string, TestUser> m_users;
    std::string m_firstUserId;
    std::string m_firstAgentId;
    /// The agent's ARN by the VRN of each business that authorised one.
    std::map<std::string, std::string> m_agentByVrn;
    std::map<std::string, Journey> m_journeys;
    std::map<std::string, Code> m_codes;
    std::map<std::string, AccessToken> m_accessTokens;
    std::map<std::string, RefreshToken> m_refreshTokens;
};

} // namespace sandbox
