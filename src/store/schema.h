#pragma once

#include <QString>
#include <QStringList>

namespace store {

/// The creation statements, in the order they run: settings, companies, obligations, the pending
/// return, the receipts and the fetched deadlines.
QStringList creationStatements();

/// Column names of vat_user in table order (45 columns).
QStringList companyColumns();

/// The N of a declared column type char(N), varchar(N) or character(N) (any case, spaces allowed
/// around the parenthesised number); 0 for any other type.
int declaredWidth(QStringView type);

} // namespace store
