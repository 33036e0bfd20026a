// Get Config, Reset and Apply on the real main window, against whole fake modules in the test
// network; and the tool end to end.
#include "FakeModule.h"
#include "MainFormFixture.h"
#include "NetnsSupport.h"

#include "WhenModal.h"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

namespace {

using platform::MessageBox;
using namespace std::chrono_literals;

// Drives the window's buttons as an operator would while fake modules record what reaches them. A
// test usually starts its modules, lets discover() list them, ticks a row, issues a command, and
// then compares the form, the message boxes and the bytes received.
class CommandsTest : public MainFormTest {
protected:
    void SetUp() override
    {
        // A fatal failure here returns before the window is set up, and GoogleTest then skips the
        // test body.
        ASSERT_TRUE(netns::haveModuleNetns()) << "run under tests/netns-run.sh";
        MainFormTest::SetUp();
    }

    // Searches and waits until `count` modules are listed.
    void discover(int count)
    {
        click("btnSearch");
        ASSERT_TRUE(spinUntil([&] { return rows() == count; })) << rows() << " rows";
    }
    // Looks the row up by the address in column 0 and gives -1 when it is not listed. Tests with
    // several modules go through this, since they assume no fixed row order.
    int rowOf(const QByteArray& address) const
    {
        for (int r = 0; r < rows(); ++r)
            if (cell(r, 0) == QString::fromLatin1(address))
                return r;
        return -1;
    }
    void tickModule(const FakeModule& m) { tick(rowOf(m.address())); }
    // Ticks this row alone.
    void choose(int row)
    {
        // A command goes to the first ticked row from the top, so a tick left over on a higher row
        // would take the command away from this one.
        click("btnDeselectAll");
        tick(row);
    }

    // Everything the module's command port has received, over all its connections.
    static std::string received(FakeModule& m)
    {
        // Commands use separate connections, so their requests are joined in the order of the
        // connection list. A reset followed by an apply reads as "req_reset:\n" and then
        // "req_set:...\n".
        std::string all;
        for (const auto& c : m.tcp().connections())
            all += c.received;
        return all;
    }
    static bool waitReceived(FakeModule& m, const std::string& bytes)
    {
        // Compares the whole record, not its end: a stray byte before the expected ones makes the
        // wait run out. Bytes that come after the match go unseen, so tests that must rule them
        // out wait a little and compare again.
        return spinUntil([&] { return received(m) == bytes; }, 5s);
    }
    // The next real question box gets `key` on its focused button, as the operator presses it.
    // A box that the key leaves open is closed, so that no test hangs in it.
    void answerNextBoxByKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // With no handler set, the real box appears. Call this before the click or key press that
        // raises the question, as the box has to be answered while that press is still being
        // handled.
        MessageBox::setHandler({});
        lastBoxText.clear();
        // Cleared in advance, so that a box that never shows cannot pass on the result of an
        // earlier one.
        lastBoxClosedByKey = false;
        whenModalShows<QMessageBox>([this, key, modifiers](QMessageBox* box) {
            lastBoxText = box->text();
            press(key, modifiers);
            // A mnemonic presses its button with a short animation.
            lastBoxClosedByKey = QTest::qWaitFor([box] { return !box->isVisible(); }, 2000);
            if (!lastBoxClosedByKey)
                box->done(QMessageBox::Cancel);
        });
    }
    QString lastBoxText;
    bool lastBoxClosedByKey = false;

    void command(const char* button, MessageBox::Answer answer = MessageBox::Answer::Yes)
    {
        // Set before the click, because the question is asked and answered within it.
        nextAnswer = answer;
        click(button);
    }
};

// Runs the three buttons twice, first with an empty table and then with a listed but unticked row,
// which makes the six boxes expected below.
TEST_F(CommandsTest, NoTickedRowAsksToSelectOne)
{
    FakeModule module("192.0.2.2");
    for (const char* b : {"btnGetConfig", "btnReset", "btnApply"})
        command(b);
    discover(1);
    for (const char* b : {"btnGetConfig", "btnReset", "btnApply"})
        command(b);
    ASSERT_EQ(boxes.size(), 6u);
    for (const auto& box : boxes) {
        EXPECT_EQ(box.kind, MessageBox::Kind::Information);
        EXPECT_EQ(box.text, "Please select one module");
        EXPECT_EQ(box.caption, "Formmaincommandstest");
    }
    // The condition never holds, so this simply keeps events running for 200 ms, time enough for a
    // wrongly opened connection to show up.
    spinUntil([] { return false; }, 200ms);
    EXPECT_TRUE(module.tcp().connections().empty());
}

TEST_F(CommandsTest, EachCommandAsksThenSendsItsRequest)
{
    FakeModule module("192.0.2.2");
    discover(1);
    tick(0);
    edit("editSSID")->setText("typed");
    // Built from the form before any command is sent. As the same text must arrive later, this
    // also shows that the reset in between leaves the form alone.
    const QByteArray apply = "req_set:" + form->GetConfigText() + "\n";

    command("btnReset");
    ASSERT_TRUE(waitReceived(module, "req_reset:\n"));
    tick(0);
    command("btnApply");
    ASSERT_TRUE(waitReceived(module, "req_reset:\n" + apply.toStdString()));
    EXPECT_EQ(module.config(), form->GetConfigText().toStdString());

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, MessageBox::Kind::Question);
    EXPECT_EQ(boxes[0].caption, "Confirm");
    EXPECT_EQ(boxes[0].text, "reset 192.0.2.2 module config data to default?");
    EXPECT_EQ(boxes[1].text, "Confirm to set 192.0.2.2 module data?");

    // Every command begins with a fresh connection.
    const auto connections = module.tcp().connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_FALSE(connections[0].open);
    EXPECT_EQ(connections[0].received, "req_reset:\n");
}

TEST_F(CommandsTest, GetConfigFillsTheFormFromTheAnswer)
{
    ModuleIdentity old;
    // The wcpu value decides how the second network type is labelled: 1.4.0 gives "adhoc", while
    // the default identity gives "ap", as the end-to-end test checks.
    old.wcpu = "1.4.0";
    FakeModule module("192.0.2.2", old);
    module.setConfig("nt=1,ssid=remote,et=2,pass=k,dhcp=0,ip=192.0.2.40,ct=1,cm=1,srva=192.0.2.9,"
                     "srvp=7,uart2=2888,rb=0");
    discover(1);
    tick(0);
    command("btnGetConfig");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Get config data from module 192.0.2.2");
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "remote"; }));
    EXPECT_EQ(received(module), "req_get:\n");
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
    EXPECT_TRUE(radio("radioAdhoc")->isChecked());
    EXPECT_TRUE(radio("radioDynamicIP")->isEnabled());
    EXPECT_EQ(edit("editStaticIP")->text(), "192.0.2.40");
    // The module sent uart2=2888; the form shows that number as readable serial settings.
    EXPECT_EQ(edit("editUart2")->text(), "115200-8-None-1-None");
    EXPECT_TRUE(control<QCheckBox>("radioReboot")->isChecked()); // rb is never read
}

// One confirmed Get Config first opens a connection. Since a confirmed command starts with a fresh
// one, finding that same single connection still open after three refusals shows that No acts
// before anything is dropped or sent.
TEST_F(CommandsTest, NoLeavesEverythingAlone)
{
    FakeModule module("192.0.2.2");
    discover(1);
    tick(0);
    command("btnGetConfig");
    ASSERT_TRUE(waitReceived(module, "req_get:\n"));
    for (const char* b : {"btnGetConfig", "btnReset", "btnApply"}) {
        tick(0);
        command(b, MessageBox::Answer::No);
    }
    spinUntil([] { return false; }, 200ms);
    const auto connections = module.tcp().connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections[0].open);
    EXPECT_EQ(received(module), "req_get:\n");
}

// Uses real boxes, so it checks which button has the focus when the question opens: Enter must not
// confirm a command by accident.
TEST_F(CommandsTest, EnterOnTheQuestionBoxAnswersNo)
{
    FakeModule module("192.0.2.2");
    discover(1);
    activate();
    QStringList asked;
    for (const char* b : {"btnGetConfig", "btnReset", "btnApply"}) {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, checkBoxOf(0));
        ASSERT_EQ(form->GetCheckedCount(), 1);
        answerNextBoxByKey(Qt::Key_Return);
        click(b);
        asked << lastBoxText;
        EXPECT_TRUE(lastBoxClosedByKey) << b;
        // Refusing leaves the tick in place, and a click on the check box toggles it. This second
        // click therefore clears the row, so that the first click of the next round ticks it
        // again.
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, checkBoxOf(0));
    }
    EXPECT_EQ(asked, QStringList({"Get config data from module 192.0.2.2",
                                  "reset 192.0.2.2 module config data to default?",
                                  "Confirm to set 192.0.2.2 module data?"}));
    spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(module.tcp().connections().empty());
}

// Walks from the search button to a filled form without the mouse. The names checked on the way
// pin down the initial focus and the tab order, and each Space depends on them to reach the right
// control.
TEST_F(CommandsTest, TheMainRoadByKeyboardAlone)
{
    FakeModule module("192.0.2.2");
    module.setConfig("nt=0,ssid=by keys,et=0,dhcp=1,ct=0,cm=0,srvp=4321,uart2=2888,rb=1");
    activate();
    ASSERT_EQ(focusName(), "btnSearch");
    press(Qt::Key_Space);
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    press(Qt::Key_Tab);
    ASSERT_EQ(focusName(), "listModule");
    press(Qt::Key_Space);
    EXPECT_EQ(form->GetCheckedAddress(0), "192.0.2.2");
    QStringList road;
    for (int i = 0; i < 3; ++i) {
        press(Qt::Key_Tab);
        road << focusName();
    }
    ASSERT_EQ(road, QStringList({"btnSelectAll", "btnDeselectAll", "btnGetConfig"}));

    // Alt+Y presses Yes by its mnemonic. It is arranged before Space opens the box.
    answerNextBoxByKey(Qt::Key_Y, Qt::AltModifier);
    press(Qt::Key_Space);
    EXPECT_EQ(lastBoxText, "Get config data from module 192.0.2.2");
    ASSERT_TRUE(lastBoxClosedByKey);
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "by keys"; }));
    EXPECT_EQ(edit("editServerPort")->text(), "4321");
    EXPECT_EQ(received(module), "req_get:\n");
}

TEST_F(CommandsTest, ASearchAnswerOnTheCommandConnectionListsTheModule)
{
    FakeModule module("192.0.2.2");
    discover(1);
    tick(0);
    command("btnGetConfig");
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "factory"; }));

    // A new search empties the table; only the command connection then brings the module back.
    module.udp().setAnswer({});
    click("btnSearch");
    ASSERT_EQ(rows(), 0);
    ASSERT_EQ(form->FSearchState, ssSearching);
    module.tcp().sendToConnections("rsp_search:mac=by-command,wcpu=1.4.0");
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    // The answer text carries no address, so the row's address must come from the connection it
    // arrived on.
    EXPECT_EQ(cell(0, 0), "192.0.2.2");
    EXPECT_EQ(cell(0, 1), "by-command");
    EXPECT_EQ(cell(0, 3), "infra|adhoc");
    EXPECT_EQ(form->FSearchState, ssIdle);
    EXPECT_EQ(status(), "find 1 module");
    // Still one connection: the new search did not disturb the one Get Config had opened.
    EXPECT_EQ(module.tcp().connections().size(), 1u);
}

TEST_F(CommandsTest, OnlyTheFirstTickedModuleIsAsked)
{
    FakeModule a("192.0.2.2");
    FakeModule b("192.0.2.3");
    FakeModule c("192.0.2.4");
    discover(3);
    // Three modules are listed and two are ticked. The target is worked out from the row positions
    // because neither the order of ticking nor that of creation decides it: if c stands in row 0
    // and b in row 2, c is asked.
    tickModule(c);
    tickModule(b);
    const int first = std::min(rowOf(b.address()), rowOf(c.address()));
    FakeModule& target = first == rowOf(b.address()) ? b : c;
    FakeModule& other = &target == &b ? c : b;
    command("btnReset");
    EXPECT_EQ(boxes.back().text,
              "reset " + QString::fromLatin1(target.address()) + " module config data to default?");
    ASSERT_TRUE(waitReceived(target, "req_reset:\n"));
    EXPECT_TRUE(other.tcp().connections().empty());
    EXPECT_TRUE(a.tcp().connections().empty());
}

TEST_F(CommandsTest, TheTargetIsFixedBeforeTheQuestionAndTheTextReadAfterIt)
{
    FakeModule module("192.0.2.2");
    discover(1);
    tick(0);
    // While the box is open, a new module rebuilds the list (dropping the tick) and an answer
    // fills the form.
    MessageBox::setHandler([&](const MessageBox::Request& r) {
        boxes.push_back(r);
        form->WMRecvData("192.0.2.5", "rsp_search:mac=late");
        spinUntil([&] { return rows() == 2; });
        form->WMRecvData("192.0.2.2", "rsp_get:ssid=meanwhile", TRecvSource::Command);
        return MessageBox::Answer::Yes;
    });
    command("btnApply");
    EXPECT_EQ(form->GetCheckedCount(), 0);
    const std::string expected = "req_set:" + form->GetConfigText().toStdString() + "\n";
    EXPECT_NE(expected.find("ssid=meanwhile,"), std::string::npos);
    ASSERT_TRUE(waitReceived(module, expected));
}

TEST_F(CommandsTest, ASlowModuleNeverHoldsTheWindowUp)
{
    // A small send buffer keeps the kernel from swallowing the whole request at once; most of it
    // has to wait for the module to read.
    netns::TcpSendBufferLimit small(64 << 10);
    ASSERT_TRUE(small.ok());
    FakeModule module("192.0.2.2");
    // Set before any command, as the pace applies to connections accepted from now on. 8 KB every
    // 100 ms is about 80 KB a second.
    module.tcp().setReadPace(8 << 10, 100ms);
    discover(1);
    // Every text field full: an Apply request of some 260 KB, which this module takes in 3 s.
    const QByteArray full(32767, 'x');
    form->SetConfigText("nt=0,ssid=" + full + ",et=4,pass=" + full + ",dhcp=0,ip=" + full
                        + ",mask=" + full + ",gw=" + full + ",dns=" + full + ",ct=0,cm=1,srva="
                        + full + ",srvp=" + full + ",uart2=0,rb=1");
    ASSERT_GT(form->GetConfigText().size(), 250000);

    const auto timed = [&](const char* button) {
        tick(0);
        const auto start = std::chrono::steady_clock::now();
        command(button);
        return std::chrono::steady_clock::now() - start;
    };
    const auto apply = timed("btnApply");
    // Waits for the first bytes, so that Get Config is issued in the middle of the transfer and
    // not before it has begun.
    ASSERT_TRUE(spinUntil([&] {
        const auto sizes = module.tcp().receivedSizes();
        return !sizes.empty() && sizes[0] > 0;
    }));
    const auto get = timed("btnGetConfig"); // while the module is still taking the request
    EXPECT_LT(apply, 1500ms);
    EXPECT_LT(get, 1500ms);

    // The request that could not go out in time is lost; the next command gets through.
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "factory"; }));
    // The Apply request was cut off before its line feed, so the module never saw a complete line
    // and kept its defaults.
    EXPECT_EQ(module.config(), FakeModule::kDefaultConfig);
}

TEST_F(CommandsTest, ARequestForAnUnreachableModuleNeverReachesTheNext)
{
    // This one answers searches but has nothing listening for commands: it gets a row in the
    // table, and connecting to it fails.
    FakeUdpModule unreachable("192.0.2.8", "rsp_search:mac=gone"); // no command port
    FakeModule module("192.0.2.2");
    discover(2);
    choose(rowOf("192.0.2.8"));
    command("btnGetConfig");
    // Gives the failed attempt time to play out. A req_get kept back from it would show up in
    // front of or behind the reset that the second module receives.
    spinUntil([] { return false; }, 300ms);
    choose(rowOf("192.0.2.2"));
    command("btnReset");
    ASSERT_TRUE(waitReceived(module, "req_reset:\n"));
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(received(module), "req_reset:\n");
}

TEST_F(CommandsTest, EightBitAndLongValuesReachTheModuleByteForByte)
{
    FakeModule module("192.0.2.2");
    // Holds bytes above 0x7f that are not valid UTF-8, so a conversion through UTF-8 anywhere on
    // the way from module to form and back would change them.
    const std::string latin1Ssid = "nt=0,ssid=Caf\xe9,et=4,pass=\xd6\xd0\xce\xc4\xff,dhcp=1,ct=0,cm=0,";
    module.setConfig(latin1Ssid + "srvp=8899,uart2=2888,rb=1");
    discover(1);
    tick(0);
    command("btnGetConfig");
    ASSERT_TRUE(spinUntil([&] { return edit("editServerPort")->text() == "8899"; }));

    // The operator changes the server port alone: the module must still find its network.
    QLineEdit* port = edit("editServerPort");
    port->selectAll();
    QTest::keyClicks(port, "7000");
    tick(0);
    command("btnApply");
    ASSERT_TRUE(spinUntil([&] { return module.config() == latin1Ssid + "srvp=7000,uart2=2888,rb=1"; }))
        << module.config();

    // From a file, with a leading byte-order mark and an SSID longer than Qt's edits hold by default.
    const QByteArray ssid = QByteArray(40000, 'n') + "\xe9";
    QTemporaryDir dir;
    QFile file(dir.filePath("long.dat"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xef\xbb\xbfnt=1,ssid=" + ssid + ",et=0,dhcp=1,srvp=1\r\n");
    file.close();
    std::optional<QString> next = file.fileName();
    platform::FileDialog::setHandler([&](const platform::FileDialog&) { return next; });
    click("btnLoad");
    // The handler refers to a local variable, so it has to be removed before the test ends.
    platform::FileDialog::setHandler({});
    tick(0);
    command("btnApply");
    // The file says nt=1, but the mark stands directly before that key, and nt=0 is expected. The
    // file has no uart2 either, and 0 is expected although the form held 2888 before loading.
    const std::string expected = "nt=0,ssid=" + ssid.toStdString() + ",et=0,dhcp=1,ct=0,cm=0,srvp=1,uart2=0,rb=1";
    ASSERT_TRUE(spinUntil([&] { return module.config() == expected; }))
        << module.config().size() << " bytes";
}

// Takes one window through search, get, apply, reset, save and load, and then through a choice
// between two modules and the loss of one. The steps build on each other: the form text applied
// early on is what the reset must leave alone and what the load must bring back.
TEST_F(CommandsTest, TheWholeToolEndToEnd)
{
    FakeModule first("192.0.2.2");
    ModuleIdentity oldFirmware;
    oldFirmware.wcpu = "1.4.0";
    oldFirmware.mac = "66:77:88:99:aa:bb";
    auto second = std::make_unique<FakeModule>("192.0.2.3", oldFirmware);
    second->setConfig("nt=1,ssid=second,et=0,dhcp=1,ct=0,cm=0,srvp=1,uart2=0,rb=1");
    ASSERT_TRUE(first.ok() && second->ok());

    discover(2);
    const int r1 = rowOf("192.0.2.2");
    const int r2 = rowOf("192.0.2.3");
    ASSERT_GE(r1, 0);
    ASSERT_GE(r2, 0);
    EXPECT_EQ(cell(r1, 3), "infra|ap");
    EXPECT_EQ(cell(r2, 1), "66:77:88:99:aa:bb");
    EXPECT_EQ(cell(r2, 3), "infra|adhoc");
    EXPECT_EQ(status(), "find 2 module");

    // Get Config from the first (an "ap" module) fills the form.
    tick(r1);
    command("btnGetConfig");
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "factory"; }));
    EXPECT_EQ(radio("radioAdhoc")->text(), "ap");
    EXPECT_EQ(edit("editServerPort")->text(), "8899");

    // Edit and apply: the module holds exactly the text sent.
    edit("editSSID")->setText("office 2nd floor");
    platform::SetChecked(radio("radioAdhoc"), true);
    platform::SetItemIndex(control<QComboBox>("comboEncryptMode"), 4);
    // The value contains an equals sign, the character that also joins key and value in the config
    // text.
    edit("editPassword")->setText("s3cret=1");
    const QByteArray applied = form->GetConfigText();
    tick(r1);
    command("btnApply");
    ASSERT_TRUE(spinUntil([&] { return first.config() == applied.toStdString(); }));

    // Reset puts the module back to its defaults; the form stays as it is.
    tick(r1);
    command("btnReset");
    ASSERT_TRUE(spinUntil([&] { return first.config() == FakeModule::kDefaultConfig; }));
    EXPECT_EQ(form->GetConfigText(), applied);

    // Save and load round trip.
    QTemporaryDir dir;
    // The name is given without an extension, and the load below asks for "e2e.dat", so saving has
    // to add the ".dat".
    std::optional<QString> next = dir.filePath("e2e");
    platform::FileDialog::setHandler([&](const platform::FileDialog&) { return next; });
    click("btnSave");
    // Overwritten between saving and loading; without this the comparison would hold even if the
    // load did nothing.
    edit("editSSID")->setText("scratch");
    next = dir.filePath("e2e.dat");
    click("btnLoad");
    platform::FileDialog::setHandler({});
    EXPECT_EQ(form->GetConfigText(), applied);
    EXPECT_EQ(boxes.back().text, "load from " + dir.filePath("e2e.dat") + " success");

    // Two ticked: only the first from the top is asked.
    FakeModule& top = r1 < r2 ? first : *second;
    FakeModule& below = r1 < r2 ? *second : first;
    // The modules have been in use for a while and their records only grow, so the checks compare
    // against what was there before the command.
    const std::string topBefore = received(top);
    const std::string belowBefore = received(below);
    tick(r1);
    tick(r2);
    command("btnGetConfig");
    ASSERT_TRUE(spinUntil([&] { return received(top) == topBefore + "req_get:\n"; }));
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(received(below), belowBefore);

    // With the first module gone, the second gets only its own request.
    const std::string firstBefore = received(first);
    const QByteArray firstAddress = first.address();
    // Listening is switched off before the connections are closed, which leaves no moment in which
    // a new attempt could still be accepted.
    first.tcp().setListening(false);
    first.tcp().closeConnections();
    choose(rowOf(firstAddress));
    command("btnReset");
    spinUntil([] { return false; }, 300ms);
    const std::string secondBefore = received(*second);
    // An earlier Get Config may already have put "second" in this field, if that module was the
    // upper row. Clearing it makes the wait below depend on the new answer.
    edit("editSSID")->setText("scratch");
    choose(rowOf("192.0.2.3"));
    command("btnGetConfig");
    ASSERT_TRUE(spinUntil([&] { return edit("editSSID")->text() == "second"; }));
    spinUntil([] { return false; }, 100ms);
    // Exactly one new request: the reset meant for the lost module must not have been delivered
    // here along with it.
    EXPECT_EQ(received(*second), secondBefore + "req_get:\n");
    EXPECT_EQ(received(first), firstBefore);
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
}

} // namespace
