#pragma once

#include <QString>

namespace core {

/// Why the text is not a UK VAT registration number; empty when it is one: nine digits, the last two
/// the check digits of the first seven by either of the tax authority's two weightings (the weighted
/// sum 8..2 of the first seven plus the last two is a multiple of 97, or is one once 55 is added).
QString vrnProblem(const QString& vrn);

/// What saving a company's details runs into.
struct CompanyDetailsCheck {
    QString refusal; ///< why they may not be saved (no name, no valid VRN); empty when they may
    QString warning; ///< what to confirm first (a workbook that is not there); empty when nothing
};

/// The checks of "Save Details": a name and a valid VAT registration number are required; a workbook
/// path that names no file is warned about (it may be on a drive not connected yet).
CompanyDetailsCheck checkCompanyDetails(const QString& name, const QString& vrn, const QString& workbookPath);

} // namespace core
