#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sandbox::json {

/// A JSON value. Numbers keep the exact text they were read from (or written as), so a caller can
/// judge how many decimals a client sent; objects keep their members in order.
class Value {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Members = std::vector<std::pair<std::string, Value>>;
    using Items = std::vector<Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b)
        : type_(Type::Bool)
        , bool_(b) {}
    Value(int n)
        : Value(static_cast<long long>(n)) {}
    Value(long n)
        : Value(static_cast<long long>(n)) {}
    Value(long long n)
        : type_(Type::Number)
        , text_(std::to_string(n)) {}
    Value(unsigned long n)
        : type_(Type::Number)
        , text_(std::to_string(n)) {}
    Value(std::string s)
        : type_(Type::String)
        , text_(std::move(s)) {}
    Value(std::string_view s)
        : type_(Type::String)
        , text_(s) {}
    Value(const char* s)
        : type_(Type::String)
        , text_(s) {}

    static Value array() { return Value(Type::Array); }
    static Value object() { return Value(Type::Object); }
    /// A number from its JSON text; the text must already be a valid JSON number.
    static Value number(std::string text) {
        Value v(Type::Number);
        v.text_ = std::move(text);
        return v;
    }

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    bool isBool() const { return type_ == Type::Bool; }
    bool isNumber() const { return type_ == Type::Number; }
    bool isString() const { return type_ == Type::String; }
    bool isArray() const { return type_ == Type::Array; }
    bool isObject() const { return type_ == Type::Object; }

    bool asBool() const { return bool_; }
    /// The number's value; 0 for anything that is not a number.
    double asDouble() const;
    /// The number as a whole number, if it is one that fits.
    std::optional<long long> asInteger() const;
    /// The string's text, or the number's JSON text.
    const std::string& text() const { return text_; }

    const Items& items() const { return items_; }
    const Members& members() const { return members_; }
    void push(Value v) { items_.push_back(std::move(v)); }

    /// The member's value, or nullptr (also for a non-object).
    const Value* find(std::string_view key) const;
    /// Sets a member, replacing an existing one in place; turns a null value into an object.
    Value& set(std::string_view key, Value v);

    std::string dump() const;

private:
    explicit Value(Type t)
        : type_(t) {}
    void dumpTo(std::string& out) const;

    Type type_ = Type::Null;
    bool bool_ = false;
    std::string text_;
    Items items_;
    Members members_;
};

/// Parses a whole JSON text (RFC 8259). On failure returns nothing and, if asked, a short reason.
std::optional<Value> parse(std::string_view text, std::string* error = nullptr);

bool isValidUtf8(std::string_view s);

/// Appends `s` as a quoted JSON string; bytes that are not valid UTF-8 become U+FFFD.
void appendQuoted(std::string& out, std::string_view s);

} // namespace sandbox::json
