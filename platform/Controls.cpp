#include "Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

#include <limits>

namespace platform {

void SetChecked(QAbstractButton* button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    if (checked) {
        button->setChecked(true);
        return;
    }
    // An auto-exclusive button refuses to be unchecked while it is the group's checked one.
    const bool exclusive = button->autoExclusive();
    button->setAutoExclusive(false);
    button->setChecked(false);
    button->setAutoExclusive(exclusive);
}

void SetItemIndex(QComboBox* combo, int index)
{
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void RemoveLengthLimits(QWidget* form)
{
    for (QLineEdit* edit : form->findChildren<QLineEdit*>())
        edit->setMaxLength(std::numeric_limits<int>::max());
}

int LineEditWidthFor(const QLineEdit* edit, const QString& text)
{
    // The frame as the edit draws it, and the contents its style leaves inside.
    QStyleOptionFrame panel;
    panel.initFrom(edit);
    panel.rect = edit->rect();
    panel.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, edit) : 0;
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &panel, edit);
    const QMargins margins = edit->textMargins();
    // QLineEdit keeps 2 pixels between its contents and the text on each side, and scrolls as
    // soon as the text and one pixel for the cursor no longer fit in the rest.
    constexpr int innerMargin = 2;
    const qreal advance = QFontMetricsF(edit->font()).horizontalAdvance(text);
    return edit->width() - contents.width() + margins.left() + margins.right() + 2 * innerMargin +
           static_cast<int>(std::ceil(advance)) + 1;
}

bool IsEnterKey(const QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    return enter && !(event->modifiers() & ~Qt::KeypadModifier);
}

} // namespace platform
