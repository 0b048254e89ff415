// A large answer through the program's channel, plain and gzip-encoded: the time from send() to the
// decoded body, against the local sandbox, which serves a canned answer armed as a fault and
// compresses it when the request accepts gzip.
//   build with -DKORVEX_BUILD_BENCH=ON, then: bench/bench-gzip-answer [megabytes] [runs] [base address]
// (with a base address, a server already running there that takes the sandbox's fault requests)

#include "api/channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

/// A payments answer of about `bytes` bytes.
QByteArray paymentsBody(qsizetype bytes) {
    QByteArray body = R"({"payments":[)";
    for (int i = 0; body.size() < bytes; ++i)
        body += (i ? "," : "") + QStringLiteral(R"({"amount":%1.%2,"received":"20%3-%4-%5"})")
                                     .arg(i * 7919 % 1000003)
                                     .arg(i % 100, 2, 10, QLatin1Char('0'))
                                     .arg(10 + i % 14)
                                     .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                     .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                     .toUtf8();
    return body + "]}";
}

/// Sends one request on a fresh channel; the status, the answer's Content-Encoding and the body.
struct Exchange {
    int status = 0;
    QByteArray encoding;
    QByteArray body;
    double ms = 0;
};

Exchange exchange(const QString& base, const QByteArray& method, const QString& path, const QByteArray& body,
                  const QByteArray& acceptEncoding) {
    api::Channel channel;
    channel.client.baseUrl = base;
    channel.request.method = method;
    channel.request.path = path;
    if (!acceptEncoding.isEmpty())
        channel.request.addHeader("Accept-Encoding", acceptEncoding);
    if (!body.isEmpty()) {
        channel.request.body = body;
        channel.request.bodyContentType = "application/json";
    }
    QElapsedTimer timer;
    timer.start();
    Exchange out;
    try {
        channel.send();
    } catch (const api::RequestError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return out;
    }
    out.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    const api::ResponsePart& response = channel.response;
    out.status = response.status;
    out.body = response.body;
    for (const auto& [name, value] : response.headers)
        if (name.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
            out.encoding = value;
    return out;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const double megabytes = argc > 1 ? std::max(0.01, QByteArray(argv[1]).toDouble()) : 4.7;
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;

    QProcess sandbox;
    QString base = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    if (base.isEmpty()) {
        sandbox.start(QStringLiteral(KORVEX_SANDBOX_BIN), {"--port", "0", "--quiet"});
        if (!sandbox.waitForStarted() || !sandbox.waitForReadyRead(30000)) {
            std::fprintf(stderr, "the sandbox did not start\n");
            return 1;
        }
        base = QString::fromUtf8(sandbox.readLine()).trimmed();
    }

    const QByteArray answer = paymentsBody(static_cast<qsizetype>(megabytes * 1e6));
    const QByteArray fault = QJsonDocument(QJsonObject{{"status", 200}, {"body", QString::fromUtf8(answer)}})
                                 .toJson(QJsonDocument::Compact);
    std::printf("answer: %lld bytes of JSON, %d runs each\n", static_cast<long long>(answer.size()), runs);

    int failures = 0;
    // identity asks for the plain body; without a header of its own the request carries Qt's offer
    // (gzip, deflate, br), which the sandbox answers with gzip and Qt decodes.
    const std::pair<const char*, QByteArray> kinds[] = {{"plain", "identity"}, {"gzip", {}}};
    for (const auto& [name, acceptEncoding] : kinds) {
        std::vector<double> times;
        QByteArray encoding;
        for (int run = 0; run < runs; ++run) {
            if (exchange(base, "POST", "__sandbox/fault", fault, "identity").status != 200) {
                std::fprintf(stderr, "the sandbox refused the fault\n");
                return 1;
            }
            const Exchange e = exchange(base, "GET", "organisations/vat/1/payments", {}, acceptEncoding);
            if (e.status != 200 || e.body != answer) {
                std::fprintf(stderr, "%s: status %d, %lld bytes, not the answer sent\n", name, e.status,
                             static_cast<long long>(e.body.size()));
                ++failures;
            }
            encoding = e.encoding;
            times.push_back(e.ms);
        }
        std::printf("%-6s Content-Encoding %-8s median %9.1f ms  min %9.1f ms  max %9.1f ms\n", name,
                    encoding.isEmpty() ? "(none)" : encoding.constData(), median(times),
                    *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()));
    }
    sandbox.terminate();
    sandbox.waitForFinished();
    return failures == 0 ? 0 : 1;
}
