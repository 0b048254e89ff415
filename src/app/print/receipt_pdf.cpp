/*
 * Renders a VAT return receipt as HTML and draws it on paged devices. receiptHtml builds the
 * header table, the nine boxes, the declaration and the authority's reference fields, then adds
 * the Assist report and the figure links, each of which is empty when it has nothing to show.
 * paintReceipt lays this HTML out in a text document sized to the device page and paints it one
 * page at a time. writeReceiptPdf points paintReceipt at an A4 PDF writer on a temporary file,
 * then renames that file into place.
 */
#include "app/print/receipt_pdf.h"

#include "app/widgets/box_grid.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <stdexcept>

namespace app {

namespace {

// Gives the fallback text only for an empty value, so a value that is present is shown as it is.
QString orNone(const QString& text, const QString& none) {
    return text.isEmpty() ? none : text;
}

// Both the label and the value are HTML-escaped, so a company name holding "<" or "&" cannot break
// the table.
QString row(const QString& label, const QString& value) {
    return QStringLiteral("<tr><td style=\"padding-right:12px\">") + label.toHtmlEscaped() +
           QStringLiteral("</td><td><b>") + value.toHtmlEscaped() + QStringLiteral("</b></td></tr>");
}

/// "Where each figure came from": the workbook as it was read (path, size, modification time, SHA-256)
/// once for each file, then each box's sheet, cell, formula and value; a figure reached by cells edited
/// in the program says so. Empty when the receipt holds no links.
QString linksHtml(const store::FigureLinks& links) {
    // An empty links list, or one whose entries are all empty, gives no section at all.
    bool any = false;
    for (const auto& link : links)
        any = any || link.has_value();
    if (!any)
        return QString();
    QString html = QStringLiteral("<h3>Where each figure came from</h3>");
    QStringList files;
    for (const auto& link : links) {
        // Each workbook path gets one details table, even when many boxes come from the same file.
        if (!link || files.contains(link->workbookPath))
            continue;
        files << link->workbookPath;
        html += QStringLiteral("<table>") + row(QStringLiteral("Workbook"), link->workbookPath);
        // Size, modification time and hash appear only when the source file was recorded; the read
        // time is always shown.
        if (link->source) {
            html += row(QStringLiteral("Size"), QStringLiteral("%1 bytes").arg(link->source->fileSize));
            html += row(QStringLiteral("Last changed"),
                        link->source->fileModified.toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) +
                            QStringLiteral(" UTC"));
            html += row(QStringLiteral("SHA-256"), link->source->fileSha256);
        }
        html +=
            row(QStringLiteral("Read"), link->readAt.toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) +
                                            QStringLiteral(" UTC"));
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
                           "<tr><th>Box</th><th>Sheet</th><th>Cell</th><th>Formula</th><th>Value</th></tr>");
    // The box number is an integer and needs no escaping; the texts taken from the sheet are
    // escaped.
    for (const returns::FigureLinkLine& line : returns::figureLinkLines(links))
        html +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td align=\"right\">%5</td></tr>")
                .arg(line.box)
                .arg(line.sheet.toHtmlEscaped(), line.cell.toHtmlEscaped(), line.formula.toHtmlEscaped(),
                     line.value.toHtmlEscaped());
    html += QStringLiteral("</table>");
    return html;
}

/// The period by its dates; its key (the tax authority's name for it) only where they are not known.
QString shownPeriod(const returns::ReceiptSheet& sheet) {
    const QString dateFormat = QStringLiteral("dd-MM-yyyy");
    // Both dates must be valid; with only one of them known, the period key is shown instead.
    return sheet.from.isValid() && sheet.to.isValid()
               ? sheet.from.toString(dateFormat) + QStringLiteral(" to ") + sheet.to.toString(dateFormat)
               : sheet.periodKey;
}

/// "HMRC Assist": the report shown before sending, its messages word for word in their order, and
/// whether the tax authority took the acknowledgement. Empty without a report.
QString assistHtml(const std::optional<store::AssistRecord>& assist) {
    if (!assist)
        return QString();
    const QString moment =
        assist->shown.toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) + QStringLiteral(" UTC");
    QString html = QStringLiteral("<h3>HMRC Assist</h3><table>");
    html += row(QStringLiteral("Report id"), assist->reportId);
    html += row(QStringLiteral("Messages shown"), moment);
    html += row(QStringLiteral("Acknowledged"),
                assist->acknowledged ? QStringLiteral("yes")
                                     : QStringLiteral("no (") + assist->acknowledgement + QLatin1Char(')'));
    html += QStringLiteral("</table><ol>");
    // Messages that do not parse as a JSON array give an empty array, so the list is empty.
    for (const QJsonValue& item : QJsonDocument::fromJson(assist->messages).array()) {
        const QJsonObject m = item.toObject();
        html += QStringLiteral("<li><b>") + m.value(QLatin1String("title")).toString().toHtmlEscaped() +
                QStringLiteral("</b> ") + m.value(QLatin1String("body")).toString().toHtmlEscaped();
        // The action is optional and is added in italics only when it is not empty.
        if (const QString action = m.value(QLatin1String("action")).toString(); !action.isEmpty())
            html += QStringLiteral(" <i>") + action.toHtmlEscaped() + QStringLiteral("</i>");
        html += QStringLiteral("</li>");
    }
    return html + QStringLiteral("</ol>");
}

} // namespace

QString receiptHtml(const returns::ReceiptSheet& sheet) {
    const QString period = shownPeriod(sheet);

    QString html = QStringLiteral("<h2>VAT return receipt</h2><table>");
    html += row(QStringLiteral("Company"), sheet.companyName);
    html += row(QStringLiteral("VAT registration number"), sheet.vrn);
    html += row(QStringLiteral("Period"), period);
    if (!sheet.filedBy.isEmpty())
        html += row(QStringLiteral("Filed by"), sheet.filedBy);
    html += QStringLiteral("</table>");
    // This note marks boxes that come from the authority's records rather than from a receipt kept
    // here.
    if (sheet.asHeldByAuthority)
        html += QStringLiteral("<p><b>The nine boxes as the tax authority holds them.</b> No receipt of this "
                               "submission is kept in this program: the return was filed elsewhere, or its "
                               "answer never arrived.</p>");

    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">");
    const QStringList captions = filedReturnCaptions();
    // A box missing from sheet.boxes shows as an empty cell, because value() returns an empty
    // string there.
    for (int box = 0; box < 9; ++box)
        html += QStringLiteral("<tr><td>") + captions.at(box).toHtmlEscaped() +
                QStringLiteral("</td><td align=\"right\">") + sheet.boxes.value(box).toHtmlEscaped() +
                QStringLiteral("</td></tr>");
    html += QStringLiteral("</table>");

    html += QStringLiteral("<p><i>") + declarationText(sheet.byAgent).toHtmlEscaped() +
            QStringLiteral("</i></p><table>");
    const QString unknown = QStringLiteral("not known");
    html += row(QStringLiteral("Processing date"), orNone(sheet.processingDate, unknown));
    html += row(QStringLiteral("Form bundle number"), orNone(sheet.formBundleNumber, unknown));
    // When the boxes are the authority's copy, an empty indicator means "not known"; on a real
    // receipt it means "none".
    html += row(QStringLiteral("Payment indicator"),
                orNone(sheet.paymentIndicator, sheet.asHeldByAuthority ? unknown : QStringLiteral("none")));
    html += row(QStringLiteral("Charge reference"),
                orNone(sheet.chargeRefNumber, sheet.asHeldByAuthority ? unknown : QStringLiteral("none")));
    html += row(QStringLiteral("Sent"),
                sheet.sent.isValid() ? sheet.sent.toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) +
                                           QStringLiteral(" UTC")
                                     : unknown);
    html += QStringLiteral("</table>");
    html += assistHtml(sheet.assist);
    html += linksHtml(sheet.links);
    return html;
}

void paintReceipt(const returns::ReceiptSheet& sheet, QPagedPaintDevice& device) {
    QTextDocument doc;
    // Fonts are measured at the device's resolution, so the page breaks match what is printed.
    doc.documentLayout()->setPaintDevice(&device);
    QFont font = doc.defaultFont();
    font.setPointSizeF(10);
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setHtml(receiptHtml(sheet));
    // The page size is in device pixels. At 300 dpi, the 170 mm of A4 width inside the margins is
    // about 2008 pixels.
    const QSizeF page(device.width(), device.height());
    doc.setPageSize(page);
    QPainter painter;
    if (!painter.begin(&device))
        throw std::runtime_error("The receipt could not be drawn: the printer or file refused it.");
    // The receipt fills one page; where each figure came from may run onto a second.
    for (int at = 0; at < doc.pageCount(); ++at) {
        if (at > 0)
            device.newPage();
        painter.save();
        // Page n is drawn by shifting up n page heights and clipping to that slice. With a page
        // height of 3000, the second page draws y 3000 to 6000 at the top of the sheet.
        painter.translate(0, -page.height() * at);
        doc.drawContents(&painter, QRectF(QPointF(0, page.height() * at), page));
        painter.restore();
    }
    painter.end();
}

void writeReceiptPdf(const returns::ReceiptSheet& sheet, const QString& path) {
    const QString partial = path + QStringLiteral(".part");
    // A leftover .part file from an earlier failed attempt is removed first.
    QFile::remove(partial);
    {
        // The writer lives in its own block, so the PDF is closed before the rename below.
        QPdfWriter writer(partial);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("VAT return receipt ") + sheet.vrn + QLatin1Char(' ') +
                        shownPeriod(sheet));
        writer.setCreator(QStringLiteral("Korvex VAT"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
        try {
            paintReceipt(sheet, writer);
        } catch (const std::runtime_error&) {
            // The drawing error is replaced by one that names the file the receipt was being
            // written to.
            throw std::runtime_error(
                QStringLiteral("The receipt could not be written to %1.").arg(partial).toStdString());
        }
    }
    // QFile::rename does not replace an existing file, so an older receipt at the path is removed
    // first.
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        // When the rename fails, the finished temporary file is removed, so nothing is left beside
        // the target.
        QFile::remove(partial);
        throw std::runtime_error(
            QStringLiteral("The receipt could not be saved as %1.").arg(path).toStdString());
    }
}

} // namespace app
