/*
 * Shows the program's message boxes, each titled with the application title, and offers an
 * intercept mode for tests. While intercepting, no box is shown: each text is appended to
 * recorded(), and confirm, askSave and choose take their answers from separate queues. Each queue
 * has its own default when empty: OK, Cancel, and the last button. intercept() switches the mode
 * and clears the record and all three queues, so answers must be queued after calling it.
 */
#include "app/dialogs/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace app {

namespace {
bool g_intercept = false;
QStringList g_recorded;
std::deque<bool> g_answers;
std::deque<MessageBox::Choice> g_choices;
std::deque<int> g_picks;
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
    // Enter alone picks Cancel, and closing the box also returns something other than Ok, so only
    // an explicit OK confirms.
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
    // Cancel, Escape and closing the box all end here as Cancel.
    default:
        return Choice::Cancel;
    }
}

int MessageBox::choose(QWidget* parent, const QString& text, const QStringList& captions) {
    // This is -1 for an empty caption list. No buttons are then added, and both modes return -1
    // unless an answer is queued.
    const int last = int(captions.size()) - 1;
    if (g_intercept) {
        g_recorded << text;
        if (g_picks.empty())
            return last;
        const int answer = g_picks.front();
        g_picks.pop_front();
        return answer;
    }
    QMessageBox box(QMessageBox::Question, ApplicationTitle, text, QMessageBox::NoButton, parent);
    QList<QAbstractButton*> buttons;
    // The last caption gets the reject role, which makes it the answer to Escape or closing. E.g.
    // captions {"Keep","Replace","Cancel"} give Keep and Replace the accept role and Cancel the
    // reject role.
    for (int i = 0; i <= last; ++i)
        buttons << box.addButton(captions.at(i),
                                 i == last ? QMessageBox::RejectRole : QMessageBox::AcceptRole);
    if (last >= 0) {
        // Enter presses the first caption's button.
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.constFirst()));
        box.setEscapeButton(buttons.constLast());
    }
    box.exec();
    const int pressed = int(buttons.indexOf(box.clickedButton()));
    // An index below zero, when the clicked button is not one of the added ones, is mapped to the
    // last caption.
    return pressed < 0 ? last : pressed;
}

void MessageBox::intercept(bool on) {
    g_intercept = on;
    g_recorded.clear();
    g_answers.clear();
    g_choices.clear();
    g_picks.clear();
}

std::deque<int>& MessageBox::picks() {
    return g_picks;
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
