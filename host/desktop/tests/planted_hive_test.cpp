// The desktop with a settings hive it may not use, and with one it may: a
// hive another user planted or may change holds the program up nowhere and is
// told to the clerk on screen; a hive others may only read, in folders the
// user's own group may write in, is used, and the screen reaches the server
// it names.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/fifo_watch.h"
#include "testing/own_group.h"
#include "testing/scoped_env.h"

namespace {

using PlantedHive = TempDirTest;

// The clerk's box telling the hive is not used, as the desktop prints it.
const char kToldPrefix[] =
    "message: : As configura\xC3\xA7\xC3\xB5"
    "es em ";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The client plug-in reads its settings as it loads, and the desktop its own
// as it opens the screen: each finds the hive refused and goes on with the
// defaults, saying why on stderr; the clerk is told once, on screen, in
// Portuguese, which file and why. A pipe in the hive's place is never opened.
// The screen is drawn and the program ends.
TEST_F(PlantedHive, ARefusedHiveIsToldToTheClerkOnceAndHoldsTheDesktopNowhere) {
  const struct {
    const char* what;
    std::function<bool(const std::string& file)> make;
    const char* why;   // on stderr
    const char* told;  // on screen (UTF-8)
  } cases[] = {
      {"a pipe", [](const std::string& file) { return ::mkfifo(file.c_str(), 0600) == 0; }, "it is not a regular file",
       "n\xC3\xA3o \xC3\xA9 um arquivo comum"},
      {"a file others may write",
       [](const std::string& file) {
         std::ofstream(file) << "[SOFTWARE\\KESTRAN\\BRAQ\\CLIENT]\nTIMEOUT=1\n";
         return ::chmod(file.c_str(), 0646) == 0;
       },
       "other users may write it", "outros usu\xC3\xA1rios podem alterar o arquivo"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string hive = Path("planted" + std::to_string(n++));
    ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);
    const std::string file = hive + "/HKEY_CURRENT_USER";
    ASSERT_TRUE(c.make(file));
    TScopedEnv env;
    env.Set("ORV_REGISTRY_DIR", hive);
    const QString png = QString::fromStdString(Path("screen.png"));
    auto run = std::async(std::launch::async, [&] {
      return RunProgram("desktop", {"--screenshot", png, "_blank,TestModule.TestScreen&A=1"});
    });
    EXPECT_FALSE(OpenedFifoWhileWaiting(run, file)) << "the desktop opened the pipe and waited for a writer";
    const TRun r = run.get();
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.err.find("The settings in " + file + " are not used: " + c.why), std::string::npos) << r.err;
    EXPECT_EQ(Count(r.err, kToldPrefix), 1u) << r.err;
    EXPECT_NE(r.err.find(kToldPrefix + file + " n\xC3\xA3o s\xC3\xA3o usadas: " + c.told), std::string::npos) << r.err;
  }
}

// A hive others may only read (as made by hand under the usual umask) is
// used: the screen reaches the server its FORCEADDRESS names and saves there.
// An account with a group of its own (its umask 002) also has a ~/.config
// and hive folder that group may write in; the server's default credential
// sits in the same ~/.config and the client reads it from there.
TEST_F(PlantedHive, AHiveOthersMayReadReachesTheServerItNames) {
  gid_t own = 0;
  std::string no_own_group;
  const bool has_own_group = OwnPrimaryGroup(own, no_own_group);
  const struct {
    const char* what;
    mode_t config, hive_folder, hive;
    bool needs_own_group;
  } cases[] = {
      {"a hive of 0644 (umask 022)", 0700, 0755, 0644, false},
      {"a hive of 0640", 0700, 0750, 0640, false},
      {"folders and hive of the user's own group (umask 002)", 0775, 0775, 0664, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_own_group && !has_own_group) {
      std::printf("skipped %s: %s\n", c.what, no_own_group.c_str());
      continue;
    }
    const std::string home = Path("home" + std::to_string(n)), db = Path("erp" + std::to_string(n) + ".db");
    ++n;
    const std::string config = home + "/.config", hive = config + "/orv-registry";
    ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
    for (const auto& [folder, mode] : {std::pair{config, c.config}, std::pair{hive, c.hive_folder}}) {
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      if (c.needs_own_group) {
        ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), own), 0);
      }
      ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    }
    TScopedEnv env;
    env.Set("HOME", home);
    env.Set("XDG_CONFIG_HOME", nullptr);
    env.Set("ORV_REGISTRY_DIR", nullptr);
    env.Set("LC_ALL", "C");
    AppserverSql(db,
                 "INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, "
                 "COMPRIMENTO, PESO) VALUES (4242, 'S', 1, 10, 20, 30, 1.5)");
    QProcess server;
    std::string address;
    StartServe(server, db, {}, address);  // the default credential: made in ~/.config/orv-appserver
    ASSERT_FALSE(address.empty());
    const std::string file = hive + "/HKEY_CURRENT_USER";
    std::ofstream(file) << "[SOFTWARE\\KESTRAN\\BRAQ\\CLIENT]\nFORCEADDRESS=" << address << "\nTIMEOUT=20000\n";
    if (c.needs_own_group) {
      ASSERT_EQ(::chown(file.c_str(), ::geteuid(), own), 0);
    }
    ASSERT_EQ(::chmod(file.c_str(), c.hive), 0);

    const std::string steps = Path("steps.txt");
    std::ofstream(steps) << "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.75\nkey Return+Ctrl\n";
    const TRun r = RunProgram("desktop", {"--size", "1012x443", "--script", QString::fromStdString(steps),
                                          "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\""});
    StopProgram(server);
    EXPECT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(r.err.find("are not used"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(kToldPrefix), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("message: : Altera\xC3\xA7\xC3\xA3o de volumes executado com sucesso."), std::string::npos)
        << r.err;
    EXPECT_EQ(BoxColumn(db, "PESO"), "9.75");
  }
}

}  // namespace
