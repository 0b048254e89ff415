#pragma once

// One workbook fuzz target: the bytes as a file of the given name, read in this process (where a
// fault is seen, not only reported as a damaged file), then every cell queried and, in a workbook with
// formulas, one edit made, which compiles every formula of the workbook.

#include "workbook/workbook.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

inline void readWorkbook(const std::uint8_t* data, std::size_t size, const char* name,
                         workbook::Workbook::Isolation isolation) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    workbook::Workbook book;
    if (!book.loadBytes(bytes, QString::fromLatin1(name), isolation)) {
        // A failure is a message of the program's own, with nothing of the workbook left.
        if (book.error().isEmpty() || book.isLoaded() || book.cellCount() != 0)
            __builtin_trap();
        return;
    }
    std::size_t cells = 0;
    bool formulas = false;
    book.forEachCell([&](int sheet, int row, int column) {
        ++cells;
        const QString edit = book.editText(sheet, row, column);
        formulas =
            formulas || (edit.startsWith(QLatin1Char('=')) && edit != book.valueText(sheet, row, column));
        (void)book.number(sheet, row, column);
    });
    if (cells != book.cellCount())
        __builtin_trap();
    for (int sheet = 0; sheet < book.sheetCount(); ++sheet)
        (void)book.usedRange(sheet);
    // The first edit compiles every formula the file holds. It costs a good part of a second under the
    // sanitizers, so only a workbook with formulas is edited: without them the edit reaches no text
    // from the file.
    if (!formulas)
        return;
    book.setCellText(0, 0, 0, QStringLiteral("1"));
    book.forEachCell([&](int sheet, int row, int column) { (void)book.valueText(sheet, row, column); });
}

} // namespace fuzz

/// Each workbook target defines both: the fuzzer's entry, in this process, and the same read in a
/// child process, for replaying crashes that only a child survives until their reader is mended.
#define KORVEX_WORKBOOK_FUZZ_TARGET(name)                                                                    \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {                      \
        fuzz::readWorkbook(data, size, name, workbook::Workbook::Isolation::InProcess);                      \
        return 0;                                                                                            \
    }                                                                                                        \
    extern "C" int KorvexFuzzIsolated(const std::uint8_t* data, std::size_t size) {                          \
        fuzz::readWorkbook(data, size, name, workbook::Workbook::Isolation::ChildProcess);                   \
        return 0;                                                                                            \
    }
