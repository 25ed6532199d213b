#include "host/appserver/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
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

#include "host/appserver/serve_files.h"
#include "platform/rtl/text.h"
#include "server/common/protocol/orvConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetImpl.h"

namespace {
constexpr int32_t kIdleWaitMs = 250;  // how often an idle connection looks at the clock
constexpr int32_t kReplyAckWaitMs = 30000;
constexpr int32_t kAcceptWaitMs = 1000;
constexpr int32_t kWorkerLingerMs = 5000;  // how long a connection's thread waits for the next connection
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
// server stops, when the request's deadline passes and beyond the request's
// byte budget, so a caller who sends slowly or too much holds nothing for long.
class TServeSocket final : public TCustomConn {
public:
  TServeSocket(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    if (budget_ >= 0 && Count > budget_ + 1) Count = int32_t(budget_ + 1);
    // Unless the server just wrote (the caller has yet to answer), the bytes are
    // most likely there already (a new caller's request, the close after its
    // acknowledgement): they are taken at once, and the wait (and its poll) is
    // only for a socket with nothing to read yet.
    int32_t n = CONN_NOTHING_YET;
    if (!answer_due_ && !lost_ && Count > 0 && (deadline_ == 0 || NowMs() < deadline_)) {
      ssize_t r = ::recv(fd_, Buffer, size_t(Count), MSG_DONTWAIT);
      if (r > 0) n = int32_t(r);
      else if (r == 0) return Hangup();
      else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Lose();
    }
    if (n == CONN_NOTHING_YET) n = Move(POLLIN, Count, [&] { return ::recv(fd_, Buffer, size_t(Count), 0); });
    if (n > 0) answer_due_ = false;
    if (n > 0 && budget_ >= 0 && (budget_ -= n) < 0) {
      too_large_ = true;
      return Lose();
    }
    return n;
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    answer_due_ = true;
    // A reply nearly always fits the socket's buffer: the send is tried first
    // and waits only when the socket is full.
    if (!lost_ && Count > 0 && deadline_ == 0) {
      ssize_t n = ::send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) return int32_t(n);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Lose();
    }
    return Move(POLLOUT, Count, [&] { return ::send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL); });
  }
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

private:
  // Waits up to the timeout for the socket to be ready, then moves what it can;
  // a read of nothing means the peer closed.
  template <typename F>
  int32_t Move(short events, int32_t Count, F io) {
    if (lost_) return CONN_LOST;
    if (Count <= 0) return 0;
    int32_t wait = timeout_;
    if (deadline_ != 0) {
      int64_t left = deadline_ - NowMs();
      if (left <= 0) return Lose();
      wait = int32_t(std::min<int64_t>(wait, left));
    }
    // Reads also watch the stop pipe; a reply being written still goes out.
    pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(p, events == POLLIN ? 2 : 1, wait);
    if (r < 0) return errno == EINTR ? CONN_NOTHING_YET : Lose();
    if (events == POLLIN && (p[1].revents & POLLIN)) return Lose();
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
  int fd_;
  int stop_fd_;
  int32_t timeout_ = 30000;
  int64_t budget_ = -1;   // bytes the request may still send; -1: no request being read
  int64_t deadline_ = 0;  // steady milliseconds; 0: none
  bool lost_ = false;
  bool too_large_ = false;
  bool peer_closed_ = false;
  bool answer_due_ = false;  // written since the last bytes read
};

// Sends keep-alive requests to the callers of calls that run past the
// interval, for every connection of the server from one thread: a call that
// ends sooner costs no thread and no system call. A keep-alive is answered
// before the next one goes or the reply is written, so no answer is left on the
// way when the reply and its acknowledgement follow; the package is touched by
// this thread only while its call runs, and by the call's own thread after.
class TKeepAlives {
public:
  // The call of one connection, registered while it runs.
  struct TCall {
    TorvPackage* package = nullptr;
    int fd = -1;
    uint64_t id = 0;
    int64_t due = 0;       // when the next keep-alive goes (steady ms)
    int64_t answer_by = 0; // a keep-alive is out: its answer is due by then; 0: none out
    bool busy = false;     // this thread is writing to or reading from the package
    bool failed = false;   // unanswered or answered out of step: the exchange is lost
  };

  TKeepAlives(int32_t interval_ms, std::function<void()> told, int stop_fd)
      : interval_(interval_ms), told_(std::move(told)), stop_fd_(stop_fd) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return;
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
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  TKeepAlives(const TKeepAlives&) = delete;
  TKeepAlives& operator=(const TKeepAlives&) = delete;

  // Keeps the caller of the call running in its lifetime alive; Lost is set
  // when it ends if a keep-alive went unanswered or was answered out of step.
  class TScope {
  public:
    TScope(TKeepAlives* hub, TorvPackage& package, int fd, bool& lost) : hub_(hub), lost_(lost) {
      call_.package = &package;
      call_.fd = fd;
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
      call.due = NowMs() + interval_;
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
    (void)!::write(wake_[1], &b, 1);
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
      polls.assign(1, pollfd{wake_[0], POLLIN, 0});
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
        sleeping_until_ = work.empty() ? next : now;
      }
      for (TCall* call : work) {
        try {
          call->package->WriteBuffer(kKeepAlive, sizeof kKeepAlive);
          call->package->Flush(0);
          call->answer_by = NowMs() + call->package->DefaultTimeout;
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
        while (::read(wake_[0], drain, sizeof drain) > 0) {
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
  int wake_[2] = {-1, -1};
  std::mutex lock_;
  std::condition_variable idle_;
  std::map<uint64_t, TCall*> calls_;
  uint64_t last_id_ = 0;
  int64_t sleeping_until_ = kNever;
  bool stop_ = false;
  std::thread thread_;
};

namespace {

// A memory stream that refuses to grow past a size: the decoded parameters
// of one request.
class TCappedMemoryStream final : public TMemoryStream {
public:
  explicit TCappedMemoryStream(int64_t cap) : cap_(cap) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (Position() + Count > cap_) throw EPackageError(SRequestTooLarge);
    return TMemoryStream::Write(Buffer, Count);
  }

private:
  int64_t cap_;
};

// The connection-refused signature, sent without waiting, then the end.
void Refuse(int fd) {
  (void)!::send(fd, kRefused, sizeof kRefused, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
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
  explicit TRunningScope(int32_t id) : id_(id), flag_(std::make_shared<std::atomic<bool>>(false)) {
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
  int32_t id_;
  std::shared_ptr<std::atomic<bool>> flag_;
  std::multimap<int32_t, std::shared_ptr<std::atomic<bool>>>::iterator it_;
};

// A row of the call's parameters; a rowset parameter reaches the method as a
// data set (GetParamData), as the in-process host hands it over.
TParamList RowParams(TorvRecordset& params) {
  TParamList list;
  for (int32_t i = 0; i < params.FieldCount(); ++i) {
    const TorvFieldInfo& field = params.FieldInfo(i);
    if (params.IsFieldNull(i)) {
      list.emplace_back(field.Name, Variant::Null());
    } else if (field.Letter == 'R') {
      ComPtr<IorvWriteData> rows = RecordsetData(params.NestedRecordset(field.Name).release(), true);
      list.emplace_back(field.Name, Variant(ComPtr<IInterface>(static_cast<IInterface*>(rows.get()))));
    } else {
      list.emplace_back(field.Name, params.FieldValueByIndex(i));
    }
  }
  return list;
}

// The call's rows in a recordset of the method's result type; at most Limit
// rows when Limit is positive. More: rows were left out.
std::unique_ptr<TorvRecordset> ResultRecordset(const std::string& path, const TCallResult& r, int32_t Limit,
                                               bool& More) {
  auto rs = std::make_unique<TorvRecordset>();
  rs->SetStructureName(path);
  if (rs->FieldCount() == 0 && (!r.Columns.empty() || !r.Values.empty()) && !rs->Definitions())
    throw Exception("M\xE9todo '" + path + "' n\xE3o encontrado no cat\xE1logo");
  auto put = [&](const std::string& name, const Variant& value) {
    int32_t i = rs->FieldIndex(name);
    if (i < 0 || value.IsClear()) return;
    // A rowset field takes a data set's rows.
    if (rs->FieldInfo(i).Letter == 'R') rs->WriteField(i, value);
    else rs->SetFieldVariant(i, value);
  };
  More = false;
  int32_t count = 0;
  if (r.Rows.empty() && !r.Values.empty()) {
    rs->Append();
    for (const auto& [name, value] : r.Values) put(name, value);
    rs->PostAppended();
  }
  for (const auto& row : r.Rows) {
    if (Limit > 0 && count == Limit) {
      More = true;
      break;
    }
    rs->Append();
    for (size_t c = 0; c < r.Columns.size() && c < row.size(); ++c) put(r.Columns[c], row[c]);
    rs->PostAppended();
    ++count;
  }
  rs->First();
  return rs;
}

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

bool ReadServeRequest(TorvPackage& Package, TServeRequest& Request, int64_t MaxBytes) {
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
  for (addrinfo* ai = list; ai && listen_fd_ < 0; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Replies wait for requests: no write may wait for an acknowledgement.
    // Where the accepted sockets take this over, none needs it set again.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 128) == 0) {
      listen_fd_ = fd;
    } else {
      ::close(fd);
    }
  }
  ::freeaddrinfo(list);
  if (listen_fd_ < 0) throw Exception("Cannot listen on " + Host + ":" + port);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  try {
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) throw Exception("Cannot create the stop pipe");
    if (options_.AnswerBroadcast) OpenBroadcast();
  } catch (...) {
    ::close(listen_fd_);
    if (spare_fd_ >= 0) ::close(spare_fd_);
    for (int fd : wake_fds_)
      if (fd >= 0) ::close(fd);
    throw;
  }
}

// The locator question comes to the port on every local address: a broadcast
// reaches no socket bound to one address only.
void TAppServe::OpenBroadcast() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Exception("Cannot create the locator's UDP socket");
  int one = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(options_.BroadcastPort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof local;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    ::close(fd);
    throw Exception("Cannot answer locator questions on UDP port " + std::to_string(options_.BroadcastPort));
  }
  udp_fd_ = fd;
  udp_port_ = ntohs(local.sin_port);
}

TAppServe::~TAppServe() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (spare_fd_ >= 0) ::close(spare_fd_);
  for (int fd : wake_fds_)
    if (fd >= 0) ::close(fd);
  if (udp_fd_ >= 0) ::close(udp_fd_);
}

std::string TAppServe::Address() const {
  bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void TAppServe::Start() {
  // Made before any connection's thread, which only reads it.
  if (!keep_alives_ && options_.KeepAliveMs > 0)
    keep_alives_ = std::make_unique<TKeepAlives>(options_.KeepAliveMs, options_.OnKeepAlive, wake_fds_[0]);
  if (!started_) {
    started_ = true;
    AddThread(false);
  }
  if (udp_fd_ >= 0 && !broadcast_thread_.joinable()) broadcast_thread_ = std::thread([this] { BroadcastLoop(); });
}

void TAppServe::Stop() {
  // The pipe stays readable: it wakes the thread watching the socket, the
  // locator's loop and every connection's read.
  if (!stopping_.exchange(true)) {
    char b = 0;
    (void)!::write(wake_fds_[1], &b, 1);
  }
  {
    std::lock_guard guard(lock_);
    for (TWorker* w : idle_) w->wake.notify_one();
  }
  if (broadcast_thread_.joinable()) broadcast_thread_.join();
  Reap(true);
  keep_alives_.reset();  // its thread watches the stop pipe, closed with the server
}

size_t TAppServe::IdleThreadCount() {
  std::lock_guard guard(lock_);
  return idle_.size();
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
  std::vector<int> fds;
  {
    std::lock_guard guard(lock_);
    fds.swap(closing_);
  }
  for (int fd : fds) ::close(fd);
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
    const int fd = Lead();
    guard.lock();
    leader_ = false;
    // The watch passes on before the caller is served: the thread that waited
    // least (its caches are the warmest) takes it.
    if (!idle_.empty()) {
      TWorker* next = idle_.back();
      idle_.pop_back();
      next->wake.notify_one();
    }
    if (fd < 0) break;
    guard.unlock();
    const bool closed = Serve(fd);
    // Chores once the caller is served, off the next caller's way.
    Reap(false);
    server_.ShrinkPool();
    guard.lock();
    if (!closed) closing_.push_back(fd);
    --serving_;
    give_up = Clock::now() + std::chrono::milliseconds(kWorkerLingerMs);
  }
  Worker->exited = true;
  ++exited_;
}

int TAppServe::Lead() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int r = ::poll(p, 2, kAcceptWaitMs);
    if (r > 0 && !(p[1].revents & POLLIN)) {
      if (int fd = AcceptOne(); fd >= 0 && Admit(fd)) return fd;
    } else {
      Reap(false);
      server_.ShrinkPool();
    }
  }
  return -1;
}

void TAppServe::BroadcastLoop() {
  while (!stopping_) {
    pollfd p[2] = {{udp_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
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
  ssize_t n = ::recvmsg(udp_fd_, &msg, MSG_DONTWAIT);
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
  (void)!::sendto(udp_fd_, answer.data(), answer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                  sizeof from);
}

// The next caller's socket, or -1. Out of descriptors, the spare one is given
// up to take the caller off the queue and refuse it, so the loop never spins
// on a caller it cannot accept.
int TAppServe::AcceptOne() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0 || (errno != EMFILE && errno != ENFILE)) return fd;
  if (spare_fd_ >= 0) {
    ::close(spare_fd_);
    if (int refused = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC); refused >= 0) Refuse(refused);
    spare_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  } else {
    // No spare either: wait for a connection to end (or the stop).
    pollfd wake{wake_fds_[0], POLLIN, 0};
    ::poll(&wake, 1, kIdleWaitMs);
  }
  return -1;
}

// Takes the caller unless the server holds its most connections, or no other
// thread can take over the watch of the socket (none waits its turn and none
// can be made): the caller is refused then.
bool TAppServe::Admit(int fd) {
  const size_t cap = size_t(std::max(options_.MaxConnections, 1));
  std::unique_lock guard(lock_);
  if (serving_ >= cap) {
    guard.unlock();
    Refuse(fd);
    return false;
  }
  while (idle_.empty() && pending_ == 0) {
    guard.unlock();
    if (!AddThread(true)) {
      Refuse(fd);
      return false;
    }
    guard.lock();
  }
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
  return true;
}

bool TAppServe::Serve(int fd) {
  TServeSocket conn(fd, wake_fds_[0]);
  try {
    TorvPackage package(&conn);
    int64_t idle_since = NowMs();
    while (!stopping_ && !conn.Lost()) {
      int32_t kind = package.RecvSignature(kIdleWaitMs);
      if (kind == skNone) {
        if (NowMs() - idle_since >= options_.IdleTimeoutMs) break;
        continue;
      }
      if (kind == skTextRequest) {
        AnswerLocator(package, conn, fd);
      } else if (kind == skFileRequest) {
        if (!conn.BeginRequest(options_.MaxRequestBytes, options_.RequestTimeoutMs, package.Received())) break;
        std::vector<TFileRequest> requests = ReadFileRequests(package);
        conn.EndRequest();
        AnswerFileRequests(package, requests, options_.AppsFolder);
      } else if (kind != skReply || !ServeExchange(package, conn)) {
        break;
      }
      idle_since = NowMs();
    }
  } catch (...) {
    // A broken exchange ends this connection only.
  }
  if (conn.PeerClosed() && !conn.TooLarge()) {
    // The caller hung up and nothing of its is left unread: the socket goes
    // now rather than on the accept loop's next turn.
    ::close(fd);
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

// The request within the connection's limits of size and time.
bool TAppServe::ReadRequest(TorvPackage& Package, TServeSocket& Conn, TServeRequest& Request) {
  if (!Conn.BeginRequest(options_.MaxRequestBytes, options_.RequestTimeoutMs, Package.Received())) return false;
  bool read = ReadServeRequest(Package, Request, options_.MaxRequestBytes);
  Conn.EndRequest();
  return read;
}

bool TAppServe::ServeExchange(TorvPackage& Package, TServeSocket& Conn) {
  TServeRequest request;
  if (!ReadRequest(Package, Conn, request)) return true;
  Package.SendRecvOK();
  Answer(Package, Conn.Fd(), request);
  return true;
}

// Runs the call (when the caller shows the credential) and writes the reply:
// one section, then the end; the client confirms it.
void TAppServe::Answer(TorvPackage& Package, int Fd, const TServeRequest& Request) {
  TorvRequestInfo reply = Request.Info;
  bool lost = false;  // the caller stopped answering keep-alives: no reply can reach it
  std::string error;
  std::unique_ptr<TorvRecordset> result;
  try {
    if (!options_.Credential.empty() && !SameCredential(CredentialOfContext(Request.Context), options_.Credential))
      throw Exception(SNotAuthenticated);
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
      TKeepAlives::TScope keep_alive(keep_alives_.get(), Package, Fd, lost);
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
  Package.EndSend(kReplyAckWaitMs);
}
