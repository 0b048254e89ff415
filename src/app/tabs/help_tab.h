#pragma once

#include "app/tabs/tab_page.h"
#include "core/feedback.h"

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace app {

class HelpViewer;

/// "      Help      ": the user guide, read from the program's folder each time the tab is selected.
/// Its viewer comes from the help module, loaded the first time the guide is shown. Above it, a find
/// box (Ctrl+F) that shows each place a text occurs, and "Open as Web Page", which opens the same guide
/// in the browser, where a screen reader reads its text.
class HelpTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    explicit HelpTab(QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    /// The guide is loaded afresh each time the tab is selected.
    bool shown(core::Feedback& feedback) override { return showDocument(feedback); }

    /// The guide's file name.
    static QString documentName();
    /// The folder the guide is read from unless set otherwise: the executable's folder, or the
    /// installation's data folder when the guide is there and not beside the executable.
    QString folder() const;
    void setFolder(const QString& folder);

    /// Loads the guide afresh; tells the user and returns false when it cannot be shown.
    bool showDocument(core::Feedback& feedback);
    /// Pages of the guide shown now; 0 when none is shown.
    int pageCount() const;

    QLineEdit* findBox() const { return m_find; }
    /// What the last search found: "3 of 12, page 7", "Not found".
    QString findStatus() const;
    /// Shows the next place of the find box's text (or the one before it).
    void findNext(bool backwards = false);
    /// The guide as a web page, beside the PDF.
    QString webPagePath() const;
    /// "Open as Web Page": opens webPagePath() in the user's browser; false (after a message) when
    /// it is missing or no browser took it.
    bool openWebPage(core::Feedback& feedback);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFound(const QString& text);

    QString m_folder;
    QVBoxLayout* m_layout;
    QLineEdit* m_find;
    QPushButton* m_next;
    QLabel* m_found;
    QPushButton* m_web;
    /// Made when the guide is first shown, from the help module.
    HelpViewer* m_viewer = nullptr;
};

} // namespace app
