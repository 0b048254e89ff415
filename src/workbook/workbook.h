#pragma once

#include "workbook/book.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace workbook {

struct ReadResult;

/// What a cell holds, as the view and the readers need to tell it.
enum class CellKind : std::uint8_t { Number, Text, Boolean, Error, Date, Formula };

/// The workbook engine's book: the cell store, its readers and the recalculation.
class Workbook final : public Book {
public:
    Workbook();
    ~Workbook();
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    /// Where a workbook is read: in a child process, so that a file that crashes or exhausts a reader
    /// reads as a damaged file (what the program does), or in this process (fuzzing, measuring).
    enum class Isolation { ChildProcess, InProcess };

    bool load(const QString& path) override { return load(path, Isolation::ChildProcess); }
    /// As load(path), read where isolation says.
    bool load(const QString& path, Isolation isolation);
    /// As load(), from the file's bytes; path names the file in messages and tells CSV by its extension.
    bool loadBytes(const QByteArray& bytes, const QString& path,
                   Isolation isolation = Isolation::ChildProcess);
    void clear() override;
    QString error() const override { return m_error; }
    Failure failure() const override { return m_failure; }
    bool isLoaded() const override;
    int sheetCount() const override;
    QString sheetName(int sheet) const override;
    int activeSheet() const override;
    void setActiveSheet(int sheet) override;
    UsedRange usedRange(int sheet) const override;
    bool hasCell(int sheet, int row, int column) const override;
    QString valueText(int sheet, int row, int column) const override;
    std::optional<double> number(int sheet, int row, int column) const override;
    QString editText(int sheet, int row, int column) const override;
    bool setCellText(int sheet, int row, int column, const QString& text) override;
    Source source() const override { return m_source; }
    std::vector<std::pair<int, int>> editedCells(int sheet) const override;

    /// Cells holding anything, over all sheets.
    std::size_t cellCount() const;

    /// Calls visit(sheet, row, column) for every cell, sheet by sheet, row by row.
    template <typename Visit> void forEachCell(Visit&& visit) const;

    struct Store;

private:
    /// `meanwhile`, when given, runs in this process while a reading child parses the bytes.
    bool loadView(std::string_view bytes, const QString& path, Isolation isolation,
                  const std::function<void()>& meanwhile = {});
    bool fail(const ReadResult& why);
    void forEachCellImpl(void (*visit)(void*, int, int, int), void* context) const;

    std::unique_ptr<Store> m_store;
    QString m_error;
    Failure m_failure = Failure::None;
    Source m_source;
    /// (sheet, row, column) of every cell set since the workbook was read, in the order first set.
    std::vector<std::tuple<int, int, int>> m_edited;
};

template <typename Visit> void Workbook::forEachCell(Visit&& visit) const {
    forEachCellImpl(
        [](void* context, int sheet, int row, int column) {
            (*static_cast<std::remove_reference_t<Visit>*>(context))(sheet, row, column);
        },
        &visit);
}

/// Plain decimal text of a number: up to 15 significant digits, no exponent, no trailing zeros.
QString plainNumberText(double value);

} // namespace workbook
