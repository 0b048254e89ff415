/*
 * Records accepted returns keyed by VRN and then period key, with every access under one mutex.
 */
#include "vat_ledger.h"

namespace sandbox {

bool VatLedger::file(const std::string& vrn, FiledReturn filed) {
    std::lock_guard lock(m_mutex);
    // The key is copied before filed is moved into the map. emplace leaves any existing entry
    // untouched, so a second filing for the same period returns false.
    const std::string key = filed.periodKey;
    return m_returns[vrn].emplace(key, std::move(filed)).second;
}

std::optional<FiledReturn> VatLedger::find(const std::string& vrn, const std::string& periodKey) const {
    std::lock_guard lock(m_mutex);
    const auto user = m_returns.find(vrn);
    if (user == m_returns.end())
        return std::nullopt;
    const auto it = user->second.find(periodKey);
    if (it == user->second.end())
        return std::nullopt;
    return it->second;
}

} // namespace sandbox
