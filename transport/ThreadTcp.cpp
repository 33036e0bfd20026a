#include "ThreadTcp.h"

#include "Messages.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

TThreadTcp::TThreadTcp(platform::WindowHandle notifyWnd) : FNotifyWnd(std::move(notifyWnd))
{
    FThread = std::thread(&TThreadTcp::Execute, this);
}

TThreadTcp::~TThreadTcp()
{
    FStop.set();
    FWake.signal();
    FThread.join();
    CloseSock();
}

bool TThreadTcp::QueueEmpty()
{
    std::lock_guard lock(FLock);
    return FSendQueue.isEmpty();
}



void TThreadTcp::RequestClose()
{
    FEvents[EV_IDLE].wait();
    std::lock_guard lock(FLock);
    FSendQueue.clear();
    FEvents[EV_CONNECT].reset();
    FEvents[EV_CLOSE].set();
    FWake.signal();
}

void TThreadTcp::RequestConnect()
{
    FEvents[EV_IDLE].wait();
    std::lock_guard lock(FLock);
    FEvents[EV_CONNECT].set();
    FWake.signal();
}

void TThreadTcp::QueueCommand(const QByteArray& text)
{
    std::lock_guard lock(FLock);
    FSendQueue.append(text);
    FWake.signal();
}

void TThreadTcp::Execute()
{
    auto waitTime = std::chrono::milliseconds(kIdleWait);
    for (;;) {
        // Only wakes: a request taken outside FLock would let a whole command slip in before the
        // gate closes and leave its close behind, to be carried out after its connect.
        // Connected with nothing to send, the thread sleeps until the module sends or closes, a
        // request or a text comes, or a stop: polling every 10 ms would find nothing sooner.
        if (FState == tcsConnected && FSocket >= 0 && QueueEmpty() && !FStop.isSet())
            FWake.waitSocket(FSocket, platform::WakeEvent::Readiness::Read);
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
    if (errno != EINPROGRESS || !WaitSocket(platform::WakeEvent::Readiness::Write, kConnectTimeout)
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
        if (!WaitSocket(platform::WakeEvent::Readiness::Write, kSendStall))
            return false;
    }
}

bool TThreadTcp::RecvData(bool& received)
{
    received = false;
    if (!WaitSocket(platform::WakeEvent::Readiness::Read, kRecvWait))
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

bool TThreadTcp::WaitSocket(platform::WakeEvent::Readiness readiness,
                            std::chrono::milliseconds timeout)
{
    using namespace std::chrono;
    using Result = platform::WakeEvent::WaitResult;
    const auto end = steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::max(ceil<milliseconds>(end - steady_clock::now()), milliseconds(0));
        const Result result = FWake.waitSocket(FSocket, readiness, left);
        // A text queued meanwhile also wakes us; only a stop ends the wait early.
        if (result != Result::Woken)
            return result == Result::Ready;
        if (FStop.isSet())
            return false;
    }
}
