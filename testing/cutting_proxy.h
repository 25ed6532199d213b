#pragma once
// A relay on loopback between callers and the application server that loses
// one reply: every byte goes both ways as it comes, except that once
// CutReplyTo(marker) was asked, the first request whose bytes hold the marker
// reaches the server whole, the server's confirmation (and keep-alives) reach
// the caller, and when the reply begins ("ORV1") both connections are closed
// without it: the call ran on the server, the caller never hears how it ended.
// The server's answer to a locator question names the relay in place of the
// server, so the calls a caller makes after asking come through the relay.
// It can also hold a request back: once HoldRequestTo(marker) was asked, the
// first request whose bytes hold the marker is kept from the server whole,
// the caller's connection is closed as soon as the request is in (the caller
// hears that the server cannot be reached), and the request reaches the
// server only when the test calls Deliver(): a save that arrives late, in an
// order the test decides.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/scripted_peer.h"

class CuttingProxy {
public:
  // Server: "127.0.0.1:PORT".
  explicit CuttingProxy(const std::string& Server) {
    const size_t colon = Server.rfind(':');
    server_text_ = Server;
    server_.sin_family = AF_INET;
    server_.sin_port = htons(uint16_t(std::stoi(Server.substr(colon + 1))));
    if (::inet_pton(AF_INET, Server.substr(0, colon).c_str(), &server_.sin_addr) != 1)
      throw std::runtime_error("proxy: bad server address " + Server);
    listen_fd_ = ListenOnLoopback(port_, "proxy");
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
      ::close(listen_fd_);
      throw std::runtime_error("proxy: no pipe");
    }
    thread_ = std::thread([this] { Relay(); });
  }
  ~CuttingProxy() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (TPair& p : pairs_) Close(p);
    if (held_fd_ >= 0) ::close(held_fd_);
    ::close(listen_fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The reply to the next request holding Marker (a method's path) is lost.
  void CutReplyTo(const std::string& Marker) {
    std::lock_guard guard(lock_);
    marker_ = Marker;
  }
  // Replies lost so far.
  int Cuts() {
    std::lock_guard guard(lock_);
    return cuts_;
  }

  // The next request holding Marker is held back until Deliver().
  void HoldRequestTo(const std::string& Marker) {
    std::lock_guard guard(lock_);
    hold_marker_ = Marker;
  }
  // The held request goes to the server on the connection it was meant for;
  // true once the server began its reply (the call ran and was committed),
  // false when nothing was held or the server closed first. The reply goes
  // nowhere.
  bool Deliver() {
    int fd;
    std::string request;
    {
      std::lock_guard guard(lock_);
      fd = std::exchange(held_fd_, -1);
      request = std::move(held_);
    }
    if (fd < 0) return false;
    std::string got;
    bool answered = SendAll(fd, request.data(), request.size());
    if (answered) {
      // A bound on a broken test only: the server answers as soon as the call ends.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (;;) {
        const size_t ack = got.find("RECVOK");
        if (ack != std::string::npos && got.find("ORV1", ack) != std::string::npos) break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        ssize_t r = left > 0 && ::poll(&p, 1, int(left)) > 0 ? ::recv(fd, buf, sizeof buf, 0) : 0;
        if (r <= 0) {
          answered = false;
          break;
        }
        got.append(buf, size_t(r));
      }
    }
    ::close(fd);
    return answered;
  }

private:
  struct TPair {
    int caller = -1, server = -1;
    std::string seen;     // the caller's latest bytes, while a marker is looked for
    bool cutting = false;  // this request's reply is to be lost
    std::string held;     // the server's last bytes, possibly the start of "ORV1"
    bool gathering = false;  // a request is being gathered while a hold is armed
    std::string request;     // its bytes so far
  };

  static void Close(TPair& p) {
    if (p.caller >= 0) ::close(p.caller);
    if (p.server >= 0) ::close(p.server);
    p.caller = p.server = -1;
  }
  static bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= size_t(w);
    }
    return true;
  }

  void Accept() {
    TPair p;
    p.caller = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (p.caller < 0) return;
    p.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (p.server < 0 || ::connect(p.server, reinterpret_cast<const sockaddr*>(&server_), sizeof server_) != 0) {
      Close(p);
      return;
    }
    pairs_.push_back(std::move(p));
  }

  // While a hold is armed, a request ("ORV1" ...) is gathered until it is
  // whole: it ends with the end-of-data code, after which the caller waits
  // for the server's confirmation. (Those four bytes could end a read inside
  // a body only by chance: the small saves the tests send come in one piece.)
  // A whole request holding the marker is held and its caller cut off
  // (false: the pair goes, its server connection kept for Deliver()); any
  // other goes on.
  bool Gather(TPair& p, const char* data, size_t n) {
    static const std::string kEndOfData("\xEC\x03\x00\x00", 4);
    {
      std::lock_guard guard(lock_);
      if (!p.gathering) {
        if (hold_marker_.empty()) return SendAll(p.server, data, n);
        // The caller's confirmation of the last reply may come in the same read.
        if (n >= 6 && std::string_view(data, 6) == "RECVOK") {
          if (!SendAll(p.server, data, 6)) return false;
          data += 6;
          n -= 6;
        }
        if (n < 4 || std::string_view(data, 4) != "ORV1") return SendAll(p.server, data, n);
        p.gathering = true;
      }
      p.request.append(data, n);
      if (p.request.size() < 8 || p.request.compare(p.request.size() - 4, 4, kEndOfData) != 0) return true;
      p.gathering = false;
      if (!hold_marker_.empty() && p.request.find(hold_marker_) != std::string::npos) {
        hold_marker_.clear();
        held_ = std::move(p.request);
        held_fd_ = std::exchange(p.server, -1);
        p.request.clear();
        return false;
      }
    }
    const bool sent = SendAll(p.server, p.request.data(), p.request.size());
    p.request.clear();
    return sent;
  }

  // The caller's bytes go on whole; a request holding the armed marker marks its reply for cutting.
  bool FromCaller(TPair& p, const char* data, size_t n) {
    {
      std::lock_guard guard(lock_);
      if (!marker_.empty()) {
        p.seen.append(data, n);
        if (p.seen.find(marker_) != std::string::npos) {
          p.cutting = true;
          marker_.clear();
          p.seen.clear();
        } else if (p.seen.size() > marker_.size()) {
          p.seen.erase(0, p.seen.size() - marker_.size());
        }
      }
    }
    return Gather(p, data, n);
  }

  // The server's bytes go on, but for a reply being cut: up to its beginning.
  bool FromServer(TPair& p, const char* data, size_t n) {
    p.held.append(data, n);
    if (!p.cutting) {
      if (!Relocate(p.held)) return true;  // a locator answer not yet whole
      const bool sent = SendAll(p.caller, p.held.data(), p.held.size());
      p.held.clear();
      return sent;
    }
    const size_t reply = p.held.find("ORV1");
    const size_t passed = reply != std::string::npos ? reply : p.held.size() > 3 ? p.held.size() - 3 : 0;
    if (!SendAll(p.caller, p.held.data(), passed)) return false;
    p.held.erase(0, passed);
    if (reply == std::string::npos) return true;
    // Counted before the caller can see the close, so a caller that heard of
    // the lost reply always finds it counted.
    {
      std::lock_guard guard(lock_);
      ++cuts_;
    }
    // Sent first, so the caller reads the confirmation before it finds the connection gone.
    ::shutdown(p.caller, SHUT_WR);
    return false;
  }

  // A locator answer in Bytes (a text body: code 1000, length, text) names
  // the relay instead of the server. False while the answer is not whole.
  bool Relocate(std::string& Bytes) const {
    static const std::string kHead = "#RESPONSE#", kTail = "#END#";
    const size_t head = Bytes.find(kHead);
    if (head == std::string::npos || head < 8) return true;
    const size_t tail = Bytes.find(kTail, head);
    if (tail == std::string::npos) return false;
    std::string text = Bytes.substr(head, tail + kTail.size() - head);
    const size_t at = text.find(server_text_);
    if (at == std::string::npos) return true;
    text.replace(at, server_text_.size(), Address());
    const uint32_t length = uint32_t(text.size());
    const char prefix[4] = {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
    Bytes.replace(head - 4, tail + kTail.size() - head + 4, std::string(prefix, 4) + text);
    return true;
  }

  void Relay() {
    for (;;) {
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      for (TPair& p : pairs_) {
        fds.push_back({p.caller, POLLIN, 0});
        fds.push_back({p.server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) return;
      size_t at = 2;
      for (auto it = pairs_.begin(); it != pairs_.end(); at += 2) {
        bool open = true;
        char buf[65536];
        for (int side = 0; side < 2 && open; ++side) {
          if (!fds[at + size_t(side)].revents) continue;
          ssize_t r = ::recv(side ? it->server : it->caller, buf, sizeof buf, 0);
          open = r > 0 && (side ? FromServer(*it, buf, size_t(r)) : FromCaller(*it, buf, size_t(r)));
        }
        if (open) {
          ++it;
        } else {
          Close(*it);
          it = pairs_.erase(it);
        }
      }
      if (fds[1].revents) Accept();
    }
  }

  sockaddr_in server_{};
  std::string server_text_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  std::list<TPair> pairs_;  // the relay thread's own
  std::mutex lock_;
  std::string marker_;
  int cuts_ = 0;
  std::string hold_marker_;  // armed hold
  std::string held_;         // the request held
  int held_fd_ = -1;         // the server connection it was meant for
  std::thread thread_;
};
