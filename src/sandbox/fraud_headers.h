#pragma once

#include "http_message.h"
#include "json.h"

#include <string>
#include <vector>

namespace sandbox::fraud {

inline constexpr const char* specVersion = "3.3";
inline constexpr const char* connectionMethod = "DESKTOP_APP_DIRECT";

/// One problem shared by one or more headers (names in lower case, as the service reports them).
struct Finding {
    std::string code;
    std::string message;
    std::vector<std::string> headers;
};

struct Verdict {
    std::vector<Finding> errors;   ///< MISSING_HEADER, EMPTY_HEADER, INVALID_HEADER
    std::vector<Finding> warnings; ///< POTENTIALLY_INVALID_HEADER, UNEXPECTED_HEADER

    /// VALID_HEADERS, POTENTIALLY_INVALID_HEADERS or INVALID_HEADERS.
    std::string code() const;
    std::string message() const;
    /// The answer of the validation endpoint: specVersion, code, message, errors, warnings.
    json::Value toJson() const;
};

/// Judges a request's fraud-prevention headers against the published rules for desktop
/// applications that connect directly. Never rejects a request; it only reports.
Verdict validate(const HeaderList& headers);

} // namespace sandbox::fraud
