#pragma once

#include "app/dialogs/message_box.h"

#include <QString>
#include <QWidget>

#include <exception>
#include <utility>

namespace app {

/// Runs one user action. An error that the action does not handle itself is shown in a message box
/// with its own text and ends that action; nothing propagates into the event loop.
template <typename Action> void guarded(QWidget* parent, Action&& action) {
    try {
        std::forward<Action>(action)();
    } catch (const std::exception& e) {
        MessageBox::show(parent, QString::fromUtf8(e.what()));
    } catch (...) {
        MessageBox::show(parent, QStringLiteral("unknown error"));
    }
}

} // namespace app
