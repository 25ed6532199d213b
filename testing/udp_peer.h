#pragma once
// A UDP socket on an ephemeral loopback port: it asks or answers the
// locator's question in tests, so no datagram leaves this machine.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

class TLoopbackUdp {
public:
  TLoopbackUdp() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TLoopbackUdp() { ::close(fd_); }
  TLoopbackUdp(const TLoopbackUdp&) = delete;
  TLoopbackUdp& operator=(const TLoopbackUdp&) = delete;

  int Fd() const { return fd_; }
  uint16_t Port() const { return port_; }
  void SendTo(const std::string& text, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(text.size()));
  }
  // The next datagram within WaitMs (0: only one already delivered, as
  // loopback delivers at sending), or nothing.
  std::optional<std::string> Next(int WaitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, WaitMs) <= 0) return std::nullopt;
    char buf[1024];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, size_t(n));
  }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
