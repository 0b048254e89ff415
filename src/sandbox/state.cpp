/*
 * Holds every piece of the sandbox's mutable identity and authorisation data behind one mutex:
 * test businesses and agents, agent-to-VAT-number relationships, OAuth sign-in journeys,
 * authorisation codes, and access and refresh tokens. The OAuth data moves through fixed stages:
 * startJourney creates a journey, signIn attaches a user, grant swaps the journey for a single-use
 * code, and redeemCode swaps the code for tokens. redeemRefreshToken later replaces a refresh
 * token with a new pair. Expiry is judged by comparison with nowLocked(), and expired entries are
 * refused rather than removed. Helpers named Locked, the random-text helpers and issueTokens
 * expect the caller to already hold m_mutex.
 */
#include "state.h"

#include "calendar.h"
#include "pkce.h"

#include <array>

namespace sandbox {

namespace {
// A journey must be signed in and granted within this time after it starts, measured on the
// sandbox clock.
constexpr std::chrono::minutes journeyLifetime{30};

const std::array<const char*, 8> organisationNames = {
    "Harbour Lane Joinery Ltd", "Fenwick & Daughters", "Blue Heron Bakery Ltd",  "Calder Valley Tyres",
    "Northgate Print Studio",   "Marsh Farm Produce",  "Ashdown Electrical Ltd", "Tollgate Coffee House",
};
} // namespace

// The generator is seeded from std::random_device, so identifiers differ from one run to the next.
State::State(Settings settings)
    : m_settings(std::move(settings))
    , m_random(std::random_device{}()) {}

// Takes no lock, so callers must hold m_mutex; every caller here does. For example, 32 hex digits
// give the journey ids, codes and tokens.
std::string State::randomToken(int hexDigits) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < hexDigits; ++i)
        s += hex[m_random() % 16];
    return s;
}

// The result may start with 0, which is why it is kept as a string. It also takes no lock.
std::string State::randomDigits(int count) {
    std::string s;
    for (int i = 0; i < count; ++i)
        s += static_cast<char>('0' + m_random() % 10);
    return s;
}

std::string State::newVrn() {
    // Seven digits and two check digits: the weighted sum (8..2) plus the check number is a
    // multiple of 97, as for real registration numbers.
    while (true) {
        // Appended piece by piece: GCC 12 at -O2 warns wrongly (-Wrestrict) about strings joined with +.
        std::string vrn = std::to_string(1 + m_random() % 9);
        // The leading digit comes from 1 + n % 9, so it is never 0. That keeps the number at
        // exactly seven digits before the check digits.
        vrn += randomDigits(6);
        int total = 0;
        // For example, 1234567 gives 1×8 + 2×7 + 3×6 + 4×5 + 5×4 + 6×3 + 7×2 = 112.
        for (int i = 0; i < 7; ++i)
            total += (vrn[static_cast<std::size_t>(i)] - '0') * (8 - i);
        // Continuing the example, 112 % 97 = 15, so the check is 82 and the VRN is 123456782,
        // since 112 + 82 = 194 = 2 × 97. A total that is already a multiple of 97 gives check 0.
        const int check = (97 - total % 97) % 97;
        // The padding keeps the check at two digits, so check 5 is appended as "05" and every VRN
        // has nine digits.
        if (check < 10)
            vrn += '0';
        vrn += std::to_string(check);
        // Runs only under m_mutex, taken in createBusiness, so no other thread can take the same
        // number between this check and the insertion.
        if (!vrnTaken(vrn))
            return vrn;
    }
}

// Searches all users, agents included, by a linear scan.
bool State::vrnTaken(const std::string& vrn) const {
    for (const auto& [id, user] : m_users)
        if (user.vrn == vrn)
            return true;
    return false;
}

// Fills in only the identity and sign-in fields; the caller sets the VRN or ARN and then calls
// addUserLocked.
TestUser State::newUserLocked() {
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    TestUser u;
    // Twelve random digits are retried until they are not already an existing user id.
    do
        u.userId = randomDigits(12);
    while (m_users.count(u.userId));
    // sizeof includes the terminating null, so subtracting 1 keeps every index within the letters
    // themselves.
    for (int i = 0; i < 12; ++i)
        u.password += alphabet[m_random() % (sizeof alphabet - 1)];
    u.organisationName = organisationNames[m_random() % organisationNames.size()];
    // substr(8) of the 12-digit id gives its last four digits.
    u.userFullName = "Test User " + u.userId.substr(8);
    u.emailAddress = "test." + u.userId + "@example.com";
    return u;
}

// Records the first user of each kind only once; later users never replace it. firstUser() and
// firstAgent() return these.
void State::addUserLocked(const TestUser& u) {
    m_users[u.userId] = u;
    std::string& first = u.isAgent() ? m_firstAgentId : m_firstUserId;
    if (first.empty())
        first = u.userId;
}

TestUser State::createUser() {
    return *createBusiness(std::nullopt, std::nullopt);
}

// An explicit VRN that any user already holds gives nothing. A given registration date is used as
// it stands, without checking.
std::optional<TestUser> State::createBusiness(const std::optional<std::string>& vrn,
                                              const std::optional<std::string>& registrationDate) {
    std::lock_guard lock(m_mutex);
    if (vrn && vrnTaken(*vrn))
        return std::nullopt;
    TestUser u = newUserLocked();
    u.vrn = vrn ? *vrn : newVrn();
    // Made up: registered on some day of 2005 to 2019.
    u.registrationDate = registrationDate
                             ? *registrationDate
                             : Date(2005, 1, 1).plusDays(static_cast<int>(m_random() % 5475)).text();
    addUserLocked(u);
    return u;
}

TestUser State::createAgent() {
    std::lock_guard lock(m_mutex);
    TestUser u = newUserLocked();
    u.organisationName = "Ledgerwise Accountants Ltd";
    // "AARN" plus seven digits is retried until no user holds it. A new agent starts out
    // subscribed.
    while (true) {
        u.arn = "AARN";
        u.arn += randomDigits(7);
        bool taken = false;
        for (const auto& [id, user] : m_users)
            taken = taken || user.arn == u.arn;
        if (!taken)
            break;
    }
    u.agentSubscribed = true;
    addUserLocked(u);
    return u;
}

// Agents are skipped, so only a business is found by its VRN.
std::optional<TestUser> State::userByVrn(const std::string& vrn) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, user] : m_users)
        if (!user.isAgent() && user.vrn == vrn)
            return user;
    return std::nullopt;
}

std::optional<TestUser> State::agentByArn(const std::string& arn) const {
    std::lock_guard lock(m_mutex);
    for (const auto& [id, user] : m_users)
        if (user.isAgent() && user.arn == arn)
            return user;
    return std::nullopt;
}

bool State::setAgentSubscribed(const std::string& arn, bool subscribed) {
    std::lock_guard lock(m_mutex);
    for (auto& [id, user] : m_users)
        if (user.isAgent() && user.arn == arn) {
            user.agentSubscribed = subscribed;
            return true;
        }
    return false;
}

std::optional<std::string> State::agentOf(const std::string& vrn) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_agentByVrn.find(vrn);
    if (it == m_agentByVrn.end())
        return std::nullopt;
    return it->second;
}

// Each VRN has at most one agent, and a new authorisation replaces the old one. The replaced
// agent's ARN is returned only if it differs, so authorising the same agent again returns nothing.
std::optional<std::string> State::authoriseAgent(const std::string& arn, const std::string& vrn) {
    std::lock_guard lock(m_mutex);
    std::optional<std::string> replaced;
    const auto it = m_agentByVrn.find(vrn);
    if (it != m_agentByVrn.end() && it->second != arn)
        replaced = it->second;
    m_agentByVrn[vrn] = arn;
    return replaced;
}

std::map<std::string, std::string> State::relationships() const {
    std::lock_guard lock(m_mutex);
    return m_agentByVrn;
}

// Removes the relationship only when this agent is the one holding it; otherwise it reports false
// and changes nothing.
bool State::deauthoriseAgent(const std::string& arn, const std::string& vrn) {
    std::lock_guard lock(m_mutex);
    const auto it = m_agentByVrn.find(vrn);
    if (it == m_agentByVrn.end() || it->second != arn)
        return false;
    m_agentByVrn.erase(it);
    return true;
}

// A business may act only for its own VRN, which needs no lock because it uses only the given
// user. An agent needs both a current subscription and the relationship for that VRN.
bool State::mayActFor(const TestUser& user, const std::string& vrn) const {
    if (!user.isAgent())
        return user.vrn == vrn;
    std::lock_guard lock(m_mutex);
    // The user as it is now: its subscription may have ended since the token was issued.
    const auto self = m_users.find(user.userId);
    if (self == m_users.end() || !self->second.agentSubscribed)
        return false;
    const auto it = m_agentByVrn.find(vrn);
    return it != m_agentByVrn.end() && it->second == user.arn;
}

std::optional<TestUser> State::firstAgent() const {
    std::lock_guard lock(m_mutex);
    const auto it = m_users.find(m_firstAgentId);
    if (it == m_users.end())
        return std::nullopt;
    return it->second;
}

std::optional<TestUser> State::firstUser() const {
    std::lock_guard lock(m_mutex);
    const auto it = m_users.find(m_firstUserId);
    if (it == m_users.end())
        return std::nullopt;
    return it->second;
}

std::optional<TestUser> State::userById(const std::string& userId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_users.find(userId);
    if (it == m_users.end())
        return std::nullopt;
    return it->second;
}

// A token is refused once the current moment reaches its expiry, because the test is <=. It is
// also refused if its user is no longer in m_users.
std::optional<TestUser> State::userForAccessToken(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_accessTokens.find(token);
    if (it == m_accessTokens.end() || it->second.expires <= nowLocked())
        return std::nullopt;
    const auto user = m_users.find(it->second.userId);
    if (user == m_users.end())
        return std::nullopt;
    return user->second;
}

std::optional<std::string> State::scopeOfAccessToken(const std::string& token) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_accessTokens.find(token);
    if (it == m_accessTokens.end() || it->second.expires <= nowLocked())
        return std::nullopt;
    return it->second.scope;
}

// The id is 32 random hex digits, and a new journey has no user until signIn.
std::string State::startJourney(AuthorisationRequest request) {
    std::lock_guard lock(m_mutex);
    std::string id = randomToken(32);
    m_journeys[id] = Journey{std::move(request), {}, nowLocked() + journeyLifetime};
    return id;
}

std::optional<AuthorisationRequest> State::journey(const std::string& id) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_journeys.find(id);
    if (it == m_journeys.end() || it->second.expires <= nowLocked())
        return std::nullopt;
    return it->second.request;
}

// A wrong user or password leaves the journey in place, so the user can try again until the
// journey expires.
bool State::signIn(const std::string& journeyId, const std::string& userId, const std::string& password) {
    std::lock_guard lock(m_mutex);
    const auto it = m_journeys.find(journeyId);
    if (it == m_journeys.end() || it->second.expires <= nowLocked())
        return false;
    const auto user = m_users.find(userId);
    if (user == m_users.end() || user->second.password != password)
        return false;
    it->second.userId = userId;
    return true;
}

bool State::isSignedIn(const std::string& journeyId) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_journeys.find(journeyId);
    return it != m_journeys.end() && it->second.expires > nowLocked() && !it->second.userId.empty();
}

// The journey is erased once its code is issued, so each journey yields at most one code. The
// code's lifetime comes from the settings.
std::optional<std::string> State::grant(const std::string& journeyId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_journeys.find(journeyId);
    if (it == m_journeys.end() || it->second.expires <= nowLocked() || it->second.userId.empty())
        return std::nullopt;
    std::string code = randomToken(32);
    m_codes[code] = Code{it->second.userId, it->second.request, nowLocked() + m_settings.codeLifetime};
    m_journeys.erase(it);
    return code;
}

void State::endJourney(const std::string& journeyId) {
    std::lock_guard lock(m_mutex);
    m_journeys.erase(journeyId);
}

// Takes no lock; both callers hold m_mutex. A new access token and a new refresh token are stored
// with their user and scope, and each gets its own lifetime from the settings.
Tokens State::issueTokens(const std::string& userId, const std::string& clientId, const std::string& scope) {
    Tokens t;
    t.accessToken = randomToken(32);
    t.refreshToken = randomToken(32);
    t.expiresIn = m_settings.accessTokenLifetime.count();
    t.scope = scope;
    const Clock::time_point now = nowLocked();
    m_accessTokens[t.accessToken] = AccessToken{userId, scope, now + m_settings.accessTokenLifetime};
    m_refreshTokens[t.refreshToken] =
        RefreshToken{userId, clientId, scope, now + m_settings.refreshTokenLifetime};
    return t;
}

std::variant<Tokens, GrantRefused> State::redeemCode(const std::string& code, const std::string& clientId,
                                                     const std::string& redirectUri,
                                                     const std::optional<std::string>& codeVerifier) {
    std::lock_guard lock(m_mutex);
    const auto it = m_codes.find(code);
    if (it == m_codes.end())
        return GrantRefused{"code is invalid or has already been used"};
    const Code c = it->second;
    // The code is erased before any check, so a failed attempt also uses it up, and a second
    // redemption always reports it as invalid or already used.
    m_codes.erase(it); // single use, whatever the outcome
    if (c.expires <= nowLocked())
        return GrantRefused{"code has expired"};
    if (c.request.clientId != clientId)
        return GrantRefused{"code was issued to another client"};
    if (c.request.redirectUri != redirectUri)
        return GrantRefused{"redirect_uri does not match the one used to authorise"};
    // Proof Key for Code Exchange is required only when the authorisation asked for a
    // code_challenge, and the verifier is compared using the S256 method.
    if (!c.request.codeChallenge.empty()) {
        if (!codeVerifier || codeVerifier->empty())
            return GrantRefused{"code_verifier is missing; the code was issued for a code_challenge"};
        if (pkce::s256Challenge(*codeVerifier) != c.request.codeChallenge)
            return GrantRefused{"code_verifier does not match the code_challenge"};
    }
    return issueTokens(c.userId, clientId, c.request.scope);
}

std::variant<Tokens, GrantRefused> State::redeemRefreshToken(const std::string& refreshToken,
                                                             const std::string& clientId) {
    std::lock_guard lock(m_mutex);
    const auto it = m_refreshTokens.find(refreshToken);
    if (it == m_refreshTokens.end())
        return GrantRefused{"refresh_token is invalid or has already been used"};
    const RefreshToken r = it->second;
    // A token presented by another client is refused before the erase, so it stays usable by its
    // own client. An expired token is erased after this point.
    if (r.clientId != clientId)
        return GrantRefused{"refresh_token was issued to another client"};
    m_refreshTokens.erase(it);
    if (r.expires <= nowLocked())
        return GrantRefused{"refresh_token has expired"};
    // Each refresh issues a new refresh token as well, and the old one is already gone.
    return issueTokens(r.userId, clientId, r.scope);
}

State::Clock::time_point State::now() const {
    std::lock_guard lock(m_mutex);
    return nowLocked();
}

// Real wall time plus the offset that advanceClock accumulates.
std::chrono::system_clock::time_point State::calendarNow() const {
    std::lock_guard lock(m_mutex);
    return std::chrono::system_clock::now() + m_offset;
}

// Unlike randomToken and randomDigits, this takes m_mutex itself, so it is for callers outside
// State.
std::string State::randomText(std::string_view alphabet, int count) {
    std::lock_guard lock(m_mutex);
    std::string s;
    for (int i = 0; i < count; ++i)
        s += alphabet[m_random() % alphabet.size()];
    return s;
}

// Adds to the offset cumulatively; calendarNow reads it.
void State::advanceClock(std::chrono::seconds by) {
    std::lock_guard lock(m_mutex);
    m_offset += by;
}

} // namespace sandbox
