#include "FakeUdpModule.h"
#include "NetnsSupport.h"

#include "transport/Messages.h"
#include "transport/ThreadUdp.h"

#include <QApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What the main window keeps of a hand-over: copies of both texts.
struct Answer {
    QByteArray peer;
    QByteArray text;
    bool operator==(const Answer&) const = default;
};

// GoogleTest finds this by argument lookup when a comparison fails. Only the first 40 bytes are
// printed, with the full size, so large answers stay readable.
void PrintTo(const Answer& a, std::ostream* os)
{
    *os << a.peer.toStdString() << " \"" << a.text.left(40).toStdString() << "\" ("
        << a.text.size() << " bytes)";
}

// Receives the hand-overs on the main thread. `during` runs for each text and before it is
// appended, so once a text is in `seen` its hook has finished.
struct Recorder : platform::MessageReceiver {
    QList<Answer> seen;
    std::function<void()> during;
    void handleMessage(unsigned msg, quintptr wParam, qintptr lParam) override
    {
        ASSERT_EQ(msg, WM_RECV_DATA);
        if (during)
            during();
        // Building the QByteArrays copies both texts up to their first NUL, since the pointers are
        // good only during the call.
        seen.append(Answer{reinterpret_cast<const char*>(wParam), reinterpret_cast<const char*>(lParam)});
    }
};

bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A stopped thread shows its end only by closing what it held: its socket.
int openFdCount()
{
    // With four descriptors open the listing shows seven entries: the four, its own, "." and "..".
    // Starting at -3 brings that back to four.
    int count = -3; // ".", ".." and the listing's own descriptor
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

// Gives the port the kernel picked for the thread's socket, which a fake module needs as the
// destination when it sends unasked.
std::uint16_t localPort(int sock)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    getsockname(sock, reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// Bytes waiting in the socket: 0 once the thread has taken every datagram.
int pendingBytes(int sock)
{
    // Stays -1 if the ioctl fails, which socketDrained() does not take for an empty socket. On
    // Linux the value for UDP is the size of the next datagram, so an empty datagram would also
    // read as 0; the tests that rely on this send none.
    int n = -1;
    ioctl(sock, FIONREAD, &n);
    return n;
}

// Waits, within a generous limit, until the thread has taken every datagram from its socket.
bool socketDrained(int sock)
{
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Sleeps without processing events, so the window handles nothing meanwhile and the thread has
    // to read ahead of it.
    while (pendingBytes(sock) != 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    return pendingBytes(sock) == 0;
}

class ThreadUdpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A second PC address shows which address a search is bound to.
        ASSERT_TRUE(netns::shell("ip addr add 192.0.2.10/24 dev dalvo0"));
    }

    void SetUp() override
    {
        if (!netns::haveModuleNetns())
            GTEST_SKIP() << "run through tests/netns-run.sh";
    }

    // The first call records the baseline, so fake modules must be opened before it; their sockets
    // then count as part of it. The caller must end the object with Stop() and not touch it
    // afterwards, as it may free itself.
    TThreadUdp* create()
    {
        if (baselineFds_ < 0)
            baselineFds_ = openFdCount();
        return new TThreadUdp(window_.handle());
    }

    // The discovery thread after its search from `localAddr`.
    TThreadUdp* search(const QByteArray& localAddr, bool* sent = nullptr)
    {
        TThreadUdp* t = create();
        // Has to be set before SendSearch(), which binds the socket to this address.
        t->FLocalAddr = localAddr;
        const bool ok = t->SendSearch();
        if (sent)
            *sent = ok;
        return t;
    }

    // After the last Stop: every object has released itself.
    bool allThreadsEnded()
    {
        // Runs the event loop while waiting, because a stopped thread that is still in a hand-over
        // can end only after the window has handled its text.
        return spinUntil([&] { return openFdCount() == baselineFds_; });
    }

    // Declared before the window, which refers to it and so must be destroyed first.
    Recorder rec_;
    platform::MessageWindow window_{rec_};
    int baselineFds_ = -1; // before the first thread
};

TEST_F(ThreadUdpTest, SendsOneSearchRequestFromItsAddressToTheBroadcastAddress)
{
    struct Case {
        QByteArray localAddr;
        QByteArray expectedSource;
    };
    const Case cases[] = {{"192.0.2.10", "192.0.2.10"}, {"192.0.2.1", "192.0.2.1"}, {"", "192.0.2.1"}};
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    int count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("FLocalAddr " + c.localAddr.toStdString());
        bool sent = false;
        TThreadUdp* t = search(c.localAddr, &sent);
        EXPECT_TRUE(sent);
        ++count;
        // The module keeps what it received in earlier cases, so the expected number grows by one
        // with each case.
        ASSERT_TRUE(module.waitForReceived(count));
        std::this_thread::sleep_for(50ms); // a repeat would arrive by now
        const auto got = module.received();
        ASSERT_EQ(got.size(), count);
        const FakeUdpModule::Datagram& d = got.back();
        EXPECT_EQ(d.payload, QByteArray("req_search:"));
        EXPECT_EQ(d.sourceAddr, c.expectedSource);
        EXPECT_EQ(d.sourcePort, localPort(t->Socket()));
        EXPECT_EQ(d.destAddr, QByteArray("255.255.255.255"));
        EXPECT_EQ(d.destPort, SEARCH_PORT);
        int broadcast = -1;
        socklen_t size = sizeof broadcast;
        ASSERT_EQ(getsockopt(t->Socket(), SOL_SOCKET, SO_BROADCAST, &broadcast, &size), 0);
        // Linux refuses a send to the broadcast address unless SO_BROADCAST is set, so a value of
        // 0 here means that it was switched off again after the search.
        EXPECT_EQ(broadcast, 0);
        t->Stop();
    }
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, SearchFromAForeignAddressFailsAndSendsNothing)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    // Starts as true, so the check below proves that the call really reported a failure.
    bool sent = true;
    // No interface here has this address, so the bind fails.
    TThreadUdp* t = search("192.0.2.77", &sent);
    EXPECT_FALSE(sent);
    EXPECT_NE(t->Socket(), -1) << "the unbound socket stays with the thread";
    EXPECT_FALSE(module.waitForReceived(1, 200ms));
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, ThreadWithoutSocketHandsOverNothingAndEndsAtStop)
{
    TThreadUdp* t = create();
    t->FLocalAddr = "192.0.2.1";
    // dup() returns the lowest free number. With that number as the limit, no new descriptor can
    // be opened: if 0 to 6 are in use, the limit becomes 7 and the next socket would need number
    // 7.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = lowestFree;
    setrlimit(RLIMIT_NOFILE, &none);
    const bool sent = t->SendSearch();
    // Restored before the checks, since openFdCount() needs a descriptor of its own to list the
    // directory.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(sent);
    EXPECT_EQ(t->Socket(), -1);
    // Runs the event loop for the whole 100 ms, so a text wrongly handed over would be recorded.
    spinUntil([] { return false; }, 100ms);
    EXPECT_TRUE(rec_.seen.isEmpty());
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, HandsOverAnswersFromAnyPortWithTheSendersAddress)
{
    FakeUdpModule first("192.0.2.2", "rsp_search:mac=00-11");
    // Answers from port 40000, not the port that searches go to, so the thread must not filter by
    // the sender's port.
    FakeUdpModule second("192.0.2.3", "rsp_search:mac=00-22", 40000);
    ASSERT_TRUE(first.ok() && second.ok());
    TThreadUdp* t = search("192.0.2.1");
    ASSERT_TRUE(spinUntil([&] { return rec_.seen.size() >= 2; }));
    // Two modules may answer in either order, so the answers are sorted by address before they are
    // compared.
    std::sort(rec_.seen.begin(), rec_.seen.end(), [](auto& a, auto& b) { return a.peer < b.peer; });
    EXPECT_EQ(rec_.seen, (QList<Answer>{{"192.0.2.2", "rsp_search:mac=00-11"},
                                        {"192.0.2.3", "rsp_search:mac=00-22"}}));
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, DatagramSizesAndEmbeddedNul)
{
    struct Case {
        const char* name;
        QByteArray payload;
        // Empty when the datagram must be dropped without a hand-over, which differs from handing
        // over an empty text.
        std::optional<QByteArray> handedOver;
    };
    const QByteArray full(TThreadUdp::kMaxDatagram, 'a');
    const Case cases[] = {
        {"one byte", "x", "x"},
        {"1024 bytes, whole", full, full},
        {"1025 bytes, dropped whole", full + 'b', std::nullopt},
        {"empty, dropped", "", std::nullopt},
        {"NUL inside ends the text", QByteArray("ab\0cd", 5), "ab"},
        {"a NUL first gives an empty text", QByteArray("\0z", 2), ""},
    };
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const std::uint16_t port = localPort(t->Socket());
    QList<Answer> expected;
    for (const Case& c : cases) {
        ASSERT_TRUE(module.sendTo("192.0.2.1", port, c.payload)) << c.name;
        if (c.handedOver)
            expected.append(Answer{"192.0.2.2", *c.handedOver});
    }
    // Dropped datagrams leave no trace to wait for. This last one follows them through the same
    // socket, so its arrival shows that the thread has dealt with the earlier ones.
    ASSERT_TRUE(module.sendTo("192.0.2.1", port, "end"));
    expected.append(Answer{"192.0.2.2", "end"});
    ASSERT_TRUE(spinUntil([&] { return rec_.seen.size() >= expected.size(); }));
    // Leaves time for surplus texts, which the exact comparison would then reveal.
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(rec_.seen, expected);
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

// The window handles nothing while they arrive, and they are far more than the socket holds.
TEST_F(ThreadUdpTest, QuickSuccessionWhileTheWindowIsBusyIsHandedOverOnceEachInOrder)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const std::uint16_t port = localPort(t->Socket());
    QList<Answer> expected;
    for (int i = 0; i < 1500; ++i) {
        const QByteArray text = "answer " + QByteArray::number(i);
        ASSERT_TRUE(module.sendTo("192.0.2.1", port, text));
        expected.append(Answer{"192.0.2.2", text});
        // The short pause gives the thread a chance to empty its socket between datagrams. No
        // events run in this loop, so whatever it reads has to wait inside the thread.
        std::this_thread::sleep_for(50us);
    }
    ASSERT_TRUE(spinUntil([&] { return rec_.seen.size() >= expected.size(); }));
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(rec_.seen, expected);
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

// A PC with many addresses runs one thread per address, so each must cost as little as it can.
TEST_F(ThreadUdpTest, ASearchingThreadHoldsOneDescriptor)
{
    TThreadUdp* t = search("192.0.2.1");
    ASSERT_NE(t->Socket(), -1);
    // The one extra descriptor is the socket; a pipe or event descriptor for waking the thread
    // would raise the count.
    EXPECT_EQ(openFdCount(), baselineFds_ + 1);
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

// Far more than a count of a few thousand or the socket's default buffer holds, while the window
// handles nothing: the read-ahead is bounded by memory, and the window then takes them all.
TEST_F(ThreadUdpTest, ABurstOfTenThousandWhileTheWindowIsBusyIsHandedOverWhole)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const int sock = t->Socket();
    QList<Answer> expected;
    for (int i = 0; i < 10000; ++i) {
        const QByteArray text = "rsp_search:sn=" + QByteArray::number(i) + ",mac=00-11-22-33-44-55,"
                                "wcpu=1.4.0,mcpu=2.1.0,cap=1," + QByteArray(40, 'x');
        ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(sock), text));
        expected.append(Answer{"192.0.2.2", text});
        if (i % 100 == 99)
            std::this_thread::sleep_for(1ms); // a burst of ~100 ms, as from as many modules
    }
    // No event has been processed up to here, so an empty socket means that the thread holds the
    // burst itself.
    ASSERT_TRUE(socketDrained(sock));
    ASSERT_TRUE(spinUntil([&] { return rec_.seen.size() >= expected.size(); }))
        << rec_.seen.size() << " handed over";
    spinUntil([] { return false; }, 50ms);
    EXPECT_EQ(rec_.seen, expected);
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
}

// Lowers the read-ahead budget of every discovery thread for the scope.
class SmallReadAhead {
public:
    explicit SmallReadAhead(std::size_t bytes) { TThreadUdp::ReadAhead().setCapacityForTest(bytes); }
    ~SmallReadAhead() { TThreadUdp::ReadAhead().setCapacityForTest(TThreadUdp::kReadAheadBytes); }
};

// A flood on every address while the window handles nothing: the threads of the search together
// read no further ahead than the one budget, the rest waits in their sockets, and once the window
// runs it gets every answer, each socket's in order; at the end every byte is back.
TEST_F(ThreadUdpTest, TheThreadsOfASearchTogetherReadAheadNoFurtherThanOneBudget)
{
    constexpr std::size_t kBudget = 64 * 1024;
    const SmallReadAhead small(kBudget);
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    const QByteArray addrs[] = {"192.0.2.1", "192.0.2.10"};
    TThreadUdp* threads[] = {search(addrs[0]), search(addrs[1])};
    QList<Answer> expected[2];
    for (int i = 0; i < 150; ++i) {
        for (int k = 0; k < 2; ++k) {
            QByteArray text = "rsp_search:sn=" + QByteArray::number(k) + "-" + QByteArray::number(i) + ",";
            text += QByteArray(1000 - text.size(), 'x');
            ASSERT_TRUE(module.sendTo(addrs[k], localPort(threads[k]->Socket()), text));
            expected[k].append(Answer{"192.0.2.2", text});
        }
    }
    std::this_thread::sleep_for(200ms); // the readers have taken what the budget lets them
    const std::size_t used = TThreadUdp::ReadAhead().used();
    EXPECT_LE(used, kBudget);
    EXPECT_GT(used, kBudget / 2) << "reading went on up to the budget";
    EXPECT_GT(pendingBytes(threads[0]->Socket()) + pendingBytes(threads[1]->Socket()), 0)
        << "the rest waits in the sockets";

    ASSERT_TRUE(spinUntil([&] { return rec_.seen.size() >= 300; })) << rec_.seen.size() << " handed over";
    spinUntil([] { return false; }, 50ms);
    QList<Answer> seen[2];
    for (const Answer& a : rec_.seen)
        seen[a.text.startsWith("rsp_search:sn=1-") ? 1 : 0].append(a);
    EXPECT_EQ(seen[0], expected[0]);
    EXPECT_EQ(seen[1], expected[1]);
    for (TThreadUdp* t : threads)
        t->Stop();
    EXPECT_TRUE(allThreadsEnded());
    EXPECT_EQ(TThreadUdp::ReadAhead().used(), 0u);
}

// The next search is not held up by what a stopped one had read ahead: the stopped thread gives
// back what it queued, its hand-over in progress ends with one text, and the new answer follows.
TEST_F(ThreadUdpTest, ASearchAfterAFloodedOneGetsItsAnswersAndTheBudgetComesBack)
{
    constexpr std::size_t kBudget = 64 * 1024;
    const SmallReadAhead small(kBudget);
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* flooded = search("192.0.2.1");
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(flooded->Socket()),
                                  "flood " + QByteArray::number(i) + QByteArray(1000, 'x')));
    std::this_thread::sleep_for(200ms);
    ASSERT_GT(TThreadUdp::ReadAhead().used(), kBudget / 2) << "the flood has spent the budget";
    flooded->Stop();
    TThreadUdp* next = search("192.0.2.10");
    ASSERT_TRUE(module.sendTo("192.0.2.10", localPort(next->Socket()), "rsp_search:fresh"));
    ASSERT_TRUE(spinUntil([&] { return !rec_.seen.isEmpty() && rec_.seen.back().text == "rsp_search:fresh"; }))
        << rec_.seen.size() << " handed over";
    EXPECT_LE(rec_.seen.size(), 2) << "at most the flooded thread's text in progress before it";
    next->Stop();
    EXPECT_TRUE(allThreadsEnded());
    EXPECT_EQ(TThreadUdp::ReadAhead().used(), 0u);
}

// Answers read while the window was busy go over together; Stop lets the text in progress finish,
// drops the rest, and the thread outlives the last text it handed over.
TEST_F(ThreadUdpTest, StopDuringAHandOverOfManyLetsTheTextInProgressFinishAndDropsTheRest)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const int sock = t->Socket();
    QList<Answer> sent;
    for (int i = 0; i < 200; ++i) {
        const QByteArray text = "answer " + QByteArray::number(i);
        ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(sock), text));
        sent.append(Answer{"192.0.2.2", text});
    }
    ASSERT_TRUE(socketDrained(sock));
    // Gives the thread time to enter its first hand-over, with the other answers queued behind it.
    std::this_thread::sleep_for(100ms);
    bool stopped = false;
    bool aliveAtEachText = true;
    rec_.during = [&] {
        // Stop() is called for the first text only, because the object may free itself once
        // stopped and `t` must not be used again.
        if (!stopped) {
            t->Stop();
            stopped = true;
        }
        // A count above the baseline means that the thread's socket is still open while its text
        // is being handled.
        aliveAtEachText = aliveAtEachText && openFdCount() > baselineFds_;
    };
    ASSERT_TRUE(spinUntil([&] { return !rec_.seen.isEmpty(); }));
    EXPECT_TRUE(allThreadsEnded());
    // The hook runs before the text is appended, so the text that was in progress at the Stop() is
    // still recorded, and no other.
    EXPECT_EQ(rec_.seen, sent.mid(0, 1)) << "only the text in progress";
    EXPECT_TRUE(aliveAtEachText);
}

TEST_F(ThreadUdpTest, StopDuringAHandOverReturnsAtOnceAndTheTextStaysValid)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const int sock = t->Socket();
    std::chrono::steady_clock::duration stopTook{};
    bool aliveAfterStop = false;
    rec_.during = [&] {
        const auto start = std::chrono::steady_clock::now();
        // The thread is waiting for this very handler to return, so a Stop() that waited for the
        // thread would never come back.
        t->Stop();
        stopTook = std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_for(50ms); // time for a thread that wrongly went on to free
        aliveAfterStop = openFdCount() > baselineFds_;
    };
    ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(sock), "in hand-over"));
    ASSERT_TRUE(spinUntil([&] { return !rec_.seen.isEmpty(); }));
    EXPECT_EQ(rec_.seen, (QList<Answer>{{"192.0.2.2", "in hand-over"}}));
    EXPECT_LT(stopTook, 100ms);
    // The check was made inside the handler, after Stop(), when the thread still owned the text
    // being read.
    EXPECT_TRUE(aliveAfterStop) << "the thread must wait until its text was handled";
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, StoppedThreadEndsOnlyAfterItsWaitingTextIsHandled)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const int sock = t->Socket();
    ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(sock), "late"));
    ASSERT_TRUE(socketDrained(sock)) << "the thread took the datagram";
    std::this_thread::sleep_for(200ms); // and is waiting in its hand-over by now

    // The thread is now blocked on a window that processes no events, and Stop() must return
    // promptly all the same.
    const auto start = std::chrono::steady_clock::now();
    t->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_GT(openFdCount(), baselineFds_) << "still waiting for the window";

    ASSERT_TRUE(spinUntil([&] { return !rec_.seen.isEmpty(); }));
    EXPECT_EQ(rec_.seen, (QList<Answer>{{"192.0.2.2", "late"}}));
    EXPECT_TRUE(allThreadsEnded());
}

TEST_F(ThreadUdpTest, ClosedWindowDoesNotHoldTheThread)
{
    FakeUdpModule module("192.0.2.2");
    ASSERT_TRUE(module.ok());
    TThreadUdp* t = search("192.0.2.1");
    const int sock = t->Socket();
    window_.close();
    // More than one datagram, so the thread has to carry on after its first hand-over to the
    // closed window came to nothing.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(module.sendTo("192.0.2.1", localPort(sock), "lost"));
    EXPECT_TRUE(socketDrained(sock));
    t->Stop();
    EXPECT_TRUE(allThreadsEnded());
    EXPECT_TRUE(rec_.seen.isEmpty());
}

// One datagram of the largest size, as a reader queues it.
DatagramQueue::Batch largeAnswer(const char* peer)
{
    const QByteArray large(TThreadUdp::kMaxDatagram, 'l');
    DatagramQueue::Batch b;
    b.append(peer, large.constData(), large.size());
    return b;
}

// Pushes `count` copies of `batch`, each of which must be taken at once.
void pushCopies(DatagramQueue& queue, const DatagramQueue::Batch& batch, int count)
{
    for (int i = 0; i < count; ++i) {
        DatagramQueue::Batch b = batch;
        ASSERT_TRUE(queue.push(b));
        EXPECT_TRUE(b.empty());
    }
}

// A push of a copy of `batch` on a thread of its own; `done` once it returned, with `result`.
struct BackgroundPush {
    BackgroundPush(DatagramQueue& queue, const DatagramQueue::Batch& batch)
        : queue(queue), thread([&queue, this, b = batch]() mutable {
              result = queue.push(b);
              done = true;
          })
    {
    }
    ~BackgroundPush()
    {
        queue.stop(); // a push that still waits, as on a fault, gives up
        thread.join();
    }
    // Whether it has returned after a while: long enough for a wrongly free push to go through.
    bool returnedSoon()
    {
        std::this_thread::sleep_for(50ms);
        return done.load();
    }
    bool returnedWithin(std::chrono::milliseconds limit = 10s)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return done.load();
    }
    DatagramQueue& queue;
    std::atomic<bool> done{false};
    std::atomic<bool> result{false};
    std::thread thread;
};

// What a discovery thread holds of read answers is bounded by their bytes, those in a hand-over
// included, so a burst of small answers fits where a few large ones fill it.
TEST(DatagramQueueTest, HoldsAnswersUpToTheBudgetUntilTheirHandOverIsDone)
{
    const DatagramQueue::Batch one = largeAnswer("192.0.2.2");
    ReadAheadBudget budget(2 * one.bytes());
    DatagramQueue queue(budget);
    pushCopies(queue, one, 2);
    BackgroundPush third(queue, one);
    EXPECT_FALSE(third.returnedSoon()) << "full";
    DatagramQueue::Batches taken;
    ASSERT_TRUE(queue.takeAll(taken));
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_STREQ(taken[1].peer(0), "192.0.2.2");
    EXPECT_EQ(QByteArray(taken[1].text(0)), QByteArray(TThreadUdp::kMaxDatagram, 'l'));
    EXPECT_FALSE(third.returnedSoon()) << "answers in a hand-over still count";
    queue.done(taken);
    EXPECT_TRUE(third.returnedWithin());
    EXPECT_TRUE(third.result);

    // Small answers take far less: many times as many fit.
    ReadAheadBudget smallBudget(2 * one.bytes());
    DatagramQueue small(smallBudget);
    DatagramQueue::Batch many;
    for (int i = 0; i < 20; ++i)
        many.append("192.0.2.3", "rsp_search:", 11);
    EXPECT_LT(many.bytes(), 2 * one.bytes());
    EXPECT_TRUE(small.push(many));
    small.stop();
    EXPECT_FALSE(small.takeAll(taken)) << "once stopped, what waits is dropped";
    EXPECT_EQ(smallBudget.used(), 0u) << "and its bytes are returned";
}

// The queues of all addresses draw on one budget: a flood on every address costs one bound.
TEST(DatagramQueueTest, TheQueuesOfAllAddressesShareOneBudget)
{
    const DatagramQueue::Batch one = largeAnswer("192.0.2.2");
    ReadAheadBudget budget(2 * one.bytes());
    DatagramQueue first(budget), second(budget);
    pushCopies(first, one, 2);
    BackgroundPush other(second, one);
    EXPECT_FALSE(other.returnedSoon()) << "the other address's queue holds nothing, yet must wait";
    DatagramQueue::Batches taken;
    ASSERT_TRUE(first.takeAll(taken));
    first.done(taken);
    EXPECT_TRUE(other.returnedWithin());
    EXPECT_TRUE(other.result);
    EXPECT_EQ(budget.used(), one.bytes());
}

// A stopped search's queued answers go back to the budget at once, so the next search's readers
// do not wait for them; a reader of the stopped one that waits in line gives up.
TEST(DatagramQueueTest, StoppingAQueueReturnsWhatItHeldAndEndsItsReadersWait)
{
    const DatagramQueue::Batch one = largeAnswer("192.0.2.2");
    ReadAheadBudget budget(2 * one.bytes());
    DatagramQueue stopped(budget), next(budget);
    pushCopies(stopped, one, 2);
    BackgroundPush late(stopped, one);
    ASSERT_FALSE(late.returnedSoon());
    BackgroundPush fresh(next, one);
    ASSERT_FALSE(fresh.returnedSoon());
    stopped.stop();
    EXPECT_TRUE(late.returnedWithin());
    EXPECT_FALSE(late.result) << "a stopped queue queues nothing more";
    EXPECT_TRUE(fresh.returnedWithin());
    EXPECT_TRUE(fresh.result);
    EXPECT_EQ(budget.used(), one.bytes()) << "only the next search's answer is held";
}

// Readers that wait are served in the order they came: a small receive does not pass a large
// one that waits ahead of it, so no socket waits forever behind the others.
TEST(ReadAheadBudgetTest, ServesWaitingReadersInTurn)
{
    constexpr std::size_t unit = 1000;
    ReadAheadBudget budget(2 * unit);
    ReadAheadBudget::Waiter holder, large, small;
    ASSERT_TRUE(budget.acquire(2 * unit, holder));
    std::atomic<int> order{0};
    std::atomic<int> largeServed{0}, smallServed{0};
    std::thread largeReader([&] {
        if (budget.acquire(2 * unit, large))
            largeServed = ++order;
    });
    std::this_thread::sleep_for(50ms); // in line first
    std::thread smallReader([&] {
        if (budget.acquire(unit, small))
            smallServed = ++order;
    });
    std::this_thread::sleep_for(50ms);
    budget.release(unit);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(smallServed.load(), 0) << "it fits now, but the large one waits ahead of it";
    budget.release(unit);
    largeReader.join();
    EXPECT_EQ(largeServed.load(), 1);
    EXPECT_EQ(smallServed.load(), 0);
    budget.release(2 * unit);
    smallReader.join();
    EXPECT_EQ(smallServed.load(), 2);

    // While nothing is held, a receive larger than the whole budget still goes.
    budget.release(unit);
    ReadAheadBudget::Waiter huge;
    EXPECT_TRUE(budget.acquire(5 * unit, huge));
}

// Each case runs in a namespace of its own, set up by `ip` commands, with lo up.
class GetLocalAddressesTest : public ::testing::Test {
protected:
    // Runs the commands in order inside the new namespace and reads the addresses there. After a
    // command fails, the remaining ones are skipped and the test is marked as failed, so an empty
    // list cannot pass for a result.
    QList<QByteArray> addressesAfter(const std::vector<std::string>& commands)
    {
        QList<QByteArray> result;
        const bool made = netns::runInFreshNetns([&] {
            bool ok = netns::shell("ip link set lo up");
            for (const auto& c : commands)
                ok = ok && netns::shell(c.c_str());
            if (ok)
                result = GetLocalAddresses();
            else
                ADD_FAILURE() << "set-up failed";
        });
        EXPECT_TRUE(made) << "cannot make a network namespace";
        return result;
    }
};

TEST_F(GetLocalAddressesTest, OnlyLoopbackGivesAnEmptyList)
{
    // The loopback interface is up and has an address, which must still be left out.
    EXPECT_TRUE(addressesAfter({}).isEmpty());
}

TEST_F(GetLocalAddressesTest, InterfacesThatAreDownGiveAnEmptyList)
{
    // Both ends get an address but neither is set up, so neither address may be listed.
    EXPECT_TRUE(addressesAfter({"ip link add a0 type veth peer name a1",
                                "ip addr add 198.51.100.1/24 dev a0",
                                "ip addr add 198.51.100.2/24 dev a1"})
                    .isEmpty());
}

TEST_F(GetLocalAddressesTest, UpEntriesInSystemOrderWithDuplicatesKept)
{
    const auto got = addressesAfter({"ip link add a0 type veth peer name a1",
                                     "ip link add b0 type veth peer name b1",
                                     "ip addr add 198.51.100.1/24 dev a0",
                                     "ip addr add 203.0.113.7/24 dev a0",
                                     "ip addr add 198.51.100.3/24 dev a1",
                                     "ip addr add 203.0.113.7/24 dev b0",
                                     "ip link set a0 up", "ip link set b0 up"});
    EXPECT_EQ(got, (QList<QByteArray>{"198.51.100.1", "203.0.113.7", "203.0.113.7"}));
}

TEST_F(GetLocalAddressesTest, ReadsEveryEntryBeyondThirteen)
{
    std::vector<std::string> commands = {"ip link add a0 type veth peer name a1",
                                         "ip addr add 203.0.113.1/24 dev a1"};
    QList<QByteArray> expected;
    for (int i = 1; i <= 40; ++i) {
        const std::string addr = "198.51.100." + std::to_string(i);
        commands.push_back("ip addr add " + addr + "/32 dev a0");
        expected.append(QByteArray::fromStdString(addr));
    }
    commands.push_back("ip link set a0 up");
    // The forty addresses must come in the order they were added. The one on a1 is not expected,
    // as only a0 is set up.
    EXPECT_EQ(addressesAfter(commands), expected);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
