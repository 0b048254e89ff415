#pragma once

#include <QString>
#include <QStringList>

namespace core {

/// Folders where the program looks for a file it ships, in order: its own folder (a build tree or
/// an unpacked copy), then the folder an installation puts the file in, `installed` being relative
/// to the program's folder (for example "../share/korvex-vat").
QStringList shippedFileFolders(const QString& installed);

/// Relative to the program's folder: where an installation puts the modules and the help.
QString installedModuleFolder();
QString installedDataFolder();

} // namespace core
