/*
 * Builds what a printed VAT receipt shows for one period of one company. receiptSheet first looks
 * up the company's kept receipt record by the selected obligation's period key, and takes the
 * figures and answer from it. Without a record, it falls back to the return viewed on the tab, if
 * that return is of the same period. figureLinkLines turns the nine stored figure links into
 * readable lines. viewedFigureLinks reaches the same links through the kept record of the viewed
 * period, and receiptFileName derives the PDF name from a finished sheet.
 */
#include "returns/receipt_sheet.h"

#include "core/amount.h"
#include "store/pending_return.h"

#include <QLocale>

namespace returns {

std::optional<ReceiptSheet> receiptSheet(const store::Receipts& receipts, const store::CompanyCursor& company,
                                         const store::ObligationRow* selected, const FiledReturn& viewed) {
    // The period key is what both the kept record and the viewed return are matched by, so a
    // selection without one yields no sheet.
    if (!selected || !selected->periodKey || selected->periodKey->isEmpty())
        return std::nullopt;
    const QString key = *selected->periodKey;
    const QString vrn = company.vrn();

    ReceiptSheet sheet;
    sheet.companyName = company.name();
    sheet.vrn = vrn;
    sheet.periodKey = key;
    sheet.from = selected->from.value_or(QDate());
    sheet.to = selected->to.value_or(QDate());

    // The C locale omits group separators by default; resetting the options turns them on, so
    // boxTexts gives "1,234.00" as the sheet's format asks.
    QLocale grouped = QLocale::c();
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    if (const std::optional<store::ReceiptRecord> kept = receipts.filed(vrn, key)) {
        // The figures as sent, from the exact amounts kept.
        for (const core::Amount& a : kept->values.amounts)
            sheet.boxes << core::moneyText(a);
        for (qint64 w : kept->values.wholes)
            sheet.boxes << core::wholeText(w);
        // Settled by viewing after the answer was lost: what the authority holds is what counts.
        if (kept->answer.formBundleNumber.isEmpty() && !kept->held.isEmpty()) {
            FiledReturn held;
            try {
                held.load(QJsonDocument::fromJson(kept->held));
                sheet.boxes = held.boxTexts(grouped);
            } catch (const AnswerError&) {
                // Kept as the authority answered; the figures sent stand in for it.
            }
        }
        // The kept record's name and valid dates replace the company's current name and the
        // obligation's dates; an invalid kept date leaves the obligation's in place.
        sheet.companyName = kept->companyName;
        if (kept->from.isValid())
            sheet.from = kept->from;
        if (kept->to.isValid())
            sheet.to = kept->to;
        sheet.processingDate = kept->answer.processingDate;
        sheet.formBundleNumber = kept->answer.formBundleNumber;
        sheet.paymentIndicator = kept->answer.paymentIndicator;
        sheet.chargeRefNumber = kept->answer.chargeRefNumber;
        sheet.sent = kept->sent;
        sheet.links = receipts.links(kept->uniq);
        sheet.assist = kept->assist;
        sheet.byAgent = !kept->agentArn.isEmpty();
        sheet.filedBy = sheet.byAgent ? QStringLiteral("agent %1 (%2)").arg(kept->agentName, kept->agentArn)
                                      : QStringLiteral("the business itself");
        // A kept row without the answer's receipt shows the authority's record rather than a
        // receipt of its own.
        sheet.asHeldByAuthority = sheet.formBundleNumber.isEmpty();
        return sheet;
    }
    // The viewed return counts only when it is of the selected period's key.
    if (viewed.isEmpty() || viewed.periodKey() != key)
        return std::nullopt;
    sheet.boxes = viewed.boxTexts(grouped);
    sheet.asHeldByAuthority = true;
    return sheet;
}

std::vector<FigureLinkLine> figureLinkLines(const store::FigureLinks& links) {
    std::vector<FigureLinkLine> lines;
    // Box n reads index n-1, and empty links are skipped: with only index 2 set, one line results,
    // for box 3.
    for (int box = 1; box <= 9; ++box) {
        const auto& link = links.at(std::size_t(box - 1));
        if (!link)
            continue;
        FigureLinkLine line;
        line.box = box;
        line.workbook = link->workbookPath;
        const std::optional<store::BoxSource>& source = link->source;
        line.sha256 = source ? source->fileSha256 : QString();
        // Stored positions count from 0 and are shown from 1: sheet 0, row 5, column 2 prints as
        // "1" and "row 6, column 3".
        line.sheet = source && !source->sheetName.isEmpty() ? source->sheetName
                                                            : QString::number(link->cell.sheet + 1);
        line.cell =
            source && !source->cellAddress.isEmpty()
                ? source->cellAddress
                : QStringLiteral("row %1, column %2").arg(link->cell.row + 1).arg(link->cell.column + 1);
        if (source) {
            line.formula = source->formula;
            if (!source->editedCells.isEmpty())
                line.formula += QStringLiteral(" (edited in the program, not saved in the workbook: ") +
                                source->editedCells.join(QStringLiteral(", ")) + QLatin1Char(')');
        }
        // A money value that fromDouble cannot take prints as a zero amount; a whole box's value
        // is cut toward zero, so 12.9 shows "12".
        if (link->value)
            line.value =
                box <= 5 ? core::moneyText(core::Amount::fromDouble(*link->value).value_or(core::Amount()))
                         : core::wholeText(qint64(*link->value));
        lines.push_back(line);
    }
    return lines;
}

store::FigureLinks viewedFigureLinks(const store::Receipts& receipts, const store::CompanyCursor& company,
                                     const FiledReturn& viewed) {
    // A viewed return without a key has no kept record to match.
    if (viewed.isEmpty() || viewed.periodKey().isEmpty())
        return {};
    const std::optional<store::ReceiptRecord> kept = receipts.filed(company.vrn(), viewed.periodKey());
    return kept ? receipts.links(kept->uniq) : store::FigureLinks{};
}

QString receiptFileName(const ReceiptSheet& sheet) {
    // The period by its dates, as the user knows it; by its key only where the dates are not known.
    const QString period =
        sheet.from.isValid() && sheet.to.isValid()
            ? sheet.from.toString(Qt::ISODate) + QStringLiteral(" to ") + sheet.to.toString(Qt::ISODate)
            : sheet.periodKey;
    QString name = QStringLiteral("VAT receipt %1 %2.pdf").arg(sheet.vrn, period);
    // Each character outside the kept set becomes '_': "/" and ":" do, and so does any non-ASCII
    // letter, while a key such as "#001" stays.
    for (QChar& c : name) {
        const bool kept = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                          (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                          (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('#') ||
                          c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('-');
        if (!kept)
            c = QLatin1Char('_');
    }
    return name;
}

} // namespace returns
