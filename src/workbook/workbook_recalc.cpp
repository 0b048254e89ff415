#include "workbook/workbook_recalc.h"

#include <ixion/address.hpp>
#include <ixion/cell.hpp>
#include <ixion/formula.hpp>
#include <ixion/formula_function_opcode.hpp>
#include <ixion/formula_name_resolver.hpp>
#include <ixion/formula_result.hpp>
#include <ixion/formula_tokens.hpp>
#include <ixion/model_context.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <deque>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

namespace workbook {

namespace {

constexpr int Rows = 1'048'576;
constexpr int Columns = 16'384;

std::uint64_t placeKey(std::uint32_t sheet, std::uint32_t row, std::uint32_t column) {
    return (std::uint64_t{sheet} << 48) | (std::uint64_t{row} << 16) | column;
}

// ---- A formula's references, read without ixion ----

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isWordChar(char c) {
    return isLetter(c) || isDigit(c) || c == '$' || c == '_' || c == '.';
}

/// One side of an A1 reference: a column, a row or both, each absolute or not; -1 where missing.
struct RefPart {
    int row = -1;
    int column = -1;
    bool rowAbsolute = false;
    bool columnAbsolute = false;
};

/// Reads the whole word as [$]LETTERS[$]DIGITS, [$]LETTERS or [$]DIGITS.
bool readRefPart(std::string_view word, RefPart& part) {
    std::size_t i = 0;
    bool firstDollar = false;
    if (i < word.size() && word[i] == '$') {
        firstDollar = true;
        ++i;
    }
    int column = 0;
    std::size_t letters = 0;
    while (i < word.size() && isLetter(word[i])) {
        column = column * 26 + (std::toupper(static_cast<unsigned char>(word[i])) - 'A' + 1);
        if (column > Columns)
            return false;
        ++i;
        ++letters;
    }
    bool secondDollar = false;
    if (letters > 0 && i < word.size() && word[i] == '$') {
        secondDollar = true;
        ++i;
    }
    int row = 0;
    std::size_t digits = 0;
    while (i < word.size() && isDigit(word[i])) {
        row = row * 10 + (word[i] - '0');
        if (row > Rows)
            return false;
        ++i;
        ++digits;
    }
    if (i != word.size() || (letters == 0 && digits == 0) || (secondDollar && digits == 0))
        return false;
    if (digits > 0 && row == 0)
        return false;
    part = RefPart();
    if (letters > 0) {
        part.column = column - 1;
        part.columnAbsolute = firstDollar;
    }
    if (digits > 0) {
        part.row = row - 1;
        part.rowAbsolute = letters > 0 ? secondDollar : firstDollar;
    }
    return true;
}

/// Whether the word is a plain number: digits, a point, digits, an exponent (its sign read by the
/// caller, which passes the exponent's digits along).
bool isNumberWord(std::string_view word) {
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < word.size() && isDigit(word[i])) {
        ++i;
        ++digits;
    }
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && isDigit(word[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < word.size() && (word[i] == 'E' || word[i] == 'e')) {
        ++i;
        std::size_t exponent = 0;
        while (i < word.size() && isDigit(word[i])) {
            ++i;
            ++exponent;
        }
        if (exponent == 0)
            return false;
    }
    return i == word.size();
}

/// The place a reference side names for a formula at `at` written for `origin`: a relative part moves
/// with the formula (the cells of a shared formula share the text of its first cell).
int placed(int value, bool absolute, int origin, int at) {
    return absolute ? value : value + (at - origin);
}

} // namespace

bool scanReferences(std::string_view text, Grammar grammar, CellPlace origin, CellPlace at,
                    std::uint32_t sheet, LargeVector<Reference>& out) {
    const std::size_t before = out.size();
    const auto giveUp = [&] {
        out.resize(before);
        return false;
    };
    const auto add = [&](const RefPart& first, const RefPart& last) {
        Reference ref;
        ref.sheet = sheet;
        ref.row = static_cast<std::uint32_t>(at.row);
        ref.column = static_cast<std::uint32_t>(at.column);
        ref.firstSheet = ref.lastSheet = static_cast<int>(sheet);
        const bool wholeColumns = first.row < 0;
        const bool wholeRows = first.column < 0;
        ref.firstRow = wholeColumns ? 0 : placed(first.row, first.rowAbsolute, origin.row, at.row);
        ref.lastRow = wholeColumns ? Rows - 1 : placed(last.row, last.rowAbsolute, origin.row, at.row);
        ref.firstColumn =
            wholeRows ? 0 : placed(first.column, first.columnAbsolute, origin.column, at.column);
        ref.lastColumn =
            wholeRows ? Columns - 1 : placed(last.column, last.columnAbsolute, origin.column, at.column);
        if (ref.firstRow > ref.lastRow)
            std::swap(ref.firstRow, ref.lastRow);
        if (ref.firstColumn > ref.lastColumn)
            std::swap(ref.firstColumn, ref.lastColumn);
        out.push_back(ref);
    };
    const bool excel = grammar == Grammar::Excel;
    // ixion reads an argument separator ";" of OpenFormula as something else: such a text is left to it.
    const std::string_view operators("+-*/^&=<>%(),");
    std::size_t i = 0;
    const auto wordAt = [&](std::size_t from) {
        std::size_t end = from;
        while (end < text.size() && isWordChar(text[end]))
            ++end;
        return text.substr(from, end - from);
    };
    while (i < text.size()) {
        const char c = text[i];
        if (isSpace(c) || operators.find(c) != std::string_view::npos) {
            ++i;
            continue;
        }
        if (c == '"') {
            // A string, its quote marks doubled inside.
            ++i;
            while (true) {
                if (i >= text.size())
                    return giveUp();
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            continue;
        }
        if (!excel && c == '[') {
            // [.A1] or [.A1:.B2]: a cell or a range of cells of the formula's own sheet.
            const std::size_t close = text.find(']', i);
            if (close == std::string_view::npos)
                return giveUp();
            const std::string_view inside = text.substr(i + 1, close - i - 1);
            const std::size_t colon = inside.find(':');
            const std::string_view firstText = inside.substr(0, colon);
            const std::string_view lastText =
                colon == std::string_view::npos ? firstText : inside.substr(colon + 1);
            RefPart first;
            RefPart last;
            if (firstText.size() < 2 || firstText.front() != '.' || lastText.size() < 2 ||
                lastText.front() != '.' || !readRefPart(firstText.substr(1), first) ||
                !readRefPart(lastText.substr(1), last) || first.row < 0 || first.column < 0 || last.row < 0 ||
                last.column < 0)
                return giveUp();
            add(first, last);
            i = close + 1;
            continue;
        }
        if (!isWordChar(c))
            return giveUp();
        std::string_view word = wordAt(i);
        i += word.size();
        std::size_t next = i;
        while (next < text.size() && isSpace(text[next]))
            ++next;
        if (next < text.size() && text[next] == '(') {
            // A function's name.
            if (!isLetter(word.front()) || word.find('$') != std::string_view::npos)
                return giveUp();
            continue;
        }
        const bool rangeFollows = i < text.size() && text[i] == ':';
        if (!rangeFollows && (isDigit(word.front()) || word.front() == '.')) {
            if (isNumberWord(word))
                continue;
            // An exponent with its sign: "1E+5".
            if ((word.back() == 'E' || word.back() == 'e') && i < text.size() &&
                (text[i] == '+' || text[i] == '-') && isNumberWord(std::string(word) + "0")) {
                const std::string_view exponent = wordAt(i + 1);
                if (exponent.empty() || !std::all_of(exponent.begin(), exponent.end(), isDigit))
                    return giveUp();
                i += 1 + exponent.size();
                continue;
            }
        }
        // Anything else must be a reference: a cell, or a range of cells, of whole columns or rows.
        if (!excel)
            return giveUp();
        RefPart first;
        if (!readRefPart(word, first))
            return giveUp();
        RefPart last = first;
        if (rangeFollows) {
            const std::string_view second = wordAt(i + 1);
            if (!readRefPart(second, last))
                return giveUp();
            i += 1 + second.size();
            const bool cells = first.row >= 0 && first.column >= 0 && last.row >= 0 && last.column >= 0;
            const bool columns = first.row < 0 && last.row < 0;
            const bool rows = first.column < 0 && last.column < 0;
            if (!cells && !columns && !rows)
                return giveUp();
            // ixion reads the rows of "5:$7" both as relative: such a text is left to it.
            if (rows && (first.rowAbsolute || last.rowAbsolute))
                return giveUp();
            if (i < text.size() && (text[i] == ':' || text[i] == '!'))
                return giveUp();
        } else if (first.row < 0 || first.column < 0) {
            return giveUp();
        }
        add(first, last);
    }
    return true;
}

namespace {

/// Where the formula holding each shared group's text lies: the group's text is written for that
/// place, and its tokens hold relative references that fit every cell of the group.
class MasterPlaces {
public:
    /// The master's place on the sheet; fallback when no cell holds it.
    CellPlace of(const Workbook::Store& store, const Sheet& sheet, const Formula& master,
                 CellPlace fallback) {
        const auto index = static_cast<std::uint32_t>(&master - store.formulas.data());
        if (m_sheet != &sheet) {
            // Once per sheet: looking for the place at every cell of a group made reading what
            // the formulas refer to take time in the square of their count.
            m_sheet = &sheet;
            m_places.clear();
            for (const auto& entry : sheet.sharedMasters)
                m_places.emplace(entry.second, CellPlace{-1, -1});
            for (const Cell& other : sheet.cells) {
                if (other.kind != CellKind::Formula)
                    continue;
                const auto found = m_places.find(other.payload.index);
                if (found != m_places.end() && found->second.row < 0)
                    found->second = {static_cast<int>(other.row), static_cast<int>(other.column)};
            }
        }
        const auto found = m_places.find(index);
        return found == m_places.end() || found->second.row < 0 ? fallback : found->second;
    }

private:
    const Sheet* m_sheet = nullptr;
    std::unordered_map<std::uint32_t, CellPlace> m_places;
};

/// An ixion model that knows the workbook's sheets by name, for parsing and for calculating.
struct Model {
    ixion::model_context cxt{ixion::rc_size_t(Rows, Columns)};
    std::unique_ptr<ixion::formula_name_resolver> excel;
    std::unique_ptr<ixion::formula_name_resolver> odf;
    MasterPlaces masters;

    explicit Model(const Workbook::Store& store)
        : m_store(store) {
        for (const Sheet& sheet : store.sheets)
            cxt.append_sheet(sheet.name);
        excel = ixion::formula_name_resolver::get(ixion::formula_name_resolver_t::excel_a1, &cxt);
        odf = ixion::formula_name_resolver::get(ixion::formula_name_resolver_t::odff, &cxt);
    }

    /// The formula's tokens as ixion parses its text at the place of the formula holding the text.
    ixion::formula_tokens_t parse(const Workbook::Store& store, const Sheet& sheet, int sheetIndex,
                                  const Cell& cell) {
        const Formula& formula = store.formulas[cell.payload.index];
        const Formula* master = store.textOf(sheet, formula);
        if (!master)
            throw std::runtime_error("shared formula without its text");
        CellPlace origin{static_cast<int>(cell.row), static_cast<int>(cell.column)};
        if (master != &formula)
            origin = masters.of(store, sheet, *master, origin);
        return parseText(*master, sheetIndex, origin);
    }

    /// The tokens of the formula holding a text, parsed at origin.
    ixion::formula_tokens_t parseText(const Formula& master, int sheetIndex, CellPlace origin) {
        const auto& resolver = master.grammar == Grammar::OpenFormula ? *odf : *excel;
        // ixion's lexer reads to a terminating zero, past the end of a text of the pool: a copy ends in one.
        const std::string text(m_store.string(master.text));
        return ixion::parse_formula_string(
            cxt, ixion::abs_address_t(sheetIndex, static_cast<ixion::row_t>(origin.row), origin.column),
            resolver, text);
    }

private:
    const Workbook::Store& m_store;
};

/// The model of an edit, made the first time the edit needs ixion: an edit that reaches no formula
/// ixion must read needs none, and a model of a sheet's million rows and 16,384 columns costs
/// milliseconds to make and to free.
class LazyModel {
public:
    explicit LazyModel(const Workbook::Store& store)
        : m_store(store) {}
    Model& get() {
        if (!m_model)
            m_model.emplace(m_store);
        return *m_model;
    }

private:
    const Workbook::Store& m_store;
    std::optional<Model> m_model;
};

/// The cells a single or range reference token names, relative to the cell `at` it stands in.
Reference referenceOf(const ixion::formula_token& token, const ixion::abs_address_t& at) {
    Reference ref;
    if (token.get_opcode() == ixion::fop_single_ref) {
        const ixion::abs_address_t a = token.get_single_ref().to_abs(at);
        ref.firstSheet = ref.lastSheet = a.sheet;
        ref.firstRow = ref.lastRow = a.row;
        ref.firstColumn = ref.lastColumn = a.column;
        return ref;
    }
    ixion::abs_range_t r = token.get_range_ref().to_abs(at);
    r.reorder();
    ref.firstSheet = r.first.sheet;
    ref.lastSheet = r.last.sheet;
    ref.firstRow = r.all_rows() ? 0 : r.first.row;
    ref.lastRow = r.all_rows() ? Rows - 1 : r.last.row;
    ref.firstColumn = r.all_columns() ? 0 : r.first.column;
    ref.lastColumn = r.all_columns() ? Columns - 1 : r.last.column;
    return ref;
}

void addReferences(LargeVector<Reference>& out, const ixion::formula_tokens_t& tokens, std::uint32_t sheet,
                   std::uint32_t row, std::uint32_t column) {
    const ixion::abs_address_t at(static_cast<ixion::sheet_t>(sheet), static_cast<ixion::row_t>(row),
                                  static_cast<ixion::col_t>(column));
    for (const auto& token : tokens) {
        const auto opcode = token->get_opcode();
        if (opcode != ixion::fop_single_ref && opcode != ixion::fop_range_ref)
            continue;
        Reference ref = referenceOf(*token, at);
        ref.sheet = sheet;
        ref.row = row;
        ref.column = column;
        out.push_back(ref);
    }
}

/// A range reference with fixed bounds, put in place of a whole-column or whole-row reference.
class BoundedRange final : public ixion::formula_token {
public:
    explicit BoundedRange(const ixion::abs_range_t& range)
        : ixion::formula_token(ixion::fop_range_ref)
        , m_range(range) {}
    ixion::range_t get_range_ref() const override { return m_range; }
    void write_string(std::ostream& os) const override { os << "bounded range"; }

private:
    ixion::range_t m_range;
};

/// Narrows whole-column and whole-row references to the cells they cover that exist: =SUM(B:ZZ) on a
/// sheet whose cells in columns B to ZZ end at H100 reads B1:H100. Beyond those there is no cell, so a
/// formula reads the same values. ixion, though, visits every place of a range, a million rows per
/// column, when it looks for circular references before calculating: that took seconds for =SUM(B:Z)
/// and minutes for =SUM(B:ZZ). (Of the functions whose result would count the empty places too,
/// ixion 0.17 has none that gives a right one: ROWS, COLUMNS and COUNTBLANK it lacks, and its AVERAGE
/// divides by every place of a range, empty or not.)
void boundWholeReferences(const Workbook::Store& store, ixion::formula_tokens_t& tokens,
                          const ixion::abs_address_t& at) {
    for (auto& token : tokens) {
        if (token->get_opcode() != ixion::fop_range_ref)
            continue;
        ixion::abs_range_t range = token->get_range_ref().to_abs(at);
        const bool allRows = range.all_rows();
        const bool allColumns = range.all_columns();
        if (!allRows && !allColumns)
            continue;
        const int firstRow = allRows ? 0 : std::min(range.first.row, range.last.row);
        const int lastRow = allRows ? Rows - 1 : std::max(range.first.row, range.last.row);
        const int firstColumn = allColumns ? 0 : std::min(range.first.column, range.last.column);
        const int lastColumn = allColumns ? Columns - 1 : std::max(range.first.column, range.last.column);
        // The last row and column holding a cell of the reference, at least its first ones.
        int rowEnd = firstRow;
        int columnEnd = firstColumn;
        for (int s = std::max(std::min(range.first.sheet, range.last.sheet), 0);
             s <= std::max(range.first.sheet, range.last.sheet) && s < static_cast<int>(store.sheets.size());
             ++s) {
            const LargeVector<Cell>& cells = store.sheets[static_cast<std::size_t>(s)].cells;
            auto it =
                std::lower_bound(cells.begin(), cells.end(), cellKey(static_cast<std::uint32_t>(firstRow), 0),
                                 [](const Cell& c, std::uint64_t k) { return c.key() < k; });
            for (; it != cells.end() && static_cast<int>(it->row) <= lastRow; ++it) {
                const int column = it->column;
                if (column < firstColumn || column > lastColumn)
                    continue;
                rowEnd = std::max(rowEnd, static_cast<int>(it->row));
                columnEnd = std::max(columnEnd, column);
            }
        }
        range.first.sheet = std::min(range.first.sheet, range.last.sheet);
        range.last.sheet = std::max(range.first.sheet, range.last.sheet);
        range.first.row = firstRow;
        range.last.row = std::min(lastRow, rowEnd);
        range.first.column = firstColumn;
        range.last.column = std::min(lastColumn, columnEnd);
        token = std::make_unique<BoundedRange>(range);
    }
}

/// Adds what the formula cell refers to: read by scanReferences() where it can, by ixion otherwise.
void addReferencesOf(Workbook::Store& store, LazyModel& model, MasterPlaces& masters, std::size_t sheetIndex,
                     const Cell& cell) {
    const Sheet& sheet = store.sheets[sheetIndex];
    const Formula& formula = store.formulas[cell.payload.index];
    const Formula* master = store.textOf(sheet, formula);
    if (!master)
        return; // a shared formula without its text refers to nothing ixion could follow
    const CellPlace at{static_cast<int>(cell.row), static_cast<int>(cell.column)};
    const CellPlace origin = master == &formula ? at : masters.of(store, sheet, *master, at);
    const auto sheetNumber = static_cast<std::uint32_t>(sheetIndex);
    if (scanReferences(store.string(master->text), master->grammar, origin, at, sheetNumber,
                       store.references))
        return;
    try {
        const auto tokens = model.get().parseText(*master, static_cast<int>(sheetIndex), origin);
        addReferences(store.references, tokens, sheetNumber, cell.row, cell.column);
    } catch (const std::exception&) {
        // A formula ixion cannot parse refers to nothing it could follow.
    }
}

/// Learns what every formula refers to (the first edit pays this, loading does not).
void buildReferences(Workbook::Store& store, LazyModel& model) {
    // Room for two references a formula, the common case, and for those of the formulas the next edits
    // type, so that the array of a quarter of a million formulas is not copied into ever larger ones
    // as it grows.
    store.references.clear();
    store.references.reserve(roomyCapacity<Reference>(2 * store.formulas.size()));
    MasterPlaces masters;
    for (std::size_t s = 0; s < store.sheets.size(); ++s) {
        for (const Cell& cell : store.sheets[s].cells) {
            if (cell.kind == CellKind::Formula)
                addReferencesOf(store, model, masters, s, cell);
        }
    }
    store.referencesBuilt = true;
}

bool refersTo(const Reference& ref, int sheet, int row, int column) {
    return sheet >= ref.firstSheet && sheet <= ref.lastSheet && row >= ref.firstRow && row <= ref.lastRow &&
           column >= ref.firstColumn && column <= ref.lastColumn;
}

/// The formula cells that depend on the place, directly or through other formulas.
std::vector<std::uint64_t> dependents(const Workbook::Store& store, int sheet, int row, int column) {
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> order;
    std::deque<std::uint64_t> todo{placeKey(static_cast<std::uint32_t>(sheet),
                                            static_cast<std::uint32_t>(row),
                                            static_cast<std::uint32_t>(column))};
    while (!todo.empty()) {
        const std::uint64_t key = todo.front();
        todo.pop_front();
        const auto s = static_cast<int>(key >> 48);
        const auto r = static_cast<int>((key >> 16) & 0xFFFFFFFFu);
        const auto c = static_cast<int>(key & 0xFFFF);
        for (const Reference& ref : store.references) {
            if (!refersTo(ref, s, r, c))
                continue;
            const std::uint64_t owner = placeKey(ref.sheet, ref.row, ref.column);
            if (seen.insert(owner).second) {
                order.push_back(owner);
                todo.push_back(owner);
            }
        }
    }
    return order;
}

void putValue(ixion::model_context& cxt, const ixion::abs_address_t& at, const Workbook::Store& store,
              CellKind kind, Cell::Payload payload) {
    switch (kind) {
    case CellKind::Number:
    case CellKind::Date:
        cxt.set_numeric_cell(at, payload.number);
        break;
    case CellKind::Text:
        cxt.set_string_cell(at, std::string(store.string(payload.index)));
        break;
    case CellKind::Boolean:
        cxt.set_boolean_cell(at, payload.index != 0);
        break;
    case CellKind::Error: {
        // An error read by a formula makes its result an error too.
        const std::string_view name = store.string(payload.index);
        auto error = ixion::formula_error_t::invalid_value_type;
        if (name == "#DIV/0!")
            error = ixion::formula_error_t::division_by_zero;
        else if (name == "#NAME?")
            error = ixion::formula_error_t::name_not_found;
        else if (name == "#REF!" || name == "#N/A")
            error = ixion::formula_error_t::ref_result_not_available;
        else if (name == "#NULL!")
            error = ixion::formula_error_t::no_range_intersection;
        cxt.set_formula_cell(at, ixion::formula_tokens_store::create(), ixion::formula_result(error));
        break;
    }
    case CellKind::Formula:
        break;
    }
}

/// A cell's value as a formula reading it sees it: a formula cell's result, another cell's content.
std::pair<CellKind, Cell::Payload> valueOf(const Workbook::Store& store, const Cell& cell) {
    if (cell.kind == CellKind::Formula) {
        const Formula& formula = store.formulas[cell.payload.index];
        return {formula.resultKind, formula.result};
    }
    return {cell.kind, cell.payload};
}

/// Calls visit(sheet, cell) for each cell that the reference covers, in reading order (sheet, row,
/// column), until visit returns false.
template <typename Visit>
void forEachCellRead(const Workbook::Store& store, const Reference& ref, Visit&& visit) {
    for (int s = std::max(ref.firstSheet, 0); s <= ref.lastSheet && s < static_cast<int>(store.sheets.size());
         ++s) {
        const Sheet& sheet = store.sheets[static_cast<std::size_t>(s)];
        const std::uint64_t first = cellKey(static_cast<std::uint32_t>(std::max(ref.firstRow, 0)), 0);
        auto it = std::lower_bound(sheet.cells.begin(), sheet.cells.end(), first,
                                   [](const Cell& c, std::uint64_t k) { return c.key() < k; });
        for (; it != sheet.cells.end() && static_cast<int>(it->row) <= ref.lastRow; ++it) {
            if (static_cast<int>(it->column) < ref.firstColumn ||
                static_cast<int>(it->column) > ref.lastColumn)
                continue;
            if (!visit(s, *it))
                return;
        }
    }
}

/// ixion reads a cell that holds an error as a missing result and answers "#REF!", whatever the error
/// was. Such a result takes the name of the first error among the cells the formula reads, so that an
/// error keeps its name through every formula it passes (=A1 of a cell holding #NAME? is #NAME?). The
/// formulas go in calculation order, so a formula reading another finds that one's result mended.
void passOnErrorsRead(Workbook::Store& store, const std::unordered_set<std::uint64_t>& dirty,
                      const std::vector<ixion::abs_range_t>& order) {
    std::unordered_map<std::uint64_t, std::vector<const Reference*>> reads;
    for (const Reference& ref : store.references) {
        const std::uint64_t owner = placeKey(ref.sheet, ref.row, ref.column);
        if (dirty.count(owner))
            reads[owner].push_back(&ref);
    }
    const std::string_view missing =
        ixion::get_formula_error_name(ixion::formula_error_t::ref_result_not_available);
    for (const ixion::abs_range_t& range : order) {
        const auto sheet = static_cast<std::uint32_t>(range.first.sheet);
        const auto row = static_cast<std::uint32_t>(range.first.row);
        const auto column = static_cast<std::uint32_t>(range.first.column);
        Cell* cell = store.sheets[sheet].find(static_cast<int>(row), static_cast<int>(column));
        if (!cell || cell->kind != CellKind::Formula)
            continue;
        Formula& formula = store.formulas[cell->payload.index];
        if (formula.resultKind != CellKind::Error || store.string(formula.result.index) != missing)
            continue;
        const auto found = reads.find(placeKey(sheet, row, column));
        if (found == reads.end())
            continue;
        for (const Reference* ref : found->second) {
            bool passed = false;
            forEachCellRead(store, *ref, [&](int, const Cell& read) {
                const auto [kind, payload] = valueOf(store, read);
                if (kind != CellKind::Error)
                    return true;
                formula.result.index = payload.index;
                passed = true;
                return false;
            });
            if (passed)
                break;
        }
    }
}

void setResult(Workbook::Store& store, Formula& formula, const ixion::formula_result& result) {
    switch (result.get_type()) {
    case ixion::formula_result::result_type::value:
        formula.resultKind = CellKind::Number;
        formula.result.number = result.get_value();
        return;
    case ixion::formula_result::result_type::string:
        formula.resultKind = CellKind::Text;
        formula.result.index = store.addString(result.get_string());
        return;
    case ixion::formula_result::result_type::error:
        formula.resultKind = CellKind::Error;
        formula.result.index = store.addString(ixion::get_formula_error_name(result.get_error()));
        return;
    case ixion::formula_result::result_type::matrix:
        break;
    }
    formula.resultKind = CellKind::Error;
    formula.result.index = store.addString("#VALUE!");
}

void setError(Workbook::Store& store, Formula& formula, std::string_view name) {
    formula.resultKind = CellKind::Error;
    formula.result.index = store.addString(name);
}

/// Neumaier's compensated sum: a column of a million amounts adds up to the same digits whatever
/// their order.
class Sum {
public:
    void add(double value) {
        const double total = m_total + value;
        m_compensation +=
            std::abs(m_total) >= std::abs(value) ? (m_total - total) + value : (value - total) + m_total;
        m_total = total;
    }
    double value() const { return m_total + m_compensation; }

private:
    double m_total = 0;
    double m_compensation = 0;
};

/// One argument of a sum: a number, or the cells a reference covers.
struct SumArgument {
    bool isNumber = false;
    double number = 0;
    Reference ref;
};

/// Reads a sum's arguments from the formula's text as ixion would: "SUM(", cells or ranges (of whole
/// columns or rows too) of the formula's own sheet or plain numbers, separated by commas, then ")".
/// False, with out empty, for any other text (spaces, signs, other sheets, other grammars), which
/// ixion then reads: making ixion's model of a sheet costs more than the sum itself on the first edit
/// of a workbook.
bool sumArgumentsOf(std::string_view text, Grammar grammar, CellPlace origin, CellPlace at,
                    std::uint32_t sheet, std::vector<SumArgument>& out) {
    out.clear();
    const auto giveUp = [&out] {
        out.clear();
        return false;
    };
    if (grammar != Grammar::Excel || text.size() < 6 || !equalsNoCase(text.substr(0, 4), "SUM(") ||
        text.back() != ')')
        return giveUp();
    std::string_view rest = text.substr(4, text.size() - 5);
    LargeVector<Reference> refs;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view argument = rest.substr(0, comma);
        if (argument.empty() ||
            !std::all_of(argument.begin(), argument.end(), [](char c) { return isWordChar(c) || c == ':'; }))
            return giveUp();
        SumArgument read;
        if (argument.find(':') == std::string_view::npos &&
            (isDigit(argument.front()) || argument.front() == '.')) {
            const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(),
                                                      read.number, std::chars_format::fixed);
            if (error != std::errc() || end != argument.data() + argument.size() || !isNumberWord(argument))
                return giveUp();
            read.isNumber = true;
        } else {
            refs.clear();
            if (!scanReferences(argument, grammar, origin, at, sheet, refs) || refs.size() != 1)
                return giveUp();
            read.ref = refs.front();
            // A shared formula's relative reference moved off the sheet is ixion's to answer.
            if (read.ref.firstRow < 0 || read.ref.firstColumn < 0 || read.ref.lastRow >= Rows ||
                read.ref.lastColumn >= Columns)
                return giveUp();
        }
        out.push_back(read);
        if (comma == std::string_view::npos)
            return true;
        rest = rest.substr(comma + 1);
    }
}

/// The arguments of a sum as ixion parsed it: "SUM", "(", arguments (values and references) with a
/// separator between each two, ")". False for any other formula.
bool sumArgumentsOf(const ixion::formula_tokens_t& tokens, const ixion::abs_address_t& at,
                    std::vector<SumArgument>& out) {
    out.clear();
    if (tokens.size() < 4 || tokens.size() % 2 != 0 || tokens[0]->get_opcode() != ixion::fop_function ||
        static_cast<ixion::formula_function_t>(tokens[0]->get_uint32()) !=
            ixion::formula_function_t::func_sum ||
        tokens[1]->get_opcode() != ixion::fop_open || tokens.back()->get_opcode() != ixion::fop_close)
        return false;
    for (std::size_t i = 2; i + 1 < tokens.size(); ++i) {
        const ixion::fopcode_t op = tokens[i]->get_opcode();
        const bool argument = i % 2 == 0;
        if (argument ? op != ixion::fop_value && op != ixion::fop_single_ref && op != ixion::fop_range_ref
                     : op != ixion::fop_sep)
            return false;
    }
    for (std::size_t i = 2; i + 1 < tokens.size(); i += 2) {
        const ixion::formula_token& token = *tokens[i];
        SumArgument read;
        if (token.get_opcode() == ixion::fop_value) {
            read.isNumber = true;
            read.number = token.get_value();
        } else {
            read.ref = referenceOf(token, at);
        }
        out.push_back(read);
    }
    return true;
}

/// Calculates =SUM(...) of references and numbers over the store itself, as ixion calculates it
/// (numbers, dates and logical values count; texts and empty results do not; the first error read,
/// in the order of the arguments and of reading, is the result). ixion takes every cell of a range as
/// a cell of its own model first: a sum over a million cells took 0.15-0.55 s that way and takes
/// milliseconds here (bench/edit_bench.cpp). False, with the formula untouched, for a reference
/// outside the workbook's sheets and for a sum that reads a cell still to be calculated (itself
/// included), which ixion then orders.
bool sumDirectly(Workbook::Store& store, const std::vector<SumArgument>& arguments,
                 const std::unordered_set<std::uint64_t>& pending, Formula& formula) {
    Sum sum;
    std::optional<std::uint32_t> error;
    for (std::size_t i = 0; i < arguments.size() && !error; ++i) {
        if (arguments[i].isNumber) {
            sum.add(arguments[i].number);
            continue;
        }
        const Reference& ref = arguments[i].ref;
        if (ref.firstSheet < 0 || ref.lastSheet >= static_cast<int>(store.sheets.size()))
            return false;
        bool readsPending = false;
        forEachCellRead(store, ref, [&](int s, const Cell& cell) {
            if (pending.count(placeKey(static_cast<std::uint32_t>(s), cell.row, cell.column))) {
                readsPending = true;
                return false;
            }
            const auto [kind, payload] = valueOf(store, cell);
            switch (kind) {
            case CellKind::Number:
            case CellKind::Date:
                sum.add(payload.number);
                break;
            case CellKind::Boolean:
                sum.add(payload.index != 0 ? 1 : 0);
                break;
            case CellKind::Error:
                error = payload.index;
                return false;
            case CellKind::Text:
            case CellKind::Formula:
                break;
            }
            return true;
        });
        if (readsPending)
            return false;
    }
    if (error) {
        formula.resultKind = CellKind::Error;
        formula.result.index = *error;
    } else {
        formula.resultKind = CellKind::Number;
        formula.result.number = sum.value();
    }
    return true;
}

/// Recalculates the given formula cells: sums of references by sumDirectly(), every other one with
/// ixion, where only they are compiled and every other cell they read goes in as its value.
void recalculate(Workbook::Store& store, LazyModel& lazyModel, const std::vector<std::uint64_t>& dirty) {
    if (dirty.empty())
        return;
    auto cellAt = [&](std::uint64_t key) -> Cell* {
        const auto s = static_cast<std::size_t>(key >> 48);
        return store.sheets[s].find(static_cast<int>((key >> 16) & 0xFFFFFFFFu),
                                    static_cast<int>(key & 0xFFFF));
    };

    // Each formula parsed once, by ixion unless it is a sum whose text the program reads; those still
    // pending go to ixion.
    struct Parsed {
        std::uint64_t key;
        std::optional<ixion::formula_tokens_t> tokens; // none when ixion cannot parse it
        std::vector<SumArgument> sum;                  // a sum's arguments read from its text
        bool sumRead = false;
    };
    std::vector<Parsed> formulas;
    std::unordered_set<std::uint64_t> pending(dirty.begin(), dirty.end());
    MasterPlaces masters;
    for (const std::uint64_t key : dirty) {
        Cell* cell = cellAt(key);
        if (!cell || cell->kind != CellKind::Formula)
            continue;
        const auto s = static_cast<int>(key >> 48);
        const Sheet& sheet = store.sheets[static_cast<std::size_t>(s)];
        Parsed entry{key, std::nullopt, {}, false};
        const Formula& formula = store.formulas[cell->payload.index];
        if (const Formula* master = store.textOf(sheet, formula)) {
            const CellPlace at{static_cast<int>(cell->row), static_cast<int>(cell->column)};
            const CellPlace origin = master == &formula ? at : masters.of(store, sheet, *master, at);
            entry.sumRead = sumArgumentsOf(store.string(master->text), master->grammar, origin, at,
                                           static_cast<std::uint32_t>(s), entry.sum);
        }
        if (!entry.sumRead) {
            try {
                entry.tokens = lazyModel.get().parse(store, sheet, s, *cell);
            } catch (const std::exception&) {
            }
        }
        formulas.push_back(std::move(entry));
    }
    // Sums that read no pending cell are final at once, and read as values by the formulas after them.
    for (Parsed& entry : formulas) {
        Cell* cell = cellAt(entry.key);
        if (!entry.sumRead && entry.tokens) {
            const ixion::abs_address_t at(static_cast<ixion::sheet_t>(entry.key >> 48),
                                          static_cast<ixion::row_t>(cell->row), cell->column);
            entry.sumRead = sumArgumentsOf(*entry.tokens, at, entry.sum);
        }
        if (entry.sumRead && sumDirectly(store, entry.sum, pending, store.formulas[cell->payload.index]))
            pending.erase(entry.key);
    }
    if (pending.empty())
        return;
    Model& model = lazyModel.get();
    ixion::model_context& cxt = model.cxt;
    // A sum read from its text that must wait for another formula goes to ixion after all.
    for (Parsed& entry : formulas) {
        if (entry.tokens || !entry.sumRead || !pending.count(entry.key))
            continue;
        const auto s = static_cast<int>(entry.key >> 48);
        try {
            entry.tokens =
                model.parse(store, store.sheets[static_cast<std::size_t>(s)], s, *cellAt(entry.key));
        } catch (const std::exception&) {
        }
    }
    const std::unordered_set<std::uint64_t>& dirtySet = pending;

    // The values the pending formulas read.
    for (const Reference& ref : store.references) {
        if (!dirtySet.count(placeKey(ref.sheet, ref.row, ref.column)))
            continue;
        forEachCellRead(store, ref, [&](int s, const Cell& cell) {
            if (dirtySet.count(placeKey(static_cast<std::uint32_t>(s), cell.row, cell.column)))
                return true;
            const ixion::abs_address_t at(s, static_cast<ixion::row_t>(cell.row), cell.column);
            const auto [kind, payload] = valueOf(store, cell);
            putValue(cxt, at, store, kind, payload);
            return true;
        });
    }

    // The pending formulas themselves.
    ixion::abs_range_set_t dirtyRanges;
    std::vector<std::pair<std::uint64_t, bool>> placed; // key, parsed
    for (Parsed& entry : formulas) {
        if (!dirtySet.count(entry.key))
            continue;
        if (!entry.tokens) {
            placed.emplace_back(entry.key, false);
            continue;
        }
        Cell* cell = cellAt(entry.key);
        const ixion::abs_address_t at(static_cast<ixion::sheet_t>(entry.key >> 48),
                                      static_cast<ixion::row_t>(cell->row), cell->column);
        try {
            boundWholeReferences(store, *entry.tokens, at);
            cxt.set_formula_cell(at, std::move(*entry.tokens));
            ixion::register_formula_cell(cxt, at);
            dirtyRanges.insert(ixion::abs_range_t(at));
            placed.emplace_back(entry.key, true);
        } catch (const std::exception&) {
            placed.emplace_back(entry.key, false);
        }
    }
    bool calculated = true;
    std::vector<ixion::abs_range_t> sorted;
    try {
        sorted = ixion::query_and_sort_dirty_cells(cxt, ixion::abs_range_set_t(), &dirtyRanges);
        ixion::calculate_sorted_cells(cxt, sorted, 0);
    } catch (const std::exception&) {
        calculated = false;
    }
    for (const auto& [key, parsed] : placed) {
        Cell* cell = cellAt(key);
        Formula& formula = store.formulas[cell->payload.index];
        if (!parsed) {
            setError(store, formula, "#NAME?");
            continue;
        }
        if (!calculated) {
            setError(store, formula, "#VALUE!");
            continue;
        }
        try {
            const ixion::abs_address_t at(static_cast<ixion::sheet_t>(key >> 48),
                                          static_cast<ixion::row_t>(cell->row), cell->column);
            setResult(store, formula, cxt.get_formula_result(at));
        } catch (const std::exception&) {
            // A function ixion lacks, or a result it could not produce.
            setError(store, formula, "#NAME?");
        }
    }
    if (calculated)
        passOnErrorsRead(store, dirtySet, sorted);
}

void dropReferencesOf(Workbook::Store& store, int sheet, int row, int column) {
    const std::uint64_t key = placeKey(static_cast<std::uint32_t>(sheet), static_cast<std::uint32_t>(row),
                                       static_cast<std::uint32_t>(column));
    store.references.erase(
        std::remove_if(store.references.begin(), store.references.end(),
                       [&](const Reference& ref) { return placeKey(ref.sheet, ref.row, ref.column) == key; }),
        store.references.end());
}

} // namespace

bool parseReferences(const Workbook::Store& store, std::string_view text, Grammar grammar, CellPlace origin,
                     CellPlace at, std::uint32_t sheet, LargeVector<Reference>& out) {
    try {
        Model model(store);
        const auto& resolver = grammar == Grammar::OpenFormula ? *model.odf : *model.excel;
        const auto tokens = ixion::parse_formula_string(
            model.cxt,
            ixion::abs_address_t(static_cast<ixion::sheet_t>(sheet), static_cast<ixion::row_t>(origin.row),
                                 origin.column),
            resolver, std::string(text));
        addReferences(out, tokens, sheet, static_cast<std::uint32_t>(at.row),
                      static_cast<std::uint32_t>(at.column));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string formulaText(const Workbook::Store& store, int sheet, const Cell& cell) {
    try {
        Model model(store);
        const auto tokens = model.parse(store, store.sheets[static_cast<std::size_t>(sheet)], sheet, cell);
        const ixion::abs_address_t at(sheet, static_cast<ixion::row_t>(cell.row), cell.column);
        // Appended rather than "=" + text, which GCC 12 at -O2 warns about wrongly (-Wrestrict).
        std::string text = "=";
        text += ixion::print_formula_tokens(model.cxt, at, *model.excel, tokens);
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

void setCell(Workbook::Store& store, int sheetIndex, int row, int column, const std::string& text) {
    LazyModel model(store);
    if (!store.referencesBuilt)
        buildReferences(store, model);
    Sheet& sheet = store.sheets[static_cast<std::size_t>(sheetIndex)];
    dropReferencesOf(store, sheetIndex, row, column);

    Cell cell;
    cell.row = static_cast<std::uint32_t>(row);
    cell.column = static_cast<std::uint16_t>(column);
    bool empty = false;
    double number = 0;
    const char* end = text.data() + text.size();
    if (text.empty()) {
        empty = true;
    } else if (text.size() > 1 && text.front() == '=') {
        Formula formula;
        formula.text = store.addString(std::string_view(text).substr(1));
        store.formulas.push_back(formula);
        cell.kind = CellKind::Formula;
        cell.payload.index = static_cast<std::uint32_t>(store.formulas.size() - 1);
    } else if (const auto [ptr, ec] = std::from_chars(text.data(), end, number);
               ec == std::errc() && ptr == end && text.front() != '+') {
        cell.kind = CellKind::Number;
        cell.payload.number = number;
    } else if (equalsNoCase(text, "TRUE") || equalsNoCase(text, "FALSE")) {
        cell.kind = CellKind::Boolean;
        cell.payload.index = equalsNoCase(text, "TRUE") ? 1 : 0;
    } else {
        cell.kind = CellKind::Text;
        cell.payload.index = store.addString(text);
    }

    const auto it = std::lower_bound(sheet.cells.begin(), sheet.cells.end(), cell.key(),
                                     [](const Cell& c, std::uint64_t k) { return c.key() < k; });
    const bool exists = it != sheet.cells.end() && it->key() == cell.key();
    if (empty) {
        if (exists) {
            sheet.cells.erase(it);
            --store.cellCount;
        }
    } else if (exists) {
        *it = cell;
    } else {
        sheet.cells.insert(it, cell);
        ++store.cellCount;
        sheet.used.rows = std::max(sheet.used.rows, row + 1);
        sheet.used.columns = std::max(sheet.used.columns, column + 1);
    }

    std::vector<std::uint64_t> dirty;
    if (!empty && cell.kind == CellKind::Formula) {
        MasterPlaces masters;
        addReferencesOf(store, model, masters, static_cast<std::size_t>(sheetIndex), cell);
        dirty.push_back(placeKey(static_cast<std::uint32_t>(sheetIndex), cell.row, cell.column));
    }
    for (const std::uint64_t key : dependents(store, sheetIndex, row, column)) {
        if (std::find(dirty.begin(), dirty.end(), key) == dirty.end())
            dirty.push_back(key);
    }
    recalculate(store, model, dirty);
}

} // namespace workbook
