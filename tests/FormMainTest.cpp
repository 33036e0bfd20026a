/*
 * Drives the main window through its widgets and window messages, then checks what the user sees
 * against what the form holds. An answer enters as two C strings, the sender's address and the
 * text, sent with WM_RECV_DATA or WM_RECV_REPLY to the form's handle. A search answer from a new
 * address goes into FModules at once, while the rebuild of the visible list is posted and needs
 * the event loop to run. A rebuild drops the ticks, so several cases use a tick to tell whether
 * one took place. The last cases send from worker threads, whose send waits for the main thread to
 * dispatch it.
 */
#include "MainFormFixture.h"

#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of QSize, the global one,
// so this must stay outside the unnamed namespace below. A failed size comparison then prints
// 800x600 instead of raw bytes.
void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << 'x' << s.height();
}

namespace {

TEST_F(MainFormTest, StartsInTheFormsInitialState)
{
    EXPECT_EQ(form->windowTitle(), "Wifi Config V1.3");
    EXPECT_EQ(status(), "");
    EXPECT_EQ(rows(), 0);
    auto* combo = control<QComboBox>("comboEncryptMode");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "None");
    // The handlers that govern these have not run yet.
    EXPECT_FALSE(edit("editPassword")->isHidden());
    EXPECT_FALSE(control<QLabel>("lblPassword")->isHidden());
    EXPECT_TRUE(radio("radioServer")->isChecked());
    EXPECT_TRUE(edit("editServerAddr")->isEnabled());
    // An untouched QLineEdit supplies the normal background, so the check holds under whatever
    // palette the test runs with.
    EXPECT_EQ(edit("editServerAddr")->palette().color(QPalette::Base),
              QLineEdit().palette().color(QPalette::Base));
    EXPECT_TRUE(radio("radioDynamicIP")->isEnabled());
    EXPECT_TRUE(radio("radioStaticIP")->isEnabled());
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
    EXPECT_TRUE(radio("radioDynamicIP")->isChecked());
    EXPECT_TRUE(radio("radioTcp")->isChecked());
    EXPECT_TRUE(control<QCheckBox>("radioReboot")->isChecked());
    EXPECT_TRUE(control<QWidget>("panelStaticIP")->isHidden());
    // The hidden static panel and the server panel share y 140: the lower panels close the gap
    // while no static address is asked for.
    EXPECT_EQ(control<QWidget>("panelStaticIP")->y(), 140);
    EXPECT_EQ(control<QWidget>("panelServerDesc")->y(), 140);
    EXPECT_EQ(control<QWidget>("panelUart2")->y(), 277);
    EXPECT_EQ(edit("editUart2")->text(), "");
    EXPECT_EQ(form->FUart2.Value, 0);
    EXPECT_EQ(form->FSearchState, ssIdle);

    // The timer already runs while no search is on; the idle search state is what keeps it from
    // writing to the status line.
    auto* timer = form->findChild<QTimer*>("timerCheck");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 100);
    EXPECT_TRUE(timer->isActive());

    QStringList columns;
    for (int c = 0; c < list()->model()->columnCount(); ++c)
        columns << list()->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(columns, QStringList({"address", "mac", "mcpu", "mode", "cap"}));
    EXPECT_TRUE(list()->showGrid());
    EXPECT_EQ(list()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list()->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The tests match list row n with FModules[n], which holds only while the rows keep the order
    // of arrival.
    EXPECT_FALSE(list()->isSortingEnabled());
}

// CTest also runs the tests named Screen* on other screens: away from the origin, smaller than
// the window, and small at a larger font or scale.
TEST_F(MainFormTest, ScreenOpensWholeAndCentredInsideTheAvailableArea)
{
    // Lets the events queued by showing the window run before its geometry is read.
    QCoreApplication::processEvents();
    const QByteArray screenName = qgetenv("DALVO_TEST_SCREEN"); // set where CTest picks a screen
    // Without the variable any screen will do. A name that does not match ends the test, since the
    // checks below would then say nothing about the screen that was meant.
    if (!screenName.isEmpty()) {
        ASSERT_EQ(form->screen()->name(), QString::fromLatin1(screenName));
    }
    const QRect area = form->screen()->availableGeometry();
    const QRect frame = form->frameGeometry();
    const QMargins margins = form->windowHandle()->frameMargins();
    // With no frame, the frame geometry would equal the client area and the checks below would
    // pass without covering a title bar.
    ASSERT_GT(margins.top(), 0) << "the frame counts";
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << ',' << frame.y() << ' '
                                      << frame.width() << 'x' << frame.height();
    // Centres are whole pixels, so an odd remainder cannot be split evenly; hence the tolerance of
    // one.
    EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1);
    EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1);

    // The available area must hold the frame too, while size() leaves it out. An area of 800x600
    // with margins of 30 at the top and 4 on the other sides leaves 792x566 for the form.
    const QSize room = area.size().shrunkBy(margins);
    const QSize form0 = LaidOutSize(*form);
    const auto* scroll = form->findChild<QScrollArea*>();
    // A form without a scroll area gives a null pointer here, which counts as no bars.
    const int barsShown = scroll ? int(scroll->horizontalScrollBar()->isVisible()) +
                                       int(scroll->verticalScrollBar()->isVisible())
                                 : 0;
    // Both dimensions have to fit. One that is too large is enough for the other branch, where at
    // least one bar must show.
    if (form0.width() <= room.width() && form0.height() <= room.height()) {
        EXPECT_EQ(form->size(), form0) << "the screen holds the form: nothing changes";
        EXPECT_EQ(barsShown, 0);
    } else {
        EXPECT_GT(barsShown, 0) << "the form scrolls";
    }
}

// Each control that Tab reaches comes into view inside the window and on the screen, wherever
// it sits on the form; the road is the form's tab order.
TEST_F(MainFormTest, ScreenEveryControlComesIntoViewWhenTabbedTo)
{
    // With the static address shown the form is at its longest.
    QTest::mouseClick(radio("radioStaticIP"), Qt::LeftButton, {}, QPoint(4, 8));
    ASSERT_TRUE(radio("radioStaticIP")->isChecked());
    activate();
    button("btnSearch")->setFocus(Qt::TabFocusReason);
    const QRect area = form->screen()->availableGeometry();
    auto* scroll = form->findChild<QScrollArea*>();
    const QWidget* view = scroll ? scroll->viewport() : form.get();
    QStringList road;
    // The walk ends when Tab returns to a control already visited. The 60 is only an upper bound,
    // well above the 25 stops expected below.
    for (int i = 0; i < 60 && !road.contains(focusName()); ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        road << focus->objectName();
        SCOPED_TRACE(road.last().toStdString());
        // Both rectangles are in global coordinates, so they can be intersected with each other
        // and with the screen's area.
        const QRect control(focus->mapToGlobal(QPoint()), focus->size());
        const QRect shown(view->mapToGlobal(QPoint()), view->size());
        // A control larger than the view fills it.
        EXPECT_EQ(control.intersected(shown).size(), control.size().boundedTo(shown.size()))
            << "in the window's view";
        // Lying inside the view is not enough, as the window itself could reach past the edge of
        // the screen.
        EXPECT_EQ(control.intersected(area).size(), control.size().boundedTo(area.size()))
            << "on the screen";
        press(Qt::Key_Tab);
    }
    // Tab stops once in a group of exclusive radio buttons, at the checked one: radioStaticIP is
    // on the road and radioDynamicIP is not.
    EXPECT_EQ(road, QStringList({"btnSearch", "listModule", "btnSelectAll", "btnDeselectAll",
                                 "btnGetConfig", "radioInfra", "editSSID", "comboEncryptMode",
                                 "editPassword", "radioStaticIP", "editStaticIP", "editNetMask",
                                 "editGatewayIP", "editDnsAddress", "radioTcp", "radioServer",
                                 "editServerAddr", "editServerPort", "editUart2", "btnSetupUart2",
                                 "radioReboot", "btnApply", "btnReset", "btnLoad", "btnSave"}));
}

// Enter and keypad Enter press the focused button, as Space does. There is no default button:
// Enter on any other control starts nothing.
TEST_F(MainFormTest, EnterPressesTheFocusedButtonAndNothingElse)
{
    // Two modules give AllTicked a count of 2, which no other effect produces.
    receive("192.0.2.5", "rsp_search:");
    receive("192.0.2.6", "rsp_search:");
    int fileDialogs = 0;
    // The handler counts the dialog and returns no file name, so Load and Save are seen to be
    // pressed yet leave the form as it was.
    platform::FileDialog::setHandler([&](const platform::FileDialog&) {
        ++fileDialogs;
        return std::optional<QString>();
    });
    int uartDialogs = 0;
    QTimer closer; // any UART dialog that opens is counted and cancelled, so no case hangs in it
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // reject() hides the dialog, so the next timeout does not count the same one again.
        if (uart->isVisible()) {
            ++uartDialogs;
            uart->reject();
        }
    });
    closer.start();

    enum Effect { Nothing, AllTicked, NoneTicked, SelectBox, FileDialog, UartDialog };
    // A case names one effect, and the checks after the key press demand that the others stayed
    // away. For btnApply that means one message box, no tick, no file dialog and no UART dialog,
    // so a key that did two things would fail as well.
    const struct {
        const char* focus;
        Qt::Key key;
        Effect effect;
    } cases[] = {
        {"btnSelectAll", Qt::Key_Return, AllTicked},   {"btnDeselectAll", Qt::Key_Enter, NoneTicked},
        {"btnGetConfig", Qt::Key_Return, SelectBox},   {"btnApply", Qt::Key_Enter, SelectBox},
        {"btnReset", Qt::Key_Return, SelectBox},       {"btnLoad", Qt::Key_Return, FileDialog},
        {"btnSave", Qt::Key_Enter, FileDialog},        {"btnSetupUart2", Qt::Key_Enter, UartDialog},
        {"btnSetupUart2", Qt::Key_Return, UartDialog}, {"editSSID", Qt::Key_Return, Nothing},
        {"editServerPort", Qt::Key_Enter, Nothing},    {"editUart2", Qt::Key_Return, Nothing},
        {"listModule", Qt::Key_Return, Nothing},       {"listModule", Qt::Key_Enter, Nothing},
        {"radioAdhoc", Qt::Key_Return, Nothing},       {"radioStaticIP", Qt::Key_Enter, Nothing},
        {"radioReboot", Qt::Key_Return, Nothing},      {"comboEncryptMode", Qt::Key_Enter, Nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key == Qt::Key_Enter ? ", keypad Enter" : ", Enter"));
        activate();
        // The UART dialog of the case before has handed the activation back.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == form.get(); }));
        click("btnDeselectAll");
        // The deselect case needs a tick to remove; from an empty selection a count of 0 would
        // prove nothing.
        if (c.effect == NoneTicked)
            tick(0);
        boxes.clear();
        fileDialogs = uartDialogs = 0;
        const QByteArray config = form->GetConfigText();
        control<QWidget>(c.focus)->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focusName(), c.focus);

        // Qt reports the main Enter key as Key_Return and the keypad's as Key_Enter with the
        // keypad modifier.
        press(c.key, c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // An expected UART dialog gets up to two seconds to be seen. In the other cases the 50 ms
        // give the closer, at 10 ms intervals, several chances to catch one that should not have
        // opened.
        spinUntil([&] { return uartDialogs > 0; }, std::chrono::milliseconds(c.effect == UartDialog ? 2000 : 50));
        EXPECT_EQ(form->GetCheckedCount(), c.effect == AllTicked ? 2 : 0);
        ASSERT_EQ(boxes.size(), c.effect == SelectBox ? 1u : 0u);
        if (c.effect == SelectBox) {
            EXPECT_EQ(boxes[0].text, "Please select one module");
        }
        EXPECT_EQ(fileDialogs, c.effect == FileDialog ? 1 : 0);
        EXPECT_EQ(uartDialogs, c.effect == UartDialog ? 1 : 0);
        EXPECT_EQ(form->GetConfigText(), config) << "the form is as it was";
    }
    // The handler refers to local variables of this test, so it is removed before they go.
    platform::FileDialog::setHandler({});
}

TEST_F(MainFormTest, CheckingDisableShowsTheStaticPanelAndMovesTheOthers)
{
    // A radio button reacts only over its indicator and text, so the click is aimed near the left
    // edge; the widget's centre may be blank.
    QTest::mouseClick(radio("radioStaticIP"), Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_FALSE(control<QWidget>("panelStaticIP")->isHidden());
    // Both lower panels move down by the same 121: 140 becomes 261 and 277 becomes 398.
    EXPECT_EQ(control<QWidget>("panelServerDesc")->y(), 261);
    EXPECT_EQ(control<QWidget>("panelUart2")->y(), 398);
}

TEST_F(MainFormTest, TheTimerChangesNothingBeforeTheFirstSearch)
{
    // The condition is never true, so this just runs the event loop for 350 ms, about three
    // periods of the 100 ms timer.
    spinUntil([] { return false; }, std::chrono::milliseconds(350));
    EXPECT_EQ(status(), "");
    EXPECT_EQ(form->FSearchState, ssIdle);
}

TEST_F(MainFormTest, ASearchAnswerAddsTheModuleAndRebuildsTheList)
{
    // Set by hand so that the ssIdle checked below can only come from the answer, not from the
    // initial state.
    form->FSearchState = ssSearching;
    // One text covers several parsing rules. Keys match in any case and blanks around key and
    // value are dropped, so " MAC = 00:11 " gives 00:11. The first mac stands against the later
    // mac=zz, and cap is split only at its first equals sign, which keeps tcp=1:udp whole. The
    // last argument leaves the posted rebuild waiting.
    receive("192.0.2.7", "rsp_search: MAC = 00:11 ,sn=42,wcpu=2.0.0,Mcpu=3.1,cap=tcp=1:udp,x,mac=zz\r\n",
            false);
    EXPECT_EQ(status(), "find module in 192.0.2.7");
    EXPECT_EQ(form->FSearchState, ssIdle);
    ASSERT_EQ(form->FModules.size(), 1);
    EXPECT_EQ(rows(), 0); // the rebuild is posted, not run inside the hand-over
    const MODULE_DATA& m = form->FModules[0];
    EXPECT_EQ(m.address, "192.0.2.7");
    EXPECT_EQ(m.sn, "42");
    EXPECT_EQ(m.mac, "00:11");
    EXPECT_EQ(m.wcpu, "2.0.0");
    EXPECT_EQ(m.mcpu, "3.1");
    EXPECT_EQ(m.cap, "tcp=1:udp");

    // Runs the posted rebuild, which also replaces the "find module in" text with the count.
    QCoreApplication::processEvents();
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(status(), "find 1 module");
    // The fourth column is not a field of the answer: infra|ap is derived from the wcpu value
    // 2.0.0, which has no column of its own.
    const QStringList row = {cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3), cell(0, 4)};
    EXPECT_EQ(row, QStringList({"192.0.2.7", "00:11", "3.1", "infra|ap", "tcp=1:udp"}));
}

TEST_F(MainFormTest, EightBitAnswersAreKeptAndShownByteForByte)
{
    // The literal is split before the 1 because a hex escape takes in every hex digit that follows
    // it.
    receive("192.0.2.7", "rsp_search:mac=\xe9\xe9,mcpu=\xef\xbb\xbf" "1,cap=Caf\xc3\xa9");
    ASSERT_EQ(form->FModules.size(), 1);
    EXPECT_EQ(form->FModules[0].mac, "\xe9\xe9");
    EXPECT_EQ(form->FModules[0].mcpu, "\xef\xbb\xbf" "1");
    ASSERT_EQ(rows(), 1);
    // Two 0xE9 bytes are not valid UTF-8, so each is shown as 0xDC00 + 0xE9 = 0xDCE9. Valid
    // sequences are decoded as usual, and a byte order mark stays as a character instead of being
    // dropped.
    EXPECT_EQ(cell(0, 1), QString(2, QChar(0xDCE9))); // a stand-in for each byte
    EXPECT_EQ(cell(0, 2), QChar(0xFEFF) + QString("1"));
    EXPECT_EQ(cell(0, 4), QString::fromUtf8("Caf\xc3\xa9"));
}

TEST_F(MainFormTest, OnlyTheExactWordIsASearchAnswer)
{
    // The text before the colon, or the entire text if there is none, must equal rsp_search.
    // Another case, a blank on either side, or a longer or shorter word is refused, although the
    // keys after the colon are matched more loosely.
    struct Case {
        const char* text;
        bool added;
    };
    const Case cases[] = {
        {"rsp_search:sn=1", true},
        {"rsp_search", true},
        {"rsp_search:", true},
        {"RSP_SEARCH:sn=1", false},
        {" rsp_search:sn=1", false},
        {"rsp_search :sn=1", false},
        {"rsp_searchx:sn=1", false},
        {"rsp_sear:sn=1", false},
        {"", false},
        {"hello", false},
    };
    // Each case sends from its own address, since an answer from a known one adds nothing and
    // would look like a refusal.
    int address = 10;
    for (const Case& c : cases) {
        const QByteArray peer = "192.0.2." + QByteArray::number(address++);
        const auto before = form->FModules.size();
        receive(peer.constData(), c.text);
        EXPECT_EQ(form->FModules.size() - before, c.added ? 1 : 0) << c.text;
    }
    // A bare word leaves every value empty and the mode unknown.
    EXPECT_EQ(form->FModules[1].mac, "");
    EXPECT_EQ(cell(1, 3), "unknow");
}

TEST_F(MainFormTest, ASearchAnswerOverTheCommandConnectionCountsAsAnyOther)
{
    // The address goes in the first parameter and the text in the second, both as plain pointers
    // without a length. The rebuild is posted for this message too, so events must run before a
    // cell can be read.
    form->Handle().send(WM_RECV_REPLY, reinterpret_cast<quintptr>("192.0.2.40"),
                        reinterpret_cast<qintptr>("rsp_search:mac=cmd"));
    QCoreApplication::processEvents();
    ASSERT_EQ(form->FModules.size(), 1);
    EXPECT_EQ(form->FModules[0].address, "192.0.2.40");
    EXPECT_EQ(cell(0, 1), "cmd");
}

TEST_F(MainFormTest, TheModeColumnFollowsTheVersionTextExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"2.0.0", "infra|ap"}, {"1.4.0", "infra|adhoc"}, {"2.0", "unknow"},
        {"2.0.0.1", "unknow"}, {"", "unknow"},           {" 1.4.0 x", "unknow"},
    };
    int row = 0;
    for (const auto& [wcpu, mode] : cases) {
        const QByteArray peer = "192.0.2." + QByteArray::number(row + 1);
        receive(peer.constData(), QByteArray("rsp_search:wcpu=").append(wcpu).constData());
        EXPECT_EQ(cell(row, 3), mode) << wcpu;
        ++row;
    }
}

TEST_F(MainFormTest, ATextEndsAtItsFirstNul)
{
    // The message carries no length, so the zero byte is the only end the form can see; the cap
    // entry behind it must leave no trace.
    const char text[] = "rsp_search:mac=ab\0,cap=zz";
    form->Handle().send(WM_RECV_DATA, reinterpret_cast<quintptr>("192.0.2.3"),
                        reinterpret_cast<qintptr>(text));
    ASSERT_EQ(form->FModules.size(), 1);
    EXPECT_EQ(form->FModules[0].mac, "ab");
    EXPECT_EQ(form->FModules[0].cap, "");
}

TEST_F(MainFormTest, AKnownAddressChangesNothing)
{
    receive("192.0.2.5", "rsp_search:mac=first");
    receive("192.0.2.6", "rsp_search:mac=second");
    // The tick, the searching state and the label text are probes. A rebuild would drop the tick,
    // and an accepted answer would change the other two.
    tick(1);
    form->FSearchState = ssSearching;
    control<QLabel>("lblPrompt1")->setText("unchanged");

    receive("192.0.2.6", "rsp_search:mac=again");
    EXPECT_EQ(form->FModules.size(), 2);
    EXPECT_EQ(form->FModules[1].mac, "second");
    EXPECT_EQ(form->GetCheckedCount(), 1); // not rebuilt
    EXPECT_EQ(form->FSearchState, ssSearching);
    EXPECT_EQ(status(), "unchanged");
}

// A flood from spoofed senders must not grow the table without bound: past it, an answer from a
// new address is dropped as if it had not arrived. The bound is lowered to reach it with a few.
TEST_F(MainFormTest, AFullTableDropsAnswersFromNewAddresses)
{
    form->FModules.setCapacityForTest(3);
    for (int i = 1; i <= 3; ++i) {
        const QByteArray peer = "192.0.2." + QByteArray::number(i);
        receive(peer.constData(), "rsp_search:mac=m");
    }
    ASSERT_EQ(rows(), 3);
    tick(1);
    form->FSearchState = ssSearching;
    control<QLabel>("lblPrompt1")->setText("unchanged");

    receive("192.0.2.4", "rsp_search:mac=one too many");
    EXPECT_EQ(form->FModules.size(), 3);
    EXPECT_EQ(rows(), 3);
    EXPECT_EQ(form->GetCheckedCount(), 1) << "not rebuilt";
    EXPECT_EQ(form->FSearchState, ssSearching);
    EXPECT_EQ(status(), "unchanged");

    // The bound concerns search answers only: this sender is not in the table either, and its text
    // still fills the SSID field.
    reply("192.0.2.9", "rsp_get:ssid=still read"); // other texts are dispatched as before
    EXPECT_EQ(edit("editSSID")->text(), "still read");

    form->FModules.clear(); // as the next search does: there is room again
    receive("192.0.2.4", "rsp_search:mac=now");
    ASSERT_EQ(form->FModules.size(), 1);
    EXPECT_EQ(form->FModules[0].address, "192.0.2.4");
}

TEST_F(MainFormTest, ANewModuleDropsEveryTick)
{
    receive("192.0.2.5", "rsp_search:");
    tick(0);
    ASSERT_EQ(form->GetCheckedCount(), 1);
    receive("192.0.2.6", "rsp_search:");
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(form->GetCheckedCount(), 0);
    EXPECT_EQ(status(), "find 2 module");
}

TEST_F(MainFormTest, TicksChooseTheModules)
{
    EXPECT_EQ(form->GetCheckedAddress(0), "");
    for (int i = 1; i <= 5; ++i) {
        const QByteArray peer = "192.0.2." + QByteArray::number(i);
        receive(peer.constData(), "rsp_search:");
    }
    EXPECT_EQ(form->GetCheckedCount(), 0);
    EXPECT_EQ(form->GetCheckedAddress(0), "");
    tick(1);
    tick(3);
    EXPECT_EQ(form->GetCheckedCount(), 2);
    // The index counts ticked rows, not list rows: with rows 1 and 3 ticked, index 0 gives the
    // address of row 1 and index 1 that of row 3. An index below 0 or past the last tick gives an
    // empty address.
    EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.2");
    EXPECT_EQ(form->GetCheckedAddress(1), "192.0.2.4");
    EXPECT_EQ(form->GetCheckedAddress(2), "");
    EXPECT_EQ(form->GetCheckedAddress(-1), "");

    click("btnSelectAll");
    EXPECT_EQ(form->GetCheckedCount(), 5);
    EXPECT_EQ(form->GetCheckedAddress(4), "192.0.2.5");
    click("btnDeselectAll");
    EXPECT_EQ(form->GetCheckedCount(), 0);
}

TEST_F(MainFormTest, SelectAllOnAnEmptyListDoesNothing)
{
    click("btnSelectAll");
    click("btnDeselectAll");
    EXPECT_EQ(form->GetCheckedCount(), 0);
    EXPECT_EQ(rows(), 0);
}

TEST_F(MainFormTest, AClickInTheListTicksNothing)
{
    receive("192.0.2.5", "rsp_search:mac=m");
    // Column 2 lies away from the check box, which sits in the first column.
    const QRect cellRect = list()->visualRect(list()->model()->index(0, 2));
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, cellRect.center());
    EXPECT_EQ(form->GetCheckedCount(), 0);
    EXPECT_EQ(form->FModules.size(), 1);
}

TEST_F(MainFormTest, AClickOnARowsCheckBoxTicksIt)
{
    receive("192.0.2.5", "rsp_search:mac=a");
    receive("192.0.2.6", "rsp_search:mac=b");
    ASSERT_EQ(rows(), 2);
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, checkBoxOf(1));
    EXPECT_EQ(form->GetCheckedCount(), 1);
    EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.6");
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, checkBoxOf(1));
    EXPECT_EQ(form->GetCheckedCount(), 0);
}

TEST_F(MainFormTest, SpaceOnAnyCellOfTheSelectedRowTicksIt)
{
    receive("192.0.2.5", "rsp_search:mac=a,mcpu=1,wcpu=2.0.0,cap=c");
    receive("192.0.2.6", "rsp_search:mac=b,mcpu=1,wcpu=2.0.0,cap=c");
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        // The cell's right end: away from the check box in the first column.
        const QRect cellRect = list()->visualRect(list()->model()->index(1, column));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          QPoint(cellRect.right() - 3, cellRect.center().y()));
        ASSERT_TRUE(list()->selectionModel()->isRowSelected(1, {}));
        // The click may select the row but not tick it; otherwise the count of 1 below could not
        // be credited to the Space key.
        ASSERT_EQ(form->GetCheckedCount(), 0);
        QTest::keyClick(list(), Qt::Key_Space);
        EXPECT_EQ(form->GetCheckedCount(), 1);
        EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.6");
        // The second Space also restores the unticked state that the next column starts from.
        QTest::keyClick(list(), Qt::Key_Space);
        EXPECT_EQ(form->GetCheckedCount(), 0);
    }
}

TEST_F(MainFormTest, TabLeavesTheListWhoseArrowsMoveBetweenRows)
{
    receive("192.0.2.5", "rsp_search:");
    receive("192.0.2.6", "rsp_search:");
    activate();
    button("btnSearch")->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "listModule");
    press(Qt::Key_Space);
    EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.5");
    press(Qt::Key_Down);
    // Right must not leave the row: the Space after it ticks the second module, which makes two.
    press(Qt::Key_Right);
    press(Qt::Key_Space);
    EXPECT_EQ(form->GetCheckedCount(), 2);
    // Back on the first row, Space takes its tick away, so the second module becomes checked
    // address 0.
    press(Qt::Key_Up);
    press(Qt::Key_Space);
    EXPECT_EQ(form->GetCheckedCount(), 1);
    EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.6");

    // A table view by default uses Tab to step from cell to cell; here a single Tab must leave the
    // list.
    QStringList road;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
        road << focusName();
    }
    EXPECT_EQ(road, QStringList({"btnSelectAll", "btnDeselectAll", "btnGetConfig"}));
    road.clear();
    for (int i = 0; i < 4; ++i) {
        // Shift+Tab reaches Qt widgets as a key code of its own, Key_Backtab. Four steps lead from
        // btnGetConfig back to btnSearch.
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        road << focusName();
    }
    EXPECT_EQ(road, QStringList({"btnDeselectAll", "btnSelectAll", "listModule", "btnSearch"}));
}

// Two workers hand over answers in turn without pause, so that answers always wait to be
// dispatched, as in a flood: the list still shows the table while they go on.
TEST_F(MainFormTest, TheListKeepsUpWithTheTableDuringAStreamOfAnswers)
{
    constexpr int kAddresses = 5000;
    std::vector<std::string> addresses;
    for (int i = 0; i < kAddresses; ++i)
        addresses.push_back("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    static const char text[] = "rsp_search:mac=00-11-22-33-44-55";
    // The entries point into the strings of addresses, so that vector is complete before the first
    // pointer is taken; growing it later could move the strings.
    std::vector<platform::MessageParams> entries;
    for (const auto& a : addresses)
        entries.push_back({reinterpret_cast<quintptr>(a.c_str()), reinterpret_cast<qintptr>(text)});
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    const auto stream = [&, handle = form->Handle()] {
        // The flag is read only between runs, so a worker that has begun a run still hands over
        // all 5000 entries.
        while (!stop)
            handle.sendEach(WM_RECV_DATA, entries);
        ++ended;
    };
    std::thread first(stream), second(stream);
    // The rows must appear before stop is set. Once the stream has ended the rebuild would get its
    // turn anyway and prove nothing.
    const bool listed = spinUntil([&] { return rows() > 0; }, std::chrono::seconds(5));
    stop = true;
    // Joining at once would block the main thread, which the workers need to dispatch their
    // remaining entries. The event loop therefore runs until both have counted themselves out.
    spinUntil([&] { return ended == 2; }); // each finishes the run it is in
    first.join();
    second.join();
    EXPECT_TRUE(listed) << "the list update waited behind every answer";
    ASSERT_TRUE(spinUntil([&] { return rows() == kAddresses; }));
    EXPECT_EQ(cell(kAddresses - 1, 0), QString::fromStdString(addresses.back()));
    EXPECT_EQ(status(), "find 5000 module");
}

TEST_F(MainFormTest, AWorkersHandOverIsHandledWhileABoxIsOpen)
{
    // The box's own loop runs while it is open, as a modal message box's does.
    platform::MessageBox::setHandler([this](const platform::MessageBox::Request& r) {
        boxes.push_back(r);
        spinUntil([this] { return rows() == 1; });
        return platform::MessageBox::Answer::Ok;
    });
    std::thread worker([handle = form->Handle()] {
        // The text lives on the worker's stack, which is enough because send() does not return
        // before the form has dealt with it.
        const char text[] = "rsp_search:mac=during";
        handle.send(WM_RECV_DATA, reinterpret_cast<quintptr>("192.0.2.9"),
                    reinterpret_cast<qintptr>(text));
    });
    click("btnGetConfig"); // no tick: "Please select one module"
    // The box closes after the worker's row is listed, so nothing the worker still waits for needs
    // the main thread here.
    worker.join();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Please select one module");
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 1), "during");
    EXPECT_EQ(status(), "find 1 module");
}

TEST_F(MainFormTest, ClosingTheWindowReleasesAWorkerWaitingInAHandOver)
{
    std::atomic<bool> returned{false};
    std::thread worker([handle = form->Handle(), &returned] {
        handle.send(WM_RECV_DATA, reinterpret_cast<quintptr>("192.0.2.9"),
                    reinterpret_cast<qintptr>("rsp_search:"));
        returned = true;
    });
    // Sleeping runs no events, so the worker has time to enter send() but its message stays
    // undispatched.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Closing has to free the worker by itself: join() below runs no events, so a worker still
    // waiting would hang the test.
    form->close();
    worker.join();
    EXPECT_TRUE(returned);
    // The worker was let go without its answer being handled, so the table stays empty.
    EXPECT_EQ(form->FModules.size(), 0);
}

} // namespace
