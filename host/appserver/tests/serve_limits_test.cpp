// `appserver serve` against callers who do not show the credential and
// callers who abuse it: each is refused alone (the connection-refused signature
// or an error reply) and the others go on being served; the locator's UDP
// question answered only in its well-formed shape; long calls kept alive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <future>
#include <system_error>

#include "host/appserver/serve.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/db_fixture.h"
#include "testing/scripted_peer.h"
#include "testing/temp_dir.h"
#include "testing/udp_peer.h"

namespace {

const char kNow[] = "ORVSYSTEM.SYSTEM.NOW";
const char kSecret[] = "0123456789abcdef0123456789abcdef";
std::string Int(int32_t v) { return PeerSocket::Int(v); }

int Connect(uint16_t port, const char* host = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A whole request without parameters (mode 2), as the client layer writes it.
std::string Request(const std::string& method, const std::string& context) {
  TorvRequestInfo info;
  info.RequestId = 7;
  info.MethodPath = method;
  info.Mode = 2;
  uint8_t record[TorvRequestInfo::SIZE];
  info.Serialize(record);
  return "ORV1" + Int(pkCommand) + Int(TorvRequestInfo::SIZE) +
         std::string(reinterpret_cast<char*>(record), sizeof record) + Int(pkContext) +
         Int(int32_t(context.size())) + context + Int(pkEndOfData);
}

struct TReplyHead {
  int Status = -1;
  std::string Error;
};

// The reply up to its status (and error text). Keep-alive requests before it
// are answered and counted in KeepAlives (Told after each); without
// KeepAlives, none may come.
TReplyHead Reply(PeerSocket& s, int* KeepAlives = nullptr, const std::function<void()>& Told = {}) {
  std::string signature;
  while ((signature = s.Read(4, 30000)) == "ORVF" && KeepAlives) {
    s.Write(Int(pkKeepWaiting));
    ++*KeepAlives;
    if (Told) Told();
  }
  if (signature != "ORV1") throw PeerError("peer: expected 'ORV1', got '" + signature + "'");
  s.ExpectInt(pkCommand);
  s.ExpectInt(TorvRequestInfo::SIZE);
  std::string record = s.Read(TorvRequestInfo::SIZE);
  TorvRequestInfo info;
  info.Deserialize(reinterpret_cast<const uint8_t(&)[TorvRequestInfo::SIZE]>(*record.data()));
  s.ExpectInt(pkContext);
  s.Read(size_t(s.ReadInt()));
  TReplyHead head;
  head.Status = info.Status;
  if (info.Status == 2) head.Error = s.Read(size_t(s.ReadInt()));
  return head;
}

// Sends the request and reads the reply up to its status (and error text).
TReplyHead Call(PeerSocket& s, const std::string& method, const std::string& context) {
  s.Write(Request(method, context));
  s.Expect("RECVOK");
  return Reply(s);
}

// What the server sends before it closes the connection (within 10 s).
std::string UntilClosed(int fd) {
  std::string got;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return got + "(still open)";
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, size_t(n));
  }
}

// What the server sends on a new connection before it closes it; the
// connection is closed then.
std::string Outcome(int fd) {
  if (fd < 0) return "(no connection)";
  std::string got = UntilClosed(fd);
  ::close(fd);
  return got;
}

std::string TagBag(const std::string& name, const std::string& value) {
  TorvTagBag bag;
  bag.Add("USUARIO", "ana");
  bag.Add(name, value);
  return ContextWithCredential(&bag, "", "");
}

class Serve : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", ORV_BIN_DIR "/desktop.exe", 1);
    InstallServeMethods(server_, Path("files"));
  }
  void TearDown() override {
    serve_.reset();
    unsetenv("ORV_HOST_PROGRAM");
    TempDirTest::TearDown();
  }
  void Start(TServeOptions options, const std::string& host = "127.0.0.1") {
    serve_ = std::make_unique<TAppServe>(server_, host, 0, std::move(options));
    serve_->Start();
  }
  uint16_t Port() const { return serve_->Port(); }
  // A call showing the credential is answered.
  void ExpectServed() {
    PeerSocket s(Connect(Port()));
    EXPECT_EQ(Call(s, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
  }
  static TServeOptions WithCredential() {
    TServeOptions o;
    o.Credential = kSecret;
    return o;
  }

  TAppServer server_{ORV_BIN_DIR};
  std::unique_ptr<TAppServe> serve_;
};

using ServeAuth = Serve;
using ServeLimits = Serve;

TEST_F(ServeAuth, OnlyCallersShowingTheCredentialAreServed) {
  Start(WithCredential());
  struct Case {
    const char* what;
    std::string context;
    int status;
  } cases[] = {
      {"no context", "", 2},
      {"process information without it", "USUARIO=ana;FILIAL=1", 2},
      {"wrong secret in text", std::string(SCredentialTag) + "=" + std::string(32, '0'), 2},
      {"secret's prefix", std::string(SCredentialTag) + "=0123456789", 2},
      {"wrong secret in tags", TagBag(SCredentialTag, "x"), 2},
      {"secret under another tag", TagBag("SENHA", kSecret), 2},
      {"secret in text", std::string(SCredentialTag) + "=" + kSecret, 1},
      {"secret among other entries", "USUARIO=ana\r\n" + std::string(SCredentialTag) + "=" + kSecret + "\r\n", 1},
      {"secret in tags", TagBag(SCredentialTag, kSecret), 1},
      // A tag bag cut short or with bytes after it is no tag bag: read as text,
      // its bytes carry no entry of the credential.
      {"secret in tags cut short", TagBag(SCredentialTag, kSecret).substr(0, TagBag(SCredentialTag, kSecret).size() - 1), 2},
      {"secret in tags with a byte after them", TagBag(SCredentialTag, kSecret) + ";", 2},
      {"a count of tags the text cannot hold", Int(1 << 20) + ";" + SCredentialTag + "=" + kSecret, 1},
  };
  for (const auto& c : cases) {
    PeerSocket s(Connect(Port()));
    TReplyHead r = Call(s, kNow, c.context);
    EXPECT_EQ(r.Status, c.status) << c.what;
    if (c.status == 2) {
      EXPECT_EQ(r.Error.rfind("Acesso negado", 0), 0u) << c.what << ": " << r.Error;
    }
  }
}

TEST_F(ServeAuth, OtherHostsOnlyWithACredentialAndTheLocatorNamesTheAddressReached) {
  EXPECT_THROW(Start({}, "0.0.0.0"), Exception);
  EXPECT_THROW(Start({}, "::"), Exception);
  Start(WithCredential(), "0.0.0.0");
  PeerSocket s(Connect(Port()));
  const std::string question = "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS#END#";
  s.Write("ORLS" + Int(1000) + Int(int32_t(question.size())) + question);
  s.ExpectInt(1000);
  std::string answer = s.Read(size_t(s.ReadInt()));
  EXPECT_EQ(answer, "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 127.0.0.1:" + std::to_string(Port()) + "#END#");
}

TEST_F(ServeAuth, CredentialFileIsMadePrivateAndOnlyAPrivateOneIsRead) {
  const std::string file = Path("cfg/credential");
  std::string secret = EnsureCredentialFile(file);
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_EQ(EnsureCredentialFile(file), secret);  // made once
  EXPECT_EQ(ReadCredentialFile(file), secret);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(ReadCredentialFile(file), "");
  EXPECT_THROW(EnsureCredentialFile(file), Exception);
}

TEST_F(ServeLimits, ConnectionsBeyondTheCapAreRefusedAndTheOthersServed) {
  TServeOptions o = WithCredential();
  o.MaxConnections = 2;
  Start(o);
  PeerSocket first(Connect(Port())), second(Connect(Port()));
  EXPECT_EQ(Call(first, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);  // both admitted
  EXPECT_EQ(Outcome(Connect(Port())), "ORVC");
  EXPECT_EQ(Call(second, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
}

TEST_F(ServeLimits, AThreadThatCannotBeMadeRefusesThatCallerOnly) {
  TServeOptions o = WithCredential();
  std::atomic<bool> fail{true};
  o.StartThread = [&fail](std::function<void()> body) {
    if (fail.exchange(false)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
  Start(o);
  EXPECT_EQ(Outcome(Connect(Port())), "ORVC");
  ExpectServed();
}

// Callers one after another, each hanging up before the server has read its
// last acknowledgement, keep several threads taking turns: none is left
// waiting where the stop does not find it.
TEST_F(ServeLimits, AStopFindsEveryThreadTakingTurns) {
  Start(WithCredential());
  for (int round = 0; round < 40; ++round) {
    PeerSocket s(Connect(Port()));
    EXPECT_EQ(Call(s, kNow, TagBag(SCredentialTag, kSecret)).Status, 1) << round;
  }
  const auto start = std::chrono::steady_clock::now();
  serve_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A connection that ended leaves its thread to serve the next caller; that
// thread, while it waits, takes no place under the cap, and a stop does not
// wait for it to give up waiting.
TEST_F(ServeLimits, AThreadWhoseConnectionEndedServesTheNextAndHoldsNoPlace) {
  TServeOptions o = WithCredential();
  o.MaxConnections = 1;
  std::atomic<int> made{0};
  o.StartThread = [&made](std::function<void()> body) {
    ++made;
    return std::thread(std::move(body));
  };
  Start(o);
  auto idle_within = [this](size_t n) {
    for (int i = 0; i < 5000 && serve_->IdleThreadCount() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return serve_->IdleThreadCount() == n;
  };
  for (int round = 0; round < 12; ++round) {
    {
      PeerSocket s(Connect(Port()));
      EXPECT_EQ(Call(s, kNow, TagBag(SCredentialTag, kSecret)).Status, 1) << round;
      s.ReadUntilQuiet(50);
      s.Write("RECVOK");
    }
    ASSERT_TRUE(idle_within(1)) << round;
  }
  EXPECT_EQ(made, 1);
  {
    PeerSocket held(Connect(Port()));
    EXPECT_EQ(Call(held, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
    EXPECT_EQ(serve_->IdleThreadCount(), 0u);
    EXPECT_EQ(Outcome(Connect(Port())), "ORVC");  // the one place is taken
  }
  ASSERT_TRUE(idle_within(1));
  const auto start = std::chrono::steady_clock::now();
  serve_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(serve_->IdleThreadCount(), 0u);
  EXPECT_EQ(made, 1);
}

TEST_F(ServeLimits, OutOfDescriptorsTheCallerIsRefusedNotLeftWaiting) {
  Start(WithCredential());
  // A limit just above what is open, then every descriptor in use but the one
  // the caller's socket takes.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}) + 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  ::close(held.back());
  held.pop_back();
  std::string got = Outcome(Connect(Port()));
  for (int h : held) ::close(h);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(got, "ORVC");
  ExpectServed();
}

TEST_F(ServeLimits, IdleConnectionsAreClosed) {
  TServeOptions o = WithCredential();
  o.IdleTimeoutMs = 100;
  Start(o);
  EXPECT_EQ(Outcome(Connect(Port())), "");
  ExpectServed();
}

TEST_F(ServeLimits, OversizedRequestsAreRefusedAndTheOthersServed) {
  TServeOptions o = WithCredential();
  o.MaxRequestBytes = 64 * 1024;
  Start(o);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"long context", Request(kNow, std::string(200 * 1024, 'x'))},
      {"announced context, never sent", Request(kNow, "").substr(0, 4 + 8 + TorvRequestInfo::SIZE + 4) +
                                            Int(MAX_PEER_TEXT) + std::string(100 * 1024, 'x')},
      {"long locator question", "ORLS" + Int(1000) + Int(1 << 20) + std::string(100 * 1024, 'x')},
  };
  for (const auto& c : cases) {
    int fd = Connect(Port());
    PeerSocket s(fd);
    try {
      s.Write(c.bytes);
    } catch (const PeerError&) {
      // The server may close before it has read everything.
    }
    std::string got = UntilClosed(fd);
    EXPECT_EQ(got.find("RECVOK"), std::string::npos) << c.what;
    EXPECT_EQ(got.find("(still open)"), std::string::npos) << c.what;
  }
  ExpectServed();
}

// The server reads ahead of the fields it parses: a request that arrives
// whole with its signature is held to the same limit as one read field by
// field (the bytes after the signature count), and one sent a byte at a time
// is served as well.
TEST_F(ServeLimits, TheLimitCountsBytesReadAheadAndByteByByteRequestsAreServed) {
  const std::string request = Request(kNow, TagBag(SCredentialTag, kSecret));
  const int64_t counted = int64_t(request.size()) - 4;
  struct Case {
    const char* what;
    int64_t limit;
    bool byte_by_byte;
    bool served;
  } cases[] = {
      {"whole, at the limit", counted, false, true},
      {"whole, one byte over", counted - 1, false, false},
      {"byte by byte, at the limit", counted, true, true},
      {"byte by byte, one byte over", counted - 1, true, false},
  };
  for (const auto& c : cases) {
    TServeOptions o = WithCredential();
    o.MaxRequestBytes = c.limit;
    Start(o);
    int fd = Connect(Port());
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each byte its own segment
    PeerSocket s(fd);
    try {
      if (c.byte_by_byte)
        for (char b : request) s.Write(std::string(1, b));
      else
        s.Write(request);
    } catch (const PeerError&) {
      // The server may close before it has read everything.
    }
    if (c.served) {
      s.Expect("RECVOK");
      s.Expect("ORV1");
    } else {
      // The refusal, told first in a notice (text, number, flag).
      const std::string why = RequestTooLargeText(c.limit);
      EXPECT_EQ(UntilClosed(fd), "ORVN" + Int(int32_t(why.size())) + why + Int(0) + std::string(1, '\0') + "ORVC")
          << c.what;
    }
    serve_.reset();
  }
}

TEST_F(ServeLimits, AHalfSentRequestDoesNotHoldUpTheStop) {
  TServeOptions o = WithCredential();
  o.RequestTimeoutMs = 600000;
  Start(o);
  PeerSocket s(Connect(Port()));
  s.Write(Request(kNow, TagBag(SCredentialTag, kSecret)).substr(0, 20));
  ExpectServed();  // the half-sent request's thread is reading by now
  auto stopped = std::async(std::launch::async, [this] { serve_->Stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the stop waits for the rest of the request";
}

// A caller that closes with its request cut short (inside the signature, a
// code, the request record or a length) is not acknowledged, its connection
// ends at once, and the next caller is served.
TEST_F(ServeLimits, ACallerClosingInsideItsRequestEndsOnlyItsConnection) {
  Start(WithCredential());
  const std::string request = Request(kNow, TagBag(SCredentialTag, kSecret));
  const size_t record = 4 + 8;
  const size_t context_length = record + TorvRequestInfo::SIZE + 4;
  struct Case {
    const char* what;
    size_t sent;
  } cases[] = {
      {"inside the signature", 2},
      {"inside the command code", 6},
      {"inside the request record", record + 50},
      {"inside the context's length", context_length + 2},
      {"inside the context", context_length + 4 + 3},
      {"before the end code", request.size() - 4},
      {"inside the end code", request.size() - 1},
  };
  for (const auto& c : cases) {
    int fd = Connect(Port());
    PeerSocket s(fd);
    s.Write(request.substr(0, c.sent));
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(UntilClosed(fd), "") << c.what;
    ExpectServed();
  }
}

TEST_F(ServeLimits, RequestsMustArriveWithinTheirTime) {
  TServeOptions o = WithCredential();
  o.RequestTimeoutMs = 100;
  Start(o);
  int fd = Connect(Port());
  PeerSocket s(fd);
  s.Write(Request(kNow, "").substr(0, 20));
  EXPECT_EQ(UntilClosed(fd).find("RECVOK"), std::string::npos);
  ExpectServed();
}

TEST(ServePool, IdleConnectionsAreClosedAfterABurst) {
  TTestDatabase db = TTestDatabase::Make("sqlite", "pool");
  TAppServer server("", db.Spec);
  server.SetPoolLimits(3, std::chrono::seconds(60));
  std::vector<std::unique_ptr<TDbConnection>> burst;
  for (int i = 0; i < 10; ++i) burst.push_back(server.TakeConnection());
  for (auto& c : burst) server.GiveBack(std::move(c));
  EXPECT_EQ(server.IdleConnectionCount(), 3u);
  server.ShrinkPool(std::chrono::steady_clock::now());
  EXPECT_EQ(server.IdleConnectionCount(), 3u);  // not idle for long yet
  server.ShrinkPool(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  EXPECT_EQ(server.IdleConnectionCount(), 0u);
}

}  // namespace

namespace {

const char kQuestion[] = "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS#END#";

TServeOptions Answering(TServeOptions o = {}) {
  o.AnswerBroadcast = true;
  o.BroadcastPort = 0;
  return o;
}


using ServeLocator = Serve;

// Datagrams that are not a question of the kind served get nothing; the
// server handles datagrams in order, so the first answer that comes back is
// the one to the well-formed question sent last, and nothing follows it.
TEST_F(ServeLocator, AnswersOnlyWellFormedQuestionsOfTheKindItServes) {
  Start(Answering());
  ASSERT_NE(serve_->BroadcastPort(), 0);
  const std::vector<std::string> not_questions = {
      "",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS",
      "#COMMAND#OTHER_KIND QUINTARIS#END#",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3#END#",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 #END#",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUIN\x01TARIS#END#",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS#END##COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 X#END#",
      "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 " + std::string(600, 'Q') + "#END#",
      "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 127.0.0.1:1#END#",
  };
  TLoopbackUdp asker;
  for (const auto& d : not_questions) asker.SendTo(d, serve_->BroadcastPort());
  asker.SendTo(kQuestion, serve_->BroadcastPort());
  EXPECT_EQ(asker.Next(10000), "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 " + serve_->Address() + "#END#");
  EXPECT_EQ(asker.Next(0), std::nullopt);
}

// Listening on every address, the answer names the address the question
// reached, which the asker can connect to.
TEST_F(ServeLocator, OnEveryAddressTheAnswerNamesTheOneReached) {
  Start(Answering(WithCredential()), "0.0.0.0");
  TLoopbackUdp asker;
  asker.SendTo(kQuestion, serve_->BroadcastPort());
  EXPECT_EQ(asker.Next(10000), "#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 127.0.0.1:" + std::to_string(Port()) + "#END#");
}

// A port already answered elsewhere is an error at start, not a silent server.
TEST_F(ServeLocator, ATakenPortIsRefusedAtStart) {
  Start(Answering());
  TServeOptions again = Answering();
  again.BroadcastPort = serve_->BroadcastPort();
  EXPECT_THROW(TAppServe(server_, "127.0.0.1", 0, again), Exception);
}

// Many calls at once on a short keep-alive interval: each that outlasts it is
// kept alive until its reply, and the server holds no thread per call for it.
// Calls ending well within the interval see no keep-alive at all.
struct TKeepAliveCalls {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  int callers_kept = 0;  // callers that have answered two keep-alives
  int callers = 0;
  bool hold = true;
};
TKeepAliveCalls g_kept;

// Returns once every caller has answered two keep-alives (or at once when
// calls are not held).
void UntilEveryCallerIsKept(IorvInput*, IorvOutput*, IorvContext*) {
  std::unique_lock lock(g_kept.lock);
  ++g_kept.entered;
  g_kept.changed.notify_all();
  g_kept.changed.wait_for(lock, std::chrono::seconds(20),
                          [] { return !g_kept.hold || g_kept.callers_kept == g_kept.callers; });
}

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

// Calls kNow from Callers threads at once; KeepAlives: what each caller answered.
std::vector<TReplyHead> CallAtOnce(uint16_t port, int callers, std::vector<int>& keep_alives, bool answer) {
  std::vector<TReplyHead> heads(static_cast<size_t>(callers));
  keep_alives.assign(size_t(callers), 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < callers; ++i)
    threads.emplace_back([&, i] {
      try {
        PeerSocket s(Connect(port));
        s.Write(Request(kNow, TagBag("X", "1")));
        s.Expect("RECVOK");
        heads[size_t(i)] = Reply(s, answer ? &keep_alives[size_t(i)] : nullptr, [&, i] {
          std::lock_guard guard(g_kept.lock);
          if (keep_alives[size_t(i)] == 2) ++g_kept.callers_kept;
          g_kept.changed.notify_all();
        });
      } catch (const PeerError& e) {
        heads[size_t(i)].Error = e.what();
      }
    });
  for (auto& t : threads) t.join();
  return heads;
}

using ServeKeepAlive = Serve;

TEST_F(ServeKeepAlive, LongCallsAreKeptAliveFromOneThreadAndShortOnesNever) {
  constexpr int kCallers = 24;
  server_.RegisterHostMethod(kNow, UntilEveryCallerIsKept);
  int told = 0;
  std::mutex told_lock;
  TServeOptions options;
  options.KeepAliveMs = 20;
  options.OnKeepAlive = [&] {
    std::lock_guard guard(told_lock);
    ++told;
  };
  Start(options);
  {
    std::lock_guard guard(g_kept.lock);
    g_kept.entered = g_kept.callers_kept = 0;
    g_kept.callers = kCallers;
    g_kept.hold = true;
  }
  const size_t before = ThreadsOfThisProcess();
  std::vector<int> keep_alives;
  auto calls = std::async(std::launch::async, [&] { return CallAtOnce(Port(), kCallers, keep_alives, true); });
  size_t during;
  {
    std::unique_lock lock(g_kept.lock);
    ASSERT_TRUE(g_kept.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_kept.entered == kCallers; }));
    during = ThreadsOfThisProcess();
  }
  std::vector<TReplyHead> heads = calls.get();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(heads[size_t(i)].Status, 1) << heads[size_t(i)].Error;
    EXPECT_GE(keep_alives[size_t(i)], 2) << "caller " << i;
  }
  // Each call holds its connection's thread and its caller's (and the async
  // one); a keep-alive thread of its own would add one more per call.
  EXPECT_LE(during, before + 2 * kCallers + 2);
  int answered = 0;
  for (int n : keep_alives) answered += n;
  {
    std::lock_guard guard(told_lock);
    EXPECT_EQ(told, answered);
  }

  // An interval no call comes near: the reply is the first thing each caller reads.
  options.KeepAliveMs = 600000;
  Start(options);
  {
    std::lock_guard guard(g_kept.lock);
    g_kept.hold = false;
  }
  for (const TReplyHead& head : CallAtOnce(Port(), kCallers, keep_alives, false))
    EXPECT_EQ(head.Status, 1) << head.Error;
  std::lock_guard guard(told_lock);
  EXPECT_EQ(told, answered);
}

}  // namespace
