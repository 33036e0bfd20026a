#pragma once

#include <QtGlobal>

#include <vector>

// A port on 127.0.0.1 that never answers a connection attempt: it listens but never accepts, and
// its backlog is kept full, so the kernel drops every new SYN without a reply.
class SilentTcpListener {
public:
    SilentTcpListener();
    ~SilentTcpListener();
    SilentTcpListener(const SilentTcpListener&) = delete;
    SilentTcpListener& operator=(const SilentTcpListener&) = delete;

    quint16 port() const { return port_; }

private:
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::vector<int> fillers_;
};
