#pragma once

#include <functional>

namespace core {

/// Called with true when a long step (a statement, a request) starts and false when it ends; the GUI
/// shows the busy cursor.
void setBusyIndicator(std::function<void(bool)> indicator);

/// Whether a BusyScope is alive, that is whether the indication is on.
bool isBusy();

/// Shows the busy indication for its own lifetime. Scopes nest: the indicator hears true when the
/// outermost scope starts and false when it ends, so a step made of several statements shows one
/// busy period, not a flicker.
class BusyScope final {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace core
