// The OpenDocument spreadsheet (.ods) reader: libzip unpacks content.xml piece by piece and orcus's XML
// parser reads each piece straight into the cell store, so that the whole part is never held in memory.
// settings.xml names the sheet that was active. Runs of equal cells (number-columns-repeated) and rows
// (number-rows-repeated) are repeated only when they hold something; an empty run only moves the place.
// How a part is cut into pieces, and why each piece is padded: xml_pieces.h.

#include "core/dates.h"
#include "workbook/workbook_import.h"
#include "workbook/xml_pieces.h"
#include "workbook/zip_archive.h"

#include <orcus/exception.hpp>
#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace workbook {

namespace {

constexpr std::size_t MaxSheets = 10'000;
/// Spaces and tabs written as counts (text:s) may add this much text over the whole workbook.
constexpr std::size_t MaxExpandedSpaces = 64 * 1024 * 1024;
/// A part other than content.xml (settings.xml) larger than this is not read.
constexpr zip_uint64_t MaxSmallPart = 16 * 1024 * 1024;

std::runtime_error damaged(const std::string& why) {
    return std::runtime_error(why);
}

/// An .ods archive opened from memory.
class Archive {
public:
    explicit Archive(std::string_view bytes)
        : m_zip(bytes) {
        if (!m_zip.get())
            throw damaged("the archive cannot be opened");
    }

    zip_t* get() const { return m_zip.get(); }

private:
    ZipArchive m_zip;
};

// Namespaces the readers know, by their names; prefixes are taken from the file's declarations.
constexpr std::string_view OfficeNs = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view TableNs = "urn:oasis:names:tc:opendocument:xmlns:table:1.0";
constexpr std::string_view TextNs = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view CalcExtNs = "urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0";
constexpr std::string_view ConfigNs = "urn:oasis:names:tc:opendocument:xmlns:config:1.0";

enum class ValueType : std::uint8_t { None, Float, Date, Time, Boolean, String };

bool isTrue(std::string_view value) {
    return value == "true" || value == "1";
}

/// A number as orcus's import read office:value: leading blanks and a plus sign allowed, nothing after.
double numberValue(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size() ? value : 0;
}

/// Reads digits into value; false when there are none.
bool digitsOf(std::string_view& text, int& value) {
    std::size_t n = 0;
    value = 0;
    while (n < text.size() && n < 9 && text[n] >= '0' && text[n] <= '9')
        value = value * 10 + (text[n++] - '0');
    text.remove_prefix(n);
    return n > 0;
}

/// office:date-value ("2026-07-03" or "2023-12-31T12:00:00.5") as a serial date; what cannot be read
/// counts as zero, as orcus's import counted it.
double dateValue(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    if (digitsOf(text, year) && !text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        if (digitsOf(text, month) && !text.empty() && text.front() == '-') {
            text.remove_prefix(1);
            if (digitsOf(text, day) && !text.empty() && text.front() == 'T') {
                text.remove_prefix(1);
                if (digitsOf(text, hour) && !text.empty() && text.front() == ':') {
                    text.remove_prefix(1);
                    if (digitsOf(text, minute) && !text.empty() && text.front() == ':') {
                        text.remove_prefix(1);
                        std::size_t n = 0;
                        while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.'))
                            ++n;
                        std::from_chars(text.data(), text.data() + n, second);
                    }
                }
            }
        }
    }
    return core::serialDate(negative ? -year : year, month, day, hour, minute, second);
}

/// office:time-value, a duration such as "PT12H30M15S" or "P1DT2H", as a fraction of days.
double timeValue(std::string_view text) {
    double sign = 1;
    if (!text.empty() && text.front() == '-') {
        sign = -1;
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() != 'P')
        return 0;
    text.remove_prefix(1);
    double seconds = 0;
    bool time = false;
    while (!text.empty()) {
        if (text.front() == 'T') {
            time = true;
            text.remove_prefix(1);
            continue;
        }
        double amount = 0;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), amount);
        if (ec != std::errc() || ptr == text.data() + text.size())
            return 0;
        const char unit = *ptr;
        text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + 1);
        if (unit == 'D')
            seconds += amount * 86400;
        else if (unit == 'H' && time)
            seconds += amount * 3600;
        else if (unit == 'M' && time)
            seconds += amount * 60;
        else if (unit == 'S' && time)
            seconds += amount;
        else
            return 0;
    }
    return sign * seconds / 86400;
}

/// A repeat count: at least 1, at most what a sheet holds.
std::int64_t repeatCount(std::string_view text) {
    std::int64_t value = 1;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || value < 1)
        return 1;
    return std::min<std::int64_t>(value, SheetRows);
}

/// The formula of table:formula ("of:=[.A1]*2") without its namespace prefix and "=", as orcus's import
/// gave it; empty when it has no prefix of up to four letters or no "=".
std::string_view formulaText(std::string_view text) {
    std::size_t colon = 0;
    while (colon < text.size() && colon < 5 &&
           ((text[colon] >= 'a' && text[colon] <= 'z') || (text[colon] >= 'A' && text[colon] <= 'Z')))
        ++colon;
    if (colon == 0 || colon >= text.size() || colon > 4 || text[colon] != ':')
        return {};
    text.remove_prefix(colon + 1);
    if (text.empty() || text.front() != '=')
        return {};
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '=')
        text.remove_prefix(1);
    return text;
}

/// Reads content.xml into the store.
class ContentReader final : public PieceReader {
public:
    explicit ContentReader(Workbook::Store& store)
        : m_store(store) {}

    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        const std::string_view ns = attr.ns;
        const std::string_view name = attr.name;
        if (ns == m_officeNs) {
            if (name == "value-type")
                m_attrs.type = typeOf(attr.value);
            else if (name == "value")
                m_attrs.value = numberValue(attr.value);
            else if (name == "date-value")
                m_attrs.date.assign(attr.value);
            else if (name == "time-value")
                m_attrs.time.assign(attr.value);
            else if (name == "boolean-value")
                m_attrs.boolean = isTrue(attr.value);
            else if (name == "string-value") {
                m_attrs.stringValue.assign(attr.value);
                m_attrs.hasStringValue = true;
            }
        } else if (ns == m_tableNs) {
            if (name == "number-columns-repeated")
                m_attrs.columns = repeatCount(attr.value);
            else if (name == "number-rows-repeated")
                m_attrs.rows = repeatCount(attr.value);
            else if (name == "formula")
                m_attrs.formula.assign(formulaText(attr.value));
            else if (name == "name")
                m_attrs.name.assign(attr.value);
        } else if (ns == m_calcExtNs) {
            if (name == "value-type")
                m_attrs.error = attr.value == "error";
        } else if (ns == "xmlns") {
            declare(name, attr.value);
        } else if (ns == m_textNs && name == "c") {
            m_attrs.count = repeatCount(attr.value);
        }
    }

    void start_element(const orcus::sax::parser_element& elem) {
        if (!open(elem))
            return;
        const Context parent = m_stack.empty() ? Context::Document : m_stack.back();
        m_stack.push_back(contextOf(parent, elem));
        switch (m_stack.back()) {
        case Context::Sheet:
            startSheet();
            break;
        case Context::Row:
            startRow();
            break;
        case Context::Cell:
            startCell();
            break;
        case Context::Paragraph:
            if (m_paragraphs++ > 0)
                m_text.push_back('\n');
            break;
        case Context::Spaces:
            addSpaces(' ', m_attrs.count);
            break;
        case Context::Tab:
            addSpaces('\t', 1);
            break;
        case Context::LineBreak:
            m_text.push_back('\n');
            break;
        default:
            break;
        }
        m_attrs.reset();
    }

    void end_element(const orcus::sax::parser_element& elem) {
        if (!close(elem))
            return;
        const Context context = m_stack.back();
        m_stack.pop_back();
        switch (context) {
        case Context::Sheet:
            m_sheet = nullptr;
            break;
        case Context::Row:
            endRow();
            break;
        case Context::Cell:
            endCell();
            break;
        default:
            break;
        }
    }

    void characters(std::string_view value, bool) {
        if (inPadding() || m_stack.empty())
            return;
        const Context context = m_stack.back();
        if (context == Context::Paragraph || context == Context::Inline)
            m_text.append(value);
    }

private:
    enum class Context : std::uint8_t {
        Document,
        Body,
        Spreadsheet,
        Sheet,
        Rows, // a group of rows: header rows, row groups
        Row,
        Cell,
        Paragraph,
        Inline, // text:span, text:a and other text inside a paragraph
        Spaces,
        Tab,
        LineBreak,
        Skipped, // anything else, and everything inside it
    };

    struct Attributes {
        ValueType type = ValueType::None;
        double value = 0;
        bool boolean = false;
        bool error = false;
        bool hasStringValue = false;
        std::int64_t columns = 1;
        std::int64_t rows = 1;
        std::int64_t count = 1;
        std::string date;
        std::string time;
        std::string stringValue;
        std::string formula;
        std::string name;

        void reset() {
            type = ValueType::None;
            value = 0;
            boolean = false;
            error = false;
            hasStringValue = false;
            columns = rows = count = 1;
            date.clear();
            time.clear();
            stringValue.clear();
            formula.clear();
            name.clear();
        }
    };

    static ValueType typeOf(std::string_view type) {
        if (type == "float" || type == "percentage" || type == "currency")
            return ValueType::Float;
        if (type == "string")
            return ValueType::String;
        if (type == "date")
            return ValueType::Date;
        if (type == "time")
            return ValueType::Time;
        if (type == "boolean")
            return ValueType::Boolean;
        return ValueType::None;
    }

    void declare(std::string_view prefix, std::string_view uri) {
        if (uri == OfficeNs)
            m_officeNs.assign(prefix);
        else if (uri == TableNs)
            m_tableNs.assign(prefix);
        else if (uri == TextNs)
            m_textNs.assign(prefix);
        else if (uri == CalcExtNs)
            m_calcExtNs.assign(prefix);
    }

    Context contextOf(Context parent, const orcus::sax::parser_element& elem) const {
        const std::string_view ns = elem.ns;
        const std::string_view name = elem.name;
        switch (parent) {
        case Context::Document:
            return ns == m_officeNs && name == "document-content" ? Context::Body : Context::Skipped;
        case Context::Body:
            if (ns == m_officeNs && name == "body")
                return Context::Body;
            return ns == m_officeNs && name == "spreadsheet" ? Context::Spreadsheet : Context::Skipped;
        case Context::Spreadsheet:
            return ns == m_tableNs && name == "table" ? Context::Sheet : Context::Skipped;
        case Context::Sheet:
        case Context::Rows:
            if (ns != m_tableNs)
                return Context::Skipped;
            if (name == "table-row")
                return Context::Row;
            if (name == "table-header-rows" || name == "table-row-group" || name == "table-rows")
                return Context::Rows;
            return Context::Skipped;
        case Context::Row:
            return ns == m_tableNs && (name == "table-cell" || name == "covered-table-cell")
                       ? Context::Cell
                       : Context::Skipped;
        case Context::Cell:
            return ns == m_textNs && name == "p" ? Context::Paragraph : Context::Skipped;
        case Context::Paragraph:
        case Context::Inline:
            if (ns != m_textNs || name == "note")
                return Context::Skipped; // annotations, notes, drawings: not the cell's text
            if (name == "s")
                return Context::Spaces;
            if (name == "tab")
                return Context::Tab;
            if (name == "line-break")
                return Context::LineBreak;
            return Context::Inline;
        default:
            return Context::Skipped;
        }
    }

    void startSheet() {
        if (m_store.sheets.size() >= MaxSheets)
            throw damaged("the workbook holds more than 10,000 sheets");
        Sheet sheet;
        sheet.name = m_attrs.name;
        m_store.sheets.push_back(std::move(sheet));
        m_sheet = &m_store.sheets.back();
        m_row = 0;
    }

    void startRow() {
        m_rowRepeat = m_attrs.rows;
        m_column = 0;
        m_rowCells = m_sheet->cells.size();
    }

    void endRow() {
        // A repeated row that holds cells: each of its repeats holds the same.
        const std::size_t end = m_sheet->cells.size();
        if (end > m_rowCells && m_rowRepeat > 1)
            makesRoom(m_row + m_rowRepeat, 0, (end - m_rowCells) * static_cast<std::size_t>(m_rowRepeat - 1));
        for (std::int64_t k = 1; k < m_rowRepeat && end > m_rowCells; ++k) {
            for (std::size_t i = m_rowCells; i < end; ++i) {
                const Cell source = m_sheet->cells[i];
                Cell& copy = addCell(m_store, *m_sheet, place(m_row + k), source.column, source.kind);
                copy.payload = source.payload;
                if (source.kind == CellKind::Formula) {
                    m_store.formulas.push_back(m_store.formulas[source.payload.index]);
                    copy.payload.index = static_cast<std::uint32_t>(m_store.formulas.size() - 1);
                }
            }
        }
        m_row += m_rowRepeat;
    }

    void startCell() {
        std::swap(m_cell, m_attrs);
        m_text.clear();
        m_paragraphs = 0;
    }

    /// Refuses, before any of them is added, cells that would lie outside the sheet (rows and columns
    /// up to these ends) or grow the workbook past its limit: a few bytes may repeat a cell billions
    /// of times.
    void makesRoom(std::int64_t rowsEnd, std::int64_t columnsEnd, std::size_t count) const {
        if (rowsEnd > SheetRows || columnsEnd > SheetColumns)
            throw damaged("a cell lies outside the sheet");
        if (m_store.cellCount + count > MaxCells)
            throw damaged("the workbook holds more than 20 million cells");
    }

    /// A row or column as addCell takes it; anything past the sheet stays past it.
    static int place(std::int64_t index) {
        return static_cast<int>(std::min<std::int64_t>(index, SheetRows));
    }

    void endCell() {
        const std::int64_t first = m_column;
        m_column += m_cell.columns;
        if (!m_sheet)
            return;
        Formula formula;
        CellKind kind = CellKind::Formula;
        Cell::Payload payload{0.0};
        if (!m_cell.formula.empty()) {
            formula.grammar = Grammar::OpenFormula;
            formula.text = m_store.appendString(m_cell.formula);
            resultOf(formula);
        } else if (!valueOf(kind, payload)) {
            return;
        }
        makesRoom(m_row + 1, m_column, static_cast<std::size_t>(m_cell.columns));
        for (std::int64_t column = first; column < m_column; ++column) {
            if (kind == CellKind::Formula) {
                const auto index = static_cast<std::uint32_t>(m_store.formulas.size());
                if (column > first)
                    formula.text = m_store.appendString(m_cell.formula);
                Cell& cell = addCell(m_store, *m_sheet, place(m_row), place(column), CellKind::Formula);
                m_store.formulas.push_back(formula);
                cell.payload.index = index;
            } else {
                addCell(m_store, *m_sheet, place(m_row), place(column), kind).payload = payload;
            }
        }
    }

    /// The value of a cell without a formula; false when it holds none.
    bool valueOf(CellKind& kind, Cell::Payload& payload) {
        switch (m_cell.type) {
        case ValueType::Float:
            kind = CellKind::Number;
            payload.number = m_cell.value;
            return true;
        case ValueType::Date:
            kind = CellKind::Date;
            payload.number = dateValue(m_cell.date);
            return true;
        case ValueType::Time:
            kind = CellKind::Date;
            payload.number = timeValue(m_cell.time);
            return true;
        case ValueType::Boolean:
            kind = CellKind::Boolean;
            payload.index = m_cell.boolean ? 1 : 0;
            return true;
        case ValueType::String:
            if (m_text.empty())
                return false;
            kind = CellKind::Text;
            payload.index = m_store.addString(m_text);
            return true;
        case ValueType::None:
            return false;
        }
        return false;
    }

    /// A formula's cached result, as the file's value type tells it.
    void resultOf(Formula& formula) {
        switch (m_cell.type) {
        case ValueType::Float:
            formula.resultKind = CellKind::Number;
            formula.result.number = m_cell.value;
            break;
        case ValueType::Date:
            formula.resultKind = CellKind::Number;
            formula.result.number = dateValue(m_cell.date);
            break;
        case ValueType::Time:
            formula.resultKind = CellKind::Number;
            formula.result.number = timeValue(m_cell.time);
            break;
        case ValueType::Boolean:
            formula.resultKind = CellKind::Boolean;
            formula.result.index = m_cell.boolean ? 1 : 0;
            break;
        case ValueType::String: {
            // An error result is a string whose text is the error's name.
            const std::string& text = m_cell.hasStringValue && !m_cell.error ? m_cell.stringValue : m_text;
            formula.resultKind = m_cell.error || isErrorName(text) ? CellKind::Error : CellKind::Text;
            formula.result.index = m_store.addString(text);
            break;
        }
        case ValueType::None:
            break;
        }
    }

    void addSpaces(char c, std::int64_t count) {
        const auto n = static_cast<std::size_t>(count);
        m_expanded += n;
        if (m_expanded > MaxExpandedSpaces)
            throw damaged("the workbook's texts hold more than 64 MB of spaces");
        m_text.append(n, c);
    }

    Workbook::Store& m_store;
    // The prefixes of the namespaces read, as the file declares them.
    std::string m_officeNs = "office";
    std::string m_tableNs = "table";
    std::string m_textNs = "text";
    std::string m_calcExtNs = "calcext";

    std::vector<Context> m_stack;
    Attributes m_attrs; // of the element being started
    Attributes m_cell;  // of the cell being read

    Sheet* m_sheet = nullptr;
    std::int64_t m_row = 0;
    std::int64_t m_rowRepeat = 1;
    std::size_t m_rowCells = 0;
    std::int64_t m_column = 0;
    std::string m_text;
    int m_paragraphs = 0;
    std::size_t m_expanded = 0;
};

/// The sheet that was active when the file was saved: settings.xml's first ActiveTable, by name.
class SettingsReader final : public PieceReader {
public:
    std::string activeTable;
    bool found = false;

    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        if (attr.ns == "xmlns" && attr.value == ConfigNs)
            m_configNs.assign(attr.name);
        else if (attr.ns == m_configNs && attr.name == "name")
            m_named = attr.value == "ActiveTable";
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (open(elem) && !found && m_named && elem.ns == m_configNs && elem.name == "config-item")
            m_collect = true;
        m_named = false;
    }
    void end_element(const orcus::sax::parser_element& elem) {
        if (close(elem) && m_collect) {
            m_collect = false;
            found = true;
        }
    }
    void characters(std::string_view value, bool) {
        if (m_collect && !inPadding())
            activeTable.append(value);
    }

private:
    std::string m_configNs = "config";
    bool m_named = false;
    bool m_collect = false;
};

} // namespace

void readOds(Workbook::Store& store, std::string_view bytes) {
    const Archive archive(bytes);
    ContentReader content(store);
    readPart(archive.get(), "content.xml", content);
    for (Sheet& sheet : store.sheets)
        sheet.finish();

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive.get(), "settings.xml", 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 &&
        st.size <= MaxSmallPart) {
        SettingsReader settings;
        try {
            readPart(archive.get(), "settings.xml", settings);
        } catch (const std::exception&) {
            // The view settings are not needed to read the cells: a damaged settings part leaves the
            // first sheet active.
        }
        for (std::size_t i = 0; settings.found && i < store.sheets.size(); ++i) {
            if (store.sheets[i].name == settings.activeTable) {
                store.active = static_cast<int>(i);
                break;
            }
        }
    }
}

} // namespace workbook
