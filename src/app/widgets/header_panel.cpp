/*
 * Builds the fixed-height strip across the top that shows the current company's VRN and name, with
 * a "Grant Authority" button at its right. Each text is a borderless read-only line edit bound
 * through a read-only CursorField, so it follows the cursor's current row and never writes back.
 * setCompanies hands one cursor to both fields.
 */
#include "app/widgets/header_panel.h"

#include "app/widgets/cursor_field.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>

namespace app {

namespace {

/// Read-only text without a border, in the panel's colour.
QLineEdit* plainText(const char* name, const QString& accessibleName, QWidget* parent) {
    // Uses parent's palette for its background colour, so parent must not be null.
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setAccessibleName(accessibleName);
    edit->setFrame(false);
    edit->setReadOnly(true);
    edit->setMinimumWidth(300);
    QPalette p = edit->palette();
    p.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    edit->setPalette(p);
    edit->setAutoFillBackground(false);
    return edit;
}

} // namespace

HeaderPanel::HeaderPanel(QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("Panel1"));
    // The button is 45 - 2 pixels high, which fits inside the 1-pixel top and bottom margins of
    // the layout.
    setFixedHeight(45);

    auto* vrnLabel = new QLabel(QStringLiteral("Vat Reg"), this);
    vrnLabel->setObjectName(QStringLiteral("Label1"));
    m_vrn = plainText("DBText1", QStringLiteral("Vat Reg"), this);
    vrnLabel->setBuddy(m_vrn);

    auto* companyLabel = new QLabel(QStringLiteral("Company :  "), this);
    companyLabel->setObjectName(QStringLiteral("Label2"));
    m_company = plainText("DBText2", QStringLiteral("Company"), this);
    companyLabel->setBuddy(m_company);

    m_authorise = new QPushButton(QStringLiteral("Grant Authority"), this);
    m_authorise->setObjectName(QStringLiteral("btnauthorise"));
    m_authorise->setFixedSize(96, 45 - 2);

    auto* texts = new QGridLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setHorizontalSpacing(4);
    texts->setVerticalSpacing(0);
    texts->addWidget(vrnLabel, 0, 0);
    texts->addWidget(m_vrn, 0, 1);
    texts->addWidget(companyLabel, 1, 0);
    texts->addWidget(m_company, 1, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 1, 1, 1);
    layout->setSpacing(0);
    layout->addLayout(texts);
    layout->addStretch(1);
    layout->addWidget(m_authorise);

    // With read-only true and no length bound, the field only shows values and never takes typing.
    m_vrnField = new CursorField(m_vrn, store::companyColumn(store::CompanyField::Vrn),
                                 CursorField::Kind::Text, 0, true);
    m_companyField = new CursorField(m_company, store::companyColumn(store::CompanyField::Name),
                                     CursorField::Kind::Text, 0, true);
}

// Both fields follow the same cursor, and a null cursor empties them.
void HeaderPanel::setCompanies(store::CompanyCursor* cursor) {
    m_vrnField->bind(cursor);
    m_companyField->bind(cursor);
}

} // namespace app
