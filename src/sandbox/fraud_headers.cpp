/*
 * Checks a request's Gov-Client-* and Gov-Vendor-* fraud-prevention headers and builds a Verdict
 * of grouped errors and warnings. validate walks the fixed rule table. Each listed header must
 * occur once and be non-empty, printable US-ASCII. Its rule's check function then records messages
 * in a Problems object. The checks share helpers that split values on ',' and '&', require each
 * piece to use only unreserved characters or %XX escapes, and decode it before testing its form.
 * Findings are grouped by code and message across headers, a second pass warns about unknown gov-
 * headers, and Verdict renders the endpoint's JSON.
 */
#include "fraud_headers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <optional>
#include <regex>

namespace sandbox::fraud {

namespace {

// Problems and add compare messages by their text, so reusing these constants lets findings from
// different headers merge into one.
const char* const msgNotEncoded = "Values must be percent-encoded (RFC 3986)";
const char* const msgPlaceholder = "Values must not be placeholders such as null or undefined";
const char* const msgEmptyPart = "Values must not be empty";

/// What one header's check found: errors make the set invalid, warnings only potentially so.
struct Problems {
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    bool ok() const { return errors.empty(); }
    // Adding a message that is already held does nothing, so a header with many bad entries
    // reports each message once.
    void error(std::string m) {
        if (std::find(errors.begin(), errors.end(), m) == errors.end())
            errors.push_back(std::move(m));
    }
    void warning(std::string m) {
        if (std::find(warnings.begin(), warnings.end(), m) == warnings.end())
            warnings.push_back(std::move(m));
    }
};

// The RFC 3986 unreserved set; any other character inside a value must arrive as a %XX escape.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The comparison ignores case, so NULL and Undefined count too. component runs it on decoded text
// and checkDeviceId runs it on the raw value.
bool isPlaceholder(std::string_view v) {
    return equalsIgnoreCase(v, "null") || equalsIgnoreCase(v, "undefined");
}

/// Decodes one percent-encoded value (a part between separators). Reports and returns nothing
/// when it is empty, holds a character that should have been encoded, a broken escape, or a
/// placeholder.
std::optional<std::string> component(std::string_view raw, Problems& p) {
    // An empty part, such as the middle of "a,,b", is an error rather than being skipped.
    if (raw.empty()) {
        p.error(msgEmptyPart);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%') {
            // A '%' needs two hex digits after it. With "ab%4", i is 2 and i + 2 = 4 is not below
            // the size 4, so the value is rejected.
            if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
                p.error(msgNotEncoded);
                return std::nullopt;
            }
            // Skips the two hex digits just checked, so they are not tested again as plain
            // characters.
            i += 2;
        } else if (!isUnreserved(raw[i])) {
            p.error(msgNotEncoded);
            return std::nullopt;
        }
    }
    // Escapes can produce any byte, so the decoded text must also be well-formed UTF-8.
    std::optional<std::string> decoded = percentDecode(raw);
    if (!decoded || !json::isValidUtf8(*decoded)) { // e.g. a bare '%' that happens to precede two hex letters
        p.error(msgNotEncoded);
        return std::nullopt;
    }
    // The test runs on the decoded text, so n%75ll is caught as well as null.
    if (isPlaceholder(*decoded)) {
        p.error(msgPlaceholder);
        return std::nullopt;
    }
    return decoded;
}

/// Splits "k1=v1&k2=v2" into decoded pairs; reports a part without '=' and bad values.
std::optional<std::vector<std::pair<std::string, std::string>>> pairs(std::string_view raw, Problems& p) {
    // Splitting on a raw '&' and '=' before decoding is sound because component refuses both
    // unescaped, so a literal one in a key or value must come as %26 or %3D.
    std::vector<std::pair<std::string, std::string>> out;
    for (std::string_view part : split(raw, '&')) {
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) {
            p.error("Each part must be key=value, parts joined by &");
            return std::nullopt;
        }
        std::optional<std::string> key = component(part.substr(0, eq), p);
        std::optional<std::string> value = component(part.substr(eq + 1), p);
        // Both sides are decoded first, so a bad key and a bad value each record their message in
        // p.
        if (!key || !value)
            return std::nullopt;
        out.emplace_back(std::move(*key), std::move(*value));
    }
    return out;
}

// Returns the first value for the key, or nullptr when there is none; a repeated key is not
// reported.
const std::string* pairValue(const std::vector<std::pair<std::string, std::string>>& kv,
                             std::string_view key) {
    for (const auto& [k, v] : kv)
        if (k == key)
            return &v;
    return nullptr;
}

bool isPositiveWhole(const std::string& s) {
    // Accepts one to nine digits with no leading zero, so 0, 007 and 1000000000 all fail. The
    // static regex is built only once.
    static const std::regex re("[1-9][0-9]{0,8}");
    return std::regex_match(s, re);
}

bool isPositiveDecimal(const std::string& s) {
    // Accepts up to four whole digits and six fractional digits. The stod test then rejects 0 and
    // 0.000, while 1.25 passes.
    static const std::regex re("[0-9]{1,4}(\\.[0-9]{1,6})?");
    return std::regex_match(s, re) && std::stod(s) > 0;
}

bool isIpAddress(std::string s) {
    // A '%' in an IPv6 address starts a zone id, so fe80::1%eth0 is checked as fe80::1. Without a
    // colon the '%' stays in place and inet_pton rejects it.
    const std::size_t zone = s.find('%');
    if (zone != std::string::npos && s.find(':') != std::string::npos)
        s.resize(zone);
    std::array<unsigned char, 16> buf{};
    // inet_pton returns 1 only for a complete address of that family. buf is sized for the 16
    // bytes of IPv6.
    return inet_pton(AF_INET, s.c_str(), buf.data()) == 1 || inet_pton(AF_INET6, s.c_str(), buf.data()) == 1;
}

bool isTimestamp(std::string_view s, bool withSeconds) {
    static const std::regex full(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})\\.[0-9]{3}Z");
    static const std::regex minutes("([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2})Z");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(s.begin(), s.end(), m, withSeconds ? full : minutes))
        return false;
    // Every group holds digits only, as the regex requires, so stoi always receives a number here.
    const auto num = [&](int i) { return std::stoi(m[i].str()); };
    const int month = num(2), day = num(3), hour = num(4), minute = num(5);
    const int second = withSeconds ? num(6) : 0;
    // Each field is range-checked on its own; for example, month 13 or minute 60 fails.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 59;
}

// ---- the header rules ----

void checkConnectionMethod(std::string_view v, Problems& p) {
    // The comparison is exact and case-sensitive, against the only connection method this
    // validator handles.
    if (v != connectionMethod)
        p.error("Must be DESKTOP_APP_DIRECT for an application installed on the user's device");
}

void checkDeviceId(std::string_view v, Problems& p) {
    static const std::regex uuid(
        "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
    // A placeholder is an error, while any other value that is not a UUID is only a warning.
    if (isPlaceholder(v)) {
        p.error(msgPlaceholder);
        return;
    }
    if (!std::regex_match(v.begin(), v.end(), uuid))
        p.warning("Should be a UUID generated once for the device and kept");
}

void checkLocalIps(std::string_view v, Problems& p) {
    // Entries are split on raw commas, so an encoded comma (%2C) stays inside its entry. The first
    // bad entry ends the check, and later entries go unreported.
    for (std::string_view item : split(v, ',')) {
        std::optional<std::string> ip = component(item, p);
        if (!ip)
            return;
        if (!isIpAddress(*ip)) {
            p.error("Each entry must be a percent-encoded IPv4 or IPv6 address");
            return;
        }
    }
}

void checkLocalIpsTimestamp(std::string_view v, Problems& p) {
    if (!isTimestamp(v, true))
        p.error("Must be a UTC time as yyyy-MM-ddThh:mm:ss.sssZ");
}

void checkMacAddresses(std::string_view v, Problems& p) {
    // Six hex pairs joined by ':' or '-', which may be mixed; for example, 0a:1b-2c:3d:4e:5f
    // matches.
    static const std::regex mac("[0-9a-fA-F]{2}([:-][0-9a-fA-F]{2}){5}");
    for (std::string_view item : split(v, ',')) {
        std::optional<std::string> address = component(item, p);
        if (!address)
            return;
        if (!std::regex_match(*address, mac)) {
            p.error("Each entry must be a percent-encoded MAC address");
            return;
        }
        // Only the all-zero address written with one separator style is warned about, and it still
        // counts as valid.
        if (*address == "00:00:00:00:00:00" || *address == "00-00-00-00-00-00")
            p.warning("An all-zero MAC address is not a real interface's address");
    }
}

void checkMultiFactor(std::string_view v, Problems& p) {
    // Entries are split on ',' and each entry is an '&'-joined set of pairs. The ':' in a
    // timestamp value must therefore be sent as %3A.
    for (std::string_view entry : split(v, ',')) {
        const auto kv = pairs(entry, p);
        if (!kv)
            return;
        const std::string* type = pairValue(*kv, "type");
        const std::string* time = pairValue(*kv, "timestamp");
        const std::string* ref = pairValue(*kv, "unique-reference");
        // Keys other than these three are allowed; only their presence and these values are
        // checked.
        if (!type || (*type != "TOTP" && *type != "AUTH_CODE" && *type != "OTHER") || !time ||
            !isTimestamp(*time, false) || !ref) {
            p.error("Each entry must give type (TOTP, AUTH_CODE or OTHER), timestamp (yyyy-MM-ddThh:mmZ) and "
                    "unique-reference");
            return;
        }
    }
}

// Each screen is a set such as width=1920&height=1080&scaling-factor=1.25&colour-depth=24. Extra
// keys are not rejected.
void checkScreens(std::string_view v, Problems& p) {
    for (std::string_view entry : split(v, ',')) {
        const auto kv = pairs(entry, p);
        if (!kv)
            return;
        const std::string* w = pairValue(*kv, "width");
        const std::string* h = pairValue(*kv, "height");
        const std::string* s = pairValue(*kv, "scaling-factor");
        const std::string* d = pairValue(*kv, "colour-depth");
        if (!w || !h || !s || !d || !isPositiveWhole(*w) || !isPositiveWhole(*h) || !isPositiveDecimal(*s) ||
            !isPositiveWhole(*d)) {
            p.error(
                "Each screen must give width, height, scaling-factor and colour-depth as positive numbers");
            return;
        }
    }
}

void checkTimezone(std::string_view v, Problems& p) {
    // Hours up to 14 and minutes up to 59 are accepted, so UTC+05:30 passes and UTC+15:00 fails
    // the stoi test.
    static const std::regex re("UTC[+-]([0-9]{2}):([0-9]{2})");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(v.begin(), v.end(), m, re) || std::stoi(m[1].str()) > 14 ||
        std::stoi(m[2].str()) > 59)
        p.error("Must be the offset from UTC as UTC+hh:mm or UTC-hh:mm");
}

void checkUserAgent(std::string_view v, Problems& p) {
    const auto kv = pairs(v, p);
    if (!kv)
        return;
    // The first missing key of the four produces one error and ends the check. The values
    // themselves are checked only for their encoding.
    for (const char* key : {"os-family", "os-version", "device-manufacturer", "device-model"})
        if (!pairValue(*kv, key)) {
            p.error("Must give os-family, os-version, device-manufacturer and device-model");
            return;
        }
}

void checkUserIds(std::string_view v, Problems& p) {
    const auto kv = pairs(v, p);
    // When pairs fails it has already recorded why, so the missing-key error is added only for a
    // well-formed value.
    if (kv && !pairValue(*kv, "os"))
        p.error("Must give the operating system's user name as os=...");
}

void checkWindowSize(std::string_view v, Problems& p) {
    const auto kv = pairs(v, p);
    if (!kv)
        return;
    const std::string* w = pairValue(*kv, "width");
    const std::string* h = pairValue(*kv, "height");
    // Requiring exactly two pairs makes an extra key or a repeated width fail, even when both
    // values are valid.
    if (kv->size() != 2 || !w || !h || !isPositiveWhole(*w) || !isPositiveWhole(*h))
        p.error("Must be width=...&height=... as positive whole numbers");
}

void checkLicenseIds(std::string_view v, Problems& p) {
    // Thirty-two or more hex digits count as hashed. Anything else is kept but draws a warning.
    static const std::regex hashed("[0-9a-fA-F]{32,}");
    for (std::string_view entry : split(v, '&')) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            p.error("Each entry must be software-name=hashed-licence, entries joined by &");
            return;
        }
        std::optional<std::string> name = component(entry.substr(0, eq), p);
        std::optional<std::string> licence = component(entry.substr(eq + 1), p);
        if (!name || !licence)
            return;
        if (!std::regex_match(*licence, hashed))
            p.warning("Licence keys should be hashed");
    }
}

void checkProductName(std::string_view v, Problems& p) {
    // Only the encoding is checked; the decoded name is discarded.
    component(v, p);
}

void checkVendorVersion(std::string_view v, Problems& p) {
    // Only the key=value form and the encoding are checked; any keys are accepted.
    pairs(v, p);
}

// Holds one header's name, its check function, and whether the header may be absent.
struct Rule {
    const char* name;
    std::function<void(std::string_view, Problems&)> check;
    bool optional = false; ///< may be left out: no own sign-in, or no licence by agreement
};

const std::vector<Rule>& rules() {
    // Built once, on the first call. Findings follow this order because validate walks the table
    // in sequence.
    static const std::vector<Rule> r = {
        {"Gov-Client-Connection-Method", checkConnectionMethod},
        {"Gov-Client-Device-ID", checkDeviceId},
        {"Gov-Client-Local-IPs", checkLocalIps},
        {"Gov-Client-Local-IPs-Timestamp", checkLocalIpsTimestamp},
        {"Gov-Client-MAC-Addresses", checkMacAddresses},
        {"Gov-Client-Multi-Factor", checkMultiFactor, true},
        {"Gov-Client-Screens", checkScreens},
        {"Gov-Client-Timezone", checkTimezone},
        {"Gov-Client-User-Agent", checkUserAgent},
        {"Gov-Client-User-IDs", checkUserIds},
        {"Gov-Client-Window-Size", checkWindowSize},
        {"Gov-Vendor-License-IDs", checkLicenseIds, true},
        {"Gov-Vendor-Product-Name", checkProductName},
        {"Gov-Vendor-Version", checkVendorVersion},
    };
    return r;
}

/// Adds a finding, grouped with an earlier one of the same code and message.
void add(std::vector<Finding>& list, const std::string& code, const std::string& message,
         const std::string& header) {
    // A linear search: two headers that both fail with msgNotEncoded end up as one Finding that
    // lists both names.
    for (Finding& f : list)
        if (f.code == code && f.message == message) {
            f.headers.push_back(header);
            return;
        }
    list.push_back({code, message, {header}});
}

} // namespace

Verdict validate(const HeaderList& headers) {
    Verdict verdict;
    for (const Rule& rule : rules()) {
        // Findings carry the lower-case name, while matching against the request ignores case.
        const std::string lower = toLower(rule.name);
        std::vector<std::string_view> values;
        for (const auto& [n, v] : headers)
            if (equalsIgnoreCase(n, rule.name))
                values.push_back(v);
        // An absent optional header is skipped silently. Any other absence is reported with the
        // EMPTY_HEADER code.
        if (values.empty()) {
            if (!rule.optional)
                add(verdict.errors, "EMPTY_HEADER", "Header required", lower);
            continue;
        }
        // A repeated header is rejected before any value is read, so the contents of its copies
        // are never checked.
        if (values.size() > 1) {
            add(verdict.errors, "INVALID_HEADER", "Header must be sent once", lower);
            continue;
        }
        const std::string_view value = trim(values.front());
        if (value.empty()) {
            add(verdict.errors, "EMPTY_HEADER", "Value must not be empty", lower);
            continue;
        }
        // Only printable ASCII is allowed, from space 0x20 to tilde 0x7E. A tab that remains
        // inside the value after trimming fails here.
        const bool ascii = std::all_of(value.begin(), value.end(), [](char ch) {
            const auto u = static_cast<unsigned char>(ch);
            return u >= 0x20 && u < 0x7F;
        });
        if (!ascii) {
            add(verdict.errors, "INVALID_HEADER",
                "Value must be US-ASCII; other characters must be percent-encoded", lower);
            continue;
        }
        Problems p;
        // A check may add several errors and warnings, and all of them are attached to this
        // header.
        rule.check(value, p);
        for (const std::string& m : p.errors)
            add(verdict.errors, "INVALID_HEADER", m, lower);
        for (const std::string& m : p.warnings)
            add(verdict.warnings, "POTENTIALLY_INVALID_HEADER", m, lower);
    }

    // A second pass over the raw headers warns about gov-client- or gov-vendor- names that no rule
    // knows.
    for (const auto& [n, v] : headers) {
        const std::string lower = toLower(n);
        if (!startsWith(lower, "gov-client-") && !startsWith(lower, "gov-vendor-"))
            continue;
        const bool known = std::any_of(rules().begin(), rules().end(),
                                       [&](const Rule& r) { return equalsIgnoreCase(r.name, n); });
        // Without this, a header sent twice would appear twice in the same finding's list, because
        // add does not deduplicate names.
        const bool listed =
            std::any_of(verdict.warnings.begin(), verdict.warnings.end(), [&](const Finding& f) {
                return f.code == "UNEXPECTED_HEADER" &&
                       std::find(f.headers.begin(), f.headers.end(), lower) != f.headers.end();
            });
        if (!known && !listed)
            add(verdict.warnings, "UNEXPECTED_HEADER", "Header not expected for DESKTOP_APP_DIRECT", lower);
    }
    return verdict;
}

std::string Verdict::code() const {
    // Errors outrank warnings, so a set that has both is reported as invalid.
    if (!errors.empty())
        return "INVALID_HEADERS";
    if (!warnings.empty())
        return "POTENTIALLY_INVALID_HEADERS";
    return "VALID_HEADERS";
}

std::string Verdict::message() const {
    if (!errors.empty())
        return "At least 1 header is invalid";
    if (!warnings.empty())
        return "At least 1 header is potentially invalid";
    return "All headers appear to be valid";
}

json::Value Verdict::toJson() const {
    const auto list = [](const std::vector<Finding>& findings) {
        // Each Finding becomes an object of code, message and headers. An empty list gives an
        // empty array.
        json::Value arr = json::Value::array();
        for (const Finding& f : findings)
            arr.push_back({{"code", f.code}, {"message", f.message}, {"headers", f.headers}});
        return arr;
    };
    return {{"specVersion", specVersion},
            {"code", code()},
            {"message", message()},
            {"errors", list(errors)},
            {"warnings", list(warnings)}};
}

} // namespace sandbox::fraud
