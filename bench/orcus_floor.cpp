// orcus's xlsx reader alone: the file read through an import interface that keeps nothing, so that
// what remains is orcus's own unzipping and parsing, the least that reading through orcus costs.
//   korvex-orcus-floor FILE
//   cells=N (values and formulas orcus handed over)

#include "workbook/workbook_import.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/spreadsheet/import_interface.hpp>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace ss = orcus::spreadsheet;
namespace iface = orcus::spreadsheet::iface;

// Counts every cell value and committed formula that orcus hands over, across all sheets; main
// prints it once reading ends.
long long handed = 0;

// Discards everything about a formula and counts one only when it is committed. Each sheet owns
// one instance that orcus reuses for every formula on that sheet.
class Formula final : public iface::import_formula {
public:
    void set_position(ss::row_t, ss::col_t) override {}
    void set_formula(ss::formula_grammar_t, std::string_view) override {}
    void set_shared_formula_index(std::size_t) override {}
    void set_result_string(std::string_view) override {}
    void set_result_value(double) override {}
    void set_result_bool(bool) override {}
    void set_result_empty() override {}
    void commit() override { ++handed; }
};

// Each value setter counts one cell, while formats and fill_down_cells are ignored and not
// counted. The reported size is the full xlsx grid of 1,048,576 rows by 16,384 columns.
class Sheet final : public iface::import_sheet {
public:
    iface::import_formula* get_formula() override { return &m_formula; }
    void set_auto(ss::row_t, ss::col_t, std::string_view) override { ++handed; }
    void set_string(ss::row_t, ss::col_t, ss::string_id_t) override { ++handed; }
    void set_value(ss::row_t, ss::col_t, double) override { ++handed; }
    void set_bool(ss::row_t, ss::col_t, bool) override { ++handed; }
    void set_date_time(ss::row_t, ss::col_t, int, int, int, int, int, double) override { ++handed; }
    void set_format(ss::row_t, ss::col_t, std::size_t) override {}
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, std::size_t) override {}
    void fill_down_cells(ss::row_t, ss::col_t, ss::row_t) override {}
    ss::range_size_t get_sheet_size() const override { return {1'048'576, 16'384}; }

private:
    Formula m_formula;
};

// Keeps no text. Every append, add and commit_segments call returns the next index, so repeated
// texts get distinct ids.
class Strings final : public iface::import_shared_strings {
public:
    std::size_t append(std::string_view) override { return m_count++; }
    std::size_t add(std::string_view) override { return m_count++; }
    void set_segment_font(std::size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t,
                                ss::color_elem_t) override {}
    void append_segment(std::string_view) override {}
    std::size_t commit_segments() override { return m_count++; }

private:
    std::size_t m_count = 0;
};

/// Cell addresses read as the program reads them.
class Resolver final : public iface::import_reference_resolver {
public:
    // Reads the address with the program's own parser and always answers sheet 0.
    ss::src_address_t resolve_address(std::string_view address) override {
        int row = 0;
        int column = 0;
        workbook::parseCellAddress(address, row, column);
        return {0, row, column};
    }
    // Answers a range of one cell, at the address read from the start of the text.
    ss::src_range_t resolve_range(std::string_view range) override {
        const ss::src_address_t a = resolve_address(range);
        return {a, a};
    }
};

// Owns every sheet and records each name at the same index, so lookups by name and by index find
// the same sheet. An unknown name or an out-of-range index gives nullptr.
class Factory final : public iface::import_factory {
public:
    iface::import_shared_strings* get_shared_strings() override { return &m_strings; }
    iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &m_resolver;
    }
    iface::import_sheet* append_sheet(ss::sheet_t, std::string_view name) override {
        m_sheets.push_back(std::make_unique<Sheet>());
        m_names.emplace_back(name);
        return m_sheets.back().get();
    }
    iface::import_sheet* get_sheet(std::string_view name) override {
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            if (m_names[i] == name)
                return m_sheets[i].get();
        }
        return nullptr;
    }
    iface::import_sheet* get_sheet(ss::sheet_t index) override {
        return index >= 0 && static_cast<std::size_t>(index) < m_sheets.size()
                   ? m_sheets[static_cast<std::size_t>(index)].get()
                   : nullptr;
    }
    void finalize() override {}

private:
    Strings m_strings;
    Resolver m_resolver;
    std::vector<std::unique_ptr<Sheet>> m_sheets;
    std::vector<std::string> m_names;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvex-orcus-floor FILE\n");
        return 2;
    }
    // The whole file is read into memory first, so read_stream parses from memory and its work
    // excludes the disk read.
    std::ifstream in(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Factory factory;
    orcus::orcus_xlsx reader(&factory);
    reader.read_stream(bytes);
    std::printf("cells=%lld\n", handed);
    return 0;
}
