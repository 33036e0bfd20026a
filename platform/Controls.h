#pragma once

class QAbstractButton;
class QComboBox;
class QKeyEvent;
class QLineEdit;
class QString;
class QWidget;

namespace platform {

// Checks or unchecks a radio button the way the forms expect: checking an unchecked button
// unchecks its partner and then runs its handler (bound to toggled(true)) before returning;
// setting the state it already has does nothing; unchecking only clears it, leaving its partner
// unchecked too, and runs no handler.
void SetChecked(QAbstractButton* button, bool checked);

// Selects entry `index` without running the list's change handler (bound to activated); an
// index outside the list leaves no entry selected (index -1, empty text).
void SetItemIndex(QComboBox* combo, int index);

// Lets every edit on the form hold a text of any length, as the window library's edits do; Qt's
// default would cut a longer text at 32,767 characters without a word.
void RemoveLengthLimits(QWidget* form);

// The width at which `edit` shows the whole of `text` in its font, without scrolling it.
int LineEditWidthFor(const QLineEdit* edit, const QString& text);

// True for Enter and keypad Enter with no other modifier, the keys that press a focused button.
bool IsEnterKey(const QKeyEvent* event);

} // namespace platform
