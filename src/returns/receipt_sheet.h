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
};

/// The receipt of the selected period: the kept receipt of the company for the period when there is
/// one; else, when the return viewed on the tab is the selected period's, its nine boxes as the tax
/// authority holds them. None when neither (the "Save Receipt..." button is then disabled).
std::optional<ReceiptSheet> receiptSheet(const store::Receipts& receipts, const store::CompanyCursor& company,
                                         const store::ObligationRow* selected, const FiledReturn& viewed);

/// The file name offered for the sheet's PDF, "VAT receipt <VRN> <yyyy-MM-dd> to <yyyy-MM-dd>.pdf" (the
/// period key in place of the dates where they are not known), with every character but letters,
/// digits, '#', '-', blanks and full stops made '_': none may lead to another folder.
QString receiptFileName(const ReceiptSheet& sheet);

} // namespace returns
