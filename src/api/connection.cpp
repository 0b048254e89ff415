/*
 * Sends a channel's request under an optional pacing, and implements the pacer that spaces a batch
 * by the end moments of earlier requests and retries answers refused with 429. sendPaced calls
 * waitTurn before each send and ended after it, whether the send returned or threw, so the pacer's
 * list of end moments stays complete. Only then does it ask retryThrottled whether to send again.
 * The retry count lives across these calls: waitTurn clears it unless the call before was a retry.
 */
#include "api/connection.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace api {

const ResponsePart& sendPaced(Connection& connection, Channel& channel) {
    for (;;) {
        if (connection.pacing)
            connection.pacing->waitTurn();
        const ResponsePart* answered = nullptr;
        try {
            answered = &channel.send();
        } catch (...) {
            // A send that throws still takes its place in the window, so the next request counts
            // from its end.
            if (connection.pacing)
                connection.pacing->ended();
            throw;
        }
        if (connection.pacing)
            connection.pacing->ended();
        const ResponsePart& response = *answered;
        // Looping back reaches waitTurn with m_retrying set, so the retry count is kept, not
        // cleared.
        if (response.status == 429 && connection.pacing && connection.pacing->retryThrottled(response))
            continue;
        return response;
    }
}

RatePacer::RatePacer(Now now, Wait wait, int count, qint64 windowMs)
    : m_now(std::move(now))
    , m_wait(std::move(wait))
    , m_count(std::max(1, count))
    , m_windowMs(windowMs) {}

RatePacer RatePacer::answering() {
    auto steady = std::make_shared<QElapsedTimer>();
    steady->start();
    return RatePacer([steady] { return steady->elapsed(); },
                     [](qint64 ms) {
                         QEventLoop loop;
                         QTimer::singleShot(int(ms), &loop, &QEventLoop::quit);
                         loop.exec();
                     });
}

void RatePacer::waitTurn() {
    if (!m_retrying)
        m_retriesInARow = 0;
    m_retrying = false;
    // With count 3 and window 1020 ms, if earlier ends were at 0, 400 and 900, this request waits
    // until 1020, then 0 is dropped.
    if (static_cast<int>(m_ended.size()) >= m_count) {
        waitUntil(m_ended.front() + m_windowMs);
        m_ended.pop_front();
    }
}

void RatePacer::waitUntil(qint64 due) {
    // A wait may end early (the program handles events meanwhile): wait until it is really due.
    for (qint64 now = m_now(); now < due; now = m_now())
        m_wait(due - now);
}

void RatePacer::ended() {
    m_ended.push_back(m_now());
}

qint64 RatePacer::retryAfterMs(const ResponsePart& response) {
    for (const auto& [name, value] : response.headers) {
        if (name.compare("Retry-After", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 seconds = value.trimmed().toLongLong(&ok);
        if (ok)
            return std::clamp<qint64>(seconds, 1, 60) * 1000;
    }
    return 1000;
}

bool RatePacer::retryThrottled(const ResponsePart& response) {
    ++m_throttled;
    // After MaxRetries retries in a row the 429 goes back to the caller and the count starts over.
    if (m_retriesInARow >= MaxRetries) {
        m_retriesInARow = 0;
        return false;
    }
    ++m_retriesInARow;
    m_retrying = true;
    waitUntil(m_now() + retryAfterMs(response));
    return true;
}

} // namespace api
