#pragma once

#include "platform/Event.h"
#include "platform/WakeEvent.h"
#include "platform/WindowHandle.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// The one command connection, to one module at a time. The main thread asks for a close, writes the
// target under FLock, asks for a connect and queues the request; the thread carries these out in
// that order, sends, polls for answers and hands each received text to FNotifyWnd by WM_RECV_REPLY.
class TThreadTcp {
public:
    // Seams through which tests order the two threads; empty in the program.
    struct TTestHooks {
        // Command thread: a request, a text or a stop brings the next pass on; it has not begun.
        std::function<void()> woken;
        // Requesting thread: a request got past the gate and has not yet taken FLock.
        std::function<void()> gatePassed;
        // Command thread: just before each send call, with the number of bytes it offers.
        std::function<void(qsizetype)> sending;
    };

    explicit TThreadTcp(platform::WindowHandle notifyWnd, TTestHooks hooks = {});
    // Stops and joins. A hand-over in progress returns only once the window is closed or handles
    // it, so close the window first when destroying this on the window's own thread.
    ~TThreadTcp();
    TThreadTcp(const TThreadTcp&) = delete;
    TThreadTcp& operator=(const TThreadTcp&) = delete;

    // Drops the texts still queued and asks for the connection to be closed.
    void RequestClose();
    // Asks for a connection to the target written since the last RequestClose.
    void RequestConnect();
    void QueueCommand(const QByteArray& text);

    // The target, written by the main thread holding FLock, after RequestClose and before
    // RequestConnect. FHost is a dotted IPv4 address; only the low 16 bits of FPort count.
    std::mutex FLock;
    QByteArray FHost;
    std::int32_t FPort = 0;

private:
    enum TTcpState : int { tcsConnected = 2, tcsClosed = 4, tcsLost = 5 };
    enum { EV_CONNECT = 0, EV_CLOSE = 1, EV_IDLE = 2 };

    struct TPass {
        bool connect = false;
        bool close = false;
        QByteArray host;
        std::int32_t port = 0;
    };

    void Execute();
    void WaitForPass(std::chrono::milliseconds waitTime);
    // No text, request or stop waits for a pass.
    bool NothingWaits();
    // The requests' wait for the gate; a send still going on gives up meanwhile.
    void PassGate();
    TPass BeginPass();
    bool Poll(const TPass& pass, std::chrono::milliseconds& waitTime);

    bool Connect(const QByteArray& host, std::int32_t port);
    bool SendQueued();
    bool SendAll(const QByteArray& bytes);
    bool RecvData(bool& received);
    void CloseSock();
    // Waits for FSocket to be ready until `end`, a stop, or with `yieldToRequests` a request
    // that waits at the gate; true only when FSocket became ready.
    bool WaitSocket(platform::WakeEvent::Readiness readiness,
                    std::chrono::steady_clock::time_point end, bool yieldToRequests = false);

    const TTestHooks FHooks;
    platform::WindowHandle FNotifyWnd;
    int FSocket = -1;
    int FState = tcsClosed;
    QList<QByteArray> FSendQueue;
    char FRecvBuf[4097] = {};
    std::array<platform::Event, 3> FEvents{platform::Event(platform::Event::Reset::Auto),
                                           platform::Event(platform::Event::Reset::Auto),
                                           platform::Event(platform::Event::Reset::Manual, true)};
    platform::Event FStop{platform::Event::Reset::Manual};
    // Set while a request waits at the gate: a send still going on is for the connection that the
    // request ends, so it gives up rather than hold the caller.
    std::atomic<bool> FRequestWaiting{false};
    // Signalled by a stop, a request and a text, so that no wait on the socket outlasts them.
    platform::WakeEvent FWake;
    std::thread FThread;
};
