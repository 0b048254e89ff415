#pragma once

#include "store/company_cursor.h"

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>

namespace app {

class LengthValidator;

/// Binds a line edit to one column of the current company. The field shows the current row at once,
/// takes typing only while the company is being edited or added (typing never starts editing), and
/// puts what is typed into the cursor's edit buffer.
class CursorField final : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        Text,    ///< shown and stored as text
        Integer, ///< a whole number of at least 0; an empty field stores NULL
        Amount,  ///< shown as a plain decimal with at most four decimals; never typed into
    };

    /// maxLength bounds typing (0: no bound); a read-only field never takes typing.
    CursorField(QLineEdit* edit, QString column, Kind kind, int maxLength, bool readOnly);

    /// The cursor to follow; nullptr shows an empty field.
    void bind(store::CompanyCursor* cursor);
    /// Shows the cursor's current value.
    void load();

    /// The column value as the field shows it.
    static QString displayText(const QVariant& value, Kind kind);

private:
    void typed(const QString& text);
    void updateReadOnly();

    QLineEdit* m_edit;
    QString m_column;
    Kind m_kind;
    int m_maxLength;
    bool m_readOnly;
    LengthValidator* m_lengthValidator = nullptr;
    QPointer<store::CompanyCursor> m_cursor;
};

} // namespace app
