#pragma once

#include "store/company_cursor.h"
#include "store/database.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace store {

/// Where a box's figure came from in the business's records: the workbook file as it was read, the cell
/// as the sheet names it, its formula, and the cells of that sheet edited in the program before the
/// reading (a figure reached by them is not the workbook's as saved).
struct BoxSource {
    qint64 fileSize = 0;
    QDateTime fileModified; ///< UTC
    QString fileSha256;     ///< lower-case hex of the bytes read
    QString sheetName;
    QString cellAddress;     ///< "C6"
    QString formula;         ///< with its leading "="; empty for a plain value
    QStringList editedCells; ///< "C6", ... on the same sheet, in the order they were edited

    friend bool operator==(const BoxSource&, const BoxSource&) = default;
};

/// What the last reading of one box from a company's workbook found: the file and cell it was read
/// from, and either the value stored on the company from it or, when the cell held no number, what it
/// held instead. Kept in vat_box_reads, one row per company and box.
struct BoxRead {
    QString workbookPath;
    BoxCell cell;
    /// The box value exactly as stored on the company from this reading; none when the cell held no
    /// number.
    std::optional<double> value;
    /// What the cell held when it held no number: its text, empty for an empty or missing cell.
    QString held;
    QDateTime readAt; ///< UTC
    /// Where it came from; none for a reading kept before sources were kept, or without a read workbook.
    std::optional<BoxSource> source;

    friend bool operator==(const BoxRead&, const BoxRead&) = default;
};

/// A return's figures with where each came from (their digital links): the nine readings of its boxes
/// as they stood when it was loaded, kept with the pending return and then with its submission.
using FigureLinks = std::array<std::optional<BoxRead>, 9>;
/// Whose links: the pending return (by its vi_uniq) or a submission (by its vr_uniq).
enum class LinkOwner { PendingReturn, Submission };
/// Replaces the owner's links by these, inside the caller's transaction. Throws DbError.
void storeFigureLinks(Database& db, LinkOwner owner, qint64 reference, const FigureLinks& links);
/// The owner's links; none for a box without one (a return kept before links were kept).
FigureLinks figureLinks(Database& db, LinkOwner owner, qint64 reference);

/// "sheet 2, row 5, column 2": a box's cell as the template counts it, from 0.
QString boxCellText(const BoxCell& cell);
/// Why box `box` has no figure: its cell is empty (`held` empty) or holds text that is no number.
QString unreadableBoxText(int box, const BoxCell& cell, const QString& held);

/// The readings of every company's boxes. A company's figures may be filed only when each box's value
/// is the one last read from its workbook, from the cell its template names.
class BoxReads final {
public:
    explicit BoxReads(Database& db)
        : m_db(db) {}

    /// Keeps the readings of boxes (1 to 9) of company `company` (its rowid), each replacing the last
    /// one of its box, all in one transaction. Throws DbError (nothing kept).
    void record(qint64 company, const std::vector<std::pair<int, BoxRead>>& reads);
    /// The last reading of each box of the company; none for a box never read.
    std::array<std::optional<BoxRead>, 9> of(qint64 company) const;
    /// Forgets every reading of the company (it was deleted). Throws DbError.
    void forget(qint64 company);

    /// The longest text of a cell kept as what it held.
    static constexpr int HeldWidth = 60;

private:
    Database& m_db;
};

} // namespace store
