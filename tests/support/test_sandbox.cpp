/*
 * Runs the sandbox server as a child process and drives it over HTTP for tests. The constructor
 * starts the binary on a port the sandbox picks and reads eight announced lines. These give the
 * base URL, the default user and the default agent. Every helper goes through send, which makes
 * one blocking request. The sign-in helpers walk the authorise, sign-in and grant pages the way a
 * browser would, then trade the code at the token endpoint. token and agentToken cache their first
 * non-empty result. The /__sandbox endpoints log requests, arm faults, move the clock, throttle
 * and manage agents. The destructor stops the process.
 */
#include "test_sandbox.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <cstdio>

namespace {

const QByteArray formType = "application/x-www-form-urlencoded";
const QByteArray jsonType = "application/json";
// The out-of-band redirect URI. authorisationCode and exchangeCode both send it, and the two
// values must match for the exchange to succeed.
const QString oob = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");

// "&amp;" is replaced last. Done first, "&amp;lt;" would become "&lt;" and then "<". Done last, it
// correctly becomes the literal text "&lt;".
QString htmlUnescape(QString s) {
    s.replace(QLatin1String("&quot;"), QLatin1String("\""));
    s.replace(QLatin1String("&#39;"), QLatin1String("'"));
    s.replace(QLatin1String("&lt;"), QLatin1String("<"));
    s.replace(QLatin1String("&gt;"), QLatin1String(">"));
    s.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return s;
}

/// The first form of a page: its action and its hidden fields, as a form body to extend.
struct PageForm {
    QString action;
    QUrlQuery fields;
};

// Fills out and returns true for the first form on the page, or returns false if there is none.
// The non-greedy body stops at the first "</form>", and DotMatchesEverything lets that body span
// lines. Only hidden inputs written in exactly this attribute order, with double quotes, are
// collected.
bool firstForm(const QByteArray& html, PageForm& out) {
    const QString page = QString::fromUtf8(html);
    static const QRegularExpression formRe(QStringLiteral("<form[^>]*action=\"([^\"]*)\"[^>]*>(.*?)</form>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression hiddenRe(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
    const QRegularExpressionMatch form = formRe.match(page);
    if (!form.hasMatch())
        return false;
    // Attribute values are HTML-escaped, so an action such as "/x?a=1&amp;b=2" must be unescaped
    // before it is used as a URL.
    out.action = htmlUnescape(form.captured(1));
    auto it = hiddenRe.globalMatch(form.captured(2));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.fields.addQueryItem(htmlUnescape(m.captured(1)), htmlUnescape(m.captured(2)));
    }
    return true;
}

// Reads the items fully decoded, then percent-encodes each key and value once. For example, the
// value "a+b&c" goes out as "a%2Bb%26c" instead of being split or read back as a space.
QByteArray formBody(const QUrlQuery& q) {
    // QUrlQuery leaves '+' and '&' in values alone; encode each part fully instead.
    QByteArray out;
    for (const auto& [k, v] : q.queryItems(QUrl::FullyDecoded)) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    }
    return out;
}

} // namespace

// Names are matched without regard to case, and the first match wins. An absent header and an
// empty one both come back empty.
QByteArray HttpResult::header(const QByteArray& name) const {
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

// Port 0 lets the sandbox choose a free port, which it reports in its first line. Only stderr is
// forwarded, so stdout stays readable for those lines. On any failure the constructor returns
// early with m_baseUrl still invalid, which makes isRunning false.
TestSandbox::TestSandbox(const QStringList& extraArguments) {
    m_process.setProgram(QStringLiteral(KORVEX_SANDBOX_BIN));
    m_process.setArguments(
        QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")} +
        extraArguments);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        std::fprintf(stderr, "TestSandbox: cannot start %s\n", KORVEX_SANDBOX_BIN);
        return;
    }
    // The address; the default user's id, password, VRN and VAT registration date; the test
    // agent's id, password and ARN: one a line.
    constexpr int announced = 8;
    QStringList lines;
    const QDeadlineTimer deadline(30000);
    // Stops once eight lines are read, after 30 seconds, or when the process exits. A wait that
    // times out simply loops back, where the expired deadline ends the loop.
    while (lines.size() < announced && !deadline.hasExpired() && m_process.state() == QProcess::Running) {
        if (!m_process.canReadLine() &&
            !m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            continue;
        while (m_process.canReadLine() && lines.size() < announced)
            lines << QString::fromUtf8(m_process.readLine()).trimmed();
    }
    if (lines.size() < announced) {
        std::fprintf(stderr, "TestSandbox: the sandbox did not announce itself\n");
        return;
    }
    // A line that lacks its expected label yields an empty field, not a mislabelled value.
    const auto value = [](const QString& line, const QString& label) {
        return line.startsWith(label) ? line.mid(label.size()).trimmed() : QString();
    };
    m_defaultUser = TestUser{
        value(lines[1], QStringLiteral("user id:")), value(lines[2], QStringLiteral("password:")),
        value(lines[3], QStringLiteral("vrn:")), value(lines[4], QStringLiteral("vat registration date:"))};
    m_defaultAgent = TestAgent{value(lines[5], QStringLiteral("agent user id:")),
                               value(lines[6], QStringLiteral("agent password:")),
                               value(lines[7], QStringLiteral("arn:"))};
    m_users << m_defaultUser;
    // The base URL is set last, so isRunning is true only after every announced line has been
    // parsed.
    m_baseUrl = QUrl(lines[0]);
}

TestSandbox::~TestSandbox() {
    stop();
}

bool TestSandbox::isRunning() const {
    return m_process.state() == QProcess::Running && m_baseUrl.isValid();
}

// Also needs a sign-in to succeed. The first call runs the whole authorise flow through token().
bool TestSandbox::ready() {
    return isRunning() && !token().isEmpty();
}

QUrl TestSandbox::url(const QString& pathAndQuery) const {
    // Plain string concatenation, so pathAndQuery must start with "/" and already be encoded.
    // StrictMode turns stray characters into an invalid URL rather than silently fixing them.
    return QUrl(m_baseUrl.toString() + pathAndQuery, QUrl::StrictMode);
}

// If the process has already stopped, this only reports how it ended, so calling it again from the
// destructor sends nothing. If SIGTERM does not end the process within 15 seconds, it is killed
// and the result is -1.
int TestSandbox::stop() {
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate(); // SIGTERM
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

// Each call uses a fresh manager and spins a local event loop until the reply finishes. Redirects
// are left unfollowed, so a test sees any 3xx status and its Location header. The 60-second guard
// aborts the reply, which emits finished and ends the loop. The status is 0 when no HTTP answer
// arrived.
HttpResult TestSandbox::send(const QByteArray& method, const QUrl& url, const RawHeaders& headers,
                             const QByteArray& body, int transferTimeoutMs) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (transferTimeoutMs > 0)
        request.setTransferTimeout(transferTimeoutMs);
    for (const auto& [n, v] : headers)
        request.setRawHeader(n, v);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, reply, &QNetworkReply::abort);
    guard.start(60000);
    // A reply that already finished would never emit finished again, so the loop is entered only
    // while the reply is still running.
    if (!reply->isFinished())
        loop.exec();
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->isOpen())
        result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    result.error = reply->error();
    delete reply;
    return result;
}

// Only a 201 counts. The new user is added to m_users so that signIn can later find it by VRN.
TestSandbox::TestUser TestSandbox::createTestUser() {
    const HttpResult r = send("POST", url(QStringLiteral("/create-test-user/organisations")),
                              {{"Content-Type", jsonType}, {"Accept", "application/vnd.hmrc.1.0+json"}},
                              R"({"serviceNames":["mtd-vat"]})");
    if (r.status != 201)
        return {};
    const QJsonObject o = r.jsonObject();
    TestUser user{o.value(QLatin1String("userId")).toString(), o.value(QLatin1String("password")).toString(),
                  o.value(QLatin1String("vrn")).toString(),
                  o.value(QLatin1String("vatRegistrationDate")).toString()};
    m_users << user;
    return user;
}

QJsonArray TestSandbox::requests() const {
    return QJsonDocument::fromJson(send("GET", url(QStringLiteral("/__sandbox/requests"))).body).array();
}

QJsonArray TestSandbox::assistReports() const {
    return QJsonDocument::fromJson(send("GET", url(QStringLiteral("/__sandbox/assist"))).body).array();
}

void TestSandbox::clearRequests() const {
    send("DELETE", url(QStringLiteral("/__sandbox/requests")));
}

void TestSandbox::clearFault() const {
    send("DELETE", url(QStringLiteral("/__sandbox/fault")));
}

void TestSandbox::reset() const {
    clearRequests();
    clearFault();
}

// The fault endpoint answers 200 on success, while the clock, throttle and agent actions use 204.
bool TestSandbox::fault(const QJsonObject& fault) const {
    return send("POST", url(QStringLiteral("/__sandbox/fault")), {{"Content-Type", jsonType}},
                QJsonDocument(fault).toJson(QJsonDocument::Compact))
               .status == 200;
}

HttpResult TestSandbox::setPenalties(const QJsonObject& situation) const {
    return send("POST", url(QStringLiteral("/__sandbox/penalties")), {{"Content-Type", jsonType}},
                QJsonDocument(situation).toJson(QJsonDocument::Compact));
}

bool TestSandbox::advanceClock(qint64 seconds) const {
    const QByteArray body = "{\"advanceSeconds\":" + QByteArray::number(seconds) + "}";
    return send("POST", url(QStringLiteral("/__sandbox/clock")), {{"Content-Type", jsonType}}, body).status ==
           204;
}

// Each of the three pages must answer 200, and any failure returns an empty code. The challenge
// and its S256 method are sent only when a challenge is given. The state value is fixed and never
// checked.
QString TestSandbox::authorisationCode(const QString& userId, const QString& password, const QString& scope,
                                       const QString& codeChallenge) const {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), QStringLiteral(KORVEX_SANDBOX_CLIENT_ID));
    query.addQueryItem(QStringLiteral("scope"), scope);
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("test-state"));
    query.addQueryItem(QStringLiteral("redirect_uri"), oob);
    if (!codeChallenge.isEmpty()) {
        query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge);
        query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    }
    const HttpResult authorise =
        send("GET", url(QStringLiteral("/oauth/authorize?") + QString::fromLatin1(formBody(query))));
    PageForm signIn;
    if (authorise.status != 200 || !firstForm(authorise.body, signIn))
        return {};

    // The credentials are added to the hidden fields copied from the sign-in form, so both reach
    // the action together.
    signIn.fields.addQueryItem(QStringLiteral("user_id"), userId);
    signIn.fields.addQueryItem(QStringLiteral("password"), password);
    const HttpResult granting =
        send("POST", url(signIn.action), {{"Content-Type", formType}}, formBody(signIn.fields));
    PageForm grant;
    // A page that has a form but lacks the grant button counts as failure, not as the grant step.
    if (granting.status != 200 || !firstForm(granting.body, grant) ||
        !granting.body.contains("Grant authority</button>"))
        return {};

    grant.fields.addQueryItem(QStringLiteral("decision"), QStringLiteral("grant"));
    const HttpResult granted =
        send("POST", url(grant.action), {{"Content-Type", formType}}, formBody(grant.fields));
    // The code runs up to the first whitespace or "<" in the title.
    static const QRegularExpression titleRe(QStringLiteral("<title>Success code=([^<\\s]+)</title>"));
    const QRegularExpressionMatch m = titleRe.match(QString::fromUtf8(granted.body));
    return granted.status == 200 && m.hasMatch() ? m.captured(1) : QString();
}

// Uses the client id and secret built into the test binary. The result is an empty object unless
// the status is 200.
QJsonObject TestSandbox::exchangeCode(const QString& code) const {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    form.addQueryItem(QStringLiteral("code"), code);
    form.addQueryItem(QStringLiteral("client_id"), QStringLiteral(KORVEX_SANDBOX_CLIENT_ID));
    form.addQueryItem(QStringLiteral("client_secret"), QStringLiteral(KORVEX_SANDBOX_CLIENT_SECRET));
    form.addQueryItem(QStringLiteral("redirect_uri"), oob);
    const HttpResult r =
        send("POST", url(QStringLiteral("/oauth/token")), {{"Content-Type", formType}}, formBody(form));
    return r.status == 200 ? r.jsonObject() : QJsonObject();
}

QJsonObject TestSandbox::exchangeRefreshToken(const QString& refreshToken) const {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"), refreshToken);
    form.addQueryItem(QStringLiteral("client_id"), QStringLiteral(KORVEX_SANDBOX_CLIENT_ID));
    form.addQueryItem(QStringLiteral("client_secret"), QStringLiteral(KORVEX_SANDBOX_CLIENT_SECRET));
    const HttpResult r =
        send("POST", url(QStringLiteral("/oauth/token")), {{"Content-Type", formType}}, formBody(form));
    return r.status == 200 ? r.jsonObject() : QJsonObject();
}

// Only users in m_users can sign in, that is the default user plus those made by createTestUser or
// addClient. An unknown VRN returns an empty object without any request.
QJsonObject TestSandbox::signIn(const QString& vrn) {
    const QString wanted = vrn.isEmpty() ? m_defaultUser.vrn : vrn;
    for (const TestUser& u : m_users)
        if (u.vrn == wanted) {
            const QString code = authorisationCode(u.userId, u.password);
            return code.isEmpty() ? QJsonObject() : exchangeCode(code);
        }
    return {};
}

QString TestSandbox::accessToken(const QString& vrn) {
    return signIn(vrn).value(QLatin1String("access_token")).toString();
}

// An empty result is not stored, so a failed sign-in is tried again on the next call while the
// process runs.
const QString& TestSandbox::token() {
    if (m_token.isEmpty() && isRunning())
        m_token = accessToken();
    return m_token;
}

bool TestSandbox::throttle(int requests, int seconds) const {
    const QByteArray body =
        "{\"requests\":" + QByteArray::number(requests) + ",\"seconds\":" + QByteArray::number(seconds) + "}";
    return send("POST", url(QStringLiteral("/__sandbox/throttle")), {{"Content-Type", jsonType}}, body)
               .status == 204;
}

bool TestSandbox::stopThrottling() const {
    return send("DELETE", url(QStringLiteral("/__sandbox/throttle"))).status == 204;
}

// An agent with an empty userId stands for the default agent announced at start.
QJsonObject TestSandbox::signInAgent(const TestAgent& agent, const QString& scope) const {
    const TestAgent& who = agent.userId.isEmpty() ? m_defaultAgent : agent;
    const QString code = authorisationCode(who.userId, who.password, scope);
    return code.isEmpty() ? QJsonObject() : exchangeCode(code);
}

QString TestSandbox::agentAccessToken(const QString& scope) const {
    return signInAgent({}, scope).value(QLatin1String("access_token")).toString();
}

const QString& TestSandbox::agentToken() {
    if (m_agentToken.isEmpty() && isRunning())
        m_agentToken = agentAccessToken();
    return m_agentToken;
}

HttpResult TestSandbox::agentControl(const QJsonObject& action) const {
    return send("POST", url(QStringLiteral("/__sandbox/agents")), {{"Content-Type", jsonType}},
                QJsonDocument(action).toJson(QJsonDocument::Compact));
}

// An empty VRN or date is left out of the request, so the sandbox picks it. The returned user
// joins m_users for signIn.
TestSandbox::TestUser TestSandbox::addClient(const QString& vrn, const QString& registrationDate) {
    QJsonObject action{{QStringLiteral("action"), QStringLiteral("addClient")}};
    if (!vrn.isEmpty())
        action.insert(QStringLiteral("vrn"), vrn);
    if (!registrationDate.isEmpty())
        action.insert(QStringLiteral("registrationDate"), registrationDate);
    const HttpResult r = agentControl(action);
    if (r.status != 201)
        return {};
    const QJsonObject o = r.jsonObject();
    TestUser user{o.value(QLatin1String("userId")).toString(), o.value(QLatin1String("password")).toString(),
                  o.value(QLatin1String("vrn")).toString(),
                  o.value(QLatin1String("registrationDate")).toString()};
    m_users << user;
    return user;
}

TestSandbox::TestAgent TestSandbox::addAgent() const {
    const HttpResult r = agentControl({{QStringLiteral("action"), QStringLiteral("addAgent")}});
    if (r.status != 201)
        return {};
    const QJsonObject o = r.jsonObject();
    return TestAgent{o.value(QLatin1String("userId")).toString(),
                     o.value(QLatin1String("password")).toString(), o.value(QLatin1String("arn")).toString()};
}

bool TestSandbox::authoriseAgent(const QString& vrn, const QString& arn) const {
    // An empty arn targets the default agent.
    return agentControl({{QStringLiteral("action"), QStringLiteral("authorise")},
                         {QStringLiteral("arn"), arn.isEmpty() ? m_defaultAgent.arn : arn},
                         {QStringLiteral("vrn"), vrn}})
               .status == 204;
}

bool TestSandbox::deauthoriseAgent(const QString& vrn, const QString& arn) const {
    return agentControl({{QStringLiteral("action"), QStringLiteral("deauthorise")},
                         {QStringLiteral("arn"), arn.isEmpty() ? m_defaultAgent.arn : arn},
                         {QStringLiteral("vrn"), vrn}})
               .status == 204;
}

bool TestSandbox::setAgentSubscribed(bool subscribed, const QString& arn) const {
    return agentControl({{QStringLiteral("action"), QStringLiteral("subscription")},
                         {QStringLiteral("arn"), arn.isEmpty() ? m_defaultAgent.arn : arn},
                         {QStringLiteral("subscribed"), subscribed}})
               .status == 204;
}

QJsonObject TestSandbox::agentsState() const {
    return send("GET", url(QStringLiteral("/__sandbox/agents"))).jsonObject();
}

HttpResult TestSandbox::acceptInvitation(const QString& invitationId) const {
    return send("PUT", url(QStringLiteral("/agent-authorisation-test-support/invitations/") + invitationId));
}

HttpResult TestSandbox::rejectInvitation(const QString& invitationId) const {
    return send("DELETE",
                url(QStringLiteral("/agent-authorisation-test-support/invitations/") + invitationId));
}

// Takes whatever follows the last "/" of a Location value. A value with no "/" is returned whole,
// since lastIndexOf gives -1.
QString TestSandbox::invitationId(const QByteArray& location) {
    return QString::fromLatin1(location.mid(location.lastIndexOf('/') + 1));
}
