/*
 * A read-only text panel with two colour looks. showFailure sets the failure flag and repaints the
 * palette, and reset clears both the text and the flag. addLine appends text and replace
 * overwrites it, and neither changes the look.
 */
#include "app/widgets/status_panel.h"

namespace app {

StatusPanel::StatusPanel(QWidget* parent)
    : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("memo2"));
    setAccessibleName(QStringLiteral("Status"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyLook();
}

void StatusPanel::reset() {
    clear();
    m_failure = false;
    applyLook();
}

void StatusPanel::addLine(const QString& line) {
    appendPlainText(line);
}

void StatusPanel::replace(const QString& text) {
    setPlainText(text);
}

void StatusPanel::showFailure() {
    m_failure = true;
    applyLook();
}

void StatusPanel::applyLook() {
    QPalette p = palette();
    const QColor background = m_failure ? QColor(255, 0, 0) : QColor(Qt::white);
    const QColor text = m_failure ? QColor(Qt::white) : QColor(Qt::black);
    // All three colour groups are set, so the look stays the same when the window loses focus or
    // the panel is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, background);
        p.setColor(group, QPalette::Text, text);
    }
    setPalette(p);
}

} // namespace app
