/*
 * Answers HTTP requests from scripts that the test thread sets while the server library's own
 * threads serve. Each request is recorded, matched to a script and given a reply, which is then
 * shaped into a plain, compressed, chunked or cut-off response. Scripts, recorded requests and the
 * stop flag are shared between those threads under one mutex. The server listens before a
 * constructor returns, and the destructor wakes delayed replies before it joins the listening
 * thread.
 */
#include "testing/postal/fake_postal.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/http/gzip_codec.h"
#include "platform/rtl/text.h"
#include "testing/postal/test_pki_impl.h"

namespace {

// Script keys need the leading slash that request paths carry: "a/b" becomes "/a/b", and an empty
// path becomes "/".
std::string WithSlash(const std::string& path) { return !path.empty() && path[0] == '/' ? path : "/" + path; }

// Headers the server library adds to a request for its own use.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

}  // namespace

std::string FakeRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (SameText(n, name)) return v;
  return {};
}

size_t FakeRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& h : headers) count += SameText(h.first, name) ? 1 : 0;
  return count;
}

struct FakePostal::Impl {
  // A script holds either a list of replies or a handler; Answer tells them apart by whether the
  // handler is set.
  struct Script {
    std::vector<FakeReply> replies;
    // Counts the replies given so far and may run past the end of the list; Answer clamps it.
    size_t next = 0;
    std::function<FakeReply(const FakeRequest&)> handler;
  };

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool tls = false;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Script> scripts;
  std::vector<FakeRequest> requests;

  void Start() {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
    server->Get(".*", handle);
    server->Post(".*", handle);
    server->Put(".*", handle);
    server->Patch(".*", handle);
    server->Delete(".*", handle);
    server->Options(".*", handle);
    // Raised so that a long run of requests can stay on one connection, which tests recognise by
    // an unchanged remote_port.
    server->set_keep_alive_max_count(1000);
    // Binding comes before the thread starts, so the port is known and a failure throws while
    // there is no thread to join.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("fake postal: cannot listen on 127.0.0.1");
    // The thread borrows the server by raw pointer; Stop joins it before the server is destroyed.
    thread = std::thread([s = server.get()] { s->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void Stop() {
    {
      // The flag is set under the mutex so that a delayed reply cannot test it, miss the
      // notification and then sleep out its whole delay, which would hold up the join below.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    server->stop();
    if (thread.joinable()) thread.join();
  }

  static FakeRequest Record(const httplib::Request& req) {
    FakeRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    // Cut from the raw target, so escapes stay as sent: "/a?x=%20" gives "x=%20".
    if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [n, v] : req.headers)
      if (!IsPseudoHeader(n)) r.headers.emplace_back(n, v);
    r.body = req.body;
    r.remote_port = req.remote_port;
    return r;
  }

  FakeReply Answer(const FakeRequest& r) {
    std::function<FakeReply(const FakeRequest&)> handler;
    {
      std::lock_guard lock(mutex);
      // Recorded before the lookup, so a request without a script is still listed.
      requests.push_back(r);
      auto it = r.query.empty() ? scripts.end() : scripts.find(r.method + " " + r.path + "?" + r.query);
      if (it == scripts.end()) it = scripts.find(r.method + " " + r.path);
      // "folder/*" scripts answer every path below the folder, the deepest first.
      for (size_t slash = r.path.rfind('/'); it == scripts.end() && slash != std::string::npos;
           slash = slash == 0 ? std::string::npos : r.path.rfind('/', slash - 1))
        it = scripts.find(r.method + " " + r.path.substr(0, slash + 1) + "*");
      if (it == scripts.end()) {
        FakeReply none{404, "no script for " + r.method + " " + r.path};
        none.headers.emplace_back("Content-Type", "text/plain");
        return none;
      }
      Script& s = it->second;
      if (!s.handler) {
        // With two replies, successive requests get the first, the second, then the second again.
        // The list is never empty here, as On refuses that, so size() - 1 cannot wrap.
        const FakeReply& reply = s.replies[std::min(s.next, s.replies.size() - 1)];
        ++s.next;
        return reply;
      }
      // Copied out and run after the lock is released, so a handler may itself call On or Requests
      // without deadlock. Requests on several connections may therefore run it at the same time.
      handler = s.handler;
    }
    return handler(r);
  }

  void Handle(const httplib::Request& req, httplib::Response& res) {
    // Taken before Accept-Encoding is erased, so the test still sees the header the client sent.
    const FakeRequest recorded = Record(req);
    // The server library would compress replies for a client that accepts gzip;
    // the script alone decides what goes out. The request object is the
    // library's own mutable one, handed to us as const.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");

    const FakeReply reply = Answer(recorded);
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mutex);
      // The wait releases the mutex, so other requests and the test go on meanwhile; Stop ends it
      // early. The request already counts in RequestCount during the delay.
      wake.wait_for(lock, reply.delay, [this] { return stopping; });
    }

    res.status = reply.status;
    std::string type;
    bool has_type = false;
    for (const auto& [n, v] : reply.headers) {
      // The type is held back because the content setters below take it as an argument. A scripted
      // Content-Length is dropped, since the body or the reply's content_length field decides it.
      if (SameText(n, "Content-Type")) {
        type = v;
        has_type = true;
      } else if (!SameText(n, "Content-Length")) {
        res.set_header(n, v);
      }
    }
    if (!has_type) type = "application/json";
    std::string body = reply.body;
    if (reply.gzip) {
      // Done before the length is compared below, so content_length is measured against the
      // encoded size.
      CompressGZip(body, true);
      res.set_header("Content-Encoding", "gzip");
    }

    if (reply.chunked) {
      // The body is captured by copy because the library calls the provider after Handle has
      // returned. A body of 5000 bytes goes out as 4096, then 904, and the next call ends the
      // stream.
      res.set_chunked_content_provider(type, [body](size_t offset, httplib::DataSink& sink) {
        if (offset < body.size()) {
          sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
        } else {
          sink.done();
        }
        return true;
      });
    } else if (reply.content_length && *reply.content_length > body.size()) {
      // Used only when the announced length exceeds the body: 10 announced for "abc" sends three
      // bytes and then breaks off. A smaller or equal value falls through to an ordinary reply.
      res.set_content_provider(*reply.content_length, type,
                               [body](size_t, size_t, httplib::DataSink& sink) {
                                 if (!body.empty()) sink.write(body.data(), body.size());
                                 return false;  // cut the connection short of the announced length
                               });
    } else if (!body.empty() || has_type) {
      res.set_content(body, type);
    }
  }
};

FakePostal::FakePostal() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->Start();
}

FakePostal::FakePostal(const TestPki& pki) : impl_(std::make_unique<Impl>()) {
  const TestPki::Impl& m = pki.Material();
  auto server = std::make_unique<httplib::SSLServer>(m.server_cert, m.server_key);
  // Checked before Start, so a throw here leaves no running thread behind.
  if (!server->is_valid()) throw std::runtime_error("fake postal: bad TLS material");
  impl_->server = std::move(server);
  impl_->tls = true;
  impl_->Start();
}

FakePostal::~FakePostal() { impl_->Stop(); }

void FakePostal::On(const std::string& method, const std::string& path, FakeReply reply) {
  On(method, path, std::vector<FakeReply>{std::move(reply)});
}

void FakePostal::On(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  if (replies.empty()) throw std::invalid_argument("fake postal: a script needs a reply");
  std::lock_guard lock(impl_->mutex);
  // Replacing a script also starts its replies again from the first.
  impl_->scripts[method + " " + WithSlash(path)] = Impl::Script{std::move(replies), 0, nullptr};
}

void FakePostal::On(const std::string& method, const std::string& path,
                    std::function<FakeReply(const FakeRequest&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[method + " " + WithSlash(path)] = Impl::Script{{}, 0, std::move(handler)};
}

std::string FakePostal::BaseUrl() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port) + "/";
}

int FakePostal::Port() const { return impl_->port; }

std::vector<FakeRequest> FakePostal::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, so the caller can go through it while further requests
  // arrive.
  return impl_->requests;
}

size_t FakePostal::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void FakePostal::Reset() {
  std::lock_guard lock(impl_->mutex);
  // The server keeps its port and connections; a reply already picked is a copy and still goes
  // out.
  impl_->scripts.clear();
  impl_->requests.clear();
}

int FakePostal::ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("fake postal: no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zero port in addr lets the system choose a free one, and getsockname reads it back. The
  // socket never listens.
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  if (!ok) throw std::runtime_error("fake postal: cannot find a free port");
  return ntohs(addr.sin_port);
}
