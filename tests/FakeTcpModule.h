#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A module's command port on a loopback address (ephemeral port), served on a thread of its own. It
// records every byte each accepted connection brought and answers each received line.
class FakeTcpModule {
public:
    using Clock = std::chrono::steady_clock;

    struct Connection {
        std::string received;           // every byte, in order
        std::vector<std::string> reads; // the bytes of each receive
        Clock::time_point accepted;
        Clock::time_point closed; // by either side; meaningful once !open
        bool open = true;
    };

    // The answer to one received line (without its line feed); empty sends nothing.
    using Responder = std::function<std::string(const std::string& line)>;

    // Answers "rsp:<name>:<line>" to every line unless told otherwise. `address` is one of
    // 127.0.0.0/8, so that tests with two modules tell them apart by address as well as by port.
    explicit FakeTcpModule(std::string name = "module", std::string address = "127.0.0.1");
    // Serves on a socket already bound and listening, e.g. one in the test network's module side.
    FakeTcpModule(std::string name, int listeningSocket);
    ~FakeTcpModule();
    FakeTcpModule(const FakeTcpModule&) = delete;
    FakeTcpModule& operator=(const FakeTcpModule&) = delete;

    quint16 port() const { return port_; }
    const std::string& name() const { return name_; }
    const std::string& address() const { return address_; }

    void setResponder(Responder responder);
    void setCloseAfterAnswer(bool close);
    // Off: the port stays ours but connection attempts are refused. Takes effect before it returns.
    void setListening(bool listening);
    // Off: bytes pile up in the kernel's buffers until reading is switched on again.
    void setReading(bool reading);
    // A slow module: connections accepted from now on get a receive buffer of about `bytes` and
    // are read at most `bytes` per `every`.
    void setReadPace(std::size_t bytes, std::chrono::milliseconds every);
    void closeConnections();
    // Sends `bytes` unasked on every open connection, as a module may at any time.
    void sendToConnections(const std::string& bytes);

    std::vector<Connection> connections() const;
    // Cheap enough to poll while megabytes arrive: the bytes received on each connection so far.
    std::vector<std::size_t> receivedSizes() const;

private:
    void run();
    void acceptOne();
    void readFrom(std::size_t index);
    void closeConnection(std::size_t index);
    // Runs `op` on the module's thread, where the sockets live, and waits for it.
    void onModuleThread(std::function<void()> op);
    void wake();

    const std::string name_;
    std::string address_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    quint16 port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable opsDone_;
    std::vector<std::function<void()>> ops_;
    std::uint64_t opsQueued_ = 0;
    std::uint64_t opsRun_ = 0;
    bool stop_ = false;
    bool listening_ = true;
    bool reading_ = true;
    bool closeAfterAnswer_ = false;
    std::size_t paceBytes_ = 0; // 0: read as fast as data comes
    std::chrono::milliseconds paceEvery_{0};
    Responder responder_;
    std::vector<Connection> connections_;
    std::vector<int> fds_;             // per connection; -1 once closed
    std::vector<std::string> pending_; // per connection: the start of a line not yet complete
    std::vector<Clock::time_point> nextRead_; // per connection, when paced
    std::thread thread_;
};
