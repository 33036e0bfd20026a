// A burst of answers to one search: N fake modules, each on its own address, answer within
// about 10 ms (70 ms for 10,000). Reports how many answers were handed over and how long after
// the last answer the last hand-over came; then the same through the real main window, until all
// are listed. Each size runs quiet and then with one busy loop per core, as a compile on the
// operator's PC would load it. Run through tests/netns-run.sh with DALVO_NETNS_MODULES >= N:
//   UdpBurstBench [ROUNDS] [N...]
#include "AnswerCopier.h"
#include "NetnsSupport.h"

#include "client/FormMain.h"
#include "client/FormSetupUart.h"
#include "transport/ThreadUdp.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>
#include <QEventLoop>
#include <QSet>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// The whole path: the main window's search, its dispatch and its list.
void runWindowRound(int count, int round, bool busy)
{
    const char* load = busy ? "busy " : "quiet";
    ModuleSwarm swarm(count);
    const BusyCores cores(busy); // after the swarm's set-up: only the search runs under load
    std::thread answering([&] { swarm.answerOneSearch(spreadFor(count)); });

    TMainForm form;
    TSetupUartForm uart(&form);
    MainForm = &form;
    SetupUartForm = &uart;
    form.InitForm();
    form.show();
    const QAbstractItemModel* list = form.findChild<QTableView*>("listModule")->model();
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
    form.btnSearchClick();
    loop.exec();
    answering.join();
    MainForm = nullptr;
    SetupUartForm = nullptr;

    std::printf("N=%5d %s window round %d: listed %5d, lost %5d, last answer -> complete list "
                "%7.2f ms, click -> complete list %7.2f ms\n",
                count, load, round, list->rowCount(), count - list->rowCount(),
                msBetween(swarm.lastAnswerAt.load(), listedAt), msBetween(clickAt, listedAt));
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (!netns::haveModuleNetns()) {
        std::fprintf(stderr, "run through tests/netns-run.sh with DALVO_NETNS_MODULES=1000\n");
        return 2;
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
