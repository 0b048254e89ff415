// Edits a loaded workbook as a person types into the sheet view and reports how long each edit
// (the cell set and the formulas it reaches recalculated) took:
//   korvex-edit-bench FILE [TEXT...]
// Each text goes into the first row, right of the first sheet's used range and of column ZZ; without
// texts a number (the first edit also learns what every formula refers to) and then a set of
// whole-column and whole-row sums is typed. Prints one line per edit: the text, the wall
// seconds, the processor seconds (user + system; steadier than wall time on a busy machine) and the
// value the cell shows.

#include "workbook/workbook.h"

#include <QString>
#include <QStringList>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

/// The processor time this process has taken, in seconds.
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvex-edit-bench FILE [TEXT...]\n");
        return 2;
    }
    workbook::Workbook book;
    if (!book.load(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "%s\n", qPrintable(book.error()));
        return 1;
    }
    QStringList texts;
    for (int i = 2; i < argc; ++i)
        texts << QString::fromLocal8Bit(argv[i]);
    if (texts.isEmpty())
        texts = {QStringLiteral("1"),
                 QStringLiteral("=SUM(B:Z)"),
                 QStringLiteral("=SUM(B:AZ)"),
                 QStringLiteral("=SUM(B:ZZ)"),
                 QStringLiteral("=SUM(A:Z)"),
                 QStringLiteral("=SUM(5:5)"),
                 QStringLiteral("=SUM(B1:H125000)")};
    const workbook::UsedRange used = book.usedRange(0);
    std::printf("cells=%zu used rows=%d columns=%d\n", book.cellCount(), used.rows, used.columns);
    // Right of every column the sums cover, so that none reads itself.
    const int column = std::max(used.columns + 1, 1000);
    for (const QString& text : texts) {
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = processorSeconds();
        const bool set = book.setCellText(0, 0, column, text);
        const double cpu = processorSeconds() - cpuStart;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-20s %8.3f s  cpu %7.3f s  %s\n", qPrintable(text), seconds, cpu,
                    set ? qPrintable(book.valueText(0, 0, column)) : "(not set)");
        std::fflush(stdout);
    }
    return 0;
}
