#pragma once

#include "app/modules/help_viewer.h"

#include <QObject>
#include <QWidget>

#include <vector>

class QPdfDocument;
class QPdfView;

namespace app {

/// The guide in a PDF view, all pages one below the other, fitted to the width.
class PdfHelpViewer final : public QWidget, public HelpViewer {
    Q_OBJECT
public:
    explicit PdfHelpViewer(QWidget* parent);

    QWidget* widget() override { return this; }
    bool load(const QString& path) override;
    int pageCount() const override;
    Found find(const QString& text, bool backwards) override;

private:
    struct Place {
        int page;
        int start;
        int length;
    };
    QPdfDocument* m_document;
    QPdfView* m_view;
    /// The text searched last and where it occurs, page by page; emptied when a document is loaded.
    QString m_sought;
    std::vector<Place> m_places;
    int m_shown = -1;
};

/// The module's entry point: makes help viewers.
class HelpModule final : public QObject, public HelpViewerFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID KorvexHelpViewerFactory_iid)
    Q_INTERFACES(app::HelpViewerFactory)
public:
    HelpViewer* create(QWidget* parent) override;
};

} // namespace app
