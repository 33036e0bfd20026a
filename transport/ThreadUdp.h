#pragma once

#include "DatagramQueue.h"

#include "platform/WindowHandle.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Dotted IPv4 addresses of every interface entry that is up and not loopback, in the system's
// order, an address carried by two entries twice. Empty when the system cannot list them.
QList<QByteArray> GetLocalAddresses();

// The discovery thread of one search from one local address. It hands every answer datagram to
// the window with WM_RECV_DATA (sender's dotted address, NUL-terminated payload) until Stop; then
// it closes its socket and deletes itself on its own thread, so the owner never frees it. All
// answers read while the window was busy go over in one hand-over, dispatched there one by one.
class TThreadUdp final {
public:
    static constexpr int kMaxDatagram = 1024;
    // Memory for answers read from the sockets while earlier ones wait for the window, shared by
    // every discovery thread whatever the number of addresses: 16,000 datagrams of the largest
    // size, far more of the usual ~100 bytes.
    static constexpr std::size_t kReadAheadBytes = std::size_t{16} << 20;
    // Asked of the kernel for the socket, so it holds a burst while the reader waits for a core;
    // the kernel caps the request at net.core.rmem_max (and then doubles it).
    static constexpr int kSocketReceiveBuffer = 8 << 20;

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

    // The read-ahead budget of all discovery threads, those of a stopped search included until
    // their hand-over in progress ends.
    static ReadAheadBudget& ReadAhead();

    // Written by the caller before SendSearch.
    QByteArray FLocalAddr;

private:
    ~TThreadUdp();
    bool StartThreads();
    struct ReceiveArea;
    void Execute();
    int WaitForSocket();
    void ReceiveWaiting(int sock, ReceiveArea& area, DatagramQueue::Batch& batch);
    void HandOverLoop();
    void CloseSock();
    bool MakeSocketAndBind();

    platform::WindowHandle FNotifyWnd;
    std::atomic<int> FSocket{-1};
    std::atomic<bool> FTerminated{false};
    bool FThreadStarted = false;
    // Wakes a thread that has no socket yet; Stop sets FTerminated under it.
    std::mutex FStateMutex;
    std::condition_variable FStateChanged;
    DatagramQueue FReadAhead{ReadAhead()};
    // Hands over what Execute reads, so reading goes on while the window is busy.
    std::thread FHandOverThread;
};
