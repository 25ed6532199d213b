#include "host/appserver/serve.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/rtl/text.h"
#include "server/common/orvConn.h"
#include "server/common/orvRecordset.h"
#include "server/common/orvlocatorclient.h"
#include "server/common/orvpack.h"

namespace {

constexpr int32_t kIdleWaitMs = 250;       // how often an idle connection looks at the stop flag
constexpr int32_t kReplyAckWaitMs = 30000;

// A server-side connection over an accepted socket.
class TSocketConn final : public TCustomConn {
public:
  explicit TSocketConn(int fd) : fd_(fd) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    return Move(POLLIN, Count, [&] { return ::recv(fd_, Buffer, size_t(Count), 0); });
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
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

private:
  // Waits up to the timeout for the socket to be ready, then moves what it can;
  // a read of nothing means the peer closed.
  template <typename F>
  int32_t Move(short events, int32_t Count, F io) {
    if (lost_) return CONN_LOST;
    if (Count <= 0) return 0;
    pollfd p{fd_, events, 0};
    int r = ::poll(&p, 1, timeout_);
    if (r < 0) return errno == EINTR ? CONN_NOTHING_YET : Lose();
    if (r == 0) return CONN_NOTHING_YET;
    ssize_t n = io();
    if (n > 0 || (n == 0 && events == POLLOUT)) return int32_t(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return CONN_NOTHING_YET;
    return Lose();
  }
  int32_t Lose() {
    lost_ = true;
    return CONN_LOST;
  }
  int fd_;
  int32_t timeout_ = 30000;
  bool lost_ = false;
};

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

TParamList RowParams(TorvRecordset& params) {
  TParamList list;
  for (int32_t i = 0; i < params.FieldCount(); ++i)
    list.emplace_back(params.FieldInfo(i).Name, params.IsFieldNull(i) ? Variant::Null() : params.FieldValueByIndex(i));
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
    if (i >= 0 && !value.IsClear()) rs->SetFieldVariant(i, value);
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

}  // namespace

bool ReadServeRequest(TorvPackage& Package, TServeRequest& Request) {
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
      Request.Params = TorvRecordset::CreateOnStream(new TMemoryStream, true);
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

struct TAppServe::TConnection {
  int fd = -1;
  std::thread thread;
  std::atomic<bool> finished{false};
  ~TConnection() {
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
};

TAppServe::TAppServe(TAppServer& Server, const std::string& Host, uint16_t Port) : server_(Server), host_(Host) {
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
  if (::pipe2(wake_fds_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw Exception("Cannot create the stop pipe");
  }
}

TAppServe::~TAppServe() {
  Stop();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_fds_)
    if (fd >= 0) ::close(fd);
}

std::string TAppServe::Address() const {
  bool v6 = host_.find(':') != std::string::npos;
  return (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void TAppServe::Start() {
  if (!accept_thread_.joinable()) accept_thread_ = std::thread([this] { AcceptLoop(); });
}

void TAppServe::Stop() {
  if (stopping_.exchange(true)) {
    if (accept_thread_.joinable()) accept_thread_.join();
    return;
  }
  char b = 0;
  (void)!::write(wake_fds_[1], &b, 1);
  if (accept_thread_.joinable()) accept_thread_.join();
  Reap(true);
}

void TAppServe::Reap(bool All) {
  std::list<std::unique_ptr<TConnection>> done;
  {
    std::lock_guard guard(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (All || (*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  done.clear();  // joins their threads
}

void TAppServe::AcceptLoop() {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    int r = ::poll(p, 2, 1000);
    Reap(false);
    if (r <= 0 || (p[1].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<TConnection>();
    c->fd = fd;
    TConnection* raw = c.get();
    std::lock_guard guard(lock_);
    connections_.push_back(std::move(c));
    raw->thread = std::thread([this, raw] {
      Serve(raw);
      raw->finished = true;
    });
  }
}

void TAppServe::Serve(TConnection* Connection) {
  TSocketConn conn(Connection->fd);
  try {
    TorvPackage package(&conn);
    while (!stopping_ && !conn.Lost()) {
      int32_t kind = package.RecvSignature(kIdleWaitMs);
      if (kind == skNone) continue;
      if (kind == skTextRequest) {
        TorvPackageReader reader(&package);
        std::string text;
        reader.ReadString(text);
        TorvPackageWriter writer(&package);
        writer.WriteTextBody(LocatorAnswer(text, Address()));
        package.Flush(0);
        continue;
      }
      if (kind != skReply) break;

      TServeRequest read;
      if (!ReadServeRequest(package, read)) continue;
      const TorvRequestInfo& request = read.Info;
      std::unique_ptr<TorvRecordset>& params = read.Params;
      package.SendRecvOK();

      // The call.
      TorvRequestInfo reply = request;
      std::string error;
      std::unique_ptr<TorvRecordset> result;
      try {
        std::vector<TParamList> rows;
        if (params)
          for (params->First(); !params->Eof(); params->Next()) rows.push_back(RowParams(*params));
        if (rows.empty()) rows.emplace_back();
        TRunningScope running(request.RequestId);
        TCallResult r = server_.CallRows(request.MethodPath, rows);
        bool more = false;
        result = ResultRecordset(request.MethodPath, r, request.Mode == 3 ? request.RowCount : 0, more);
        reply.Status = more ? 0 : 1;
        reply.RowCount = result->RecordCount();
      } catch (const Exception& e) {
        reply.Status = 2;
        error = e.Message();
      } catch (const std::exception& e) {
        reply.Status = 2;
        error = e.what();
      }

      // The reply: one section, then the end; the client confirms it.
      TorvPackageWriter writer(&package);
      package.SendState = 0;
      writer.WriteCommandHeader(reply, "");
      try {
        if (reply.Status == 2) package.WriteSizedString(error);
        else if (reply.Status != 3) writer.WriteCommandAsRecordset(result.get(), true, false);
      } catch (...) {
        writer.EndCommand();
        throw;
      }
      writer.EndCommand();
      package.EndSend(kReplyAckWaitMs);
    }
  } catch (...) {
    // A broken exchange ends this connection only.
  }
  ::shutdown(Connection->fd, SHUT_RDWR);
}
