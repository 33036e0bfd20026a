#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// A module's discovery side in the module namespace: it hears broadcasts to UDP 25002 and
// datagrams sent to its own address, records each, and answers every "req_search:" from its
// own address and answer port to the sender.
class FakeUdpModule {
public:
    struct Datagram {
        QByteArray payload;
        QByteArray sourceAddr;
        std::uint16_t sourcePort = 0;
        QByteArray destAddr; // the IP header's destination, e.g. "255.255.255.255"
        std::uint16_t destPort = 0;
    };

    // Starts on `address` (one of the module namespace's, e.g. "192.0.2.2"); an empty answer
    // answers nothing. ok() tells whether the sockets could be made.
    explicit FakeUdpModule(QByteArray address, QByteArray answer = {},
                           std::uint16_t answerPort = 25002);
    ~FakeUdpModule();
    FakeUdpModule(const FakeUdpModule&) = delete;
    FakeUdpModule& operator=(const FakeUdpModule&) = delete;

    bool ok() const { return ok_; }
    void setAnswer(QByteArray answer);

    // Sends any payload from the module's address and answer port.
    bool sendTo(const QByteArray& addr, std::uint16_t port, const QByteArray& payload);

    QList<Datagram> received() const;
    // Waits until at least `count` datagrams were recorded; false after `limit`.
    bool waitForReceived(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    int openSocket(const char* addr, std::uint16_t port);
    void run();
    void receiveFrom(int sock);

    QByteArray address_;
    std::uint16_t answerPort_;
    int broadcastSock_ = -1; // 0.0.0.0:25002, shared by every fake module
    int ownSock_ = -1;       // address:answerPort
    int stopPipe_[2] = {-1, -1};
    bool ok_ = false;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QByteArray answer_;
    QList<Datagram> received_;
    std::thread thread_;
};
