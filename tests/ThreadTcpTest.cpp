/*
 * Runs a TThreadTcp against fake TCP modules on loopback addresses and checks both ends: the bytes
 * a module received and the texts handed to the window. A test gives commands on the main thread
 * through command() or stagedCommand(); the thread connects, sends, and hands answers to a
 * MessageWindow, whose Inbox gets them when the main thread processes events. So spinUntil() and
 * spinFor() let hand-overs through, while a plain sleep leaves them waiting. Seams holds a thread
 * at chosen points, with named flags setting the order, which makes the races repeatable.
 */
#include "FakeTcpModule.h"
#include "NetnsSupport.h"
#include "SilentTcpListener.h"

#include "platform/WindowHandle.h"
#include "transport/Messages.h"
#include "transport/ThreadTcp.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two modules on two addresses, so that a text handed over with the wrong one shows.
const std::string kA = "127.0.0.2";
const std::string kB = "127.0.0.3";

// The main window's side of the hand-over: copies both texts during the call.
struct Inbox : platform::MessageReceiver {
    struct Text {
        std::string address;
        std::string text;
    };
    std::vector<Text> texts;
    std::function<void()> during; // runs once, inside the next hand-over

    void handleMessage(unsigned msg, quintptr wParam, qintptr lParam) override
    {
        EXPECT_EQ(msg, WM_RECV_REPLY);
        // Building the two strings here copies the characters during the call, so the entry does
        // not depend on the sender's buffers afterwards.
        texts.push_back({reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam)});
        // The slot is emptied before the step runs, so a hand-over that arrives inside the step
        // cannot start it again.
        if (during)
            std::exchange(during, nullptr)();
    }
};

// The command thread's seams in a test: they record each send call, and each can be given a step
// to run once, which may hold its thread until the test raises a flag.
class Seams {
public:
    TThreadTcp::TTestHooks hooks()
    {
        return {[this] { runOnce(woken_); }, [this] { runOnce(gatePassed_); },
                [this](qsizetype bytes) {
                    {
                        // The lock ends before runOnce(), which takes the same non-recursive
                        // mutex.
                        std::lock_guard lock(mutex_);
                        sends_.push_back(bytes);
                    }
                    runOnce(sending_);
                }};
    }

    void onWoken(std::function<void()> step) { arm(woken_, std::move(step)); }
    void onGatePassed(std::function<void()> step) { arm(gatePassed_, std::move(step)); }
    void onSending(std::function<void()> step) { arm(sending_, std::move(step)); }

    // Flags are never lowered, so an await() that comes after the raise returns at once. A flag
    // name therefore serves one rendezvous per Seams object.
    void raise(const std::string& flag)
    {
        std::lock_guard lock(mutex_);
        raised_.insert(flag);
        changed_.notify_all();
    }
    // False when `flag` was not raised in time, so that a broken test fails instead of hanging.
    bool await(const std::string& flag, Clock::duration limit = 3s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return raised_.count(flag) > 0; });
    }

    // The bytes offered by each send call that offered any.
    std::vector<qsizetype> sendsWithBytes() const
    {
        std::lock_guard lock(mutex_);
        std::vector<qsizetype> out;
        for (qsizetype n : sends_)
            if (n > 0)
                out.push_back(n);
        return out;
    }

private:
    void arm(std::function<void()>& slot, std::function<void()> step)
    {
        std::lock_guard lock(mutex_);
        slot = std::move(step);
    }
    // The step is taken out under the lock but run without it, because steps call raise() and
    // await(), which lock the mutex themselves. Emptying the slot makes each armed step run once.
    void runOnce(std::function<void()>& slot)
    {
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            step = std::exchange(slot, nullptr);
        }
        if (step)
            step();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> raised_;
    std::function<void()> woken_, gatePassed_, sending_;
    std::vector<qsizetype> sends_;
};

// Runs the main thread's event loop, which handles the hand-overs, until `done` or `limit`.
bool spinUntil(const std::function<bool()>& done, Clock::duration limit = 5s)
{
    // The condition is tested before the deadline, so one that already holds succeeds whatever the
    // limit. The predicate runs on the calling thread between rounds of events, so it may read the
    // inbox without a lock.
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The predicate never holds, so the whole span passes, with hand-overs still being handled. The
// false result is expected and ignored.
void spinFor(Clock::duration span)
{
    spinUntil([] { return false; }, span);
}

// A final line feed adds no empty entry, and an unfinished last line is kept: "a\nb\n" and "a\nb"
// both give {"a", "b"}.
std::vector<std::string> lines(const std::string& bytes)
{
    std::vector<std::string> out;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::string describe(const FakeTcpModule& module)
{
    std::string out = module.name() + ":";
    for (const auto& c : module.connections())
        out += " [" + std::string(c.open ? "open" : "closed") + " '" + c.received + "']";
    return out;
}

class ThreadTcpTest : public ::testing::Test {
protected:
    ThreadTcpTest() : window(std::make_unique<platform::MessageWindow>(inbox))
    {
        // The thread gets the window's handle at construction, so the window has to exist first.
        tcp = std::make_unique<TThreadTcp>(window->handle(), seams.hooks());
    }

    ~ThreadTcpTest() override
    {
        window->close(); // a hand-over still waiting returns at once
        tcp.reset();
    }

    // The constructors are deliberately implicit: command() and setTarget() can be given a fake
    // module or a silent listener directly.
    struct Target {
        std::string address;
        quint16 port;
        Target(const FakeTcpModule& m) : address(m.address()), port(m.port()) {}
        Target(const SilentTcpListener& l) : address("127.0.0.1"), port(l.port()) {}
    };

    void setTarget(const Target& target)
    {
        // The thread shares host and port, so both change under one lock and it cannot see a new
        // address with an old port.
        std::lock_guard lock(tcp->FLock);
        tcp->FHost = QByteArray::fromStdString(target.address);
        tcp->FPort = target.port;
    }

    // A command in the order the main window gives it.
    void command(const Target& target, const std::vector<QByteArray>& texts)
    {
        // The close comes first because it drops texts still queued from the command before. Texts
        // queued ahead of it would be lost with them.
        tcp->RequestClose();
        setTarget(target);
        tcp->RequestConnect();
        for (const QByteArray& t : texts)
            tcp->QueueCommand(t);
    }

    // As command(), with every text queued before the connect, so all go out at the first poll.
    void stagedCommand(const Target& target, const std::vector<QByteArray>& texts)
    {
        tcp->RequestClose();
        setTarget(target);
        for (const QByteArray& t : texts)
            tcp->QueueCommand(t);
        tcp->RequestConnect();
    }

    // Connected to `module` with nothing to do, a text wakes the thread, and a RequestClose gets
    // past the gate before that pass begins but sets its request only while the pass is sending.
    // `meanwhile` runs here once the request is set, before the pass sends.
    void closeDuringAPoll(const FakeTcpModule& module, const std::function<void()>& meanwhile)
    {
        // An empty command makes the connection without sending anything, so the "x" below is the
        // first text on it.
        command(module, {});
        ASSERT_TRUE(spinUntil([&] { return !module.connections().empty(); }));
        // Whichever pass is the next to begin, it begins after the text is queued.
        seams.onWoken([&] {
            seams.raise("woken");
            seams.await("gate passed");
        });
        tcp->QueueCommand("x");
        ASSERT_TRUE(seams.await("woken"));
        seams.onGatePassed([&] {
            seams.raise("gate passed");
            seams.await("sending");
        });
        seams.onSending([&] {
            seams.raise("sending");
            seams.await("requested");
        });
        tcp->RequestClose();
        // The flag was raised before RequestClose could go on, so this normally returns at once.
        // It fails when the step inside RequestClose timed out instead.
        ASSERT_TRUE(seams.await("sending"));
        meanwhile();
        seams.raise("requested");
    }

    bool awaitTexts(std::size_t count, Clock::duration limit = 5s)
    {
        return spinUntil([&] { return inbox.texts.size() >= count; }, limit);
    }

    // Members are destroyed in reverse order, so the seams and the inbox outlive the thread and
    // the window that call into them.
    Seams seams;
    Inbox inbox;
    std::unique_ptr<platform::MessageWindow> window;
    std::unique_ptr<TThreadTcp> tcp;
};

TEST_F(ThreadTcpTest, RequestIsAnsweredWithTheModuleAddressAndTheIdleConnectionCarriesNothing)
{
    FakeTcpModule module("m", kA);
    command(module, {"req_get:"});
    ASSERT_TRUE(awaitTexts(1));
    EXPECT_EQ(inbox.texts[0].address, kA);
    EXPECT_EQ(inbox.texts[0].text, "rsp:m:req_get:");

    // Any stray byte from an idle poll would show in the received text below, and a reconnection
    // would show in the count.
    spinFor(300ms); // some thirty polls, each with an empty queue
    const auto conns = module.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].open);
    // The module sees the line feed added to the text; the answer above repeats the line without
    // it.
    EXPECT_EQ(conns[0].received, "req_get:\n");
    EXPECT_EQ(inbox.texts.size(), 1u);
}

struct FramingCase {
    const char* name;
    std::vector<QByteArray> texts;
    std::string wire;
};

TEST_F(ThreadTcpTest, TextsOfOnePollAreFramedByLineFeeds)
{
    // With the prefix and the closing line feed this makes 70009 bytes on the wire.
    const std::string setting = "req_set:" + std::string(70000, 'c');
    const std::vector<FramingCase> cases = {
        {"one request", {"req_get:"}, "req_get:\n"},
        {"two texts", {"req_get:", "req_reset:"}, "req_get:\nreq_reset:\n"},
        {"a text ending in a line feed gets no second", {"a\n", "b"}, "a\nb\n"},
        {"an empty text after another adds nothing", {"a", "", "b"}, "a\nb\n"},
        {"an empty first text is a lone line feed", {"", "a"}, "\na\n"},
        {"inner and doubled line feeds travel unchanged", {"a\nb", "c\n\n"}, "a\nb\nc\n\n"},
        {"a long req_set: goes out whole", {QByteArray::fromStdString(setting)}, setting + "\n"},
    };
    // One module serves all cases. Each case opens one new connection, so case i is read from
    // conns[i].
    FakeTcpModule module("m", kA);
    // Without a responder the module answers nothing, and just the sending side is under test.
    module.setResponder(nullptr);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        stagedCommand(module, cases[i].texts);
        const auto arrived = [&] {
            const auto conns = module.connections();
            return conns.size() > i && conns[i].received.size() >= cases[i].wire.size();
        };
        ASSERT_TRUE(spinUntil(arrived));
        spinFor(30ms); // a few more polls: nothing more may follow
        const auto conns = module.connections();
        EXPECT_EQ(conns[i].received, cases[i].wire);
        // A count above i + 1 would mean that the thread lost a connection and made another during
        // the case.
        EXPECT_EQ(conns.size(), i + 1);
    }
}

TEST_F(ThreadTcpTest, TwoTextsQueuedBeforeOnePollGoInOneSend)
{
    FakeTcpModule module("m", kA);
    module.setResponder(nullptr);
    stagedCommand(module, {"req_get:", "req_reset:"});
    ASSERT_TRUE(spinUntil([&] {
        const auto sizes = module.receivedSizes();
        // "req_get:" and "req_reset:" with their line feeds are 9 + 11 = 20 bytes.
        return !sizes.empty() && sizes[0] >= 20;
    }));
    EXPECT_EQ(module.connections()[0].received, "req_get:\nreq_reset:\n");
    // Looking at the send calls is what proves the single send: TCP may join two sends into one
    // receive, so the module's side could not tell.
    EXPECT_EQ(seams.sendsWithBytes(), std::vector<qsizetype>({20}));
}

TEST_F(ThreadTcpTest, TextLargerThanTheSocketBuffersGoesOutWhole)
{
    FakeTcpModule module("m", kA);
    module.setResponder(nullptr);
    // 8 MiB of payload, so that one send call is not expected to take it all and the rest must
    // follow in later ones.
    const std::string setting = "req_set:" + std::string(8 << 20, 's');
    command(module, {QByteArray::fromStdString(setting)});
    ASSERT_TRUE(spinUntil(
        [&] {
            const auto sizes = module.receivedSizes();
            return !sizes.empty() && sizes[0] >= setting.size() + 1;
        },
        30s));
    const auto conns = module.connections();
    EXPECT_EQ(conns.size(), 1u);
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing megabytes of text.
    EXPECT_TRUE(conns[0].received == setting + "\n");
}

TEST_F(ThreadTcpTest, SendThatCannotFinishInTimeLosesTheConnectionAndIsNotRepeated)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool slow; // reads 8 KiB every 100 ms; otherwise reads nothing until the loss
    };
    // The slow module takes 8 KiB every 100 ms, so 1 MiB needs 128 reads, about 12.8 s. That is
    // longer than the 10 s allowed below for the second connection, so the loss has to come before
    // the send could finish.
    const Case cases[] = {{"a module that reads nothing", 32 << 20, false},
                          {"a module that reads slowly", 1 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the module and the command, as the cap applies to sockets created while it
        // is in force.
        netns::TcpSendBufferLimit small(64 << 10);
        ASSERT_TRUE(small.ok()) << "run under tests/netns-run.sh";
        FakeTcpModule module("m", kA);
        module.setResponder(nullptr);
        if (c.slow)
            module.setReadPace(8 << 10, 100ms);
        else
            module.setReading(false);
        const std::string setting = "req_set:" + std::string(c.size, 's');
        command(module, {QByteArray::fromStdString(setting)});
        // The failed send loses the connection, and the thread connects again.
        ASSERT_TRUE(spinUntil([&] { return module.receivedSizes().size() >= 2; }, 10s));
        // Reading resumes so that bytes still in the buffers are counted too; even with them the
        // first connection must fall short of the whole text.
        module.setReading(true);
        spinFor(200ms);
        const auto sizes = module.receivedSizes();
        EXPECT_LT(sizes[0], setting.size());
        // The new connection stays empty: the interrupted text is dropped, not sent again from its
        // start.
        EXPECT_EQ(sizes[1], 0u);
    }
}

TEST_F(ThreadTcpTest, ASlowModuleHoldsTheNextCommandUpOnlyBriefly)
{
    netns::TcpSendBufferLimit small(64 << 10);
    ASSERT_TRUE(small.ok()) << "run under tests/netns-run.sh";
    FakeTcpModule slow("s", kA);
    FakeTcpModule next("n", kB);
    slow.setResponder(nullptr);
    slow.setReadPace(8 << 10, 100ms);
    const std::string setting = "req_set:" + std::string(1 << 20, 's');
    command(slow, {QByteArray::fromStdString(setting)});
    // Waiting for the first bytes makes sure the long send is under way when the next command
    // comes.
    ASSERT_TRUE(spinUntil([&] {
        const auto sizes = slow.receivedSizes();
        return !sizes.empty() && sizes[0] > 0;
    }));
    const auto start = Clock::now();
    command(next, {"req_get:n"}); // the whole send would take some 12 s
    // This covers the RequestClose inside command(), which must cut the wait for the slow module
    // short instead of sitting the send out.
    EXPECT_LT(Clock::now() - start, 1500ms);
    ASSERT_TRUE(awaitTexts(1));
    EXPECT_EQ(inbox.texts[0].text, "rsp:n:req_get:n");
    EXPECT_EQ(inbox.texts[0].address, kB);
    EXPECT_EQ(next.connections()[0].received, "req_get:n\n");
    // The first text was abandoned partway, so the slow module holds less than the whole of it.
    EXPECT_LT(slow.receivedSizes()[0], setting.size());
}

TEST_F(ThreadTcpTest, UnreachableModuleIsNotRetriedAndItsTextNeverSent)
{
    FakeTcpModule unreachable("u", kA);
    FakeTcpModule next("n", kB);
    unreachable.setListening(false);
    command(unreachable, {"req_get:u"});
    spinFor(50ms); // the attempt is refused at once
    // Listening again with no new command given: a connection from here on could come from nothing
    // but a retry.
    unreachable.setListening(true);
    spinFor(400ms); // a retry would get through now
    EXPECT_TRUE(unreachable.connections().empty());

    command(next, {"req_get:n"});
    ASSERT_TRUE(awaitTexts(1));
    const auto conns = next.connections();
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_EQ(conns[0].received, "req_get:n\n");
    // Checked once more after the next command, which must not bring the old target or its text
    // back.
    EXPECT_TRUE(unreachable.connections().empty());
}

TEST_F(ThreadTcpTest, ModuleThatClosesAfterAnsweringIsReconnectedSilently)
{
    FakeTcpModule module("m", kA);
    module.setCloseAfterAnswer(true);
    command(module, {"req_get:"});
    ASSERT_TRUE(spinUntil([&] { return module.connections().size() >= 2; }));
    auto conns = module.connections();
    // Measured from the module's close to its next accept. The lower bound shows a pause before
    // reconnecting, the upper one that no command is needed to bring it about.
    const auto firstDelay = conns[1].accepted - conns[0].closed;
    EXPECT_GE(firstDelay, 5ms);
    EXPECT_LT(firstDelay, 1s);

    // While the module refuses, the attempts go on until it listens again.
    module.setListening(false);
    module.closeConnections();
    spinFor(350ms);
    // The count stays at 2 because refused attempts never become connections.
    EXPECT_EQ(module.connections().size(), 2u);
    const auto relisten = Clock::now();
    module.setListening(true);
    ASSERT_TRUE(spinUntil([&] { return module.connections().size() >= 3; }));
    conns = module.connections();
    EXPECT_LT(conns[2].accepted - relisten, 1s);

    spinFor(100ms);
    conns = module.connections();
    EXPECT_EQ(conns.size(), 3u);
    EXPECT_EQ(conns[0].received, "req_get:\n");
    // Both reconnections are empty, since the request went out on the first connection and is not
    // repeated.
    EXPECT_EQ(conns[1].received, "");
    EXPECT_EQ(conns[2].received, "");
    // A single text for three connections: neither a loss nor a reconnection is reported to the
    // window.
    ASSERT_EQ(inbox.texts.size(), 1u);
    EXPECT_EQ(inbox.texts[0].text, "rsp:m:req_get:");
}

TEST_F(ThreadTcpTest, ACloseInTheLostStateStopsTheReconnection)
{
    FakeTcpModule module("m", kA);
    command(module, {"req_get:"});
    ASSERT_TRUE(awaitTexts(1));
    module.setListening(false);
    module.closeConnections();
    spinFor(250ms); // the loss is seen and the attempts to connect again are refused
    // Given while there is no connection to close; what it has to end is the cycle of attempts.
    tcp->RequestClose();
    module.setListening(true);
    spinFor(400ms); // an attempt would get through now
    EXPECT_EQ(module.connections().size(), 1u) << describe(module);
}

TEST_F(ThreadTcpTest, RequestsGivenBetweenTheWakeAndThePassAreTakenInOnePass)
{
    FakeTcpModule module("m", kA);
    module.setResponder(nullptr);
    // Holds the thread after its wait has ended and before it looks at the requests, so all that
    // follows up to "go" piles up for one pass.
    seams.onWoken([&] {
        seams.raise("woken");
        seams.await("go");
    });
    tcp->RequestClose(); // ends the thread's wait
    ASSERT_TRUE(seams.await("woken"));
    // Two whole commands come before the pass begins: the second's close must not be left over
    // to undo the connection that the pass makes.
    setTarget(module);
    tcp->RequestConnect();
    // Dropped by the close at the start of the second command, so it must not show in what the
    // module receives.
    tcp->QueueCommand("first");
    command(module, {"second"});
    seams.raise("go");
    ASSERT_TRUE(spinUntil([&] {
        const auto conns = module.connections();
        return !conns.empty() && conns[0].received == "second\n";
    })) << describe(module);
    spinFor(100ms);
    const auto conns = module.connections();
    // Two connect requests taken in one pass make one connection, and it stays open.
    ASSERT_EQ(conns.size(), 1u);
    EXPECT_TRUE(conns[0].open);
}

TEST_F(ThreadTcpTest, ACloseGivenAsAPollBeginsIsCarriedOut)
{
    FakeTcpModule module("m", kA);
    module.setResponder(nullptr);
    closeDuringAPoll(module, [] {});
    // The poll's own waits use up the close's wake-up: the thread must not go to sleep on it.
    EXPECT_TRUE(spinUntil([&] { return !module.connections()[0].open; }, 3s)) << describe(module);
}

TEST_F(ThreadTcpTest, EveryCloseRacingAPollIsCarriedOut)
{
    FakeTcpModule module("m", kA);
    module.setResponder(nullptr);
    // A fixed seed gives the same series of delays on each run.
    std::mt19937 rng(12);
    for (std::size_t round = 0; round < 600; ++round) {
        command(module, {});
        // Each round adds one connection, so round r waits for more than r of them and then looks
        // at entry r.
        ASSERT_TRUE(spinUntil([&] { return module.connections().size() > round; }));
        tcp->QueueCommand("x");
        // A delay of 0 to 59 microseconds moves the close across the start of the poll. It is
        // spent in a busy loop because a sleep could overshoot by more than the whole range.
        const auto until = Clock::now() + std::chrono::microseconds(rng() % 60);
        while (Clock::now() < until) {
        }
        tcp->RequestClose();
        ASSERT_TRUE(spinUntil([&] { return !module.connections()[round].open; }, 3s))
            << "round " << round;
    }
}

TEST_F(ThreadTcpTest, AnAnswerIsHandedOverWithTheAddressOfItsConnection)
{
    FakeTcpModule a("a", kA);
    FakeTcpModule b("b", kB);
    a.setResponder(nullptr);
    // The target changes to b while the pass on a's connection is held. An address read from the
    // target at hand-over time would give kB, while the answer came from kA.
    closeDuringAPoll(a, [&] {
        setTarget(b); // the next command's target, written before the poll hands its answer over
        a.sendToConnections("rsp:a:unasked");
    });
    ASSERT_TRUE(awaitTexts(1));
    EXPECT_EQ(inbox.texts[0].text, "rsp:a:unasked");
    EXPECT_EQ(inbox.texts[0].address, kA);
}

TEST_F(ThreadTcpTest, AnswerLongerThan4096BytesArrivesAsSeveralTexts)
{
    FakeTcpModule module("m", kA);
    std::string answer = "rsp_get:";
    // Counting numbers instead of one repeated character make a lost, doubled or swapped piece
    // visible in the joined text.
    for (int i = 0; answer.size() < 10000; ++i)
        answer += std::to_string(i) + ",";
    module.setResponder([&](const std::string&) { return answer; });
    command(module, {"req_get:"});
    std::string joined;
    ASSERT_TRUE(spinUntil([&] {
        // Joined afresh on each check, as the predicate runs many times over the same texts.
        joined.clear();
        for (const auto& t : inbox.texts)
            joined += t.text;
        return joined.size() >= answer.size();
    }));
    EXPECT_EQ(joined, answer);
    // Two texts of 4096 bytes hold 8192, less than the 10000 or more of the answer, so at least
    // three are needed.
    EXPECT_GE(inbox.texts.size(), 3u);
    for (const auto& t : inbox.texts)
        EXPECT_LE(t.text.size(), 4096u);
}

TEST_F(ThreadTcpTest, NulEndsTheHandedText)
{
    FakeTcpModule module("m", kA);
    // The length is given because a string built from the literal alone would stop at the NUL: 8 +
    // 2 + 1 + 2 = 13 bytes.
    module.setResponder([](const std::string&) { return std::string("rsp_get:ab\0cd", 13); });
    command(module, {"req_get:"});
    ASSERT_TRUE(awaitTexts(1));
    EXPECT_EQ(inbox.texts[0].text, "rsp_get:ab");
}

TEST_F(ThreadTcpTest, CommandGivenDuringAHandOverClosesThenConnectsWithoutWaitingForIt)
{
    FakeTcpModule a("a", kA);
    FakeTcpModule b("b", kB);
    command(a, {"req_get:a"});
    Clock::duration took{};
    // Both requests are set while the thread waits in the hand-over, so one pass takes them.
    inbox.during = [&] {
        // Runs on the main thread inside the hand-over from a. The command thread is waiting for
        // this very call to return, so a RequestClose that waited for the thread here would be a
        // deadlock.
        const auto start = Clock::now();
        command(b, {"req_get:b"});
        took = Clock::now() - start;
    };
    ASSERT_TRUE(awaitTexts(2));
    EXPECT_LT(took, 300ms);
    EXPECT_EQ(inbox.texts[0].address, kA);
    EXPECT_EQ(inbox.texts[1].address, kB);
    EXPECT_EQ(inbox.texts[1].text, "rsp:b:req_get:b");
    ASSERT_TRUE(spinUntil([&] { return !a.connections()[0].open; }));
    const auto connsA = a.connections();
    const auto connsB = b.connections();
    ASSERT_EQ(connsA.size(), 1u);
    ASSERT_EQ(connsB.size(), 1u);
    EXPECT_EQ(connsA[0].received, "req_get:a\n");
    EXPECT_EQ(connsB[0].received, "req_get:b\n");
}

TEST_F(ThreadTcpTest, ConnectWithoutCloseClosesTheOpenConnectionFirst)
{
    FakeTcpModule a("a", kA);
    FakeTcpModule b("b", kB);
    command(a, {"req_get:a"});
    ASSERT_TRUE(awaitTexts(1));
    setTarget(b);
    // No RequestClose comes before this: the connect request itself has to end the connection to
    // a.
    tcp->RequestConnect();
    tcp->QueueCommand("req_get:b");
    ASSERT_TRUE(awaitTexts(2));
    EXPECT_EQ(inbox.texts[1].text, "rsp:b:req_get:b");
    EXPECT_TRUE(spinUntil([&] { return !a.connections()[0].open; }));
    EXPECT_EQ(a.connections()[0].received, "req_get:a\n");
}

TEST_F(ThreadTcpTest, ConnectThatGetsNoAnswerGivesUpAfterHalfASecond)
{
    SilentTcpListener silent;
    FakeTcpModule next("n", kB);
    const auto start = Clock::now();
    command(silent, {"req_get:s"});
    std::this_thread::sleep_for(50ms); // the thread has taken the connect request
    tcp->RequestClose();               // waits for the attempt to end
    const auto took = Clock::now() - start;
    // The lower bound shows that the attempt was really waited for and not refused at once; the
    // upper one that it is given up far sooner than the system's own connect timeout.
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 2s);

    command(next, {"req_get:n"});
    // The single answer comes from the next module; the text meant for the silent one went
    // nowhere.
    ASSERT_TRUE(awaitTexts(1));
    EXPECT_EQ(next.connections()[0].received, "req_get:n\n");
}

TEST_F(ThreadTcpTest, StopEndsAConnectAttemptEarly)
{
    SilentTcpListener silent;
    command(silent, {"req_get:s"});
    std::this_thread::sleep_for(30ms);
    const auto start = Clock::now();
    tcp.reset();
    // Some 470 ms of the half-second attempt are left at this point, so ending within 300 ms means
    // that the stop cut it short.
    EXPECT_LT(Clock::now() - start, 300ms);
}

TEST_F(ThreadTcpTest, StopDuringAHandOverEndsOnceTheWindowIsClosed)
{
    FakeTcpModule module("m", kA);
    command(module, {"req_get:"});
    // Nobody runs the event loop, so the answer's hand-over waits.
    ASSERT_TRUE(spinUntil([&] { return !module.connections().empty()
                                       && !module.connections()[0].received.empty(); },
                          5s));
    // A plain sleep, not spinFor(), which would process events and let the hand-over through.
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    window->close();
    tcp.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    // Closing the window releases the waiting thread without delivering the text.
    EXPECT_TRUE(inbox.texts.empty());
}

TEST(ThreadTcpLife, ThreadsAreMadeAndEndedPromptly)
{
    Inbox inbox;
    platform::MessageWindow window(inbox);
    FakeTcpModule module("m", kA);
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
        TThreadTcp tcp(window.handle());
        // Even rounds end a thread that was given nothing to do; odd rounds first take it through
        // a full request and answer.
        if (i % 2) {
            tcp.RequestClose();
            {
                std::lock_guard lock(tcp.FLock);
                tcp.FHost = QByteArray::fromStdString(module.address());
                tcp.FPort = module.port();
            }
            tcp.RequestConnect();
            tcp.QueueCommand("req_get:");
            // Round 1 waits for the first text, round 3 for the second, and so on: i / 2 is the
            // number of answers from earlier rounds.
            ASSERT_TRUE(spinUntil([&] { return inbox.texts.size() > std::size_t(i / 2); }));
        }
    }
    // Each stop cuts the thread's 100 ms wait short.
    EXPECT_LT(Clock::now() - start, 1500ms);
    EXPECT_EQ(module.connections().size(), 10u);
}

// What the second module, b, does to disturb the traffic: refuse connections, or close after it
// answers.
enum class Other { Unreachable, ClosesAfterAnswer };

class ThreadTcpOrdering : public ThreadTcpTest, public ::testing::WithParamInterface<Other> {};

struct Request {
    int seq;
    std::string module;
};

// "req:<seq>:<module>:<n>"
Request parseRequest(const std::string& line)
{
    // The number after the module is left unread, so "req:7:a:1" gives {7, "a"}.
    std::istringstream in(line);
    std::string word, seq, module;
    std::getline(in, word, ':');
    std::getline(in, seq, ':');
    std::getline(in, module, ':');
    EXPECT_EQ(word, "req") << line;
    return {std::atoi(seq.c_str()), module};
}

TEST_P(ThreadTcpOrdering, NoTextEverReachesAModuleItWasNotMeantFor)
{
    const bool closing = GetParam() == Other::ClosesAfterAnswer;
    FakeTcpModule a("a", kA);
    FakeTcpModule b("b", kB);
    // The inner lambda keeps its own copy of the name, as it outlives this call. The line feed it
    // adds lets joined answers be split again later.
    const auto answerLine = [](const std::string& name) {
        return [name](const std::string& line) { return "rsp:" + name + ":" + line + "\n"; };
    };
    a.setResponder(answerLine("a"));
    b.setResponder(answerLine("b"));
    if (closing)
        b.setCloseAfterAnswer(true);
    else
        b.setListening(false);
    FakeTcpModule* modules[] = {&a, &b};

    // A failure prints its seed through the trace; setting the variable to that value repeats the
    // same random choices, though not the thread timing.
    const char* fixedSeed = std::getenv("DALVO_TEST_SEED");
    const unsigned seed = fixedSeed ? unsigned(std::strtoul(fixedSeed, nullptr, 10))
                                    : std::random_device{}();
    SCOPED_TRACE("DALVO_TEST_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);

    constexpr int kSequences = 1000;
    std::vector<Clock::time_point> closed(kSequences); // when each command's RequestClose returned
    int awaited = 0;
    for (int seq = 0; seq < kSequences; ++seq) {
        FakeTcpModule& target = *modules[rng() % 2];
        tcp->RequestClose();
        closed[seq] = Clock::now();
        setTarget(target);
        tcp->RequestConnect();
        const int count = 1 + int(rng() % 2);
        for (int n = 0; n < count; ++n)
            tcp->QueueCommand(QByteArray::fromStdString(
                "req:" + std::to_string(seq) + ":" + target.name() + ":" + std::to_string(n)));
        switch (rng() % 3) {
        case 0: // the next command at once: what is still queued is dropped
            break;
        case 1:
            spinFor(std::chrono::milliseconds(rng() % 15));
            break;
        default:
            // An unreachable b never answers, so waiting for it would just run into the time
            // limit.
            if (&target == &b && !closing)
                break;
            // The closing colon keeps sequence 1 from matching an answer to sequence 10.
            const std::string expected = "rsp:" + target.name() + ":req:" + std::to_string(seq) + ":";
            const std::size_t from = inbox.texts.size();
            ASSERT_TRUE(spinUntil([&] {
                for (std::size_t i = from; i < inbox.texts.size(); ++i)
                    if (inbox.texts[i].text.find(expected) != std::string::npos)
                        return true;
                return false;
            })) << "no answer to sequence " << seq << "; " << describe(target);
            ++awaited;
        }
    }
    tcp->RequestClose();
    spinFor(50ms);

    int delivered = 0;
    for (FakeTcpModule* m : modules) {
        // Lines are unique by sequence and number within a module, so a repeated one means that a
        // text was sent twice.
        std::set<std::string> seen;
        for (const auto& conn : m->connections()) {
            int connSeq = -1;
            for (const std::string& line : lines(conn.received)) {
                const Request r = parseRequest(line);
                ++delivered;
                EXPECT_EQ(r.module, m->name()) << line;
                EXPECT_TRUE(seen.insert(line).second) << "sent twice: " << line;
                // Every connection carries the texts of the one command that made it, opened after
                // that command's close.
                if (connSeq < 0)
                    connSeq = r.seq;
                EXPECT_EQ(r.seq, connSeq) << line;
                // These two stop the test before a bad number is used as an index into `closed`.
                ASSERT_GE(r.seq, 0);
                ASSERT_LT(r.seq, kSequences);
                // A connection accepted before this command's close returned would belong to an
                // earlier command.
                EXPECT_GT(conn.accepted, closed[r.seq]) << line;
            }
        }
    }
    std::string answers;
    for (const auto& t : inbox.texts) {
        // One receive holds the answers of one connection, maybe cut mid-line.
        if (t.text.find("rsp:a:") != std::string::npos) {
            EXPECT_EQ(t.address, kA) << t.text;
        }
        if (t.text.find("rsp:b:") != std::string::npos) {
            EXPECT_EQ(t.address, kB) << t.text;
        }
        // Joining the texts in the order they came mends lines that were cut between two receives.
        answers += t.text;
    }
    for (const std::string& line : lines(answers)) {
        // "rsp:<answering module>:req:<seq>:<module meant>:<n>"
        ASSERT_GE(line.size(), 6u);
        // For "rsp:a:req:7:a:0", substr(6) is "req:7:a:0", whose module is "a", and substr(4, 1)
        // is the "a" that answered.
        EXPECT_EQ(parseRequest(line.substr(6)).module, line.substr(4, 1)) << line;
    }
    if (!closing) {
        EXPECT_TRUE(b.connections().empty());
    }
    // The run must have exercised what it checks.
    EXPECT_GT(awaited, kSequences / 10);
    // Each awaited answer needs at least one line delivered to a module.
    EXPECT_GE(delivered, awaited);
}

INSTANTIATE_TEST_SUITE_P(, ThreadTcpOrdering,
                         ::testing::Values(Other::Unreachable, Other::ClosesAfterAnswer),
                         [](const auto& info) {
                             // These names replace the default numeric suffixes, so a test report
                             // shows which behaviour of b failed.
                             return info.param == Other::Unreachable ? "OtherUnreachable"
                                                                     : "OtherClosesAfterAnswer";
                         });

} // namespace

int main(int argc, char** argv)
{
    // The fixture's window gets its hand-overs through this application's event loop, so it must
    // exist before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
