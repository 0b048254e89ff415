// Loads a workbook, reads every cell's value as text, and reports what it read, the time taken and
// the peak memory:  korvex-workbook-bench [--in-process] FILE
//   cells=N numeric_sum=S
//   load_s=... read_s=... total_s=... peak_rss_mb=... child_peak_rss_mb=...
// The workbook is read as the program reads it, in a child process (whose peak is child_peak_rss_mb),
// or with --in-process in this one. A file that cannot be read prints the reason and exits with 1.

#include "workbook/workbook.h"

#include <QString>

#include <sys/resource.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

double seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

/// Whether the text is a plain number: optional minus, digits, at most one point.
bool plainNumber(const QString& text, double& value) {
    const QByteArray latin = text.toLatin1();
    if (latin.isEmpty())
        return false;
    const char* begin = latin.constData();
    const char* end = begin + latin.size();
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::fixed);
    return ec == std::errc() && ptr == end;
}

} // namespace

int main(int argc, char** argv) {
    const bool inProcess = argc == 3 && std::string(argv[1]) == "--in-process";
    if (argc != 2 && !inProcess) {
        std::fprintf(stderr, "usage: korvex-workbook-bench [--in-process] FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    workbook::Workbook book;
    if (!book.load(QString::fromLocal8Bit(argv[argc - 1]),
                   inProcess ? workbook::Workbook::Isolation::InProcess
                             : workbook::Workbook::Isolation::ChildProcess)) {
        std::fprintf(stderr, "%s\n", qPrintable(book.error()));
        return 1;
    }
    const auto loaded = std::chrono::steady_clock::now();
    long long cells = 0;
    long double sum = 0;
    book.forEachCell([&](int sheet, int row, int column) {
        const QString text = book.valueText(sheet, row, column);
        if (text.isEmpty())
            return;
        ++cells;
        double value = 0;
        if (plainNumber(text, value))
            sum += value;
    });
    const auto read = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    std::printf("cells=%lld numeric_sum=%.2Lf\n", cells, sum);
    std::printf("load_s=%.3f read_s=%.3f total_s=%.3f peak_rss_mb=%.1f child_peak_rss_mb=%.1f\n",
                seconds(start, loaded), seconds(loaded, read), seconds(start, read),
                static_cast<double>(usage.ru_maxrss) / 1024.0,
                static_cast<double>(children.ru_maxrss) / 1024.0);
    return 0;
}
