/*
 * Enforces a sliding-window rate limit. set starts a fresh window with no admitted calls. refusal
 * first drops the moments that have left the window, then either admits the call or says how long
 * until the oldest admitted moment leaves.
 */
#include "throttle.h"

#include <algorithm>

namespace sandbox {

void Throttle::set(int requests, std::chrono::seconds window) {
    m_requests = requests;
    m_window = window;
    m_admitted.clear();
}

void Throttle::off() {
    set(0, std::chrono::seconds(0));
}

std::optional<std::chrono::seconds> Throttle::refusal(State::Clock::time_point now) {
    if (!isOn())
        return std::nullopt;
    while (!m_admitted.empty() && m_admitted.front() + m_window <= now)
        m_admitted.pop_front();
    if (static_cast<int>(m_admitted.size()) < m_requests) {
        m_admitted.push_back(now);
        return std::nullopt;
    }
    // With a 60 s window and the oldest call admitted 59.2 s ago, 0.8 s is left, which rounds up
    // to 1 s.
    const auto wait = std::chrono::ceil<std::chrono::seconds>(m_admitted.front() + m_window - now);
    return std::max(wait, std::chrono::seconds(1));
}

} // namespace sandbox
