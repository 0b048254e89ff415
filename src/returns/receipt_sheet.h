#pragma once

#include "returns/answer_tables.h"
#include "store/company_cursor.h"
#include "store/obligations_cache.h"
#include "store/receipts.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace returns {

/// What a printed receipt shows for one period of one company.
struct ReceiptSheet {
    QString companyName;
    QString vrn;
    QString periodKey;
    QDate from;
    QDate to;
    QStringList boxes; ///< nine texts: boxes 1 to 5 as "#,##0.00", boxes 6 to 9 as "#,##0"
    /// The boxes are the tax authority's record of a return filed elsewhere (or whose answer never
    /// came), not a receipt this program kept.
    bool asHeldByAuthority = false;
    QString processingDate;
    QString formBundleNumber;
    QString paymentIndicator;
    QString chargeRefNumber;
    QDateTime sent; ///< UTC; invalid when not known
    /// Where each figure came from, for a receipt this program kept; none for a box without a link.
    store::FigureLinks links;
    /// HMRC Assist's report shown before the return was sent, for a receipt this program kept.
    std::optional<store::AssistRecord> assist;
    /// Who filed it, for a receipt this program kept: "the business itself" or "agent <name> (<ARN>)";
    /// empty when not known (the boxes as the tax authority holds them).
    QString filedBy;
    /// An agent filed it for its client, under the agent's declaration.
    bool byAgent = false;
};

/// The receipt of the selected period: the kept receipt of the company for the period when there is
/// one; else, when the return viewed on the tab is the selected period's, its nine boxes as the tax
/// authority holds them. None when neither (the "Save Receipt..." button is then disabled).
std::optional<ReceiptSheet> receiptSheet(const store::Receipts& receipts, const store::CompanyCursor& company,
                                         const store::ObligationRow* selected, const FiledReturn& viewed);

/// One box's link as the receipt shows it: which workbook and which of its cells the figure was read
/// from, in the words of the sheet.
struct FigureLinkLine {
    int box = 0;      ///< 1 to 9
    QString workbook; ///< the file's path as it was read
    QString sha256;   ///< of the file's bytes as read; empty when not known
    QString sheet;    ///< its name; its position (from 1) when the name is not known
    QString cell;     ///< "C6"; "row 6, column 3" when the address is not known
    QString formula;  ///< with a note of the cells edited in the program, if any
    QString value;    ///< boxes 1 to 5 as "#,##0.00", boxes 6 to 9 as "#,##0"; empty without a number
};

/// The lines of the boxes that have a link, in box order; none when the links are all empty.
std::vector<FigureLinkLine> figureLinkLines(const store::FigureLinks& links);

/// Where each figure of the return viewed came from: the links of the company's kept receipt for the
/// viewed period; all empty when nothing is viewed or this program kept no receipt for it (the return
/// was filed elsewhere) or its receipt holds no links (it was kept before links were).
store::FigureLinks viewedFigureLinks(const store::Receipts& receipts, const store::CompanyCursor& company,
                                     const FiledReturn& viewed);

/// The file name offered for the sheet's PDF, "VAT receipt <VRN> <yyyy-MM-dd> to <yyyy-MM-dd>.pdf" (the
/// period key in place of the dates where they are not known), with every character but letters,
/// digits, '#', '-', blanks and full stops made '_': none may lead to another folder.
QString receiptFileName(const ReceiptSheet& sheet);

} // namespace returns
