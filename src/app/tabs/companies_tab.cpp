/*
 * Builds the Companies page: a searchable company list beside a seven-button navigator, text
 * fields bound to a company cursor, a "Filed by" choice, a registration date and an agent editor.
 * setCompanies attaches the cursor. Its row, state and value signals all lead to updateButtons,
 * which enables each button from the cursor's can-queries and then calls showClient to refresh
 * "Filed by" and the date. Leaving a company through the navigator or the list goes through
 * settleEdit, which resolves unsaved changes before the cursor moves. loadAgents rebuilds both
 * agent lists and keeps the shown agent by its id.
 */
#include "app/tabs/companies_tab.h"

#include "app/dialogs/guarded.h"
#include "app/dialogs/message_box.h"
#include "app/widgets/company_list.h"
#include "app/widgets/cursor_field.h"
#include "core/vrn.h"
#include "store/agents.h"

#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QSignalBlocker>
#include <QSplitter>
#include <QVBoxLayout>

namespace app {

namespace {

// Object name and tooltip of one navigator button; the hint doubles as its accessible name.
struct NavigatorButton {
    const char* name;
    const char* hint;
};

// Seven entries in the order of the Button enum. The constructor's loop index picks the entry, the
// icon case and Button(i) together, so all three orders must stay in step.
const NavigatorButton navigatorButtons[] = {
    {"nbPrior", "Prior company"},   {"nbNext", "Next company"}, {"nbInsert", "Add a company"},
    {"nbDelete", "Delete Company"}, {"nbEdit", "Edit Details"}, {"nbPost", "Save Details"},
    {"nbCancel", "Cancel Edit"},
};

/// The navigator's glyphs, drawn rather than loaded: the style's image files cost a fifth of the
/// program's start-up.
QIcon navigatorIcon(int which, const QColor& colour) {
    // The pixmap is sized in device pixels (16×16 logical, so 32×32 at ratio 2) and then tagged
    // with the ratio. The glyphs below are drawn in 16-unit logical coordinates yet stay sharp on
    // dense screens.
    const qreal ratio = qApp->devicePixelRatio();
    QPixmap pixmap(QSize(16, 16) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A transparent background means only the strokes show over the button.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(colour);
    // which is the navigatorButtons index; any value from 6 upward draws the cancel cross.
    switch (which) {
    case 0: // prior
        p.drawPolygon(QPolygonF({QPointF(11, 3), QPointF(4, 8), QPointF(11, 13)}));
        break;
    case 1: // next
        p.drawPolygon(QPolygonF({QPointF(5, 3), QPointF(12, 8), QPointF(5, 13)}));
        break;
    case 2: // insert
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
        break;
    case 3: // delete
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
        break;
    case 4: // edit: a pencil
        p.drawLine(QPointF(4, 12), QPointF(12, 4));
        p.drawLine(QPointF(3, 13), QPointF(5, 13));
        break;
    case 5: // post
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 4)}));
        break;
    default: // cancel
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
        break;
    }
    // The painter is ended before the pixmap is turned into an icon.
    p.end();
    return QIcon(pixmap);
}

} // namespace

CompaniesTab::CompaniesTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabcompanies"));

    auto* navigator = new QWidget(this);
    navigator->setObjectName(QStringLiteral("DBNavigator1"));
    auto* navigatorLayout = new QHBoxLayout(navigator);
    navigatorLayout->setContentsMargins(0, 0, 0, 0);
    navigatorLayout->setSpacing(0);
    // Seven matches both navigatorButtons and m_buttons; the loop fills every slot of m_buttons.
    for (int i = 0; i < 7; ++i) {
        const NavigatorButton& entry = navigatorButtons[i];
        auto* button = new QToolButton(navigator);
        button->setObjectName(QString::fromLatin1(entry.name));
        // The colour is read from the palette once, here; the pixmaps are not redrawn on a later
        // palette change.
        button->setIcon(navigatorIcon(i, palette().color(QPalette::ButtonText)));
        button->setToolTip(QString::fromLatin1(entry.hint));
        button->setAccessibleName(QString::fromLatin1(entry.hint));
        button->setAutoRaise(false);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        navigatorLayout->addWidget(button);
        m_buttons[std::size_t(i)] = button;
        const auto which = Button(i);
        // which is captured by value, so each button calls navigate with its own Button.
        connect(button, &QToolButton::clicked, this, [this, which] { navigate(which); });
    }

    auto* nameLabel = new QLabel(QStringLiteral("Company Name"), this);
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("DBEdit1"));
    auto* vrnLabel = new QLabel(QStringLiteral("VAT Registration No."), this);
    m_vrn = new QLineEdit(this);
    m_vrn->setObjectName(QStringLiteral("DBEdit2"));
    auto* fileLabel = new QLabel(QStringLiteral("Spreadsheet File"), this);
    m_filename = new QLineEdit(this);
    m_filename->setObjectName(QStringLiteral("DBEdit3"));
    m_file = new QPushButton(QStringLiteral("..."), this);
    m_file->setObjectName(QStringLiteral("butfile"));
    m_file->setToolTip(QStringLiteral("Choose the spreadsheet file"));
    m_file->setAccessibleName(QStringLiteral("Choose the spreadsheet file"));
    m_file->setFixedWidth(28);

    const std::pair<QLabel*, QLineEdit*> pairs[] = {
        {nameLabel, m_name}, {vrnLabel, m_vrn}, {fileLabel, m_filename}};
    for (const auto& [label, edit] : pairs) {
        // The buddy lets the label's mnemonic focus the edit, and the label's text becomes the
        // edit's accessible name.
        label->setBuddy(edit);
        edit->setAccessibleName(label->text());
    }
    m_name->setMaximumWidth(380);
    m_vrn->setMaximumWidth(220);

    using store::CompanyField;
    // Each edit is tied to a company column with a length limit of 50, 25 and 200. setCompanies
    // later binds them to the cursor.
    m_fields << new CursorField(m_name, store::companyColumn(CompanyField::Name), CursorField::Kind::Text, 50,
                                false)
             << new CursorField(m_vrn, store::companyColumn(CompanyField::Vrn), CursorField::Kind::Text, 25,
                                false)
             << new CursorField(m_filename, store::companyColumn(CompanyField::WorkbookPath),
                                CursorField::Kind::Text, 200, false);

    // Who files for the company, and its registration date (the known fact an agent gives when asking
    // the client for authority).
    auto* filedByLabel = new QLabel(QStringLiteral("Filed by"), this);
    m_filedBy = new QComboBox(this);
    m_filedBy->setObjectName(QStringLiteral("cmbfiledby"));
    m_filedBy->setAccessibleName(QStringLiteral("Filed by"));
    filedByLabel->setBuddy(m_filedBy);
    m_filedBy->setMaximumWidth(380);
    auto* registeredLabel = new QLabel(QStringLiteral("VAT Registration Date"), this);
    m_registered = new QLineEdit(this);
    m_registered->setObjectName(QStringLiteral("edregistered"));
    m_registered->setAccessibleName(QStringLiteral("VAT Registration Date"));
    m_registered->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
    m_registered->setMaxLength(10);
    m_registered->setMaximumWidth(220);
    registeredLabel->setBuddy(m_registered);
    // activated fires only on the user's choice. The agent id is stored only while the cursor is
    // editing or adding. showClient then reselects from the cursor's agentId, so a choice made
    // while browsing snaps back to the stored one.
    connect(m_filedBy, &QComboBox::activated, this, [this](int index) {
        guarded(this, [this, index] {
            if (m_cursor && m_cursor->state() != store::CompanyCursor::State::Browsing)
                m_cursor->setAgentId(m_filedBy->itemData(index).toLongLong());
        });
        showClient();
    });
    // textEdited fires only for typing, not for setText, so the date refreshes done elsewhere do
    // not feed back into the cursor.
    connect(m_registered, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_cursor || m_cursor->state() == store::CompanyCursor::State::Browsing)
            return;
        // A date only half typed stays in the field; "Save Details" says what is wrong with it.
        try {
            m_cursor->setRegistrationDate(text);
        } catch (const std::invalid_argument&) {
        }
        // updateButtons runs showClient. While editing, that leaves the typed text in the field.
        updateButtons();
    });

    // The agent sign-ins the companies may be filed by: one chosen, its name and reference number.
    auto* agents = new QGroupBox(QStringLiteral("Agents"), this);
    agents->setObjectName(QStringLiteral("gbagents"));
    agents->setAccessibleName(QStringLiteral("Agents"));
    m_agent = new QComboBox(agents);
    m_agent->setObjectName(QStringLiteral("cmbagent"));
    m_agent->setAccessibleName(QStringLiteral("Agent"));
    m_agentName = new QLineEdit(agents);
    m_agentName->setObjectName(QStringLiteral("edagentname"));
    m_agentName->setAccessibleName(QStringLiteral("Agent Name"));
    m_agentName->setMaxLength(50);
    m_agentArn = new QLineEdit(agents);
    m_agentArn->setObjectName(QStringLiteral("edagentarn"));
    m_agentArn->setAccessibleName(QStringLiteral("Agent Reference Number"));
    m_agentArn->setPlaceholderText(QStringLiteral("AARN1234567"));
    m_agentArn->setMaxLength(11);
    m_saveAgent = new QPushButton(QStringLiteral("Save Agent"), agents);
    m_saveAgent->setObjectName(QStringLiteral("btnsaveagent"));
    m_saveAgent->setAccessibleName(QStringLiteral("Save Agent"));
    auto* agentForm = new QFormLayout(agents);
    agentForm->addRow(QStringLiteral("Agent"), m_agent);
    agentForm->addRow(QStringLiteral("Agent Name"), m_agentName);
    agentForm->addRow(QStringLiteral("Agent Reference Number"), m_agentArn);
    agentForm->addRow(QString(), m_saveAgent);
    agents->setMaximumWidth(520);
    // Programmatic index changes also reach showAgent. loadAgents blocks this signal during its
    // rebuild and calls showAgent once afterwards.
    connect(m_agent, &QComboBox::currentIndexChanged, this, [this] { showAgent(); });
    connect(m_saveAgent, &QPushButton::clicked, this, [this] { guarded(this, [this] { saveAgent(); }); });

    auto* fileRow = new QHBoxLayout;
    fileRow->setSpacing(2);
    fileRow->addWidget(m_filename, 1);
    fileRow->addWidget(m_file);

    auto* fields = new QGridLayout;
    fields->setContentsMargins(16, 16, 16, 16);
    fields->setHorizontalSpacing(12);
    fields->setVerticalSpacing(10);
    fields->addWidget(nameLabel, 0, 0);
    fields->addWidget(m_name, 0, 1);
    fields->addWidget(vrnLabel, 1, 0);
    fields->addWidget(m_vrn, 1, 1);
    fields->addWidget(fileLabel, 2, 0);
    fields->addLayout(fileRow, 2, 1);
    fields->addWidget(filedByLabel, 3, 0);
    fields->addWidget(m_filedBy, 3, 1);
    fields->addWidget(registeredLabel, 4, 0);
    fields->addWidget(m_registered, 4, 1);
    fields->setColumnStretch(1, 1);

    m_list = new CompanyList(this);
    // The chooser reports whether the cursor really moved. It is false with no cursor, when
    // settleEdit says stay, or when moveTo fails, and stays false if the guarded block does not
    // finish.
    m_list->setChooser([this](qint64 rowId) {
        bool moved = false;
        guarded(this, [this, rowId, &moved] { moved = m_cursor && settleEdit() && m_cursor->moveTo(rowId); });
        updateButtons();
        return moved;
    });

    auto* details = new QWidget(this);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->setContentsMargins(0, 0, 0, 0);
    // The navigator was created on this widget and is moved into the details column here.
    navigator->setParent(details);
    detailsLayout->addWidget(navigator);
    detailsLayout->addLayout(fields);
    detailsLayout->addWidget(agents);
    detailsLayout->addStretch(1);

    // The list and the details side by side; the user may widen either.
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_list);
    splitter->addWidget(details);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // The initial split is 240 and 600 pixels. The stretch factors send any extra width to the
    // details only.
    splitter->setSizes({240, 600});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(splitter);

    // The search first, then the list, then the navigator and the fields: each widget moved behind the
    // one before, so that everything between the tab bar and the search ends up after the list.
    QList<QWidget*> order = {m_list->searchBox(), m_list->view()};
    for (QToolButton* button : m_buttons)
        order << button;
    order << m_name << m_vrn << m_filename << m_file << m_filedBy << m_registered << m_agent << m_agentName
          << m_agentArn << m_saveAgent;
    // Each consecutive pair is chained: the 19 widgets listed take 18 setTabOrder calls.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));

    // With no cursor yet, every button is disabled, "Filed by" is disabled and the date is
    // read-only.
    updateButtons();
}

void CompaniesTab::setCompanies(store::CompanyCursor* cursor) {
    // The old cursor's connections to this page are dropped, so swapping cursors never doubles the
    // slots. A null cursor is accepted and leaves the page inert.
    if (m_cursor)
        disconnect(m_cursor, nullptr, this, nullptr);
    m_cursor = cursor;
    if (m_cursor) {
        connect(m_cursor, &store::CompanyCursor::currentRowChanged, this, &CompaniesTab::updateButtons);
        connect(m_cursor, &store::CompanyCursor::stateChanged, this, &CompaniesTab::updateButtons);
        connect(m_cursor, &store::CompanyCursor::valuesChanged, this, &CompaniesTab::updateButtons);
        // A move to another row always rewrites the date field, even if text was typed for the
        // previous row.
        connect(m_cursor, &store::CompanyCursor::currentRowChanged, this,
                [this] { m_registered->setText(m_cursor->registrationDate()); });
    }
    // The fields are bound to cursor even when it is null.
    for (CursorField* field : m_fields)
        field->bind(cursor);
    m_list->setCompanies(cursor);
    loadAgents();
    updateButtons();
}

void CompaniesTab::loadAgents() {
    QList<store::Agent> agents;
    // With no cursor or a closed database, both lists hold only their id-0 entry.
    if (m_cursor && m_cursor->database().isOpen())
        agents = store::listAgents(m_cursor->database());
    // The shown agent is remembered by id before the lists are cleared.
    const qint64 shown = m_agent->currentData().toLongLong();
    {
        const QSignalBlocker blockFiled(m_filedBy);
        // Blocking both combos keeps clear and addItem from triggering showAgent or the "Filed by"
        // handler mid-rebuild.
        const QSignalBlocker blockAgent(m_agent);
        m_filedBy->clear();
        // Id 0 stands for "the business itself" in one list and "New agent" in the other;
        // showAgent treats only ids above 0 as stored agents.
        m_filedBy->addItem(QStringLiteral("the business itself"), qint64(0));
        m_agent->clear();
        m_agent->addItem(QStringLiteral("New agent"), qint64(0));
        for (const store::Agent& agent : agents) {
            m_filedBy->addItem(QStringLiteral("agent ") + store::agentCaption(agent), agent.id);
            m_agent->addItem(store::agentCaption(agent), agent.id);
        }
        // findData gives -1 for an id no longer listed, and max turns that into 0. For example,
        // agent 7 removed elsewhere leaves "New agent" shown.
        m_agent->setCurrentIndex(std::max(0, m_agent->findData(shown)));
    }
    showAgent();
    showClient();
}

void CompaniesTab::showClient() {
    // position() below 0 means no current row, which shows the business itself.
    const bool current = m_cursor && m_cursor->position() >= 0;
    const qint64 agent = current ? m_cursor->agentId() : 0;
    int at = m_filedBy->findData(agent);
    if (at < 0) {
        // An agent no longer in the list (removed by another program): said as it is.
        m_filedBy->addItem(QStringLiteral("an agent no longer known"), agent);
        // Example: agentId 12 is not listed, so an item with data 12 is appended and selected. It
        // stays until the next loadAgents clears the list.
        at = m_filedBy->count() - 1;
    }
    {
        const QSignalBlocker block(m_filedBy);
        m_filedBy->setCurrentIndex(at);
    }
    const bool editing = current && m_cursor->state() != store::CompanyCursor::State::Browsing;
    // "Filed by" and the date can be changed only while the current company is being edited or
    // added.
    m_filedBy->setEnabled(editing);
    m_registered->setReadOnly(!editing);
    // What the user types stays while the company is edited; otherwise the field shows its date.
    if (!editing)
        m_registered->setText(current ? m_cursor->registrationDate() : QString());
}

void CompaniesTab::showAgent() {
    const qint64 id = m_agent->currentData().toLongLong();
    std::optional<store::Agent> agent;
    // "New agent" (id 0) or no cursor leaves the fields empty, ready for a new agent. An id that
    // findAgent no longer finds does the same.
    if (id > 0 && m_cursor)
        agent = store::findAgent(m_cursor->database(), id);
    m_agentName->setText(agent ? agent->name : QString());
    m_agentArn->setText(agent ? agent->arn : QString());
}

bool CompaniesTab::saveAgent() {
    if (!m_cursor)
        return false;
    const qint64 id = m_agent->currentData().toLongLong();
    const QString name = m_agentName->text();
    // Only the reference number is trimmed; the name is passed as typed.
    const QString arn = m_agentArn->text().trimmed();
    qint64 saved = id;
    try {
        if (id > 0)
            store::changeAgent(m_cursor->database(), id, name, arn);
        else
            saved = store::addAgent(m_cursor->database(), name, arn);
    } catch (const std::invalid_argument& refused) {
        // A refusal is reported and the lists stay as they were. Other exceptions pass on to the
        // caller.
        MessageBox::show(this, QString::fromUtf8(refused.what()));
        return false;
    }
    {
        const QSignalBlocker block(m_agent);
        // A blank item holding the saved id is selected, so the shown id loadAgents reads is the
        // saved agent. This matters for a new agent whose id was not yet in the list.
        m_agent->addItem(QString(), saved); // found by loadAgents as the one shown
        m_agent->setCurrentIndex(m_agent->count() - 1);
    }
    loadAgents();
    return true;
}

bool CompaniesTab::registrationTyped() const {
    // Valid typed dates are already stored by the textEdited handler, so a difference means the
    // text was not accepted. For example, the cursor holds an empty date and the field holds "20".
    return m_cursor && m_cursor->position() >= 0 &&
           m_registered->text().trimmed() != m_cursor->registrationDate();
}

void CompaniesTab::updateButtons() {
    store::CompanyCursor* c = m_cursor;
    // The array follows the Button enum, index for index, like m_buttons.
    const bool enabled[] = {c && c->canPrior(), c && c->canNext(), c && c->canInsert(), c && c->canDelete(),
                            c && c->canEdit(),  c && c->canPost(), c && c->canCancel()};
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setEnabled(enabled[i]);
    showClient();
}

void CompaniesTab::deleteCompany() {
    if (!m_cursor)
        return;
    if (!MessageBox::confirm(this, QStringLiteral("Delete record?")))
        return;
    // The company is removed at once, without a post step.
    m_cursor->remove();
}

bool CompaniesTab::savable() {
    // Callers check m_cursor before calling. A typed but unaccepted date is pushed again first, so
    // its refusal is shown here.
    if (registrationTyped()) {
        try {
            m_cursor->setRegistrationDate(m_registered->text());
        } catch (const std::invalid_argument& refused) {
            MessageBox::show(this, QString::fromUtf8(refused.what()));
            return false;
        }
    }
    const core::CompanyDetailsCheck check =
        core::checkCompanyDetails(m_cursor->name(), m_cursor->vrn(), m_cursor->workbookPath());
    // Refusals block the save; a warning lets the user confirm and go on.
    if (!check.refusal.isEmpty()) {
        MessageBox::show(this, check.refusal);
        return false;
    }
    return check.warning.isEmpty() || MessageBox::confirm(this, check.warning);
}

bool CompaniesTab::settleEdit() {
    // Nothing to settle when there is no cursor, the cursor is browsing, or neither the fields nor
    // the date text differ from what is stored.
    if (!m_cursor || m_cursor->state() == store::CompanyCursor::State::Browsing ||
        (!m_cursor->modified() && !registrationTyped()))
        return true;
    const QString name = m_cursor->name().trimmed();
    const QString question = m_cursor->state() == store::CompanyCursor::State::Adding
                                 ? QStringLiteral("The new company has not been saved. Save it?")
                                 : QStringLiteral("The changes to \"%1\" have not been saved. Save them?")
                                       .arg(name.isEmpty() ? QStringLiteral("this company") : name);
    switch (MessageBox::askSave(this, question)) {
    case MessageBox::Choice::Save:
        // A failed check keeps the company in editing and the user on it.
        if (!savable())
            return false;
        m_cursor->post();
        return true;
    case MessageBox::Choice::Discard:
        m_cursor->cancel();
        return true;
    case MessageBox::Choice::Cancel:
        break;
    }
    // Only Cancel reaches here: focus returns to the name and the move is refused.
    m_name->setFocus(Qt::OtherFocusReason);
    return false;
}

void CompaniesTab::navigate(Button button) {
    guarded(this, [this, button] {
        if (!m_cursor)
            return;
        // Moving to another company, or starting a new one, first settles unsaved changes.
        if ((button == Prior || button == Next || button == Insert) && !settleEdit())
            return;
        switch (button) {
        case Prior:
            m_cursor->prior();
            break;
        case Next:
            m_cursor->next();
            break;
        case Insert:
            m_cursor->insert();
            break;
        case Delete:
            deleteCompany();
            break;
        case Edit:
            m_cursor->edit();
            break;
        case Post:
            // A failed check leaves the cursor editing, with the refusal or warning already shown.
            if (savable())
                m_cursor->post();
            break;
        case Cancel:
            m_cursor->cancel();
            break;
        }
        // Editing starts where the user types next.
        if (button == Insert || button == Edit)
            m_name->setFocus(Qt::OtherFocusReason);
    });
    // updateButtons runs outside guarded, so buttons refresh even after an error.
    updateButtons();
}

} // namespace app
