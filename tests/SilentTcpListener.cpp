/*
 * Builds a loopback port on which connection attempts hang, by listening with a backlog of zero
 * and parking its own client sockets there. The constructor starts one client after another and
 * returns at the first that does not complete within the wait, so the port is already silent when
 * a test reads it. The clients stay open for the object's life, since closing them early could let
 * a later attempt through.
 */
#include "SilentTcpListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace {

// Starts a connection to `addr`; true when the handshake completed within a short wait.
bool connectsQuickly(int fd, const sockaddr_in& addr)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        return true;
    pollfd p{fd, POLLOUT, 0};
    // A result of 0 means 100 ms passed without any event, which on loopback shows that the SYN
    // got no reply.
    return ::poll(&p, 1, 100) == 1;
}

} // namespace

SilentTcpListener::SilentTcpListener()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(listenFd_, 0) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        throw std::runtime_error("silent listener: cannot listen on 127.0.0.1");
    // The bind asked for port 0, so only getsockname() knows the port the kernel chose. It also
    // put it into `addr`, which the fillers then use as their destination.
    port_ = ntohs(addr.sin_port);
    // Fill the backlog until an attempt hangs: from then on the port is silent.
    for (int i = 0; i < 16; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Stored before the attempt, so that the socket whose connect hangs is also kept until the
        // destructor.
        fillers_.push_back(fd);
        if (!connectsQuickly(fd, addr))
            return;
    }
    throw std::runtime_error("silent listener: the backlog does not fill");
}

SilentTcpListener::~SilentTcpListener()
{
    for (int fd : fillers_)
        ::close(fd);
    ::close(listenFd_);
}
