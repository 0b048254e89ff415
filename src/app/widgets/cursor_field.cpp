#include "app/widgets/cursor_field.h"

#include "core/amount.h"

#include <QIntValidator>
#include <QLocale>
#include <QValidator>

#include <climits>
#include <stdexcept>

namespace app {

namespace {
/// Characters as the database counts them: code points, not UTF-16 units.
int characterCount(const QString& text) {
    return int(QStringView(text).toUcs4().size());
}
} // namespace

/// Refuses text longer than the bound as a whole, so that neither typing nor pasting can go past a
/// column's width and nothing is cut off silently (a line edit's own maximum length truncates pastes).
class LengthValidator final : public QValidator {
public:
    LengthValidator(int limit, QObject* parent)
        : QValidator(parent)
        , m_limit(limit) {}
    void setLimit(int limit) { m_limit = limit; }
    State validate(QString& input, int&) const override {
        return characterCount(input) <= m_limit ? Acceptable : Invalid;
    }

private:
    int m_limit;
};

CursorField::CursorField(QLineEdit* edit, QString column, Kind kind, int maxLength, bool readOnly)
    : QObject(edit)
    , m_edit(edit)
    , m_column(std::move(column))
    , m_kind(kind)
    , m_maxLength(maxLength)
    , m_readOnly(readOnly || kind == Kind::Amount) {
    if (m_kind == Kind::Integer) {
        m_edit->setValidator(new QIntValidator(0, INT_MAX, m_edit));
    } else if (m_maxLength > 0) {
        m_lengthValidator = new LengthValidator(m_maxLength, m_edit);
        m_edit->setValidator(m_lengthValidator);
    }
    connect(m_edit, &QLineEdit::textEdited, this, &CursorField::typed);
    updateReadOnly();
}

void CursorField::bind(store::CompanyCursor* cursor) {
    if (m_cursor)
        disconnect(m_cursor, nullptr, this, nullptr);
    m_cursor = cursor;
    if (m_cursor) {
        connect(m_cursor, &store::CompanyCursor::currentRowChanged, this, &CursorField::load);
        connect(m_cursor, &store::CompanyCursor::valuesChanged, this, &CursorField::load);
        connect(m_cursor, &store::CompanyCursor::stateChanged, this, &CursorField::updateReadOnly);
    }
    load();
    updateReadOnly();
}

QString CursorField::displayText(const QVariant& value, Kind kind) {
    if (value.isNull())
        return {};
    switch (kind) {
    case Kind::Text:
        return value.toString();
    case Kind::Integer:
        return QString::number(value.toLongLong());
    case Kind::Amount: {
        // Through the shortest decimal of the stored double, not four fixed decimals of it: the
        // largest amounts a box may hold (9,999,999,999,999.99) have no double within a ten-thousandth,
        // and "….9902" would be stored back on the next save.
        const QLocale locale;
        const std::optional<core::Amount> amount = core::Amount::fromDouble(value.toDouble());
        return amount ? core::editableText(*amount, locale) : value.toString();
    }
    }
    return {};
}

void CursorField::load() {
    const QVariant value = m_cursor ? m_cursor->value(m_column) : QVariant();
    const QString text = displayText(value, m_kind);
    // A stored value wider than the bound (written by another program) is shown whole and may be
    // shortened, but never made longer.
    if (m_lengthValidator)
        m_lengthValidator->setLimit(qMax(m_maxLength, characterCount(text)));
    if (m_edit->text() != text)
        m_edit->setText(text);
    if (!m_edit->hasFocus())
        m_edit->setCursorPosition(0);
}

void CursorField::typed(const QString& text) {
    if (!m_cursor || m_readOnly || m_cursor->state() == store::CompanyCursor::State::Browsing) {
        load();
        return;
    }
    QVariant value;
    if (m_kind == Kind::Integer) {
        bool ok = false;
        const int number = text.toInt(&ok);
        if (ok)
            value = number;
        else
            value = QVariant(QMetaType::fromType<int>());
    } else {
        value = text;
    }
    const int position = m_edit->cursorPosition();
    try {
        m_cursor->setValue(m_column, value);
    } catch (const std::logic_error&) {
        load();
        return;
    }
    m_edit->setCursorPosition(position);
}

void CursorField::updateReadOnly() {
    const bool editing = m_cursor && m_cursor->state() != store::CompanyCursor::State::Browsing;
    m_edit->setReadOnly(m_readOnly || !editing);
}

} // namespace app
