/*
 * Builds a Workbook::Store from spreadsheet bytes. ODS and CSV go to the program's own readers,
 * xlsx to readXlsx, and the files read by orcus_xls_xml and orcus_gnumeric go through orcus, which
 * calls back into a Factory of import interfaces. The Factory gives orcus one SheetImport per
 * sheet, plus shared strings, styles, global settings and a reference resolver. Cells enter the
 * store through addCell, formulas go into store.formulas, and texts go into the store's string
 * table. Styles may arrive after the cells, so each sheet first collects (cell key, xf) pairs.
 * importWorkbook settles them once parsing ends: it finishes every sheet, turns numbers shown in
 * date formats into dates, and clamps the active sheet.
 */
#include "workbook/workbook_import.h"

#include "core/dates.h"

#include <orcus/orcus_gnumeric.hpp>
#include <orcus/orcus_xls_xml.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/spreadsheet/import_interface_view.hpp>

#include <ixion/address.hpp>
#include <ixion/formula_name_resolver.hpp>

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace workbook {

namespace {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

} // namespace

// Every cell of every reader passes through here, so this is where the sheet bounds and the
// workbook-wide cell limit are enforced. Either failure throws and stops the whole import. The
// returned reference points into sheet.cells and stays valid only until the next push_back on that
// sheet, so callers fill the payload at once.
Cell& addCell(Workbook::Store& store, Sheet& sheet, int row, int column, CellKind kind) {
    if (row < 0 || column < 0 || row >= SheetRows || column >= SheetColumns)
        throw std::runtime_error("a cell lies outside the sheet");
    // The count grows before the test, so the cell that crosses MaxCells is counted and refused,
    // and no cell is appended for it.
    if (++store.cellCount > MaxCells)
        throw std::runtime_error("the workbook holds more than 20 million cells");
    Cell cell;
    cell.row = static_cast<std::uint32_t>(row);
    cell.column = static_cast<std::uint16_t>(column);
    cell.kind = kind;
    sheet.cells.push_back(cell);
    return sheet.cells.back();
}

// Gives the answer for a format id that no format code was committed for (see
// Styles::commit_cell_xf). Only these fixed id ranges count as dates.
bool isBuiltinDateFormat(std::size_t id) {
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) ||
           (id >= 50 && id <= 58);
}

// A number format code shows a date or time when it has a day, month, year, hour or second part outside
// quoted text, escapes and bracketed colours or conditions.
bool isDateFormatCode(std::string_view code) {
    // Set between a double quote and the next one; letters of literal text such as "days" must not
    // count.
    bool quoted = false;
    // Set between '[' and ']'. Only h or s inside brackets makes a date, so "[Red]0.00" stays a
    // number while "[h]:mm" is a time.
    bool bracket = false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (quoted) {
            // The closing quote ends the literal text and is itself skipped.
            quoted = c != '"';
            continue;
        }
        if (bracket) {
            // The test below still runs on this character, so the 'h' of "[h]" returns true before
            // the bracket state matters.
            bracket = c != ']';
            // [h], [mm], [ss]: elapsed time
            if (c == 'h' || c == 'H' || c == 's' || c == 'S')
                return true;
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            break;
        case '[':
            bracket = true;
            break;
        // These escape or pad with the character after them, so it is skipped: "0\h" and "0_s" are
        // not dates.
        case '\\':
        case '_':
        case '*':
            ++i;
            break;
        // The first date or time letter outside quotes and brackets decides: "yyyy-mm-dd" returns
        // true at the first 'y', and "0.00" reaches the end and returns false.
        case 'd':
        case 'D':
        case 'm':
        case 'M':
        case 'y':
        case 'Y':
        case 'h':
        case 'H':
        case 's':
        case 'S':
            return true;
        case 'G':
        case 'g':
            // The word General is stepped over as a whole, so none of its letters is read as a
            // format part.
            if (code.substr(i, 7) == "General" || code.substr(i, 7) == "general")
                i += 6;
            break;
        case 'E':
        case 'e':
            break; // exponent
        default:
            break;
        }
    }
    return false;
}

namespace {

/// Only the number formats matter here: which cell formats show dates.
class Styles final : public iface::import_styles {
public:
    // An xf index that was never committed, such as one past the end, reads as not a date.
    bool isDate(std::size_t xf) const { return xf < m_xfIsDate.size() && m_xfIsDate[xf]; }

    void set_number_format_count(std::size_t) override {}
    void set_number_format_identifier(std::size_t id) override { m_formatId = id; }
    void set_number_format_code(std::string_view s) override { m_formatCode.assign(s); }
    // The code and identifier gathered by the two setters above are judged here, and both are
    // reset for the next format. The return value is the map's size less one.
    std::size_t commit_number_format() override {
        const bool date = isDateFormatCode(m_formatCode);
        m_formatIsDate[m_formatId] = date;
        m_formatCode.clear();
        m_formatId = 0;
        return m_formatIsDate.size() - 1;
    }
    void set_xf_number_format(std::size_t index) override { m_xfFormat = index; }
    // Each committed xf appends one flag, so the flag's position equals the xf index that cells
    // later pass to set_format. A format id that had a code committed before this call uses that
    // code's verdict; any other id falls back to the fixed table.
    std::size_t commit_cell_xf() override {
        const auto found = m_formatIsDate.find(m_xfFormat);
        const bool date = found != m_formatIsDate.end() ? found->second : isBuiltinDateFormat(m_xfFormat);
        m_xfIsDate.push_back(date);
        // Resetting the id means an xf that names no number format is looked up as id 0.
        m_xfFormat = 0;
        return m_xfIsDate.size() - 1;
    }
    // Style xfs and differential formats take no part in the date test. They only hand out running
    // indices and drop any number format set for them.
    std::size_t commit_cell_style_xf() override {
        m_xfFormat = 0;
        return m_styleXfs++;
    }
    std::size_t commit_dxf() override {
        m_xfFormat = 0;
        return m_dxfs++;
    }

    // Fonts, fills, borders, protection, alignment and named styles: not needed.
    void set_font_count(std::size_t) override {}
    void set_font_bold(bool) override {}
    void set_font_italic(bool) override {}
    void set_font_name(std::string_view) override {}
    void set_font_size(double) override {}
    void set_font_underline(ss::underline_t) override {}
    void set_font_underline_width(ss::underline_width_t) override {}
    void set_font_underline_mode(ss::underline_mode_t) override {}
    void set_font_underline_type(ss::underline_type_t) override {}
    void set_font_underline_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                  ss::color_elem_t) override {}
    void set_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_strikethrough_style(ss::strikethrough_style_t) override {}
    void set_strikethrough_type(ss::strikethrough_type_t) override {}
    void set_strikethrough_width(ss::strikethrough_width_t) override {}
    void set_strikethrough_text(ss::strikethrough_text_t) override {}
    // Each commit returns the next index in its own sequence so orcus gets distinct ids; nothing
    // else is stored.
    std::size_t commit_font() override { return m_fonts++; }
    void set_fill_count(std::size_t) override {}
    void set_fill_pattern_type(ss::fill_pattern_t) override {}
    void set_fill_fg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void set_fill_bg_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    std::size_t commit_fill() override { return m_fills++; }
    void set_border_count(std::size_t) override {}
    void set_border_style(ss::border_direction_t, ss::border_style_t) override {}
    void set_border_color(ss::border_direction_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                          ss::color_elem_t) override {}
    void set_border_width(ss::border_direction_t, double, orcus::length_unit_t) override {}
    std::size_t commit_border() override { return m_borders++; }
    void set_cell_hidden(bool) override {}
    void set_cell_locked(bool) override {}
    void set_cell_print_content(bool) override {}
    void set_cell_formula_hidden(bool) override {}
    std::size_t commit_cell_protection() override { return m_protections++; }
    void set_cell_xf_count(std::size_t) override {}
    void set_cell_style_xf_count(std::size_t) override {}
    void set_dxf_count(std::size_t) override {}
    void set_xf_font(std::size_t) override {}
    void set_xf_fill(std::size_t) override {}
    void set_xf_border(std::size_t) override {}
    void set_xf_protection(std::size_t) override {}
    void set_xf_style_xf(std::size_t) override {}
    void set_xf_apply_alignment(bool) override {}
    void set_xf_horizontal_alignment(ss::hor_alignment_t) override {}
    void set_xf_vertical_alignment(ss::ver_alignment_t) override {}
    void set_cell_style_count(std::size_t) override {}
    void set_cell_style_name(std::string_view) override {}
    void set_cell_style_xf(std::size_t) override {}
    void set_cell_style_builtin(std::size_t) override {}
    void set_cell_style_parent_name(std::string_view) override {}
    std::size_t commit_cell_style() override { return m_cellStyles++; }

private:
    // Keyed by number format id; it holds only formats that came with a code.
    std::unordered_map<std::size_t, bool> m_formatIsDate;
    std::vector<bool> m_xfIsDate;
    std::size_t m_formatId = 0;
    std::string m_formatCode;
    std::size_t m_xfFormat = 0;
    std::size_t m_styleXfs = 0, m_dxfs = 0, m_fonts = 0, m_fills = 0, m_borders = 0, m_protections = 0,
                m_cellStyles = 0;
};

/// The file's string table; its indices map to the store's strings.
class SharedStrings final : public iface::import_shared_strings {
public:
    // Every text is stored in the store's string table, and m_map turns the file's string index
    // into the store's index.
    explicit SharedStrings(Workbook::Store& store)
        : m_store(store) {}

    // Cells refer to strings by the file's index. An index not yet appended throws instead of
    // reading past m_map.
    std::uint32_t toStore(std::size_t index) const {
        if (index >= m_map.size())
            throw std::runtime_error("a cell refers to a string the file does not hold");
        return m_map[index];
    }

    // File indices run 0, 1, 2 in call order, because each call appends one entry to m_map.
    std::size_t append(std::string_view s) override {
        m_map.push_back(m_store.addString(s));
        return m_map.size() - 1;
    }
    // Returns the earlier index for a text seen before; only texts that came through add are
    // looked up, not those sent straight to append.
    std::size_t add(std::string_view s) override {
        const auto found = m_added.find(std::string(s));
        if (found != m_added.end())
            return found->second;
        const std::size_t index = append(s);
        m_added.emplace(std::string(s), index);
        return index;
    }
    void set_segment_font(std::size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override {}
    // Formatted runs are joined into one plain text: their fonts, sizes and colours are dropped.
    void append_segment(std::string_view s) override { m_segments.append(s); }
    // Gives the joined runs one file index and empties the buffer, so the next rich string starts
    // fresh.
    std::size_t commit_segments() override {
        const std::size_t index = append(m_segments);
        m_segments.clear();
        return index;
    }

private:
    Workbook::Store& m_store;
    std::vector<std::uint32_t> m_map;
    std::unordered_map<std::string, std::size_t> m_added;
    std::string m_segments;
};

class Factory;

class SheetView final : public iface::import_sheet_view {
public:
    SheetView(Workbook::Store& store, int sheet)
        : m_store(store)
        , m_sheet(sheet) {}
    // Records this sheet as the active one; importWorkbook later resets an index outside the sheet
    // list to 0.
    void set_sheet_active() override { m_store.active = m_sheet; }
    void set_split_pane(double, double, const ss::address_t&, ss::sheet_pane_t) override {}
    void set_frozen_pane(ss::col_t, ss::row_t, const ss::address_t&, ss::sheet_pane_t) override {}
    void set_selected_range(ss::sheet_pane_t, ss::range_t) override {}

private:
    Workbook::Store& m_store;
    int m_sheet;
};

class SheetImport;

class FormulaImport final : public iface::import_formula {
public:
    explicit FormulaImport(SheetImport& sheet)
        : m_sheet(sheet) {}
    // Each formula cell starts here: the gathered formula is cleared, so a shared index, text or
    // result from the cell before cannot leak into this one.
    void set_position(ss::row_t row, ss::col_t col) override {
        m_row = row;
        m_col = col;
        m_formula = Formula();
    }
    void set_formula(ss::formula_grammar_t grammar, std::string_view formula) override;
    void set_shared_formula_index(std::size_t index) override {
        m_formula.shared = static_cast<std::uint32_t>(index);
    }
    void set_result_string(std::string_view value) override;
    void set_result_value(double value) override {
        m_formula.resultKind = CellKind::Number;
        m_formula.result.number = value;
    }
    void set_result_bool(bool value) override {
        m_formula.resultKind = CellKind::Boolean;
        m_formula.result.index = value ? 1 : 0;
    }
    // CellKind::Formula here stands for an empty cached result; commit then adds no value cell for
    // it.
    void set_result_empty() override { m_formula.resultKind = CellKind::Formula; }
    void commit() override;

private:
    SheetImport& m_sheet;
    ss::row_t m_row = 0;
    ss::col_t m_col = 0;
    Formula m_formula;
};

/// Array formulas keep their cached results as values.
class ArrayFormulaImport final : public iface::import_array_formula {
public:
    explicit ArrayFormulaImport(SheetImport& sheet)
        : m_sheet(sheet) {}
    void set_range(const ss::range_t&) override {}
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_result_string(ss::row_t row, ss::col_t col, std::string_view value) override;
    void set_result_value(ss::row_t row, ss::col_t col, double value) override;
    void set_result_bool(ss::row_t row, ss::col_t col, bool value) override;
    void set_result_empty(ss::row_t, ss::col_t) override {}
    void commit() override {}

private:
    SheetImport& m_sheet;
};

// Receives the cells of one sheet from orcus and writes them into the store sheet at m_index. The
// formula and array helpers hold a reference back to it.
class SheetImport final : public iface::import_sheet {
public:
    SheetImport(Workbook::Store& store, int index, const SharedStrings& strings)
        : m_store(store)
        , m_index(index)
        , m_strings(strings)
        , m_view(store, index)
        , m_formula(*this)
        , m_array(*this) {}

    // Looked up by index on every call, not held as a reference, because append_sheet grows
    // store.sheets and could move the Sheet.
    Sheet& sheet() { return m_store.sheets[static_cast<std::size_t>(m_index)]; }
    Workbook::Store& store() { return m_store; }

    Cell& add(ss::row_t row, ss::col_t col, CellKind kind) {
        return addCell(m_store, sheet(), row, col, kind);
    }

    iface::import_sheet_view* get_sheet_view() override { return &m_view; }
    iface::import_formula* get_formula() override { return &m_formula; }
    iface::import_array_formula* get_array_formula() override { return &m_array; }

    // Examples: "12.5" becomes the number 12.5, "-3" becomes -3, while "+3" and "12 kg" stay
    // texts. An empty text adds no cell.
    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override {
        // A text that is wholly a number (as CSV files hold them) is a number.
        double value = 0;
        const char* end = s.data() + s.size();
        if (!s.empty() && s.front() != '+') {
            const auto [ptr, ec] = std::from_chars(s.data(), end, value);
            if (ec == std::errc() && ptr == end) {
                add(row, col, CellKind::Number).payload.number = value;
                return;
            }
        }
        if (s.empty())
            return;
        add(row, col, CellKind::Text).payload.index = m_store.addString(s);
    }
    // Throws through toStore when the file names a string it never defined.
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t index) override {
        add(row, col, CellKind::Text).payload.index = m_strings.toStore(index);
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override {
        add(row, col, CellKind::Number).payload.number = value;
    }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override {
        add(row, col, CellKind::Boolean).payload.index = value ? 1 : 0;
    }
    // Date and time parts become one Date cell holding the serial number core::serialDate gives
    // for them.
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour, int minute,
                       double second) override {
        add(row, col, CellKind::Date).payload.number =
            core::serialDate(year, month, day, hour, minute, second);
    }
    // Only stores the cell key and xf index; importWorkbook resolves them once all styles are in.
    // xf 0 and negative positions are not recorded.
    void set_format(ss::row_t row, ss::col_t col, std::size_t xf) override {
        // The styles may be read after the sheets: which formats are dates is known only at the end.
        if (xf != 0 && row >= 0 && col >= 0)
            sheet().formats.push_back(
                {cellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(col)),
                 static_cast<std::uint32_t>(xf)});
    }
    // Formats given for a whole range are not recorded, so they never turn numbers into dates.
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, std::size_t) override {}
    // Repeats the cell at (srcRow, srcCol) in the rangeSize rows below it. For example, srcRow 4
    // and rangeSize 3 fill rows 5, 6 and 7. A row past the sheet makes addCell throw.
    void fill_down_cells(ss::row_t srcRow, ss::col_t srcCol, ss::row_t rangeSize) override {
        const Cell* source = sheet().find(srcRow, srcCol);
        if (!source) {
            // Cells are sorted only at the end: the source is the last one added at that place.
            const auto& cells = sheet().cells;
            for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
                if (it->row == static_cast<std::uint32_t>(srcRow) &&
                    it->column == static_cast<std::uint32_t>(srcCol)) {
                    source = &*it;
                    break;
                }
            }
        }
        // A source that was never added, such as an empty cell, fills nothing.
        if (!source)
            return;
        // Copied by value before any add: the push_back in addCell may reallocate sheet.cells and
        // leave source dangling.
        const Cell copy = *source;
        for (ss::row_t r = 1; r <= rangeSize; ++r) {
            Cell& cell = add(srcRow + r, srcCol, copy.kind);
            cell.payload = copy.payload;
            if (copy.kind == CellKind::Formula) {
                // A repeated formula keeps its own text and result.
                m_store.formulas.push_back(m_store.formulas[copy.payload.index]);
                cell.payload.index = static_cast<std::uint32_t>(m_store.formulas.size() - 1);
            }
        }
    }
    ss::range_size_t get_sheet_size() const override { return {SheetRows, SheetColumns}; }

private:
    Workbook::Store& m_store;
    int m_index;
    const SharedStrings& m_strings;
    SheetView m_view;
    FormulaImport m_formula;
    ArrayFormulaImport m_array;
};

// orcus grammar ods maps to OpenFormula and every other grammar to Excel. The prefix "of:" is
// removed only under OpenFormula, then one leading '='. For example, "of:=SUM([.A1:.A3])" is
// stored as "SUM([.A1:.A3])".
void FormulaImport::set_formula(ss::formula_grammar_t grammar, std::string_view formula) {
    m_formula.grammar = grammar == ss::formula_grammar_t::ods ? Grammar::OpenFormula : Grammar::Excel;
    if (m_formula.grammar == Grammar::OpenFormula && formula.substr(0, 3) == "of:")
        formula.remove_prefix(3);
    if (!formula.empty() && formula.front() == '=')
        formula.remove_prefix(1);
    // Formula texts differ from cell to cell: kept without looking for an equal one.
    m_formula.text = m_sheet.store().appendString(formula);
}

// A cached text that is an error name becomes an Error result; any other text is a Text result.
// Both keep the text in the string table.
void FormulaImport::set_result_string(std::string_view value) {
    m_formula.resultKind = isErrorName(value) ? CellKind::Error : CellKind::Text;
    m_formula.result.index = m_sheet.store().addString(value);
}

// index is taken before the push_back, so it is the position the new formula gets in
// store.formulas.
void FormulaImport::commit() {
    Workbook::Store& store = m_sheet.store();
    Sheet& sheet = m_sheet.sheet();
    const auto index = static_cast<std::uint32_t>(store.formulas.size());
    // A formula that carries both a shared index and its own text is the master of that group:
    // sharedMasters maps the group to this formula.
    if (m_formula.shared != Formula::None && m_formula.text != Formula::None)
        sheet.sharedMasters.emplace(m_formula.shared, index);
    if (m_formula.text == Formula::None && m_formula.shared == Formula::None) {
        // A result without a formula: keep the value.
        if (m_formula.resultKind == CellKind::Formula)
            return;
        // With neither text nor shared index, only the cached result becomes a plain cell of the
        // result's kind.
        m_sheet.add(m_row, m_col, m_formula.resultKind).payload = m_formula.result;
        return;
    }
    store.formulas.push_back(m_formula);
    m_sheet.add(m_row, m_col, CellKind::Formula).payload.index = index;
}

// Each cell of an array result becomes a plain value cell; the array's formula text and range are
// not kept.
void ArrayFormulaImport::set_result_string(ss::row_t row, ss::col_t col, std::string_view value) {
    m_sheet.add(row, col, CellKind::Text).payload.index = m_sheet.store().addString(value);
}
void ArrayFormulaImport::set_result_value(ss::row_t row, ss::col_t col, double value) {
    m_sheet.add(row, col, CellKind::Number).payload.number = value;
}
void ArrayFormulaImport::set_result_bool(ss::row_t row, ss::col_t col, bool value) {
    m_sheet.add(row, col, CellKind::Boolean).payload.index = value ? 1 : 0;
}

class GlobalSettings final : public iface::import_global_settings {
public:
    // The origin day becomes a serial offset that importWorkbook adds to every number it turns
    // into a date. Without this call the offset stays 0.
    void set_origin_date(int year, int month, int day) override {
        m_originOffset = core::serialDate(year, month, day, 0, 0, 0);
    }
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override { m_grammar = grammar; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return m_grammar; }
    void set_character_set(orcus::character_set_t) override {}
    double originOffset() const { return m_originOffset; }

private:
    ss::formula_grammar_t m_grammar = ss::formula_grammar_t::xlsx;
    double m_originOffset = 0;
};

/// Cell and range addresses in the file's own notation, read with ixion's parser.
class ReferenceResolver final : public iface::import_reference_resolver {
public:
    // The ixion resolver reads addresses in the given notation. Only excel_a1 enables the direct
    // parseCellAddress path.
    explicit ReferenceResolver(ixion::formula_name_resolver_t notation)
        : m_resolver(ixion::formula_name_resolver::get(notation, nullptr))
        , m_a1(notation == ixion::formula_name_resolver_t::excel_a1) {}

    ss::src_address_t resolve_address(std::string_view address) override {
        // Every cell of an xlsx sheet names its place as a plain A1 address: read here directly, as
        // ixion would read it, and leave anything else to ixion.
        int row = 0;
        int column = 0;
        // The direct path always reports sheet 0.
        if (m_a1 && parseCellAddress(address, row, column))
            return {0, row, column};
        // Addresses are resolved against the origin address, so relative parts turn into plain
        // sheet, row and column numbers.
        const ixion::formula_name_t name = m_resolver->resolve(address, ixion::abs_address_t());
        if (name.type != ixion::formula_name_t::cell_reference)
            throw std::runtime_error("not a cell address: " + std::string(address));
        const auto a = std::get<ixion::address_t>(name.value).to_abs(ixion::abs_address_t());
        return {a.sheet, a.row, a.column};
    }
    ss::src_range_t resolve_range(std::string_view range) override {
        const ixion::formula_name_t name = m_resolver->resolve(range, ixion::abs_address_t());
        // A single cell given as a range becomes a range whose first and last corners are that
        // cell.
        if (name.type == ixion::formula_name_t::cell_reference) {
            const auto a = std::get<ixion::address_t>(name.value).to_abs(ixion::abs_address_t());
            return {{a.sheet, a.row, a.column}, {a.sheet, a.row, a.column}};
        }
        if (name.type != ixion::formula_name_t::range_reference)
            throw std::runtime_error("not a cell range: " + std::string(range));
        const auto r = std::get<ixion::range_t>(name.value).to_abs(ixion::abs_address_t());
        return {{r.first.sheet, r.first.row, r.first.column}, {r.last.sheet, r.last.row, r.last.column}};
    }

private:
    std::unique_ptr<ixion::formula_name_resolver> m_resolver;
    bool m_a1;
};

// Hands orcus the import objects, which it owns for the length of the read. It also keeps the list
// of SheetImports in the same order as store.sheets, so position i names the same sheet in both.
class Factory final : public iface::import_factory {
public:
    Factory(Workbook::Store& store, ixion::formula_name_resolver_t notation)
        : m_store(store)
        , m_strings(store)
        , m_resolver(notation) {}

    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &m_resolver;
    }

    iface::import_global_settings* get_global_settings() override { return &m_settings; }
    iface::import_shared_strings* get_shared_strings() override { return &m_strings; }
    iface::import_styles* get_styles() override { return &m_styles; }

    // Sheets must arrive in order 0, 1, 2 and so on; any other index gets nullptr and adds
    // nothing. Each accepted sheet is pushed to store.sheets and to m_sheets together, which keeps
    // their positions paired.
    iface::import_sheet* append_sheet(ss::sheet_t index, std::string_view name) override {
        if (index != static_cast<ss::sheet_t>(m_sheets.size()))
            return nullptr;
        if (m_sheets.size() >= MaxSheets)
            throw std::runtime_error("the workbook holds more than 10,000 sheets");
        Sheet sheet;
        sheet.name.assign(name);
        m_store.sheets.push_back(std::move(sheet));
        m_sheets.push_back(std::make_unique<SheetImport>(m_store, index, m_strings));
        return m_sheets.back().get();
    }
    // Name lookup scans the store's sheets and returns the SheetImport at the same position; the
    // first sheet with the name wins.
    iface::import_sheet* get_sheet(std::string_view name) override {
        for (std::size_t i = 0; i < m_store.sheets.size(); ++i) {
            if (m_store.sheets[i].name == name)
                return m_sheets[i].get();
        }
        return nullptr;
    }
    // A negative index or one past the last sheet gives nullptr.
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= m_sheets.size())
            return nullptr;
        return m_sheets[static_cast<std::size_t>(index)].get();
    }
    void finalize() override {}

    /// Dates read as numbers of a workbook counting from another day than 30 December 1899 are moved
    /// to that count.
    double originOffset() const { return m_settings.originOffset(); }
    const Styles& styles() const { return m_styles; }

private:
    Workbook::Store& m_store;
    SharedStrings m_strings;
    Styles m_styles;
    GlobalSettings m_settings;
    ReferenceResolver m_resolver;
    std::vector<std::unique_ptr<SheetImport>> m_sheets;
};

} // namespace

/// Refuses a character reference orcus cannot decode safely: every "&#" up to the next ";" must be
/// decimal or hexadecimal digits naming a Unicode character.
void checkCharacterReferences(std::string_view text) {
    // at moves from one "&#" to the next. Examples: "&#65;" and "&#x41;" pass, "&#xZZ;" throws,
    // and "&#1114112;" throws because it is above 0x10FFFF.
    std::size_t at = 0;
    while ((at = text.find("&#", at)) != std::string_view::npos) {
        const std::size_t end = text.find(';', at);
        if (end == std::string_view::npos)
            return; // the parser stops at the unterminated reference itself
        std::string_view digits = text.substr(at + 2, end - at - 2);
        int base = 10;
        if (!digits.empty() && digits.front() == 'x') {
            base = 16;
            digits.remove_prefix(1);
        }
        std::uint32_t value = 0;
        const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        // An empty number such as "&#;" also throws, as do trailing non-digits such as "&#65a;".
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() || value > 0x10FFFF)
            throw std::runtime_error("a part holds a character reference that names no character");
        // The search resumes at this reference's ';', so the next "&#" found is always a later
        // one.
        at = end;
    }
}

// ODS and CSV return straight from their own readers. All other formats fall through to the shared
// pass below, which resolves date formats and the active sheet.
void importWorkbook(Workbook::Store& store, std::string_view bytes, FileFormat format) {
    // The formats read in one pass of the program's own readers, straight into the store.
    switch (format) {
    case FileFormat::Ods:
        readOds(store, bytes);
        return;
    case FileFormat::Csv:
        readCsv(store, bytes);
        return;
    default:
        break;
    }
    Factory factory(store, format == FileFormat::Ods ? ixion::formula_name_resolver_t::odf_cra
                                                     : ixion::formula_name_resolver_t::excel_a1);
    switch (format) {
    case FileFormat::Xlsx: {
        readXlsx(store, bytes);
        break;
    }
    case FileFormat::Ods:
    case FileFormat::Csv:
        break;
    case FileFormat::XlsXml: {
        // The references are checked over the whole text before orcus reads it, so a bad one
        // throws before any sheet is built.
        checkCharacterReferences(bytes);
        orcus::orcus_xls_xml reader(&factory);
        reader.read_stream(bytes);
        break;
    }
    case FileFormat::Gnumeric: {
        orcus::orcus_gnumeric reader(&factory);
        reader.read_stream(bytes);
        break;
    }
    }
    // The date pass runs after every sheet is parsed, when all styles are known.
    const double offset = factory.originOffset();
    for (Sheet& sheet : store.sheets) {
        // Finishing comes first because sheet.find below looks up cells in the finished sheet.
        sheet.finish();
        for (const auto& [key, xf] : sheet.formats) {
            if (!factory.styles().isDate(xf))
                continue;
            // The key is split as row in the bits above the low 16 and column in the low 16: key
            // 0x30002 names row 3, column 2.
            Cell* cell = sheet.find(static_cast<int>(key >> 16), static_cast<int>(key & 0xFFFF));
            // Only plain numbers become dates. Texts, formulas and cells that already hold a date
            // keep their kind.
            if (cell && cell->kind == CellKind::Number) {
                cell->kind = CellKind::Date;
                cell->payload.number += offset;
            }
        }
        // The pairs are needed only for this pass; the swap-free clear plus shrink_to_fit frees
        // their memory.
        sheet.formats.clear();
        sheet.formats.shrink_to_fit();
    }
    // An active index that was never set or points past the last sheet falls back to the first
    // sheet.
    if (store.active < 0 || store.active >= static_cast<int>(store.sheets.size()))
        store.active = 0;
}

} // namespace workbook
