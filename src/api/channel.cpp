/*
 * Sends one HTTP request for a channel through a transport module that is loaded on first use.
 * Channel::send merges the request part's headers, form fields and defaults, checks header names
 * and values and the address, then exchanges under a busy scope. It turns no answer, a broken or
 * short body and, when the client part asks, any 5xx status into RequestError; otherwise it fills
 * the response part with status, reason, headers, body, content type and parsed JSON.
 * resetRequestDefaults clears every channel, and serviceAddress picks the base address for the
 * mode.
 */
#include "api/channel.h"

#include "api/transport.h"
#include "core/busy.h"
#include "core/module_loader.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <utility>

namespace api {

namespace {

// RFC 9110 token characters: what a header name may hold.
bool isTokenChar(char c) {
    // The cast to unsigned char keeps bytes above 0x7F out of the ranges below; they also miss the
    // punctuation list, so they are refused.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 'A' && b <= 'Z')
        return true;
    if (b >= 'a' && b <= 'z')
        return true;
    if (b >= '0' && b <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    // Below 0x20 covers CR, LF and also tab, so a header value holding a tab is refused too; bytes
    // of 0x80 and above pass.
    return b < 0x20 || b == 0x7F;
}

QByteArray formEncode(const QList<QPair<QString, QString>>& fields) {
    QByteArray out;
    for (const auto& [name, value] : fields) {
        if (!out.isEmpty())
            out += '&';
        // Names and values are percent-encoded whole, so '&', '=', '+' and spaces inside them
        // cannot split fields: "a b&c" becomes "a%20b%26c".
        out += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

bool hasHeader(const HeaderList& headers, const QByteArray& name) {
    // Header names match in any letter case, so a caller's own "accept" header stops the default
    // Accept from being added.
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

/// Keeps the one message a failed module load gives.
class LoadProblem final : public core::Feedback {
public:
    // Only the latest message is kept, and confirm answers false, so any question asked while
    // loading is declined.
    QString text;
    void message(const QString& message) override { text = message; }
    bool confirm(const QString&) override { return false; }
    void reset() override {}
    void addLine(const QString&) override {}
    void replace(const QString&) override {}
    void showFailure() override {}
};

/// The transport module's factory, loaded with the first request ($KORVEX_TRANSPORT_DIR, when set,
/// is the only folder searched). Throws RequestError when the module cannot be loaded.
TransportFactory& transportFactory() {
    LoadProblem problem;
    auto* factory =
        core::moduleMaker<TransportFactory>({TransportModuleName, "KORVEX_TRANSPORT_DIR",
                                             "connection to the tax authority", KorvexTransportFactory_iid},
                                            problem);
    // moduleMaker gives null when the module cannot be had; Sent::No tells the caller that nothing
    // left the machine.
    if (!factory)
        throw RequestError(QStringLiteral("The request was not sent. ") + problem.text,
                           RequestError::Sent::No);
    return *factory;
}

} // namespace

std::optional<QString> ResponsePart::message() const {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.object();
    const auto it = object.constFind(QStringLiteral("message"));
    if (it == object.constEnd())
        return std::nullopt;
    // A "message" member that is null or undefined gives an empty string rather than nullopt, so
    // callers can tell "present but empty" from "absent".
    return jsonText(*it).value_or(QString());
}

std::optional<QString> jsonText(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        // 9007199254740992 is 2^53, below which every whole double is exact as an integer, so 1e15
        // is written "1000000000000000" rather than "1e+15"; other values use the shortest text
        // that reads back the same, e.g. 0.1 as "0.1".
        if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0)
            return QString::number(qint64(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return std::nullopt;
}

Channel::Channel() = default;
Channel::~Channel() = default;

void Channel::resetRequest(int timeoutMs) {
    // Only the timeout survives; every other field of the request part goes back to its default.
    request = RequestPart{};
    request.timeoutMs = timeoutMs;
}

void Channel::resetClient() {
    client = ClientPart{};
    // Dropping the transport makes the next send create a new one from the module's factory.
    m_transport.reset();
}

void Channel::resetResponse() {
    response = ResponsePart{};
}

QString Channel::url() const {
    return joinUrl(client.baseUrl, request.path);
}

const ResponsePart& Channel::send() {
    HeaderList headers = request.headers;
    QByteArray body = request.body;
    QByteArray bodyType = request.bodyContentType;
    // Non-empty form fields replace any body and body type given.
    if (!request.formFields.isEmpty()) {
        body = formEncode(request.formFields);
        bodyType = QByteArrayLiteral("application/x-www-form-urlencoded");
    }
    // Defaults are appended only where the caller gave no header of that name, after the caller's
    // own headers.
    if (!hasHeader(headers, QByteArrayLiteral("Accept")))
        headers.append({QByteArrayLiteral("Accept"), DefaultAccept});
    if (!request.acceptCharset.isEmpty() && !hasHeader(headers, QByteArrayLiteral("Accept-Charset")))
        headers.append({QByteArrayLiteral("Accept-Charset"), request.acceptCharset});
    if (!bodyType.isEmpty() && !hasHeader(headers, QByteArrayLiteral("Content-Type")))
        headers.append({QByteArrayLiteral("Content-Type"), bodyType});

    // A value with CR or LF would let whoever supplied it add headers or end the request early.
    if (const auto bad = unsafeHeader(headers))
        throw RequestError(QStringLiteral("The request was not sent: the header \"%1\" holds a line break or "
                                          "another character a header may not hold.")
                               .arg(QString::fromLatin1(*bad)),
                           RequestError::Sent::No);

    // The address needs a scheme and a host, so an empty base or a bare path is refused before any
    // transport is made.
    const QUrl address(url(), QUrl::TolerantMode);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        throw RequestError(
            QStringLiteral("The request was not sent: \"%1\" is not a valid address.").arg(url()),
            RequestError::Sent::No);

    // The transport is made on the first send, which is also when the module is loaded; a load
    // failure throws Sent::No.
    if (!m_transport)
        m_transport = transportFactory().create();

    WireRequest wire;
    wire.url = address;
    wire.method = request.method;
    wire.headers = headers;
    wire.body = body;
    wire.timeoutMs = request.timeoutMs;
    // Redirects are followed only when both the request and the client part allow them.
    wire.followRedirects = request.followRedirects && client.followRedirects;

    // The response is cleared before the exchange, so a throw leaves no answer of an earlier send
    // on the channel.
    response = ResponsePart{};

    WireAnswer answer;
    {
        core::BusyScope busy;
        answer = m_transport->exchange(wire);
    }

    const QString host = address.host();
    // A status of zero or less means no status line arrived; a 30000 ms timeout is reported as "30
    // seconds".
    if (answer.status <= 0) {
        if (answer.timedOut)
            throw RequestError(QStringLiteral("No answer from %1 within %2 seconds: the request timed out.")
                                   .arg(host)
                                   .arg(request.timeoutMs / 1000.0));
        throw RequestError(QStringLiteral("The request to %1 failed: %2").arg(host, answer.errorText));
    }
    // A status line and headers followed by a broken or stalled body are no answer: what arrived
    // may be any part of it (half a token, a receipt without its bundle number).
    bool lengthOk = true;
    // HEAD answers and statuses 204 and 304 carry no body, so their announced length is not
    // checked.
    const bool bodyExpected = request.method != "HEAD" && answer.status != 204 && answer.status != 304;
    // With a Content-Encoding the announced length is of the encoded bytes, which need not match
    // the body's size, so it is not compared.
    if (bodyExpected && answer.announcedLength &&
        !hasHeader(answer.headers, QByteArrayLiteral("Content-Encoding")))
        lengthOk = answer.body.size() >= *answer.announcedLength;
    if (answer.broken || !lengthOk) {
        if (answer.timedOut)
            throw RequestError(
                QStringLiteral("The answer from %1 (status %2) stopped arriving for %3 seconds: the request "
                               "timed out and nothing of the answer was used.")
                    .arg(host)
                    .arg(answer.status)
                    .arg(request.timeoutMs / 1000.0));
        throw RequestError(QStringLiteral("The answer from %1 (status %2) broke off before its end: %3. "
                                          "Nothing of the answer was used.")
                               .arg(host)
                               .arg(answer.status)
                               .arg(lengthOk ? answer.errorText
                                             : QStringLiteral("%1 of %2 bytes arrived")
                                                   .arg(answer.body.size())
                                                   .arg(*answer.announcedLength)));
    }

    response.status = answer.status;
    response.reason = answer.reason.trimmed();
    // An empty reason falls back to the standard phrase: 404 gives "Not Found", an unlisted 299
    // gives "Success".
    if (response.reason.isEmpty())
        response.reason = standardReasonPhrase(response.status);
    response.headers = answer.headers;
    response.body = answer.body;
    // Only the media type is kept, trimmed and lower-cased: "Application/JSON; charset=utf-8"
    // becomes "application/json".
    response.contentType = QString::fromLatin1(headerValue(answer.headers, QByteArrayLiteral("Content-Type")))
                               .section(QLatin1Char(';'), 0, 0)
                               .trimmed()
                               .toLower();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(response.body, &parseError);
    // The JSON is set only when the whole body parses; otherwise it stays an empty document.
    if (parseError.error == QJsonParseError::NoError)
        response.json = doc;

    // The response part is already filled when this throws, so the caller can still read the 5xx
    // answer; the server's message is added only when non-empty.
    if (client.raiseServerErrors && response.status >= 500) {
        QString text = QStringLiteral("The server %1 answered with status %2 %3")
                           .arg(host)
                           .arg(response.status)
                           .arg(response.reason);
        if (const auto message = response.message(); message && !message->isEmpty())
            text += QStringLiteral(": ") + *message;
        throw RequestError(text);
    }
    return response;
}

void resetRequestDefaults(Channels& channels) {
    // Channels are numbered from 1 to Count.
    for (int n = 1; n <= Channels::Count; ++n) {
        Channel& channel = channels[n];
        channel.resetRequest(channels.timeoutMs);
        channel.resetClient();
        channel.resetResponse();
    }
}

namespace {

/// The live service's own address: https, its host, the standard port, nothing else.
bool isLiveServiceAddress(const QString& text) {
    const QUrl address(text, QUrl::StrictMode);
    const QUrl live(LiveBaseAddress);
    return address.isValid() && address.scheme() == QLatin1String("https") &&
           address.host().compare(live.host(), Qt::CaseInsensitive) == 0 && address.port(443) == 443 &&
           address.userInfo().isEmpty() &&
           (address.path().isEmpty() || address.path() == QLatin1String("/")) && !address.hasQuery() &&
           !address.hasFragment();
}

} // namespace

ServiceAddress serviceAddress(bool testMode, const QString& configured) {
    const QString wanted = configured.trimmed();
    // An unset or blank setting gives the mode's own address with no warning.
    if (wanted.isEmpty())
        return {testMode ? SandboxBaseAddress : LiveBaseAddress, QString()};
    // In test mode any configured address is used as given.
    if (testMode || isLiveServiceAddress(wanted))
        return {wanted, QString()};
    // In live mode any other address is replaced by the live one, with the warning the caller
    // should show.
    return {LiveBaseAddress,
            QStringLiteral("The address in KORVEX_API_URL (\"%1\") is not the tax authority's own secure "
                           "address. In live mode your sign-in and your returns go only to %2, so that "
                           "address is used instead.")
                .arg(wanted, LiveBaseAddress)};
}

ServiceAddress configuredServiceAddress(bool testMode) {
    return serviceAddress(testMode, qEnvironmentVariable("KORVEX_API_URL"));
}

QString joinUrl(const QString& base, const QString& path) {
    QString out = base;
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out + QLatin1Char('/') + path;
}

QString standardReasonPhrase(int status) {
    // The phrases of RFC 9110 (and 429 of RFC 6585).
    static const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Content Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Content"},
        {426, "Upgrade Required"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // A linear search of the table; a status not listed falls to its class below.
    for (const auto& [code, phrase] : phrases)
        if (code == status)
            return QString::fromLatin1(phrase);
    static const char* const classes[] = {"Informational", "Success", "Redirection", "Client Error",
                                          "Server Error"};
    // Codes from 100 to 599 not in the table get their class name, e.g. 418 gives "Client Error";
    // anything outside that range gives an empty string.
    if (status >= 100 && status <= 599)
        return QString::fromLatin1(classes[status / 100 - 1]);
    return QString();
}

std::optional<QByteArray> unsafeHeader(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        // The first offending header's name is returned: an empty name, a name with a non-token
        // byte, or a value with any control byte.
        if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar))
            return name;
        if (std::any_of(value.begin(), value.end(), isControl))
            return name;
    }
    return std::nullopt;
}

} // namespace api
