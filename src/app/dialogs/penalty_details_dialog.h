#pragma once

#include "accounts/penalties.h"
#include "app/context.h"
#include "core/feedback.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableWidget;
class QTextBrowser;

namespace app {

/// "Penalty Details": one company's late-submission points and late-payment penalties as last
/// fetched, each with its dates, amounts and charge, and on demand the financial details of the chosen
/// penalty's charge (its interest posted and accruing, what is outstanding).
class PenaltyDetailsDialog final : public QDialog {
    Q_OBJECT
public:
    PenaltyDetailsDialog(Context& context, core::Feedback& feedback, qint64 company,
                         QWidget* parent = nullptr);

    QTableWidget* points() const { return m_points; }
    QTableWidget* payments() const { return m_payments; }
    QTextBrowser* charge() const { return m_charge; }
    /// "Financial Details": fetches the charges of the chosen row and shows them.
    void showCharge();

private:
    /// The charge references of the chosen row in either list: the charge of a late-submission
    /// penalty; the VAT a late-payment penalty is on, and the penalty's own charge once posted.
    QStringList chosenReferences() const;
    /// What the financial details of a charge say, one line each.
    static QString chargeText(const QString& reference, const accounts::FinancialDetails& details);

    Context& m_context;
    core::Feedback& m_feedback;
    qint64 m_company;
    std::optional<accounts::Penalties> m_penalties;
    QLabel* m_summary;
    QTableWidget* m_points;
    QTableWidget* m_payments;
    QPushButton* m_fetchCharge;
    QTextBrowser* m_charge;
    QTableWidget* m_lastChosen = nullptr;
};

} // namespace app
