/*
 * Compares a return's figures with the workbooks they were read from and writes the user's
 * warnings. changedWorkbookProblem checks each distinct workbook once for existence, size and
 * SHA-256 against what was recorded when it was read, and stops at the first mismatch with a
 * refusal text. editedFiguresWarning names the boxes whose cell, or whose sheet, was edited in the
 * program and not saved, grouping the indirect cases sheet by sheet. Both return an empty string
 * when there is nothing to say.
 */
#include "returns/figure_links.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace returns {

namespace {

/// The SHA-256 of the file's bytes, lower-case hex; empty when it cannot be read.
QString fileSha256(const QString& path) {
    QFile file(path);
    // A file that cannot be read gives an empty hash, which never equals a recorded non-empty one,
    // so the caller treats the file as changed.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

// Closing instructions shared by both refusals in changedWorkbookProblem.
QString loadAgain() {
    return QStringLiteral("On the \"Templates\" tab press \"Load Spreadsheet\" and \"Re-calculate Values\", "
                          "then \"Load VAT\" again and check the figures before you submit.");
}

} // namespace

QString changedWorkbookProblem(const store::FigureLinks& links) {
    QStringList checked;
    for (const auto& link : links) {
        // Links without a recorded hash cannot be compared and are skipped. A workbook already
        // compared for an earlier box is not hashed again.
        if (!link || !link->source || link->source->fileSha256.isEmpty() ||
            checked.contains(link->workbookPath))
            continue;
        checked << link->workbookPath;
        const QString& path = link->workbookPath;
        const QFileInfo info(path);
        if (!info.isFile())
            return QStringLiteral(
                       "The VAT return was not sent: the workbook %1 its figures were read from is no "
                       "longer there. ")
                       .arg(path) +
                   loadAgain();
        // The size is compared first, so a file of a different size is judged changed without
        // being hashed.
        const bool same =
            info.size() == link->source->fileSize && fileSha256(path) == link->source->fileSha256;
        if (!same)
            return QStringLiteral(
                       "The VAT return was not sent: the workbook %1 has changed since its figures "
                       "were read, so they may no longer be the business's records. ")
                       .arg(path) +
                   loadAgain();
    }
    return QString();
}

QString editedFiguresWarning(const store::FigureLinks& links) {
    // A box read from a cell changed in the program is certainly not the saved figure; one elsewhere on
    // a sheet with changes may be, through its formula: those are named together, sheet by sheet.
    struct Group {
        QString sheet;
        QStringList edited;
        QStringList boxes;
        QStringList cells;
    };
    QStringList lines;
    std::vector<Group> groups;
    for (int box = 1; box <= 9; ++box) {
        const auto& link = links.at(std::size_t(box - 1));
        if (!link || !link->source || link->source->editedCells.isEmpty())
            continue;
        const store::BoxSource& source = *link->source;
        // When the box's own cell is among the edited ones, the change is certain. The box is
        // reported on its own line and left out of every group.
        if (source.editedCells.contains(source.cellAddress)) {
            lines << QStringLiteral("Box %1 (cell %2 on \"%3\") is not the workbook's figure as saved: that "
                                    "cell was changed in the program.")
                         .arg(box)
                         .arg(source.cellAddress, source.sheetName);
            continue;
        }
        // Boxes share a group only when both the sheet and the full list of edited cells match, so
        // that one sentence can name them all.
        auto group = std::find_if(groups.begin(), groups.end(), [&source](const Group& g) {
            return g.sheet == source.sheetName && g.edited == source.editedCells;
        });
        if (group == groups.end())
            group = groups.insert(groups.end(), Group{source.sheetName, source.editedCells, {}, {}});
        group->boxes << QString::number(box);
        group->cells << source.cellAddress;
    }
    // Joins items as prose: "a" alone, "a and b" for two, "a, b and c" for three.
    const auto list = [](const QStringList& items) {
        return items.size() == 1 ? items.first()
                                 : items.mid(0, items.size() - 1).join(QStringLiteral(", ")) +
                                       QStringLiteral(" and ") + items.last();
    };
    for (const Group& g : groups) {
        const bool one = g.boxes.size() == 1;
        const bool oneEdited = g.edited.size() == 1;
        // QString::arg takes at most nine strings at once, so %10 and %11 are filled by a second
        // call. Singular and plural wording follow the number of boxes and the number of edited
        // cells separately. For example, boxes 1 and 2 with the single edited cell C9 read "Boxes
        // 1 and 2 ... cell C9 ... was changed ... may use it".
        lines << QStringLiteral(
                     "%1 %2 (%3 %4 on \"%5\") may not be the workbook's %6 as saved: %7 %8 on that "
                     "sheet %9 changed in the program, and %10 may use %11.")
                     .arg(one ? QStringLiteral("Box") : QStringLiteral("Boxes"), list(g.boxes),
                          one ? QStringLiteral("cell") : QStringLiteral("cells"), list(g.cells), g.sheet,
                          one ? QStringLiteral("figure") : QStringLiteral("figures"),
                          oneEdited ? QStringLiteral("cell") : QStringLiteral("cells"), list(g.edited),
                          oneEdited ? QStringLiteral("was") : QStringLiteral("were"))
                     .arg(one ? QStringLiteral("its formula") : QStringLiteral("their formulas"),
                          oneEdited ? QStringLiteral("it") : QStringLiteral("them"));
    }
    if (lines.isEmpty())
        return QString();
    // The closing advice is added once, after every box line.
    return lines.join(QLatin1Char('\n')) +
           QStringLiteral("\nThe records of a return must reach the tax authority without retyping: save the "
                          "change in the workbook itself, then load it again, unless you are sure.");
}

} // namespace returns
