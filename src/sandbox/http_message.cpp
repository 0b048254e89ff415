/*
 * Provides the sandbox's HTTP request and response types, with header lookup and builders for
 * JSON, error and HTML answers. It also holds the ASCII string helpers, the percent and form
 * codecs, and the HTML and log escaping shared by the request handlers and header checks.
 */
#include "http_message.h"

namespace sandbox {

// Scans in arrival order, so of repeated headers only the first one is returned.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (equalsIgnoreCase(n, name))
            return v;
    return std::nullopt;
}

HttpResponse HttpResponse::json(int status, const json::Value& v) {
    HttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    // The value is serialized once into body, and contentType marks the body as JSON.
    r.body = json::dump(v);
    return r;
}

HttpResponse HttpResponse::error(int status, std::string_view code, std::string_view message) {
    return json(status, {{"code", code}, {"message", message}});
}

HttpResponse HttpResponse::html(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = std::move(body);
    return r;
}

namespace {
char lowerAscii(char c) {
    // Only ASCII letters are folded; every other byte, including those above 0x7F, compares as it
    // is.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // Strings of different lengths never match, and this check also keeps the loop index within
    // both strings.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr stops at the string's end, so a prefix longer than s simply fails to compare equal.
    return s.substr(0, prefix.size()) == prefix;
}

std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

std::string_view trim(std::string_view s) {
    // Only spaces and tabs are removed, not CR or LF.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Always yields at least one piece: "" gives [""], "a,,b" gives ["a","","b"] and "a," gives
// ["a",""]. The pieces point into s, so s must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = s.find(sep, start);
        if (at == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, at - start));
        start = at + 1;
    }
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '%') {
            // An escape needs two characters after the '%': "%4" fails, while "%41" decodes to
            // 'A'.
            if (i + 2 >= s.size())
                return std::nullopt;
            const int hi = hexValue(s[i + 1]);
            const int lo = hexValue(s[i + 2]);
            if (hi < 0 || lo < 0)
                return std::nullopt;
            // Bytes are assembled as they are, so the output can hold %00 or invalid UTF-8.
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string percentEncode(std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        // Every byte outside the unreserved set is escaped in upper-case hex; a space becomes %20,
        // and each byte of a multi-byte character gets its own escape.
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                                u == '-' || u == '.' || u == '_' || u == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 0xF];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parseForm(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    if (s.empty())
        return out;
    for (std::string_view pair : split(s, '&')) {
        // Empty pieces, from "a=1&&b=2" or a trailing '&', are skipped.
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        const std::string_view rawKey = pair.substr(0, eq);
        // A key with no '=' keeps an empty value, so "flag" becomes the pair (flag, "").
        const std::string_view rawValue =
            eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        std::optional<std::string> key = percentDecode(rawKey, true);
        std::optional<std::string> value = percentDecode(rawValue, true);
        if (key && value)
            out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

std::optional<std::string> formValue(const std::vector<std::pair<std::string, std::string>>& form,
                                     std::string_view key) {
    for (const auto& [k, v] : form)
        if (k == key)
            return v;
    return std::nullopt;
}

std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string logEscape(std::string_view s) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // Doubling the backslash keeps a literal \x41 in the input from passing for an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += digits[b >> 4];
            out += digits[b & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace sandbox
