#pragma once

#include "core/feedback.h"

#include <QObject>
#include <QString>

namespace core {

/// A part of the program kept in a module of its own, so that its libraries are loaded the first
/// time it is used rather than at every start.
struct Module {
    /// File name without its suffix, e.g. "korvex-signin".
    const char* name;
    /// Environment variable that, when set, names the only folder searched.
    const char* folderVariable;
    /// What the user cannot open without it, e.g. "sign-in window".
    const char* purpose;
    /// Interface identifier its entry point must implement.
    const char* interfaceId;
};

/// Folders searched for a module, in order: the program's folder, its "plugins" folder, the
/// installation's module folder, then the build tree when the program runs from there.
QStringList moduleFolders(const Module& module);

/// The entry point of the module, which implements module.interfaceId; loaded from the first folder
/// that holds it. nullptr, after a message through feedback, when it cannot be loaded.
QObject* loadModule(const Module& module, Feedback& feedback);

/// The maker a module's entry point is (Maker is its interface): loaded the first time it is asked
/// for and kept for the run. nullptr, after loadModule's message, while it cannot be loaded; the next
/// call tries again.
template <typename Maker> Maker* moduleMaker(const Module& module, Feedback& feedback) {
    static Maker* maker = nullptr;
    if (!maker)
        maker = qobject_cast<Maker*>(loadModule(module, feedback));
    return maker;
}

} // namespace core
