#include "store/box_reads.h"

#include "core/busy.h"

namespace store {

namespace {

QString moment(const QDateTime& when) {
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) : QString();
}

} // namespace

QString boxCellText(const BoxCell& cell) {
    return QStringLiteral("sheet %1, row %2, column %3").arg(cell.sheet).arg(cell.row).arg(cell.column);
}

QString unreadableBoxText(int box, const BoxCell& cell, const QString& held) {
    if (held.isEmpty())
        return QStringLiteral("Box %1 cannot be read: %2 of the workbook is empty.")
            .arg(box)
            .arg(boxCellText(cell));
    return QStringLiteral("Box %1 cannot be read: %2 of the workbook holds \"%3\", which is not a number.")
        .arg(box)
        .arg(boxCellText(cell), held);
}

void BoxReads::record(qint64 company, const std::vector<std::pair<int, BoxRead>>& reads) {
    core::BusyScope busy; // the transaction's begin and commit too
    m_db.inTransaction([&] {
        for (const auto& [box, read] : reads) {
            const QVariant value =
                read.value ? QVariant(*read.value) : QVariant(QMetaType(QMetaType::Double));
            m_db.run(
                QStringLiteral("insert or replace into vat_box_reads (vb_user, vb_box, vb_file, vb_sheet, "
                               "vb_row, vb_col, vb_value, vb_held, vb_read) values (?, ?, ?, ?, ?, ?, ?, "
                               "?, ?)"),
                {company, box, read.workbookPath, read.cell.sheet, read.cell.row, read.cell.column, value,
                 read.held.left(HeldWidth), moment(read.readAt)});
        }
    });
}

std::array<std::optional<BoxRead>, 9> BoxReads::of(qint64 company) const {
    std::array<std::optional<BoxRead>, 9> out;
    QSqlQuery q =
        m_db.run(QStringLiteral("select vb_box, vb_file, vb_sheet, vb_row, vb_col, vb_value, vb_held, "
                                "vb_read from vat_box_reads where vb_user = ?"),
                 {company});
    while (q.next()) {
        const int box = q.value(0).toInt();
        if (box < 1 || box > 9)
            continue;
        BoxRead read;
        read.workbookPath = q.value(1).toString();
        read.cell = {q.value(2).toLongLong(), q.value(3).toLongLong(), q.value(4).toLongLong()};
        if (!q.value(5).isNull())
            read.value = q.value(5).toDouble();
        read.held = q.value(6).toString();
        read.readAt = QDateTime::fromString(q.value(7).toString(), Qt::ISODateWithMs).toUTC();
        out.at(std::size_t(box - 1)) = std::move(read);
    }
    return out;
}

void BoxReads::forget(qint64 company) {
    core::BusyScope busy;
    m_db.run(QStringLiteral("delete from vat_box_reads where vb_user = ?"), {company});
}

} // namespace store
