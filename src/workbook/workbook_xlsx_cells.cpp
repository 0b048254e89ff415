// The xlsx and xlsm reader: libzip unpacks the parts, orcus's XML parser reads them, and every sheet
// part is read in one pass straight into the cell store, piece by piece while the next piece is
// unpacked on another thread (xml_pieces.h). Each formula keeps its text (a shared formula's
// other cells only their group) and its cached result; ixion compiles a formula only when an edit
// reaches it. The shared string table keeps its empty entries (<si><t/></si> or <si/>), so that every
// text cell reads its own entry.

#include "core/dates.h"
#include "workbook/workbook_import.h"
#include "workbook/workbook_store.h"
#include "workbook/xml_pieces.h"
#include "workbook/zip_archive.h"

#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace workbook {

bool parseCellAddress(std::string_view ref, int& row, int& column) {
    std::size_t i = 0;
    int c = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') {
        c = c * 26 + (ref[i] - 'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
    int r = 0;
    const std::size_t digits = i;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + (ref[i] - '0');
        if (r > 1048576)
            return false;
        ++i;
    }
    if (c == 0 || i == digits || i != ref.size() || r == 0)
        return false;
    row = r - 1;
    column = c - 1;
    return true;
}

bool isErrorName(std::string_view value) {
    return value.size() > 1 && value.front() == '#' &&
           (value.back() == '!' || value.back() == '?' || value == "#N/A" || value == "#GETTING_DATA");
}

namespace {

// After the last byte of a part given to orcus's XML parser: its parser may look at the byte after a
// construct the input ends in, and steps past the end when the input ends just after a character
// reference ("&amp;") in an attribute value or a text. A quote mark and a "<" end any open attribute
// value or text before the end, so that it stops there with an error instead. A well-formed part ends
// at its root element's end tag, before these bytes.
constexpr std::string_view xmlTrailer("\"'<", 3);

/// A part unpacks to at most this; the archive's check bounds all parts together.
constexpr zip_uint64_t MaxPartBytes = 512ULL * 1024 * 1024;

bool isTrue(std::string_view value) {
    return value == "1" || value == "true";
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// A part's name in the archive from a relationship's target, relative to the folder of the part
/// that refers to it (or from the archive's root when it starts with '/').
std::string partName(const std::string& folder, const std::string& target) {
    if (!target.empty() && target.front() == '/')
        return target.substr(1);
    return folder + target;
}

/// The relationships of a part and what a workbook part lists: its sheets in order with their names
/// and relationship ids, and whether its dates count from 1904.
struct PartList {
    struct SheetEntry {
        std::string name;
        std::string id;
    };
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
    std::map<std::string, std::string> targets;
    std::string officeDocument;
    std::string sharedStrings;
    std::string styles;

    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void doctype(const orcus::sax::doctype_declaration&) {}
    void characters(std::string_view, bool) {}
    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        if (attr.name == "id" && attr.ns == "r")
            m_id.assign(attr.value);
        else if (attr.name == "Id")
            m_id.assign(attr.value);
        else if (attr.name == "Target")
            m_target.assign(attr.value);
        else if (attr.name == "Type")
            m_type.assign(attr.value);
        else if (attr.name == "name")
            m_name.assign(attr.value);
        else if (attr.name == "date1904")
            m_date1904 = isTrue(attr.value);
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "sheet") {
            sheets.push_back({m_name, m_id});
        } else if (elem.name == "workbookPr") {
            date1904 = m_date1904;
        } else if (elem.name == "Relationship") {
            targets[m_id] = m_target;
            if (endsWith(m_type, "/officeDocument"))
                officeDocument = m_target;
            else if (endsWith(m_type, "/sharedStrings"))
                sharedStrings = m_target;
            else if (endsWith(m_type, "/styles"))
                styles = m_target;
        }
        m_id.clear();
        m_target.clear();
        m_type.clear();
        m_name.clear();
        m_date1904 = false;
    }
    void end_element(const orcus::sax::parser_element&) {}

private:
    std::string m_id;
    std::string m_target;
    std::string m_type;
    std::string m_name;
    bool m_date1904 = false;
};

/// The entries of a shared string table in order, empty ones included. An entry's text is its <t>, or
/// the <t> of each of its runs (<r>) joined; phonetic readings (<rPh>) are not part of it.
struct SharedStringTable {
    static constexpr std::size_t MaxEntries = 5'000'000;
    std::vector<std::string> entries;

    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void doctype(const orcus::sax::doctype_declaration&) {}
    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute&) {}
    void start_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "si") {
            m_inEntry = true;
            m_text.clear();
        } else if (elem.name == "rPh") {
            ++m_phonetic;
        } else if (elem.name == "t" && m_inEntry && m_phonetic == 0) {
            m_collect = true;
        }
    }
    void end_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "si") {
            if (entries.size() == MaxEntries)
                throw std::runtime_error("the shared string table holds more than 5 million entries");
            entries.push_back(m_text);
            m_inEntry = false;
        } else if (elem.name == "rPh") {
            --m_phonetic;
        } else if (elem.name == "t") {
            m_collect = false;
        }
    }
    void characters(std::string_view value, bool) {
        if (m_collect)
            m_text.append(value);
    }

private:
    std::string m_text;
    int m_phonetic = 0;
    bool m_inEntry = false;
    bool m_collect = false;
};

/// Which cell formats show dates: the custom number formats (<numFmts>) and the cell formats
/// (<cellXfs>) of the styles part.
struct DateFormats {
    std::vector<bool> xfIsDate;

    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void doctype(const orcus::sax::doctype_declaration&) {}
    void characters(std::string_view, bool) {}
    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        if (attr.name == "numFmtId")
            std::from_chars(attr.value.data(), attr.value.data() + attr.value.size(), m_id);
        else if (attr.name == "formatCode")
            m_code.assign(attr.value);
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "numFmts") {
            m_inFormats = true;
        } else if (elem.name == "cellXfs") {
            m_inCellFormats = true;
        } else if (elem.name == "numFmt" && m_inFormats) {
            m_custom[m_id] = isDateFormatCode(m_code);
        } else if (elem.name == "xf" && m_inCellFormats) {
            const auto custom = m_custom.find(m_id);
            xfIsDate.push_back(custom != m_custom.end() ? custom->second : isBuiltinDateFormat(m_id));
        }
        m_id = 0;
        m_code.clear();
    }
    void end_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "numFmts")
            m_inFormats = false;
        else if (elem.name == "cellXfs")
            m_inCellFormats = false;
    }

private:
    std::map<std::size_t, bool> m_custom;
    std::size_t m_id = 0;
    std::string m_code;
    bool m_inFormats = false;
    bool m_inCellFormats = false;
};

/// Whether an element's or attribute's name is the given one: the sizes first, so that most names are
/// told apart without a call to memcmp (a sheet of a million cells has some six million names).
template <std::size_t N> bool is(std::string_view name, const char (&literal)[N]) {
    return name.size() == N - 1 && std::memcmp(name.data(), literal, N - 1) == 0;
}

/// Reads one sheet part into its sheet of the store, cell by cell as the parser meets them, piece by
/// piece (xml_pieces.h).
class SheetReader final : public PieceReader {
public:
    SheetReader(Workbook::Store& store, int sheet, const std::vector<std::uint32_t>& strings,
                const std::vector<bool>& xfIsDate, double dateOffset)
        : m_store(store)
        , m_sheetIndex(sheet)
        , m_sheet(store.sheets[static_cast<std::size_t>(sheet)])
        , m_strings(strings)
        , m_xfIsDate(xfIsDate)
        , m_dateOffset(dateOffset) {}

    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        const std::string_view name = attr.name;
        if (is(name, "r")) {
            m_r.assign(attr.value);
        } else if (is(name, "t")) {
            m_t.assign(attr.value);
        } else if (is(name, "s")) {
            std::from_chars(attr.value.data(), attr.value.data() + attr.value.size(), m_s);
        } else if (is(name, "si")) {
            m_hasSi = std::from_chars(attr.value.data(), attr.value.data() + attr.value.size(), m_si).ec ==
                      std::errc();
        } else if (is(name, "tabSelected")) {
            m_tabSelected = isTrue(attr.value);
        }
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (!open(elem))
            return;
        const std::string_view name = elem.name;
        if (is(name, "c")) {
            startCell();
        } else if (!m_inCell) {
            if (is(name, "row"))
                startRow();
            else if (is(name, "sheetView") && m_tabSelected)
                m_store.active = m_sheetIndex;
        } else if (is(name, "v")) {
            m_hasValue = true;
            m_collect = &m_value;
        } else if (is(name, "f")) {
            m_formulaType = is(m_t, "shared")  ? FormulaType::Shared
                            : is(m_t, "array") ? FormulaType::Array
                                               : FormulaType::Plain;
            m_formulaShared = m_formulaType == FormulaType::Shared && m_hasSi ? m_si : Formula::None;
            m_collect = &m_formula;
        } else if (is(name, "is")) {
            m_inInline = true;
        } else if (is(name, "rPh")) {
            ++m_phonetic;
        } else if (is(name, "t") && m_inInline && m_phonetic == 0) {
            m_collect = &m_inline;
        }
        m_r.clear();
        m_t.clear();
        m_s = 0;
        m_hasSi = false;
        m_tabSelected = false;
    }
    void end_element(const orcus::sax::parser_element& elem) {
        if (!close(elem) || !m_inCell)
            return;
        const std::string_view name = elem.name;
        if (is(name, "c")) {
            m_inCell = false;
            endCell();
        } else if (is(name, "is")) {
            m_inInline = false;
        } else if (is(name, "rPh")) {
            --m_phonetic;
        } else {
            m_collect = nullptr;
        }
    }
    void characters(std::string_view value, bool) {
        if (m_collect && !inPadding())
            m_collect->append(value);
    }

private:
    enum class FormulaType : std::uint8_t { None, Plain, Shared, Array };
    enum class ValueType : std::uint8_t { Number, SharedString, InlineString, String, Boolean, Error };

    void startRow() {
        int row = 0;
        int column = 0;
        if (m_r.empty())
            ++m_row;
        else if (parseCellAddress("A" + m_r, row, column))
            m_row = row;
        else
            throw std::runtime_error("a row lies outside the sheet");
        m_column = -1;
    }

    void startCell() {
        m_inCell = true;
        if (m_r.empty()) {
            ++m_column;
        } else {
            int row = 0;
            int column = 0;
            if (!parseCellAddress(m_r, row, column)) {
                for (char& c : m_r)
                    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                if (!parseCellAddress(m_r, row, column))
                    throw std::runtime_error("a cell lies outside the sheet: " + m_r);
            }
            m_row = row;
            m_column = column;
        }
        m_type = m_t.empty() || is(m_t, "n") ? ValueType::Number
                 : is(m_t, "s")              ? ValueType::SharedString
                 : is(m_t, "inlineStr")      ? ValueType::InlineString
                 : is(m_t, "b")              ? ValueType::Boolean
                 : is(m_t, "e")              ? ValueType::Error
                 : is(m_t, "str")            ? ValueType::String
                                             : ValueType::Number;
        m_style = m_s;
        m_hasValue = false;
        m_value.clear();
        m_formulaType = FormulaType::None;
        m_formula.clear();
        m_inline.clear();
        m_inInline = false;
        m_phonetic = 0;
        m_collect = nullptr;
    }

    Cell& add(CellKind kind) { return addCell(m_store, m_sheet, m_row, m_column, kind); }

    bool numberValue(double& number) const {
        const char* end = m_value.data() + m_value.size();
        const auto [ptr, ec] = std::from_chars(m_value.data(), end, number);
        return !m_value.empty() && ec == std::errc() && ptr == end;
    }

    /// The cached result of the cell's formula; resultKind Formula when there is none.
    void readResult(Formula& formula) const {
        if (!m_hasValue)
            return;
        double number = 0;
        switch (m_type) {
        case ValueType::Boolean:
            formula.resultKind = CellKind::Boolean;
            formula.result.index = isTrue(m_value) ? 1 : 0;
            break;
        case ValueType::Error:
            formula.resultKind = CellKind::Error;
            formula.result.index = m_store.addString(m_value);
            break;
        case ValueType::String:
        case ValueType::SharedString:
        case ValueType::InlineString:
            formula.resultKind = isErrorName(m_value) ? CellKind::Error : CellKind::Text;
            formula.result.index = m_store.addString(m_value);
            break;
        case ValueType::Number:
            if (numberValue(number)) {
                formula.resultKind = CellKind::Number;
                formula.result.number = number;
            }
            break;
        }
    }

    void endCell() {
        if (m_formulaType == FormulaType::Plain || m_formulaType == FormulaType::Shared) {
            Formula formula;
            std::string_view text = m_formula;
            if (!text.empty() && text.front() == '=')
                text.remove_prefix(1);
            // Formula texts differ from cell to cell: kept without looking for an equal one.
            if (!text.empty())
                formula.text = m_store.appendString(text);
            formula.shared = m_formulaShared;
            readResult(formula);
            if (formula.text == Formula::None && formula.shared == Formula::None) {
                // A result without a formula: keep the value.
                if (formula.resultKind != CellKind::Formula)
                    add(formula.resultKind).payload = formula.result;
                return;
            }
            const auto index = static_cast<std::uint32_t>(m_store.formulas.size());
            if (formula.shared != Formula::None && formula.text != Formula::None)
                m_sheet.sharedMasters.emplace(formula.shared, index);
            m_store.formulas.push_back(formula);
            add(CellKind::Formula).payload.index = index;
            return;
        }
        // Values, and array formulas, whose cells keep their cached results as values.
        double number = 0;
        switch (m_type) {
        case ValueType::InlineString:
            add(CellKind::Text).payload.index = m_store.addString(m_inline);
            return;
        case ValueType::SharedString: {
            if (!m_hasValue)
                return;
            std::size_t entry = 0;
            const char* end = m_value.data() + m_value.size();
            const auto [ptr, ec] = std::from_chars(m_value.data(), end, entry);
            if (ec != std::errc() || ptr != end || entry >= m_strings.size())
                throw std::runtime_error("a cell refers to a string the file does not hold");
            add(CellKind::Text).payload.index = m_strings[entry];
            return;
        }
        case ValueType::String:
            if (m_hasValue)
                add(CellKind::Text).payload.index = m_store.addString(m_value);
            return;
        case ValueType::Boolean:
            if (m_hasValue)
                add(CellKind::Boolean).payload.index = isTrue(m_value) ? 1 : 0;
            return;
        case ValueType::Error:
            if (m_hasValue)
                add(CellKind::Error).payload.index = m_store.addString(m_value);
            return;
        case ValueType::Number:
            if (!m_hasValue || m_value.empty())
                return;
            if (!numberValue(number)) {
                // Not a number after all (a date in ISO form, say): kept as the text it is.
                add(CellKind::Text).payload.index = m_store.addString(m_value);
                return;
            }
            if (m_style < m_xfIsDate.size() && m_xfIsDate[m_style])
                add(CellKind::Date).payload.number = number + m_dateOffset;
            else
                add(CellKind::Number).payload.number = number;
            return;
        }
    }

    Workbook::Store& m_store;
    int m_sheetIndex;
    Sheet& m_sheet;
    const std::vector<std::uint32_t>& m_strings;
    const std::vector<bool>& m_xfIsDate;
    double m_dateOffset;

    // The attributes of the element being started.
    std::string m_r;
    std::string m_t;
    std::size_t m_s = 0;
    std::uint32_t m_si = 0;
    bool m_hasSi = false;
    bool m_tabSelected = false;

    // The cell being read.
    int m_row = -1;
    int m_column = -1;
    bool m_inCell = false;
    ValueType m_type = ValueType::Number;
    std::size_t m_style = 0;
    bool m_hasValue = false;
    std::string m_value;
    FormulaType m_formulaType = FormulaType::None;
    std::uint32_t m_formulaShared = Formula::None;
    std::string m_formula;
    std::string m_inline;
    bool m_inInline = false;
    int m_phonetic = 0;
    std::string* m_collect = nullptr;
};

/// A part's bytes, unpacked.
using PartBytes = LargeVector<char>;

/// Parses a part with orcus's XML parser, with xmlTrailer after its last byte.
template <typename Handler> void parsePart(PartBytes xml, Handler& handler) {
    xml.insert(xml.end(), xmlTrailer.begin(), xmlTrailer.end());
    checkCharacterReferences(std::string_view(xml.data(), xml.size()));
    orcus::sax_parser<Handler>(xml.data(), xml.size(), handler).parse();
}

/// An xlsx archive opened from memory.
class Package {
public:
    explicit Package(std::string_view bytes)
        : m_zip(bytes)
        , m_archive(m_zip.get()) {
        if (!m_archive)
            throw std::runtime_error("the archive cannot be opened");
    }

    /// The part unpacked whole; empty when the archive does not hold it. Throws when it is damaged.
    /// Room for xmlTrailer is kept behind it.
    PartBytes part(const std::string& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_archive, name.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
            return {};
        if (st.size > MaxPartBytes)
            throw std::runtime_error("the part " + name + " unpacks to more than 512 MB");
        zip_file_t* file = zip_fopen(m_archive, name.c_str(), 0);
        if (!file)
            throw std::runtime_error("the part " + name + " cannot be unpacked");
        PartBytes data;
        data.reserve(st.size + xmlTrailer.size());
        data.resize(st.size);
        const zip_int64_t got = zip_fread(file, data.data(), data.size());
        // Only a read that reaches the end of the part checks its checksum and the end of its
        // compressed data: a damaged part must not read as a part with other content.
        char beyond = 0;
        const zip_int64_t more = got >= 0 ? zip_fread(file, &beyond, 1) : -1;
        zip_fclose(file);
        if (got < 0 || static_cast<zip_uint64_t>(got) != st.size || more != 0)
            throw std::runtime_error("the part " + name + " is damaged");
        return data;
    }

    /// The part's relationships (or of a part named so the package's own).
    PartList relationships(const std::string& folder, const std::string& file) const {
        PartList list;
        parsePart(part(folder + "_rels/" + file + ".rels"), list);
        return list;
    }

    zip_t* archive() const { return m_archive; }

    /// What the part unpacks to, as the archive declares it; 0 when it does not say.
    zip_uint64_t declaredSize(const std::string& name) const {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(m_archive, name.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
            return 0;
        return st.size;
    }

private:
    ZipArchive m_zip;
    zip_t* m_archive;
};

} // namespace

void readXlsx(Workbook::Store& store, std::string_view bytes) {
    const Package package(bytes);
    std::string workbookName = package.relationships("", "").officeDocument;
    if (workbookName.empty())
        workbookName = "xl/workbook.xml";
    if (workbookName.front() == '/')
        workbookName.erase(0, 1);
    const std::size_t slash = workbookName.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : workbookName.substr(0, slash + 1);
    const std::string file = workbookName.substr(folder.size());

    PartList workbook;
    PartBytes workbookXml = package.part(workbookName);
    if (workbookXml.empty())
        throw std::runtime_error("the archive holds no workbook part");
    parsePart(std::move(workbookXml), workbook);
    if (workbook.sheets.size() > MaxSheets)
        throw std::runtime_error("the workbook holds more than 10,000 sheets");
    const PartList rels = package.relationships(folder, file);

    std::vector<std::uint32_t> strings;
    if (!rels.sharedStrings.empty()) {
        SharedStringTable table;
        parsePart(package.part(partName(folder, rels.sharedStrings)), table);
        strings.reserve(table.entries.size());
        for (const std::string& entry : table.entries)
            strings.push_back(store.addString(entry));
    }
    DateFormats formats;
    if (!rels.styles.empty())
        parsePart(package.part(partName(folder, rels.styles)), formats);
    const double dateOffset = workbook.date1904 ? core::serialDate(1904, 1, 1, 0, 0, 0) : 0;

    for (const PartList::SheetEntry& entry : workbook.sheets) {
        Sheet sheet;
        sheet.name = entry.name;
        store.sheets.push_back(std::move(sheet));
        const auto target = rels.targets.find(entry.id);
        if (target == rels.targets.end())
            throw std::runtime_error("the sheet " + entry.name + " has no part");
        const std::string name = partName(folder, target->second);
        // Room for the cells a part of this size holds at the most common density (a sheet saved by a
        // spreadsheet program takes 30 to 60 bytes a cell), so that the array seldom moves; what is
        // declared is not trusted beyond the limit on cells.
        const zip_uint64_t declared = std::min<zip_uint64_t>(package.declaredSize(name), MaxPartBytes);
        store.sheets.back().cells.reserve(std::min(static_cast<std::size_t>(declared / 32),
                                                   MaxCells - std::min(MaxCells, store.cellCount)));
        SheetReader reader(store, static_cast<int>(store.sheets.size() - 1), strings, formats.xfIsDate,
                           dateOffset);
        readPart(package.archive(), name.c_str(), reader);
    }
}

} // namespace workbook
