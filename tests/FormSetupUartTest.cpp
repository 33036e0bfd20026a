// The real dialog, driven offscreen from inside its modal loop.
#include "UartDecodeCases.h"
#include "WhenModal.h"
#include "client/FormSetupUart.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
// These overloads must stay in the global namespace, because gtest finds PrintTo by
// argument-dependent lookup in the namespace of the Qt type. Inside the unnamed namespace below
// they would not be picked.
void PrintTo(const QPoint& p, std::ostream* os) { *os << '(' << p.x() << ", " << p.y() << ')'; }
void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << 'x' << s.height(); }

namespace {

// Indexed by UartParam, so the order must match the enum's values; a swapped pair would make
// list() return the wrong combo box.
const char* const listNames[] = {"comboBaudrate", "comboDatabits", "comboParity", "comboStopbits",
                                 "comboFlowCtrl"};

// Gives null when the form has no combo box of that name. ListsHoldTheItemsInOrder asserts that
// each one exists; the other tests use the result unchecked.
QComboBox* list(TSetupUartForm& form, UartParam param)
{
    return form.findChild<QComboBox*>(listNames[param]);
}

QPushButton* button(TSetupUartForm& form, const char* name)
{
    return form.findChild<QPushButton*>(name);
}

// Reads the widgets themselves rather than the form's encoded value, so decoding can be checked
// against what the operator sees. A list with nothing selected yields -1.
UartIndexes selection(TSetupUartForm& form)
{
    UartIndexes indexes{};
    for (int p = 0; p < UartParamCount; ++p)
        indexes[p] = list(form, static_cast<UartParam>(p))->currentIndex();
    return indexes;
}

// Acts on the dialog once it is up; whatever the act leaves open is cancelled, so no test hangs.
void whenShown(TSetupUartForm& form, std::function<void()> act)
{
    // Call this before EditUartData, which blocks in the modal loop where the act then runs. The
    // act is captured by value because the parameter is gone by then; the form, and whatever the
    // act itself refers to, must outlive the loop.
    whenModalShows<TSetupUartForm>([&form, act](TSetupUartForm* shown) {
        if (shown != &form)
            return;
        act();
        // After Ok or Cancel the form is already hidden and its result stands. A form still
        // visible is rejected, which makes EditUartData return false.
        if (form.isVisible())
            form.reject();
    });
}

void click(TSetupUartForm& form, const char* name)
{
    QTest::mouseClick(button(form, name), Qt::LeftButton);
}

TEST(FormSetupUart, ListsHoldTheItemsInOrder)
{
    TSetupUartForm form;
    // Row p belongs to UartParam p, and a text's position is the index that enters the encoded
    // value: "115200" at position 1 counts 1 * 2048, "8" at position 3 counts 3 * 256.
    const QStringList expected[] = {
        {"921600", "115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"},
        {"5", "6", "7", "8"},
        {"Odd", "Even", "None"},
        {"1", "1.5", "2"},
        {"Xon/Xoff", "Hardware", "None"},
    };
    for (int p = 0; p < UartParamCount; ++p) {
        QComboBox* combo = list(form, static_cast<UartParam>(p));
        ASSERT_NE(combo, nullptr) << listNames[p];
        QStringList items;
        for (int i = 0; i < combo->count(); ++i)
            items << combo->itemText(i);
        EXPECT_EQ(items, expected[p]) << listNames[p];
        EXPECT_EQ(UartItems(static_cast<UartParam>(p)), expected[p]) << listNames[p];
        EXPECT_FALSE(combo->isEditable()) << listNames[p];
    }
}

TEST(FormSetupUart, RowsSitWhereTheFormPutsThem)
{
    TSetupUartForm form;
    EXPECT_EQ(form.windowTitle(), "Setup Uart Parameter");
    const char* const labels[] = {"Baud rate:", "Data bites:", "Parity:", "Stop bits:", "Flow ctrl:"};
    for (int row = 0; row < UartParamCount; ++row) {
        SCOPED_TRACE(labels[row]);
        auto label = form.findChild<QLabel*>(QString("Label%1").arg(row + 1));
        QComboBox* combo = list(form, static_cast<UartParam>(row));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[row]);
        EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        // QRect::right() is left + width - 1, so adding 1 gives the true edge, 12 pixels short of
        // the lists at x = 120.
        EXPECT_EQ(label->geometry().right() + 1, 108);
        EXPECT_EQ(label->geometry().center().y(), combo->geometry().center().y());
        // Rows step by 32 from 24, so the tops are 24, 56, 88, 120 and 152.
        EXPECT_EQ(combo->geometry().topLeft(), QPoint(120, 24 + 32 * row));
        EXPECT_EQ(combo->width(), 121);
        // The platform's font must fit the fixed geometry.
        EXPECT_GE(label->width(), label->sizeHint().width());
        EXPECT_GE(combo->height(), combo->sizeHint().height());
    }
}

TEST(FormSetupUart, ButtonsAreNeitherDefaultNorCancel)
{
    TSetupUartForm form;
    const struct {
        const char* name;
        QString text;
        QPoint at;
    } buttons[] = {{"Button1", "Ok", {32, 192}}, {"Button2", "Cancel", {176, 192}}};
    for (const auto& b : buttons) {
        QPushButton* pb = button(form, b.name);
        ASSERT_NE(pb, nullptr) << b.name;
        EXPECT_EQ(pb->text(), b.text);
        EXPECT_EQ(pb->geometry(), QRect(b.at, QSize(71, 22)));
        // Qt turns autoDefault on for push buttons inside a dialog, and Return in a combo box
        // could then press one of them. The form has to switch it off explicitly.
        EXPECT_FALSE(pb->autoDefault()) << b.name;
        EXPECT_FALSE(pb->isDefault()) << b.name;
        EXPECT_GE(pb->width(), pb->fontMetrics().horizontalAdvance(pb->text()) + 8) << b.name;
    }
}

TEST(FormSetupUart, EnterPressesTheFocusedButtonAndNothingElse)
{
    // `open` is the state right after the key press and `ok` is what EditUartData returns. Rows
    // that stay open end with false, because whenShown() then rejects the form.
    const struct {
        int tabs; // from the first control of the tab order
        const char* focus;
        Qt::Key key;
        bool open;
        bool ok;
    } cases[] = {
        {4, "Button1", Qt::Key_Return, false, true},
        {4, "Button1", Qt::Key_Enter, false, true},
        {5, "Button2", Qt::Key_Return, false, false},
        {0, "comboBaudrate", Qt::Key_Return, true, false},
        {3, "comboStopbits", Qt::Key_Enter, true, false},
        {6, "comboFlowCtrl", Qt::Key_Return, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key == Qt::Key_Enter ? ", keypad Enter" : ""));
        TSetupUartForm form;
        QString focused;
        bool stillOpen = false;
        whenShown(form, [&] {
            // focusWidget() is null until a window of the application is active, so the key
            // presses below depend on this wait. A failed ASSERT leaves only the lambda; `focused`
            // then stays empty and fails its own check.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
            // The focus moves with each Tab, so the target is looked up again every time. Six
            // steps from comboBaudrate pass both buttons and reach comboFlowCtrl.
            for (int i = 0; i < c.tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            focused = QApplication::focusWidget()->objectName();
            const auto modifiers = c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            QTest::keyClick(QApplication::focusWidget(), c.key, modifiers);
            // Has to be read inside the act, since whenShown() closes a form that is still open as
            // soon as the act returns.
            stillOpen = form.isVisible();
        });
        TUartData data{"old", 2888};
        EXPECT_EQ(form.EditUartData(data), c.ok);
        EXPECT_EQ(focused, c.focus);
        EXPECT_EQ(stillOpen, c.open);
    }
}

TEST(FormSetupUart, TabOrderPutsFlowControlAfterTheButtons)
{
    TSetupUartForm form;
    QStringList order;
    QWidget* w = list(form, upBaudrate);
    for (int i = 0; i < 7; ++i) {
        order << w->objectName();
        // The focus chain is a ring that also holds widgets Tab does not stop at, such as labels.
        // Stepping until the TabFocus bit is set leaves just the real tab stops.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
    }
    EXPECT_EQ(order, QStringList({"comboBaudrate", "comboDatabits", "comboParity", "comboStopbits",
                                  "Button1", "Button2", "comboFlowCtrl"}));
}

TEST(FormSetupUart, StartsOn115200_8_None_1_None)
{
    TSetupUartForm form;
    // As a value this is 1 * 2048 + 3 * 256 + 2 * 32 + 0 + 2 * 4 = 2888.
    EXPECT_EQ(selection(form), (UartIndexes{1, 3, 2, 0, 2}));
    EXPECT_EQ(form.EncodeUartValue(), 2888);
}

TEST(FormSetupUart, DecodingSelectsInTheListsAndReturnsTheirTexts)
{
    // One form serves all the cases, so each decode must fully replace the selection left by the
    // one before.
    TSetupUartForm form;
    for (const UartDecodeCase& c : uartDecodeCases()) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(form.DecodeUartValue(c.value), c.text);
        EXPECT_EQ(selection(form), c.indexes);
        for (int p = 0; p < UartParamCount; ++p) {
            // A negative index means the field's number has no item in its list; the list must
            // then show nothing rather than keep its previous text.
            if (c.indexes[p] < 0) {
                EXPECT_TRUE(list(form, static_cast<UartParam>(p))->currentText().isEmpty());
            }
        }
    }
}

TEST(FormSetupUart, EncodingGivesBackTheLow16BitsOfTheDecodedValue)
{
    TSetupUartForm form;
    for (const UartDecodeCase& c : uartDecodeCases()) {
        SCOPED_TRACE(c.value);
        form.DecodeUartValue(c.value);
        // Bits from 16 up are dropped: 68424, which is 2888 + 0x10000, comes back as 2888.
        EXPECT_EQ(form.EncodeUartValue(), c.value & 0xFFFF);
    }
}

TEST(FormSetupUart, EncodingAddsTheChosenIndexes)
{
    TSetupUartForm form;
    // A new form starts at 2888, so all five lists have to be moved to their first item before the
    // sum can be 0.
    for (int p = 0; p < UartParamCount; ++p)
        list(form, static_cast<UartParam>(p))->setCurrentIndex(0);
    EXPECT_EQ(form.EncodeUartValue(), 0);

    // A list left empty by decoding must not borrow from the data bits chosen next to it.
    form.DecodeUartValue(9 * 2048 + 3 * 256 + 2 * 32 + 2 * 4);
    // Baud index 9 is one past the last item, so that list is empty. Key_Up moves the data bits
    // from index 3 to 2, that is from "8" to "7".
    QTest::keyClick(list(form, upDatabits), Qt::Key_Up);
    EXPECT_EQ(list(form, upDatabits)->currentText(), "7");
    // The empty list still contributes its decoded 9, giving 19016. Adding its current index of -1
    // instead would take 2048 away from the other fields.
    EXPECT_EQ(form.EncodeUartValue(), 9 * 2048 + 2 * 256 + 2 * 32 + 2 * 4);
}

// `before` goes into EditUartData, `act` runs while the dialog is open, and `ok` and `after` are
// the expected return value and record.
struct EditCase {
    const char* name;
    TUartData before;
    std::function<void(TSetupUartForm&)> act;
    bool ok;
    TUartData after;
};

TEST(FormSetupUart, EditingSetsTheRecordOnlyOnOk)
{
    // Ok rebuilds both text and value from the lists, while the other ways out leave the record
    // untouched, bit 16 included. In the last case, value 3 asks for stop bits index 3 where only
    // 0 to 2 exist: the text gets an empty part between two dashes, yet the 3 survives.
    const EditCase cases[] = {
        {"Ok on the initial record", {}, [](auto& f) { click(f, "Button1"); }, true,
         {"921600-5-Odd-1-Xon/Xoff", 0}},
        {"Cancel after changes", {"old", 2888},
         [](auto& f) {
             // Moves 115200 to 57600, and the next line moves parity from None to Even, so there
             // are real changes for Cancel to discard.
             QTest::keyClick(list(f, upBaudrate), Qt::Key_Down);
             QTest::keyClick(list(f, upParity), Qt::Key_Up);
             click(f, "Button2");
         },
         false, {"old", 2888}},
        {"Cancel keeps bit 16", {"old", 2888 | 0x10000}, [](auto& f) { click(f, "Button2"); }, false,
         {"old", 2888 | 0x10000}},
        {"Ok replaces bit 16", {"old", 2888 | 0x10000}, [](auto& f) { click(f, "Button1"); }, true,
         {"115200-8-None-1-None", 2888}},
        {"close box", {"old", 1}, [](auto& f) { f.windowHandle()->close(); }, false, {"old", 1}},
        {"Escape", {"old", 1}, [](auto& f) { QTest::keyClick(&f, Qt::Key_Escape); }, false, {"old", 1}},
        {"Ok after an answer decoded while open", {"old", 0},
         [](auto& f) {
             // Decoding while the dialog is open replaces the selection, so Ok stores 17226 = 8 *
             // 2048 + 3 * 256 + 2 * 32 + 2 * 4 + 2 and not the 0 it was opened with.
             f.DecodeUartValue(17226);
             click(f, "Button1");
         },
         true, {"1200-8-None-2-None", 17226}},
        {"Ok with a list left empty", {"old", 3}, [](auto& f) { click(f, "Button1"); }, true,
         {"921600-5-Odd--Xon/Xoff", 3}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        TSetupUartForm form;
        TUartData data = c.before;
        UartIndexes shown{};
        whenShown(form, [&] {
            // Taken before the act, which may change the lists; this shows that EditUartData
            // loaded the record into them.
            shown = selection(form);
            c.act(form);
        });
        EXPECT_EQ(form.EditUartData(data), c.ok);
        EXPECT_EQ(shown, UartIndexesOf(c.before.Value));
        EXPECT_EQ(data.Text, c.after.Text);
        EXPECT_EQ(data.Value, c.after.Value);
    }
}

TEST(FormSetupUart, ReopeningShowsTheRecordNotTheAbandonedChoice)
{
    TSetupUartForm form;
    TUartData data{"old", 2888};
    whenShown(form, [&] {
        // Leaves 57600 selected in the same form object, which the second opening must overwrite
        // with the record's 115200.
        QTest::keyClick(list(form, upBaudrate), Qt::Key_Down);
        click(form, "Button2");
    });
    ASSERT_FALSE(form.EditUartData(data));

    QString shown;
    whenShown(form, [&] {
        shown = list(form, upBaudrate)->currentText();
        click(form, "Button2");
    });
    form.EditUartData(data);
    EXPECT_EQ(shown, "115200");
}

struct PlacementCase {
    const char* name;
    QRect mainWindow;
    bool clampedLeft;
    bool clampedTop;
};

TEST(FormSetupUart, FirstShowingCentresOverTheMainWindow)
{
    // The dialog's frame is 297 by 272. In the second case the main window's centre is near x =
    // -200, so centring would put the left edge near -348 and it is held at 0; vertically there is
    // room, so that axis stays centred.
    const PlacementCase cases[] = {
        {"inside the screen", {100, 80, 600, 500}, false, false},
        {"main window smaller, left off-screen", {-300, 300, 200, 400}, true, false},
        {"main window smaller, top off-screen", {300, -200, 400, 150}, false, true},
        {"both off-screen", {-400, -300, 100, 100}, true, true},
    };
    for (const PlacementCase& c : cases) {
        for (const bool asParent : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (asParent ? ", as parent" : ", as active window"));
            QWidget mainWindow;
            mainWindow.setGeometry(c.mainWindow);
            mainWindow.show();
            mainWindow.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
            // Declared after mainWindow so that it is destroyed first; a parent destroyed earlier
            // would try to delete this stack object. Without a parent, the form has to find the
            // active window, hence the wait above.
            TSetupUartForm form(asParent ? &mainWindow : nullptr);
            QRect frame;
            whenShown(form, [&] {
                frame = form.frameGeometry();
                click(form, "Button2");
            });
            TUartData data;
            form.EditUartData(data);

            const QRect over = mainWindow.frameGeometry();
            // Also catches an act that never ran, as `frame` would still be empty.
            EXPECT_EQ(frame.size(), QSize(297, 272));
            if (c.clampedLeft)
                EXPECT_EQ(frame.left(), 0);
            else
                EXPECT_LE(std::abs(frame.center().x() - over.center().x()), 1);
            // The tolerance of 1 absorbs rounding when the two sizes differ by an odd number.
            if (c.clampedTop)
                EXPECT_EQ(frame.top(), 0);
            else
                EXPECT_LE(std::abs(frame.center().y() - over.center().y()), 1);
        }
    }
}

TEST(FormSetupUart, LaterShowingsOpenWhereItWasLastHidden)
{
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 600, 500);
    mainWindow.show();
    TSetupUartForm form(&mainWindow);
    TUartData data;
    whenShown(form, [&] {
        form.windowHandle()->setFramePosition(QPoint(40, 50));
        // Lets the window's move event reach the widget before the click hides it, so the new
        // position is the one remembered.
        QApplication::processEvents();
        click(form, "Button2");
    });
    form.EditUartData(data);

    // Moved so that centring again would give a different place from the remembered one.
    mainWindow.move(300, 200);
    QPoint at;
    whenShown(form, [&] {
        at = form.frameGeometry().topLeft();
        click(form, "Button2");
    });
    form.EditUartData(data);
    EXPECT_EQ(at, QPoint(40, 50));
}

} // namespace
