#pragma once

#include <functional>

namespace core {

/// Called with true when a long step (a statement, a request) starts and false when it ends; the GUI
/// shows the busy cursor.
void setBusyIndicator(std::function<void(bool)> indicator);

/// Shows the busy indication for its own lifetime.
class BusyScope final {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

} // namespace core
