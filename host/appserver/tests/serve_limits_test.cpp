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
#include <pwd.h>
#include <sys/stat.h>

#include <condition_variable>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <system_error>

#include "host/appserver/serve.h"
#include "host/appserver/serve_files.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/protocol/serve_credential.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/db_fixture.h"
#include "testing/host_folder.h"
#include "testing/own_group.h"
#include "testing/scripted_peer.h"
#include "testing/temp_dir.h"
#include "testing/udp_peer.h"

namespace {

const char kNow[] = "ORVSYSTEM.SYSTEM.NOW";
const char kSecret[] = "0123456789abcdef0123456789abcdef";
std::string Int(int32_t v) { return PeerSocket::Int(v); }

// A connection to the server on loopback; From: the caller's own address
// (another loopback address stands for another host).
int Connect(uint16_t port, const char* host = "127.0.0.1", const char* From = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (From) {
    ::inet_pton(AF_INET, From, &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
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

// The test's end of a connection as a stream for the package classes; a read
// waits at most 10 s, then the connection counts as lost.
class TPeerStream final : public TStream {
public:
  explicit TPeerStream(int fd) : fd_(fd) {
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    ssize_t r = ::recv(fd_, Buffer, size_t(Count), 0);
    return r > 0 ? int32_t(r) : CONN_LOST;
  }
  int32_t Write(const void* Buffer, int32_t Count) override {
    ssize_t r = ::send(fd_, Buffer, size_t(Count), MSG_NOSIGNAL);
    return r >= 0 ? int32_t(r) : CONN_LOST;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

private:
  int fd_;
};

struct TReplyHead {
  int Status = -1;
  std::string Error;
};

// The whole reply: its status (and error text). Keep-alive requests before it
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
  TPeerStream stream(s.Fd());
  TorvPackage package(&stream);
  TorvPackageReader reader(&package);
  TReplyHead head;
  while (reader.HasNextCommand()) {
    TorvRequestInfo info;
    std::string text;
    reader.ReadCommandHeader(info, text);
    head.Status = info.Status;
    if (info.Status == 2) {
      head.Error = package.ReadSizedString();
    } else if (info.Status != 3) {
      TorvRecordset rows;
      reader.ReadCommandAsRecordset(&rows);
    }
  }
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

// Hangs up (no more requests) and waits until the server has let the
// connection go: it closes its end only once it no longer holds the
// connection, so a caller coming after this finds the place free.
void HangUp(int fd) {
  ::shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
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
    host_.emplace(ORV_BIN_DIR, Path("host"), "desktop.exe");
    InstallServeMethods(server_, Path("files"));
  }
  void TearDown() override {
    serve_.reset();
    host_.reset();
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
  std::optional<THostProgram> host_;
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

// The credential only where no other user can move it away or put another
// in its place, and only in a regular file: a folder on the way that another
// user owns or that others may write in, and anything but a regular file, is
// refused with the reason, by the server making the file at its start and by
// a client reading it. Root's folders, a sticky folder such as the temporary
// folder holding this test's (there only an entry's owner moves it), and one
// only the user's own group may write in besides the user, are trusted. Links on the way are followed and their targets
// checked.
TEST_F(ServeAuth, ACredentialOthersCouldMoveOrThatIsNoFileIsRefusedSayingWhy) {
  constexpr uid_t kOther = 4321;  // another account: the tests run as root, which may give a folder away
  const bool can_give = ::geteuid() == 0;
  constexpr gid_t kShared = 65534;  // the group of nobody, and of every account without one of its own
  gid_t own = 0;
  std::string no_own_group;
  const bool has_own_group = OwnPrimaryGroup(own, no_own_group);
  enum TGroup { kAsMade, kOwnGroup, kSharedGroup };
  const struct {
    const char* folder;
    mode_t mode;
    bool other;       // the folder belongs to another account
    TGroup group;
    const char* why;  // empty: accepted
  } cases[] = {
      {"own", 0700, false, kAsMade, ""},
      {"sticky", 01777, false, kAsMade, ""},
      {"open", 0777, false, kAsMade, "other users may write in the folder "},
      {"own-group", 0770, false, kOwnGroup, ""},
      {"group", 0770, false, kSharedGroup, "other users may write in the folder "},
      {"theirs-open", 0777, true, kAsMade, "belongs to another user (uid 4321)"},
      {"theirs", 0755, true, kAsMade, "belongs to another user (uid 4321)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // No other account's folder, nor one of a group the account is not in, can be made without root.
    if ((c.other || c.group == kSharedGroup) && !can_give) continue;
    if (c.group == kOwnGroup && !has_own_group) continue;
    const std::string folder = Path(c.folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (c.other) {
      ASSERT_EQ(::chown(folder.c_str(), kOther, kOther), 0);
    }
    if (c.group != kAsMade) {
      ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), c.group == kOwnGroup ? own : kShared), 0);
    }
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    for (const std::string& way : {folder, Path("to-" + std::string(c.folder)), folder + "/inner"}) {
      SCOPED_TRACE(way);
      if (way != folder) {
        const int made = way.ends_with("/inner") ? ::mkdir(way.c_str(), 0700)  // a private folder inside it
                                                 : ::symlink(folder.c_str(), way.c_str());
        ASSERT_EQ(made, 0);
      }
      // The server makes the file (and its missing folder) where it may.
      const std::string made = way + "/cfg/credential";
      std::string error;
      try {
        EXPECT_EQ(EnsureCredentialFile(made).size(), 64u);
      } catch (const Exception& e) {
        error = e.Message();
      }
      // A client reads a private file there only where it may.
      const std::string kept = way + "/credential";
      std::ofstream(kept) << kSecret << "\n";
      ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
      std::string why;
      const std::string read = ReadCredentialFile(kept, &why);
      if (!*c.why) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(read, kSecret) << why;
      } else {
        EXPECT_NE(error.find(std::string("The credential file ") + made + " cannot be used: "), std::string::npos) << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(way + "/cfg")) << "nothing is made on a refused way";
        EXPECT_EQ(read, "");
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
      }
      ::unlink(kept.c_str());
    }
  }

  // Only a regular file, and opening it never waits: a pipe there would hold
  // the server at its start (a stop signal unheard) and every client call.
  ASSERT_EQ(::mkdir(Path("own/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(Path("own/pipe").c_str(), 0600), 0);
  std::ofstream(Path("own/private")) << kSecret << "\n";
  ::chmod(Path("own/private").c_str(), 0600);
  ASSERT_EQ(::symlink(Path("own/private").c_str(), Path("own/link").c_str()), 0);
  const struct {
    const char* name;
    const char* why;
  } files[] = {{"pipe", "it is not a regular file"}, {"folder", "it is not a regular file"}, {"link", "it is a link"}};
  for (const auto& f : files) {
    for (bool make : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (make ? " made" : " read"));
      const std::string file = Path(std::string("own/") + f.name);
      auto outcome = std::async(std::launch::async, [&]() -> std::string {
        std::string why;
        if (!make) return ReadCredentialFile(file, &why).empty() ? why : "read";
        try {
          EnsureCredentialFile(file);
          return "made";
        } catch (const Exception& e) {
          return e.Message();
        }
      });
      if (outcome.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "opening it waits for a writer";
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets the reader go
        if (writer >= 0) ::close(writer);
      }
      EXPECT_NE(outcome.get().find(f.why), std::string::npos);
    }
  }
}

// Where the credential is kept by default: an absolute XDG_CONFIG_HOME, else
// the home folder, from HOME or else the account's own; never a shared folder
// such as /tmp when HOME is not set. A relative XDG_CONFIG_HOME or HOME is no
// folder and is ignored.
TEST(CredentialPlace, TheDefaultFileIsInTheAccountsOwnFolders) {
  const char* account = ::getpwuid(::geteuid()) ? ::getpwuid(::geteuid())->pw_dir : nullptr;
  ASSERT_NE(account, nullptr);
  const std::string own = std::string(account) + "/.config/orv-appserver/credential";
  auto keep = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const std::optional<std::string> home = keep("HOME"), config = keep("XDG_CONFIG_HOME");
  const struct {
    const char* home;    // nullptr: not set
    const char* config;  // nullptr: not set
    std::string file;
  } cases[] = {
      {nullptr, nullptr, own},
      {"", "", own},
      {"relative", "relative/config", own},
      {"/home/clerk", nullptr, "/home/clerk/.config/orv-appserver/credential"},
      {"/home/clerk", "/srv/config", "/srv/config/orv-appserver/credential"},
      {nullptr, "config", own},
  };
  for (const auto& c : cases) {
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    c.config ? setenv("XDG_CONFIG_HOME", c.config, 1) : unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DefaultCredentialFile(), c.file) << (c.home ? c.home : "(no HOME)") << " "
                                               << (c.config ? c.config : "(no XDG_CONFIG_HOME)");
  }
  home ? setenv("HOME", home->c_str(), 1) : unsetenv("HOME");
  config ? setenv("XDG_CONFIG_HOME", config->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

// At the cap a caller is refused while every connection held is in the
// middle of an exchange (each waits for its reply's acknowledgement here);
// the others are served.
TEST_F(ServeLimits, ConnectionsBeyondTheCapAreRefusedAndTheOthersServed) {
  TServeOptions o = WithCredential();
  o.MaxConnections = 2;
  Start(o);
  PeerSocket first(Connect(Port())), second(Connect(Port()));
  EXPECT_EQ(Call(first, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
  EXPECT_EQ(Call(second, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
  EXPECT_EQ(Outcome(Connect(Port())), "ORVC");
  second.Write("RECVOK");
  EXPECT_EQ(Call(second, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
}

// A connection shows the credential with its first request within its time,
// else it is closed, whatever it sent (nothing, a locator question, half a
// request); one that showed it stays for further requests.
TEST_F(ServeLimits, AConnectionNotShowingTheCredentialInTimeIsClosed) {
  TServeOptions o = WithCredential();
  o.CredentialWaitMs = 200;
  Start(o);
  PeerSocket shown(Connect(Port()));
  EXPECT_EQ(Call(shown, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
  shown.Write("RECVOK");
  const std::string question = "#COMMAND#SERVER_IMPLEMENTS_LIBRARY_3 QUINTARIS#END#";
  const std::string request = Request(kNow, TagBag(SCredentialTag, kSecret));
  struct Case {
    const char* what;
    std::string sent;
    std::string answered;
  } cases[] = {
      {"nothing", "", ""},
      {"a locator question", "ORLS" + Int(1000) + Int(int32_t(question.size())) + question, "(answer)"},
      {"a request cut before its context", request.substr(0, 4 + 8 + TorvRequestInfo::SIZE), ""},
      {"a call without it", Request(kNow, ""), "(answer)"},
  };
  for (const auto& c : cases) {
    int fd = Connect(Port());
    PeerSocket s(fd);
    s.Write(c.sent);
    const std::string got = UntilClosed(fd);
    EXPECT_EQ(got.find("(still open)"), std::string::npos) << c.what;
    EXPECT_EQ(got.empty(), c.answered.empty()) << c.what;
  }
  EXPECT_EQ(serve_->UnshownConnectionCount(), 0u);
  EXPECT_EQ(Call(shown, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
}

// At the cap a new caller takes the place of a connection held without need:
// first the oldest that has not shown the credential, then an idle one (its
// exchange ended) of an address holding more than the caller's own. Those in
// the middle of an exchange keep theirs, and an address already holding as
// many as the other gets none of the other's. 127.0.0.2 stands for another
// host.
TEST_F(ServeLimits, AtTheCapANewCallerTakesAPlaceHeldWithoutNeed) {
  TServeOptions o = WithCredential();
  o.MaxConnections = 4;
  const std::string credential = TagBag(SCredentialTag, kSecret);
  auto within = [&](const std::function<bool()>& reached) {
    for (int i = 0; i < 20000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return reached();
  };
  // Connections from `from` that show the credential in a call; acknowledged
  // ones are idle once the server has read the acknowledgement, the others
  // wait for it.
  auto held = [&](const char* from, size_t count, bool acknowledged) {
    const size_t idle = serve_->IdleConnectionCount();
    std::vector<std::unique_ptr<PeerSocket>> sockets;
    for (size_t i = 0; i < count; ++i) {
      sockets.push_back(std::make_unique<PeerSocket>(Connect(Port(), "127.0.0.1", from)));
      EXPECT_EQ(Call(*sockets.back(), kNow, credential).Status, 1);
      if (acknowledged) sockets.back()->Write("RECVOK");
    }
    EXPECT_TRUE(within([&] { return serve_->IdleConnectionCount() == idle + (acknowledged ? count : 0); }));
    return sockets;
  };
  // How many of the sockets the server has closed (it does so before it
  // serves the caller taking the place).
  auto closed = [](const std::vector<std::unique_ptr<PeerSocket>>& sockets) {
    int n = 0;
    for (const auto& s : sockets) {
      pollfd p{s->Fd(), POLLIN, 0};
      char c;
      n += ::poll(&p, 1, 0) == 1 && ::recv(s->Fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 1 : 0;
    }
    return n;
  };
  auto newcomer = [&](const char* from) {
    PeerSocket s(Connect(Port(), "127.0.0.1", from));
    try {
      return Call(s, kNow, credential).Status == 1 ? std::string("served") : std::string("failed");
    } catch (const PeerError&) {
      return std::string("refused");
    }
  };

  Start(o);
  {  // Four that never showed it: the oldest gives way.
    std::vector<std::unique_ptr<PeerSocket>> silent;
    for (int i = 0; i < 4; ++i) silent.push_back(std::make_unique<PeerSocket>(Connect(Port(), "127.0.0.1", "127.0.0.2")));
    ASSERT_TRUE(within([&] { return serve_->ConnectionCount() == 4; }));
    EXPECT_EQ(newcomer("127.0.0.1"), "served");
    EXPECT_EQ(closed(silent), 1);
    EXPECT_EQ(UntilClosed(silent[0]->Fd()), "");
  }
  Start(o);
  {  // Four idle ones of another address: one gives way.
    auto other = held("127.0.0.2", 4, true);
    EXPECT_EQ(newcomer("127.0.0.1"), "served");
    EXPECT_EQ(closed(other), 1);
  }
  Start(o);
  {  // Four in the middle of their exchange: none gives way.
    auto busy = held("127.0.0.2", 4, false);
    EXPECT_EQ(newcomer("127.0.0.1"), "refused");
    EXPECT_EQ(closed(busy), 0);
  }
  Start(o);
  {  // Each address holds two: the busy address gets none of the idle one's.
    auto idle = held("127.0.0.2", 2, true);
    auto busy = held("127.0.0.1", 2, false);
    EXPECT_EQ(newcomer("127.0.0.1"), "refused");
    EXPECT_EQ(closed(idle), 0);
    EXPECT_EQ(newcomer("127.0.0.2"), "served");  // its own idle one gives way
    EXPECT_EQ(closed(idle), 1);
    EXPECT_EQ(closed(busy), 0);
  }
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

// The pool keeps as many connections as the calls used at once lately: a
// load that comes back finds them all and opens none, until they have been
// idle for the idle time; the ceiling still holds.
TEST(ServePool, KeepsWhatTheLoadUsedAtOnceUntilItIdlesTooLong) {
  TTestDatabase db = TTestDatabase::Make("sqlite", "pool");
  TAppServer server("", db.Spec);
  auto at_once = [&](size_t n) {
    std::vector<std::unique_ptr<TDbConnection>> held;
    for (size_t i = 0; i < n; ++i) held.push_back(server.TakeConnection());
    for (auto& c : held) server.GiveBack(std::move(c));
  };
  at_once(64);
  EXPECT_EQ(server.IdleConnectionCount(), 64u);
  at_once(64);
  at_once(8);
  EXPECT_EQ(server.IdleConnectionCount(), 64u);  // the same ones: none made, none closed
  server.ShrinkPool(std::chrono::steady_clock::now());
  EXPECT_EQ(server.IdleConnectionCount(), 64u);  // not idle for long yet
  server.ShrinkPool(std::chrono::steady_clock::now() + std::chrono::seconds(61));
  EXPECT_EQ(server.IdleConnectionCount(), 0u);
  server.SetPoolLimits(3, std::chrono::seconds(60));
  at_once(10);
  EXPECT_EQ(server.IdleConnectionCount(), 3u);
}

// One file request block as the updater writes it, showing Credential when
// given: the first reply's bytes (a file, a list), or "refused: " and the
// server's text sent in its place.
std::string FileRequest(int fd, const std::vector<TFileRequest>& requests, const std::string& credential = {}) {
  TPeerStream stream(fd);
  TorvPackage package(&stream);
  package.Credential = credential;
  TorvPackageWriter writer(&package);
  writer.BeginFileRequests();
  for (const TFileRequest& r : requests) writer.WriteFileRequest(r);
  writer.EndFileRequests();
  TorvPackageReader reader(&package);
  TMemoryStream data;
  int32_t value = 0, size = 0;
  try {
    reader.ReadFile(&data, value, true, size);
  } catch (const ERemoteFileError& e) {
    return "refused: " + e.Message();
  }
  return std::string(reinterpret_cast<const char*>(data.Memory()), size_t(data.Size()));
}

std::string Fetch(int fd, const std::string& name, const std::string& credential = {}) {
  return FileRequest(fd, {TFileRequest::Make(frFetch, name, 0)}, credential);
}

class ServeFiles : public Serve {
protected:
  void SetUp() override {
    Serve::SetUp();
    std::filesystem::create_directories(Path("apps"));
    std::ofstream(Path("apps/a.txt"), std::ios::binary) << "alpha";
  }
  void TearDown() override {
    // A request that waits on a named pipe is let go, so that a failure ends.
    if (int w = ::open(Path("apps/pipe.bin").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0) ::close(w);
    Serve::TearDown();
  }
  TServeOptions Options() {
    TServeOptions o = WithCredential();
    o.AppsFolder = Path("apps/");
    return o;
  }
};

// The apps folder is read only for a caller who shows the credential: in a
// record ahead of the block's requests, or in a call on the same connection
// (on loopback as on every address).
TEST_F(ServeFiles, FilesAndListsOnlyForACallerShowingTheCredential) {
  const TFileRequest fetch = TFileRequest::Make(frFetch, "apps\\a.txt", 0);
  const TFileRequest list = TFileRequest::Make(frList, "apps\\*.txt", 0);
  const TFileRequest batch = TFileRequest::Make(frBatchFetch, "apps\\a.txt", 0);
  const TFileRequest end = TFileRequest::Make(frBatchEnd, "apps\\a.txt", 0);
  struct Case {
    const char* what;
    std::vector<TFileRequest> requests;
    std::string credential;
    bool served;
  } cases[] = {
      {"a file, no credential", {fetch}, "", false},
      {"a list, no credential", {list}, "", false},
      {"a batch, no credential", {batch, end}, "", false},
      {"a file, a wrong credential", {fetch}, std::string(32, '0'), false},
      {"a file", {fetch}, kSecret, true},
      {"a list", {list}, kSecret, true},
      {"a batch", {batch, end}, kSecret, true},
  };
  for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
    Start(Options(), host);
    for (const auto& c : cases) {
      PeerSocket s(Connect(Port()));
      const std::string got = FileRequest(s.Fd(), c.requests, c.credential);
      if (c.served) {
        EXPECT_EQ(got, c.requests[0].Command == frList ? "a.txt\r\n" : "alpha") << host << ": " << c.what;
      } else {
        EXPECT_EQ(got.rfind("refused: Acesso negado", 0), 0u) << host << ": " << c.what << ": " << got;
      }
    }
    PeerSocket s(Connect(Port()));
    EXPECT_EQ(Call(s, kNow, TagBag(SCredentialTag, kSecret)).Status, 1);
    s.Write("RECVOK");
    EXPECT_EQ(Fetch(s.Fd(), "apps\\a.txt"), "alpha") << host << ": after a call showing it";
  }
}

// Only regular files are sent: a named pipe, a folder or a device under an
// apps name is no file (it holds no connection waiting for a writer), and a
// stop ends every request, also one whose caller does not read its reply.
TEST_F(ServeFiles, OnlyRegularFilesAreSentAndAStopEndsEveryRequest) {
  ASSERT_EQ(::mkfifo(Path("apps/pipe.bin").c_str(), 0600), 0);
  std::filesystem::create_directories(Path("apps/folder.bin"));
  std::string big(16 << 20, '\0');  // bytes that do not compress
  uint32_t seed = 1;
  for (char& c : big) c = char((seed = seed * 1103515245u + 12345u) >> 24);
  std::ofstream(Path("apps/big.bin"), std::ios::binary) << big;
  TServeOptions o = Options();
  o.MaxConnections = 4;
  Start(o);
  std::vector<std::unique_ptr<PeerSocket>> callers;
  for (const char* name : {"apps\\pipe.bin", "apps\\folder.bin", "apps\\pipe.bin", "apps\\pipe.bin"}) {
    callers.push_back(std::make_unique<PeerSocket>(Connect(Port())));
    EXPECT_EQ(Fetch(callers.back()->Fd(), name, kSecret), "") << name;
  }
  EXPECT_EQ(Fetch(callers[0]->Fd(), "apps\\a.txt", kSecret), "alpha");  // the connections go on
  // Each hung up and let go by the server before the next caller comes: at
  // the cap of four, a caller coming while they are still held is refused.
  for (const auto& c : callers) HangUp(c->Fd());
  callers.clear();
  ExpectServed();

  // A caller that asks for a large file and never reads it (its small
  // receive buffer soon full).
  int small = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int buffer = 16384;
  ::setsockopt(small, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(small, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  PeerSocket stuck(small);
  stuck.Write("ORFT");
  {
    uint8_t record[TFileRequest::SIZE];
    TFileRequest::Make(frCredential, std::string(SCredentialTag) + "=" + kSecret, 0).Serialize(record);
    stuck.Write(std::string(reinterpret_cast<char*>(record), sizeof record));
    TFileRequest::Make(frFetch, "apps\\big.bin", 0).Serialize(record);
    stuck.Write(std::string(reinterpret_cast<char*>(record), sizeof record));
  }
  pollfd begun{stuck.Fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&begun, 1, -1), 1);  // the reply is on its way
  // The stop ends; a stop that waited for a reply nobody reads would not.
  serve_->Stop();
  EXPECT_EQ(serve_->ConnectionCount(), 0u);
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

// A caller that acknowledges a reply and sends its next request at once, as
// a kept connection does: the server takes both in one read, and a keep-alive
// of the next call, if it runs long, is still answered in time (its four
// bytes wake the server as any answer does).
TEST_F(ServeKeepAlive, ALongCallRightAfterAnAcknowledgedReplyOnTheSameConnectionIsKeptAlive) {
  server_.RegisterHostMethod(kNow, UntilEveryCallerIsKept);
  TServeOptions options;
  options.KeepAliveMs = 20;
  Start(options);
  auto hold = [](bool on) {
    std::lock_guard guard(g_kept.lock);
    g_kept.entered = g_kept.callers_kept = 0;
    g_kept.callers = 1;
    g_kept.hold = on;
  };
  PeerSocket s(Connect(Port()));
  // As the client library's sockets: the request follows the acknowledgement
  // without waiting for the server to confirm the latter's segment.
  int one = 1;
  ::setsockopt(s.Fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    hold(false);
    s.Write(Request(kNow, TagBag("X", "1")));
    s.Expect("RECVOK");
    int first_keep_alives = 0;  // a slow build may keep even this call alive
    EXPECT_EQ(Reply(s, &first_keep_alives).Status, 1);
    hold(true);
    s.Write("RECVOK");
    s.Write(Request(kNow, TagBag("X", "1")));
    s.Expect("RECVOK");
    int keep_alives = 0;
    TReplyHead head = Reply(s, &keep_alives, [&] {
      std::lock_guard guard(g_kept.lock);
      if (keep_alives == 2) ++g_kept.callers_kept;
      g_kept.changed.notify_all();
    });
    EXPECT_EQ(head.Status, 1) << head.Error;
    EXPECT_GE(keep_alives, 2);
    s.Write("RECVOK");
  }
}

}  // namespace
