#include "core/busy.h"

namespace core {

namespace {

std::function<void(bool)>& indicator() {
    static std::function<void(bool)> instance;
    return instance;
}

// Everything runs on the user-interface thread: a plain counter is enough.
int& depth() {
    static int instance = 0;
    return instance;
}

} // namespace

void setBusyIndicator(std::function<void(bool)> callback) {
    indicator() = std::move(callback);
}

bool isBusy() {
    return depth() > 0;
}

BusyScope::BusyScope() {
    if (depth()++ == 0 && indicator())
        indicator()(true);
}

BusyScope::~BusyScope() {
    if (--depth() == 0 && indicator())
        indicator()(false);
}

} // namespace core
