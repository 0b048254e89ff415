#pragma once

// Reading a workbook file's bytes into the cell store: in this process, or in a child process whose
// death (a crash or an abort in a third-party parser, memory or time running out) reads as a damaged
// file instead of ending the program.

#include "workbook/workbook.h"
#include "workbook/workbook_store.h"

#include <functional>
#include <string_view>

namespace workbook {

/// Why a read failed, for a person to read; no error after a successful read.
struct ReadResult {
    QString error;
    Workbook::Failure failure = Workbook::Failure::None;
};

/// Reads the bytes of the file at path (the path names it in messages and tells CSV by its extension)
/// into an empty store, in this process. Never throws; on failure the store may hold a part.
ReadResult readWorkbook(Workbook::Store& store, std::string_view bytes, const QString& path);

/// As readWorkbook(), but in a child process that hands the store back through a shared file (a memfd);
/// the child's death, a limit it reaches, its lateness or a result that does not check is a failure.
/// `meanwhile`, when given, runs in this process while the child reads (not in the child).
ReadResult readWorkbookInChild(Workbook::Store& store, std::string_view bytes, const QString& path,
                               const std::function<void()>& meanwhile = {});

/// Called in the child before it reads (tests make the child die there); null for none.
void setReaderChildHook(void (*hook)());
/// The child's processor time and the parent's wait, in seconds (tests shorten them); 0 restores
/// ChildCpuSeconds and ChildWaitSeconds.
void setReaderChildTimes(int cpuSeconds, int waitSeconds);

/// What a child may take: address space beyond what it starts with (and as much for the result it
/// writes), processor time, and the time the parent waits for its result.
constexpr unsigned long long ChildMemoryBytes = 2ULL * 1024 * 1024 * 1024;
constexpr int ChildCpuSeconds = 60;
constexpr int ChildWaitSeconds = 90;

} // namespace workbook
