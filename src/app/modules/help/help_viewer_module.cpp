#include "app/modules/help/help_viewer_module.h"

#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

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
    m_document->close();
    if (m_document->load(path) == QPdfDocument::Error::None)
        return true;
    m_document->close();
    return false;
}

int PdfHelpViewer::pageCount() const {
    return m_document->pageCount();
}

HelpViewer* HelpModule::create(QWidget* parent) {
    return new PdfHelpViewer(parent);
}

} // namespace app
