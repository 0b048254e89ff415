// Prints everything a workbook read gives, one line a cell, so that two readers (or two versions of one)
// can be compared with diff:  korvex-workbook-dump FILE
//   sheets=N active=A
//   sheet S name="..." used=ROWSxCOLUMNS cells=N
//   S,R,C kind=K value="..." edit="..." number=... [formula="..."]
// The value and edit texts are what the program shows (Workbook::valueText / editText); the kind, the
// number's exact bits and a formula's stored text come from the cell store the same reader fills (format
// told by the extension). Turning a stored formula into its edit text takes milliseconds, so a workbook
// of more than 10,000 formulas shows only the stored text.

#include "workbook/workbook.h"
#include "workbook/workbook_import.h"
#include "workbook/workbook_store.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <string>

namespace {

const char* kindName(workbook::CellKind kind) {
    switch (kind) {
    case workbook::CellKind::Number:
        return "number";
    case workbook::CellKind::Text:
        return "text";
    case workbook::CellKind::Boolean:
        return "boolean";
    case workbook::CellKind::Error:
        return "error";
    case workbook::CellKind::Date:
        return "date";
    case workbook::CellKind::Formula:
        return "formula";
    }
    return "?";
}

/// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string quoted(const QString& text) {
    std::string out = "\"";
    for (const char c : text.toStdString()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvex-workbook-dump FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    workbook::Workbook book;
    if (!book.load(path)) {
        std::printf("error=%s\n", quoted(book.error()).c_str());
        return 1;
    }

    // The same file into a store of its own, for each cell's kind.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray bytes = file.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    const workbook::FileFormat format = suffix == QLatin1String("ods")   ? workbook::FileFormat::Ods
                                        : suffix == QLatin1String("csv") ? workbook::FileFormat::Csv
                                                                         : workbook::FileFormat::Xlsx;
    workbook::Workbook::Store store;
    workbook::importWorkbook(
        store, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), format);

    std::printf("sheets=%d active=%d cells=%zu\n", book.sheetCount(), book.activeSheet(), book.cellCount());
    for (int s = 0; s < book.sheetCount(); ++s) {
        const workbook::UsedRange used = book.usedRange(s);
        std::printf("sheet %d name=%s used=%dx%d\n", s, quoted(book.sheetName(s)).c_str(), used.rows,
                    used.columns);
    }
    const bool editFormulas = store.formulas.size() <= 10'000;
    book.forEachCell([&](int s, int r, int c) {
        const workbook::Cell* cell = store.sheets[static_cast<std::size_t>(s)].find(r, c);
        std::string kind = cell ? kindName(cell->kind) : "missing";
        std::string formula;
        if (cell && cell->kind == workbook::CellKind::Formula) {
            const workbook::Formula& f = store.formulas[cell->payload.index];
            kind += std::string("/") + kindName(f.resultKind);
            const workbook::Formula* text = store.textOf(store.sheets[static_cast<std::size_t>(s)], f);
            formula = " formula=" +
                      quoted(QString::fromStdString(std::string(text ? store.string(text->text) : "?")));
        }
        const std::optional<double> number = book.number(s, r, c);
        char numberText[40] = "-";
        if (number)
            std::snprintf(numberText, sizeof numberText, "%.17g", *number);
        const QString edit = formula.empty() || editFormulas ? book.editText(s, r, c) : QStringLiteral("-");
        std::printf("%d,%d,%d kind=%s value=%s edit=%s number=%s%s\n", s, r, c, kind.c_str(),
                    quoted(book.valueText(s, r, c)).c_str(), quoted(edit).c_str(), numberText,
                    formula.c_str());
    });
    return 0;
}
