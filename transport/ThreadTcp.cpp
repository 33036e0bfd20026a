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
using Clock = std::chrono::steady_clock;

constexpr auto kIdleWait = 100ms;
constexpr auto kConnectedWait = 10ms;
constexpr auto kConnectTimeout = 500ms;
constexpr auto kRecvWait = 2ms;
// A send that a module has not taken whole by then fails, so no pass holds a request up longer.
constexpr auto kSendLimit = 500ms;
constexpr int kRecvMax = 4096;

} // namespace

TThreadTcp::TThreadTcp(platform::WindowHandle notifyWnd, TTestHooks hooks)
    : FHooks(std::move(hooks)), FNotifyWnd(std::move(notifyWnd))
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

void TThreadTcp::PassGate()
{
    FRequestWaiting = true;
    FWake.signal();
    FEvents[EV_IDLE].wait();
    if (FHooks.gatePassed)
        FHooks.gatePassed();
}

void TThreadTcp::RequestClose()
{
    PassGate();
    std::lock_guard lock(FLock);
    FSendQueue.clear();
    FEvents[EV_CONNECT].reset();
    FEvents[EV_CLOSE].set();
    FRequestWaiting = false;
    FWake.signal();
}

void TThreadTcp::RequestConnect()
{
    PassGate();
    std::lock_guard lock(FLock);
    FEvents[EV_CONNECT].set();
    FRequestWaiting = false;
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
        WaitForPass(waitTime);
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
            FNotifyWnd.send(WM_RECV_REPLY, reinterpret_cast<quintptr>(pass.host.constData()),
                            reinterpret_cast<qintptr>(FRecvBuf));
    }
}

// Connected, the next pass starts at once while a text or a request waits; otherwise the thread
// sleeps until the module sends or closes, a request or a text comes, or a stop, as polling every
// 10 ms would find nothing sooner. Not connected, it waits for a request at most `waitTime`.
void TThreadTcp::WaitForPass(std::chrono::milliseconds waitTime)
{
    bool woken;
    if (FState == tcsConnected && FSocket >= 0) {
        // Texts and requests are set under FLock before FWake is signalled: one set after this
        // test still ends the sleep.
        woken = !NothingWaits()
                || FWake.waitSocket(FSocket, platform::WakeEvent::Readiness::Read)
                       == platform::WakeEvent::WaitResult::Woken;
    } else {
        // Only wakes: a request taken outside FLock would let a whole command slip in before the
        // gate closes and leave its close behind, to be carried out after its connect.
        woken = platform::waitForAnySet({&FEvents[EV_CONNECT], &FEvents[EV_CLOSE], &FStop}, waitTime)
                != platform::kWaitTimeout;
    }
    if (woken && FHooks.woken)
        FHooks.woken();
}

bool TThreadTcp::NothingWaits()
{
    std::lock_guard lock(FLock);
    return FSendQueue.isEmpty() && !FEvents[EV_CONNECT].isSet() && !FEvents[EV_CLOSE].isSet()
           && !FStop.isSet();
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
    if (errno != EINPROGRESS
        || !WaitSocket(platform::WakeEvent::Readiness::Write, Clock::now() + kConnectTimeout)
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
    const auto end = Clock::now() + kSendLimit;
    qsizetype sent = 0;
    for (;;) {
        if (FHooks.sending)
            FHooks.sending(bytes.size() - sent);
        const ssize_t n = ::send(FSocket, bytes.constData() + sent, size_t(bytes.size() - sent),
                                 MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (n > 0)
            sent += n;
        if (sent == bytes.size())
            return true;
        if (!WaitSocket(platform::WakeEvent::Readiness::Write, end, true))
            return false;
    }
}

bool TThreadTcp::RecvData(bool& received)
{
    received = false;
    if (!WaitSocket(platform::WakeEvent::Readiness::Read, Clock::now() + kRecvWait))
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

bool TThreadTcp::WaitSocket(platform::WakeEvent::Readiness readiness, Clock::time_point end,
                            bool yieldToRequests)
{
    using namespace std::chrono;
    using Result = platform::WakeEvent::WaitResult;
    for (;;) {
        const auto left = std::max(ceil<milliseconds>(end - Clock::now()), milliseconds(0));
        const Result result = FWake.waitSocket(FSocket, readiness, left);
        // A text queued meanwhile also wakes us and changes nothing.
        if (result != Result::Woken)
            return result == Result::Ready;
        if (FStop.isSet() || (yieldToRequests && FRequestWaiting))
            return false;
    }
}
