#include "core/module_loader.h"

#include "core/install_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QPluginLoader>
#include <QStringList>

namespace core {

QStringList moduleFolders(const Module& module) {
    // A packager (or a test) may name the one folder that holds the module.
    const QString configured = qEnvironmentVariable(module.folderVariable);
    if (!configured.isEmpty())
        return {configured};
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders = shippedFileFolders(installedModuleFolder());
    folders.insert(1, programFolder + QStringLiteral("/plugins"));
#ifdef KORVEX_MODULE_BUILD_DIR
    // Tests run from the build tree, away from the program's folder.
    folders << QStringLiteral(KORVEX_MODULE_BUILD_DIR);
#endif
    return folders;
}

QObject* loadModule(const Module& module, Feedback& feedback) {
    const QString name = QString::fromLatin1(module.name);
    QStringList problems;
    for (const QString& folder : moduleFolders(module)) {
        QPluginLoader loader(QDir(folder).filePath(name));
        QObject* instance = loader.instance();
        if (!instance) {
            // A missing file in one folder is expected; anything else is worth telling.
            if (QDir(folder).entryList({name + QStringLiteral(".*")}).isEmpty())
                continue;
            problems << loader.errorString();
            continue;
        }
        if (instance->qt_metacast(module.interfaceId))
            return instance;
        problems << QStringLiteral("%1 is not the %2 module of this version")
                        .arg(loader.fileName(), QString::fromLatin1(module.purpose));
    }
    const QString purpose = QString::fromLatin1(module.purpose);
    if (problems.isEmpty())
        feedback.message(QStringLiteral("The %1 cannot be opened: its module (%2) was not found next to the "
                                        "program. Please reinstall Korvex VAT.")
                             .arg(purpose, name));
    else
        feedback.message(
            QStringLiteral("The %1 cannot be opened: %2").arg(purpose, problems.join(QStringLiteral("; "))));
    return nullptr;
}

} // namespace core
