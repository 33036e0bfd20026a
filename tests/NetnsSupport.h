#pragma once

#include <functional>
#include <string>

// Helpers for tests that run under netns-run.sh. The test itself runs on the PC side; the fake
// modules' sockets live in the module namespace that the script names in DALVO_MODULE_NETNS.
namespace netns {

// True when the module namespace is there (the test runs under netns-run.sh).
bool haveModuleNetns();

// A socket of `type` (SOCK_DGRAM, SOCK_STREAM) made inside the module namespace, where it stays
// for its whole life; -1 on failure.
int moduleNetnsSocket(int type);

// Runs `fn` on a thread of its own inside a fresh, empty network namespace (only a down lo);
// child processes that `fn` starts, such as `ip`, act in it too. False when it cannot be made.
bool runInFreshNetns(const std::function<void()>& fn);

// Runs a shell command (for `ip`), returning true when it exits with 0.
bool shell(const char* command);

// Caps the test network's TCP send buffers (net.ipv4.tcp_wmem) at `max` bytes for the scope, for
// sockets made meanwhile. Only under netns-run.sh, where the test is the namespace's root; ok()
// tells whether it took effect.
class TcpSendBufferLimit {
public:
    explicit TcpSendBufferLimit(int max);
    ~TcpSendBufferLimit();
    TcpSendBufferLimit(const TcpSendBufferLimit&) = delete;
    TcpSendBufferLimit& operator=(const TcpSendBufferLimit&) = delete;
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

} // namespace netns
