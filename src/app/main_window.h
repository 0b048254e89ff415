#pragma once

#include "api/platform/device_facts.h"
#include "api/session.h"
#include "app/gui_feedback.h"
#include "app/startup.h"

#include <QDateEdit>
#include <QMainWindow>
#include <QTabWidget>

#include <memory>

namespace app {

class StatusPanel;

/// The program's one window: header, tabs, status panel.
class MainWindow final : public QMainWindow, public StartupView {
    Q_OBJECT
public:
    MainWindow(api::Session& session, const QStringList& arguments, api::platform::DeviceFacts& facts);
    ~MainWindow() override;

    void appendCaption(const QString& text) override;
    void setDefaultDates(const QDate& start, const QDate& end) override;
    QSize outerSize() const override;

    core::Feedback& feedback() { return *m_feedback; }
    StatusPanel* statusPanel() const { return m_panel; }
    QTabWidget* tabs() const { return m_tabs; }

public Q_SLOTS:
    /// "Grant Authority".
    void btnauthoriseClick();

private:
    void buildLayout();
    QDateEdit* makePicker(const char* name, QWidget* parent);

    api::Session& m_session;
    QTabWidget* m_tabs = nullptr;
    StatusPanel* m_panel = nullptr;
    std::unique_ptr<GuiFeedback> m_feedback;
    QList<QDateEdit*> m_startPickers;
    QList<QDateEdit*> m_endPickers;
};

} // namespace app
