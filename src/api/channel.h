#pragma once

#include "api/fraud_prevention.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

namespace api {

class Transport;

/// Sending failed: the server could not be reached, the connection failed or timed out, the
/// request was refused before sending, or the server answered 500 or above. what() is the text
/// shown to the user.
class RequestError final : public std::runtime_error {
public:
    /// Whether the request may have reached the service before the failure.
    enum class Sent { Perhaps, No };

    explicit RequestError(const QString& text, Sent sent = Sent::Perhaps)
        : std::runtime_error(text.toStdString())
        , m_sent(sent) {}
    QString text() const { return QString::fromStdString(what()); }
    /// False when the request was refused before it left (a header or an address that cannot be sent,
    /// the HTTP module missing): the service cannot have seen it.
    bool perhapsSent() const { return m_sent == Sent::Perhaps; }

private:
    Sent m_sent;
};

/// The transfer time-out every reset restores, in milliseconds.
inline constexpr int DefaultTimeoutMs = 30000;
/// The Accept value a request carries when nothing else sets one.
inline const QByteArray DefaultAccept =
    QByteArrayLiteral("application/json, text/plain; q=0.9, text/html;q=0.8,");
inline const QByteArray DefaultAcceptCharset = QByteArrayLiteral("UTF-8, *;q=0.8");

/// What is sent: method, path, headers and body.
struct RequestPart {
    QByteArray method = QByteArrayLiteral("GET");
    QString path; ///< after the base address; may hold a query
    int timeoutMs = DefaultTimeoutMs;
    QByteArray acceptCharset = DefaultAcceptCharset;
    bool followRedirects = true;
    HeaderList headers; ///< sent in this order, exactly as given
    QByteArray body;
    QByteArray bodyContentType;                ///< sent with a body, after the headers
    QList<QPair<QString, QString>> formFields; ///< when not empty: the body, form-encoded in this order

    /// Appends a header (a header of that name already present is kept: both are sent).
    void addHeader(const QByteArray& name, const QByteArray& value) { headers.append({name, value}); }
    /// Appends one form field; the body is then application/x-www-form-urlencoded.
    void addFormField(const QString& name, const QString& value) { formFields.append({name, value}); }
};

/// Where it is sent and how the connection behaves.
struct ClientPart {
    QString baseUrl;
    bool followRedirects = true;
    bool raiseServerErrors = true; ///< a status of 500 or above raises RequestError
};

/// A JSON value as text, wherever an answer's value is shown or kept as text: a string as it is, a number in
/// its shortest form, true/false, an object or array as compact JSON; null and a missing member are no value.
std::optional<QString> jsonText(const QJsonValue& value);

/// What came back; kept until the next reset.
struct ResponsePart {
    int status = 0;
    QString reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString contentType; ///< the media type alone, lower case, without parameters
    QJsonDocument json;  ///< null unless the body parses as JSON
    bool hasJson() const { return !json.isNull(); }
    /// The body's top-level "message" when the body is a JSON object that has one.
    std::optional<QString> message() const;
};

/// One HTTP channel: a client, a request and a response. send() is synchronous for the caller.
class Channel final {
public:
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    RequestPart request;
    ClientPart client;
    ResponsePart response;

    /// Request, client and response back to their defaults; the next send opens a fresh connection.
    void resetRequest(int timeoutMs = DefaultTimeoutMs);
    void resetClient();
    void resetResponse();

    /// The address the request goes to: the base without trailing "/" + "/" + path.
    QString url() const;

    /// Sends the request over HTTP/1.1 and waits for the answer in a local event loop that ignores
    /// user input, with the busy cursor shown when there is a GUI. Fills response for every whole
    /// answer below 500 (or for every whole answer when raiseServerErrors is off); an answer without
    /// a reason phrase gets the standard one. Throws RequestError for a header that holds a control
    /// character (nothing is sent), a transport failure or the time-out (also when a status had
    /// already arrived: a body cut off or stalled is no answer), or a status of 500 or above.
    const ResponsePart& send();

private:
    std::unique_ptr<Transport> m_transport;
};

/// The four channels: 1 token exchange; 2 obligations, history, payments; 3 view and submit;
/// 4 liabilities.
class Channels final {
public:
    /// Channel number n, 1 to 4.
    Channel& operator[](int n) { return m_channels.at(static_cast<std::size_t>(n - 1)); }
    const Channel& operator[](int n) const { return m_channels.at(static_cast<std::size_t>(n - 1)); }
    static constexpr int Count = 4;

    /// The transfer time-out every reset gives the requests; tests shorten it.
    int timeoutMs = DefaultTimeoutMs;

private:
    std::array<Channel, Count> m_channels;
};

/// Restores all four channels, for each in turn the request, then the client, then the response.
void resetRequestDefaults(Channels& channels);

/// The tax authority's API base address of each mode, as it publishes them.
inline const QString SandboxBaseAddress = QStringLiteral("https://test-api.service.hmrc.gov.uk");
inline const QString LiveBaseAddress = QStringLiteral("https://api.service.hmrc.gov.uk");

/// Where the run's requests go, decided once at start.
struct ServiceAddress {
    QString base;    ///< the API base address every request of the run uses
    QString refusal; ///< why a configured address was not used, for the user; empty when none was refused
};

/// The API base address for the mode and a configured address (KORVEX_API_URL; empty when unset).
/// Test mode takes any configured address: that is how the local sandbox is reached. Live mode
/// carries the client secret and every token, so it takes only the tax authority's own live address
/// over https; anything else is refused and the published live address used.
ServiceAddress serviceAddress(bool testMode, const QString& configured);
/// serviceAddress with the configured address read from KORVEX_API_URL.
ServiceAddress configuredServiceAddress(bool testMode);
/// base with any trailing "/" removed, one "/", then path.
QString joinUrl(const QString& base, const QString& path);
/// The standard reason phrase of an HTTP status ("Not Found" for 404); for a code without one, the
/// name of its class ("Client Error" for 499). Answers over HTTP/2 carry no phrase of their own.
QString standardReasonPhrase(int status);

/// The header name or value that holds a control character (CR, LF, NUL, ...), if any.
std::optional<QByteArray> unsafeHeader(const HeaderList& headers);

} // namespace api
