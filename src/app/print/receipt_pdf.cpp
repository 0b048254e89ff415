#include "app/print/receipt_pdf.h"

#include "app/widgets/box_grid.h"

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

#include <stdexcept>

namespace app {

namespace {

QString orNone(const QString& text, const QString& none) {
    return text.isEmpty() ? none : text;
}

QString row(const QString& label, const QString& value) {
    return QStringLiteral("<tr><td style=\"padding-right:12px\">") + label.toHtmlEscaped() +
           QStringLiteral("</td><td><b>") + value.toHtmlEscaped() + QStringLiteral("</b></td></tr>");
}

} // namespace

QString receiptHtml(const returns::ReceiptSheet& sheet) {
    const QString dateFormat = QStringLiteral("dd-MM-yyyy");
    QString period = sheet.periodKey;
    if (sheet.from.isValid() && sheet.to.isValid())
        period += QStringLiteral(", ") + sheet.from.toString(dateFormat) + QStringLiteral(" to ") +
                  sheet.to.toString(dateFormat);

    QString html = QStringLiteral("<h2>VAT return receipt</h2><table>");
    html += row(QStringLiteral("Company"), sheet.companyName);
    html += row(QStringLiteral("VAT registration number"), sheet.vrn);
    html += row(QStringLiteral("Period"), period);
    html += QStringLiteral("</table>");
    if (sheet.asHeldByAuthority)
        html += QStringLiteral("<p><b>The nine boxes as the tax authority holds them.</b> No receipt of this "
                               "submission is kept in this program: the return was filed elsewhere, or its "
                               "answer never arrived.</p>");

    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">");
    const QStringList captions = filedReturnCaptions();
    for (int box = 0; box < 9; ++box)
        html += QStringLiteral("<tr><td>") + captions.at(box).toHtmlEscaped() +
                QStringLiteral("</td><td align=\"right\">") + sheet.boxes.value(box).toHtmlEscaped() +
                QStringLiteral("</td></tr>");
    html += QStringLiteral("</table>");

    html += QStringLiteral("<p><i>") + declarationText().toHtmlEscaped() + QStringLiteral("</i></p><table>");
    const QString unknown = QStringLiteral("not known");
    html += row(QStringLiteral("Processing date"), orNone(sheet.processingDate, unknown));
    html += row(QStringLiteral("Form bundle number"), orNone(sheet.formBundleNumber, unknown));
    html += row(QStringLiteral("Payment indicator"),
                orNone(sheet.paymentIndicator, sheet.asHeldByAuthority ? unknown : QStringLiteral("none")));
    html += row(QStringLiteral("Charge reference"),
                orNone(sheet.chargeRefNumber, sheet.asHeldByAuthority ? unknown : QStringLiteral("none")));
    html += row(QStringLiteral("Sent"),
                sheet.sent.isValid() ? sheet.sent.toUTC().toString(QStringLiteral("dd-MM-yyyy HH:mm:ss")) +
                                           QStringLiteral(" UTC")
                                     : unknown);
    html += QStringLiteral("</table>");
    return html;
}

void writeReceiptPdf(const returns::ReceiptSheet& sheet, const QString& path) {
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    {
        QPdfWriter writer(partial);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("VAT return receipt ") + sheet.periodKey);
        writer.setCreator(QStringLiteral("Korvex VAT"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 18, 20, 18), QPageLayout::Millimeter));
        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&writer);
        QFont font = doc.defaultFont();
        font.setPointSizeF(10);
        doc.setDefaultFont(font);
        doc.setDocumentMargin(0);
        doc.setHtml(receiptHtml(sheet));
        const QSizeF page(writer.width(), writer.height());
        doc.setPageSize(page);
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error(
                QStringLiteral("The receipt could not be written to %1.").arg(partial).toStdString());
        // One page: the receipt is short, and a second page would only hold an overflow.
        doc.drawContents(&painter, QRectF(QPointF(0, 0), page));
        painter.end();
    }
    QFile::remove(path);
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        throw std::runtime_error(
            QStringLiteral("The receipt could not be saved as %1.").arg(path).toStdString());
    }
}

} // namespace app
