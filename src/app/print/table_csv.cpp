/*
 * Turns a table view into CSV bytes and saves them. tableCsv takes the visible columns in their
 * on-screen order, writes a title line and then one line per model row, and passes each cell
 * through cellText and field. writeTableCsv writes the result through QSaveFile.
 */
#include "app/print/table_csv.h"

#include <QDate>
#include <QHeaderView>
#include <QSaveFile>
#include <QTableView>

#include <stdexcept>
#include <vector>

namespace app {

namespace {

QString cellText(const QVariant& edit, const QVariant& shown) {
    // The edit value is used when the model gives a non-null one; otherwise the displayed text is
    // used.
    const QVariant& value = edit.isValid() && !edit.isNull() ? edit : shown;
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(Qt::ISODate);
    return value.toString();
}

bool isNumber(const QString& text) {
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

QString field(QString text) {
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    // Besides = + - @, a leading tab or carriage return also gets the apostrophe. Numbers are left
    // alone: "-12.50" stays as it is, while "-abc" becomes "'-abc".
    if (!text.isEmpty() && formulaStarts.contains(text.front()) && !isNumber(text))
        text.prepend(QLatin1Char('\''));
    // Spaces at either end force quotes, so a spreadsheet keeps them.
    const bool quoted = text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
                        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
                        (!text.isEmpty() && (text.front().isSpace() || text.back().isSpace()));
    if (!quoted)
        return text;
    // Inner quotes are doubled: a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QByteArray tableCsv(const QTableView& grid) {
    const QAbstractItemModel* model = grid.model();
    if (!model)
        return {};
    const QHeaderView* header = grid.horizontalHeader();
    std::vector<int> columns;
    // The loop runs over visual positions and maps each to its logical column, so moved columns
    // come out in the order shown.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (!grid.isColumnHidden(logical))
            columns.push_back(logical);
    }
    QStringList lines;
    QStringList titles;
    for (const int c : columns)
        titles << field(model->headerData(c, Qt::Horizontal).toString().trimmed());
    lines << titles.join(QLatin1Char(','));
    // Rows come in the order of the view's own model, so a sort or filter proxy set on the grid is
    // what gets written.
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (const int c : columns) {
            const QModelIndex index = model->index(r, c);
            cells << field(cellText(index.data(Qt::EditRole), index.data(Qt::DisplayRole)));
        }
        lines << cells.join(QLatin1Char(','));
    }
    // The byte-order mark goes first, and the last line also ends with CR LF.
    return QByteArrayLiteral("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() +
           QByteArrayLiteral("\r\n");
}

void writeTableCsv(const QTableView& grid, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("The list could not be written to %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
    file.write(tableCsv(grid));
    // Until commit succeeds, the file already at the path is left untouched.
    if (!file.commit())
        throw std::runtime_error(QStringLiteral("The list could not be saved as %1: %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}

} // namespace app
