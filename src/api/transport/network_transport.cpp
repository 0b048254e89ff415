#include "api/transport/network_transport.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

namespace api {

namespace {

/// Whether the reply's error is a failure of the transfer itself rather than Qt's naming of an HTTP
/// error status (404 gives ContentNotFoundError and so on, which the status already says).
bool isTransferError(QNetworkReply::NetworkError error, int status) {
    using E = QNetworkReply::NetworkError;
    if (error == E::NoError)
        return false;
    if (error == E::ProxyAuthenticationRequiredError)
        return status != 407;
    // Connection, time-out, TLS, redirect and proxy failures.
    if (error < E::ContentAccessDenied)
        return true;
    // Qt names a status it does not expect a protocol failure; below 400 it is one of the transfer.
    if (error == E::ProtocolUnknownError || error == E::ProtocolFailure)
        return status < 400;
    return false;
}

/// The content codings the transport asks for and decodes itself. Left to Qt, decoding hides a cut
/// answer: Qt takes a connection closed early for the end of a compressed body and hands over the
/// part that arrived, decoded, as the whole.
const QByteArray OfferedEncodings = QByteArrayLiteral("gzip, deflate");
/// No decoded answer grows beyond this: a small answer must not unpack into all the memory there is.
constexpr qsizetype MaxDecodedBytes = qsizetype(256) << 20;

/// Inflates a gzip (windowBits 15 + 16), zlib (15) or raw deflate (-15) stream, gzip members one
/// after another included. Nothing when the data ends early, is damaged or unpacks too large.
std::optional<QByteArray> inflateAll(const QByteArray& coded, int windowBits) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    QByteArray out;
    std::array<char, 64 * 1024> chunk{};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.constData()));
    stream.avail_in = static_cast<uInt>(coded.size());
    int result = Z_OK;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk.data(), static_cast<qsizetype>(chunk.size() - stream.avail_out));
        if (out.size() > MaxDecodedBytes || (result != Z_OK && result != Z_STREAM_END))
            break;
        if (result == Z_STREAM_END) {
            if (stream.avail_in == 0 || windowBits != 15 + 16)
                break;
            inflateReset(&stream); // another gzip member follows
            continue;
        }
        if (stream.avail_in == 0 && stream.avail_out != 0)
            break; // everything read, and the stream not ended: cut short
    }
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && out.size() <= MaxDecodedBytes;
    inflateEnd(&stream);
    if (!whole)
        return std::nullopt;
    return out;
}

/// Undoes the answer's content codings, last applied first. Gives the reason when it cannot.
std::optional<QString> decodeBody(const QByteArray& contentEncoding, QByteArray& body) {
    QList<QByteArray> codings = contentEncoding.split(',');
    std::reverse(codings.begin(), codings.end());
    for (const QByteArray& item : codings) {
        const QByteArray coding = item.trimmed().toLower();
        if (coding.isEmpty() || coding == "identity")
            continue;
        std::optional<QByteArray> plain;
        if (coding == "gzip" || coding == "x-gzip") {
            plain = inflateAll(body, 15 + 16);
        } else if (coding == "deflate") {
            // The zlib format, as the standard names it; some servers send the bare deflate stream.
            plain = inflateAll(body, 15);
            if (!plain)
                plain = inflateAll(body, -15);
        } else {
            return QStringLiteral("it came encoded as \"%1\", which the program cannot read")
                .arg(QString::fromLatin1(item.trimmed()));
        }
        if (!plain)
            return QStringLiteral("its %1 encoding ends early or is damaged")
                .arg(QString::fromLatin1(coding));
        body = std::move(*plain);
    }
    return std::nullopt;
}

class NetworkTransport final : public Transport {
public:
    NetworkTransport() { m_manager.setProxy(QNetworkProxy::NoProxy); }

    WireAnswer exchange(const WireRequest& request) override {
        QNetworkRequest wire(request.url);
        wire.setTransferTimeout(request.timeoutMs);
        wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                          request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                  : QNetworkRequest::ManualRedirectPolicy);
        // HTTP/2 answers carry no reason phrase, and every failure names its status with its phrase.
        wire.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        // Redirects and answers are the service's own: nothing is cached.
        wire.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        for (const auto& [name, value] : request.headers)
            wire.setRawHeader(name, value.isNull() ? QByteArray("") : value);
        // An Accept-Encoding of the request's own also stops Qt from decoding: the answer is decoded
        // below either way.
        if (!wire.hasRawHeader("Accept-Encoding"))
            wire.setRawHeader("Accept-Encoding", OfferedEncodings);

        QNetworkReply* reply = m_manager.sendCustomRequest(wire, request.method, request.body);
        {
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished())
                loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        const std::unique_ptr<QNetworkReply> owned(reply);

        WireAnswer answer;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        answer.status = status.isValid() ? std::max(status.toInt(), 0) : 0;
        const auto error = reply->error();
        answer.timedOut =
            error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError;
        answer.broken =
            answer.status == 0 ? error != QNetworkReply::NoError : isTransferError(error, answer.status);
        answer.errorText = reply->errorString();
        answer.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        answer.headers = reply->rawHeaderPairs();
        answer.body = reply->isOpen() ? reply->readAll() : QByteArray();
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            answer.announcedLength = announced.toLongLong();

        // An encoded body is checked whole before it is decoded: the announced length counts its
        // encoded bytes, and the decoder would read a cut stream as far as it goes.
        const QByteArray encoding = headerValue(answer.headers, "Content-Encoding");
        if (answer.status > 0 && !answer.broken && !encoding.isEmpty() && !answer.body.isEmpty()) {
            if (answer.announcedLength && answer.body.size() < *answer.announcedLength) {
                answer.broken = true;
                answer.errorText = QStringLiteral("%1 of %2 bytes arrived")
                                       .arg(answer.body.size())
                                       .arg(*answer.announcedLength);
            } else if (const std::optional<QString> why = decodeBody(encoding, answer.body)) {
                answer.broken = true;
                answer.errorText = *why;
            }
            if (answer.broken)
                answer.body.clear();
        }
        return answer;
    }

private:
    QNetworkAccessManager m_manager;
};

} // namespace

std::unique_ptr<Transport> NetworkTransportModule::create() {
    return std::make_unique<NetworkTransport>();
}

} // namespace api
