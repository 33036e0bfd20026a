// The search on the real main window, inside the test network: the PC has 192.0.2.1 on one
// interface, fake modules answer from the module side.
#include "FakeModule.h"
#include "MainFormFixture.h"
#include "NetnsSupport.h"

#include "FakeUdpModule.h"

#include "platform/FileDialog.h"
#include "platform/FileLimit.h"
#include "platform/TickCount.h"
#include "transport/ThreadUdp.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SearchTest : public MainFormTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(netns::haveModuleNetns()) << "run under tests/netns-run.sh";
        MainFormTest::SetUp();
    }

    // Lets the timer run once more at the current tick count.
    void tickTimer() { form->timerCheckTimer(); }

    // The local port of the first discovery thread's search socket.
    quint16 searchPort() const
    {
        sockaddr_in addr{};
        socklen_t length = sizeof addr;
        getsockname(form->UdpThreadList.at(0).second->Socket(), reinterpret_cast<sockaddr*>(&addr),
                    &length);
        return ntohs(addr.sin_port);
    }
};

TEST_F(SearchTest, ASearchListsTheModuleThatAnswers)
{
    FakeModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    click("btnSearch");
    EXPECT_EQ(status(), "Searching scale ...");
    EXPECT_EQ(form->FSearchState, ssSearching);
    ASSERT_EQ(form->UdpThreadList.size(), 1);
    EXPECT_EQ(form->UdpThreadList.at(0).first, "192.0.2.1");

    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    EXPECT_EQ(cell(0, 0), "192.0.2.2");
    EXPECT_EQ(cell(0, 3), "infra|ap");
    EXPECT_EQ(status(), "find 1 module");
    EXPECT_EQ(form->FSearchState, ssIdle);

    const auto got = module.udp().received();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_EQ(got[0].payload, "req_search:");
    EXPECT_EQ(got[0].sourceAddr, "192.0.2.1");
    EXPECT_EQ(got[0].destAddr, "255.255.255.255");
    EXPECT_EQ(got[0].destPort, 25002);
}

TEST_F(SearchTest, TheStatusLineCountsSecondsAndTimesOut)
{
    FakeModule silent("192.0.2.3");
    silent.udp().setAnswer({});
    platform::setTickCountForTest(5000);
    click("btnSearch");
    EXPECT_EQ(form->FStartTick, 5000u);
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...0s");
    platform::advanceTickCountForTest(999);
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...0s");
    platform::advanceTickCountForTest(1);
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...1s");
    platform::advanceTickCountForTest(9999); // 10,999 ms
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...10s");
    EXPECT_EQ(form->FSearchState, ssSearching);
    platform::advanceTickCountForTest(1);
    tickTimer();
    EXPECT_EQ(status(), "Search scale timeout");
    EXPECT_EQ(form->FSearchState, ssIdle);
    tickTimer();
    EXPECT_EQ(status(), "Search scale timeout");

    // A module answering late is still added, and the timer leaves its texts alone.
    ASSERT_TRUE(silent.udp().sendTo("192.0.2.1", searchPort(), "rsp_search:mac=late"));
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    EXPECT_EQ(status(), "find 1 module");
    EXPECT_EQ(form->FSearchState, ssIdle);
    platform::advanceTickCountForTest(5000);
    tickTimer();
    EXPECT_EQ(status(), "find 1 module");
}

TEST_F(SearchTest, TheWindowsOwnTimerCountsAndTimesOut)
{
    FakeModule silent("192.0.2.3");
    silent.udp().setAnswer({});
    platform::setTickCountForTest(20000);
    click("btnSearch");
    // Only the running timer writes these: no tick is run by hand.
    const auto shows = [&](const char* text) {
        return spinUntil([&] { return status() == text; });
    };
    EXPECT_TRUE(shows("Searching scale ...0s")) << status().toStdString();
    platform::advanceTickCountForTest(4000);
    EXPECT_TRUE(shows("Searching scale ...4s")) << status().toStdString();
    platform::advanceTickCountForTest(7000);
    EXPECT_TRUE(shows("Search scale timeout")) << status().toStdString();
    EXPECT_EQ(form->FSearchState, ssIdle);
}

// A second address on the PC's interface, for the scope.
class SecondLocalAddress {
public:
    static constexpr const char* kAddress = "192.0.2.100";
    SecondLocalAddress() : added_(netns::shell("ip addr add 192.0.2.100/24 dev dalvo0")) {}
    ~SecondLocalAddress()
    {
        if (added_)
            netns::shell("ip addr del 192.0.2.100/24 dev dalvo0");
    }
    bool added() const { return added_; }

private:
    bool added_;
};

TEST_F(SearchTest, ASearchGoesOutOnceFromEachLocalAddress)
{
    SecondLocalAddress second;
    ASSERT_TRUE(second.added());
    const QList<QByteArray> addresses = GetLocalAddresses();
    ASSERT_EQ(addresses, (QList<QByteArray>{"192.0.2.1", SecondLocalAddress::kAddress}));
    FakeModule module("192.0.2.2");

    click("btnSearch");
    ASSERT_EQ(form->UdpThreadList.size(), 2);
    EXPECT_EQ(form->UdpThreadList.at(0).first, addresses[0]);
    EXPECT_EQ(form->UdpThreadList.at(1).first, addresses[1]);

    ASSERT_TRUE(module.udp().waitForReceived(2));
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    spinUntil([] { return false; }, 200ms); // the second answer, from a known address
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, 0), "192.0.2.2");
    EXPECT_EQ(status(), "find 1 module");
    QList<QByteArray> sources;
    for (const auto& d : module.udp().received()) {
        EXPECT_EQ(d.payload, "req_search:");
        sources << d.sourceAddr;
    }
    std::sort(sources.begin(), sources.end());
    EXPECT_EQ(sources, (QList<QByteArray>{"192.0.2.1", SecondLocalAddress::kAddress}));
}

TEST_F(SearchTest, AConfigurationDatagramFillsNothingWhileSearchAnswersStillCount)
{
    FakeModule module("192.0.2.2");
    FakeUdpModule stranger("192.0.2.6");
    ASSERT_TRUE(module.ok() && stranger.ok());
    click("btnSearch");
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    edit("editSSID")->setText("mine");
    const QByteArray before = form->GetConfigText();

    const QByteArray attack = "rsp_get:nt=1,ssid=attacker-ap,et=4,pass=evil,cm=1,srva=203.0.113.66";
    ASSERT_TRUE(stranger.sendTo("192.0.2.1", searchPort(), attack));
    ASSERT_TRUE(module.udp().sendTo("192.0.2.1", searchPort(), attack));
    // Handed over in order: once the stranger's search answer is listed, both were dispatched.
    ASSERT_TRUE(stranger.sendTo("192.0.2.1", searchPort(), "rsp_search:mac=66"));
    ASSERT_TRUE(spinUntil([&] { return rows() == 2; }));
    EXPECT_EQ(form->FModules[1].address, "192.0.2.6");
    EXPECT_EQ(form->GetConfigText(), before);
    EXPECT_EQ(radio("radioAdhoc")->text(), "adhoc");
}

TEST_F(SearchTest, ASearchAcrossTheTickWrapCountsAsAnyOther)
{
    platform::setTickCountForTest(0xFFFFFFFFu - 1500);
    click("btnSearch");
    platform::advanceTickCountForTest(3000); // past the wrap
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...3s");
    platform::advanceTickCountForTest(8000);
    tickTimer();
    EXPECT_EQ(status(), "Search scale timeout");
}

TEST_F(SearchTest, SearchingAgainStartsAfresh)
{
    FakeModule module("192.0.2.2");
    click("btnSearch");
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    tick(0);
    module.udp().setAnswer({});
    platform::setTickCountForTest(1000);
    form->FSearchState = ssSearching;
    platform::advanceTickCountForTest(4000);

    click("btnSearch");
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(form->FModules.size(), 0);
    EXPECT_EQ(form->FStartTick, platform::GetTickCount());
    tickTimer();
    EXPECT_EQ(status(), "Searching scale ...0s");
    ASSERT_EQ(form->UdpThreadList.size(), 1);
}

TEST_F(SearchTest, ATextHandedOverBeforeTheNextSearchJoinsTheNewTable)
{
    FakeModule module("192.0.2.2");
    click("btnSearch");
    // The answer arrives; its thread now waits in the hand-over, which nobody has run yet.
    ASSERT_TRUE(module.udp().waitForReceived(1));
    std::this_thread::sleep_for(100ms);
    module.udp().setAnswer("rsp_search:mac=second");

    form->btnSearchClick(); // stops that thread without waiting for it
    EXPECT_EQ(form->FSearchState, ssSearching);
    ASSERT_TRUE(spinUntil([&] { return rows() == 1; }));
    EXPECT_EQ(form->FModules[0].mac, "00:11:22:33:44:55"); // the first search's answer
    EXPECT_EQ(form->FSearchState, ssIdle);
}

// Moves the calling (main) thread into an empty network namespace for the scope.
class EmptyNetwork {
public:
    EmptyNetwork() : saved_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        entered_ = saved_ >= 0 && unshare(CLONE_NEWNET) == 0;
    }
    ~EmptyNetwork()
    {
        if (entered_)
            setns(saved_, CLONE_NEWNET);
        if (saved_ >= 0)
            close(saved_);
    }
    bool entered() const { return entered_; }

private:
    int saved_;
    bool entered_ = false;
};

TEST_F(SearchTest, NoAddressLeavesTheSearchStateAlone)
{
    platform::setTickCountForTest(1000);
    click("btnSearch");
    ASSERT_EQ(form->FSearchState, ssSearching);
    platform::advanceTickCountForTest(2000);
    {
        EmptyNetwork none;
        ASSERT_TRUE(none.entered());
        click("btnSearch");
    }
    EXPECT_EQ(status(), "failed, network interface card is not found...");
    EXPECT_TRUE(form->UdpThreadList.isEmpty());
    EXPECT_EQ(form->FSearchState, ssSearching);
    EXPECT_EQ(form->FStartTick, 1000u);
    tickTimer(); // the earlier search goes on counting
    EXPECT_EQ(status(), "Searching scale ...2s");

    form->FSearchState = ssIdle;
    {
        EmptyNetwork none;
        click("btnSearch");
    }
    tickTimer();
    EXPECT_EQ(status(), "failed, network interface card is not found...");
}

// `count` more addresses on the PC's interface, from 10.10.0.1 on, for the scope.
class ManyLocalAddresses {
public:
    explicit ManyLocalAddresses(int count) : count_(count) { ok_ = netns::shell(batch("add").c_str()); }
    ~ManyLocalAddresses() { netns::shell(batch("del").c_str()); }
    bool ok() const { return ok_; }

private:
    std::string batch(const char* verb) const
    {
        return "for i in $(seq 1 " + std::to_string(count_) + "); do echo \"addr " + verb +
               " 10.10.$((i / 256)).$((i % 256))/32 dev dalvo0\"; done | ip -batch -";
    }
    int count_;
    bool ok_ = false;
};

// A PC with a thousand addresses and a soft descriptor limit of 1,024.
class ManyAddressesTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        ASSERT_TRUE(addresses.ok());
        ASSERT_TRUE(module.ok());
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        rlimit common = saved;
        common.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &common), 0);
        ASSERT_TRUE(dir.isValid());
        platform::FileDialog::setHandler([this](const platform::FileDialog&) {
            return std::optional<QString>(dir.filePath("cfg.dat"));
        });
    }
    void TearDown() override
    {
        platform::FileDialog::setHandler({});
        MainFormTest::TearDown();
        setrlimit(RLIMIT_NOFILE, &saved);
    }

    // How many searches went out from each address.
    std::map<QByteArray, int> searchesBySource() const
    {
        std::map<QByteArray, int> counts;
        for (const auto& d : module.received())
            if (d.payload == "req_search:")
                ++counts[d.sourceAddr];
        return counts;
    }

    // Saves the form while the search stands: true when the file was written.
    bool saveWorks()
    {
        boxes.clear();
        click("btnSave");
        return QFile::exists(dir.filePath("cfg.dat")) && boxes.size() == 1 &&
               boxes[0].text == "save to " + dir.filePath("cfg.dat") + " success";
    }

    ManyLocalAddresses addresses{1000};
    FakeUdpModule module{"192.0.2.2"}; // hears every search and answers none
    rlimit saved{};
    QTemporaryDir dir;
};

TEST_F(ManyAddressesTest, EveryAddressSearchesTwiceInARowOnceTheLimitIsRaised)
{
    if (saved.rlim_max < 4096)
        GTEST_SKIP() << "the hard descriptor limit is " << saved.rlim_max;
    ASSERT_TRUE(platform::RaiseOpenFileLimit()); // as the program's start-up does
    click("btnSearch");
    click("btnSearch");
    ASSERT_EQ(form->UdpThreadList.size(), 1001);
    ASSERT_TRUE(module.waitForReceived(2 * 1001)) << module.received().size() << " searches heard";
    const auto counts = searchesBySource();
    EXPECT_EQ(counts.size(), 1001u);
    for (const auto& [source, n] : counts)
        EXPECT_EQ(n, 2) << source.toStdString();
    EXPECT_TRUE(saveWorks());
}

// Without a raised limit the descriptors run out: the addresses that got a socket search, the
// rest go without, and the program keeps enough to save a file.
TEST_F(ManyAddressesTest, AddressesBeyondTheDescriptorsLeftGoWithoutAndTheProgramKeepsWorking)
{
    click("btnSearch");
    ASSERT_EQ(form->UdpThreadList.size(), 1001);
    std::this_thread::sleep_for(200ms); // every search that went out has arrived by now
    const auto counts = searchesBySource();
    EXPECT_GT(counts.size(), 100u);
    EXPECT_LT(counts.size(), 1001u);
    for (qsizetype i = 0; i < form->UdpThreadList.size(); ++i) {
        const bool searched = counts.count(form->UdpThreadList.at(i).first) == 1;
        EXPECT_EQ(searched, i < qsizetype(counts.size())) << "the first addresses in list order";
    }
    EXPECT_TRUE(saveWorks());
}

} // namespace
