/*
 * Shows a PDF guide inside a tab. The constructor joins one document to a viewer that shows pages
 * one after another, fitted to the tab's width. Each showDocument call loads the file afresh and
 * reports any failure through the feedback object. The file's folder is the one given to
 * setFolder; otherwise it is the first shipped-file folder that holds the guide.
 */
#include "app/help_tab.h"

#include "app/install_layout.h"

#include <QDir>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfView>
#include <QVBoxLayout>

#include <exception>

namespace app {

HelpTab::HelpTab(QWidget* parent)
    : QWidget(parent)
    , m_document(new QPdfDocument(this))
    , m_view(new QPdfView(this)) {
    setObjectName(QStringLiteral("tabhelp"));
    m_view->setObjectName(QStringLiteral("helpview"));
    m_view->setAccessibleName(QStringLiteral("Help document"));
    m_view->setPageMode(QPdfView::PageMode::MultiPage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    // The view only draws what the document holds, so it stays blank until showDocument loads a
    // file.
    m_view->setDocument(m_document);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

QString HelpTab::documentName() {
    return QStringLiteral("MTDKorvexVAThelpFINISH.pdf");
}

QString HelpTab::folder() const {
    // A folder given to setFolder wins even when the guide is not in it; showDocument then reports
    // the file as missing.
    if (!m_folder.isEmpty())
        return m_folder;
    // Beside the program in a build tree; in the data folder of an installation.
    const QStringList folders = shippedFileFolders(installedDataFolder());
    for (const QString& candidate : folders) {
        if (QFileInfo(QDir(candidate).filePath(documentName())).isFile())
            return candidate;
    }
    // When no candidate holds the guide, the first is returned so that showDocument reports the
    // missing file there.
    return folders.first();
}

void HelpTab::setFolder(const QString& folder) {
    m_folder = folder;
}

bool HelpTab::showDocument(core::Feedback& feedback) {
    try {
        const QString path = QDir(folder()).filePath(documentName());
        if (!QFileInfo(path).isFile()) {
            feedback.message(QStringLiteral("help file does not exist"));
            return false;
        }
        // Read afresh every time, so a guide replaced while the program runs is shown as it is now.
        m_document->close();
        // After a failed load the document is closed again, so the view keeps no half-read
        // document.
        if (m_document->load(path) != QPdfDocument::Error::None) {
            m_document->close();
            feedback.message(QStringLiteral("problem with help"));
            return false;
        }
        return true;
    } catch (const std::exception&) {
        feedback.message(QStringLiteral("problem with help"));
        return false;
    }
}

int HelpTab::pageCount() const {
    return m_document->pageCount();
}

} // namespace app
