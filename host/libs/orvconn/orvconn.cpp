// TCP connections to the application server over blocking sockets: a read waits
// in recv itself, bounded by the socket's receive wait, so a reply that is on its
// way costs one system call; a write is tried without waiting and waits with poll
// only when the socket has no room. Both wait at most the connection's timeout.
// Pooled handles given up between exchanges leave their sockets idle for the
// next pooled handle to the same address: a call then costs no connection
// set-up on either side.
#include "platform/rtl/unique_fd.h"
#include "server/common/base/host_libraries.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kConnectTimeoutMs = 15000;
constexpr int kDefaultTimeoutMs = 30000;
// The longest single wait set on a socket: longer timeouts are waited in steps
// of it, so that timeouts differing above it (the package's reads ask for 10 and
// 30 seconds) share one setting instead of one system call each.
constexpr int kWaitStepMs = 10000;
// A kept connection unused for this long is closed: well within the time a
// server gives an idle connection, so it is the client that lets go.
constexpr auto kKeptFor = std::chrono::seconds(30);

using Clock = std::chrono::steady_clock;

struct Connection {
  std::mutex lock;
  std::string address;  // as the caller gave it: the pool's key
  std::string host;
  std::string port;
  TUniqueFd fd;
  int timeout_ms = kDefaultTimeoutMs;
  int receive_wait_ms = 0;  // set on the socket; 0: none yet (a new socket's receive waits without end)
  bool pooled = false;
  bool kept = false;     // the socket was taken from the pool: the peer may have closed it meanwhile
  bool written = false;  // bytes of this handle went out on the socket
  bool failed = false;   // a loss or a failed write: the socket is not kept

  ~Connection() { Close(); }
  void Close() {
    fd.Reset();
    receive_wait_ms = 0;
    kept = false;
  }
};

// A socket between two exchanges, with its receive wait as last set.
struct Idle {
  TUniqueFd fd;
  int receive_wait_ms;
  Clock::time_point since;
};

// Handles in shards by number, each under its own lock: every read and write
// looks its handle up, and the threads of a busy client each hold a different
// one, so they seldom wait for each other.
struct alignas(64) Shard {
  std::mutex lock;
  std::map<int32_t, std::shared_ptr<Connection>> table;
};
constexpr uint32_t kShards = 64;
std::atomic<uint32_t> g_next_handle{1};

// The handles and the idle sockets are made on first use and never
// destroyed: a client library releases its connections from its own stop at
// exit, which may come after this library's statics would be gone.
Shard& ShardOf(int32_t handle) {
  static Shard* const shards = new Shard[kShards];
  return shards[uint32_t(handle) % kShards];
}
std::atomic<bool> g_enabled{true};
std::atomic<int32_t> g_pool_size{8};
// Under g_pool_lock: idle sockets by address, the most recently used last.
std::mutex g_pool_lock;
std::map<std::string, std::vector<Idle>>& Pool() {
  static auto* const pool = new std::map<std::string, std::vector<Idle>>;
  return *pool;
}

bool SplitAddress(const std::string& address, std::string& host, std::string& port) {
  auto colon = address.rfind(':');
  if (colon != std::string::npos && address.find(':') == colon) {
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  } else {
    host = address;
    port = std::to_string(orvconn::DEFAULT_PORT);
  }
  return !host.empty() && !port.empty();
}

// Waits for one poll event; 1 ready, 0 timed out, -1 error or hang-up without data.
int Wait(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r < 0) return errno == EINTR ? 0 : -1;
  if (r == 0) return 0;
  if (p.revents & events) return 1;
  return -1;
}

timeval Interval(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = suseconds_t(ms % 1000) * 1000;
  return tv;
}

// A blocking socket connected within the time: the connect waits at most the
// socket's send wait. With no time at all, only a connection made at once (as
// on loopback) counts, found out without blocking.
int ConnectOne(const addrinfo* ai, int timeout_ms) {
  const bool wait = timeout_ms > 0;
  TUniqueFd socket(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), ai->ai_protocol));
  if (!socket) return -1;
  const int fd = socket.Get();
  bool connected;
  if (wait) {
    const timeval tv = Interval(timeout_ms);
    connected = ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
                ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
  } else {
    connected = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!connected && errno == EINPROGRESS && Wait(fd, POLLOUT, 0) == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    int off = 0;
    connected = connected && ::ioctl(fd, FIONBIO, &off) == 0;
  }
  if (!connected) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // requests wait for replies
  return socket.Release();
}

// The address when host is a numeric IPv4 or IPv6 address and port a number:
// such an address needs no lookup (a call connects anew each time).
bool NumericAddress(const std::string& host, const std::string& port, sockaddr_storage& out, socklen_t& len) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const int number = std::stoi(port);
  if (number > 65535) return false;
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(uint16_t(number));
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(uint16_t(number));
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

int Connect(const std::string& host, const std::string& port, int timeout_ms) {
  sockaddr_storage numeric;
  socklen_t numeric_len = 0;
  if (NumericAddress(host, port, numeric, numeric_len)) {
    if (timeout_ms <= 0) return -1;
    addrinfo ai{};
    ai.ai_family = numeric.ss_family;
    ai.ai_socktype = SOCK_STREAM;
    ai.ai_protocol = IPPROTO_TCP;
    ai.ai_addr = reinterpret_cast<sockaddr*>(&numeric);
    ai.ai_addrlen = numeric_len;
    return ConnectOne(&ai, timeout_ms);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
  int fd = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    fd = ConnectOne(ai, int(left.count()));
  }
  ::freeaddrinfo(list);
  return fd;
}

std::shared_ptr<Connection> Find(int32_t handle) {
  Shard& shard = ShardOf(handle);
  std::lock_guard guard(shard.lock);
  auto it = shard.table.find(handle);
  return it == shard.table.end() ? nullptr : it->second;
}

bool IsTransient(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// True while the peer has neither closed the socket nor sent anything: between
// two exchanges nothing may be waiting to be read.
bool Quiet(int fd) {
  char b;
  return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Moves the sockets kept for longer than kKeptFor out of the pool (the lock
// held) into `expired`, to be closed outside the lock.
void Expire(Clock::time_point now, std::vector<TUniqueFd>& expired) {
  for (auto it = Pool().begin(); it != Pool().end();) {
    auto& idle = it->second;
    auto fresh = std::find_if(idle.begin(), idle.end(), [&](const Idle& i) { return now - i.since < kKeptFor; });
    for (auto i = idle.begin(); i != fresh; ++i) expired.push_back(std::move(i->fd));
    idle.erase(idle.begin(), fresh);
    it = idle.empty() ? Pool().erase(it) : std::next(it);
  }
}

// A kept socket of the address that the peer has not closed, or -1.
int TakeKept(const std::string& address, int& receive_wait_ms) {
  std::vector<TUniqueFd> closed;  // closed on return, outside the lock
  for (;;) {
    Idle idle{};
    {
      std::lock_guard guard(g_pool_lock);
      Expire(Clock::now(), closed);
      auto it = Pool().find(address);
      if (it == Pool().end()) return -1;
      idle = std::move(it->second.back());
      it->second.pop_back();
      if (it->second.empty()) Pool().erase(it);
    }
    if (Quiet(idle.fd.Get())) {
      receive_wait_ms = idle.receive_wait_ms;
      return idle.fd.Release();
    }
    closed.push_back(std::move(idle.fd));
  }
}

// Keeps the socket for the address, taking it from `fd`, unless the pool has
// no room (then `fd` keeps it).
void Keep(const std::string& address, TUniqueFd& fd, int receive_wait_ms) {
  std::vector<TUniqueFd> expired;  // closed on return, outside the lock
  std::lock_guard guard(g_pool_lock);
  const Clock::time_point now = Clock::now();
  Expire(now, expired);
  const int32_t room = g_pool_size.load(std::memory_order_relaxed);
  auto& idle = Pool()[address];
  if (int32_t(idle.size()) < room) idle.push_back({std::move(fd), receive_wait_ms, now});
  if (idle.empty()) Pool().erase(address);
}

// The first write of a handle whose kept socket the peer has closed: nothing
// of it went out, so it goes on a fresh connection instead (once).
bool ReplaceClosed(Connection& conn) {
  conn.Close();
  conn.fd.Reset(Connect(conn.host, conn.port, kConnectTimeoutMs));
  return bool(conn.fd);
}

// Reads what the socket has, waiting at most the connection's timeout for the
// first bytes; the lock is held.
int32_t Receive(Connection& conn, void* buffer, int32_t count) {
  if (conn.timeout_ms == 0) {
    ssize_t n = ::recv(conn.fd.Get(), buffer, size_t(count), MSG_DONTWAIT);
    if (n > 0) return int32_t(n);
    if (n == 0) return orvconn::LOST;  // the peer closed
    return IsTransient(errno) ? orvconn::NOTHING_YET : orvconn::LOST;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (int left = conn.timeout_ms;;) {
    const int wait = std::min(left, kWaitStepMs);
    if (conn.receive_wait_ms != wait) {
      const timeval tv = Interval(wait);
      if (::setsockopt(conn.fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return orvconn::LOST;
      conn.receive_wait_ms = wait;
    }
    // A hang-up still lets the bytes that arrived before it be read.
    ssize_t n = ::recv(conn.fd.Get(), buffer, size_t(count), 0);
    if (n > 0) return int32_t(n);
    if (n == 0) return orvconn::LOST;  // the peer closed
    if (errno == EINTR) return orvconn::NOTHING_YET;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return orvconn::LOST;
    left = conn.timeout_ms -
           int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (left <= 0) return orvconn::NOTHING_YET;
  }
}

// The connection is lost: reads and writes answer so, and it is never kept.
int32_t Failed(Connection& conn) {
  conn.failed = true;
  return orvconn::LOST;
}

}  // namespace

namespace orvconn {

int32_t UseConn(const char* address, bool flag) {
  auto conn = std::make_shared<Connection>();
  if (!address || !SplitAddress(address, conn->host, conn->port)) return 0;
  conn->address = address;
  conn->pooled = flag;
  if (flag) {
    conn->fd.Reset(TakeKept(conn->address, conn->receive_wait_ms));
    conn->kept = bool(conn->fd);
  }
  if (!conn->fd) conn->fd.Reset(Connect(conn->host, conn->port, kConnectTimeoutMs));
  if (!conn->fd) return 0;
  // Positive numbers in turn; one still held after a wrap is passed over.
  for (;;) {
    const int32_t handle = int32_t(g_next_handle.fetch_add(1, std::memory_order_relaxed) & 0x7FFFFFFF);
    if (handle == 0) continue;
    Shard& shard = ShardOf(handle);
    std::lock_guard guard(shard.lock);
    if (shard.table.emplace(handle, conn).second) return handle;
  }
}

namespace {
std::shared_ptr<Connection> Remove(int32_t handle) {
  Shard& shard = ShardOf(handle);
  std::lock_guard guard(shard.lock);
  auto it = shard.table.find(handle);
  if (it == shard.table.end()) return nullptr;
  std::shared_ptr<Connection> conn = std::move(it->second);
  shard.table.erase(it);
  return conn;
}
}  // namespace

void ReleaseConn(int32_t handle) {
  std::shared_ptr<Connection> conn = Remove(handle);
  if (!conn) return;
  std::lock_guard guard(conn->lock);
  conn->Close();
}

void ReleaseConnIdle(int32_t handle) {
  std::shared_ptr<Connection> conn = Remove(handle);
  if (!conn) return;
  std::lock_guard guard(conn->lock);
  // Bytes the peer might still send are found when the socket is next taken.
  if (conn->pooled && !conn->failed && conn->fd) Keep(conn->address, conn->fd, conn->receive_wait_ms);
  conn->Close();  // a socket the pool had no room for
}

int32_t WriteConn(int32_t handle, const void* data, int32_t count) {
  auto conn = Find(handle);
  if (!conn) return orvconn::LOST;
  std::lock_guard guard(conn->lock);
  if (!conn->fd || conn->failed) return orvconn::LOST;
  if (count <= 0) return 0;
  // The socket nearly always has room for a request: the send is tried first
  // and waits only when it is full.
  ssize_t n = ::send(conn->fd.Get(), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && !IsTransient(errno) && conn->kept && !conn->written) {
    if (!ReplaceClosed(*conn)) return Failed(*conn);
    n = ::send(conn->fd.Get(), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  if (n < 0 && IsTransient(errno)) {
    int w = Wait(conn->fd.Get(), POLLOUT, conn->timeout_ms);
    if (w == 0) return orvconn::NOTHING_YET;
    if (w < 0) return Failed(*conn);
    n = ::send(conn->fd.Get(), data, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && IsTransient(errno)) return orvconn::NOTHING_YET;
  }
  if (n < 0) return Failed(*conn);
  conn->written = conn->written || n > 0;
  return int32_t(n);
}

int32_t ReadConn(int32_t handle, void* buffer, int32_t count) {
  auto conn = Find(handle);
  if (!conn) return orvconn::LOST;
  std::lock_guard guard(conn->lock);
  // After a failed write the caller may still read what the peer sent before
  // it broke off (a refusal says why): a failure only keeps the socket from
  // being kept.
  if (!conn->fd) return orvconn::LOST;
  if (count <= 0) return 0;
  const int32_t n = Receive(*conn, buffer, count);
  return n == orvconn::LOST ? Failed(*conn) : n;
}

int32_t SetConnTimeout(int32_t handle, int32_t milliseconds) {
  auto conn = Find(handle);
  if (!conn) return 0;
  std::lock_guard guard(conn->lock);
  int32_t previous = conn->timeout_ms;
  conn->timeout_ms = milliseconds < 0 ? 0 : milliseconds;
  return previous;
}

void ConnReconnect(int32_t handle, int32_t milliseconds) {
  auto conn = Find(handle);
  if (!conn) return;
  std::lock_guard guard(conn->lock);
  conn->Close();
  conn->failed = false;
  conn->written = false;
  conn->fd.Reset(Connect(conn->host, conn->port, milliseconds < 0 ? 0 : milliseconds));
}

void ConnSetPoolSize(int32_t size) {
  g_pool_size = std::max(size, 0);
  // Sockets beyond the new size close at their address's next release; none
  // are kept at all from 0 on.
  if (size > 0) return;
  std::vector<TUniqueFd> closed;  // closed on return, outside the lock
  {
    std::lock_guard guard(g_pool_lock);
    for (auto& [address, idle] : Pool())
      for (Idle& i : idle) closed.push_back(std::move(i.fd));
    Pool().clear();
  }
}

void SetEnabled(bool enabled) { g_enabled = enabled; }

bool GetEnabled() { return g_enabled; }

}  // namespace orvconn
