#include "ThreadUdp.h"

#include "Messages.h"
#include "platform/FileLimit.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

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

TThreadUdp::TThreadUdp(platform::WindowHandle notifyWnd) : FNotifyWnd(std::move(notifyWnd))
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
            { std::lock_guard lock(FStateMutex); } // Stop has let go of the object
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
    if (sock == -1)
        return;
    shutdown(sock, SHUT_RDWR); // a reader still waiting on it wakes and picks up the next one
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
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock == -1)
        return false;
    // A search from many addresses must not take the descriptors that the rest of the program needs.
    if (!platform::LeavesDescriptorReserve(sock)) {
        close(sock);
        return false;
    }
    const int size = kSocketReceiveBuffer;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); // a smaller one still works
    {
        std::lock_guard lock(FStateMutex);
        FSocket.store(sock);
    }
    FStateChanged.notify_all();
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
    FReadAhead.stop(); // answers not yet handed over are dropped, as if still in the socket,
                       // and their bytes go back to the budget at once
    const int sock = FSocket.load();
    if (sock != -1)
        shutdown(sock, SHUT_RDWR); // ends the reader's wait; the thread closes the socket itself
    // The thread frees the object once it sees the request, but not before this lock is let go.
    std::lock_guard lock(FStateMutex);
    FTerminated.store(true);
    FStateChanged.notify_all();
}

// Datagrams taken from the socket per call, with their senders.
struct TThreadUdp::ReceiveArea {
    static constexpr unsigned kCount = 32;
    char buffers[kCount][kMaxDatagram];
    sockaddr_in peers[kCount];
    iovec iov[kCount];
    mmsghdr msgs[kCount];

    int receive(int sock)
    {
        for (unsigned i = 0; i < kCount; ++i) {
            iov[i] = {buffers[i], kMaxDatagram};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &peers[i];
            msgs[i].msg_hdr.msg_namelen = sizeof peers[i];
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
        }
        // MSG_TRUNC reports a longer datagram's real size, so it can be dropped whole.
        return recvmmsg(sock, msgs, kCount, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    }
};

void TThreadUdp::Execute()
{
    const auto area = std::make_unique<ReceiveArea>();
    DatagramQueue::Batch batch;
    while (!FTerminated.load()) {
        const int sock = WaitForSocket();
        pollfd p{sock, POLLIN, 0};
        if (sock != -1 && poll(&p, 1, -1) == 1)
            ReceiveWaiting(sock, *area, batch);
    }
}

// The search socket once SendSearch has made one; -1 once stopped.
int TThreadUdp::WaitForSocket()
{
    std::unique_lock lock(FStateMutex);
    FStateChanged.wait(lock, [&] { return FTerminated.load() || FSocket.load() != -1; });
    return FTerminated.load() ? -1 : FSocket.load();
}

// Takes every datagram that waits in the socket and queues each call's share for the hand-over
// at once, so the window starts on a burst while the rest is read.
void TThreadUdp::ReceiveWaiting(int sock, ReceiveArea& area, DatagramQueue::Batch& batch)
{
    for (;;) {
        const int n = area.receive(sock);
        if (n <= 0)
            return;
        for (int i = 0; i < n; ++i) {
            const unsigned size = area.msgs[i].msg_len;
            if (size == 0 || size > kMaxDatagram)
                continue;
            char peer[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &area.peers[i].sin_addr, peer, sizeof peer);
            batch.append(peer, area.buffers[i], size);
        }
        if (!batch.empty() && !FReadAhead.push(batch))
            return;
        if (n < static_cast<int>(ReceiveArea::kCount) || FTerminated.load())
            return;
    }
}

ReadAheadBudget& TThreadUdp::ReadAhead()
{
    static auto* const budget = new ReadAheadBudget(kReadAheadBytes); // outlives threads left at exit
    return *budget;
}

void TThreadUdp::HandOverLoop()
{
    DatagramQueue::Batches taken;
    while (FReadAhead.takeAll(taken)) {
        // Made afresh each time: the budget counts them only while their batch is held.
        std::vector<platform::MessageParams> params;
        std::size_t count = 0;
        for (const DatagramQueue::Batch& batch : taken)
            count += batch.count();
        params.reserve(count);
        for (const DatagramQueue::Batch& batch : taken)
            for (std::size_t i = 0; i < batch.count(); ++i)
                params.push_back({reinterpret_cast<quintptr>(batch.peer(i)),
                                  reinterpret_cast<qintptr>(batch.text(i))});
        FNotifyWnd.sendEach(WM_RECV_DATA, params, &FTerminated);
        FReadAhead.done(taken);
    }
}
