#pragma once

#include "json.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// A request as it arrived: the path and query exactly as sent (still percent-encoded) and the
/// headers in arrival order.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string query;
    HeaderList headers;
    std::string body;

    /// The first header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    HeaderList headers;

    static HttpResponse json(int status, const json::Value& v);
    /// The answer the VAT API gives for an error: {"code","message"}.
    static HttpResponse error(int status, std::string_view code, std::string_view message);
    static HttpResponse html(int status, std::string body);
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWith(std::string_view s, std::string_view prefix);
std::string toLower(std::string_view s);
std::string_view trim(std::string_view s);
std::vector<std::string_view> split(std::string_view s, char sep);

/// Percent-decodes; with `plusIsSpace` also turns '+' into a space (form encoding). Returns
/// nothing for a '%' that is not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace = false);
std::string percentEncode(std::string_view s);

/// Splits an application/x-www-form-urlencoded text (also a query) into decoded pairs; a pair
/// that cannot be decoded is dropped.
std::vector<std::pair<std::string, std::string>> parseForm(std::string_view s);
/// The first value of `key` in decoded pairs, if present.
std::optional<std::string> formValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view key);

std::string htmlEscape(std::string_view s);
/// The text for one line of a log: a backslash, control characters (CR and LF among them) and bytes
/// outside ASCII as \xHH (a backslash as \\), so that nothing a client sends can break or forge a line.
std::string logEscape(std::string_view s);

} // namespace sandbox
