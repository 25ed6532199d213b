// `appserver serve` as a program: a client built on the call layer finds it
// through its locator port, reads the boxes of an operation from it, and
// SIGTERM stops it cleanly.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include "client/common/calls/orvclient.h"
#include "client/common/calls/tests/client_fixture.h"
#include "testing/fifo_watch.h"
#include "testing/own_group.h"
#include "testing/tied_child.h"

namespace {

class ServeProcess : public ClientTest {
protected:
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    tie_.reset();
    if (out_ >= 0) ::close(out_);
    ClientTest::TearDown();
  }
  // Starts the program and returns the first line it prints. Env: variables
  // changed from this process's ("NAME=value"; "NAME" alone removes it).
  std::string Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string var = *e;
      bool changed = false;
      for (const auto& c : env) changed = changed || var.substr(0, var.find('=')) == c.substr(0, c.find('='));
      if (!changed) vars.push_back(var);
    }
    for (const auto& c : env)
      if (c.find('=') != std::string::npos) vars.push_back(c);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    const int err =
        stderr_file_.empty() ? -1 : ::open(stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::vector<std::string> argv = {ORV_BIN_DIR "/appserver"};
    argv.insert(argv.end(), args.begin(), args.end());
    tie_.emplace();
    pid_ = tie_->Spawn(argv, pipe_fds[1], err, envp.data());
    EXPECT_GT(pid_, 0) << "appserver did not start";
    if (err >= 0) ::close(err);
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    return ReadLine(20000);
  }
  std::string ReadLine(int timeout_ms) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char c;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      if (::read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  pid_t pid_ = -1;
  std::optional<TTiedChild> tie_;
  int out_ = -1;
  std::string stderr_file_;  // where the program's stderr goes (empty: this process's)
};

TEST_F(ServeProcess, AnswersARemoteClientAndStopsOnSigterm) {
  // The database first, with one operation's boxes.
  {
    TAppServer setup(ORV_BIN_DIR, Path("erp.db"));
    InstallErpModel(setup);
    EnsureErpDatabase(setup);
    setup.Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, PESO) VALUES (42, 'S', 2, 3.5)",
              {});
  }
  std::string line = Start({"--db", Path("erp.db"), "serve", "--listen", "127.0.0.1:0", "--credential", CredentialFile(),
                            "--locator-port", "0"});
  const std::string prefix = "listening on ";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
  const std::string locator = ReadLine(20000), locator_prefix = "locator on UDP port ";
  ASSERT_EQ(locator.substr(0, locator_prefix.size()), locator_prefix) << locator;
  // The server made the credential on first use, private to its user.
  struct stat st {};
  ASSERT_EQ(::stat(CredentialFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No locator list: the client finds the program by asking its locator port.
  Settings({{"BROADCAST", "1"},
            {"BROADCASTADDRESS", "127.0.0.1"},
            {"BROADCASTPORT", locator.substr(locator_prefix.size())},
            {"TIMEOUT", "10000"},
            {"CREDENTIALFILE", CredentialFile()}});

  std::unique_ptr<TorvClientRecordset> rs;
  CallMethod("QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO.CONSULTACAIXAS", {}, {42, "S"}, rs);
  ASSERT_EQ(rs->RecordCount(), 1);
  rs->First();
  auto boxes = rs->NestedRecordset("CAIXAS");
  ASSERT_EQ(boxes->RecordCount(), 1);
  boxes->First();
  EXPECT_EQ(boxes->FieldValue("TIPO_VOLUME").AsInteger(), 2);
  EXPECT_DOUBLE_EQ(boxes->FieldValue("PESO").AsFloat(), 3.5);

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(ReadLine(10000), "stopped");
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A named pipe planted as the server's settings hive holds nothing up: the
// plug-in reads its settings as it loads (at the first call of one of its
// methods), finds the hive refused, says why on stderr and goes on with the
// defaults; the call is answered and SIGTERM stops the program.
TEST_F(ServeProcess, APipeAsTheHiveHoldsNeitherACallNorTheStop) {
  {
    TAppServer setup(ORV_BIN_DIR, Path("erp.db"));
    InstallErpModel(setup);
    EnsureErpDatabase(setup);
  }
  const std::string planted = Path("planted");
  ASSERT_EQ(::mkdir(planted.c_str(), 0700), 0);
  const std::string fifo = planted + "/HKEY_CURRENT_USER";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  stderr_file_ = Path("serve.err");
  const std::string line = Start({"--db", Path("erp.db"), "serve", "--listen", "127.0.0.1:0", "--credential",
                                  CredentialFile(), "--no-locator"},
                                 {"ORV_REGISTRY_DIR=" + planted});
  const std::string prefix = "listening on ";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  Settings({{"FORCEADDRESS", line.substr(prefix.size())}, {"TIMEOUT", "10000"}, {"CREDENTIALFILE", CredentialFile()}});

  auto call = std::async(std::launch::async, [] {
    Variant row;
    if (!CallMethodToRow("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {"ETIQUETA"}, {12345678}, row))
      return std::string("no row");
    return VarToStr(row.AsArray()[0]);
  });
  EXPECT_FALSE(OpenedFifoWhileWaiting(call, fifo)) << "the server opened the pipe and waited for a writer";
  EXPECT_EQ(call.get(), "5");  // the plug-in's own answer

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::string said = Slurp(Path("serve.err"));
  EXPECT_NE(said.find("The settings in " + fifo + " are not used: it is not a regular file"), std::string::npos) << said;
}

// An account without ~/.config: the default credential's folders are all
// made, each private, and the server starts.
TEST_F(ServeProcess, MakesEveryMissingFolderOfItsDefaultCredential) {
  const std::string home = Path("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  std::string line = Start({"--db", Path("erp.db"), "serve", "--listen", "127.0.0.1:0", "--no-locator"},
                           {"HOME=" + home, "XDG_CONFIG_HOME"});
  ASSERT_EQ(line.rfind("listening on ", 0), 0u) << line;
  for (const char* folder : {"/.config", "/.config/orv-appserver"}) {
    struct stat st {};
    ASSERT_EQ(::stat((home + folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat((home + "/.config/orv-appserver/credential").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An account with a group of its own, whose ~/.config that group may write
// in (as a umask of 002 makes it): the server makes its credential there,
// private to the account, and starts. A ~/.config a group of others may write
// in is refused, saying so; giving it to such a group needs root.
TEST_F(ServeProcess, StartsWithAConfigFolderItsUsersOwnGroupMayWriteIn) {
  gid_t own = 0;
  std::string skip;
  if (!OwnPrimaryGroup(own, skip)) GTEST_SKIP() << skip;
  constexpr gid_t kShared = 65534;  // the group of nobody, and of every account without one of its own
  const bool others = ::geteuid() == 0 && AccountsInGroupFiles(kShared).size() >= 2;
  const struct {
    const char* what;
    gid_t group;
    bool starts;
  } cases[] = {{"the user's own group", own, true}, {"a group of others", kShared, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.starts && !others) continue;
    const std::string home = Path("home" + std::to_string(n++));
    const std::string config = home + "/.config";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(::chown(config.c_str(), ::geteuid(), c.group), 0);
    ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
    stderr_file_ = home + "/serve.err";
    const std::string line = Start({"--db", Path("erp.db"), "serve", "--listen", "127.0.0.1:0", "--no-locator"},
                                   {"HOME=" + home, "XDG_CONFIG_HOME", "ORV_REGISTRY_DIR"});
    if (c.starts) {
      EXPECT_EQ(line.rfind("listening on ", 0), 0u) << line << Slurp(stderr_file_);
      struct stat st {};
      ASSERT_EQ(::stat((config + "/orv-appserver/credential").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      ASSERT_EQ(::kill(pid_, SIGTERM), 0);
    } else {
      EXPECT_EQ(line, "");
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    ::close(out_);
    out_ = -1;
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, c.starts) << status;
    if (!c.starts) {
      EXPECT_NE(Slurp(stderr_file_).find("other users may write in the folder " + config), std::string::npos)
          << Slurp(stderr_file_);
    }
  }
}

}  // namespace
