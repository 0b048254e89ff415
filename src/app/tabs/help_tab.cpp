/*
 * Builds the help page: a find bar across the top and, once the guide is first shown, a viewer
 * from the help module placed beneath it. showDocument finds the guide through folder(), makes the
 * viewer on its first successful call by swapping it for the layout's trailing stretch, and loads
 * the file on every call. findNext, reached from the button, the shortcuts and the Enter filter,
 * passes the find box's text to that viewer and reports through showFound. Until showDocument has
 * made the viewer, a search only clears the status. openWebPage derives an HTML path beside the
 * guide and hands it to the desktop.
 */
#include "app/tabs/help_tab.h"

#include "app/dialogs/gui_feedback.h"
#include "app/modules/help_viewer.h"
#include "core/install_layout.h"
#include "core/module_loader.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace app {

// Asks core::moduleMaker for the factory by module name, description and interface id;
// showDocument treats a null result as failure and returns false without a message of its own.
HelpViewerFactory* helpViewerFactory(core::Feedback& feedback) {
    return core::moduleMaker<HelpViewerFactory>(
        {HelpModuleName, "KORVEX_HELP_DIR", "help viewer", KorvexHelpViewerFactory_iid}, feedback);
}

HelpTab::HelpTab(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("tabhelp"));
    m_layout->setContentsMargins(0, 0, 0, 0);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    auto* label = new QLabel(QStringLiteral("F&ind in help:"), this);
    m_find = new QLineEdit(this);
    m_find->setObjectName(QStringLiteral("edhelpfind"));
    m_find->setAccessibleName(QStringLiteral("Find in help"));
    m_find->setAccessibleDescription(
        QStringLiteral("Enter shows the next place the text occurs, Shift+Enter the one before"));
    m_find->setPlaceholderText(QStringLiteral("A word or phrase"));
    m_find->setMaximumWidth(280);
    // The tab sees the find box's key presses before the box does, which is how Enter and
    // Shift+Enter search.
    m_find->installEventFilter(this);
    // The "&i" in the label's text moves focus to the find box through this buddy.
    label->setBuddy(m_find);
    m_next = new QPushButton(QStringLiteral("Find Next"), this);
    m_next->setObjectName(QStringLiteral("btnhelpfind"));
    m_next->setAccessibleName(m_next->text());
    m_found = new QLabel(this);
    m_found->setObjectName(QStringLiteral("lbhelpfound"));
    m_found->setAccessibleName(QStringLiteral("Search result"));
    m_web = new QPushButton(QStringLiteral("Open as Web Page"), this);
    m_web->setObjectName(QStringLiteral("btnhelpweb"));
    m_web->setAccessibleName(m_web->text());
    m_web->setAccessibleDescription(
        QStringLiteral("Opens the guide in the browser, where a screen reader reads its text"));
    bar->addWidget(label);
    bar->addWidget(m_find, 1);
    bar->addWidget(m_next);
    bar->addWidget(m_found);
    bar->addStretch(1);
    bar->addWidget(m_web);
    m_layout->addLayout(bar);
    // The viewer comes later (from its module, when the guide is first shown); the bar stays at the top.
    m_layout->addStretch(1);

    // Anywhere in the window while the guide is shown (the tab's own caption included).
    auto* shortcut = new QShortcut(QKeySequence::Find, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // Selecting the old text lets the next typing replace it rather than append to it.
        m_find->setFocus(Qt::ShortcutFocusReason);
        m_find->selectAll();
    });
    auto* again = new QShortcut(QKeySequence::FindNext, this);
    again->setContext(Qt::WindowShortcut);
    // Find Next, by key or by button, always searches forward; only Shift+Enter goes back.
    connect(again, &QShortcut::activated, this, [this] { findNext(false); });
    connect(m_next, &QPushButton::clicked, this, [this] { findNext(false); });
    // Any edit clears the status, so a count such as "3 of 12" never sits beside text it was not
    // found for.
    connect(m_find, &QLineEdit::textChanged, this, [this] { showFound(QString()); });
    connect(m_web, &QPushButton::clicked, this, [this] {
        GuiFeedback feedback(this, nullptr);
        openWebPage(feedback);
    });
}

// Return and keypad Enter are consumed, returning true so the line edit never acts on them; every
// other event goes to QWidget.
bool HelpTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_find && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            findNext(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HelpTab::findNext(bool backwards) {
    // Trimmed, so "  VAT " is searched as "VAT" and a box holding only spaces counts as empty.
    const QString text = m_find->text().trimmed();
    if (text.isEmpty() || !m_viewer) {
        showFound(QString());
        return;
    }
    const HelpViewer::Found found = m_viewer->find(text, backwards);
    // found.index is zero-based: index 2 with count 12 on page 7 shows "3 of 12, page 7".
    showFound(
        found.count == 0
            ? QStringLiteral("Not found")
            : QStringLiteral("%1 of %2, page %3").arg(found.index + 1).arg(found.count).arg(found.page));
}

void HelpTab::showFound(const QString& text) {
    m_found->setText(text);
    // A screen reader hears the result as the label's name, which changes with it.
    m_found->setAccessibleName(text.isEmpty() ? QStringLiteral("Search result")
                                              : QStringLiteral("Search result: ") + text);
}

// Empty before any search, after an edit of the box, and while no viewer exists.
QString HelpTab::findStatus() const {
    return m_found->text();
}

QString HelpTab::webPagePath() const {
    QString name = documentName();
    // Drops the last four characters, the ".pdf", so "X.pdf" becomes "X.html" in the same folder
    // as the guide.
    name.chop(4);
    return QDir(folder()).filePath(name + QStringLiteral(".html"));
}

bool HelpTab::openWebPage(core::Feedback& feedback) {
    const QString path = webPagePath();
    // The file is checked first so a missing page gets its own message instead of a browser
    // failure.
    if (!QFileInfo(path).isFile()) {
        feedback.message(QStringLiteral("The guide's web page is missing: %1").arg(path));
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        feedback.message(QStringLiteral("No browser could be started to show %1").arg(path));
        return false;
    }
    return true;
}

QString HelpTab::documentName() {
    return QStringLiteral("MTDKorvexVAThelpFINISH.pdf");
}

QString HelpTab::folder() const {
    // A folder set through setFolder wins; setting an empty one brings back the search below.
    if (!m_folder.isEmpty())
        return m_folder;
    // Beside the program in a build tree; in the data folder of an installation.
    const QStringList folders = core::shippedFileFolders(core::installedDataFolder());
    for (const QString& candidate : folders) {
        if (QFileInfo(QDir(candidate).filePath(documentName())).isFile())
            return candidate;
    }
    // When no candidate holds the guide, the first is still returned, so showDocument reports the
    // file as missing there.
    return folders.first();
}

void HelpTab::setFolder(const QString& folder) {
    m_folder = folder;
}

bool HelpTab::showDocument(core::Feedback& feedback) {
    try {
        // The path is worked out on each call, so a setFolder takes effect at the next showing.
        const QString path = QDir(folder()).filePath(documentName());
        if (!QFileInfo(path).isFile()) {
            feedback.message(QStringLiteral("help file does not exist"));
            return false;
        }
        // The viewer is made once; if the factory cannot be had, m_viewer stays null and the next
        // showing tries again.
        if (!m_viewer) {
            HelpViewerFactory* factory = helpViewerFactory(feedback);
            if (!factory)
                return false;
            m_viewer = factory->create(this);
            // In the place of the stretch that held the bar at the top.
            delete m_layout->takeAt(m_layout->count() - 1);
            m_layout->addWidget(m_viewer->widget(), 1);
            setTabOrder(m_web, m_viewer->widget()); // after the find bar when tabbing
        }
        // Read afresh every time, so a guide replaced while the program runs is shown as it is now.
        if (!m_viewer->load(path)) {
            feedback.message(QStringLiteral("problem with help"));
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // Anything the module throws while the viewer is made or the guide loaded ends as this
        // message and false.
        feedback.message(QStringLiteral("problem with help"));
        return false;
    }
}

int HelpTab::pageCount() const {
    // 0 until the viewer exists; after that, whatever the viewer reports for the loaded guide.
    return m_viewer ? m_viewer->pageCount() : 0;
}

} // namespace app
