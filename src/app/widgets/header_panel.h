#pragma once

#include "store/company_cursor.h"

#include <QFrame>
#include <QLineEdit>
#include <QPushButton>

namespace app {

class CursorField;

/// The strip at the top of the window: the current company's registration number and name, and
/// "Grant Authority" at the right edge.
class HeaderPanel final : public QFrame {
    Q_OBJECT
public:
    explicit HeaderPanel(QWidget* parent = nullptr);

    void setCompanies(store::CompanyCursor* cursor);
    QPushButton* authoriseButton() const { return m_authorise; }

private:
    QLineEdit* m_vrn;
    QLineEdit* m_company;
    QPushButton* m_authorise;
    CursorField* m_vrnField;
    CursorField* m_companyField;
};

} // namespace app
