/*
 * Joins a UDP responder for the search and a TCP server for commands on one address. The
 * constructor installs respond() on the TCP side, whose thread then runs the commands while tests
 * read or replace the configuration from theirs; one mutex guards it.
 */
#include "FakeModule.h"

#include "NetnsSupport.h"
#include "transport/Messages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int listenInModuleNetns(const QByteArray& address)
{
    const int fd = netns::moduleNetnsSocket(SOCK_STREAM);
    if (fd < 0)
        return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(COMMAND_PORT);
    addr.sin_addr.s_addr = inet_addr(address.constData());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

FakeModule::FakeModule(QByteArray address, ModuleIdentity identity) : address_(std::move(address))
{
    const QByteArray answer = "rsp_search:sn=" + address_ + ",mac=" + identity.mac
                              + ",wcpu=" + identity.wcpu + ",mcpu=" + identity.mcpu
                              + ",cap=" + identity.cap;
    udp_ = std::make_unique<FakeUdpModule>(address_, answer);
    const int listening = listenInModuleNetns(address_);
    // On failure `tcp_` stays null: ok() then reports false, and tcp() must not be used.
    if (listening >= 0) {
        tcp_ = std::make_unique<FakeTcpModule>(address_.toStdString(), listening);
        tcp_->setResponder([this](const std::string& line) { return respond(line); });
    }
}

bool FakeModule::ok() const
{
    return udp_->ok() && tcp_;
}

std::string FakeModule::config() const
{
    std::lock_guard lock(mutex_);
    return config_;
}

void FakeModule::setConfig(std::string config)
{
    std::lock_guard lock(mutex_);
    config_ = std::move(config);
}

std::string FakeModule::respond(const std::string& line)
{
    std::lock_guard lock(mutex_);
    // The line arrives without its '\n', but a '\r' before that would remain and prevent the
    // match.
    if (line == "req_get:")
        return "rsp_get:" + config_;
    if (line.rfind("req_set:", 0) == 0) {
        // 8 is the length of "req_set:", so "req_set:nt=1" stores "nt=1"; the text is kept
        // unchecked.
        config_ = line.substr(8);
        return "rsp_set:ok";
    }
    if (line == "req_reset:") {
        config_ = kDefaultConfig;
        return "rsp_reset:ok";
    }
    // The TCP server sends nothing for an empty answer, so an unknown command meets silence.
    return {};
}
