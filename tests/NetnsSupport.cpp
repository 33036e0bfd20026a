/*
 * Runs test code or creates sockets in another Linux network namespace and caps TCP send buffers
 * for a scope. Namespace changes go through a short-lived thread that is joined before its result
 * is used, so the caller stays where it was. The environment variable naming the module namespace
 * also decides whether the buffer limit touches the system setting.
 */
#include "NetnsSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace netns {
namespace {

const char* moduleNetnsPath()
{
    return std::getenv("DALVO_MODULE_NETNS");
}

constexpr const char* kTcpWmem = "/proc/sys/net/ipv4/tcp_wmem";

bool writeFile(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    // Closing flushes the buffer, so a write the kernel refuses shows up in the stream state
    // tested next.
    out.close();
    return bool(out);
}

// setns() and unshare() move only the calling thread, so each runs on a thread of its own.
bool onOwnThread(const std::function<bool()>& enter, const std::function<void()>& fn)
{
    bool entered = false;
    std::thread([&] {
        entered = enter();
        if (entered)
            fn();
    }).join();
    return entered;
}

} // namespace

bool haveModuleNetns()
{
    return moduleNetnsPath() != nullptr;
}

int moduleNetnsSocket(int type)
{
    const char* path = moduleNetnsPath();
    if (!path)
        return -1;
    int sock = -1;
    onOwnThread(
        [path] {
            // The descriptor is needed only for setns(); the socket made afterwards keeps its
            // namespace once the thread has ended.
            const int ns = open(path, O_RDONLY | O_CLOEXEC);
            const bool ok = ns != -1 && setns(ns, CLONE_NEWNET) == 0;
            if (ns != -1)
                close(ns);
            return ok;
        },
        [&] { sock = socket(AF_INET, type | SOCK_CLOEXEC, 0); });
    return sock;
}

bool runInFreshNetns(const std::function<void()>& fn)
{
    return onOwnThread([] { return unshare(CLONE_NEWNET) == 0; }, fn);
}

bool shell(const char* command)
{
    const int status = std::system(command);
    if (status != 0)
        std::fprintf(stderr, "command failed (%d): %s\n", status, command);
    return status == 0;
}

TcpSendBufferLimit::TcpSendBufferLimit(int max)
{
    // Outside the test network this would be the machine's own setting: leave it alone.
    if (!haveModuleNetns())
        return;
    std::ifstream in(kTcpWmem);
    int low = 0, initial = 0, high = 0;
    if (!(in >> low >> initial >> high))
        return;
    // Saved in the file's own format for the destructor. With "4096 16384 4194304" and a max of
    // 8192, the line written is "4096 8192 8192".
    saved_ = std::to_string(low) + " " + std::to_string(initial) + " " + std::to_string(high);
    ok_ = writeFile(kTcpWmem, std::to_string(low) + " " + std::to_string(std::min(initial, max)) + " "
                                  + std::to_string(max));
}

TcpSendBufferLimit::~TcpSendBufferLimit()
{
    if (ok_)
        writeFile(kTcpWmem, saved_);
}

} // namespace netns
