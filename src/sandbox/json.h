#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox::json {

/// A JSON value whose objects keep their members in the order they were set or read.
using Value = nlohmann::ordered_json;

/// The exact text of every number of a document, by its JSON pointer ("/vatDueSales",
/// "/items/0"), so that a caller can judge how a client wrote it (how many decimals, say).
using NumberTexts = std::map<std::string, std::string>;

/// Parses a whole JSON text (RFC 8259); a member that repeats replaces the earlier one. On
/// failure returns nothing and, if asked, a short reason. With `numbers`, fills in the number
/// texts.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr,
                           NumberTexts* numbers = nullptr);

/// The compact text of a value; bytes that are not valid UTF-8 become U+FFFD.
std::string dump(const Value& v);

/// The number as a whole number, if it is one that fits (a number written with a fraction or an
/// exponent is not).
std::optional<long long> asInteger(const Value& v);

/// The member of an object, or nullptr (also for a value that is not an object).
const Value* find(const Value& object, const std::string& key);

bool isValidUtf8(std::string_view s);

} // namespace sandbox::json
