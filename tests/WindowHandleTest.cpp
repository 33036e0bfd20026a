#include "platform/WindowHandle.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Its members need no lock, because messages are handled on the window's thread, which is also the
// one reading them here. A hook in `during` may therefore be set after a worker has started, as
// long as the loop has not run yet.
struct Recorder : platform::MessageReceiver {
    std::vector<std::string> seen;
    std::thread::id thread;
    std::function<void()> during;
    void handleMessage(unsigned msg, quintptr wParam, qintptr) override
    {
        thread = std::this_thread::get_id();
        // The text is copied while the sender still waits, so it may live on the worker's stack.
        // wParam must point to a NUL-terminated string, so a message with 0 there must not get
        // this far.
        seen.push_back(std::to_string(msg) + ":" + reinterpret_cast<const char*>(wParam));
        if (during)
            during();
    }
};

// Runs the main thread's event loop until `done` or a generous limit.
void spinUntil(const std::function<bool()>& done)
{
    // The limit ends the wait without reporting a failure; the checks after the call have to
    // notice that `done` never became true.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

TEST(WindowHandle, SendBlocksUntilTheWindowThreadHandledIt)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::thread worker([&] {
        char text[] = "hello";
        result = handle.send(0x465, reinterpret_cast<quintptr>(text));
        returned = true;
    });
    // Gives the worker time to enter send. The main thread handles no events meanwhile, so a send
    // that had already returned would not have waited for the handler.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned); // nobody ran the loop yet
    spinUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_TRUE(result);
    ASSERT_EQ(rec.seen.size(), 1u);
    // The number is recorded in decimal: 0x465 is 1125.
    EXPECT_EQ(rec.seen[0], "1125:hello");
    EXPECT_EQ(rec.thread, std::this_thread::get_id());
}

TEST(WindowHandle, SendIsHandledInsideAModalLoop)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    std::thread worker([&] {
        char text[] = "during";
        handle.send(1, reinterpret_cast<quintptr>(text));
    });
    QEventLoop modal; // what a dialog's exec() runs
    // Quitting from inside the handler shows that the message arrived while this nested loop was
    // running.
    rec.during = [&] { modal.quit(); };
    // Ends the loop if the message never arrives, so that exec cannot hang the test.
    QTimer::singleShot(10s, &modal, &QEventLoop::quit);
    modal.exec();
    worker.join();
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], "1:during");
}

TEST(WindowHandle, PostQueuesAndReturnsAtOnce)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    // A post returns before its message is handled, so the text has to outlive the call.
    static char text[] = "p";
    EXPECT_TRUE(window.handle().post(7, reinterpret_cast<quintptr>(text)));
    // Even from the window's own thread a post is only queued, whereas a send from there is
    // handled within the call.
    EXPECT_TRUE(rec.seen.empty());
    spinUntil([&] { return !rec.seen.empty(); });
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], "7:p");
}

TEST(WindowHandle, ClosingReleasesAWaitingSenderAndDropsItsMessage)
{
    Recorder rec;
    auto window = std::make_unique<platform::MessageWindow>(rec);
    const auto handle = window->handle();
    std::atomic<bool> returned{false};
    // Starts as true so that the false expected below can only come from send itself.
    std::atomic<bool> result{true};
    std::thread worker([&] {
        char text[] = "late";
        result = handle.send(1, reinterpret_cast<quintptr>(text));
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    // Destroys the window while the worker is blocked and no loop is running; the sender must be
    // released by the destruction alone.
    window.reset();
    worker.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(result);
    // Would deliver a message left in the queue, whose text went away with the worker's stack.
    QCoreApplication::processEvents();
    EXPECT_TRUE(rec.seen.empty());
    EXPECT_FALSE(handle.isWindow());
    EXPECT_FALSE(handle.send(1, 0));
    EXPECT_FALSE(handle.post(1, 0));
}

TEST(WindowHandle, SentMessagesGoBeforePostedOnes)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    static char posted[] = "posted";
    // Queued first but expected second: the send made later from the worker overtakes it.
    handle.post(3, reinterpret_cast<quintptr>(posted));
    std::thread worker([&] {
        char text[] = "sent";
        handle.send(4, reinterpret_cast<quintptr>(text));
    });
    // Give the send time to queue behind the post before the loop runs.
    std::this_thread::sleep_for(50ms);
    spinUntil([&] { return rec.seen.size() == 2; });
    worker.join();
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"4:sent", "3:posted"}));
}

// Sent messages go first, but only for a while: a long run of them, as a flood of answers hands
// over, does not hold back a message posted meanwhile, as the list update is.
TEST(WindowHandle, ALongRunOfSentEntriesHoldsAPostBackOnlyForAWhile)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    constexpr int kEntries = 1000;
    std::vector<std::string> texts;
    std::vector<platform::MessageParams> entries;
    for (int i = 0; i < kEntries; ++i)
        texts.push_back(std::to_string(i));
    for (const auto& t : texts)
        entries.push_back({reinterpret_cast<quintptr>(t.c_str()), 0});
    static char posted[] = "posted";
    rec.during = [&] {
        if (rec.seen.size() == 1)
            handle.post(7, reinterpret_cast<quintptr>(posted));
        std::this_thread::sleep_for(1ms); // the run lasts over a second
    };
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        handle.sendEach(9, entries);
        returned = true;
    });
    spinUntil([&] { return returned && rec.seen.size() == kEntries + 1; });
    worker.join();
    const auto at = std::find(rec.seen.begin(), rec.seen.end(), "7:posted");
    ASSERT_NE(at, rec.seen.end());
    EXPECT_LT(at - rec.seen.begin(), kEntries / 2) << "the post waited behind the whole run";
    rec.seen.erase(at);
    ASSERT_EQ(rec.seen.size(), size_t(kEntries));
    for (int i = 0; i < kEntries; ++i)
        ASSERT_EQ(rec.seen[size_t(i)], "9:" + texts[size_t(i)]) << "the run keeps its order";
}

// One send carries many entries; the window sees each by itself, in order, as if sent alone.
TEST(WindowHandle, SendEachHandsOverEveryEntryInOrderAndReturnsAfterTheLast)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};
    std::vector<bool> returnedDuring;
    std::thread worker([&] {
        char a[] = "a", b[] = "b", c[] = "c";
        // The first member arrives as wParam. The second does not show in the expected strings,
        // since Recorder ignores its last parameter.
        const platform::MessageParams entries[] = {{reinterpret_cast<quintptr>(a), 1},
                                                   {reinterpret_cast<quintptr>(b), 2},
                                                   {reinterpret_cast<quintptr>(c), 3}};
        result = handle.sendEach(9, entries);
        returned = true;
    });
    rec.during = [&] {
        std::this_thread::sleep_for(20ms); // a sender released too early has returned by now
        returnedDuring.push_back(returned.load());
    };
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned);
    spinUntil([&] { return returned.load(); });
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"9:a", "9:b", "9:c"}));
    // One false for each entry: the sender was still blocked during the third, not just the first.
    EXPECT_EQ(returnedDuring, (std::vector<bool>{false, false, false}))
        << "every entry's texts stay valid while it is handled";
}

TEST(WindowHandle, ClosingDuringSendEachDropsTheEntriesLeftAndReleasesTheSender)
{
    Recorder rec;
    auto window = std::make_unique<platform::MessageWindow>(rec);
    const auto handle = window->handle();
    std::atomic<bool> result{true};
    std::thread worker([&] {
        char a[] = "a", b[] = "b";
        const platform::MessageParams entries[] = {{reinterpret_cast<quintptr>(a), 0},
                                                   {reinterpret_cast<quintptr>(b), 0}};
        result = handle.sendEach(1, entries);
    });
    // Closes the window from within its own handler, during the first entry. The object itself
    // stays alive, since its code is still on the call stack.
    rec.during = [&] { window->close(); };
    spinUntil([&] { return !rec.seen.empty(); });
    worker.join();
    QCoreApplication::processEvents();
    // One entry was handled, yet the call reports failure because the rest were dropped.
    EXPECT_FALSE(result);
    EXPECT_EQ(rec.seen, (std::vector<std::string>{"1:a"}));
}

// A stopped sender's hand-over ends with the entry in progress, or with the first when the window
// had taken none yet; the sender is released either way.
TEST(WindowHandle, AStoppedSendEachEndsWithTheEntryInProgress)
{
    for (const bool stopBeforeAny : {true, false}) {
        SCOPED_TRACE(stopBeforeAny ? "stopped before the window took one" : "stopped during the first");
        Recorder rec;
        platform::MessageWindow window(rec);
        const auto handle = window.handle();
        std::atomic<bool> stopped{false};
        std::atomic<bool> queued{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> result{false};
        std::thread worker([&] {
            char a[] = "a", b[] = "b", c[] = "c";
            const platform::MessageParams entries[] = {{reinterpret_cast<quintptr>(a), 0},
                                                       {reinterpret_cast<quintptr>(b), 0},
                                                       {reinterpret_cast<quintptr>(c), 0}};
            // Set just before the call, so the sleep below only has to cover the step into
            // sendEach and not the start of the thread.
            queued = true;
            result = handle.sendEach(4, entries, &stopped);
            returned = true;
        });
        while (!queued)
            std::this_thread::yield();
        std::this_thread::sleep_for(20ms); // the entries wait in the channel
        if (stopBeforeAny)
            stopped = true;
        else
            rec.during = [&] { stopped = true; };
        spinUntil([&] { return returned.load(); });
        worker.join();
        // Stopping early still counts as success, unlike closing the window, which makes sendEach
        // return false.
        EXPECT_TRUE(result);
        EXPECT_EQ(rec.seen, (std::vector<std::string>{"4:a"}));
    }
}

TEST(WindowHandle, NullHandleFailsAtOnce)
{
    platform::WindowHandle none;
    EXPECT_FALSE(none.isWindow());
    EXPECT_FALSE(none.send(1));
    EXPECT_FALSE(none.post(1));
}

TEST(WindowHandle, SendFromTheWindowThreadRunsDirectly)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    char text[] = "self";
    // Waiting for the loop here would deadlock, as the blocked thread is the one that has to run
    // it. The message is handled before send returns, so no spinUntil is needed.
    EXPECT_TRUE(window.handle().send(2, reinterpret_cast<quintptr>(text)));
    ASSERT_EQ(rec.seen.size(), 1u);
    EXPECT_EQ(rec.seen[0], "2:self");
}

TEST(WindowHandle, ManyWorkersEachHandledOnceInTheirOwnOrder)
{
    Recorder rec;
    platform::MessageWindow window(rec);
    const auto handle = window.handle();
    constexpr int kWorkers = 4;
    constexpr int kEach = 200;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // `w` is captured by value because the loop changes it while the workers run.
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                std::string text = std::to_string(w) + "." + std::to_string(i);
                handle.send(0, reinterpret_cast<quintptr>(text.c_str()));
            }
            ++finished;
        });
    }
    spinUntil([&] { return finished.load() == kWorkers; });
    for (auto& t : workers)
        t.join();
    ASSERT_EQ(rec.seen.size(), size_t(kWorkers * kEach));
    // Holds the index expected next from each worker. Workers may interleave freely, but each
    // one's own messages must arrive without gaps, repeats or swaps.
    std::vector<int> next(kWorkers, 0);
    for (const auto& s : rec.seen) {
        // In "0:2.17" the character at position 2 is the worker, so next[2] must be 17. Reading
        // one digit works only while kWorkers is at most 10.
        const int w = s[2] - '0';
        EXPECT_EQ(s, "0:" + std::to_string(w) + "." + std::to_string(next[w]));
        ++next[w];
    }
}

} // namespace
