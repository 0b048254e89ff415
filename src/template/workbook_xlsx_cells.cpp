// What orcus 0.17's xlsx reader gets wrong or passes over, read here with orcus's own XML parser from
// the parts that libzip unpacks:
// - the shared string table: the reader drops an empty entry (<si><t/></si> or <si/>), so every later
//   text cell would read the string after its own;
// - inline-string cells (t="inlineStr", written by many exporters), error constants (t="e") and the
//   cached results of formulas whose result is a logical value or an error. A sheet part that holds
//   none of them is only searched, never parsed.

#include "template/workbook_import.h"

#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace tmpl {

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

namespace {

std::string readPart(zip_t* archive, const std::string& name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, name.c_str(), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        return {};
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file)
        return {};
    std::string data(st.size, '\0');
    const zip_int64_t got = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (got < 0)
        return {};
    data.resize(static_cast<std::size_t>(got));
    return data;
}

/// Sheet names in workbook order with their relationship ids, the targets of those ids, and the
/// target of the shared string table.
struct WorkbookParts {
    std::vector<std::string> sheetIds;
    std::map<std::string, std::string> targets;
    std::string sharedStrings;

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
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "sheet") {
            sheetIds.push_back(m_id);
        } else if (elem.name == "Relationship") {
            targets[m_id] = m_target;
            const std::string_view type(m_type);
            const std::string_view suffix("/sharedStrings");
            if (type.size() >= suffix.size() && type.substr(type.size() - suffix.size()) == suffix)
                sharedStrings = m_target;
        }
        m_id.clear();
        m_target.clear();
        m_type.clear();
    }
    void end_element(const orcus::sax::parser_element&) {}

private:
    std::string m_id;
    std::string m_target;
    std::string m_type;
};

/// The entries of a shared string table in order, empty ones included. An entry's text is its <t>, or
/// the <t> of each of its runs (<r>) joined; phonetic readings (<rPh>) are not part of it.
struct SharedStringTable {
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

struct Extra {
    int row = 0;
    int column = 0;
    CellKind kind = CellKind::Text;
    bool formula = false;
    std::string text;
};

/// Collects the cells of one sheet part that the reader passes over.
struct SheetCells {
    std::vector<Extra> extras;

    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void doctype(const orcus::sax::doctype_declaration&) {}
    void attribute(std::string_view, std::string_view) {}
    void attribute(const orcus::sax::parser_attribute& attr) {
        if (attr.name == "r")
            m_r.assign(attr.value);
        else if (attr.name == "t")
            m_t.assign(attr.value);
    }
    void start_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "row") {
            int column = 0;
            if (!m_r.empty())
                parseCellAddress("A" + m_r, m_row, column);
            else
                ++m_row;
            m_column = -1;
        } else if (elem.name == "c") {
            m_inCell = true;
            m_hasFormula = false;
            m_type = m_t;
            m_value.clear();
            int row = 0, column = 0;
            if (!m_r.empty() && parseCellAddress(m_r, row, column)) {
                m_row = row;
                m_column = column;
            } else {
                ++m_column;
            }
        } else if (m_inCell && elem.name == "f") {
            m_hasFormula = true;
        } else if (m_inCell && (elem.name == "v" || (elem.name == "t" && m_type == "inlineStr"))) {
            m_collect = true;
        }
        m_r.clear();
        m_t.clear();
    }
    void end_element(const orcus::sax::parser_element& elem) {
        if (elem.name == "v" || elem.name == "t") {
            m_collect = false;
        } else if (elem.name == "c" && m_inCell) {
            m_inCell = false;
            Extra extra;
            extra.row = m_row;
            extra.column = m_column;
            extra.formula = m_hasFormula;
            extra.text = m_value;
            if (m_type == "inlineStr" && !m_hasFormula) {
                extra.kind = CellKind::Text;
            } else if (m_type == "e") {
                extra.kind = CellKind::Error;
            } else if (m_type == "b" && m_hasFormula) {
                extra.kind = CellKind::Boolean;
            } else {
                return;
            }
            extras.push_back(std::move(extra));
        }
    }
    void characters(std::string_view value, bool) {
        if (m_collect)
            m_value.append(value);
    }

private:
    std::string m_r, m_t, m_type, m_value;
    int m_row = -1;
    int m_column = -1;
    bool m_inCell = false;
    bool m_hasFormula = false;
    bool m_collect = false;
};

/// Whether the text holds a cell type that the reader passes over: t="inlineStr", t="e" or t="b" (or
/// any type in single quotes, to be safe).
bool holdsPassedType(std::string_view text) {
    for (std::size_t at = text.find("t="); at != std::string_view::npos; at = text.find("t=", at + 2)) {
        const std::string_view rest = text.substr(at + 2);
        if (rest.substr(0, 1) == "'" || rest.substr(0, 11) == "\"inlineStr\"" ||
            rest.substr(0, 3) == "\"e\"" || rest.substr(0, 3) == "\"b\"")
            return true;
    }
    return false;
}

/// Whether a sheet part may hold cells that the reader passes over, searched piece by piece as it
/// unpacks: a sheet part can be tens of megabytes, and it is held whole only when it must be parsed.
bool mayHoldPassedCells(zip_t* archive, const std::string& name) {
    zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
    if (!file)
        return false;
    // A piece keeps the end of the one before it, so that a type split between two pieces is found.
    constexpr std::size_t Kept = 16;
    constexpr std::size_t Piece = 256 * 1024;
    std::vector<char> buffer(Kept + Piece);
    std::size_t carried = 0;
    bool found = false;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data() + carried, Piece);
        if (got <= 0)
            break;
        const std::size_t size = carried + static_cast<std::size_t>(got);
        const std::string_view text(buffer.data(), size);
        // A "t=" that starts in the kept end was looked at with the piece before only if its value was
        // there whole; looking at it again costs nothing.
        if (holdsPassedType(text)) {
            found = true;
            break;
        }
        carried = std::min(Kept, size);
        std::memmove(buffer.data(), buffer.data() + size - carried, carried);
    }
    zip_fclose(file);
    return found;
}

std::string partName(std::string target) {
    if (!target.empty() && target.front() == '/')
        return target.substr(1);
    return "xl/" + target;
}

/// An xlsx archive opened from memory, with its workbook's parts listed; not open when the archive or
/// its workbook part cannot be read.
class Package {
public:
    explicit Package(std::string_view bytes) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        m_archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
        zip_error_fini(&error);
        if (!m_archive) {
            if (source)
                zip_source_free(source);
            return;
        }
        const std::string workbook = part("xl/workbook.xml");
        const std::string rels = part("xl/_rels/workbook.xml.rels");
        try {
            orcus::sax_parser<WorkbookParts>(workbook.data(), workbook.size(), m_parts).parse();
            orcus::sax_parser<WorkbookParts>(rels.data(), rels.size(), m_parts).parse();
        } catch (const std::exception&) {
            zip_discard(m_archive);
            m_archive = nullptr;
        }
    }
    ~Package() {
        if (m_archive)
            zip_discard(m_archive);
    }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool isOpen() const { return m_archive != nullptr; }
    const WorkbookParts& parts() const { return m_parts; }
    std::string part(const std::string& name) const { return readPart(m_archive, name); }
    bool mayHoldPassedCells(const std::string& name) const {
        return tmpl::mayHoldPassedCells(m_archive, name);
    }

private:
    zip_t* m_archive = nullptr;
    WorkbookParts m_parts;
};

} // namespace

std::optional<std::vector<std::uint32_t>> readXlsxSharedStrings(Workbook::Store& store,
                                                                std::string_view bytes) {
    const Package package(bytes);
    if (!package.isOpen() || package.parts().sharedStrings.empty())
        return std::nullopt;
    const std::string xml = package.part(partName(package.parts().sharedStrings));
    SharedStringTable table;
    try {
        orcus::sax_parser<SharedStringTable>(xml.data(), xml.size(), table).parse();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<std::uint32_t> indices;
    indices.reserve(table.entries.size());
    for (const std::string& entry : table.entries)
        indices.push_back(store.addString(entry));
    return indices;
}

void addPassedXlsxCells(Workbook::Store& store, std::string_view bytes) {
    const Package package(bytes);
    if (!package.isOpen())
        return;
    const WorkbookParts& parts = package.parts();
    for (std::size_t s = 0; s < parts.sheetIds.size() && s < store.sheets.size(); ++s) {
        const auto target = parts.targets.find(parts.sheetIds[s]);
        if (target == parts.targets.end())
            continue;
        if (!package.mayHoldPassedCells(partName(target->second)))
            continue;
        const std::string xml = package.part(partName(target->second));
        SheetCells cells;
        try {
            orcus::sax_parser<SheetCells>(xml.data(), xml.size(), cells).parse();
        } catch (const std::exception&) {
            continue;
        }
        Sheet& sheet = store.sheets[s];
        // New cells go in only after every lookup: the cells must stay sorted while they are searched.
        std::vector<Cell> added;
        for (const Extra& extra : cells.extras) {
            if (extra.formula) {
                Cell* cell = sheet.find(extra.row, extra.column);
                if (!cell || cell->kind != CellKind::Formula)
                    continue;
                Formula& formula = store.formulas[cell->payload.index];
                formula.resultKind = extra.kind;
                if (extra.kind == CellKind::Boolean)
                    formula.result.index = extra.text == "1" || extra.text == "true" ? 1 : 0;
                else
                    formula.result.index = store.addString(extra.text);
                continue;
            }
            if (extra.row < 0 || extra.column < 0 || sheet.find(extra.row, extra.column))
                continue;
            Cell cell;
            cell.row = static_cast<std::uint32_t>(extra.row);
            cell.column = static_cast<std::uint16_t>(extra.column);
            cell.kind = extra.kind;
            cell.payload.index = store.addString(extra.text);
            added.push_back(cell);
        }
        if (!added.empty()) {
            sheet.cells.insert(sheet.cells.end(), added.begin(), added.end());
            sheet.finish();
        }
    }
}

} // namespace tmpl
