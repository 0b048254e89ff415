#pragma once

#include "calendar.h"
#include "json.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace sandbox {

/// A return the sandbox accepted.
struct FiledReturn {
    std::string periodKey;
    /// periodKey and the nine boxes, in the order the service answers them.
    json::Value answer;
    Date received;
};

/// The returns filed with the sandbox, per VAT registration number. Thread-safe.
class VatLedger {
public:
    /// Records the return; false (and nothing recorded) when one was already filed for its period.
    bool file(const std::string& vrn, FiledReturn filed);
    std::optional<FiledReturn> find(const std::string& vrn, const std::string& periodKey) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::map<std::string, FiledReturn>> m_returns;
};

} // namespace sandbox
