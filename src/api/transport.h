#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <memory>
#include <optional>

namespace api {

/// One HTTP exchange as it goes on the wire: everything already decided by the channel.
struct WireRequest {
    QUrl url;
    QByteArray method;
    QList<QPair<QByteArray, QByteArray>> headers; ///< sent in this order
    QByteArray body;
    int timeoutMs = 0;            ///< the transfer time-out: no byte for this long ends the exchange
    bool followRedirects = false; ///< redirects that stay as safe are followed
};

/// What came back, whole or not.
struct WireAnswer {
    int status = 0; ///< 0 when no status line arrived
    QString reason;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::optional<qint64> announcedLength; ///< the Content-Length header, when there was one
    bool timedOut = false;                 ///< the time-out ended the exchange
    bool broken = false; ///< the transfer itself failed (a reset, a refused connection, TLS, ...)
    QString errorText;   ///< why, for a person to read, when timedOut, broken or without a status
};

/// Carries requests over HTTP/1.1. Each instance is one client: its connections are its own and
/// go with it.
class Transport {
public:
    virtual ~Transport() = default;
    /// Sends the request and waits for the whole answer in a local event loop that ignores user
    /// input.
    virtual WireAnswer exchange(const WireRequest& request) = 0;
};

/// Makes transports. Implemented by the transport module, which holds the network library and is
/// loaded when the first request is sent, so that starting the program never loads it.
class TransportFactory {
public:
    virtual ~TransportFactory() = default;
    virtual std::unique_ptr<Transport> create() = 0;
};

/// The values of every header of that name, joined by ", " as a receiver reads repeated headers.
inline QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& name) {
    QByteArray out;
    for (const auto& [n, value] : headers) {
        if (n.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!out.isEmpty())
            out += ", ";
        out += value;
    }
    return out;
}

/// The file name of the transport module, without its suffix.
inline constexpr const char* TransportModuleName = "korvex-transport";

} // namespace api

#define KorvexTransportFactory_iid "uk.co.korvex.vat.TransportFactory/1.0"
Q_DECLARE_INTERFACE(api::TransportFactory, KorvexTransportFactory_iid)
