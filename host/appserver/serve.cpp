#include "host/appserver/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <map>
#include <vector>
#include <system_error>

#include "host/appserver/call_records.h"
#include "host/appserver/serve_files.h"
#include "platform/rtl/text.h"
#include "server/common/protocol/orvConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetImpl.h"

namespace {
constexpr int32_t kIdleWaitMs = 250;  // out of descriptors, how long the watch waits before it looks again
constexpr int32_t kReplyAckWaitMs = 30000;
constexpr int32_t kAcceptWaitMs = 1000;
constexpr int32_t kWorkerLingerMs = 5000;  // how long a connection's thread waits for the next connection
constexpr int32_t kReceiveStepMs = 10000;  // the longest single wait of a read
// The caller's acknowledgement of a reply and the signature of its next
// request: what the wait after a reply gathers before the thread wakes.
constexpr int kAckAndSignature = 6 + 4;
// How long that wait holds out for the next request before it takes the
// acknowledgement alone: a caller calling again meanwhile wakes the thread
// once for both instead of twice.
constexpr int32_t kAckGatherMs = 20;
constexpr char kRefused[4] = {'O', 'R', 'V', 'C'};
constexpr char kKeepAlive[4] = {'O', 'R', 'V', 'F'};
// A locator question fits the client's own receive buffer; answers are one
// datagram each, and at most so many a second whoever asks.
constexpr size_t kMaxBroadcastQuestion = 512;
constexpr int32_t kMaxBroadcastAnswersPerSecond = 64;
const char* const SRequestTooLarge = "Requisi\xE7\xE3o maior que o limite do servidor de aplica\xE7\xE3o";
const char* const SNotAuthenticated =
    "Acesso negado: a chamada n\xE3o traz a credencial do servidor de aplica\xE7\xE3o (CREDENTIALFILE). "
    "Um servidor achado por broadcast em outra m\xE1quina n\xE3o a recebe: informe o endere\xE7o do "
    "servidor de localiza\xE7\xE3o na configura\xE7\xE3o FORCEADDRESS do cliente";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// A server-side connection over an accepted socket. Reads give up when the
// request's deadline passes, beyond the request's byte budget and when the
// server shuts the socket (a stop, or the connection giving way), so a caller
// who sends slowly or too much holds nothing for long. A read waits in recv
// itself, bounded by the socket's receive wait: bytes that are there or on
// their way cost one system call and one wake-up.
class TServeSocket final : public TCustomConn {
public:
  TServeSocket(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    if (budget_ >= 0 && Count > budget_ + 1) Count = int32_t(budget_ + 1);
    if (lost_) return CONN_LOST;
    if (Count <= 0) return 0;
    if (gather_ack_) {
      gather_ack_ = false;
      if (const int32_t r = GatherAck(Buffer, Count); r != CONN_NOTHING_YET) return r;
    }
    // Any other read takes the first byte that comes.
    if (low_mark_raised_ && !SetLowMark(1)) return Lose();
    const int64_t until = NowMs() + timeout_;
    for (;;) {
      const int64_t now = NowMs();
      int64_t left = until - now;
      if (const int64_t end = Deadline(); end != 0) {
        if (end <= now) return Lose();
        left = std::min(left, end - now);
      }
      ssize_t r;
      if (left <= 0) {
        r = ::recv(fd_, Buffer, size_t(Count), MSG_DONTWAIT);
      } else {
        // Long waits go in steps of one setting: no system call to change it.
        const int32_t wait = int32_t(std::min<int64_t>(left, kReceiveStepMs));
        if (wait != receive_wait_ && !SetReceiveWait(wait)) return Lose();
        r = ::recv(fd_, Buffer, size_t(Count), 0);
      }
      if (r > 0) {
        if (budget_ >= 0 && (budget_ -= r) < 0) {
          too_large_ = true;
          return Lose();
        }
        return int32_t(r);
      }
      if (r == 0) return Hangup();
      if (errno == EINTR) return CONN_NOTHING_YET;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Lose();
      if (left <= 0 || NowMs() >= until) return CONN_NOTHING_YET;
    }
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    // A reply nearly always fits the socket's buffer: the send is tried first
    // and waits only when the socket is full.
    if (!lost_ && Count > 0 && deadline_ == 0) {
      ssize_t n = ::send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) return int32_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Lose();
    }
    return Move(POLLOUT, Count, [&] { return ::send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL); });
  }
  // The next read waits for the caller's acknowledgement of a reply: it
  // takes it together with the next request when that follows at once.
  void GatherAck() { gather_ack_ = true; }
  // From another thread while this one waits for no byte (a call runs): a
  // keep-alive's four-byte answer must wake the poll that waits for it.
  bool LowerMark() { return !low_mark_raised_ || SetLowMark(1); }
  // The client reconnects; the server can only give the connection up.
  void Reconnect(int32_t) override { Lose(); }
  int32_t SetTimeout(int32_t Milliseconds) override {
    int32_t previous = timeout_;
    timeout_ = Milliseconds < 0 ? 0 : Milliseconds;
    return previous;
  }
  void BeginSend() override {}
  void EndSend() override {}
  void Release() override { Lose(); }
  bool Lost() const { return lost_; }
  // The caller closed its end: a read found the end of its bytes.
  bool PeerClosed() const { return peer_closed_; }
  int Fd() const { return fd_; }
  bool TooLarge() const { return too_large_; }
  // The request grew past the limit as it was decoded.
  void SetTooLarge() {
    too_large_ = true;
    Lose();
  }
  // Limits of the request being read; EndRequest lifts them. Received: bytes
  // of it the package already took from the socket. False (and the connection
  // lost) when those alone pass the limit.
  bool BeginRequest(int64_t MaxBytes, int32_t TimeoutMs, int64_t Received) {
    if (Received > MaxBytes) {
      too_large_ = true;
      Lose();
      return false;
    }
    budget_ = MaxBytes - Received;
    deadline_ = NowMs() + TimeoutMs;
    return true;
  }
  void EndRequest() {
    budget_ = -1;
    deadline_ = 0;
  }
  // Every read and write gives up at Until (steady ms; 0: never): the caller
  // has yet to show the credential by then.
  void CutAt(int64_t Until) { cut_ = Until; }

private:
  // Waits up to the timeout for the socket to be ready, then moves what it can;
  // a read of nothing means the peer closed.
  template <typename F>
  int32_t Move(short events, int32_t Count, F io) {
    if (lost_) return CONN_LOST;
    if (Count <= 0) return 0;
    int32_t wait = timeout_;
    if (const int64_t end = Deadline(); end != 0) {
      int64_t left = end - NowMs();
      if (left <= 0) return Lose();
      wait = int32_t(std::min<int64_t>(wait, left));
    }
    // The stop pipe ends the wait: a caller that does not read its reply holds
    // up no stop either.
    pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(p, 2, wait);
    if (r < 0) return errno == EINTR ? CONN_NOTHING_YET : Lose();
    if (p[1].revents & POLLIN) return Lose();
    if (r == 0) return CONN_NOTHING_YET;
    ssize_t n = io();
    if (n > 0 || (n == 0 && events == POLLOUT)) return int32_t(n);
    if (n == 0) return Hangup();
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return CONN_NOTHING_YET;
    return Lose();
  }
  int32_t Lose() {
    lost_ = true;
    return CONN_LOST;
  }
  int32_t Hangup() {
    peer_closed_ = true;
    return Lose();
  }
  // The earlier of the request's deadline and the cut (0: neither).
  int64_t Deadline() const {
    if (deadline_ == 0 || cut_ == 0) return deadline_ | cut_;
    return std::min(deadline_, cut_);
  }
  // The acknowledgement with the next request's signature, or the
  // acknowledgement alone once kAckGatherMs passed: the socket's low mark
  // keeps the kernel from waking the thread for the six bytes alone (it stays
  // raised while no other read needs it lowered). CONN_NOTHING_YET: nothing
  // came yet, the read goes on as any other.
  int32_t GatherAck(void* Buffer, int32_t Count) {
    if (Deadline() != 0 || Count < kAckAndSignature) return CONN_NOTHING_YET;
    if (!low_mark_raised_ && !SetLowMark(kAckAndSignature)) return Lose();
    // The socket keeps this wait between exchanges that follow each other:
    // the read is then the exchange's only system call besides the reply's.
    // Its end hands over what came (below the mark too); the stop shuts the
    // socket, which ends it as any read.
    const int32_t wait = std::max(1, std::min(timeout_, kAckGatherMs));
    if (wait != receive_wait_ && !SetReceiveWait(wait)) return Lose();
    const ssize_t r = ::recv(fd_, Buffer, size_t(Count), 0);
    if (r > 0) return int32_t(r);
    if (r == 0) return Hangup();
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return CONN_NOTHING_YET;
    return Lose();
  }
  bool SetLowMark(int bytes) {
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) return false;
    low_mark_raised_ = bytes > 1;
    return true;
  }
  bool SetReceiveWait(int32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = suseconds_t(ms % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    receive_wait_ = ms;
    return true;
  }
  int fd_;
  int stop_fd_;
  int32_t timeout_ = 30000;
  int64_t budget_ = -1;   // bytes the request may still send; -1: no request being read
  int64_t deadline_ = 0;  // steady milliseconds; 0: none
  int64_t cut_ = 0;       // likewise, for every read and write
  bool lost_ = false;
  bool too_large_ = false;
  bool peer_closed_ = false;
  int32_t receive_wait_ = 0;  // set on the socket; 0: none yet (a new socket's receive waits without end)
  bool gather_ack_ = false;
  std::atomic<bool> low_mark_raised_{false};  // the socket's low mark is kAckAndSignature, not 1
};

// Sends keep-alive requests to the callers of calls that run past the
// interval, for every connection of the server from one thread: a call that
// ends sooner costs no thread and no system call. A keep-alive is answered
// before the next one goes or the reply is written, so no answer is left on the
// way when the reply and its acknowledgement follow; the package is touched by
// this thread only while its call runs, and by the call's own thread after.
// The request's acknowledgement waits in the package for the reply, unless
// the call outlasts kAckDelayMs: this thread sends it then. A short call
// thus reaches its caller in one piece, one wake-up instead of two.
class TKeepAlives {
public:
  static constexpr int32_t kAckDelayMs = 100;
  static constexpr int64_t kBusyForMs = 1000;  // calls this recent keep the thread looking in

  // The call of one connection, registered while it runs.
  struct TCall {
    TorvPackage* package = nullptr;
    TServeSocket* socket = nullptr;
    int fd = -1;
    uint64_t id = 0;
    int64_t started = 0;
    int64_t due = 0;       // when the acknowledgement or the next keep-alive goes (steady ms)
    int64_t answer_by = 0; // a keep-alive is out: its answer is due by then; 0: none out
    bool ack_waiting = false;  // the acknowledgement is written, not yet sent
    bool busy = false;     // this thread is writing to or reading from the package
    bool failed = false;   // unanswered or answered out of step: the exchange is lost
  };

  // True when a thread watches the calls (none could be made: no keep-alives).
  bool Watching() const { return thread_.joinable(); }

  TKeepAlives(int32_t interval_ms, std::function<void()> told, int stop_fd)
      : interval_(interval_ms), told_(std::move(told)), stop_fd_(stop_fd) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake_[0].Reset(wake[0]);
    wake_[1].Reset(wake[1]);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      // No thread to spare: calls run without keep-alives.
    }
  }
  ~TKeepAlives() {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
  }
  TKeepAlives(const TKeepAlives&) = delete;
  TKeepAlives& operator=(const TKeepAlives&) = delete;

  // Keeps the caller of the call running in its lifetime alive; Lost is set
  // when it ends if a keep-alive went unanswered or was answered out of step.
  class TScope {
  public:
    // AckWaiting: the package holds the request's acknowledgement, unsent.
    TScope(TKeepAlives* hub, TorvPackage& package, TServeSocket& socket, bool& lost, bool AckWaiting)
        : hub_(hub), lost_(lost) {
      call_.package = &package;
      call_.socket = &socket;
      call_.fd = socket.Fd();
      call_.ack_waiting = AckWaiting;
      if (hub_) hub_->Begin(call_);
    }
    ~TScope() {
      if (hub_ && hub_->End(call_)) lost_ = true;
    }
    TScope(const TScope&) = delete;
    TScope& operator=(const TScope&) = delete;

  private:
    TKeepAlives* hub_;
    bool& lost_;
    TCall call_;
  };

  // The call starts: its first keep-alive is due an interval from now.
  void Begin(TCall& call) {
    if (!thread_.joinable()) return;
    bool wake;
    {
      std::lock_guard guard(lock_);
      call.id = ++last_id_;
      call.started = last_begin_ = NowMs();
      call.due = call.started + (call.ack_waiting ? std::min(kAckDelayMs, interval_) : interval_);
      calls_.emplace(call.id, &call);
      // The thread sleeps to its earliest due call; only an earlier one wakes it.
      wake = call.due < sleeping_until_;
      if (wake) sleeping_until_ = call.due;
    }
    if (wake) Wake();
  }
  // The call ended: waits for a keep-alive being sent or read, then reads the
  // answer still on its way. True when the exchange is lost.
  bool End(TCall& call) {
    if (call.id == 0) return false;
    bool out;
    {
      std::unique_lock lock(lock_);
      idle_.wait(lock, [&] { return !call.busy; });
      calls_.erase(call.id);
      out = call.answer_by != 0 && !call.failed;
    }
    if (out) Answered(call);
    return call.failed;
  }

private:
  static constexpr int64_t kNever = INT64_MAX;

  void Wake() {
    char b = 0;
    (void)!::write(wake_[1].Get(), &b, 1);
  }
  void Answered(TCall& call) {
    try {
      call.package->ExpectInt(pkKeepWaiting);
    } catch (...) {
      call.failed = true;
      return;
    }
    if (told_) told_();
  }
  void Release(TCall& call) {
    std::lock_guard guard(lock_);
    call.busy = false;
    idle_.notify_all();
  }

  void Run() {
    std::vector<TCall*> work;
    std::vector<pollfd> polls;
    std::vector<uint64_t> polled;
    for (;;) {
      // Calls past their time are sent a keep-alive; an answer not in by the
      // package's own read time loses the exchange, as a read would.
      work.clear();
      polls.assign(1, pollfd{wake_[0].Get(), POLLIN, 0});
      polls.push_back(pollfd{stop_fd_, POLLIN, 0});
      polled.clear();
      int64_t now = NowMs(), next = kNever;
      {
        std::lock_guard guard(lock_);
        if (stop_) return;
        for (auto& [id, call] : calls_) {
          if (call->failed || call->busy) continue;
          if (call->answer_by != 0) {
            if (now >= call->answer_by) {
              call->failed = true;
              continue;
            }
            polls.push_back(pollfd{call->fd, POLLIN, 0});
            polled.push_back(id);
            // Bytes the package already holds do not show on the socket.
            next = std::min(next, call->package->Received() > 0 ? now : call->answer_by);
          } else if (now >= call->due) {
            call->busy = true;
            work.push_back(call);
          } else {
            next = std::min(next, call->due);
          }
        }
        // While calls keep coming, the thread looks in at the pace of the
        // acknowledgements instead of sleeping for good: a call beginning then
        // need not wake it.
        if (next == kNever && now - last_begin_ < kBusyForMs) next = now + std::min(kAckDelayMs, interval_);
        sleeping_until_ = work.empty() ? next : now;
      }
      for (TCall* call : work) {
        try {
          const int64_t keep_alive_due = call->started + interval_;
          if (call->ack_waiting && NowMs() < keep_alive_due) {
            call->package->Flush(0);
            call->due = keep_alive_due;
          } else {
            if (!call->socket->LowerMark()) throw EPackageError(SInconsistentPackage);
            call->package->WriteBuffer(kKeepAlive, sizeof kKeepAlive);
            call->package->Flush(0);
            call->answer_by = NowMs() + call->package->DefaultTimeout;
          }
          call->ack_waiting = false;
        } catch (...) {
          call->failed = true;
        }
        Release(*call);
      }
      if (!work.empty()) continue;  // poll their answers too

      int wait = next == kNever ? -1 : int(std::clamp<int64_t>(next - NowMs(), 0, INT32_MAX));
      int r = ::poll(polls.data(), nfds_t(polls.size()), wait);
      if (r <= 0) continue;
      if (polls[0].revents & POLLIN) {
        char drain[64];
        while (::read(wake_[0].Get(), drain, sizeof drain) > 0) {
        }
      }
      if (polls[1].revents & POLLIN) {
        // The server stops: every read gives up, so calls end on their own.
        return;
      }
      for (size_t i = 0; i < polled.size(); ++i) {
        TCall* call;
        {
          std::lock_guard guard(lock_);
          auto it = calls_.find(polled[i]);
          if (it == calls_.end()) continue;  // ended meanwhile: its own thread reads the answer
          call = it->second;
          if (polls[i + 2].revents == 0 && call->package->Received() == 0) continue;
          call->busy = true;
        }
        Answered(*call);
        call->answer_by = 0;
        call->due = NowMs() + interval_;
        Release(*call);
      }
    }
  }

  int32_t interval_;
  std::function<void()> told_;
  int stop_fd_;
  TUniqueFd wake_[2];
  std::mutex lock_;
  std::condition_variable idle_;
  std::map<uint64_t, TCall*> calls_;
  uint64_t last_id_ = 0;
  int64_t sleeping_until_ = kNever;
  int64_t last_begin_ = 0;  // when the last call began (steady ms)
  bool stop_ = false;
  std::thread thread_;
};

namespace {

// A request over the size limit: its caller is told so.
class ERequestTooLarge final : public EPackageError {
public:
  ERequestTooLarge() : EPackageError(SRequestTooLarge) {}
};

// A memory stream that refuses to grow past a size: the decoded parameters
// of one request (a compressed request grows here past what came in).
class TCappedMemoryStream final : public TMemoryStream {
public:
  explicit TCappedMemoryStream(int64_t cap) : cap_(cap) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Position() + Count > cap_) throw ERequestTooLarge();
    return TMemoryStream::Write(Buffer, Count);
  }

private:
  int64_t cap_;
};

// The connection-refused signature, sent without waiting, then the end.
void Refuse(int fd) {
  TUniqueFd owned(fd);
  (void)!::send(fd, kRefused, sizeof kRefused, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
}

// The refusal of a request over the size limit, with a notice before it that
// tells the caller why (a caller that does not look reads and drops it); sent
// without waiting, as the refusal alone was.
void RefuseTooLarge(int fd, int64_t MaxBytes) {
  const std::string text = RequestTooLargeText(MaxBytes);
  std::string bytes = "ORVN";
  auto put_int = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += char(uint8_t(v >> (8 * i)));
  };
  put_int(uint32_t(text.size()));
  bytes += text;
  put_int(0);
  bytes += '\0';
  bytes.append(kRefused, sizeof kRefused);
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// "host:port" of this end of a connection: what the caller reached.
std::string LocalAddress(int fd) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return {};
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&local), len, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return {};
  std::string h = host;
  if (h.rfind("::ffff:", 0) == 0 && h.find('.') != std::string::npos) h = h.substr(7);
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
}

// The caller's address as text; an IPv4 caller reaching an IPv6 socket is
// named by its IPv4 address.
std::string PeerAddress(const sockaddr_storage& from) {
  char text[INET6_ADDRSTRLEN] = {};
  if (from.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, text, sizeof text);
  } else if (from.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(from).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) ::inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof text);
    else ::inet_ntop(AF_INET6, &a, text, sizeof text);
  }
  return text;
}

// Calls running for remote clients, by request id, with their cancel flags.
struct TRunning {
  std::mutex lock;
  std::multimap<int32_t, std::shared_ptr<std::atomic<bool>>> calls;
};
TRunning& Running() {
  static TRunning* running = new TRunning;  // lives as long as the process
  return *running;
}
thread_local std::atomic<bool>* t_cancelled = nullptr;

class TRunningScope {
public:
  explicit TRunningScope(int32_t id) : flag_(std::make_shared<std::atomic<bool>>(false)) {
    std::lock_guard guard(Running().lock);
    it_ = Running().calls.emplace(id, flag_);
    t_cancelled = flag_.get();
  }
  ~TRunningScope() {
    t_cancelled = nullptr;
    std::lock_guard guard(Running().lock);
    Running().calls.erase(it_);
  }

private:
  std::shared_ptr<std::atomic<bool>> flag_;
  std::multimap<int32_t, std::shared_ptr<std::atomic<bool>>>::iterator it_;
};

std::string LocatorAnswer(const std::string& request, const std::string& address) {
  static const std::string kHead = "#COMMAND#", kTail = "#END#";
  if (request.size() < kHead.size() + kTail.size() || request.compare(0, kHead.size(), kHead) != 0 ||
      request.compare(request.size() - kTail.size(), kTail.size(), kTail) != 0)
    return {};
  std::string inner = request.substr(kHead.size(), request.size() - kHead.size() - kTail.size());
  std::string kind = inner.substr(0, inner.find(' '));
  // Every library is served here.
  if (kind != SLibraryServiceKind) return {};
  return "#RESPONSE#" + kind + " " + address + "#END#";
}

// The answer to a locator question broadcast over UDP, or nothing when the
// datagram is not one: the question's form, a name of printable characters
// and the kind of service this server answers.
std::string BroadcastAnswer(const std::string& question, const std::string& address) {
  static const std::string kHead = "#COMMAND#", kTail = "#END#";
  if (question.size() > kMaxBroadcastQuestion || question.size() < kHead.size() + kTail.size()) return {};
  const std::string inner = question.substr(kHead.size(), question.size() - kHead.size() - kTail.size());
  const size_t space = inner.find(' ');
  if (space == std::string::npos || space + 1 == inner.size()) return {};
  for (unsigned char c : inner.substr(space + 1))
    if (c < 0x20 || c == 0x7F || c == '#') return {};
  return LocatorAnswer(question, address);
}

// True when the address is this machine's: loopback or one of its interfaces'.
bool FromThisMachine(in_addr from) {
  if ((ntohl(from.s_addr) >> 24) == 127) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next)
    found = i->ifa_addr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr == from.s_addr;
  ::freeifaddrs(list);
  return found;
}

}  // namespace

bool ReadServeRequest(TorvPackage& Package, TServeRequest& Request, int64_t MaxBytes,
                      const std::function<void(const TServeRequest&)>& OnHeader) {
  TorvPackageReader reader(&Package);
  bool aborted = false, have = false;
  for (;;) {
    int32_t code = Package.ReadInt();
    if (code == pkEndOfData) break;
    if (code == pkAbort) {
      aborted = true;
      break;
    }
    if (code != pkCommand) throw EPackageError(SInconsistentPackage);
    reader.ReadCommandHeader(Request.Info, Request.Context);
    have = true;
    if (OnHeader) OnHeader(Request);
    if (Request.Info.Mode == 0 || Request.Info.Mode == 1 || Request.Info.Mode == 3) {
      Request.Params = TorvRecordset::CreateOnStream(new TCappedMemoryStream(MaxBytes), true);
      reader.ReadCommandAsRecordset(Request.Params.get());
    }
  }
  reader.EndRead();
  return !aborted && have;
}

bool CurrentRequestCancelled() { return t_cancelled && t_cancelled->load(); }

// Cancels every running call with the id; true when one was found.
bool CancelRunningRequest(int32_t RequestId) {
  std::lock_guard guard(Running().lock);
  auto range = Running().calls.equal_range(RequestId);
  bool found = false;
  for (auto it = range.first; it != range.second; ++it) {
    it->second->store(true);
    found = true;
  }
  return found;
}

std::string RequestTooLargeText(int64_t MaxBytes) {
  return std::string(SRequestTooLarge) + " (" + std::to_string(MaxBytes) +
         " bytes).Reduza os dados enviados e tente novamente.Se o problema persistir contate o Administrador do "
         "Sistema";
}

bool IsLoopbackHost(const std::string& Host) {
  if (Host == "localhost" || Host == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, Host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// A thread of the pool: it serves the connection it accepted, then waits for
// its turn to watch the socket again; one that waited long enough ends.
struct TAppServe::TWorker {
  std::thread thread;
  std::condition_variable wake;
  bool exited = false;  // its thread has left its loop: joined by the next reap
};

// A connection held, owned by the thread serving it. Another thread reads it
// only under lock_ while it is listed, and may make it give its place up:
// from idle (or, not yet shown the credential, from any state) to given up,
// which its own thread finds when it next moves.
struct TAppServe::TConnection {
  enum : int { kIdle, kBusy, kGivenUp };
  TConnection(int Fd, std::string Peer, bool Shown) : fd(Fd), socket(Fd), peer(std::move(Peer)), since(NowMs()), shown(Shown) {}
  const int fd;
  TUniqueFd socket;  // owns fd until it is closed or handed to the closing list
  const std::string peer;  // the caller's address
  const int64_t since;     // accepted (steady ms)
  std::atomic<int> state{kIdle};
  std::atomic<bool> shown;              // a request on it carried the credential
  std::atomic<int64_t> idle_since{0};  // when its last exchange ended (0: none yet)
  bool held = true;                     // under lock_: counted and listed

  // Into a request; false when the connection has given its place up.
  bool Begin() {
    int idle = kIdle;
    return state.compare_exchange_strong(idle, kBusy);
  }
  // Between requests again; false when it was made to give its place up.
  bool End() {
    idle_since.store(NowMs(), std::memory_order_relaxed);
    int busy = kBusy;
    return state.compare_exchange_strong(busy, kIdle);
  }
};

TAppServe::TAppServe(TAppServer& Server, const std::string& Host, uint16_t Port, TServeOptions Options)
    : server_(Server), options_(std::move(Options)), host_(Host) {
  if (options_.Credential.empty() && !IsLoopbackHost(Host))
    throw Exception("Refusing to listen on " + Host + " without a credential: callers from other hosts must be checked");
  if (!options_.StartThread) options_.StartThread = [](std::function<void()> body) { return std::thread(std::move(body)); };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string port = std::to_string(Port);
  if (::getaddrinfo(Host.c_str(), port.c_str(), &hints, &list) != 0 || !list)
    throw Exception("Cannot resolve listen address " + Host);
  for (addrinfo* ai = list; ai && !listen_fd_; ai = ai->ai_next) {
    TUniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) continue;
    int one = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Replies wait for requests: no write may wait for an acknowledgement.
    // Where the accepted sockets take this over, none needs it set again.
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd.Get(), ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd.Get(), 128) == 0) listen_fd_ = std::move(fd);
  }
  ::freeaddrinfo(list);
  if (!listen_fd_) throw Exception("Cannot listen on " + Host + ":" + port);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  spare_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throw Exception("Cannot create the stop pipe");
  wake_fds_[0].Reset(wake[0]);
  wake_fds_[1].Reset(wake[1]);
  if (options_.AnswerBroadcast) OpenBroadcast();
}

// The locator question comes to the port on every local address: a broadcast
// reaches no socket bound to one address only.
void TAppServe::OpenBroadcast() {
  TUniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) throw Exception("Cannot create the locator's UDP socket");
  int one = 1;
  ::setsockopt(fd.Get(), IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.BroadcastPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof local;
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) != 0)
    throw Exception("Cannot answer locator questions on UDP port " + std::to_string(options_.BroadcastPort));
  udp_fd_ = std::move(fd);
  udp_port_ = ntohs(local.sin_port);
}

TAppServe::~TAppServe() {
  Stop();
}

std::string TAppServe::Address() const {
  bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void TAppServe::Start() {
  // Made before any connection's thread, which only reads it.
  if (!keep_alives_ && options_.KeepAliveMs > 0)
    keep_alives_ = std::make_unique<TKeepAlives>(options_.KeepAliveMs, options_.OnKeepAlive, wake_fds_[0].Get());
  if (!started_) {
    started_ = true;
    AddThread(false);
  }
  if (udp_fd_ && !broadcast_thread_.joinable()) broadcast_thread_ = std::thread([this] { BroadcastLoop(); });
}

void TAppServe::Stop() {
  // The pipe stays readable: it wakes the thread watching the socket, the
  // locator's loop and every connection's read.
  if (!stopping_.exchange(true)) {
    char b = 0;
    (void)!::write(wake_fds_[1].Get(), &b, 1);
  }
  {
    std::lock_guard guard(lock_);
    for (TWorker* w : idle_) w->wake.notify_one();
    // Reads wait in recv: a socket shut for reading ends them (a reply being
    // written still goes out).
    for (TConnection* c : connections_) ::shutdown(c->fd, SHUT_RD);
  }
  if (broadcast_thread_.joinable()) broadcast_thread_.join();
  Reap(true);
  keep_alives_.reset();  // its thread watches the stop pipe, closed with the server
}

size_t TAppServe::IdleThreadCount() {
  std::lock_guard guard(lock_);
  return idle_.size();
}

size_t TAppServe::ConnectionCount() {
  std::lock_guard guard(lock_);
  return serving_;
}

size_t TAppServe::IdleConnectionCount() {
  std::lock_guard guard(lock_);
  return size_t(std::count_if(connections_.begin(), connections_.end(),
                              [](TConnection* c) { return c->state == TConnection::kIdle; }));
}

size_t TAppServe::UnshownConnectionCount() {
  std::lock_guard guard(lock_);
  return size_t(std::count_if(connections_.begin(), connections_.end(), [](TConnection* c) { return !c->shown; }));
}

// Joins the threads that ended (every thread when All), then closes the
// sockets left shut down.
void TAppServe::Reap(bool All) {
  for (;;) {
    std::list<std::unique_ptr<TWorker>> done;
    {
      std::lock_guard guard(lock_);
      if (All) {
        done.swap(workers_);
      } else if (exited_ > 0) {
        for (auto it = workers_.begin(); it != workers_.end();) {
          if ((*it)->exited) {
            done.push_back(std::move(*it));
            it = workers_.erase(it);
          } else {
            ++it;
          }
        }
        exited_ = 0;
      }
    }
    if (done.empty()) break;
    for (auto& w : done)
      if (w->thread.joinable()) w->thread.join();
    // A thread joined may have started another before it ended.
    if (!All) break;
  }
  std::vector<TUniqueFd> fds;
  {
    std::lock_guard guard(lock_);
    fds.swap(closing_);
  }
}

bool TAppServe::AddThread(bool ByOption) {
  auto w = std::make_unique<TWorker>();
  TWorker* raw = w.get();
  {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    ++pending_;
  }
  std::thread thread;
  try {
    thread = ByOption ? options_.StartThread([this, raw] { Work(raw); }) : std::thread([this, raw] { Work(raw); });
  } catch (...) {  // no thread (std::system_error) or no memory for it
    {
      std::lock_guard guard(lock_);
      --pending_;
    }
    if (!ByOption) throw;
    return false;
  }
  std::lock_guard guard(lock_);
  w->thread = std::move(thread);
  workers_.push_back(std::move(w));
  return true;
}

void TAppServe::Work(TWorker* Worker) {
  using Clock = std::chrono::steady_clock;
  auto give_up = Clock::now() + std::chrono::milliseconds(kWorkerLingerMs);
  std::unique_lock guard(lock_);
  --pending_;
  while (!stopping_) {
    if (leader_) {
      // Another thread watches the socket: this one waits for its turn. Woken,
      // it looks again (another may have taken the turn; it then waits anew).
      idle_.push_back(Worker);
      const bool late = Worker->wake.wait_until(guard, give_up) == std::cv_status::timeout;
      std::erase(idle_, Worker);
      if (late && leader_) break;
      continue;
    }
    leader_ = true;
    guard.unlock();
    std::unique_ptr<TConnection> connection = Lead();
    guard.lock();
    leader_ = false;
    // The watch passes on before the caller is served: the thread that waited
    // least (its caches are the warmest) takes it.
    if (!idle_.empty()) {
      TWorker* next = idle_.back();
      idle_.pop_back();
      next->wake.notify_one();
    }
    if (!connection) break;
    guard.unlock();
    const bool closed = Serve(*connection);
    // Chores once the caller is served, off the next caller's way.
    Reap(false);
    server_.ShrinkPool();
    guard.lock();
    if (!closed) closing_.push_back(std::move(connection->socket));
    give_up = Clock::now() + std::chrono::milliseconds(kWorkerLingerMs);
  }
  Worker->exited = true;
  ++exited_;
}

std::unique_ptr<TAppServe::TConnection> TAppServe::Lead() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_.Get(), POLLIN, 0}, {wake_fds_[0].Get(), POLLIN, 0}};
    int r = ::poll(p, 2, kAcceptWaitMs);
    if (r > 0 && !(p[1].revents & POLLIN)) {
      std::string peer;
      if (int fd = AcceptOne(peer); fd >= 0)
        if (std::unique_ptr<TConnection> connection = Admit(fd, peer)) return connection;
    } else {
      Reap(false);
      server_.ShrinkPool();
    }
  }
  return nullptr;
}

void TAppServe::BroadcastLoop() {
  while (!stopping_) {
    pollfd p[2] = {{udp_fd_.Get(), POLLIN, 0}, {wake_fds_[0].Get(), POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) break;
    if (p[0].revents & POLLIN) AnswerQuestion();
  }
}

// One datagram: a well-formed question gets one answer no longer than the
// address needs, sent back to the asker alone. Nothing answers a system
// service's port (no loops with echo-like services), a question from another
// machine while serving on loopback, or more questions a second than a
// network of clients asks.
void TAppServe::AnswerQuestion() {
  char buffer[kMaxBroadcastQuestion + 1];
  char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  sockaddr_in from{};
  iovec io{buffer, sizeof buffer};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = ::recvmsg(udp_fd_.Get(), &msg, MSG_DONTWAIT);
  if (n <= 0 || size_t(n) > kMaxBroadcastQuestion || (msg.msg_flags & MSG_TRUNC)) return;
  if (from.sin_family != AF_INET || ntohs(from.sin_port) < 1024) return;
  const bool loopback = IsLoopbackHost(host_);
  if (loopback && !FromThisMachine(from.sin_addr)) return;
  const int64_t second = NowMs() / 1000;
  if (second != answer_second_) {
    answer_second_ = second;
    answers_this_second_ = 0;
  }
  if (answers_this_second_ >= kMaxBroadcastAnswersPerSecond) return;

  // Listening on every address, the answer names the one the question came in on.
  std::string address = Address();
  if (host_ == "0.0.0.0" || host_ == "::" || host_.empty()) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &info.ipi_spec_dst, text, sizeof text))
        address = std::string(text) + ":" + std::to_string(port_);
    }
  }
  const std::string answer = BroadcastAnswer(std::string(buffer, size_t(n)), address);
  if (answer.empty()) return;
  ++answers_this_second_;
  (void)!::sendto(udp_fd_.Get(), answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                  sizeof from);
}

// The next caller's socket, or -1. Out of descriptors, the spare one is given
// up to take the caller off the queue and refuse it, so the loop never spins
// on a caller it cannot accept.
int TAppServe::AcceptOne(std::string& Peer) {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  int fd = ::accept4(listen_fd_.Get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
  if (fd >= 0) {
    Peer = PeerAddress(from);
    return fd;
  }
  if (errno != EMFILE && errno != ENFILE) return fd;
  if (spare_fd_) {
    spare_fd_.Reset();
    if (int refused = ::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC); refused >= 0) Refuse(refused);
    spare_fd_.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  } else {
    // No spare either: wait for a connection to end (or the stop).
    pollfd wake{wake_fds_[0].Get(), POLLIN, 0};
    ::poll(&wake, 1, kIdleWaitMs);
  }
  return -1;
}

// Takes the caller unless no other thread can take over the watch of the
// socket (none waits its turn and none can be made), or the server holds its
// most connections and none gives way: the caller is refused then.
std::unique_ptr<TAppServe::TConnection> TAppServe::Admit(int fd, const std::string& Peer) {
  const size_t cap = size_t(std::max(options_.MaxConnections, 1));
  std::unique_lock guard(lock_);
  auto refuse = [&] {
    guard.unlock();
    Refuse(fd);
    return nullptr;
  };
  if (serving_ >= cap && !GivingWay(Peer, false)) return refuse();
  while (idle_.empty() && pending_ == 0) {
    guard.unlock();
    if (!AddThread(true)) {
      Refuse(fd);
      return nullptr;
    }
    guard.lock();
  }
  // After the stop's pass over the connections, none is added.
  if (stopping_) return refuse();
  if (serving_ >= cap) {
    TConnection* giving_way = GivingWay(Peer, true);
    if (!giving_way) return refuse();
    // Its thread finds the socket shut and ends the connection.
    ::shutdown(giving_way->fd, SHUT_RDWR);
    Unhold(*giving_way);
  }
  auto connection = std::make_unique<TConnection>(fd, Peer, options_.Credential.empty());
  connections_.push_back(connection.get());
  ++serving_;
  guard.unlock();
  // Whether accepted sockets take the listening socket's setting over is
  // found out on the first one.
  int inherited = nodelay_inherited_.load(std::memory_order_relaxed);
  if (inherited < 0) {
    int value = 0;
    socklen_t len = sizeof value;
    inherited = ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 && value != 0 ? 1 : 0;
    nodelay_inherited_.store(inherited, std::memory_order_relaxed);
  }
  if (inherited == 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return connection;
}

// The oldest connection that has not shown the credential gives way first
// (it may be in the middle of a request: nothing of it runs before the
// credential is seen). Else an idle one of the address holding the most
// connections (the caller's own address first among equals; the longest idle
// among them), when that address holds more than the caller's or is the
// caller's: no address keeps more than its share while others want in, and
// idle connections kept for later calls give way to a call now.
TAppServe::TConnection* TAppServe::GivingWay(const std::string& Peer, bool Claim) {
  for (TConnection* c : connections_) {
    if (c->shown.load() || c->state.load() == TConnection::kGivenUp) continue;
    if (!Claim || c->state.exchange(TConnection::kGivenUp) != TConnection::kGivenUp) return c;
  }
  std::map<std::string, int32_t> held;
  for (TConnection* c : connections_) ++held[c->peer];
  const int32_t own = held[Peer];
  TConnection* best = nullptr;
  auto before = [&](TConnection* a, TConnection* b) {
    if (held[a->peer] != held[b->peer]) return held[a->peer] > held[b->peer];
    if ((a->peer == Peer) != (b->peer == Peer)) return a->peer == Peer;
    return a->idle_since.load() < b->idle_since.load();
  };
  for (TConnection* c : connections_)
    if (c->state.load() == TConnection::kIdle && (!best || before(c, best))) best = c;
  if (!best || (best->peer != Peer && held[best->peer] <= own)) return nullptr;
  int idle = TConnection::kIdle;
  return !Claim || best->state.compare_exchange_strong(idle, TConnection::kGivenUp) ? best : nullptr;
}

// Under lock_.
void TAppServe::Unhold(TConnection& Connection) {
  if (!Connection.held) return;
  Connection.held = false;
  connections_.remove(&Connection);
  --serving_;
}

void TAppServe::Shown(TConnection& Connection, TServeSocket& Conn) {
  Connection.shown = true;
  Conn.CutAt(0);
}

bool TAppServe::ShowsCredential(const std::string& Context) const {
  return options_.Credential.empty() || SameCredential(CredentialOfContext(Context), options_.Credential);
}

bool TAppServe::Serve(TConnection& Connection) {
  const int fd = Connection.fd;
  TServeSocket conn(fd, wake_fds_[0].Get());
  // Not shown the credential in its time: closed, whatever it is doing.
  if (!Connection.shown) conn.CutAt(Connection.since + options_.CredentialWaitMs);
  try {
    TorvPackage package(&conn);
    int64_t idle_since = NowMs();
    while (!stopping_ && !conn.Lost()) {
      const int64_t left = idle_since + options_.IdleTimeoutMs - NowMs();
      if (left <= 0) break;  // idle for too long
      const int32_t kind = package.RecvSignature(int32_t(std::min<int64_t>(left, INT32_MAX)));
      if (kind == skNone) continue;
      if (!Connection.Begin()) break;
      if (kind == skTextRequest) {
        AnswerLocator(package, conn, fd);
      } else if (kind == skFileRequest) {
        if (!conn.BeginRequest(options_.MaxRequestBytes, options_.RequestTimeoutMs, package.Received())) break;
        std::vector<TFileRequest> requests = ReadFileRequests(package);
        conn.EndRequest();
        for (const TFileRequest& r : requests)
          if (r.Command == frCredential && !Connection.shown && ShowsCredential(r.Name)) Shown(Connection, conn);
        AnswerFileRequests(package, requests, options_.AppsFolder, Connection.shown ? "" : SNotAuthenticated);
      } else if (kind != skReply || !ServeExchange(package, conn, Connection)) {
        break;
      }
      if (!Connection.End()) break;
      idle_since = NowMs();
    }
  } catch (const ERequestTooLarge&) {
    conn.SetTooLarge();
  } catch (...) {
    // A broken exchange ends this connection only.
  }
  {
    std::lock_guard guard(lock_);
    Unhold(Connection);
  }
  if (conn.PeerClosed() && !conn.TooLarge()) {
    // The caller hung up and nothing of its is left unread: the socket goes
    // now rather than on the accept loop's next turn.
    Connection.socket.Reset();
    return true;
  }
  if (conn.TooLarge()) RefuseTooLarge(fd, options_.MaxRequestBytes);
  ::shutdown(fd, SHUT_RDWR);
  return false;
}

// A locator question: the answer names the address the caller reached.
void TAppServe::AnswerLocator(TorvPackage& Package, TServeSocket& Conn, int Fd) {
  TorvPackageReader reader(&Package);
  std::string text;
  if (!Conn.BeginRequest(options_.MaxRequestBytes, options_.RequestTimeoutMs, Package.Received())) return;
  reader.ReadString(text);
  Conn.EndRequest();
  TorvPackageWriter writer(&Package);
  writer.WriteTextBody(LocatorAnswer(text, LocalAddress(Fd)));
  Package.Flush(0);
}

// The request within the connection's limits of size and time; a caller
// yet to show the credential must show it in the request's first section
// within its own time.
bool TAppServe::ReadRequest(TorvPackage& Package, TServeSocket& Conn, TConnection& Connection,
                            TServeRequest& Request) {
  if (!Conn.BeginRequest(options_.MaxRequestBytes, options_.RequestTimeoutMs, Package.Received())) return false;
  bool read = ReadServeRequest(Package, Request, options_.MaxRequestBytes, [&](const TServeRequest& r) {
    if (!Connection.shown.load(std::memory_order_relaxed) && ShowsCredential(r.Context)) Shown(Connection, Conn);
  });
  Conn.EndRequest();
  return read;
}

bool TAppServe::ServeExchange(TorvPackage& Package, TServeSocket& Conn, TConnection& Connection) {
  TServeRequest request;
  if (!ReadRequest(Package, Conn, Connection, request)) return true;
  // Sent with the reply, or by the keep-alives' thread if the call takes long.
  const bool ack_waits = keep_alives_ && keep_alives_->Watching();
  if (ack_waits) Package.WriteRecvOK();
  else Package.SendRecvOK();
  Answer(Package, Conn, request, ack_waits);
  return true;
}

// Runs the call (when the caller shows the credential) and writes the reply:
// one section, then the end; the client confirms it.
void TAppServe::Answer(TorvPackage& Package, TServeSocket& Conn, const TServeRequest& Request, bool AckWaiting) {
  TorvRequestInfo reply = Request.Info;
  bool lost = false;  // the caller stopped answering keep-alives: no reply can reach it
  std::string error;
  std::unique_ptr<TorvRecordset> result;
  try {
    if (!ShowsCredential(Request.Context)) throw Exception(SNotAuthenticated);
    std::vector<TParamList> rows;
    // Long values (memo texts, binary values) are handed over whole.
    if (Request.Params) Request.Params->SetKeepLongValues(true);
    if (Request.Params)
      for (Request.Params->First(); !Request.Params->Eof(); Request.Params->Next())
        rows.push_back(RowParams(*Request.Params));
    if (rows.empty()) rows.emplace_back();
    TRunningScope running(Request.Info.RequestId);
    // The caller's context names its user (trusted as far as its credential is).
    TCallUserScope user(ContextEntry(Request.Context, "USERNAME"));
    TCallResult r;
    {
      TKeepAlives::TScope keep_alive(keep_alives_.get(), Package, Conn, lost, AckWaiting);
      r = server_.CallRows(Request.Info.MethodPath, rows);
    }
    bool more = false;
    result = ResultRecordset(Request.Info.MethodPath, r, Request.Info.Mode == 3 ? Request.Info.RowCount : 0, more);
    reply.Status = more ? 0 : 1;
    reply.RowCount = result->RecordCount();
  } catch (const Exception& e) {
    reply.Status = 2;
    error = e.Message();
  } catch (const std::exception& e) {
    reply.Status = 2;
    error = e.what();
  }

  if (lost) throw EPackageError(SInconsistentPackage);

  TorvPackageWriter writer(&Package);
  Package.SendState = 0;
  writer.WriteCommandHeader(reply, "");
  try {
    if (reply.Status == 2) Package.WriteSizedString(error);
    else if (reply.Status != 3) writer.WriteCommandAsRecordset(result.get(), true, false);
  } catch (...) {
    writer.EndCommand();
    throw;
  }
  writer.EndCommand();
  Conn.GatherAck();
  Package.EndSend(kReplyAckWaitMs);
}
