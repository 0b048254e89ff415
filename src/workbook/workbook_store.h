#pragma once

// The workbook's own cell store, shared by the reader, the recalculation and the queries.

#include "workbook/large_pages.h"
#include "workbook/workbook.h"

#include <cstdint>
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
    /// Padding made explicit, so that the array of formulas is handed from the reading child to the
    /// program whole, with nothing undefined in it.
    std::uint8_t unused[6] = {};
    Cell::Payload result{0.0};
};
static_assert(sizeof(Formula) == 24);

/// Every text of a workbook, one after another in one array; a text's index names it. Each as a string
/// of its own, the 250,000 formula texts of a million-cell sheet took as many allocations in the
/// reading child, and again in the program that takes its result.
class StringPool {
public:
    std::uint32_t append(std::string_view text) {
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
        m_ends.push_back(m_bytes.size());
        return static_cast<std::uint32_t>(m_ends.size() - 1);
    }
    std::string_view operator[](std::uint32_t index) const {
        const std::uint64_t begin = index == 0 ? 0 : m_ends[index - 1];
        return {m_bytes.data() + begin, static_cast<std::size_t>(m_ends[index] - begin)};
    }
    std::size_t size() const { return m_ends.size(); }
    const LargeVector<char>& bytes() const { return m_bytes; }
    const LargeVector<std::uint64_t>& ends() const { return m_ends; }
    /// Takes the arrays of another pool (a store handed over by the reading child); false, with the
    /// pool left empty, unless the ends rise within the bytes.
    bool adopt(LargeVector<char> bytes, LargeVector<std::uint64_t> ends) {
        std::uint64_t previous = 0;
        bool rising = true;
        for (const std::uint64_t end : ends) {
            rising &= end >= previous;
            previous = end;
        }
        if (!rising || previous > bytes.size())
            return false;
        m_bytes = std::move(bytes);
        m_ends = std::move(ends);
        return true;
    }

private:
    LargeVector<char> m_bytes;
    LargeVector<std::uint64_t> m_ends; ///< where each text ends in m_bytes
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
    StringPool strings;
    /// The texts addString() gave, by their hash, so that it gives an equal text the same index.
    std::unordered_multimap<std::size_t, std::uint32_t> stringIndex;
    int active = 0;
    std::size_t cellCount = 0;

    std::uint32_t addString(std::string_view text);
    /// Another string at this index without looking for an equal one (shared string tables).
    std::uint32_t appendString(std::string_view text) { return strings.append(text); }
    std::string_view string(std::uint32_t index) const { return strings[index]; }

    /// The formula's text, following a shared child to its group's master.
    const Formula* textOf(const Sheet& sheet, const Formula& formula) const;
};

} // namespace workbook
