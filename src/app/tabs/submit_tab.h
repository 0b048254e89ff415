#pragma once

#include "app/tabs/tab_page.h"
#include "app/widgets/box_grid.h"
#include "app/widgets/controls.h"
#include "returns/answer_tables.h"
#include "returns/assist.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QWidget>

namespace app {

/// "Submit VAT return": the open obligations, the pending return, the declaration and "Submit VAT".
class SubmitTab final : public QWidget, public TabPage {
    Q_OBJECT
public:
    SubmitTab(const PageContext& context, QWidget* parent = nullptr);

    // TabPage
    QWidget* widget() override { return this; }
    void setDefaultDates(const QDate& start, const QDate& end) override;

    QPushButton* obligationsButton() const { return m_obligations; }
    ObligationsGrid* obligations() const { return m_grid; }
    BoxGrid* pendingReturn() const { return m_pending; }
    QCheckBox* declaration() const { return m_declaration; }
    QPushButton* loadButton() const { return m_load; }
    QPushButton* submitButton() const { return m_submit; }
    /// The pair of dates of this tab; never shown.
    QDateEdit* startPicker() const { return m_from; }
    QDateEdit* endPicker() const { return m_to; }
    /// The last answer of "Obligations" and the receipt of the last submission.
    returns::ObligationRows* answer() const { return m_answer; }
    returns::Receipt* receipt() const { return m_receipt; }
    /// HMRC Assist's part in the loaded return, its feedback list and its two settings.
    returns::AssistState* assist() const { return m_assist; }
    QTextBrowser* assistFeedback() const { return m_assistView; }
    QCheckBox* assistEnabled() const { return m_assistEnabled; }
    QCheckBox* assistWelsh() const { return m_assistWelsh; }

private:
    /// Shows the declaration of whoever files for the current company (unticked when it changes).
    void showDeclaration();

    Context& m_context;
    core::Feedback& m_feedback;
    returns::ObligationRows* m_answer;
    returns::Receipt* m_receipt;
    returns::AssistState* m_assist;
    QPushButton* m_obligations;
    ObligationsGrid* m_grid;
    BoxGrid* m_pending;
    QCheckBox* m_declaration;
    QPushButton* m_load;
    QPushButton* m_submit;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QTextBrowser* m_assistView;
    QCheckBox* m_assistEnabled;
    QCheckBox* m_assistWelsh;
};

} // namespace app
