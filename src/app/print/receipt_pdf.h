#pragma once

#include "returns/receipt_sheet.h"

#include <QPagedPaintDevice>
#include <QString>

namespace app {

/// The receipt as one page of rich text: company, VRN, period, the nine boxes with their captions,
/// the declaration, and the tax authority's receipt (processing date, form bundle number, payment
/// indicator, charge reference) with the moment the return was sent.
QString receiptHtml(const returns::ReceiptSheet& sheet);

/// Draws the receipt on the device's pages (a printer, a PDF writer), in its page layout. Throws
/// std::runtime_error when the device cannot be drawn on.
void paintReceipt(const returns::ReceiptSheet& sheet, QPagedPaintDevice& device);

/// Writes the receipt as a one-page A4 PDF to `path` (through a temporary file beside it, so a failure
/// leaves no half-written file). Throws std::runtime_error with the reason when it cannot.
void writeReceiptPdf(const returns::ReceiptSheet& sheet, const QString& path);

} // namespace app
