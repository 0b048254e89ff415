#include "core/busy.h"

namespace core {

namespace {

std::function<void(bool)>& indicator() {
    static std::function<void(bool)> instance;
    return instance;
}

} // namespace

void setBusyIndicator(std::function<void(bool)> callback) {
    indicator() = std::move(callback);
}

BusyScope::BusyScope() {
    if (indicator())
        indicator()(true);
}

BusyScope::~BusyScope() {
    if (indicator())
        indicator()(false);
}

} // namespace core
