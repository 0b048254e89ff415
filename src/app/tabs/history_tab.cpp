/*
 * Builds the return-history page: a date-range bar whose "History" button lists fulfilled
 * obligations into a grid, and below it a tab widget holding the filed return's nine boxes and,
 * when there are any, the figure links. "View Return" fills m_filed for the grid's current row;
 * its model reset drives showFiled, which fills the boxes and adds or removes the links page, and
 * updateSaveReceipt. That enables both receipt buttons only while a receipt sheet can be built for
 * the selected period and the viewed return. Save and print build the sheet afresh when pressed,
 * and every button action runs inside guarded.
 */
#include "app/tabs/history_tab.h"

#include "app/dialogs/file_dialog.h"
#include "app/dialogs/guarded.h"
#include "app/dialogs/message_box.h"
#include "app/dialogs/print_dialog.h"
#include "app/print/receipt_pdf.h"
#include "app/widgets/export_button.h"
#include "returns/obligations.h"
#include "returns/receipt_sheet.h"
#include "returns/unanswered_submissions.h"
#include "returns/view_return.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QTabBar>
#include <QVBoxLayout>

namespace app {

// m_context and m_feedback are references into the page context, so what they name must outlive
// the tab.
HistoryTab::HistoryTab(const PageContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context.context)
    , m_feedback(context.feedback)
    , m_answer(new returns::ObligationRows(this))
    , m_filed(new returns::FiledReturn(this)) {
    setObjectName(QStringLiteral("tabview"));

    const DateRangeBar range =
        makeDateRangeBar("DateTimePicker1", "DateTimePicker2", "btnhistory", QStringLiteral("History"), this);
    m_from = range.from;
    m_to = range.to;
    m_history = range.button;
    QHBoxLayout* top = range.layout;

    const Qt::Alignment centre = Qt::AlignCenter;
    const Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    m_grid = new ObligationsGrid("DBGrid2", QStringLiteral("Fulfilled obligations"),
                                 {{store::ObligationList::From, "Period From", 85, centre, left},
                                  {store::ObligationList::To, "Period To", 92, centre, centre},
                                  {store::ObligationList::Status, "Status", 0, centre, centre},
                                  {store::ObligationList::Received, "Date Received", 84, centre, centre},
                                  {store::ObligationList::Due, "Date Due", 72, centre, centre}},
                                 &context.context.fulfilledObligations, this);

    m_return = new BoxGrid(filedReturnCaptions(), 733, 24, this);
    m_return->setObjectName(QStringLiteral("VerticalGrid2"));
    m_return->setAccessibleName(QStringLiteral("Filed return"));
    // Nine rows of 24 pixels plus the frame top and bottom: with a frame width of 1 that is 216 +
    // 2 = 218.
    const int boxesHeight = 9 * 24 + 2 * m_return->frameWidth();
    m_return->setFixedHeight(boxesHeight);
    m_links = new FigureLinksGrid(this);
    // The links grid gets the same height, so switching between the two pages never changes the
    // block's size.
    m_links->setFixedHeight(boxesHeight);
    // The links take a page beside the return rather than room from the list above it.
    m_returnPages = new QTabWidget(this);
    m_returnPages->setObjectName(QStringLiteral("returnpages"));
    m_returnPages->setAccessibleName(QStringLiteral("Filed return and where each figure came from"));
    m_returnPages->setDocumentMode(true);
    // With one page the tab bar hides, which fitReturnPages matches by counting no tab height.
    m_returnPages->setTabBarAutoHide(true);
    m_returnPages->addTab(m_return, QStringLiteral("Filed return"));
    // The links grid is a child of the tab but on no page until showFiled adds one; hidden so it
    // is not drawn over the page meanwhile.
    m_links->hide();
    fitReturnPages();

    m_view = makeButton("btnview", QStringLiteral("View Return"), 90, this);
    m_saveReceipt = makeButton("btnsavereceipt", QStringLiteral("Save Receipt\u2026"), 0, this);
    m_saveReceipt->setAccessibleName(QStringLiteral("Save Receipt\u2026"));
    // Both receipt buttons start disabled; only updateSaveReceipt turns them on.
    m_saveReceipt->setEnabled(false);
    m_printReceipt = makeButton("btnprintreceipt", QStringLiteral("Print Receipt\u2026"), 0, this);
    m_printReceipt->setAccessibleName(QStringLiteral("Print Receipt\u2026"));
    m_printReceipt->setEnabled(false);
    m_export = makeExportButton("btnexporthistory", m_grid, QStringLiteral("VAT return history.csv"),
                                m_feedback, this);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_export);
    bottom->addStretch(1);
    bottom->addWidget(m_saveReceipt);
    bottom->addWidget(m_printReceipt);
    bottom->addWidget(m_view);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_returnPages);
    layout->addLayout(bottom);

    // The fulfilled obligations can be corrected in place; each edit is stored in the cache row.
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // A failed edit of a cached row is reported in a message box.
    connect(m_grid->rows(), &store::ObligationList::editFailed, this,
            [this](const QString& text) { MessageBox::show(this, text); });

    connect(m_filed, &QAbstractItemModel::modelReset, this, &HistoryTab::showFiled);
    // The receipt follows the selected period, the company, and what "View Return" fetched.
    connect(m_filed, &QAbstractItemModel::modelReset, this, &HistoryTab::updateSaveReceipt);
    connect(m_grid->rows(), &store::ObligationList::currentChanged, this, &HistoryTab::updateSaveReceipt);
    connect(m_grid->rows(), &QAbstractItemModel::modelReset, this, &HistoryTab::updateSaveReceipt);
    connect(&m_context.companies, &store::CompanyCursor::currentRowChanged, this,
            &HistoryTab::updateSaveReceipt);
    connect(m_saveReceipt, &QPushButton::clicked, this, [this] { guarded(this, [this] { saveReceipt(); }); });
    connect(m_printReceipt, &QPushButton::clicked, this,
            [this] { guarded(this, [this] { printReceipt(); }); });
    connect(m_history, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            // Lists the fulfilled obligations between the two picked dates into m_answer.
            returns::listReturnHistory(m_context.connection, m_context.companies, m_context.obligations,
                                       m_feedback, *m_answer, m_from->date(), m_to->date());
            // After the listing, whose report starts afresh, so that its lines stay in view.
            returns::resolveUnansweredSubmissions(m_context.connection, m_context.companies,
                                                  m_context.receipts, m_feedback);
        });
    });
    // The return shown is the one filed for the obligation selected in the grid.
    connect(m_view, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            // The return arrives through m_filed; its model reset then runs showFiled and
            // updateSaveReceipt.
            returns::viewReturn(m_context.connection, m_context.companies, m_feedback, *m_filed,
                                m_grid->rows()->currentRow());
        });
    });
}

void HistoryTab::showFiled() {
    if (m_filed->isEmpty())
        m_return->boxes()->clear();
    else
        m_return->boxes()->setValues(m_filed->boxTexts());

    store::FigureLinks links;
    // viewedFigureLinks may throw on unreadable receipts; links then stays as default-constructed.
    try {
        links = returns::viewedFigureLinks(m_context.receipts, m_context.companies, *m_filed);
    } catch (const std::exception&) {
        // Unreadable receipts: the return is shown without its links; saving the receipt says why.
    }
    m_links->setLinks(links);
    // indexOf gives -1 while the links page is absent.
    const int page = m_returnPages->indexOf(m_links);
    // Only two cases change anything: no links with the page present removes it, and links with
    // the page absent adds it; removeTab keeps the widget alive, so it is hidden again.
    if (m_links->isEmpty() && page >= 0) {
        m_returnPages->removeTab(page);
        m_links->hide();
    } else if (!m_links->isEmpty() && page < 0) {
        m_returnPages->addTab(m_links, QStringLiteral("Where each figure came from"));
    }
    // Runs after the page count may have changed, since the height depends on it.
    fitReturnPages();
}

void HistoryTab::fitReturnPages() {
    // The pages hold the nine boxes whole, with the page tabs above them only when there are two: the
    // list of periods above gives up the room.
    const int tabs = m_returnPages->count() > 1 ? m_returnPages->tabBar()->sizeHint().height() : 0;
    // setFixedHeight in the constructor made the boxes' minimum height 218; with two pages the tab
    // bar's hinted height is added on top of it.
    m_returnPages->setFixedHeight(m_return->minimumHeight() + tabs);
}

void HistoryTab::updateSaveReceipt() {
    bool available = false;
    try {
        available = returns::receiptSheet(m_context.receipts, m_context.companies,
                                          m_grid->rows()->currentRow(), *m_filed)
                        .has_value();
    } catch (const std::exception&) {
        // Unreadable receipts: nothing to print; pressing would only repeat the error.
    }
    // Both buttons always share one state.
    m_saveReceipt->setEnabled(available);
    m_printReceipt->setEnabled(available);
}

void HistoryTab::saveReceipt() {
    // The sheet is built again rather than kept, so it matches the current row, company and viewed
    // return at the moment of the press.
    const std::optional<returns::ReceiptSheet> sheet = returns::receiptSheet(
        m_context.receipts, m_context.companies, m_grid->rows()->currentRow(), *m_filed);
    if (!sheet)
        return;
    const std::optional<QString> path =
        FileDialog::saveFile(this, QStringLiteral("Save Receipt"), returns::receiptFileName(*sheet),
                             QStringLiteral("PDF files (*.pdf)"));
    // A cancelled dialog leaves no message.
    if (!path)
        return;
    writeReceiptPdf(*sheet, *path);
    // Reset before replace, so the saved path is the only line shown.
    m_feedback.reset();
    m_feedback.replace(QStringLiteral("Receipt saved to ") + *path);
}

void HistoryTab::printReceipt() {
    const std::optional<returns::ReceiptSheet> sheet = returns::receiptSheet(
        m_context.receipts, m_context.companies, m_grid->rows()->currentRow(), *m_filed);
    if (!sheet)
        return;
    QString printerName;
    const bool printed = PrintDialog::print(this, QStringLiteral("Print Receipt"), [&](QPrinter& printer) {
        printer.setDocName(returns::receiptFileName(*sheet));
        paintReceipt(*sheet, printer);
        // Captured by reference for the message below: the output file for PDF printing, otherwise
        // the printer's name.
        printerName =
            printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
    });
    // A cancelled print dialog leaves the feedback as it was.
    if (!printed)
        return;
    m_feedback.reset();
    m_feedback.replace(QStringLiteral("Receipt sent to ") + printerName);
}

void HistoryTab::setDefaultDates(const QDate& start, const QDate& end) {
    m_from->setDate(start);
    m_to->setDate(end);
}

// Always succeeds; the feedback is not used.
bool HistoryTab::shown(core::Feedback&) {
    m_filed->clear();
    updateSaveReceipt(); // a return may have been filed since
    return true;
}

} // namespace app
