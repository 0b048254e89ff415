#include "core/install_layout.h"

#include <QCoreApplication>
#include <QDir>

// The build sets these from the install layout; the defaults are that layout under any prefix.
#ifndef KORVEX_MODULE_INSTALL_DIR
#define KORVEX_MODULE_INSTALL_DIR "../lib/korvex-vat"
#endif
#ifndef KORVEX_DATA_INSTALL_DIR
#define KORVEX_DATA_INSTALL_DIR "../share/korvex-vat"
#endif

namespace core {

QStringList shippedFileFolders(const QString& installed) {
    const QString programFolder = QCoreApplication::applicationDirPath();
    return {programFolder, QDir::cleanPath(programFolder + QLatin1Char('/') + installed)};
}

QString installedModuleFolder() {
    return QStringLiteral(KORVEX_MODULE_INSTALL_DIR);
}

QString installedDataFolder() {
    return QStringLiteral(KORVEX_DATA_INSTALL_DIR);
}

} // namespace core
