/*
 * Runs a small TCP server on its own thread: it accepts connections, records what each receives
 * and answers line by line through a replaceable responder. Calls that act on sockets, reading or
 * pace are queued for that thread, which an eventfd wakes from its poll, and the caller waits
 * until they have run. The responder and the record are reached directly under the same mutex. A
 * connection keeps its index in several parallel vectors even after it is closed.
 */
#include "FakeTcpModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// A listening socket on `address` bound to a port named explicitly: unlike an ephemeral binding, it
// keeps its port while it is shut down and listens on it again. The port is found by a probe.
int listenOnFixedPort(const std::string& address)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = ::inet_addr(address.c_str());
        socklen_t length = sizeof addr;
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding to port 0 lets the kernel choose a free port; getsockname writes it back into
        // `addr`, which the second bind then names explicitly.
        const bool found = probe >= 0
            && ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length) == 0;
        if (probe >= 0)
            ::close(probe);
        if (!found)
            break;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::listen(fd, 16) == 0)
            return fd;
        ::close(fd); // someone took the port in between: probe again
    }
    throw std::runtime_error("fake module: cannot listen on " + address);
}

} // namespace

FakeTcpModule::FakeTcpModule(std::string name, std::string address)
    : FakeTcpModule(std::move(name), listenOnFixedPort(address))
{
}

// Takes over the listening socket, which the destructor closes.
FakeTcpModule::FakeTcpModule(std::string name, int listeningSocket)
    : name_(std::move(name)), listenFd_(listeningSocket)
{
    // Holds its own copy of the name. With the name "a", the line "x" is answered by "rsp:a:x",
    // with no line end added.
    responder_ = [n = name_](const std::string& line) { return "rsp:" + n + ":" + line; };
    sockaddr_in addr{};
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    char text[INET_ADDRSTRLEN] = {};
    address_ = ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) ? text : "";
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        throw std::runtime_error("fake module: no eventfd");
    // Started last, because the thread uses the descriptors and the responder at once.
    thread_ = std::thread(&FakeTcpModule::run, this);
}

FakeTcpModule::~FakeTcpModule()
{
    {
        std::lock_guard lock(mutex_);
        // Set before the wake-up, so that the loop finds it on its next round; without the
        // wake-up, poll could sleep for ever.
        stop_ = true;
    }
    wake();
    // The descriptors are closed only after the thread has ended, since it polls and reads them
    // until then.
    thread_.join();
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
    ::close(listenFd_);
    ::close(wakeFd_);
}

void FakeTcpModule::setResponder(Responder responder)
{
    // The thread calls the responder with this mutex held, so the old one is no longer running
    // once this returns. For the same reason a responder must not call back into methods that lock
    // it.
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeTcpModule::setCloseAfterAnswer(bool close)
{
    std::lock_guard lock(mutex_);
    closeAfterAnswer_ = close;
}

void FakeTcpModule::setListening(bool listening)
{
    onModuleThread([this, listening] {
        if (listening == listening_)
            return;
        // Shutting a listening socket down stops it listening but keeps its port bound.
        if (listening)
            ::listen(listenFd_, 16);
        else
            ::shutdown(listenFd_, SHUT_RD);
        listening_ = listening;
    });
}

void FakeTcpModule::setReading(bool reading)
{
    // While this is off the sockets are not polled: data stays in the kernel's buffers until the
    // peer's sends stall. New connections are still accepted.
    onModuleThread([this, reading] { reading_ = reading; });
}

// The pace also holds for connections already open, whereas the buffer size reaches those accepted
// later. With `bytes` 0, reads are not paced.
void FakeTcpModule::setReadPace(std::size_t bytes, std::chrono::milliseconds every)
{
    onModuleThread([this, bytes, every] {
        const int size = int(bytes);
        ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); // accepted sockets inherit it
        paceBytes_ = bytes;
        paceEvery_ = every;
    });
}

void FakeTcpModule::closeConnections()
{
    onModuleThread([this] {
        for (std::size_t i = 0; i < fds_.size(); ++i)
            closeConnection(i);
    });
}

void FakeTcpModule::sendToConnections(const std::string& bytes)
{
    // `bytes` can be captured by reference because the caller waits until the operation has run.
    onModuleThread([this, &bytes] {
        for (const int fd : fds_)
            if (fd >= 0)
                ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
}

std::vector<FakeTcpModule::Connection> FakeTcpModule::connections() const
{
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<std::size_t> FakeTcpModule::receivedSizes() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> sizes;
    for (const Connection& c : connections_)
        sizes.push_back(c.received.size());
    return sizes;
}

// Tickets tell a caller when its own operation is done: with five queued so far, the next gets
// ticket 6 and waits until six have run. An operation runs with the mutex held and must not lock
// it.
void FakeTcpModule::onModuleThread(std::function<void()> op)
{
    std::unique_lock lock(mutex_);
    ops_.push_back(std::move(op));
    const std::uint64_t ticket = ++opsQueued_;
    wake();
    opsDone_.wait(lock, [&] { return opsRun_ >= ticket; });
}

void FakeTcpModule::wake()
{
    // Several wake-ups before the thread gets to them add up in the eventfd, and a single read
    // clears them all.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void FakeTcpModule::run()
{
    std::vector<pollfd> fds;
    std::vector<std::size_t> owners; // connection index of each polled socket
    for (;;) {
        // Rebuilt on each round, since operations, new connections and closings change the set.
        // Slot 0 is the wake-up, so the sockets start at 1.
        fds.assign(1, {wakeFd_, POLLIN, 0});
        owners.assign(1, 0);
        int timeout = -1; // until the next paced read is due
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (listening_) {
                fds.push_back({listenFd_, POLLIN, 0});
                owners.push_back(0);
            }
            const auto now = Clock::now();
            for (std::size_t i = 0; reading_ && i < fds_.size(); ++i) {
                if (fds_[i] < 0)
                    continue;
                if (paceBytes_ && nextRead_[i] > now) {
                    // A socket not yet due is left out of the poll, as its waiting data would end
                    // it at once. The rest is rounded up: 0.4 ms cut to 0 would make the loop spin
                    // until the read is due.
                    const auto due = std::chrono::ceil<std::chrono::milliseconds>(nextRead_[i] - now);
                    timeout = timeout < 0 ? int(due.count()) : std::min(timeout, int(due.count()));
                    continue;
                }
                fds.push_back({fds_[i], POLLIN, 0});
                owners.push_back(i);
            }
        }
        ::poll(fds.data(), fds.size(), timeout);

        // Not held during the poll, so that other threads can queue operations while this one
        // sleeps.
        std::lock_guard lock(mutex_);
        if (fds[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t n = ::read(wakeFd_, &count, sizeof count);
            for (auto& op : ops_)
                op();
            opsRun_ += ops_.size();
            ops_.clear();
            opsDone_.notify_all();
            continue; // the sockets polled may have changed
        }
        for (std::size_t k = 1; k < fds.size(); ++k) {
            if (!fds[k].revents)
                continue;
            if (fds[k].fd == listenFd_)
                acceptOne();
            else
                readFrom(owners[k]);
        }
    }
}

// Called with the mutex held. The four vectors grow together, so that one index finds a
// connection's entry in each.
void FakeTcpModule::acceptOne()
{
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    Connection c;
    c.accepted = Clock::now();
    connections_.push_back(c);
    fds_.push_back(fd);
    pending_.emplace_back();
    nextRead_.push_back(c.accepted);
}

void FakeTcpModule::readFrom(std::size_t index)
{
    char buf[65536];
    const std::size_t most = paceBytes_ ? std::min(paceBytes_, sizeof buf) : sizeof buf;
    const ssize_t n = ::recv(fds_[index], buf, most, MSG_DONTWAIT);
    nextRead_[index] = Clock::now() + paceEvery_;
    // Zero means that the peer has closed its side; an error ends the connection in the same way.
    if (n <= 0) {
        closeConnection(index);
        return;
    }
    Connection& c = connections_[index];
    c.received.append(buf, std::size_t(n));
    c.reads.emplace_back(buf, std::size_t(n));
    // Keeps an unfinished line from one read to the next: "ab" followed by "c\n" reaches the
    // responder once, as "abc".
    std::string& line = pending_[index];
    bool answered = false;
    // Line by line with memchr: megabytes arrive here, also under the sanitizers.
    const char* const end = buf + n;
    for (const char* from = buf; from < end;) {
        const auto* lf = static_cast<const char*>(std::memchr(from, '\n', std::size_t(end - from)));
        line.append(from, lf ? lf : end);
        if (!lf)
            break;
        from = lf + 1;
        const std::string answer = responder_ ? responder_(line) : std::string();
        line.clear();
        if (!answer.empty()) {
            ::send(fds_[index], answer.data(), answer.size(), MSG_NOSIGNAL);
            answered = true;
        }
    }
    // Comes after the loop, so that all complete lines of this read are answered before the
    // connection closes.
    if (answered && closeAfterAnswer_)
        closeConnection(index);
}

void FakeTcpModule::closeConnection(std::size_t index)
{
    // A repeated call must not change the recorded time, nor close a descriptor number that may by
    // now belong to another socket.
    if (fds_[index] < 0)
        return;
    connections_[index].closed = Clock::now();
    connections_[index].open = false;
    ::close(fds_[index]);
    // The entry is marked rather than erased, which would shift the indices of later connections.
    fds_[index] = -1;
}
