#pragma once

#include "FakeTcpModule.h"
#include "FakeUdpModule.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <string>

// What a module tells about itself in its search answer.
struct ModuleIdentity {
    QByteArray mac = "00:11:22:33:44:55";
    QByteArray wcpu = "2.0.0";
    QByteArray mcpu = "1.0";
    QByteArray cap = "uart";
};

// A whole module on one address of the test network's module side: it answers the search with
// its identity and serves its command port, keeping a configuration that "req_get:" returns,
// "req_set:" replaces and "req_reset:" puts back to its default.
class FakeModule {
public:
    static constexpr const char* kDefaultConfig =
        "nt=0,ssid=factory,et=0,dhcp=1,ct=0,cm=0,srvp=8899,uart2=2888,rb=1";

    explicit FakeModule(QByteArray address, ModuleIdentity identity = ModuleIdentity());

    bool ok() const;
    const QByteArray& address() const { return address_; }
    std::string config() const;
    void setConfig(std::string config);

    FakeUdpModule& udp() { return *udp_; }
    FakeTcpModule& tcp() { return *tcp_; }

private:
    std::string respond(const std::string& line);

    QByteArray address_;
    std::unique_ptr<FakeUdpModule> udp_;
    std::unique_ptr<FakeTcpModule> tcp_;
    mutable std::mutex mutex_;
    std::string config_ = kDefaultConfig;
};
