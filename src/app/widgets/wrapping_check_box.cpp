/*
 * A check box whose caption wraps. The style draws only the indicator, at the left and centred
 * vertically, and the caption is drawn by hand in textRect, the area right of the indicator. The
 * size is fixed at 318 by 58, and a click anywhere inside counts.
 */
#include "app/widgets/wrapping_check_box.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace app {

WrappingCheckBox::WrappingCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent) {
    setFixedSize(sizeHint());
}

QRect WrappingCheckBox::textRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int spacing = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // The free space at the left is the indicator width, the style's label spacing and two more
    // pixels.
    return rect().adjusted(indicator + spacing + 2, 0, 0, 0);
}

QSize WrappingCheckBox::sizeHint() const {
    return {318, 58};
}

QSize WrappingCheckBox::minimumSizeHint() const {
    return sizeHint();
}

void WrappingCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The text is cleared so the style draws only the box, not a second single-line caption.
    option.text.clear();
    const int indicator = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int indicatorHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    option.rect = QRect(1, (height() - indicatorHeight) / 2, indicator, indicatorHeight);
    painter.drawPrimitive(QStyle::PE_IndicatorCheckBox, option);

    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const QRect area = textRect();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The focus frame wraps the laid-out caption, one pixel out on each side, not the whole
        // text area.
        focus.rect = painter.boundingRect(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text())
                         .adjusted(-1, -1, 1, 1);
        painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrappingCheckBox::hitButton(const QPoint& pos) const {
    // Any point in the widget toggles the box, including blank space, not just the indicator and
    // the text.
    return rect().contains(pos);
}

} // namespace app
