/*
 * Shows the guide as a PDF in a borderless view and searches its text. load clears the search
 * state and opens the document. find collects every case-insensitive match on every page the first
 * time a text is sought, then steps through those matches and scrolls the view to the one chosen.
 */
#include "app/modules/help/help_viewer_module.h"

#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfSelection>
#include <QPdfView>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

PdfHelpViewer::PdfHelpViewer(QWidget* parent)
    : QWidget(parent)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this)) {
    m_view->setObjectName(QStringLiteral("helpview"));
    m_view->setAccessibleName(QStringLiteral("Help document"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->setDocument(m_document);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

bool PdfHelpViewer::load(const QString& path) {
    m_sought.clear();
    m_places.clear();
    m_shown = -1;
    m_document->close();
    // A failed load closes the document again, so pageCount reports 0 and nothing is shown.
    if (m_document->load(path) == QPdfDocument::Error::None)
        return true;
    m_document->close();
    return false;
}

int PdfHelpViewer::pageCount() const {
    return m_document->pageCount();
}

HelpViewer::Found PdfHelpViewer::find(const QString& text, bool backwards) {
    if (text.isEmpty())
        return {};
    // Case is ignored here as in the search, so the same text typed in another case keeps the
    // places and goes on from the one shown.
    if (text.compare(m_sought, Qt::CaseInsensitive) != 0) {
        m_sought = text;
        m_places.clear();
        m_shown = -1;
        for (int page = 0; page < m_document->pageCount(); ++page) {
            const QString pageText = m_document->getAllText(page).text();
            // Matches never overlap, because each search starts after the whole previous match:
            // "aa" in "aaaa" is found at 0 and 2.
            for (qsizetype at = pageText.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                 at = pageText.indexOf(text, at + text.size(), Qt::CaseInsensitive))
                m_places.push_back({page, int(at), int(text.size())});
        }
    }
    const int count = int(m_places.size());
    if (count == 0)
        return {};
    if (m_shown < 0)
        m_shown = backwards ? count - 1 : 0;
    else
        m_shown = (m_shown + (backwards ? count - 1 : 1)) % count;
    const Place& place = m_places.at(std::size_t(m_shown));
    // The line found a little below the top of the view, with the lines before it for context.
    const QRectF area =
        m_document->getSelectionAtIndex(place.page, place.start, place.length).boundingRectangle();
    // A match near the top of its page gives 0, so the view does not scroll above the page.
    m_view->pageNavigator()->jump(place.page, QPointF(0, std::max(0.0, area.top() - 36)));
    return {m_shown, count, place.page + 1};
}

HelpViewer* HelpModule::create(QWidget* parent) {
    return new PdfHelpViewer(parent);
}

} // namespace app
