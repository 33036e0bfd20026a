// Round trip of "req_get:" through the command thread to a fake module on loopback, the CPU use of
// a connected idle thread, the reconnection schedule, and how long a request waits while a slow
// module takes a long request (only under tests/netns-run.sh, which lets it cap the send buffers).
// Prints numbers; asserts nothing.
//   [tests/netns-run.sh] ThreadTcpBench [idle seconds, default 10]

#include "FakeTcpModule.h"
#include "NetnsSupport.h"

#include "platform/WindowHandle.h"
#include "transport/Messages.h"
#include "transport/ThreadTcp.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts messages of every kind. A caller notes the count before its request and waits until it
// has grown.
struct Counter : platform::MessageReceiver {
    int received = 0;
    void handleMessage(unsigned, quintptr, qintptr) override { ++received; }
};

// Runs the main thread's events until done() holds or the limit passes. done() is tested before
// the clock, so a condition that already holds gives true even when the time is up.
bool spinUntil(const std::function<bool()>& done, Clock::duration limit = 5s)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        // Returns as soon as no event is pending, so the loop spins instead of sleeping and adds
        // little delay to the times measured around it.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the samples by value, so sorting leaves the caller's order alone. There must be at least
// one sample.
void report(const char* what, std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    // The position is rounded down to a real sample, with no interpolation: for 200 samples, q =
    // 0.9 gives 0.9 * 199 = 179.1, so index 179, the 180th smallest.
    const auto at = [&](double q) { return samples[std::size_t(q * double(samples.size() - 1))]; };
    std::printf("%-44s n=%-4zu min %6.2f  median %6.2f  p90 %6.2f  max %6.2f ms\n", what,
                samples.size(), samples.front(), at(0.5), at(0.9), samples.back());
}

// Host and port change under one lock, so a thread that holds FLock never sees the new port with
// the old host.
void setTarget(TThreadTcp& tcp, quint16 port)
{
    std::lock_guard lock(tcp.FLock);
    tcp.FHost = "127.0.0.1";
    tcp.FPort = port;
}

// Gives up the old connection, changes the target, asks for a new connection and only then queues
// the text. slowModuleStall spells out the same sequence in order to time its steps singly.
void command(TThreadTcp& tcp, quint16 port, const QByteArray& text = "req_get:")
{
    tcp.RequestClose();
    setTarget(tcp, port);
    tcp.RequestConnect();
    tcp.QueueCommand(text);
}

// The scheduler's own count, exact to the nanosecond, unlike the tick-sampled rusage.
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void roundTrips(TThreadTcp& tcp, Counter& counter, FakeTcpModule& module)
{
    std::vector<double> full, standing;
    for (int i = 0; i < 200; ++i) {
        const int before = counter.received;
        const auto start = Clock::now();
        command(tcp, module.port());
        spinUntil([&] { return counter.received > before; });
        full.push_back(ms(Clock::now() - start));
    }
    report("command (close, connect, req_get:) to answer", full);
    // A fixed seed repeats the same series of pauses in every run, which keeps runs comparable.
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 10000)); // any poll phase
        const int before = counter.received;
        const auto start = Clock::now();
        // Uses the connection that the last command() of the loop above left open.
        tcp.QueueCommand("req_get:");
        spinUntil([&] { return counter.received > before; });
        standing.push_back(ms(Clock::now() - start));
    }
    report("req_get: on a standing connection to answer", standing);
}

void idleCpu(TThreadTcp& tcp, Counter& counter, FakeTcpModule& module, int seconds)
{
    const int before = counter.received;
    command(tcp, module.port());
    // Measuring starts only after an answer, so making the connection and the exchange itself stay
    // out of the idle figure.
    spinUntil([&] { return counter.received > before; });
    const double cpu0 = processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds)); // the main thread idles too
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // CPU time is that of the whole process: 5 ms used in 10 s prints as 0.050 %.
    std::printf("%-44s %.3f %% of one core (%.1f ms CPU in %.1f s)\n",
                "connected, idle thread", 100.0 * cpu / wall, cpu * 1e3, wall);
}

// What this machine charges for the wake-ups alone: a thread that only sleeps 10 ms at a time.
void wakeUpFloor(int seconds)
{
    std::atomic<bool> stop{false};
    const double cpu0 = processCpuSeconds();
    const auto start = Clock::now();
    std::thread sleeper([&] {
        // About 100 wake-ups a second at most. Comparing this figure with the idle one shows how
        // much of that is the price of waking alone.
        while (!stop)
            std::this_thread::sleep_for(10ms);
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    sleeper.join();
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-44s %.3f %% of one core\n", "floor: a thread waking every 10 ms", 100.0 * cpu / wall);
}

void reconnectSchedule(TThreadTcp& tcp, Counter& counter)
{
    FakeTcpModule module;
    module.setCloseAfterAnswer(true);
    std::vector<double> first, refused;
    std::mt19937 rng(2);
    for (int i = 0; i < 30; ++i) {
        const int before = counter.received;
        command(tcp, module.port());
        spinUntil([&] { return counter.received > before; });
        // The connection that was answered is the last one so far, at index answered - 1, and the
        // reconnection will be at index answered. In the first pass that compares
        // conns[1].accepted with conns[0].closed.
        const std::size_t answered = module.connections().size();
        spinUntil([&] { return module.connections().size() > answered; });
        auto conns = module.connections();
        first.push_back(ms(conns[answered].accepted - conns[answered - 1].closed));

        // Refuse for a while, then listen again at a random phase of the attempts.
        module.setListening(false);
        // Comes after listening has stopped. In the other order the thread could reconnect in
        // between, and the wait below would take that connection for the one after listening
        // again.
        module.closeConnections();
        // 300 to 399 ms: long enough for several refused attempts, with a random part that covers
        // the whole 100 ms between two of them.
        std::this_thread::sleep_for(300ms + std::chrono::milliseconds(rng() % 100));
        const auto relisten = Clock::now();
        module.setListening(true);
        spinUntil([&] { return module.connections().size() > answered + 1; });
        conns = module.connections();
        refused.push_back(ms(conns[answered + 1].accepted - relisten));
    }
    report("module closes to first reconnect (poll + 10)", first);
    report("listening again to reconnect (100 ms apart)", refused);
}

// The window's stall when the next command comes while a module that reads 8 KiB every 100 ms is
// taking a 300 KB Apply over send buffers of at most 64 KiB: RequestClose and RequestConnect.
void slowModuleStall(TThreadTcp& tcp, Counter& counter, FakeTcpModule& fast)
{
    netns::TcpSendBufferLimit small(64 << 10);
    if (!small.ok()) {
        std::printf("%-44s skipped: run under tests/netns-run.sh\n", "next command while a slow module reads");
        return;
    }
    FakeTcpModule slow;
    slow.setResponder(nullptr);
    // 8 KiB every 100 ms makes 37 reads of the 300,008 bytes below, about 3.7 s, so the module is
    // still reading when the close comes.
    slow.setReadPace(8 << 10, 100ms);
    const QByteArray setting = "req_set:" + QByteArray(300000, 's');
    std::vector<double> closes, connects;
    for (int i = 0; i < 20; ++i) {
        command(tcp, slow.port(), setting);
        // Each pass opens one connection to the slow module, so pass i finds its own at index i. A
        // size above zero shows that the module has begun to read.
        const std::size_t conn = std::size_t(i);
        spinUntil([&] {
            const auto sizes = slow.receivedSizes();
            return sizes.size() > conn && sizes[conn] > 0;
        });
        // The pause runs from 50 ms to 140 ms in steps of 10 and then starts over, so the 20
        // passes close at ten different moments, each twice.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + 10 * (i % 10))); // mid-send
        const int before = counter.received;
        auto start = Clock::now();
        tcp.RequestClose();
        closes.push_back(ms(Clock::now() - start));
        setTarget(tcp, fast.port());
        start = Clock::now();
        tcp.RequestConnect();
        connects.push_back(ms(Clock::now() - start));
        tcp.QueueCommand("req_get:");
        // The fast module's answer shows that the thread has left the slow one, so the next pass
        // does not start with this one's work still pending.
        spinUntil([&] { return counter.received > before; });
    }
    report("slow module: RequestClose mid-send", closes);
    report("slow module: RequestConnect after it", connects);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int idleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    Counter counter;
    platform::MessageWindow window(counter);
    {
        TThreadTcp tcp(window.handle());
        FakeTcpModule module;
        roundTrips(tcp, counter, module);
        slowModuleStall(tcp, counter, module);
        reconnectSchedule(tcp, counter);
        idleCpu(tcp, counter, module, idleSeconds);
        // Closed while tcp still exists, so that a worker waiting in a hand-over is released
        // before tcp is destroyed.
        window.close();
    }
    // Runs after the command thread and the fake module are gone, so that their CPU time does not
    // add to the floor.
    wakeUpFloor(idleSeconds);
    return 0;
}
