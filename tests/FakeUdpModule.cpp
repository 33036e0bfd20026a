/*
 * Plays a module's discovery side with two UDP sockets, one bound to every local address on port
 * 25002 and one to the module's own address and answer port. The constructor opens both and starts
 * a thread that polls them; what arrives is recorded, waiters are woken, and a search request is
 * answered through the own socket. While that thread runs, the answer and the list of datagrams
 * are shared with the callers, so both are reached under the mutex. A byte in the stop pipe ends
 * the thread, which must be joined before the descriptors are closed.
 */
#include "FakeUdpModule.h"

#include "NetnsSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in ipv4(const char* addr, std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr, &a.sin_addr);
    return a;
}

QByteArray dotted(in_addr a)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

} // namespace

FakeUdpModule::FakeUdpModule(QByteArray address, QByteArray answer, std::uint16_t answerPort)
    : address_(std::move(address)), answerPort_(answerPort), answer_(std::move(answer))
{
    broadcastSock_ = openSocket("0.0.0.0", 25002);
    ownSock_ = openSocket(address_.constData(), answerPort_);
    // The thread starts only when both sockets and the pipe exist. Otherwise it stays unjoinable,
    // and the destructor just closes those descriptors that are not -1.
    ok_ = broadcastSock_ != -1 && ownSock_ != -1 && pipe(stopPipe_) == 0;
    if (ok_)
        thread_ = std::thread([this] { run(); });
}

FakeUdpModule::~FakeUdpModule()
{
    if (thread_.joinable()) {
        [[maybe_unused]] ssize_t n = write(stopPipe_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {broadcastSock_, ownSock_, stopPipe_[0], stopPipe_[1]})
        if (fd != -1)
            close(fd);
}

int FakeUdpModule::openSocket(const char* addr, std::uint16_t port)
{
    const int sock = netns::moduleNetnsSocket(SOCK_DGRAM);
    if (sock == -1)
        return -1;
    const int on = 1;
    // Must come before bind: with the default answer port, the wildcard socket and the own socket
    // both want port 25002, as do those of further fake modules.
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Makes recvmsg report the destination address, by which receiveFrom sorts out datagrams meant
    // for others.
    setsockopt(sock, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    const int buffer = 4 << 20; // hears the searches from a thousand addresses at once
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const sockaddr_in local = ipv4(addr, port);
    if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

void FakeUdpModule::setAnswer(QByteArray answer)
{
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

bool FakeUdpModule::sendTo(const QByteArray& addr, std::uint16_t port, const QByteArray& payload)
{
    const sockaddr_in to = ipv4(addr.constData(), port);
    // Going out through the own socket gives the datagram the module's address and answer port as
    // its source.
    const ssize_t n = sendto(ownSock_, payload.constData(), payload.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == payload.size();
}

QList<FakeUdpModule::Datagram> FakeUdpModule::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

bool FakeUdpModule::waitForReceived(int count, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The condition is tested before any waiting, so datagrams recorded earlier count too.
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

void FakeUdpModule::run()
{
    pollfd fds[3] = {{stopPipe_[0], POLLIN, 0}, {broadcastSock_, POLLIN, 0}, {ownSock_, POLLIN, 0}};
    // No timeout: the thread sleeps until a datagram or the stop byte comes. The pipe is tested
    // first, so datagrams still queued at the stop are left unread.
    while (poll(fds, 3, -1) >= 0 && !(fds[0].revents & POLLIN)) {
        for (int i = 1; i < 3; ++i)
            if (fds[i].revents & POLLIN)
                receiveFrom(fds[i].fd);
    }
}

void FakeUdpModule::receiveFrom(int sock)
{
    char buf[65536];
    sockaddr_in from{};
    char control[CMSG_SPACE(sizeof(in_pktinfo))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sock, &msg, 0);
    if (n < 0)
        return;

    sockaddr_in self{};
    socklen_t selfSize = sizeof self;
    getsockname(sock, reinterpret_cast<sockaddr*>(&self), &selfSize);
    Datagram d{QByteArray(buf, n), dotted(from.sin_addr), ntohs(from.sin_port), {},
               ntohs(self.sin_port)};
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
            d.destAddr = dotted(reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c))->ipi_addr);

    // The shared socket also gets unicasts meant for other addresses of the namespace.
    if (sock == broadcastSock_ && d.destAddr != "255.255.255.255" && d.destAddr != address_)
        return;
    // The answer is copied under the lock and sent after it is released, so no caller waits on the
    // mutex during a send.
    QByteArray answer;
    {
        std::lock_guard lock(mutex_);
        received_.append(d);
        if (d.payload == "req_search:")
            answer = answer_;
    }
    changed_.notify_all();
    if (!answer.isEmpty())
        sendTo(d.sourceAddr, d.sourcePort, answer);
}
