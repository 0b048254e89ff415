// The comma-separated values reader: one pass over the bytes straight into the cell store. A record ends
// at a line break (LF, CR LF or CR) outside quotes; a field in quotes may hold separators, line breaks and
// doubled quotes. The separator is told by the first record: ";" (what a spreadsheet program writes under
// a locale whose decimal separator is the comma) or a tab when there are more of them outside quotes
// than commas, else ",". A field that is wholly a number is a number; in a ";"-separated file a number
// with a decimal comma ("1234,50", "1.234,56") is one too.

#include "workbook/workbook_import.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace workbook {

namespace {

/// The separator of the first record: the most frequent of ",", ";" and tab outside quotes. A comma
/// between two digits is a decimal comma when the record also holds semicolons ("1234,50;246,90").
char separatorOf(std::string_view bytes) {
    std::size_t commas = 0, decimalCommas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '\n' || c == '\r')
                break;
            if (c == ',') {
                ++commas;
                decimalCommas += i > 0 && i + 1 < bytes.size() && digit(bytes[i - 1]) && digit(bytes[i + 1]);
            }
            semicolons += c == ';';
            tabs += c == '\t';
        }
    }
    if (semicolons > 0)
        commas -= decimalCommas;
    if (semicolons > commas && semicolons >= tabs)
        return ';';
    if (tabs > commas && tabs > semicolons)
        return '\t';
    return ',';
}

bool plainNumber(std::string_view text, double& value) {
    if (text.empty() || text.front() == '+')
        return false;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(value);
}

/// A number written with a decimal comma and, optionally, points between groups of three digits:
/// "-1234,5", "1.234.567,89". The digits are written into the buffer with a decimal point.
bool commaNumber(std::string_view text, double& value) {
    char buffer[64];
    std::size_t n = 0;
    std::size_t i = 0;
    if (!text.empty() && text.front() == '-')
        buffer[n++] = text[i++];
    std::size_t group = 0; // digits since the last point or the start
    bool grouped = false;  // a thousands point was seen
    bool fraction = false; // the decimal comma was seen
    std::size_t digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (n + 2 >= sizeof buffer)
            return false;
        if (c >= '0' && c <= '9') {
            buffer[n++] = c;
            ++group;
            ++digits;
        } else if (c == '.' && !fraction) {
            if ((grouped ? group != 3 : (group == 0 || group > 3)))
                return false;
            grouped = true;
            group = 0;
        } else if (c == ',' && !fraction) {
            if (group == 0 || (grouped && group != 3))
                return false;
            fraction = true;
            buffer[n++] = '.';
            group = 0;
        } else {
            return false;
        }
    }
    if (digits == 0 || group == 0 || (grouped && !fraction && group != 3) || !fraction)
        return false;
    const auto [ptr, ec] = std::from_chars(buffer, buffer + n, value);
    return ec == std::errc() && ptr == buffer + n && std::isfinite(value);
}

class CsvReader {
public:
    CsvReader(Workbook::Store& store, std::string_view bytes)
        : m_store(store)
        , m_bytes(bytes) {
        store.sheets.emplace_back();
        store.sheets.back().name = "data";
        m_separator = separatorOf(bytes);
    }

    void read() {
        const char* p = m_bytes.data();
        const char* const end = p + m_bytes.size();
        while (p < end) {
            const char c = *p;
            if (c == '"') {
                p = quotedField(p + 1, end);
            } else {
                const char* start = p;
                while (p < end && *p != m_separator && *p != '\n' && *p != '\r' && *p != '"')
                    ++p;
                if (p < end && *p == '"') {
                    // A quote inside a field that does not begin with one is a quote.
                    m_field.assign(start, p);
                    while (p < end && *p != m_separator && *p != '\n' && *p != '\r')
                        ++p;
                    m_field.append(start + m_field.size(), p);
                    addField(m_field);
                } else {
                    addField(std::string_view(start, static_cast<std::size_t>(p - start)));
                }
            }
            if (p >= end)
                break;
            if (*p == m_separator) {
                ++p;
                ++m_column;
                if (p == end)
                    break;
            } else if (*p == '\r' || *p == '\n') {
                p += *p == '\r' && p + 1 < end && p[1] == '\n' ? 2 : 1;
                ++m_row;
                m_column = 0;
            }
        }
    }

private:
    /// Reads a field in quotes from just after its opening quote; returns the place after it.
    const char* quotedField(const char* p, const char* end) {
        m_field.clear();
        while (p < end) {
            const char* quote =
                static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
            if (!quote) {
                // Never closed: the field runs to the end of the file.
                m_field.append(p, end);
                p = end;
                break;
            }
            m_field.append(p, quote);
            p = quote + 1;
            if (p < end && *p == '"') {
                m_field.push_back('"');
                ++p;
                continue;
            }
            // What follows the closing quote up to the separator belongs to the field.
            const char* rest = p;
            while (p < end && *p != m_separator && *p != '\n' && *p != '\r')
                ++p;
            m_field.append(rest, p);
            break;
        }
        addField(m_field);
        return p;
    }

    void addField(std::string_view text) {
        if (text.empty())
            return;
        Sheet& sheet = m_store.sheets.front();
        double value = 0;
        if (plainNumber(text, value) || (m_separator == ';' && commaNumber(text, value))) {
            addCell(m_store, sheet, place(m_row), place(m_column), CellKind::Number).payload.number = value;
            return;
        }
        addCell(m_store, sheet, place(m_row), place(m_column), CellKind::Text).payload.index =
            m_store.addString(text);
    }

    static int place(std::size_t index) { return static_cast<int>(std::min<std::size_t>(index, SheetRows)); }

    Workbook::Store& m_store;
    std::string_view m_bytes;
    char m_separator = ',';
    std::size_t m_row = 0;
    std::size_t m_column = 0;
    std::string m_field;
};

} // namespace

void readCsv(Workbook::Store& store, std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    CsvReader reader(store, bytes);
    reader.read();
    store.sheets.front().finish();
}

} // namespace workbook
