/*
 * Checks a UK VAT registration number and, on top of that, the company details saved with it. Each
 * check returns a sentence for the user, or an empty string when all is well.
 */
#include "core/vrn.h"

#include <QFileInfo>

namespace core {

QString vrnProblem(const QString& vrn) {
    if (vrn.isEmpty())
        return QStringLiteral("Enter the company's VAT registration number: nine digits, as on its VAT "
                              "registration certificate.");
    bool digits = vrn.size() == 9;
    for (const QChar c : vrn)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits)
        return QStringLiteral("\"%1\" is not a VAT registration number: it is nine digits, without \"GB\" or "
                              "spaces.")
            .arg(vrn);
    // Weights run from 8 down to 2 over the first seven digits. For 123456782 they sum to 112, and
    // adding 82 gives 194, twice 97, so it passes; 123456727 passes by the +55 rule.
    int total = 0;
    for (int i = 0; i < 7; ++i)
        total += vrn.at(i).digitValue() * (8 - i);
    total += vrn.mid(7).toInt();
    if (total % 97 == 0 || (total + 55) % 97 == 0)
        return QString();
    return QStringLiteral("%1 is not a valid VAT registration number: its last two digits do not match the "
                          "first seven. Check it against the business's VAT registration certificate.")
        .arg(vrn);
}

CompanyDetailsCheck checkCompanyDetails(const QString& name, const QString& vrn,
                                        const QString& workbookPath) {
    CompanyDetailsCheck check;
    if (name.trimmed().isEmpty())
        check.refusal = QStringLiteral("Enter the company's name before saving.");
    else
        check.refusal = vrnProblem(vrn);
    // The workbook is looked at only once the name and number pass, and an empty path is never
    // checked.
    if (check.refusal.isEmpty() && !workbookPath.isEmpty() && !QFileInfo(workbookPath).isFile())
        check.warning =
            QStringLiteral("The workbook %1 does not exist (or is on a drive that is not connected). "
                           "Save the company all the same?")
                .arg(workbookPath);
    return check;
}

} // namespace core
