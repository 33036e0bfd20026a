// CPU use of a search left running after its answers: 4 local addresses, 10 s idle.
// Run through tests/netns-run.sh.
#include "AnswerCopier.h"
#include "FakeUdpModule.h"
#include "NetnsSupport.h"

#include "transport/ThreadUdp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// User and system time of the whole process, so the work of all the search threads is included.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!netns::haveModuleNetns()) {
        std::fprintf(stderr, "run through tests/netns-run.sh\n");
        return 2;
    }
    // Each added address gets a search thread of its own below, because GetLocalAddresses is
    // called only after this loop.
    for (const char* a : {"192.0.2.11", "192.0.2.12", "192.0.2.13"})
        if (!netns::shell(("ip addr add " + std::string(a) + "/24 dev dalvo0").c_str()))
            return 1;

    FakeUdpModule module("192.0.2.2", "rsp_search:mac=00-11-22-33-44-55");
    AnswerCopier copier;
    platform::MessageWindow window(copier);
    const QList<QByteArray> addresses = GetLocalAddresses();
    QList<TThreadUdp*> threads;
    for (const QByteArray& a : addresses) {
        auto* t = new TThreadUdp(window.handle());
        t->FLocalAddr = a;
        t->SendSearch();
        threads.append(t);
    }
    QEventLoop loop;
    // One second for the answers to arrive, so that handling them stays out of the idle figure.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();

    const double before = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // The same loop can run again: the first timer was single-shot and has already fired, so it
    // cannot end this run early.
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double used = cpuSeconds() - before;
    // For example, 0.02 s of CPU in 10 s is 0.200 % of one core.
    std::printf("%lld addresses, %lld answers; idle %.1f s: CPU %.3f s = %.3f %% of one core\n",
                static_cast<long long>(addresses.size()), static_cast<long long>(copier.answers.size()),
                wall, used, 100.0 * used / wall);
    // The threads hold the window's handle, so they are stopped before window and copier go out of
    // scope.
    for (TThreadUdp* t : threads)
        t->Stop();
    return 0;
}
