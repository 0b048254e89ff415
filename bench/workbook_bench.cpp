// Loads a workbook, reads every cell's value as text, and reports what it read, the time taken and
// the peak memory:  korvex-workbook-bench FILE
//   cells=N numeric_sum=S
//   load_s=... read_s=... total_s=... peak_rss_mb=...

#include "template/workbook.h"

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
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvex-workbook-bench FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    tmpl::Workbook book;
    if (!book.load(QString::fromLocal8Bit(argv[1]))) {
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
    std::printf("cells=%lld numeric_sum=%.2Lf\n", cells, sum);
    std::printf("load_s=%.3f read_s=%.3f total_s=%.3f peak_rss_mb=%.1f\n", seconds(start, loaded),
                seconds(loaded, read), seconds(start, read), static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
