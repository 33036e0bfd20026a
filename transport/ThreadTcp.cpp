#include "ThreadTcp.h"

#include "Messages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

using namespace std::chrono_literals;

constexpr auto kIdleWait = 100ms;
constexpr auto kConnectedWait = 10ms;
constexpr auto kConnectTimeout = 500ms;
constexpr auto kRecvWait = 2ms;
// A module that takes no byte of a send for this long will not take the rest.
constexpr auto kSendStall = 500ms;
constexpr int kRecvMax = 4096;

} // namespace

TThreadTcp::TThreadTcp(platform::WindowHandle notifyWnd)
    : FNotifyWnd(std::move(notifyWnd)), FWakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FWorkFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    FThread = std::thread(&TThreadTcp::Execute, this);
}

TThreadTcp::~TThreadTcp()
{
    FStop.set();
    if (FWakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(FWakeFd, &one, sizeof one);
    }
    FThread.join();
    CloseSock();
    if (FWakeFd >= 0)
        ::close(FWakeFd);
    if (FWorkFd >= 0)
        ::close(FWorkFd);
}

void TThreadTcp::SignalWork()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(FWorkFd, &one, sizeof one);
}

bool TThreadTcp::QueueEmpty()
{
    std::lock_guard lock(FLock);
    return FSendQueue.isEmpty();
}

// Connected with nothing to send: sleeps until the module sends or closes, a request or a text
// comes, or a stop. Polling every 10 ms would find nothing sooner and costs CPU all the while.
void TThreadTcp::WaitConnected()
{
    pollfd fds[3] = {{FSocket, POLLIN, 0}, {FWorkFd, POLLIN, 0}, {FWakeFd, POLLIN, 0}};
    ::poll(fds, 3, -1);
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(FWorkFd, &count, sizeof count);
}

void TThreadTcp::RequestClose()
{
    FEvents[EV_IDLE].wait();
    std::lock_guard lock(FLock);
    FSendQueue.clear();
    FEvents[EV_CONNECT].reset();
    FEvents[EV_CLOSE].set();
    SignalWork();
}

void TThreadTcp::RequestConnect()
{
    FEvents[EV_IDLE].wait();
    std::lock_guard lock(FLock);
    FEvents[EV_CONNECT].set();
    SignalWork();
}

void TThreadTcp::QueueCommand(const QByteArray& text)
{
    std::lock_guard lock(FLock);
    FSendQueue.append(text);
    SignalWork();
}

void TThreadTcp::Execute()
{
    auto waitTime = std::chrono::milliseconds(kIdleWait);
    for (;;) {
        // Only wakes: a request taken outside FLock would let a whole command slip in before the
        // gate closes and leave its close behind, to be carried out after its connect.
        if (FState == tcsConnected && FSocket >= 0 && FWorkFd >= 0 && QueueEmpty())
            WaitConnected();
        else
            platform::waitForAnySet({&FEvents[EV_CONNECT], &FEvents[EV_CLOSE], &FStop}, waitTime);
        if (FStop.isSet())
            break;
        const TPass pass = BeginPass();
        bool received = false;
        if (pass.close) {
            CloseSock();
            FState = tcsClosed;
            waitTime = kIdleWait;
        }
        if (pass.connect) {
            waitTime = kIdleWait;
            if (Connect(pass.host, pass.port)) {
                FState = tcsConnected;
                waitTime = kConnectedWait;
            }
        }
        if (!pass.close && !pass.connect)
            received = Poll(pass, waitTime);
        FEvents[EV_IDLE].set();
        // Nobody will handle a hand-over once the owner is stopping us.
        if (received && !FStop.isSet())
            FNotifyWnd.send(WM_RECV_DATA, reinterpret_cast<quintptr>(pass.host.constData()),
                            reinterpret_cast<qintptr>(FRecvBuf));
    }
}

TThreadTcp::TPass TThreadTcp::BeginPass()
{
    TPass pass;
    std::lock_guard lock(FLock);
    FEvents[EV_IDLE].reset();
    pass.connect = FEvents[EV_CONNECT].tryTake();
    pass.close = FEvents[EV_CLOSE].tryTake();
    pass.host = FHost;
    pass.port = FPort;
    return pass;
}

// Returns whether a text waits in FRecvBuf for the hand-over.
bool TThreadTcp::Poll(const TPass& pass, std::chrono::milliseconds& waitTime)
{
    if (FState == tcsLost) {
        waitTime = kIdleWait;
        if (!Connect(pass.host, pass.port))
            return false;
        FState = tcsConnected;
        waitTime = kConnectedWait;
    }
    if (FState != tcsConnected)
        return false;
    bool received = false;
    if (!SendQueued() || !RecvData(received)) {
        CloseSock();
        FState = tcsLost;
    }
    return received;
}

bool TThreadTcp::Connect(const QByteArray& host, std::int32_t port)
{
    CloseSock();
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (FSocket < 0)
        return false;
    ::fcntl(FSocket, F_SETFL, ::fcntl(FSocket, F_GETFL) | O_NONBLOCK);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port & 0xFFFF));
    peer.sin_addr.s_addr = ::inet_addr(host.constData());
    if (::connect(FSocket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
        return true;
    int error = 0;
    socklen_t length = sizeof error;
    if (errno != EINPROGRESS || !WaitSocket(POLLOUT, kConnectTimeout)
        || ::getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        CloseSock();
        return false;
    }
    return true;
}

bool TThreadTcp::SendQueued()
{
    QByteArray staged;
    {
        std::lock_guard lock(FLock);
        for (const QByteArray& text : FSendQueue) {
            staged += text;
            if (!staged.endsWith('\n'))
                staged += '\n';
        }
        FSendQueue.clear(); // a failed send is not repeated after the reconnect
    }
    return SendAll(staged);
}

// Also sends when `bytes` is empty: that puts nothing on the wire but fails on a broken connection.
bool TThreadTcp::SendAll(const QByteArray& bytes)
{
    qsizetype sent = 0;
    for (;;) {
        const ssize_t n = ::send(FSocket, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
        if (sent == bytes.size())
            return true;
        if (!WaitSocket(POLLOUT, kSendStall))
            return false;
    }
}

bool TThreadTcp::RecvData(bool& received)
{
    received = false;
    if (!WaitSocket(POLLIN, kRecvWait))
        return true;
    const ssize_t n = ::recv(FSocket, FRecvBuf, kRecvMax, 0);
    if (n <= 0) {
        CloseSock();
        return false;
    }
    FRecvBuf[n] = '\0';
    received = true;
    return true;
}

void TThreadTcp::CloseSock()
{
    if (FSocket >= 0)
        ::close(FSocket);
    FSocket = -1;
}

bool TThreadTcp::WaitSocket(short events, std::chrono::milliseconds timeout)
{
    pollfd fds[2] = {{FSocket, events, 0}, {FWakeFd, POLLIN, 0}};
    if (::poll(fds, 2, int(timeout.count())) <= 0 || fds[1].revents != 0)
        return false;
    // As select does, count an error or hang-up as ready: the next call reports it.
    return (fds[0].revents & (events | POLLERR | POLLHUP)) != 0;
}
