/*
 * Routes the core feedback calls to the screen. Messages and confirmations go to message boxes
 * parented to one owner widget, progress lines and failures go to the status panel, and beep
 * sounds the platform bell.
 */
#pragma once

#include "app/dialogs/message_box.h"
#include "app/widgets/status_panel.h"
#include "core/feedback.h"

#include <QApplication>
#include <QPointer>

namespace app {

/// Feedback through message boxes and the status panel.
class GuiFeedback final : public core::Feedback {
public:
    GuiFeedback(QWidget* owner, StatusPanel* panel)
        : m_owner(owner)
        , m_panel(panel) {}
    void message(const QString& text) override { MessageBox::show(m_owner, text); }
    bool confirm(const QString& text) override { return MessageBox::confirm(m_owner, text); }
    // QPointer becomes null once the panel is destroyed, so status calls made after that are
    // dropped rather than reaching a deleted widget.
    void reset() override {
        if (m_panel)
            m_panel->reset();
    }
    void addLine(const QString& line) override {
        if (m_panel)
            m_panel->addLine(line);
    }
    void replace(const QString& text) override {
        if (m_panel)
            m_panel->replace(text);
    }
    void showFailure() override {
        if (m_panel)
            m_panel->showFailure();
    }
    void beep() override { QApplication::beep(); }

private:
    QPointer<QWidget> m_owner;
    QPointer<StatusPanel> m_panel;
};

} // namespace app
