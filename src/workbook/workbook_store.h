#pragma once

// The workbook's own cell store, shared by the reader, the recalculation and the queries.

#include "workbook/large_pages.h"
#include "workbook/workbook.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace workbook {

/// A vector whose large arrays live in large pages (see large_pages.h).
template <typename T> using LargeVector = std::vector<T, LargePageAllocator<T>>;

/// One cell: 16 bytes, so a million cells stay small.
struct Cell {
    std::uint32_t row = 0;
    std::uint16_t column = 0;
    CellKind kind = CellKind::Number;
    std::uint8_t unused = 0;
    /// Number and Date: the number; Text and Error: a string index; Boolean: 0 or 1; Formula: the
    /// index of the formula.
    union Payload {
        double number;
        std::uint32_t index;
    } payload{0.0};

    std::uint64_t key() const { return (std::uint64_t{row} << 16) | column; }
};
static_assert(sizeof(Cell) == 16);

inline std::uint64_t cellKey(std::uint32_t row, std::uint32_t column) {
    return (std::uint64_t{row} << 16) | column;
}

/// Formula grammar of the file the formula came from.
enum class Grammar : std::uint8_t { Excel, OpenFormula };

/// A formula's text (or the shared formula it repeats) and its cached result.
struct Formula {
    static constexpr std::uint32_t None = 0xFFFFFFFFu;
    std::uint32_t text = None;   ///< string index of the formula text without "="; None for a shared child
    std::uint32_t shared = None; ///< shared formula group, None when not shared
    Grammar grammar = Grammar::Excel;
    /// The cached result: Number, Text, Boolean, Error, or Formula meaning none (an empty result).
    CellKind resultKind = CellKind::Formula;
    Cell::Payload result{0.0};
};

struct Sheet {
    std::string name;
    LargeVector<Cell> cells; ///< sorted by row, then column, once loaded
    UsedRange used;
    /// Shared formula group to the formula holding its text.
    std::unordered_map<std::uint32_t, std::uint32_t> sharedMasters;
    /// Cell formats other than the default, while reading: place and format index.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> formats;

    const Cell* find(int row, int column) const;
    Cell* find(int row, int column);
    /// Sorts the cells (a later cell at the same position replaces an earlier one) and measures the used
    /// range.
    void finish();

private:
    /// Where find() found a cell last: only a hint, checked before it is used.
    mutable std::size_t m_lastFound = 0;
};

/// A formula cell's reference to a cell or range, in absolute positions.
struct Reference {
    std::uint32_t sheet = 0; ///< the formula cell's place
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    int firstSheet = 0, firstRow = 0, firstColumn = 0;
    int lastSheet = 0, lastRow = 0, lastColumn = 0;
};

struct Workbook::Store {
    std::vector<Sheet> sheets;
    /// What each formula refers to, gathered at the first edit (never at load).
    LargeVector<Reference> references;
    bool referencesBuilt = false;
    LargeVector<Formula> formulas;
    std::deque<std::string> strings;
    std::unordered_map<std::string_view, std::uint32_t> stringIndex;
    int active = 0;
    std::size_t cellCount = 0;

    std::uint32_t addString(std::string_view text);
    /// Another string at this index without looking for an equal one (shared string tables).
    std::uint32_t appendString(std::string_view text);
    const std::string& string(std::uint32_t index) const { return strings[index]; }

    /// The formula's text, following a shared child to its group's master.
    const Formula* textOf(const Sheet& sheet, const Formula& formula) const;
};

} // namespace workbook
