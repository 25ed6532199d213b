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
#include <thread>
#include <vector>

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
  // A thread that waits for the next question (kept in Question when given)
  // and sends Replies back to whoever asked it; join it after the question.
  std::thread AnswerNext(std::vector<std::string> Replies, std::string* Question = nullptr) {
    return std::thread([this, Replies = std::move(Replies), Question] {
      char buf[512];
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
      if (n <= 0) return;
      if (Question) Question->assign(buf, size_t(n));
      for (const std::string& reply : Replies)
        ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), flen);
    });
  }

private:
  int fd_ = -1;
  uint16_t port_ = 0;
};
