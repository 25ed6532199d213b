// Runs one of the built programs offscreen and keeps its exit status and
// output; a fixture of tests that run the desktop against `appserver serve`.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win/registry.h"
#include "testing/host_folder.h"
#include "testing/temp_dir.h"
#include "testing/tied_process.h"

struct TRun {
  int rc = -1;  // -1: the program did not end within its bound and was stopped (the test fails, saying so)
  std::string out, err;
};

// How long a run may take. A run does its work (a start, a screen, the
// calls of its script) in seconds on an idle machine; on one busy with other
// work a checked program's start alone may take a minute, so the bound is
// generous. A run whose program waits by design (a client's connect window,
// a server's time-out) adds those waits, as long again under load.
struct TRunBound {
  int waits_ms = 0;
  int base_ms = 180000;
  int Ms() const { return base_ms + 2 * waits_ms; }
};
// How long the desktop's client keeps trying to reach a server that does not
// answer, for each call: what a run against a server gone waits.
constexpr int kConnectWindowMs = 15000;

// A run that went past its bound: the test fails naming the program, its
// arguments, its script's steps and what it printed; its stack where it
// stood is in that output (a checked program tells it as it aborts).
inline void TellOverrun(QProcess& p, const std::string& program, const QStringList& args, const TRunBound& bound) {
  p.kill();
  p.waitForFinished(-1);
  std::string script;
  if (const qsizetype at = args.indexOf("--script"); at >= 0 && at + 1 < args.size()) {
    std::ifstream steps(args[at + 1].toStdString());
    script = std::string((std::istreambuf_iterator<char>(steps)), std::istreambuf_iterator<char>());
  }
  ADD_FAILURE() << program << " " << args.join(' ').toStdString() << " did not end within " << bound.Ms() / 1000
                << " s" << (script.empty() ? "" : "; its steps:\n" + script) << "\nit printed:\n"
                << p.readAllStandardOutput().toStdString() << p.readAllStandardError().toStdString();
}

// `program`: a name in the build's program folder, or an absolute path.
inline TRun RunProgram(const std::string& program, const QStringList& args, const TRunBound& bound = {}) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("no_proxy", "127.0.0.1,localhost");
  // A checked program asked to abort tells where it stood.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + (env.contains("ASAN_OPTIONS") ? ":" : "") + "handle_abort=1");
  p.setProcessEnvironment(env);
  StartTied(p, QString::fromStdString(program.front() == '/' ? program : std::string(ORV_BINARY_DIR) + "/bin/" + program), args);
  TRun r;
  if (!p.waitForFinished(bound.Ms())) {
    ::kill(static_cast<pid_t>(p.processId()), SIGABRT);
    p.waitForFinished(60000);
    TellOverrun(p, program, args, bound);
    return r;
  }
  r.rc = p.exitCode();
  r.out = p.readAllStandardOutput().toStdString();
  r.err = p.readAllStandardError().toStdString();
  return r;
}

// Two "print busy" lines around one call: all through the call (each time
// it told its progress) the hourglass and the overlay showed; both are gone
// after it.
inline void ExpectOneBusyCall(const std::string& out) {
  std::istringstream lines(out);
  std::vector<std::string> busy;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("busy: during calls: ", 0) == 0) busy.push_back(line.substr(20));
  ASSERT_EQ(busy.size(), 2u) << out;
  const auto calls = [](const std::string& line) {
    std::string list = line.substr(0, line.find("; now: "));
    return list == "(none)" ? std::string() : list;
  };
  const std::string before = calls(busy[0]), after = calls(busy[1]);
  ASSERT_EQ(after.substr(0, before.size()), before) << out;
  std::istringstream during(after.substr(before.size()));
  int seen = 0;
  for (std::string sign; std::getline(during >> std::ws, sign, ',');) {
    if (sign.empty()) continue;
    EXPECT_EQ(sign, "hourglass+overlay") << out;
    ++seen;
  }
  EXPECT_GT(seen, 0) << "no call ran: " << out;
  EXPECT_EQ(busy[1].substr(busy[1].find("; now: ")), "; now: arrow") << out;
}

// The client settings of a desktop that calls the server at Address, in the
// private hive $ORV_REGISTRY_DIR (set by the caller).
inline void WriteClientSettings(const std::string& Address, const std::string& CredentialFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
  reg.WriteString("FORCEADDRESS", Address);
  reg.WriteString("TIMEOUT", "20000");
  reg.WriteString("CREDENTIALFILE", CredentialFile);
}

// Stops a server program started by a test: asked first, killed if it stays.
inline void StopProgram(QProcess& p) {
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(10000)) p.kill();
  p.waitForFinished();
}

// Starts `appserver serve` on a loopback port with the database given and
// `extra` arguments; Address receives the address it listens on.
inline void StartServe(QProcess& server, const std::string& db, const QStringList& extra, std::string& Address) {
  // The locator on a port of its own: two screen tests running at once must not both claim the fixed one.
  QStringList args{"--db", QString::fromStdString(db), "serve", "--listen", "127.0.0.1:0", "--locator-port", "0"};
  StartTied(server, QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/appserver"), args << extra);
  ASSERT_TRUE(server.waitForStarted(60000)) << "appserver did not start";
  // Its first line once it listens (a checked server's start takes long on a busy machine).
  std::string lines;
  while (lines.find('\n') == std::string::npos && server.state() == QProcess::Running && server.waitForReadyRead(120000))
    lines += server.readAllStandardOutput().toStdString();
  lines += server.readAllStandardOutput().toStdString();
  const std::string prefix = "listening on ";
  ASSERT_EQ(lines.substr(0, prefix.size()), prefix)
      << "appserver serve did not tell where it listens: " << lines << server.readAllStandardError().toStdString();
  Address = lines.substr(prefix.size(), lines.find('\n') - prefix.size());
}

// Starts `appserver serve` on a loopback port with the database and credential
// given (and `extra` arguments), and points the desktop's settings in the
// private hive `hive` at it; its address in *Address when asked.
inline void StartAppServe(QProcess& server, const std::string& db, const std::string& credential,
                          const std::string& hive, const QStringList& extra = {}, std::string* Address = nullptr) {
  std::string address;
  StartServe(server, db, QStringList(extra) << "--credential" << QString::fromStdString(credential), address);
  if (address.empty()) return;
  setenv("ORV_REGISTRY_DIR", hive.c_str(), 1);
  if (Address) *Address = address;
  WriteClientSettings(address, credential);
}

// A host program's folder of a test's own: each file of the build's bin/
// linked there, but those named in `without`, and an orvclient.ini holding
// `ini` (its text, when not empty). A desktop run with ORV_HOST_PROGRAM set to
// the returned name takes its libraries, modules and client settings from
// there: an installation that lacks one of them, or whose client settings are
// in its ini file.
inline std::string MakeHostFolder(const std::string& folder, std::set<std::string> without,
                                  const std::string& ini = {}) {
  without.insert("orvclient.ini");
  const std::string program = LinkHostFolder(std::string(ORV_BINARY_DIR) + "/bin", folder, "desktop", without);
  if (!ini.empty()) std::ofstream(folder + "/orvclient.ini") << ini;
  return program;
}

// What `appserver sql STATEMENT` prints on the database Db (a header line,
// then a line per row); a failing statement fails the test.
inline std::string AppserverSql(const std::string& Db, const std::string& Statement) {
  TRun r = RunProgram("appserver", {"--db", QString::fromStdString(Db), "sql", QString::fromStdString(Statement)});
  EXPECT_EQ(r.rc, 0) << Statement << "\n" << r.err;
  return r.out;
}

// One column of the boxes of operation 4242 in Db, in box order, the values
// separated by blanks.
inline std::string BoxColumn(const std::string& Db, const std::string& Name) {
  std::istringstream in(AppserverSql(Db, "SELECT " + Name + " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4242 ORDER BY VOLUME_EVENTO"));
  std::string line, all;
  std::getline(in, line);  // header
  while (std::getline(in, line)) all += (all.empty() ? "" : " ") + line;
  return all;
}

// A test against `appserver serve` on a database of its private folder, the
// desktop's settings in a hive there pointing at it.
class AppServeTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    StartAppServe(server_, Path("erp.db"), Path("credential"), Path("hive"));
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  QProcess server_;
};
