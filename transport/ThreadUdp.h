#pragma once

#include "DatagramQueue.h"

#include "platform/WindowHandle.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <memory>
#include <thread>

namespace platform {
class WakeEvent;
}

// Dotted IPv4 addresses of every interface entry that is up and not loopback, in the system's
// order, an address carried by two entries twice. Empty when the system cannot list them.
QList<QByteArray> GetLocalAddresses();

// The discovery thread of one search from one local address. It hands every answer datagram to
// the window with WM_RECV_DATA (sender's dotted address, NUL-terminated payload) until Stop; then
// it closes its socket and deletes itself on its own thread, so the owner never frees it.
class TThreadUdp final {
public:
    static constexpr int kMaxDatagram = 1024;
    // Answers read from the socket while earlier ones wait for the window.
    static constexpr std::size_t kMaxReadAhead = 4096;

    // Create: the thread runs, without a socket, from here on.
    explicit TThreadUdp(platform::WindowHandle notifyWnd);
    TThreadUdp(const TThreadUdp&) = delete;
    TThreadUdp& operator=(const TThreadUdp&) = delete;

    // Main thread, once: broadcasts "req_search:" from FLocalAddr (any address when empty).
    // True only when every step succeeded; a socket once made stays with the thread regardless.
    bool SendSearch();

    // Main thread: returns at once. The object may be gone right after; never touch it again.
    void Stop();

    // The search socket, -1 for none; for checks made before Stop.
    int Socket() const { return FSocket.load(); }

    // Written by the caller before SendSearch.
    QByteArray FLocalAddr;

private:
    ~TThreadUdp();
    bool StartThreads();
    void Execute();
    void HandOverLoop();
    void CloseSock();
    bool MakeSocketAndBind();
    bool Receive(int sock, DatagramQueue::Datagram& d);

    platform::WindowHandle FNotifyWnd;
    std::atomic<int> FSocket{-1};
    std::atomic<bool> FTerminated{false};
    bool FThreadStarted = false;
    // Shared so that Stop can still signal it while the thread deletes the object.
    std::shared_ptr<platform::WakeEvent> FWake;
    DatagramQueue FReadAhead{kMaxReadAhead};
    // Hands over what Execute reads, so reading goes on while the window is busy.
    std::thread FHandOverThread;
    char FPeerAddr[16] = {};
    char FRecvBuf[4097] = {};
};
