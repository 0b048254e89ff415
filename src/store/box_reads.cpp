/*
 * Keeps the spreadsheet readings behind VAT boxes 1 to 9: per company in vat_box_reads with an
 * optional source row in vat_box_sources, and as copies attached to an owner and reference in
 * vat_figure_links. Absent values are stored as NULL doubles and moments as UTC ISO text. Both
 * read queries select the shared columns in the same order from column 1, so readingAt rebuilds a
 * BoxRead from either. BoxReads::record and forget run their statements inside m_db.inTransaction,
 * while storeFigureLinks opens no transaction of its own.
 */
#include "store/box_reads.h"

#include "core/busy.h"

#include <QSqlQuery>

namespace store {

namespace {

// Example: 13:05:07.250 local at UTC+1 is stored as "…T12:05:07.250Z". An invalid moment becomes
// an empty string, which reads back as an invalid QDateTime.
QString moment(const QDateTime& when) {
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

/// A reading from the columns both its tables hold, in this order from column 1 on: file, sheet, row,
/// column, value, moment read, whether a source is kept, then the source's size, modification time,
/// SHA-256, sheet name, cell, formula and edited cells (separated by blanks).
BoxRead readingAt(const QSqlQuery& q) {
    BoxRead read;
    read.workbookPath = q.value(1).toString();
    read.cell = {q.value(2).toLongLong(), q.value(3).toLongLong(), q.value(4).toLongLong()};
    if (!q.value(5).isNull())
        read.value = q.value(5).toDouble();
    // Parsed with milliseconds and turned to UTC, the form moment wrote.
    read.readAt = QDateTime::fromString(q.value(6).toString(), Qt::ISODateWithMs).toUTC();
    // Column 7 is 0 when there is no source. The source columns are then ignored and the reading
    // has no source.
    if (q.value(7).toInt() != 0) {
        BoxSource source;
        source.fileSize = q.value(8).toLongLong();
        source.fileModified = QDateTime::fromString(q.value(9).toString(), Qt::ISODateWithMs).toUTC();
        source.fileSha256 = q.value(10).toString();
        source.sheetName = q.value(11).toString();
        source.cellAddress = q.value(12).toString();
        source.formula = q.value(13).toString();
        // SkipEmptyParts turns an empty stored string into an empty list rather than one empty
        // cell name.
        source.editedCells = q.value(14).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        read.source = std::move(source);
    }
    return read;
}

} // namespace

// Example: sheet 2, row 14, column 3 gives "sheet 2, row 14, column 3", with the numbers as
// stored.
QString boxCellText(const BoxCell& cell) {
    return QStringLiteral("sheet %1, row %2, column %3").arg(cell.sheet).arg(cell.row).arg(cell.column);
}

// `held` is the cell's text. When it is empty, the cell is reported as empty rather than as
// holding a non-number.
QString unreadableBoxText(int box, const BoxCell& cell, const QString& held) {
    if (held.isEmpty())
        return QStringLiteral("Box %1 cannot be read: %2 of the workbook is empty.")
            .arg(box)
            .arg(boxCellText(cell));
    return QStringLiteral("Box %1 cannot be read: %2 of the workbook holds \"%3\", which is not a number.")
        .arg(box)
        .arg(boxCellText(cell), held);
}

// Each reading replaces the company's earlier row for that box wherever insert or replace meets a
// unique-key conflict in vat_box_reads. The held text is cut to HeldWidth characters.
void BoxReads::record(qint64 company, const std::vector<std::pair<int, BoxRead>>& reads) {
    core::BusyScope busy; // the transaction's begin and commit too
    m_db.inTransaction([&] {
        for (const auto& [box, read] : reads) {
            // A missing value is bound as a null QVariant of type double, so the column receives
            // NULL.
            const QVariant value =
                read.value ? QVariant(*read.value) : QVariant(QMetaType(QMetaType::Double));
            m_db.run(
                QStringLiteral("insert or replace into vat_box_reads (vb_user, vb_box, vb_file, vb_sheet, "
                               "vb_row, vb_col, vb_value, vb_held, vb_read) values (?, ?, ?, ?, ?, ?, ?, "
                               "?, ?)"),
                {company, box, read.workbookPath, read.cell.sheet, read.cell.row, read.cell.column, value,
                 read.held.left(HeldWidth), moment(read.readAt)});
            // The source is replaced with the reading: a reading without one leaves none behind.
            m_db.run(QStringLiteral("delete from vat_box_sources where vk_user = ? and vk_box = ?"),
                     {company, box});
            if (!read.source)
                continue;
            const BoxSource& source = *read.source;
            m_db.run(QStringLiteral("insert into vat_box_sources (vk_user, vk_box, vk_size, vk_modified, "
                                    "vk_sha256, vk_sheet_name, vk_cell, vk_formula, vk_edited) values (?, ?, "
                                    "?, ?, ?, ?, ?, ?, ?)"),
                     {company, box, source.fileSize, moment(source.fileModified), source.fileSha256,
                      source.sheetName, source.cellAddress, source.formula,
                      source.editedCells.join(QLatin1Char(' '))});
        }
    });
}

// Index 0 holds box 1, and boxes never read stay empty. The left join makes column 7 false and the
// source columns NULL for a reading with no source row.
std::array<std::optional<BoxRead>, 9> BoxReads::of(qint64 company) const {
    std::array<std::optional<BoxRead>, 9> out;
    QSqlQuery q = m_db.run(
        QStringLiteral("select vb_box, vb_file, vb_sheet, vb_row, vb_col, vb_value, vb_read, "
                       "vk_uniq is not null, vk_size, vk_modified, vk_sha256, vk_sheet_name, vk_cell, "
                       "vk_formula, vk_edited, vb_held from vat_box_reads left join vat_box_sources "
                       "on vk_user = vb_user and vk_box = vb_box where vb_user = ?"),
        {company});
    while (q.next()) {
        const int box = q.value(0).toInt();
        if (box < 1 || box > 9)
            continue;
        BoxRead read = readingAt(q);
        // vb_held is selected last, at column 15, so the columns up to 14 match readingAt's
        // layout, which vat_figure_links shares without held text.
        read.held = q.value(15).toString();
        out.at(std::size_t(box - 1)) = std::move(read);
    }
    return out;
}

// Clears both tables for the company inside one m_db.inTransaction call.
void BoxReads::forget(qint64 company) {
    core::BusyScope busy;
    m_db.inTransaction([&] {
        m_db.run(QStringLiteral("delete from vat_box_reads where vb_user = ?"), {company});
        m_db.run(QStringLiteral("delete from vat_box_sources where vk_user = ?"), {company});
    });
}

namespace {

// Any owner other than PendingReturn is written as "S".
QString ownerCode(LinkOwner owner) {
    return owner == LinkOwner::PendingReturn ? QStringLiteral("P") : QStringLiteral("S");
}

} // namespace

// Deleting first, then inserting one row per present box, makes the stored rows match `links`. A
// box without a reading leaves no row.
void storeFigureLinks(Database& db, LinkOwner owner, qint64 reference, const FigureLinks& links) {
    db.run(QStringLiteral("delete from vat_figure_links where vf_owner = ? and vf_ref = ?"),
           {ownerCode(owner), reference});
    for (int box = 1; box <= 9; ++box) {
        const std::optional<BoxRead>& read = links.at(std::size_t(box - 1));
        if (!read)
            continue;
        // A reading without a source still fills the source columns from an empty BoxSource.
        // vf_sourced 0 tells readingAt to ignore them.
        const BoxSource source = read->source.value_or(BoxSource{});
        const QVariant value = read->value ? QVariant(*read->value) : QVariant(QMetaType(QMetaType::Double));
        db.run(QStringLiteral(
                   "insert into vat_figure_links (vf_owner, vf_ref, vf_box, vf_file, vf_sheet, vf_row, "
                   "vf_col, vf_value, vf_read, vf_sourced, vf_size, vf_modified, vf_sha256, "
                   "vf_sheet_name, vf_cell, vf_formula, vf_edited) values (?, ?, ?, ?, ?, ?, ?, ?, ?, "
                   "?, ?, ?, ?, ?, ?, ?, ?)"),
               {ownerCode(owner), reference, box, read->workbookPath, read->cell.sheet, read->cell.row,
                read->cell.column, value, moment(read->readAt), read->source.has_value() ? 1 : 0,
                source.fileSize, moment(source.fileModified), source.fileSha256, source.sheetName,
                source.cellAddress, source.formula, source.editedCells.join(QLatin1Char(' '))});
    }
}

// All nine boxes stay empty when the owner has no rows, and links come back without held text.
FigureLinks figureLinks(Database& db, LinkOwner owner, qint64 reference) {
    FigureLinks out;
    QSqlQuery q =
        db.run(QStringLiteral("select vf_box, vf_file, vf_sheet, vf_row, vf_col, vf_value, vf_read, "
                              "vf_sourced, vf_size, vf_modified, vf_sha256, vf_sheet_name, vf_cell, "
                              "vf_formula, vf_edited from vat_figure_links where vf_owner = ? and "
                              "vf_ref = ?"),
               {ownerCode(owner), reference});
    while (q.next()) {
        const int box = q.value(0).toInt();
        if (box < 1 || box > 9)
            continue;
        out.at(std::size_t(box - 1)) = readingAt(q);
    }
    return out;
}

} // namespace store
