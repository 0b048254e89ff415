#include "app/dialogs/message_box.h"

#include <QMessageBox>

namespace app {

namespace {
bool g_intercept = false;
QStringList g_recorded;
std::deque<bool> g_answers;
std::deque<MessageBox::Choice> g_choices;
} // namespace

void MessageBox::show(QWidget* parent, const QString& text) {
    if (g_intercept) {
        g_recorded << text;
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

bool MessageBox::confirm(QWidget* parent, const QString& text) {
    if (g_intercept) {
        g_recorded << text;
        if (g_answers.empty())
            return true;
        const bool answer = g_answers.front();
        g_answers.pop_front();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, ApplicationTitle, text, QMessageBox::Ok | QMessageBox::Cancel,
                    parent);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

MessageBox::Choice MessageBox::askSave(QWidget* parent, const QString& text) {
    if (g_intercept) {
        g_recorded << text;
        if (g_choices.empty())
            return Choice::Cancel;
        const Choice answer = g_choices.front();
        g_choices.pop_front();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, ApplicationTitle, text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
    box.setDefaultButton(QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Save:
        return Choice::Save;
    case QMessageBox::Discard:
        return Choice::Discard;
    default:
        return Choice::Cancel;
    }
}

void MessageBox::intercept(bool on) {
    g_intercept = on;
    g_recorded.clear();
    g_answers.clear();
    g_choices.clear();
}

QStringList& MessageBox::recorded() {
    return g_recorded;
}
std::deque<bool>& MessageBox::answers() {
    return g_answers;
}
std::deque<MessageBox::Choice>& MessageBox::choices() {
    return g_choices;
}

} // namespace app
