// The SQLite file under a live server while another process writes to it:
// the server's pooled connections keep their locks, so the other process never
// takes itself for the last user and never removes the -wal under the server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "host/appserver/appserver.h"
#include "testing/db_fixture.h"

extern char** environ;

namespace {

// Runs `appserver --db FILE sql STATEMENT` to its end; its exit status.
int RunAppserverSql(const std::string& db, const std::string& statement) {
  std::string program = ORV_BIN_DIR "/appserver";
  std::vector<std::string> args = {program, "--db", db, "sql", statement};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A server process: two pooled connections, then one insert per id read from
// `in`, each acknowledged on `out` once committed.
[[noreturn]] void ServerProcess(const std::string& db, int in, int out) {
  try {
    TAppServer server("", db);
    auto first = server.TakeConnection();
    auto second = server.TakeConnection();
    server.GiveBack(std::move(first));
    server.GiveBack(std::move(second));
    int32_t id;
    while (::read(in, &id, sizeof id) == sizeof id) {
      server.Sql("INSERT INTO T (ID) VALUES (:ID)", {{"ID", Variant(id)}});
      if (::write(out, &id, sizeof id) != sizeof id) break;
    }
  } catch (...) {
    // A failed insert is never acknowledged: the parent sees it as a missing row.
  }
  ::_exit(0);
}

TEST(SqliteSharedFile, AcknowledgedWritesSurviveAnotherWriterAndAKill) {
  TTestDatabase db = TTestDatabase::Make("sqlite", "shared");
  OpenDatabase(db.Spec)->ExecScript("CREATE TABLE T (ID INTEGER)");

  int to_server[2], from_server[2];
  ASSERT_EQ(::pipe(to_server), 0);
  ASSERT_EQ(::pipe(from_server), 0);
  pid_t server = ::fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    ::close(to_server[1]);
    ::close(from_server[0]);
    ServerProcess(db.Spec, to_server[0], from_server[1]);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);

  std::set<int32_t> acknowledged;
  for (int32_t i = 1; i <= 6; ++i) {
    int32_t got = 0;
    ASSERT_EQ(::write(to_server[1], &i, sizeof i), ssize_t(sizeof i));
    ASSERT_EQ(::read(from_server[0], &got, sizeof got), ssize_t(sizeof got)) << "the server failed writing " << i;
    acknowledged.insert(got);
    // The other process opens, writes, and closes as the file's last user would.
    ASSERT_EQ(RunAppserverSql(db.Spec, "INSERT INTO T (ID) VALUES (" + std::to_string(100 + i) + ")"), 0);
    acknowledged.insert(100 + i);
  }
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  ::close(to_server[1]);
  ::close(from_server[0]);

  auto conn = OpenDatabase(db.Spec);
  auto check = conn->Execute("PRAGMA integrity_check", {});
  ASSERT_EQ(check.Rows.size(), 1u);
  EXPECT_EQ(VarToStr(check.Rows[0][0]), "ok");
  std::set<int32_t> present;
  for (const auto& row : conn->Execute("SELECT ID FROM T", {}).Rows) present.insert(row[0].AsInteger());
  EXPECT_EQ(present, acknowledged);
}

}  // namespace
