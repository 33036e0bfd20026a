#include "ThreadUdp.h"

#include "Messages.h"
#include "platform/WakeEvent.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace {

constexpr char kSearchRequest[] = "req_search:";
constexpr int kSearchRequestSize = sizeof kSearchRequest - 1;

QByteArray dotted(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return QByteArray(text);
}

bool setBroadcast(int sock, int on)
{
    return setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

} // namespace

QList<QByteArray> GetLocalAddresses()
{
    QList<QByteArray> addresses;
    ifaddrs* entries = nullptr;
    if (getifaddrs(&entries) != 0)
        return addresses;
    for (const ifaddrs* e = entries; e; e = e->ifa_next) {
        if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(e->ifa_flags & IFF_UP) || (e->ifa_flags & IFF_LOOPBACK))
            continue;
        addresses.append(dotted(reinterpret_cast<const sockaddr_in*>(e->ifa_addr)->sin_addr));
    }
    freeifaddrs(entries);
    return addresses;
}

TThreadUdp::TThreadUdp(platform::WindowHandle notifyWnd)
    : FNotifyWnd(std::move(notifyWnd)), FWake(std::make_shared<platform::WakeEvent>())
{
    FThreadStarted = StartThreads();
}

// Without threads the search still goes out, nothing is received, and Stop frees the object.
bool TThreadUdp::StartThreads()
{
    try {
        FHandOverThread = std::thread([this] { HandOverLoop(); });
    } catch (const std::system_error&) {
        return false;
    }
    try {
        std::thread([this] {
            Execute();
            FReadAhead.stop();
            FHandOverThread.join();
            delete this;
        }).detach();
    } catch (const std::system_error&) {
        FReadAhead.stop();
        FHandOverThread.join();
        return false;
    }
    return true;
}

TThreadUdp::~TThreadUdp()
{
    CloseSock();
}

void TThreadUdp::CloseSock()
{
    const int sock = FSocket.exchange(-1);
    if (sock != -1)
        close(sock);
}

bool TThreadUdp::SendSearch()
{
    CloseSock();
    if (!MakeSocketAndBind())
        return false;
    const int sock = FSocket.load();
    if (!setBroadcast(sock, 1))
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(SEARCH_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    const ssize_t sent = sendto(sock, kSearchRequest, kSearchRequestSize, 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent != kSearchRequestSize)
        return false;
    return setBroadcast(sock, 0);
}

bool TThreadUdp::MakeSocketAndBind()
{
    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1)
        return false;
    FSocket.store(sock);
    FWake->signal(); // the thread waits on the event alone until it sees the socket
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    local.sin_addr.s_addr = FLocalAddr.isEmpty() ? htonl(INADDR_ANY) : inet_addr(FLocalAddr.constData());
    return bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
}

void TThreadUdp::Stop()
{
    if (!FThreadStarted) {
        delete this;
        return;
    }
    const std::shared_ptr<platform::WakeEvent> wake = FWake;
    FReadAhead.stop(); // answers not yet handed over are dropped, as if still in the socket
    FTerminated.store(true);
    wake->signal();
}

void TThreadUdp::Execute()
{
    while (!FTerminated.load()) {
        const int sock = FSocket.load();
        if (FWake->waitReadable(sock) != platform::WakeEvent::WaitResult::Ready)
            continue;
        DatagramQueue::Datagram d;
        if (Receive(sock, d))
            FReadAhead.push(std::move(d));
    }
}

bool TThreadUdp::Receive(int sock, DatagramQueue::Datagram& d)
{
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    char buf[kMaxDatagram];
    // MSG_TRUNC reports a longer datagram's real size, so it can be dropped whole.
    const ssize_t n = recvfrom(sock, buf, sizeof buf, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&peer), &peerSize);
    if (n <= 0 || n > kMaxDatagram)
        return false;
    inet_ntop(AF_INET, &peer.sin_addr, d.peer, sizeof d.peer);
    d.payload = QByteArray(buf, n);
    return true;
}

void TThreadUdp::HandOverLoop()
{
    DatagramQueue::Datagram d;
    while (FReadAhead.pop(d) && !FTerminated.load()) {
        std::memcpy(FPeerAddr, d.peer, sizeof FPeerAddr);
        std::memcpy(FRecvBuf, d.payload.constData(), d.payload.size());
        FRecvBuf[d.payload.size()] = '\0';
        FNotifyWnd.send(WM_RECV_DATA, reinterpret_cast<quintptr>(FPeerAddr),
                        reinterpret_cast<qintptr>(FRecvBuf));
    }
}
