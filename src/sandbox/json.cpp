/*
 * Parses JSON text into an order-keeping document through the library's SAX interface and, beside
 * it, records the text of each number by its JSON pointer. Builder keeps a stack of open
 * containers, each with its own pointer. Every value event goes through place, which sets the
 * root, assigns under the last key read, or appends to the innermost array. parse clears the
 * number map before parsing and again on failure, so a caller sees the texts of one successful
 * document or none. The remaining functions are small readers and writers over the same Value
 * type.
 */
#include "json.h"

#include <climits>
#include <vector>

namespace sandbox::json {

namespace {

/// Builds the document from the library's SAX events, noting the exact text of each number on
/// the way (the document itself holds numbers only as values).
class Builder final : public nlohmann::json_sax<Value> {
public:
    // numbers may be null; noteNumber then records nothing.
    explicit Builder(NumberTexts* numbers)
        : m_numbers(numbers) {}

    // The finished document, complete only once sax_parse has returned true.
    Value root;
    // Set by parse_error; parse copies it out on failure.
    std::string error;

    bool null() override { return put(nullptr); }
    bool boolean(bool b) override { return put(b); }
    // Integer events carry no source text, so the recorded text is rebuilt from the value.
    bool number_integer(number_integer_t n) override {
        noteNumber(std::to_string(n));
        return put(n);
    }
    bool number_unsigned(number_unsigned_t n) override {
        noteNumber(std::to_string(n));
        return put(n);
    }
    // Floats arrive with the text as written, so "1.50" keeps the trailing zero that the value 1.5
    // loses.
    bool number_float(number_float_t n, const string_t& text) override {
        noteNumber(text);
        return put(n);
    }
    bool string(string_t& s) override { return put(std::move(s)); }
    bool binary(binary_t& b) override { return put(Value::binary(std::move(b))); }
    bool start_object(std::size_t) override { return open(Value::object()); }
    // Held until the member's value arrives; place and slotPointer read it.
    bool key(string_t& k) override {
        m_key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_array() override { return close(); }
    // Returning false ends the parse, and sax_parse then returns false.
    bool parse_error(std::size_t, const std::string&, const Value::exception& e) override {
        error = e.what();
        return false;
    }

private:
    // The stored addresses stay usable because only the innermost open container grows; a parent
    // gets its next element only after the child has been popped.
    struct Open {
        Value* container;
        std::string pointer;
    };

    /// The JSON pointer of the value about to be put.
    std::string slotPointer() const {
        // The root value's pointer is the empty string.
        if (m_open.empty())
            return {};
        const Open& top = m_open.back();
        // In an array the next index is the current size, so in [5, 7] the 7 gets "/1".
        return top.pointer + '/' +
               (top.container->is_object() ? escaped(m_key) : std::to_string(top.container->size()));
    }
    // JSON-pointer escaping, one character at a time so nothing is escaped twice: "a/b~c" becomes
    // "a~1b~0c".
    static std::string escaped(const std::string& key) {
        std::string out;
        for (const char c : key)
            out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
        return out;
    }
    void noteNumber(const std::string& text) {
        if (m_numbers)
            (*m_numbers)[slotPointer()] = text;
    }
    // Returns the stored value's address so that open can keep filling it. A repeated key assigns
    // over the earlier member.
    Value* place(Value v) {
        if (m_open.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& container = *m_open.back().container;
        if (container.is_object()) {
            Value& slot = container[m_key];
            slot = std::move(v);
            return &slot;
        }
        container.push_back(std::move(v));
        return &container.back();
    }
    bool put(Value v) {
        place(std::move(v));
        return true;
    }
    bool open(Value container) {
        // Taken before place, because afterwards an array has grown and the index would be one too
        // high.
        std::string pointer = slotPointer();
        m_open.push_back({place(std::move(container)), std::move(pointer)});
        return true;
    }
    bool close() {
        m_open.pop_back();
        return true;
    }

    NumberTexts* m_numbers;
    std::vector<Open> m_open; ///< the containers being filled, outermost first
    std::string m_key;
};

} // namespace

std::optional<Value> parse(std::string_view text, std::string* error, NumberTexts* numbers) {
    // Clearing it means a reused map holds only this document's numbers.
    if (numbers)
        numbers->clear();
    Builder builder(numbers);
    const bool ok = Value::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) {
        if (error)
            *error = builder.error;
        // Numbers seen before the error are dropped too.
        if (numbers)
            numbers->clear();
        return std::nullopt;
    }
    return std::move(builder.root);
}

std::string dump(const Value& v) {
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

std::optional<long long> asInteger(const Value& v) {
    // Tested first because the library also reports unsigned numbers as integers;
    // 9223372036854775808 exceeds LLONG_MAX and gives nothing.
    if (v.is_number_unsigned()) {
        const auto n = v.get<Value::number_unsigned_t>();
        if (n > static_cast<Value::number_unsigned_t>(LLONG_MAX))
            return std::nullopt;
        return static_cast<long long>(n);
    }
    // A float such as 2.0 is not an integer number here, so it gives nothing.
    if (v.is_number_integer())
        return v.get<long long>();
    return std::nullopt;
}

const Value* find(const Value& object, const std::string& key) {
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Dumping with the library's default strict handler throws type_error on invalid UTF-8. The text
// itself is discarded, and an empty string counts as valid.
bool isValidUtf8(std::string_view s) {
    try {
        (void)nlohmann::json(std::string(s)).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

} // namespace sandbox::json
