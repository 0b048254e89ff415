#include "api/transport/network_transport.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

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
