#pragma once
// A loopback TCP peer for tests: listens on 127.0.0.1 (ephemeral port) and runs a
// script on its own thread for each connection it accepts, in order. The script
// talks through a blocking PeerSocket; what it expects and does not get raises
// PeerError, which the test reads back with Failure().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct PeerError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class PeerSocket {
public:
  explicit PeerSocket(int fd) : fd_(fd) {}
  ~PeerSocket() { Close(); }
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // Reads exactly n bytes within timeout_ms; PeerError otherwise.
  std::string Read(size_t n, int timeout_ms = 5000) {
    std::string out(n, '\0');
    size_t got = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got < n) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, left) <= 0) throw PeerError("peer: timed out reading " + std::to_string(n) + " bytes");
      ssize_t r = ::recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) throw PeerError("peer: connection closed after " + std::to_string(got) + " bytes");
      got += size_t(r);
    }
    return out;
  }
  int32_t ReadInt() {
    std::string b = Read(4);
    uint32_t v = uint8_t(b[0]) | uint32_t(uint8_t(b[1])) << 8 | uint32_t(uint8_t(b[2])) << 16 | uint32_t(uint8_t(b[3])) << 24;
    return int32_t(v);
  }
  void Expect(const std::string& bytes) {
    std::string got = Read(bytes.size());
    if (got != bytes) throw PeerError("peer: expected '" + bytes + "', got '" + got + "'");
  }
  void ExpectInt(int32_t v) {
    int32_t got = ReadInt();
    if (got != v) throw PeerError("peer: expected " + std::to_string(v) + ", got " + std::to_string(got));
  }
  // Everything that arrives until the other side closes or timeout_ms of silence.
  std::string ReadUntilQuiet(int timeout_ms = 300) {
    std::string out;
    char buf[65536];
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return out;
      ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
      if (r <= 0) return out;
      out.append(buf, size_t(r));
    }
  }
  void Write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t r = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (r <= 0) throw PeerError("peer: write failed");
      sent += size_t(r);
    }
  }
  void WriteInt(int32_t v) { Write(Int(v)); }
  int Fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static std::string Int(int32_t v) {
    uint32_t u = uint32_t(v);
    return std::string{char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
  }

private:
  int fd_;
};

// A socket listening on 127.0.0.1 at an ephemeral port (its number in Port);
// Who names the listener in the error raised when none can be made.
inline int ListenOnLoopback(int& Port, const std::string& Who) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error(Who + ": cannot listen on loopback");
  }
  Port = ntohs(a.sin_port);
  return fd;
}

class ScriptedPeer {
public:
  // script(socket, index of the connection: 0 for the first accepted).
  using Script = std::function<void(PeerSocket&, int)>;

  explicit ScriptedPeer(Script script) : script_(std::move(script)) {
    listen_fd_ = ListenOnLoopback(port_, "peer");
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() { Stop(); }

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accepted() const { return accepted_; }
  std::string Failure() {
    std::lock_guard g(lock_);
    return failure_;
  }
  // Serves the connections already made, waits for the scripts to end and stops
  // listening.
  void Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

private:
  void Serve() {
    // Connections already made when Stop is called are still served.
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        if (stop_) return;
        continue;
      }
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      PeerSocket s(fd);
      try {
        script_(s, accepted_++);
      } catch (const std::exception& e) {
        std::lock_guard g(lock_);
        if (failure_.empty()) failure_ = e.what();
      }
    }
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string failure_;
  std::thread thread_;
};
