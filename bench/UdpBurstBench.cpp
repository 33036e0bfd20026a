// A burst of answers to one search: N fake modules, each on its own address, answer within
// about 10 ms (70 ms for 10,000). Reports how many answers were handed over and how long after
// the last answer the last hand-over came; then the same through the real main window, until all
// are listed. Each size runs quiet and then with one busy loop per core, as a compile on the
// operator's PC would load it. Run through tests/netns-run.sh with DALVO_NETNS_MODULES >= N:
//   UdpBurstBench [ROUNDS] [N...]
// DALVO_BENCH_RMEM_MAX=212992 sizes the search socket's buffer as a kernel with that cap on
// net.core.rmem_max gives it (the stock value), whatever this machine's cap is.
// With "flood [N [SIZE]]" instead, one host in the module network sends N (1,000,000) answers of
// SIZE (64) bytes from as many spoofed senders to each socket of the main window's search, and
// the cost in memory and time is reported. DALVO_NETNS_PC_ADDRESSES=K gives the PC K more
// addresses, so the search has K + 1 sockets.
#include "AnswerCopier.h"
#include "NetnsSupport.h"

#include "client/FormMain.h"
#include "client/FormSetupUart.h"
#include "platform/FreedMemory.h"
#include "transport/ThreadUdp.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

sockaddr_in ipv4(const std::string& addr, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    return a;
}

int boundModuleSocket(const std::string& addr)
{
    const int sock = netns::moduleNetnsSocket(SOCK_DGRAM);
    const int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in local = ipv4(addr, 25002);
    if (sock == -1 || bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "cannot bind a module socket to %s\n", addr.c_str());
        std::exit(1);
    }
    return sock;
}

// N modules on 198.18.x.y (netns-run.sh's numbering); one socket hears the broadcast for all.
class ModuleSwarm {
public:
    explicit ModuleSwarm(int count) : listener_(boundModuleSocket("0.0.0.0"))
    {
        for (int i = 1; i <= count; ++i)
            modules_.push_back(boundModuleSocket("198.18." + std::to_string(i / 256) + "." +
                                                 std::to_string(i % 256)));
    }
    ~ModuleSwarm()
    {
        for (int s : modules_)
            close(s);
        close(listener_);
    }

    // Waits for one search and answers it from every module, spread evenly over `spread`.
    void answerOneSearch(Clock::duration spread)
    {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 10'000) != 1)
            return;
        char buf[64];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        recvfrom(listener_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &size);
        const auto start = Clock::now();
        firstAnswerAt = start;
        for (size_t i = 0; i < modules_.size(); ++i) {
            while (Clock::now() < start + spread * i / modules_.size())
                ;
            const std::string text = "rsp_search:sn=SN" + std::to_string(i) +
                                     ",mac=00-11-22-33-44-55,wcpu=1.4.0,mcpu=2.1.0,cap=1";
            sendto(modules_[i], text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from);
        }
        lastAnswerAt = Clock::now();
    }

    std::atomic<Clock::time_point> firstAnswerAt{};
    std::atomic<Clock::time_point> lastAnswerAt{};

private:
    int listener_;
    std::vector<int> modules_;
};

// One spinning thread per core for the life of the object.
class BusyCores {
public:
    explicit BusyCores(bool on)
    {
        const unsigned cores = on ? std::thread::hardware_concurrency() : 0;
        for (unsigned i = 0; i < cores; ++i)
            loops_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    ;
            });
    }
    ~BusyCores()
    {
        stop_ = true;
        for (auto& t : loops_)
            t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> loops_;
};

Clock::duration spreadFor(int count)
{
    return std::max<Clock::duration>(10ms, 7us * count);
}

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// What the search socket gets under DALVO_BENCH_RMEM_MAX: the kernel caps a request there, then
// doubles it for its own bookkeeping.
void applyRmemCap(int sock)
{
    const int cap = qEnvironmentVariableIntValue("DALVO_BENCH_RMEM_MAX");
    if (cap > 0)
        setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &cap, sizeof cap);
}

// This namespace's count of datagrams dropped because a socket's receive buffer was full.
long long udpRcvbufErrors()
{
    std::FILE* f = std::fopen("/proc/net/snmp", "r");
    if (!f)
        return -1;
    char header[512], values[512];
    long long result = -1;
    while (std::fgets(header, sizeof header, f) && std::fgets(values, sizeof values, f)) {
        if (std::strncmp(header, "Udp:", 4) != 0)
            continue;
        // Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors ...
        long long in, noPorts, inErrors, out, rcvbuf;
        if (std::sscanf(values, "Udp: %lld %lld %lld %lld %lld", &in, &noPorts, &inErrors, &out,
                        &rcvbuf) == 5)
            result = rcvbuf;
        break;
    }
    std::fclose(f);
    return result;
}

void runRound(int count, int round, bool busy)
{
    const char* load = busy ? "busy " : "quiet";
    const long long rcvbufBefore = udpRcvbufErrors();
    ModuleSwarm swarm(count);
    const BusyCores cores(busy); // after the swarm's set-up: only the search runs under load
    std::thread answering([&] { swarm.answerOneSearch(spreadFor(count)); });

    AnswerCopier copier;
    platform::MessageWindow window(copier);
    auto* thread = new TThreadUdp(window.handle());
    thread->FLocalAddr = "192.0.2.1";
    thread->SendSearch();
    applyRmemCap(thread->Socket());

    // The main window's own loop; stragglers get far longer than the goal, so lost means lost.
    QEventLoop loop;
    copier.onAnswer = [&] {
        if (copier.answers.size() == count)
            loop.quit();
    };
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    loop.exec();
    thread->Stop();
    answering.join();

    QSet<QByteArray> peers;
    for (const auto& a : copier.answers)
        peers.insert(a.peer);
    const double lagMs = msBetween(swarm.lastAnswerAt.load(), copier.lastAt);
    std::printf("N=%5d %s round %d: handed over %5lld, lost %5lld, distinct senders %5lld, "
                "last answer -> last hand-over %7.2f ms, socket buffer overflows %lld, "
                "first answer -> first hand-over %.2f ms, longest pause between hand-overs %.2f ms\n",
                count, load, round, static_cast<long long>(copier.answers.size()),
                static_cast<long long>(count - copier.answers.size()),
                static_cast<long long>(peers.size()), lagMs, udpRcvbufErrors() - rcvbufBefore,
                msBetween(swarm.firstAnswerAt.load(), copier.firstAt),
                std::chrono::duration<double, std::milli>(copier.longestGap).count());
}

// The real main window and UART dialog, as the program starts them.
struct MainWindow {
    MainWindow()
    {
        MainForm = &form;
        SetupUartForm = &uart;
        form.InitForm();
        form.show();
    }
    ~MainWindow()
    {
        MainForm = nullptr;
        SetupUartForm = nullptr;
    }
    const QAbstractItemModel* list() const
    {
        return form.findChild<QTableView*>("listModule")->model();
    }

    TMainForm form;
    TSetupUartForm uart{&form};
};

// The whole path: the main window's search, its dispatch and its list.
void runWindowRound(int count, int round, bool busy)
{
    const char* load = busy ? "busy " : "quiet";
    ModuleSwarm swarm(count);
    const BusyCores cores(busy); // after the swarm's set-up: only the search runs under load
    std::thread answering([&] { swarm.answerOneSearch(spreadFor(count)); });

    MainWindow window;
    const QAbstractItemModel* list = window.list();
    Clock::time_point listedAt{};
    QEventLoop loop;
    const auto listed = [&] {
        listedAt = Clock::now();
        if (list->rowCount() == count)
            loop.quit();
    };
    QObject::connect(list, &QAbstractItemModel::modelReset, &loop, listed);
    QObject::connect(list, &QAbstractItemModel::rowsInserted, &loop, listed);
    // Stragglers get ten times the goal, so lost means lost.
    QTimer::singleShot(5s, &loop, &QEventLoop::quit);
    const auto clickAt = Clock::now();
    window.form.btnSearchClick();
    applyRmemCap(window.form.UdpThreadList.at(0).second->Socket());
    loop.exec();
    answering.join();

    std::printf("N=%5d %s window round %d: listed %5d, lost %5d, last answer -> complete list "
                "%7.2f ms, click -> complete list %7.2f ms\n",
                count, load, round, list->rowCount(), count - list->rowCount(),
                msBetween(swarm.lastAnswerAt.load(), listedAt), msBetween(clickAt, listedAt));
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Resident and peak resident memory of this process, in MiB.
std::pair<double, double> residentMiB()
{
    std::FILE* f = std::fopen("/proc/self/status", "r");
    double rss = 0, peak = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f)) {
        std::sscanf(line, "VmRSS: %lf", &rss);
        std::sscanf(line, "VmHWM: %lf", &peak);
    }
    if (f)
        std::fclose(f);
    return {rss / 1024, peak / 1024};
}

// Makes the next VmHWM count from the resident memory of now.
void resetPeakResident()
{
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

// A raw socket in the module namespace, for answers with any sender address.
int rawModuleSocket()
{
    const int ns = open(std::getenv("DALVO_MODULE_NETNS"), O_RDONLY | O_CLOEXEC);
    const int sock = ns != -1 && setns(ns, CLONE_NEWNET) == 0 ? socket(AF_INET, SOCK_RAW, IPPROTO_RAW) : -1;
    if (ns != -1)
        close(ns);
    if (sock == -1) {
        std::fprintf(stderr, "cannot make a raw socket in the module namespace\n");
        std::exit(1);
    }
    return sock;
}

// Sends `count` answers of `size` bytes to each of `targets`, taking turns, each answer from a
// sender of its own in 10.0.0.0/8 (target k's answers follow target k-1's in that range).
void floodFromSpoofedSenders(int count, int size, const std::vector<sockaddr_in>& targets,
                             int firstTarget)
{
    const int sock = rawModuleSocket();
    std::string text = "rsp_search:sn=1,mac=00-11-22-33-44-55,wcpu=2.0.0,mcpu=1.2,cap=1,";
    text.resize(static_cast<size_t>(std::max(size, 1)), 'x');
    std::vector<char> packet(sizeof(iphdr) + sizeof(udphdr) + text.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    udp->source = htons(25002);
    udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + text.size()));
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), text.data(), text.size());
    for (int i = 0; i < count; ++i) {
        for (size_t k = 0; k < targets.size(); ++k) {
            const std::uint32_t sender =
                (static_cast<std::uint32_t>(firstTarget + k) * count + i) % 0xFFFFFEu + 1;
            ip->saddr = htonl((10u << 24) | sender);
            ip->daddr = targets[k].sin_addr.s_addr;
            udp->dest = targets[k].sin_port;
            sendto(sock, packet.data(), packet.size(), 0,
                   reinterpret_cast<const sockaddr*>(&targets[k]), sizeof targets[k]);
        }
    }
    close(sock);
}

// Where each search socket of the window's search receives.
std::vector<sockaddr_in> searchSockets(const TMainForm& form)
{
    std::vector<sockaddr_in> result;
    for (const auto& entry : form.UdpThreadList) {
        sockaddr_in to{};
        socklen_t size = sizeof to;
        if (getsockname(entry.second->Socket(), reinterpret_cast<sockaddr*>(&to), &size) == 0)
            result.push_back(to);
    }
    return result;
}

// Floods every search socket at once from a few sending threads.
std::vector<std::thread> startFlood(int count, int size, const std::vector<sockaddr_in>& targets)
{
    const size_t senders = std::min<size_t>(4, targets.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < senders; ++t) {
        const size_t from = targets.size() * t / senders, to = targets.size() * (t + 1) / senders;
        threads.emplace_back([=, &targets] {
            floodFromSpoofedSenders(count, size,
                                    std::vector<sockaddr_in>(targets.begin() + from, targets.begin() + to),
                                    static_cast<int>(from));
        });
    }
    return threads;
}

// `count` answers of `size` bytes to each socket of the main window's search, which has one per
// local address (DALVO_NETNS_PC_ADDRESSES adds them). Reports the peak growth of resident memory,
// when the table and the list were full, and the longest the window's event loop went without
// running a 10 ms timer.
void runFlood(int count, int size)
{
    MainWindow window;
    window.form.btnSearchClick();
    QCoreApplication::processEvents();
    const std::vector<sockaddr_in> targets = searchSockets(window.form);
    const qsizetype full = TModuleTable::kMaxModules;
    const QAbstractItemModel* list = window.list();
    const double rssBefore = residentMiB().first;
    resetPeakResident();
    const long long rcvbufBefore = udpRcvbufErrors();

    const auto start = Clock::now();
    std::vector<std::thread> flood = startFlood(count, size, targets);
    std::atomic<Clock::time_point> sentAt{};
    std::thread watcher([&] {
        for (auto& t : flood)
            t.join();
        sentAt = Clock::now();
    });
    // Settled: the flood has been sent and the process has gone idle: every answer was handled.
    Clock::time_point tableFullAt{}, listFullAt{}, busyUntil = start, lastTick = start, sample = start;
    Clock::duration worstGap{};
    double cpuBefore = cpuSeconds();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        worstGap = std::max(worstGap, now - lastTick);
        lastTick = now;
        if (tableFullAt == Clock::time_point{} && window.form.FModules.size() >= full)
            tableFullAt = now;
        if (listFullAt == Clock::time_point{} && list->rowCount() >= full)
            listFullAt = now;
        if (now - sample >= 100ms) {
            const double cpu = cpuSeconds();
            if (cpu - cpuBefore > 0.01)
                busyUntil = now;
            cpuBefore = cpu;
            sample = now;
        }
        if (sentAt.load() != Clock::time_point{} && now - busyUntil >= 500ms)
            loop.quit();
    });
    tick.start(10ms);
    loop.exec();
    watcher.join();
    const auto [rssAfter, peak] = residentMiB();
    const auto since = [&](Clock::time_point t) {
        return t == Clock::time_point{} ? std::string("never") : std::to_string(std::lround(msBetween(start, t))) + " ms";
    };
    std::printf("flood of %d spoofed answers of %d bytes to each of %zu search sockets: %lld listed, "
                "%lld dropped by the sockets\n"
                "  sent after %s, table full after %s, list full after %s, all handled after %s\n"
                "  peak resident growth %+.0f MiB (%.0f -> peak %.0f -> %.0f MiB), longest event-loop gap %.0f ms\n",
                count, size, targets.size(), static_cast<long long>(list->rowCount()),
                udpRcvbufErrors() - rcvbufBefore, since(sentAt.load()).c_str(), since(tableFullAt).c_str(),
                since(listFullAt).c_str(), since(busyUntil).c_str(), peak - rssBefore, rssBefore, peak,
                rssAfter, std::chrono::duration<double, std::milli>(worstGap).count());
    const auto clickAt = Clock::now();
    window.form.btnSearchClick();
    const double clickMs = msBetween(clickAt, Clock::now());
    for (const auto end = Clock::now() + 1s; Clock::now() < end;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("  the next search's click took %.0f ms; a second after it: resident %.0f MiB (%+.0f MiB)\n",
                clickMs, residentMiB().first, residentMiB().first - rssBefore);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    platform::KeepFreedMemoryReturnable(); // as the program's start-up does
    QApplication app(argc, argv);
    if (!netns::haveModuleNetns()) {
        std::fprintf(stderr, "run through tests/netns-run.sh with DALVO_NETNS_MODULES=1000\n");
        return 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "flood") == 0) {
        runFlood(argc > 2 ? std::atoi(argv[2]) : 1'000'000, argc > 3 ? std::atoi(argv[3]) : 64);
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i)
        counts.push_back(std::atoi(argv[i]));
    if (counts.empty())
        counts = {1000, 10000};
    for (const bool busy : {false, true}) {
        for (int count : counts) {
            for (int r = 1; r <= rounds; ++r)
                runRound(count, r, busy);
            for (int r = 1; r <= rounds; ++r)
                runWindowRound(count, r, busy);
        }
    }
    return 0;
}
