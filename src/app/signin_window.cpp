#include "app/signin_window.h"

#include "app/install_layout.h"

#include <QCoreApplication>
#include <QDir>
#include <QPluginLoader>
#include <QStringList>

namespace app {

namespace {

QStringList moduleFolders() {
    // A packager (or a test) may name the one folder that holds the module.
    const QString configured = qEnvironmentVariable("KORVEX_SIGNIN_DIR");
    if (!configured.isEmpty())
        return {configured};
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders = shippedFileFolders(installedModuleFolder());
    folders.insert(1, programFolder + QStringLiteral("/plugins"));
#ifdef KORVEX_SIGNIN_BUILD_DIR
    // Tests run from the build tree, away from the program's folder.
    folders << QStringLiteral(KORVEX_SIGNIN_BUILD_DIR);
#endif
    return folders;
}

} // namespace

SignInWindowFactory* signInWindowFactory(core::Feedback& feedback) {
    static SignInWindowFactory* factory = nullptr;
    if (factory)
        return factory;

    QStringList problems;
    for (const QString& folder : moduleFolders()) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(SignInModuleName));
        QPluginLoader loader(path);
        QObject* instance = loader.instance();
        if (!instance) {
            // A missing file in one folder is expected; anything else is worth telling.
            if (QDir(folder)
                    .entryList({QString::fromLatin1(SignInModuleName) + QStringLiteral(".*")})
                    .isEmpty())
                continue;
            problems << loader.errorString();
            continue;
        }
        factory = qobject_cast<SignInWindowFactory*>(instance);
        if (factory)
            return factory;
        problems << QStringLiteral("%1 is not the sign-in module of this version").arg(loader.fileName());
    }
    QString text =
        QStringLiteral("The sign-in window cannot be opened: its module (%1) was not found next to the "
                       "program. Please reinstall Korvex VAT.")
            .arg(QString::fromLatin1(SignInModuleName));
    if (!problems.isEmpty())
        text = QStringLiteral("The sign-in window cannot be opened: %1")
                   .arg(problems.join(QStringLiteral("; ")));
    feedback.message(text);
    return nullptr;
}

} // namespace app
