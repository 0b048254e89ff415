#pragma once

#include "core/feedback.h"

#include <QString>
#include <QtPlugin>

class QWidget;

namespace app {

/// The view that shows the user guide on the help tab.
class HelpViewer {
public:
    virtual ~HelpViewer() = default;
    /// The view itself, owned by the parent it was made with.
    virtual QWidget* widget() = 0;
    /// Reads the document afresh; false when it cannot be read, and then nothing is shown.
    virtual bool load(const QString& path) = 0;
    /// Pages of the document shown now; 0 when none is shown.
    virtual int pageCount() const = 0;

    /// Where a search stands: which place is shown (from 0) of how many, and on which page (from 1).
    struct Found {
        int index = -1; ///< -1: the text is nowhere in the document
        int count = 0;
        int page = 0;
    };
    /// Shows the next place where `text` occurs (ignoring case) after the one shown last, or the one
    /// before it, going round at the ends; a new text starts at its first place.
    virtual Found find(const QString& text, bool backwards) = 0;
};

/// Makes help viewers. Implemented by the help module, which holds the PDF libraries and is
/// loaded only when the guide is first shown, so that starting the program never loads them.
class HelpViewerFactory {
public:
    virtual ~HelpViewerFactory() = default;
    /// A viewer whose widget is owned by parent.
    virtual HelpViewer* create(QWidget* parent) = 0;
};

/// The file name of the help module, without its suffix.
inline constexpr const char* HelpModuleName = "korvex-help";

/// The help module's factory, loaded on first use from the folders of moduleFolders()
/// ($KORVEX_HELP_DIR, when set, is the only folder searched). nullptr, after a message through
/// feedback, when the module cannot be loaded.
HelpViewerFactory* helpViewerFactory(core::Feedback& feedback);

} // namespace app

#define KorvexHelpViewerFactory_iid "uk.co.korvex.vat.HelpViewerFactory/1.0"
Q_DECLARE_INTERFACE(app::HelpViewerFactory, KorvexHelpViewerFactory_iid)
