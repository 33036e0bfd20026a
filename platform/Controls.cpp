#include "Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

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

} // namespace platform
