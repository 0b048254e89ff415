// Turns the Markdown user guide into the A4 PDF that the Help tab shows, and into the same guide as a
// web page beside it (<output>.html), which a browser and a screen reader read as text.
//
//   make_help_pdf <guide.md> <output.pdf>
//
// Runs at build time without a display (QT_QPA_PLATFORM=offscreen).

#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double BodyPointSize = 10.0;
const QString BodyFamily = QStringLiteral("DejaVu Sans");
const QString MonoFamily = QStringLiteral("DejaVu Sans Mono");
const QColor HeadingColour(0x1f, 0x3a, 0x5f);
const QColor RuleColour(0x9a, 0xa5, 0xb4);
const QColor HeaderCellColour(0xe4, 0xea, 0xf2);

/// Point size and spacing (points) of headings of level 1 to 3; deeper levels use level 3's.
struct HeadingLook {
    double pointSize;
    double spaceBefore;
    double spaceAfter;
};
constexpr HeadingLook HeadingLooks[] = {{18.0, 0.0, 10.0}, {13.5, 14.0, 5.0}, {11.5, 10.0, 3.0}};

void fail(const QString& text) {
    std::fprintf(stderr, "make_help_pdf: %s\n", qPrintable(text));
}

/// Gives every block the guide's spacing and heading looks. Font sizes are in points; margins,
/// padding and rules are in the layout's own units (pixels at 96 dpi, which it scales to the
/// device): \a pt is the number of those units in one point.
void styleBlocks(QTextDocument& doc, double pt) {
    bool firstChapter = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        const int level = format.headingLevel();
        if (level > 0) {
            const HeadingLook& look = HeadingLooks[std::min(level, 3) - 1];
            format.setTopMargin(look.spaceBefore * pt);
            format.setBottomMargin(look.spaceAfter * pt);
            // Each chapter starts on a new page, except the first, which follows the title.
            if (level == 1) {
                if (!firstChapter)
                    format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                firstChapter = false;
            } else {
                format.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
            }
            cursor.setBlockFormat(format);

            QTextCharFormat chars;
            chars.setFontPointSize(look.pointSize);
            chars.setFontWeight(QFont::Bold);
            chars.setForeground(HeadingColour);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(chars);
        } else {
            // Paragraphs are spaced apart, list items less so, lines in table cells not at all.
            const bool inTable = cursor.currentTable() != nullptr;
            const QTextList* list = block.textList();
            const bool lastItem = list && list->itemNumber(block) == list->count() - 1;
            format.setTopMargin(0);
            format.setBottomMargin(inTable ? 0 : (list && !lastItem) ? 2.5 * pt : 6.0 * pt);
            format.setLineHeight(inTable ? 105 : 115, QTextBlockFormat::ProportionalHeight);
            cursor.setBlockFormat(format);
        }
    }
}

/// Tables from Markdown come without rules; give them a grid, padding and a shaded header row.
void styleTables(QTextFrame* frame, double pt) {
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat format = table->format();
            format.setBorder(0.75 * pt);
            format.setBorderBrush(RuleColour);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderCollapse(true);
            format.setCellPadding(3.5 * pt);
            format.setCellSpacing(0);
            format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
            format.setHeaderRowCount(1);
            format.setTopMargin(4 * pt);
            format.setBottomMargin(8 * pt);
            table->setFormat(format);
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(0, column);
                QTextCharFormat cellFormat = cell.format();
                cellFormat.setBackground(HeaderCellColour);
                cell.setFormat(cellFormat);
            }
        }
        styleTables(child, pt);
    }
}

/// Moves a heading that would end a page to the top of the next one, so that it stays with the
/// text it introduces. Each move can shift later pages, hence the loop until nothing moves.
void keepHeadingsWithText(QTextDocument& doc) {
    const double pageHeight = doc.pageSize().height();
    for (int pass = 0; pass < 50; ++pass) {
        bool moved = false;
        QAbstractTextDocumentLayout* layout = doc.documentLayout();
        for (QTextBlock block = doc.begin(); block.isValid() && !moved; block = block.next()) {
            const QTextBlock next = block.next();
            if (block.blockFormat().headingLevel() == 0 || !next.isValid())
                continue;
            const QRectF heading = layout->blockBoundingRect(block);
            const QRectF following = layout->blockBoundingRect(next);
            const int headingPage = static_cast<int>(heading.top() / pageHeight);
            const int textPage = static_cast<int>((following.top() + following.height() / 2) / pageHeight);
            if (textPage > headingPage) {
                QTextBlockFormat format = block.blockFormat();
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                QTextCursor(block).setBlockFormat(format);
                // The layout's incremental update after a format change misplaces blocks that
                // follow tables; lay the whole document out again.
                doc.markContentsDirty(0, doc.characterCount());
                moved = true;
            }
        }
        if (!moved)
            return;
    }
}

/// The web page's file name: the PDF's, ending in .html.
QString htmlTarget(const QString& pdf) {
    return (pdf.endsWith(QLatin1String(".pdf")) ? pdf.chopped(4) : pdf) + QStringLiteral(".html");
}

/// The guide as one web page (UTF-8), written through a temporary file like the PDF.
bool writeWebPage(const QString& markdown, const QString& target) {
    QTextDocument doc;
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    doc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Korvex VAT \u2014 User guide"));
    QString html = doc.toHtml();
    // Marked as English for screen readers, which choose their voice by the page's language.
    html.replace(QStringLiteral("<html>"), QStringLiteral("<html lang=\"en-GB\">"));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1: %2").arg(target, file.errorString()));
        return false;
    }
    file.write(html.toUtf8());
    if (!file.commit()) {
        fail(QStringLiteral("cannot finish %1: %2").arg(target, file.errorString()));
        return false;
    }
    return true;
}

QString pageLabel(int page, int pages) {
    return QStringLiteral("Korvex VAT user guide  \u2014  page %1 of %2").arg(page).arg(pages);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);

    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        fail(QStringLiteral("usage: make_help_pdf <guide.md> <output.pdf>"));
        return 2;
    }

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read %1: %2").arg(args.at(1), source.errorString()));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    // Written to a temporary name first so that a failed run never leaves half a PDF behind.
    const QString target = args.at(2);
    if (!writeWebPage(markdown, htmlTarget(target)))
        return 1;
    const QString partial = target + QStringLiteral(".part");
    QFile::remove(partial);
    {
        QPdfWriter writer(partial);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("Korvex VAT \u2014 User guide"));
        writer.setCreator(QStringLiteral("Korvex VAT"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(20, 18, 20, 14), QPageLayout::Millimeter));

        QTextDocument doc;
        doc.documentLayout()->setPaintDevice(&writer);
        QFont body(BodyFamily);
        body.setPointSizeF(BodyPointSize);
        doc.setDefaultFont(body);
        doc.setDocumentMargin(0);
        doc.setIndentWidth(16 * 96.0 / 72.0);
        doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
        if (doc.isEmpty()) {
            fail(QStringLiteral("%1 is empty").arg(args.at(1)));
            return 1;
        }

        constexpr double layoutUnitsPerPoint = 96.0 / 72.0;
        styleBlocks(doc, layoutUnitsPerPoint);
        styleTables(doc.rootFrame(), layoutUnitsPerPoint);

        // Inline code keeps a monospace face from the same family as the text.
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.isValid() || !fragment.charFormat().fontFixedPitch())
                    continue;
                QTextCursor cursor(&doc);
                cursor.setPosition(fragment.position());
                cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                QTextCharFormat mono;
                mono.setFontFamilies({MonoFamily});
                mono.setFontPointSize(BodyPointSize * 0.92);
                cursor.mergeCharFormat(mono);
            }
        }

        // The footer takes the bottom strip of the printable area; the guide flows above it.
        // Page size and painting are in device units.
        const double pt = writer.resolution() / 72.0;
        const double footerHeight = 22 * pt;
        const QSizeF pageBody(writer.width(), writer.height() - footerHeight);
        doc.setPageSize(pageBody);
        keepHeadingsWithText(doc);

        const int pages = doc.pageCount();
        QPainter painter;
        if (!painter.begin(&writer)) {
            fail(QStringLiteral("cannot write %1").arg(partial));
            return 1;
        }
        QFont footerFont(BodyFamily);
        footerFont.setPointSizeF(8.0);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            painter.save();
            painter.translate(0, -page * pageBody.height());
            doc.drawContents(&painter, QRectF(QPointF(0, page * pageBody.height()), pageBody));
            painter.restore();

            const QRectF footer(0, pageBody.height(), pageBody.width(), footerHeight);
            painter.setPen(QPen(RuleColour, 0.5 * pt));
            painter.drawLine(
                QLineF(footer.left(), footer.top() + 6 * pt, footer.right(), footer.top() + 6 * pt));
            painter.setFont(footerFont);
            painter.setPen(Qt::darkGray);
            painter.drawText(footer.adjusted(0, 8 * pt, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
                             pageLabel(page + 1, pages));
        }
        if (!painter.end()) {
            fail(QStringLiteral("cannot finish %1").arg(partial));
            return 1;
        }
    }

    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        fail(QStringLiteral("cannot move %1 to %2").arg(partial, target));
        return 1;
    }
    return 0;
}
