#include "app/tabs/submit_tab.h"

#include "app/dialogs/guarded.h"
#include "app/widgets/assist_feedback_view.h"
#include "app/widgets/pending_return_grid.h"
#include "app/widgets/wrapping_check_box.h"
#include "returns/load_return.h"
#include "returns/obligations.h"
#include "returns/submit_return.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

SubmitTab::SubmitTab(const PageContext& context, QWidget* parent)
    : QWidget(parent)
    , m_context(context.context)
    , m_feedback(context.feedback)
    , m_answer(new returns::ObligationRows(this))
    , m_receipt(new returns::Receipt(this))
    , m_assist(new returns::AssistState(this)) {
    setObjectName(QStringLiteral("tabsubmit"));

    // Top strip: the hidden pair of dates, "Obligations" at the right.
    auto* fromLabel = new QLabel(QStringLiteral("Start Date"), this);
    m_from = makeDatePicker("dtfrom", fromLabel, this);
    auto* toLabel = new QLabel(QStringLiteral("End Date"), this);
    m_to = makeDatePicker("dtto", toLabel, this);
    for (QWidget* w : {static_cast<QWidget*>(fromLabel), static_cast<QWidget*>(m_from),
                       static_cast<QWidget*>(toLabel), static_cast<QWidget*>(m_to)})
        w->hide();
    m_obligations = makeButton("btnobligations", QStringLiteral("Obligations"), 75, this);

    // HMRC Assist's two settings, kept beside the database, at the left of the top strip.
    m_assistEnabled = new QCheckBox(QStringLiteral("Ask HMRC Assist for feedback before submitting"), this);
    m_assistEnabled->setObjectName(QStringLiteral("chkassist"));
    m_assistEnabled->setAccessibleName(m_assistEnabled->text());
    m_assistEnabled->setChecked(m_context.preferences.assistEnabled());
    m_assistWelsh = new QCheckBox(QStringLiteral("Show HMRC Assist's feedback in Welsh"), this);
    m_assistWelsh->setObjectName(QStringLiteral("chkassistwelsh"));
    m_assistWelsh->setAccessibleName(m_assistWelsh->text());
    m_assistWelsh->setChecked(m_context.preferences.assistWelsh());
    connect(m_assistEnabled, &QCheckBox::toggled, this, [this](bool on) {
        m_context.preferences.setAssistEnabled(on);
        m_context.preferences.sync();
    });
    connect(m_assistWelsh, &QCheckBox::toggled, this, [this](bool on) {
        m_context.preferences.setAssistWelsh(on);
        m_context.preferences.sync();
    });

    auto* top = new QHBoxLayout;
    top->addWidget(fromLabel);
    top->addWidget(m_from);
    top->addWidget(toLabel);
    top->addWidget(m_to);
    top->addWidget(m_assistEnabled);
    top->addWidget(m_assistWelsh);
    top->addStretch(1);
    top->addWidget(m_obligations);

    m_grid = new ObligationsGrid("DBGrid1", QStringLiteral("Open obligations"),
                                 {{store::ObligationList::From, "Period From", 0},
                                  {store::ObligationList::To, "Period To", 64},
                                  {store::ObligationList::Status, "Status", 64},
                                  {store::ObligationList::Received, "Date Received", 89},
                                  {store::ObligationList::Due, "Date Due", 64}},
                                 &context.context.openObligations, this);

    m_pending = new BoxGrid(pendingReturnCaptions(), 735, 22, this);
    m_pending->setObjectName(QStringLiteral("VerticalGrid1"));
    m_pending->setAccessibleName(QStringLiteral("Pending return"));
    m_pending->setFixedHeight(9 * 22 + 2 * m_pending->frameWidth());

    m_assistView = new AssistFeedbackView(*m_assist, this);
    // It scrolls: showing it must not make the window grow beyond its first size.
    m_assistView->setMinimumHeight(60);

    // Bottom bar: the declaration at the left, "Load VAT" and "Submit VAT" at the right.
    m_declaration = new WrappingCheckBox(declarationText(), this);
    m_declaration->setObjectName(QStringLiteral("CheckBox1"));
    m_load = makeButton("Button1", QStringLiteral("Load VAT"), 75, this);
    m_submit = makeButton("btnsubmit", QStringLiteral("Submit VAT"), 75, this);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_declaration);
    bottom->addStretch(1);
    bottom->addWidget(m_load);
    bottom->addWidget(m_submit);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_pending);
    // HMRC Assist's feedback under the nine boxes, given more room than the periods while it shows.
    layout->addWidget(m_assistView, 2);
    layout->addLayout(bottom);

    // The grid shows the return loaded in this run; "Load VAT" loads it from the current company.
    new PendingReturnGrid(m_context.pendingReturn, m_pending->boxes(), this);
    connect(m_load, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            if (!returns::loadPendingReturn(m_context.companies, m_context.pendingReturn, m_feedback))
                return;
            returns::offerAssist(m_context.connection, m_context.companies, m_context.pendingReturn,
                                 m_context.receipts, m_grid->rows()->currentRow(),
                                 {m_context.preferences.assistEnabled(), m_context.preferences.assistWelsh()},
                                 *m_assist, m_feedback);
        });
    });
    // Submission waits for HMRC Assist only while its answer is on the way.
    connect(m_assist, &returns::AssistState::changed, m_submit,
            [this] { m_submit->setEnabled(!m_assist->waiting()); });
    connect(m_obligations, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            returns::listOpenObligations(m_context.connection, m_context.companies, m_context.obligations,
                                         m_feedback, *m_answer);
        });
    });
    // The return is filed for the obligation selected in the grid.
    connect(m_submit, &QPushButton::clicked, this, [this] {
        guarded(this, [this] {
            // A declaration covers one return: once filed, the next one is declared afresh.
            if (returns::submitReturn(m_context.connection, m_context.companies, m_context.pendingReturn,
                                      m_context.receipts, m_feedback, *m_receipt, m_declaration->isChecked(),
                                      m_grid->rows()->currentRow(), &m_context.obligations, m_assist)) {
                m_declaration->setChecked(false);
                // The feedback was on the figures now filed.
                m_assist->clear();
            }
        });
    });
    // Nor does it carry over to another company; and a client's agent declares in its own words.
    connect(&m_context.companies, &store::CompanyCursor::currentRowChanged, m_declaration, [this] {
        m_declaration->setChecked(false);
        showDeclaration();
    });
    connect(&m_context.companies, &store::CompanyCursor::valuesChanged, m_declaration,
            [this] { showDeclaration(); });
    showDeclaration();
}

void SubmitTab::showDeclaration() {
    const QString text = declarationText(m_context.companies.agentId() != 0);
    if (m_declaration->text() == text)
        return;
    // Declared in other words than the ones now shown: it must be ticked again.
    m_declaration->setChecked(false);
    m_declaration->setText(text);
}

void SubmitTab::setDefaultDates(const QDate& start, const QDate& end) {
    m_from->setDate(start);
    m_to->setDate(end);
}

} // namespace app
