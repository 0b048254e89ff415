/*
 * Builds the templates page: a button bar over a splitter that holds the spreadsheet view and a
 * panel of nine box rows, plus four read-only fields that echo the cell selected last. Each box
 * row has value, sheet, row and column fields, and setCompanies binds them all to the company
 * cursor. The buttons and the view's selection go to the template editor set with setEditor, and
 * the editor's signals come back to refresh the selection fields and the red marking of the value
 * fields. Choosing a box item asks the editor to assign the current selection to that box, and the
 * choice is then cleared. A custom accessibility interface makes the assistive "press" and
 * "toggle" actions click the box items, so they take the same path.
 */
#include "app/tabs/templates_tab.h"

#include "app/dialogs/guarded.h"
#include "app/widgets/controls.h"
#include "app/widgets/cursor_field.h"
#include "app/widgets/spreadsheet_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace app {

namespace {

/// Marks the nine box items for the accessibility factory below.
constexpr char BoxItemProperty[] = "korvexBoxItem";

/// A box item as assistive technology sees it. Qt's own answers the "toggle" action by checking the
/// item without a click, so the box was never assigned; here "press" and "toggle" click it, as the
/// mouse and the space bar do.
class BoxItemAccessible final : public QAccessibleWidget {
public:
    // Presents the item to assistive technology in the radio button role.
    explicit BoxItemAccessible(QAbstractButton* item)
        : QAccessibleWidget(item, QAccessible::RadioButton) {}

    // Falls back to the button's caption, "1" to "9", only when Qt gives no name; the constructor
    // sets names such as "Box 3", so the fallback covers an item that has none.
    QString text(QAccessible::Text t) const override {
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty())
            return item()->text();
        return own;
    }
    // The checked and pressed flags are read from the button at each query, so they follow
    // clearBoxChoice when it unchecks every item.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = item()->isChecked();
        state.pressed = item()->isDown();
        return state;
    }
    // A disabled item offers no actions; an enabled one lists press and toggle first, then Qt's
    // own.
    QStringList actionNames() const override {
        if (!item()->isEnabled())
            return {};
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    // Both press and toggle go through click(), which emits the button group's idClicked and so
    // reaches boxChosen; a bare setChecked would not.
    void doAction(const QString& action) override {
        if (!item()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            item()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    // The cast holds because boxItemAccessible builds this class only for a QAbstractButton.
    QAbstractButton* item() const { return static_cast<QAbstractButton*>(object()); }
};

// Accessibility factory: returns the custom interface only for buttons that carry the marker
// property, and null for any other object, so Qt uses its other interfaces for them. The
// class-name argument is not used.
QAccessibleInterface* boxItemAccessible(const QString&, QObject* object) {
    auto* item = qobject_cast<QAbstractButton*>(object);
    if (item && item->property(BoxItemProperty).toBool())
        return new BoxItemAccessible(item);
    return nullptr;
}

// Makes a right-aligned line edit of fixed width with the given object and accessible names, owned
// by the parent.
QLineEdit* boxField(const QString& name, const QString& accessibleName, int width, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setAccessibleName(accessibleName);
    edit->setFixedWidth(width);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return edit;
}

} // namespace

TemplatesTab::TemplatesTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("tabtemplates"));

    auto* bar = new QWidget(this);
    // The bar's height is fixed, so the splitter below takes all the extra vertical space.
    bar->setFixedHeight(41);
    m_load = makeButton("Button3", QStringLiteral("Load Spreadsheet"), 152, bar);
    m_edit = makeButton("Button5", QStringLiteral("Edit Mode On"), 152, bar);
    m_recalculate = makeButton("Button4", QStringLiteral("Re-calculate Values"), 152, bar);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    barLayout->addWidget(m_load);
    barLayout->addWidget(m_edit);
    barLayout->addWidget(m_recalculate);
    barLayout->addStretch(1);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setHandleWidth(10);
    // Neither side can be dragged down to zero width.
    m_splitter->setChildrenCollapsible(false);

    // Where the workbook is shown.
    m_sheet = new SpreadsheetView(m_splitter);
    m_sheet->setMinimumWidth(200);

    auto* panel = new QWidget(m_splitter);
    panel->setObjectName(QStringLiteral("Panel3"));
    // The panel's width is fixed, and with the stretch factors set below, resizing the window
    // widens only the spreadsheet.
    panel->setFixedWidth(309);
    panel->setAutoFillBackground(true);
    QPalette panelPalette = panel->palette();
    panelPalette.setColor(QPalette::Window, QColor(214, 226, 245));
    panel->setPalette(panelPalette);

    // The static local runs the lambda once per process, so the factory is installed by the first
    // tab built and never again for later ones.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(boxItemAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    m_boxGroup = new QGroupBox(QStringLiteral("BOX"), panel);
    m_boxGroup->setObjectName(QStringLiteral("cxRadioGroup1"));
    // The group is exclusive by default; the ids given with addButton are what idClicked passes to
    // boxChosen.
    m_boxes = new QButtonGroup(m_boxGroup);
    auto* grid = new QGridLayout(m_boxGroup);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(3);
    grid->setVerticalSpacing(3);
    // The headings sit in grid row 0, columns 1 to 4, above the four fields; column 0 holds the
    // box items.
    const char* headings[] = {"Value", "Sheet No.", "Row", "Col"};
    for (int c = 0; c < 4; ++c) {
        auto* heading = new QLabel(QString::fromLatin1(headings[c]), m_boxGroup);
        grid->addWidget(heading, 0, c + 1, Qt::AlignHCenter | Qt::AlignBottom);
    }
    // Grid row n holds box n: the item in column 0, then the value, sheet, row and column fields
    // in columns 1 to 4.
    for (int n = 1; n <= 9; ++n) {
        auto* radio = new QRadioButton(QString::number(n), m_boxGroup);
        radio->setObjectName(QStringLiteral("rbbox%1").arg(n));
        radio->setAccessibleName(QStringLiteral("Box %1").arg(n));
        // The marker must be in place before the stale interface is deleted, so that the factory
        // recognises the item when it is next queried.
        radio->setProperty(BoxItemProperty, true);
        // Qt keeps the interface it made while the item was being built, before it was marked: let
        // it go, so that the next question gets the box item's own.
        if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(radio);
            made && !dynamic_cast<BoxItemAccessible*>(made))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        // The id equals the box number, so idClicked(n) means box n.
        m_boxes->addButton(radio, n);
        grid->addWidget(radio, n, 0);

        const QString box = QStringLiteral("Box %1 ").arg(n);
        auto* value =
            boxField(QStringLiteral("edtb%1value").arg(n), box + QStringLiteral("Value"), 85, m_boxGroup);
        auto* sheet =
            boxField(QStringLiteral("edtb%1sheet").arg(n), box + QStringLiteral("Sheet No."), 50, m_boxGroup);
        auto* row = boxField(QStringLiteral("edtb%1row").arg(n), box + QStringLiteral("Row"), 50, m_boxGroup);
        auto* col = boxField(QStringLiteral("edtb%1col").arg(n), box + QStringLiteral("Col"), 50, m_boxGroup);
        // m_values keeps only the value fields, with box n at index n-1, for valueField and
        // showColours.
        m_values << value;
        grid->addWidget(value, n, 1);
        grid->addWidget(sheet, n, 2);
        grid->addWidget(row, n, 3);
        grid->addWidget(col, n, 4);
        using store::CompanyField;
        using Kind = CursorField::Kind;
        // The four fields of each box are appended in value, sheet, row, column order, so box n's
        // fields are m_fields entries 4(n-1) to 4(n-1)+3. Each is tied to the company column for
        // that field and box: the value as an amount, the other three as integers.
        m_fields << new CursorField(value, store::companyColumn(CompanyField::BoxValue, n), Kind::Amount, 0,
                                    true)
                 << new CursorField(sheet, store::companyColumn(CompanyField::BoxSheet, n), Kind::Integer, 0,
                                    false)
                 << new CursorField(row, store::companyColumn(CompanyField::BoxRow, n), Kind::Integer, 0,
                                    false)
                 << new CursorField(col, store::companyColumn(CompanyField::BoxColumn, n), Kind::Integer, 0,
                                    false);
    }
    // The cell selected last in the spreadsheet: shown, never typed into.
    const QString selected = QStringLiteral("Selected cell ");
    // These four go in grid row 10 under the matching headings, and they are disabled so they only
    // show what showSelection writes.
    QLineEdit* selection[] = {
        boxField(QStringLiteral("edtvalue"), selected + QStringLiteral("value"), 85, m_boxGroup),
        boxField(QStringLiteral("Edtsheet"), selected + QStringLiteral("sheet"), 50, m_boxGroup),
        boxField(QStringLiteral("edtrow"), selected + QStringLiteral("row"), 50, m_boxGroup),
        boxField(QStringLiteral("edtcol"), selected + QStringLiteral("column"), 50, m_boxGroup)};
    for (int c = 0; c < 4; ++c) {
        m_selection << selection[c];
        selection[c]->setEnabled(false);
        grid->addWidget(selection[c], 10, c + 1);
    }
    grid->setRowMinimumHeight(10, 30);

    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(2, 4, 2, 4);
    panelLayout->addWidget(m_boxGroup);
    // The stretch keeps the box group at the top of the panel.
    panelLayout->addStretch(1);

    m_splitter->addWidget(m_sheet);
    m_splitter->addWidget(panel);
    // Only the spreadsheet takes the extra width when the splitter grows.
    m_splitter->setStretchFactor(0, 1);
    m_splitter->setStretchFactor(1, 0);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 4);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_splitter, 1);

    // A click on any box item, whether by mouse, space bar or accessible action, runs boxChosen
    // with its id.
    connect(m_boxes, &QButtonGroup::idClicked, this, &TemplatesTab::boxChosen);
    // Ctrl+Delete clears the choice only while focus is inside the box group, not across the whole
    // window.
    auto* clearChoice = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete), m_boxGroup);
    clearChoice->setContext(Qt::WidgetWithChildrenShortcut);
    connect(clearChoice, &QShortcut::activated, this, &TemplatesTab::clearBoxChoice);

    // Wraps an editor member function as a slot. The slot reads m_editor at click time, so a
    // replaced editor is the one used, and a QPointer nulled by the editor's deletion makes the
    // click do nothing; otherwise the action runs inside guarded with this tab.
    auto act = [this](void (tmpl::TemplateEditor::*action)()) {
        return [this, action] {
            if (m_editor)
                guarded(this, [this, action] { (m_editor->*action)(); });
        };
    };
    connect(m_load, &QPushButton::clicked, this, act(&tmpl::TemplateEditor::loadSpreadsheet));
    connect(m_edit, &QPushButton::clicked, this, act(&tmpl::TemplateEditor::setEditMode));
    connect(m_recalculate, &QPushButton::clicked, this, act(&tmpl::TemplateEditor::recalculate));
    // Each selection in the view is passed to the editor as sheet, row and column; the editor's
    // selectionChanged signal, connected in setEditor, then refreshes the four fields.
    connect(m_sheet, &SpreadsheetView::selectionChanged, this, [this](int sheet, int row, int column) {
        // A failure while showing the selection leaves the four fields as they were.
        if (m_editor) {
            // An exception of any type from selectCell is caught and dropped here, so none
            // propagates out of the slot.
            try {
                m_editor->selectCell(sheet, row, column);
            } catch (...) {
            }
        }
    });
}

// Keeps the cursor and rebinds all 36 box fields (nine boxes of four) to it.
void TemplatesTab::setCompanies(store::CompanyCursor* cursor) {
    m_cursor = cursor;
    for (CursorField* field : m_fields)
        field->bind(cursor);
}

// Drops the connections from the previous editor to this tab before switching. With no editor, the
// view is given no workbook and nothing is connected.
void TemplatesTab::setEditor(tmpl::TemplateEditor* editor) {
    if (m_editor)
        disconnect(m_editor, nullptr, this, nullptr);
    m_editor = editor;
    // The view takes the editor's workbook at once, which can be null until the first file is
    // read.
    m_sheet->setWorkbook(editor ? editor->workbook() : nullptr);
    if (!editor)
        return;
    // The workbook is made with the first file read: the view takes it up then.
    connect(editor, &tmpl::TemplateEditor::workbookChanged, m_sheet,
            [this, editor] { m_sheet->setWorkbook(editor->workbook()); });
    connect(editor, &tmpl::TemplateEditor::selectionChanged, this, &TemplatesTab::showSelection);
    connect(editor, &tmpl::TemplateEditor::colorsChanged, this, &TemplatesTab::showColours);
    // Both refreshes run once, so the fields match the new editor without waiting for a signal.
    showSelection();
    showColours();
}

// Copies the editor's selection into the four read-only fields; indexes 0 to 3 follow the order
// they were appended: value, sheet, row, column.
void TemplatesTab::showSelection() {
    if (!m_editor)
        return;
    const tmpl::Selection& selected = m_editor->selection();
    m_selection[0]->setText(selected.value);
    m_selection[1]->setText(selected.sheet);
    m_selection[2]->setText(selected.row);
    m_selection[3]->setText(selected.column);
}

// With no editor, every value field is painted white; with one, a box the editor reports as red
// gets a red base, e.g. isRed(4) paints m_values[3].
void TemplatesTab::showColours() {
    for (int box = 1; box <= 9; ++box) {
        QLineEdit* field = m_values[box - 1];
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base,
                         m_editor && m_editor->isRed(box) ? QColor(255, 0, 0) : QColor(Qt::white));
        field->setPalette(palette);
    }
}

// Without an editor the click does nothing. Otherwise the editor assigns its selection to the box,
// and the choice is cleared afterwards, so the same box can be chosen again.
void TemplatesTab::boxChosen(int box) {
    if (!m_editor)
        return;
    guarded(this, [this, box] { m_editor->assignSelectionToBox(box); });
    clearBoxChoice();
}

void TemplatesTab::clearBoxChoice() {
    // The nine items act as one-shot buttons: after each choice none is chosen.
    m_boxes->setExclusive(false);
    for (QAbstractButton* button : m_boxes->buttons())
        button->setChecked(false);
    m_boxes->setExclusive(true);
}

} // namespace app
