/*
 * Checks the comma-separated key=value configuration text in both directions: the form builds it
 * from its controls and fills its controls from it. A test either loads a text straight into the
 * form or lets a module answer, and the second way also carries the sender's address. That address
 * decides the ap or adhoc caption and whether the DHCP buttons stay enabled, so a test that
 * depends on a version lists the module before it answers. Results are read back from single
 * controls or from the whole rebuilt text, compared with literals.
 */
#include "MainFormFixture.h"
#include "WhenModal.h"

#include "platform/Controls.h"

#include <QSignalSpy>

#include <thread>

namespace {

class ConfigFormTest : public MainFormTest {
protected:
    QByteArray text() const { return form->GetConfigText(); }
    void load(const QByteArray& t) { form->SetConfigText(t); }
    // isHidden() looks at the widget's own hidden flag, so it also works for a child whose window
    // is not on screen, where isVisible() would be false regardless.
    bool shown(const char* name) const { return !control<QWidget>(name)->isHidden(); }
    // y() counts from the parent widget, so the expected numbers are layout positions inside the
    // form, not screen positions.
    int top(const char* name) const { return control<QWidget>(name)->y(); }
    QComboBox* security() const { return control<QComboBox>("comboEncryptMode"); }
    // Lists a module the way a search answer does. An empty wcpu still sends the key, which gives
    // a listed module with an empty version.
    void addModule(const char* address, const char* wcpu)
    {
        receive(address, QByteArray("rsp_search:wcpu=").append(wcpu).constData());
    }
    // Uses reply() and not receive(): an rsp_get text fills the form only when it comes in as the
    // reply to a command.
    void answer(const char* address, const char* items)
    {
        reply(address, QByteArray("rsp_get:").append(items).constData());
    }
};

// No pass, ip, mask, gw, dns or srva appears here, because et=0, dhcp=1 and cm=0 leave those items
// out of the text altogether instead of sending them empty.
TEST_F(ConfigFormTest, TheStartingFormGivesTheDefaultText)
{
    EXPECT_EQ(text(), "nt=0,ssid=,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1");
}

// Three choices switch items on: et=2 puts pass behind it, dhcp=0 puts ip, mask, gw and dns before
// ct, and cm=1 puts srva before srvp. The exact string also pins the order of the items.
TEST_F(ConfigFormTest, ConditionalItemsStandInTheirPlaces)
{
    edit("editSSID")->setText("my net");
    platform::SetItemIndex(security(), 2);
    edit("editPassword")->setText("p=w:d");
    platform::SetChecked(radio("radioStaticIP"), true);
    edit("editStaticIP")->setText("192.0.2.50");
    edit("editNetMask")->setText("255.255.255.0");
    edit("editGatewayIP")->setText("192.0.2.1");
    edit("editDnsAddress")->setText("192.0.2.53");
    platform::SetChecked(radio("radioUdp"), true);
    platform::SetChecked(radio("radioClient"), true);
    edit("editServerAddr")->setText("192.0.2.99");
    // The port is carried as typed, so letters in it reach the text unchanged.
    edit("editServerPort")->setText("80a");
    control<QCheckBox>("radioReboot")->setChecked(false);
    platform::SetChecked(radio("radioAdhoc"), true);
    // The text takes its uart2 number from Value alone; the edit that displays the setting plays
    // no part.
    form->FUart2.Value = 2888;
    EXPECT_EQ(text(), "nt=1,ssid=my net,et=2,pass=p=w:d,dhcp=0,ip=192.0.2.50,mask=255.255.255.0,"
                      "gw=192.0.2.1,dns=192.0.2.53,ct=1,cm=1,srva=192.0.2.99,srvp=80a,uart2=2888,rb=0");
}

// With dhcp=1, et=0 and cm=0 the text carries no ip, dns, srva or pass. Loading it must clear
// those fields and not leave the old entries standing behind the new configuration.
TEST_F(ConfigFormTest, ReadingBackEmptiesTheFieldsTheTextLeftOut)
{
    edit("editStaticIP")->setText("192.0.2.50");
    edit("editDnsAddress")->setText("192.0.2.53");
    edit("editServerAddr")->setText("192.0.2.99");
    edit("editPassword")->setText("secret");
    edit("editSSID")->setText("kept");
    load(text());
    EXPECT_EQ(edit("editStaticIP")->text(), "");
    EXPECT_EQ(edit("editDnsAddress")->text(), "");
    EXPECT_EQ(edit("editServerAddr")->text(), "");
    EXPECT_EQ(edit("editPassword")->text(), "");
    EXPECT_EQ(edit("editSSID")->text(), "kept");
    EXPECT_EQ(text(), "nt=0,ssid=kept,et=0,dhcp=1,ct=0,cm=0,srvp=,uart2=0,rb=1");
}

TEST_F(ConfigFormTest, AFullTextRoundTrips)
{
    // Every optional item is present, and pass=x=y shows that a value starts after the first
    // equals sign and may hold more. rb=1 agrees with the starting check box, which loading does
    // not touch.
    const QByteArray full = "nt=1,ssid=a b,et=4,pass=x=y,dhcp=0,ip=1,mask=2,gw=3,dns=4,ct=1,cm=1,"
                            "srva=5,srvp=6,uart2=2888,rb=1";
    load(full);
    EXPECT_EQ(text(), full);
}

// Each load contradicts the present state, rb=0 against a checked box and rb=1 against an
// unchecked one, so a reader that took the key would fail one of the two.
TEST_F(ConfigFormTest, RebootIsNeverRead)
{
    auto* reboot = control<QCheckBox>("radioReboot");
    load("rb=0");
    EXPECT_TRUE(reboot->isChecked());
    reboot->setChecked(false);
    load("rb=1");
    EXPECT_FALSE(reboot->isChecked());
}

// A missing number reads as 0 and a missing string as empty. For dhcp that means a static address,
// which differs from the starting form, where dhcp is 1.
TEST_F(ConfigFormTest, AnEmptyTextGivesTheStateOfMissingKeys)
{
    edit("editSSID")->setText("x");
    answer("192.0.2.77", "");
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    EXPECT_EQ(edit("editSSID")->text(), "");
    EXPECT_EQ(security()->currentIndex(), 0);
    EXPECT_FALSE(shown("editPassword"));
    EXPECT_FALSE(shown("lblPassword"));
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_TRUE(shown("panelStaticIP"));
    // The panels below make room for the static address panel: this one stands at 261 while that
    // panel is shown and at 140 while it is hidden, 121 pixels apart.
    EXPECT_EQ(top("panelServerDesc"), 261);
    EXPECT_EQ(top("panelUart2"), 398);
    EXPECT_TRUE(radio("radioTcp")->isChecked());
    EXPECT_TRUE(radio("radioServer")->isChecked());
    EXPECT_FALSE(edit("editServerAddr")->isEnabled());
    EXPECT_EQ(form->FUart2.Value, 0);
    EXPECT_EQ(form->FUart2.Text, "921600-5-Odd-1-Xon/Xoff");
    EXPECT_EQ(edit("editUart2")->text(), "921600-5-Odd-1-Xon/Xoff");

    // The bare word without ":" reads the same empty text.
    edit("editSSID")->setText("y");
    reply("192.0.2.77", "rsp_get");
    EXPECT_EQ(edit("editSSID")->text(), "");
}

// Switching a pair makes both buttons emit toggled, one with true and one with false. Counting
// only the true ones gives exactly 1 for each real change, whichever button ends up checked.
TEST_F(ConfigFormTest, EachPairsHandlerRunsOnceOnlyWhenTheChoiceChanges)
{
    QSignalSpy adhoc(radio("radioAdhoc"), &QRadioButton::toggled);
    QSignalSpy infra(radio("radioInfra"), &QRadioButton::toggled);
    QSignalSpy staticIP(radio("radioStaticIP"), &QRadioButton::toggled);
    QSignalSpy dynamicIP(radio("radioDynamicIP"), &QRadioButton::toggled);
    QSignalSpy client(radio("radioClient"), &QRadioButton::toggled);
    QSignalSpy server(radio("radioServer"), &QRadioButton::toggled);
    auto checkedRuns = [](const QSignalSpy& spy) {
        int n = 0;
        for (const auto& args : spy)
            n += args.at(0).toBool() ? 1 : 0;
        return n;
    };

    // The form starts with nt=0, dhcp=1 and cm=0, so each of these three values flips its pair.
    load("nt=1,dhcp=0,cm=1");
    EXPECT_EQ(checkedRuns(adhoc) + checkedRuns(infra), 1);
    EXPECT_EQ(checkedRuns(staticIP) + checkedRuns(dynamicIP), 1);
    EXPECT_EQ(checkedRuns(client) + checkedRuns(server), 1);

    for (QSignalSpy* spy : {&adhoc, &infra, &staticIP, &dynamicIP, &client, &server})
        spy->clear();
    // The same text again names the choices already made, so no handler may run a second time.
    load("nt=1,dhcp=0,cm=1");
    EXPECT_EQ(checkedRuns(adhoc) + checkedRuns(infra), 0);
    EXPECT_EQ(checkedRuns(staticIP) + checkedRuns(dynamicIP), 0);
    EXPECT_EQ(checkedRuns(client) + checkedRuns(server), 0);
}

TEST_F(ConfigFormTest, ServiceTypeGovernsTheServerAddress)
{
    // Client comes first so that cm=0 is a real change; on the starting form the address would be
    // disabled already.
    platform::SetChecked(radio("radioClient"), true);
    EXPECT_TRUE(edit("editServerAddr")->isEnabled());
    EXPECT_EQ(edit("editServerAddr")->palette().color(QPalette::Base), QColor(Qt::white));
    load("cm=0");
    EXPECT_TRUE(radio("radioServer")->isChecked());
    EXPECT_FALSE(edit("editServerAddr")->isEnabled());
    // The disabled field takes on its own Button colour. Comparing inside one palette keeps the
    // check independent of the colour theme.
    EXPECT_EQ(edit("editServerAddr")->palette().color(QPalette::Base),
              edit("editServerAddr")->palette().color(QPalette::Button));
}

TEST_F(ConfigFormTest, InfraStationEnablesBothDhcpButtons)
{
    addModule("192.0.2.20", "2.0.0");
    answer("192.0.2.20", "nt=1,dhcp=0");
    // Confirms that the ap answer really disabled the button; otherwise the enabled checks below
    // would hold without anything having happened.
    ASSERT_FALSE(radio("radioDynamicIP")->isEnabled());
    load("nt=0,dhcp=0");
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    EXPECT_TRUE(radio("radioDynamicIP")->isEnabled());
    EXPECT_TRUE(radio("radioStaticIP")->isEnabled());
}

// Disabling stops the user, not the text: dhcp=0 and dhcp=1 still select their button and show or
// hide the static panel while both buttons are disabled.
TEST_F(ConfigFormTest, ApModeDisablesDhcpButKeepsTheTextsChoice)
{
    addModule("192.0.2.20", "2.0.0");
    answer("192.0.2.20", "nt=1,dhcp=0");
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");
    EXPECT_FALSE(radio("radioDynamicIP")->isEnabled());
    EXPECT_FALSE(radio("radioStaticIP")->isEnabled());
    EXPECT_TRUE(radio("radioStaticIP")->isChecked());
    EXPECT_TRUE(shown("panelStaticIP"));

    answer("192.0.2.20", "nt=1,dhcp=1");
    EXPECT_TRUE(radio("radioDynamicIP")->isChecked());
    EXPECT_FALSE(shown("panelStaticIP"));
    EXPECT_EQ(top("panelServerDesc"), 140);
    EXPECT_FALSE(radio("radioDynamicIP")->isEnabled());
    EXPECT_FALSE(radio("radioStaticIP")->isEnabled());

    // A click without a position goes to the widget's centre, which can lie beyond the caption of
    // a wide radio button. This point near the left edge lands on the button itself.
    QTest::mouseClick(radio("radioInfra"), Qt::LeftButton, {}, QPoint(4, 8));
    EXPECT_TRUE(radio("radioInfra")->isChecked());
    EXPECT_TRUE(radio("radioDynamicIP")->isEnabled());
    EXPECT_TRUE(radio("radioStaticIP")->isEnabled());
    EXPECT_TRUE(radio("radioDynamicIP")->isChecked());
}

// Version 1.4.0 gives "adhoc", while 2.0.0 and an empty version give "ap". The answers alternate
// between modules so that the caption has to change each time, not merely stay right.
TEST_F(ConfigFormTest, TheCaptionFollowsTheAnsweringModulesVersion)
{
    addModule("192.0.2.14", "1.4.0");
    addModule("192.0.2.20", "2.0.0");
    addModule("192.0.2.21", "");

    answer("192.0.2.14", "nt=1");
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
    // Under the adhoc caption nt=1 leaves the DHCP choice open, unlike the same answer from a
    // 2.0.0 module.
    EXPECT_TRUE(radio("radioDynamicIP")->isEnabled());

    answer("192.0.2.21", "nt=0");
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");
    answer("192.0.2.14", "nt=0");
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
    answer("192.0.2.20", "nt=0");
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");

    // An address the table does not hold leaves the caption and still fills the form.
    answer("192.0.2.99", "nt=1,ssid=stranger");
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");
    EXPECT_EQ(edit("editSSID")->text(), "stranger");
    EXPECT_TRUE(radio("radioAdhoc")->isChecked());
}

TEST_F(ConfigFormTest, AConfigurationHandedOverByADiscoveryThreadChangesNothing)
{
    addModule("192.0.2.20", "2.0.0");
    edit("editSSID")->setText("mine");
    const QByteArray before = text();
    // The new local variable already hides the method of the same name here, so the call needs
    // this->.
    const QString status = this->status();
    // From a listed module or a stranger, and through the window's own message as a discovery
    // thread hands it over.
    receive("192.0.2.20", "rsp_get:nt=1,ssid=attacker-ap,et=4,pass=x,cm=1,srva=203.0.113.66");
    receive("192.0.2.66", "rsp_get:nt=1,ssid=attacker-ap,et=4,pass=x,cm=1,srva=203.0.113.66");
    // The message carries bare pointers. String literals live as long as the program, so they stay
    // valid however late the window reads them.
    form->Handle().send(WM_RECV_DATA, reinterpret_cast<quintptr>("192.0.2.66"),
                        reinterpret_cast<qintptr>("rsp_get:ssid=attacker-ap"));
    EXPECT_EQ(text(), before);
    EXPECT_EQ(this->status(), status);
    // The listed module is a 2.0.0 one, so the caption would have become "ap" had its text been
    // taken.
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");

    // The same text from the command thread fills the form.
    form->Handle().send(WM_RECV_REPLY, reinterpret_cast<quintptr>("192.0.2.20"),
                        reinterpret_cast<qintptr>("rsp_get:nt=1,ssid=asked"));
    EXPECT_EQ(edit("editSSID")->text(), "asked");
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");
}

// The list ends at index 4, so 5 is the first value past it. Such a number is not kept: et=7 goes
// out again as et=-1. The password stays visible and is still sent, since only et=0 drops it.
TEST_F(ConfigFormTest, ASecurityModeOutsideTheListSelectsNothing)
{
    for (const char* et : {"et=7", "et=-1", "et=5"}) {
        load(QByteArray(et) + ",pass=k");
        EXPECT_EQ(security()->currentIndex(), -1) << et;
        EXPECT_EQ(security()->currentText(), "") << et;
        EXPECT_TRUE(shown("editPassword")) << et;
        EXPECT_TRUE(shown("lblPassword")) << et;
        EXPECT_TRUE(text().contains(",et=-1,pass=k,dhcp=")) << et;
    }
    load("et=3,pass=k");
    EXPECT_EQ(security()->currentText(), "TKIP");
    EXPECT_EQ(edit("editPassword")->text(), "k");
}

// Only the keys ignore case; the value "Up" keeps its capital.
TEST_F(ConfigFormTest, KeysMatchInAnyCaseAndOrder)
{
    load("SSID=Up,Nt=1,CM=1,Srva=192.0.2.8");
    EXPECT_EQ(edit("editSSID")->text(), "Up");
    EXPECT_TRUE(radio("radioAdhoc")->isChecked());
    EXPECT_TRUE(radio("radioClient")->isChecked());
    EXPECT_EQ(edit("editServerAddr")->text(), "192.0.2.8");
}

TEST_F(ConfigFormTest, AnyUart2ValueIsKeptAsRead)
{
    load("uart2=-1");
    EXPECT_EQ(form->FUart2.Value, -1);
    EXPECT_EQ(form->FUart2.Text, "----");
    EXPECT_TRUE(text().contains(",uart2=-1,"));
    load("uart2=$10B48"); // 2888 with bit 16 set
    // The dollar sign marks hexadecimal: $10B48 is 65536 + 2888 = 68424. The display shows the
    // same setting as plain 2888, yet the extra bit stays in Value and goes back out.
    EXPECT_EQ(form->FUart2.Value, 68424);
    EXPECT_EQ(edit("editUart2")->text(), "115200-8-None-1-None");
    EXPECT_TRUE(text().contains(",uart2=68424,"));
}

// Nothing escapes a comma, so the written text reads back differently: ssid ends at "a", and the
// leftover "b" is an item without a known key, which is passed over.
TEST_F(ConfigFormTest, ACommaInAValueIsSentAsItStands)
{
    edit("editSSID")->setText("a,b");
    EXPECT_TRUE(text().startsWith("nt=0,ssid=a,b,et=0"));
    load(text());
    EXPECT_EQ(edit("editSSID")->text(), "a");
}

TEST_F(ConfigFormTest, NoLineBreakReachesTheText)
{
    // An answer whose value hides a line break must not turn into a second request.
    answer("192.0.2.30", "ssid=a\nreq_reset:,pass=b\r\nc,srvp=1\r2");
    // The break is cut out with nothing put in its place, so the two halves join. The same holds
    // for CR LF in pass and a lone CR in srvp.
    EXPECT_EQ(edit("editSSID")->text(), "areq_reset:");
    EXPECT_EQ(edit("editPassword")->text(), "bc");
    EXPECT_EQ(edit("editServerPort")->text(), "12");

    // The other direction: characters set in the edit itself. The zero is appended as a QChar
    // because fromUtf8 on a C string would stop at it.
    edit("editSSID")->setText(QString::fromUtf8("x\ny\rz") + QChar(0) + "w");
    const QByteArray t = text();
    EXPECT_FALSE(t.contains('\n'));
    EXPECT_FALSE(t.contains('\r'));
    EXPECT_FALSE(t.contains('\0'));
    EXPECT_TRUE(t.contains("ssid=xyzw,"));
}

TEST_F(ConfigFormTest, EightBitValuesOfAnAnswerGoOutByteForByte)
{
    // Latin-1, GBK, stray bytes, and a byte-order mark that is part of the first key.
    answer("192.0.2.30", "\xef\xbb\xbfnt=1,ssid=Caf\xe9,et=4,pass=\xd6\xd0\xce\xc4\xff,"
                         "dhcp=1,srvp=\x80");
    EXPECT_TRUE(radio("radioInfra")->isChecked()); // "\xef\xbb\xbfnt" is no "nt"
    // A byte that is not valid UTF-8 is held as the lone surrogate 0xDC00 plus the byte, here
    // 0xDC00 + 0xE9 = 0xDCE9. No real character has that code, so it can be turned back into the
    // byte without doubt.
    EXPECT_EQ(edit("editSSID")->text(), "Caf" + QString(QChar(0xDCE9)));
    EXPECT_EQ(text(), "nt=0,ssid=Caf\xe9,et=4,pass=\xd6\xd0\xce\xc4\xff,dhcp=1,ct=0,cm=0,srvp=\x80,"
                      "uart2=0,rb=1");
}

TEST_F(ConfigFormTest, TheEditKeepsEachByteAndTypedTextGoesOutAsUtf8)
{
    answer("192.0.2.30", "ssid=Caf\xe9\xff");
    QLineEdit* ssid = edit("editSSID");
    ssid->setFocus();
    // Moves the cursor behind the loaded text without selecting it, so that typing adds to the raw
    // bytes and does not replace them.
    ssid->end(false);
    // These five bytes are two characters, each a single QChar, so every key event carries a whole
    // character. The first is U+00E9, which must go out as c3 a9 although the raw byte e9 stands
    // in the same field.
    for (const QChar c : QString::fromUtf8("\xc3\xa9\xe4\xb8\xad")) {
        // QTest's key clicks know only Latin-1 keys: a key event that carries the character.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(ssid, &press);
    }
    EXPECT_TRUE(text().contains(",ssid=Caf\xe9\xff\xc3\xa9\xe4\xb8\xad,")) << text().toHex().constData();
    QTest::keyClick(ssid, Qt::Key_Home);
    // Home and one step right put the cursor between "C" and "a", so the insertion also shows that
    // the raw bytes behind it survive an edit in the middle.
    QTest::keyClick(ssid, Qt::Key_Right);
    QTest::keyClick(ssid, Qt::Key_X);
    EXPECT_TRUE(text().contains(",ssid=Cxaf\xe9\xff\xc3\xa9\xe4\xb8\xad,")) << text().toHex().constData();
}

TEST_F(ConfigFormTest, NoEditLimitsItsText)
{
    // A QLineEdit cuts its text at 32767 characters unless told otherwise, so 40000 fails for any
    // edit that keeps the default.
    const QString long40k(40000, u'w');
    for (QWidget* window : {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(uart.get())}) {
        for (QLineEdit* e : window->findChildren<QLineEdit*>()) {
            e->setText(long40k);
            EXPECT_EQ(e->text().size(), 40000) << e->objectName().toStdString();
        }
    }
    QLineEdit* ssid = edit("editSSID");
    ssid->setFocus();
    ssid->end(false);
    // The limit applies to typing as well as to setText, so one more key must still get in.
    QTest::keyClick(ssid, Qt::Key_X);
    EXPECT_EQ(ssid->text().size(), 40001);
    EXPECT_TRUE(text().contains(",ssid=" + QByteArray(40000, 'w') + "x,"));
}

TEST_F(ConfigFormTest, SetupShowsTheChosenUartSetting)
{
    // The dialog blocks the click that opens it, so the code that will close it has to be
    // registered first.
    whenModalShows<QDialog>([](QDialog* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    click("btnSetupUart2");
    EXPECT_EQ(form->FUart2.Value, 0);
    EXPECT_EQ(form->FUart2.Text, "921600-5-Odd-1-Xon/Xoff");
    EXPECT_EQ(edit("editUart2")->text(), "921600-5-Odd-1-Xon/Xoff");
    EXPECT_TRUE(text().contains(",uart2=0,"));

    // Button2 closes without storing: the list was moved to index 1, but Value and the display
    // stay at setting 0.
    whenModalShows<QDialog>([](QDialog* dialog) {
        dialog->findChild<QComboBox*>("comboBaudrate")->setCurrentIndex(1);
        QTest::mouseClick(dialog->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    });
    click("btnSetupUart2");
    EXPECT_EQ(form->FUart2.Value, 0);
    EXPECT_EQ(edit("editUart2")->text(), "921600-5-Odd-1-Xon/Xoff");
}

// The reply must reach the lists of the open dialog as well as the form. Had they kept the setting
// they opened with, Button1 would write 0 back over the 2888 that had just arrived.
TEST_F(ConfigFormTest, AnAnswerWhileTheUartDialogIsOpenDecodesIntoIt)
{
    std::thread worker;
    whenModalShows<QDialog>([&](QDialog* dialog) {
        worker = std::thread([handle = form->Handle()] {
            // This array lives on the worker's stack, so send() has to be finished with it when it
            // returns.
            const char text[] = "rsp_get:uart2=2888,ssid=during";
            handle.send(WM_RECV_REPLY, reinterpret_cast<quintptr>("192.0.2.30"),
                        reinterpret_cast<qintptr>(text));
        });
        // Keeps the main thread handling events, which is what lets the worker's message be
        // delivered while the dialog is open.
        spinUntil([&] { return edit("editSSID")->text() == "during"; });
        QTest::mouseClick(dialog->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    });
    click("btnSetupUart2");
    // Joined before the test ends, because destroying a thread that is still joinable terminates
    // the program.
    worker.join();
    EXPECT_EQ(edit("editSSID")->text(), "during");
    EXPECT_EQ(form->FUart2.Value, 2888); // Ok stored what the lists showed
    EXPECT_EQ(edit("editUart2")->text(), "115200-8-None-1-None");
}

} // namespace
