#include "app/tabs/help_tab.h"

#include "app/modules/help_viewer.h"
#include "core/install_layout.h"
#include "core/module_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

#include <exception>

namespace app {

HelpViewerFactory* helpViewerFactory(core::Feedback& feedback) {
    return core::moduleMaker<HelpViewerFactory>(
        {HelpModuleName, "KORVEX_HELP_DIR", "help viewer", KorvexHelpViewerFactory_iid}, feedback);
}

HelpTab::HelpTab(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("tabhelp"));
    m_layout->setContentsMargins(0, 0, 0, 0);
}

QString HelpTab::documentName() {
    return QStringLiteral("MTDKorvexVAThelpFINISH.pdf");
}

QString HelpTab::folder() const {
    if (!m_folder.isEmpty())
        return m_folder;
    // Beside the program in a build tree; in the data folder of an installation.
    const QStringList folders = core::shippedFileFolders(core::installedDataFolder());
    for (const QString& candidate : folders) {
        if (QFileInfo(QDir(candidate).filePath(documentName())).isFile())
            return candidate;
    }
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
        if (!m_viewer) {
            HelpViewerFactory* factory = helpViewerFactory(feedback);
            if (!factory)
                return false;
            m_viewer = factory->create(this);
            m_layout->addWidget(m_viewer->widget());
            setTabOrder(this, m_viewer->widget()); // where the page stands when tabbing
        }
        // Read afresh every time, so a guide replaced while the program runs is shown as it is now.
        if (!m_viewer->load(path)) {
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
    return m_viewer ? m_viewer->pageCount() : 0;
}

} // namespace app
