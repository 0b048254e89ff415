#pragma once

#include <QString>
#include <QStringList>

namespace store {

/// The four creation statements, in the order they run.
QStringList creationStatements();

/// Column names of vat_user in table order (45 columns).
QStringList companyColumns();

} // namespace store
