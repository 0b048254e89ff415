#pragma once

#include "state.h"

#include <chrono>
#include <deque>
#include <optional>

namespace sandbox {

/// The service's limit on the rate of calls of one application: at most `requests` calls admitted
/// within any window of `window` on the sandbox's clock. Off until set. Not thread-safe: the
/// sandbox calls it under its own lock.
class Throttle {
public:
    void set(int requests, std::chrono::seconds window);
    void off();
    bool isOn() const { return m_requests > 0; }

    /// Admits a call arriving at `now` (nothing), or refuses it with the whole seconds after
    /// which a call would be admitted (at least 1). A refused call does not count.
    std::optional<std::chrono::seconds> refusal(State::Clock::time_point now);

private:
    int m_requests = 0;
    State::Clock::duration m_window{};
    /// The moments of the calls admitted within the last window, oldest first.
    std::deque<State::Clock::time_point> m_admitted;
};

} // namespace sandbox
