// The module and file updater against the real `appserver serve` over
// loopback: the server publishes files and descriptors in its apps folder,
// the loader brings them into a base folder of its own. Names from the server
// never lead outside the base folder, and nothing downloaded is run.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <zip.h>

#include "host/appserver/serve_files.h"
#include "platform/rtl/text.h"
#include "platform/win/ini_file.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"
#include "platform/win/registry.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/updater/aCRC32.h"
#include "server/common/updater/definition_fetch.h"
#include "server/common/updater/dmupd.h"
#include "server/common/updater/update_files.h"
#include "testing/account_objects.h"
#include "testing/host_folder.h"
#include "testing/named_objects.h"
#include "testing/temp_dir.h"
#include "testing/tied_child.h"
#include "testing/udp_peer.h"

namespace fs = std::filesystem;

namespace {

uint32_t Sum(const std::string& bytes) { return ~CRC32(bytes.data(), bytes.size()); }
std::string Int(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(uint32_t(v) >> (8 * i));
  return s;
}
std::string Utf8(const std::exception& e) { return Cp1252ToUtf8(e.what()); }

// A fixed date and time a published file carries (2024-03-05 10:20:30).
constexpr uint32_t kAge = (uint32_t(44) << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15u;

class Updater : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    apps_ = Path("apps/");
    base_ = Path("base/");
    fs::create_directories(apps_);
    fs::create_directories(base_);
    StartServer();
    // The connection library lives beside the host program.
    host_.emplace(ORV_BIN_DIR, Path("program"), "appserver");
    if (const char* hive = getenv("ORV_REGISTRY_DIR")) hive_was_ = hive;
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("FORCEADDRESS", address_);
    reg.WriteString("TIMEOUT", "20000");
    reg.WriteString("BROADCAST", "0");
    reg.WriteString("CREDENTIALFILE", Path("credential"));  // the one the server made
    TorvClientCfg::Load();
    CacheClear();
    DoneDmUpd();
  }
  void TearDown() override {
    StopServer();
    SetLocatorBroadcastWait(kLocatorBroadcastWaitMs);
    DoneDmUpd();
    UnbindOrvConn();
    TorvClientCfg::Clear();
    CacheClear();
    RemoveLockMutexes();
    host_.reset();
    if (hive_was_.empty()) unsetenv("ORV_REGISTRY_DIR");
    else setenv("ORV_REGISTRY_DIR", hive_was_.c_str(), 1);
    TempDirTest::TearDown();
  }

  // The server; with Locator, its locator answers on a port of its choosing.
  void StartServer(bool Locator = false) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::vector<std::string> args = {ORV_BIN_DIR "/appserver", "serve",  "--listen", "127.0.0.1:0", "--apps",
                                     apps_,                    "--credential", Path("credential")};
    if (Locator) args.insert(args.end(), {"--locator-port", "0"});
    else args.push_back("--no-locator");
    tie_.emplace();
    pid_ = tie_->Spawn(args, fds[1]);
    ::close(fds[1]);
    auto read_line = [&] {
      std::string line;
      char c;
      while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
      return line;
    };
    const std::string line = read_line(), prefix = "listening on ";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    address_ = line.substr(prefix.size());
    if (Locator) {
      const std::string locator = read_line(), locator_prefix = "locator on UDP port ";
      ASSERT_EQ(locator.compare(0, locator_prefix.size(), locator_prefix), 0) << locator;
      locator_port_ = locator.substr(locator_prefix.size());
    }
    ::close(fds[0]);
  }
  void StopServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    tie_.reset();
  }
  // The client finds its server by asking the broadcast question of this host only.
  void ByBroadcast(const std::string& Port) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("FORCEADDRESS", "");
    reg.WriteString("BROADCAST", "1");
    reg.WriteString("BROADCASTADDRESS", "127.0.0.1");
    reg.WriteString("BROADCASTPORT", Port);
    TorvClientCfg::Load();
    CacheClear();
  }

  // The per-file locks are named objects named after the paths.
  std::vector<std::string> LockObjects() { return NamedObjectsStartingWith(kUpdaterLockPrefix + EncodeLockName(dir_)); }
  void RemoveLockMutexes() { RemoveNamedObjectsStartingWith(kUpdaterLockPrefix + EncodeLockName(dir_)); }

  static void Write(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file on the server and its descriptor (checksum, date, and more lines).
  void Publish(const std::string& name, const std::string& bytes, const std::string& more = "",
               uint32_t age = kAge) {
    Write(apps_ + name, bytes);
    Descriptor(name, "CheckSum=" + std::to_string(Sum(bytes)) + "\r\nAge=" + std::to_string(age) + "\r\n" + more);
  }
  void Descriptor(const std::string& name, const std::string& attributes, const std::string& sections = "") {
    Write(apps_ + name + ".upd", "[Attributes]\r\n" + attributes + sections);
  }
  // An installed file with its installed descriptor.
  void Install(const std::string& name, const std::string& bytes) {
    Write(base_ + name, bytes);
    Write(base_ + name + ".upd", "[Attributes]\r\nCheckSum=" + std::to_string(Sum(bytes)) + "\r\n");
  }
  std::unique_ptr<TorvLoader> Loader() {
    auto loader = std::make_unique<TorvLoader>();
    loader->BaseFolder = base_;
    return loader;
  }
  // Every file of the test's folder outside base/ and apps/, but the host
  // program's trace log.
  std::set<std::string> Outside() {
    std::set<std::string> files;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string p = it->path().string();
      if (p == Path("program/trace")) {
        it.disable_recursion_pending();
        continue;
      }
      if (p.rfind(base_.substr(0, base_.size() - 1), 0) == 0 || p.rfind(apps_.substr(0, apps_.size() - 1), 0) == 0) {
        if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
        continue;
      }
      files.insert(p);
    }
    return files;
  }

  std::string apps_, base_, address_, locator_port_, hive_was_;
  pid_t pid_ = -1;
  std::optional<TTiedChild> tie_;
  std::optional<THostProgram> host_;
};

TEST_F(Updater, InstallsTheFileWithItsDescriptorAndDateAndLoadsItOncePerProcess) {
  Publish("mods/A.orv", "first version");
  auto loader = Loader();
  std::vector<std::string> progress;
  loader->OnProgress = [&](void*, const std::string& file, int32_t percent) {
    progress.push_back(file + " " + std::to_string(percent));
  };
  EXPECT_EQ(loader->LoadModule("mods\\A.orv", "", false), base_ + "mods/A.orv");
  EXPECT_EQ(Slurp(base_ + "mods/A.orv"), "first version");
  EXPECT_EQ(Slurp(base_ + "mods/A.orv.upd"), Slurp(apps_ + "mods/A.orv.upd"));
  EXPECT_EQ(fs::status(base_ + "mods/A.orv").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  struct stat st{};
  ASSERT_EQ(::stat((base_ + "mods/A.orv").c_str(), &st), 0);
  EXPECT_EQ(DosDateTime(st.st_mtime), kAge);
  // Progress of the file itself, not of its descriptor; no temporary file left.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "mods\\A.orv 0");
  EXPECT_EQ(progress.back(), "mods\\A.orv 100");
  EXPECT_FALSE(fs::exists(base_ + "mods/A.orv.~tmp"));

  // A second load in this process transfers nothing.
  Publish("mods/A.orv", "second version");
  fs::remove_all(apps_);
  EXPECT_EQ(Loader()->LoadModule("mods\\A.orv", "", false), base_ + "mods/A.orv");
  EXPECT_EQ(Slurp(base_ + "mods/A.orv"), "first version");
}

// The server sends files and lists only to a caller showing its credential,
// as calls do: with another secret nothing is fetched, installed or kept as
// the file list, and the server's refusal reaches the caller.
TEST_F(Updater, OnlyACallerShowingTheServersCredentialGetsFiles) {
  Publish("mods/B.orv", "bytes");
  Write(apps_ + "Q!a.orv", "a");
  fs::create_directories(base_ + "_updcache");
  std::ofstream(Path("other"), std::ios::binary) << std::string(64, '7') << "\n";
  fs::permissions(Path("other"), fs::perms::owner_read | fs::perms::owner_write);
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
  reg.WriteString("CREDENTIALFILE", Path("other"));
  TorvClientCfg::Load();
  try {
    Loader()->LoadModule("mods\\B.orv", "", false);
    ADD_FAILURE() << "nothing raised";
  } catch (const std::exception& e) {
    EXPECT_NE(Utf8(e).find("Acesso negado"), std::string::npos) << Utf8(e);
  }
  EXPECT_THROW(Loader()->ListFiles("apps\\*!*.orv"), ERemoteFileError);
  EXPECT_FALSE(fs::exists(base_ + "mods/B.orv"));
  EXPECT_FALSE(fs::exists(base_ + "_updcache/" + EncodeCacheName("apps\\*!*.orv")));

  reg.WriteString("CREDENTIALFILE", Path("credential"));
  TorvClientCfg::Load();
  DoneDmUpd();
  EXPECT_EQ(Loader()->LoadModule("mods\\B.orv", "", false), base_ + "mods/B.orv");
  EXPECT_EQ(Slurp(base_ + "mods/B.orv"), "bytes");
  EXPECT_EQ(Loader()->ListFiles("apps\\*!*.orv"), std::vector<std::string>{"Q!a.orv"});
}

TEST_F(Updater, BaseFolderWithALongPathTakesDistinctLocks) {
  // A file and its cached descriptor differ only far beyond where
  // shared-memory names are cut: each must have a lock of its own.
  const std::string deep = Path(std::string(120, 'a') + "/" + std::string(120, 'b') + "/");
  fs::create_directories(deep);
  Publish("m.txt", "deep");
  auto loader = Loader();
  loader->BaseFolder = deep;
  EXPECT_EQ(loader->LoadModule("m.txt", "", false), deep + "m.txt");
  EXPECT_EQ(Slurp(deep + "m.txt"), "deep");
}

TEST_F(Updater, DescriptorSayingTheFileDoesNotExistGivesNoPath) {
  Write(apps_ + "gone.orv", "bytes");
  Descriptor("gone.orv", "Exists=0\r\n");
  EXPECT_EQ(Loader()->LoadModule("gone.orv", "", false), "");
  EXPECT_FALSE(fs::exists(base_ + "gone.orv"));
}

TEST_F(Updater, InstalledFileIsFetchedOnlyWhenChecksumAndDateDiffer) {
  struct {
    const char* what;
    bool same_sum;
    bool same_date;
    uint32_t age;
    bool fetched;
  } cases[] = {
      {"checksum equal", true, false, kAge, false},
      {"date equals Age", false, true, 0, false},
      {"Age 0", false, false, 0, false},
      {"both differ", false, false, kAge, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "f" + std::to_string(n++) + ".txt";
    Install(name, "installed");
    struct stat st{};
    ASSERT_EQ(::stat((base_ + name).c_str(), &st), 0);
    const uint32_t age = c.same_date ? DosDateTime(st.st_mtime) : c.age;
    Write(apps_ + name, "published");
    Descriptor(name, "CheckSum=" + std::to_string(c.same_sum ? Sum("installed") : Sum("published")) +
                         "\r\nAge=" + std::to_string(age) + "\r\n");
    // A second name of the installed file shows it is never written in place.
    fs::create_hard_link(base_ + name, Path(name + ".link"));
    DoneDmUpd();
    EXPECT_EQ(Loader()->LoadModule(name, "", false), base_ + name) << c.what;
    EXPECT_EQ(Slurp(base_ + name), c.fetched ? "published" : "installed") << c.what;
    EXPECT_EQ(Slurp(Path(name + ".link")), "installed") << c.what;
  }
}

TEST_F(Updater, TemporaryFileOfAnotherChecksumStartsOverAndItsOwnIsResumed) {
  const std::string bytes = "0123456789abcdefghij";
  Publish("other.bin", bytes);
  Write(base_ + "other.bin.~tmp", "TMPD" + std::string(4, '\0') + Int(int32_t(Sum("something else"))) + "stale");
  EXPECT_EQ(Loader()->LoadModule("other.bin", "", false), base_ + "other.bin");
  EXPECT_EQ(Slurp(base_ + "other.bin"), bytes);
  EXPECT_FALSE(fs::exists(base_ + "other.bin.~tmp"));

  // The temporary file holds 5 bytes of its own; the expected checksum is of
  // those followed by the server's bytes from offset 5, so only a transfer
  // resumed there gives the file.
  const std::string resumed = "ABCDE" + bytes.substr(5);
  Write(apps_ + "own.bin", bytes);
  Descriptor("own.bin", "CheckSum=" + std::to_string(Sum(resumed)) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  Write(base_ + "own.bin.~tmp", "TMPD" + std::string(4, '\0') + Int(int32_t(Sum(resumed))) + "ABCDE");
  EXPECT_EQ(Loader()->LoadModule("own.bin", "", false), base_ + "own.bin");
  EXPECT_EQ(Slurp(base_ + "own.bin"), resumed);
}

TEST_F(Updater, PatchTurnsTheInstalledFileIntoTheNewOneAndABadPatchFallsBackToTheFile) {
  const std::string old_bytes = "old contents", new_bytes = "new contents!";
  auto patch = [&](char kind) {
    std::string header = std::string("UPDF", 4) + std::string(8, '\0') + Int(int32_t(Sum(new_bytes)));
    if (kind == 2) return header + Int(0) + std::string(1, '\2') + Int(0);
    return header + Int(0) + std::string(1, '\0') + Int(int32_t(new_bytes.size())) +
           Int(int32_t(CRC32(new_bytes.data(), new_bytes.size()))) + new_bytes + Int(int32_t(old_bytes.size())) +
           std::string(1, '\0') + Int(0);
  };
  auto publish = [&](const std::string& name, const std::string& full, const std::string& patch_bytes) {
    Install(name, old_bytes);
    Write(apps_ + name, full);
    Write(apps_ + name + ".patch", patch_bytes);
    Descriptor(name, "CheckSum=" + std::to_string(Sum(new_bytes)) + "\r\nAge=" + std::to_string(kAge) + "\r\n",
               "[Diff_Files]\r\n" + std::to_string(Sum(old_bytes)) + "=" + name + ".patch\r\n");
  };
  // The full file on the server is wrong: only the patch can give the new one.
  publish("good.txt", "not the file", patch('\0'));
  EXPECT_EQ(Loader()->LoadModule("good.txt", "", false), base_ + "good.txt");
  EXPECT_EQ(Slurp(base_ + "good.txt"), new_bytes);
  EXPECT_EQ(Slurp(base_ + "good.txt.patch"), patch('\0'));  // stays after use

  publish("kind2.txt", new_bytes, patch('\2'));
  EXPECT_EQ(Loader()->LoadModule("kind2.txt", "", false), base_ + "kind2.txt");
  EXPECT_EQ(Slurp(base_ + "kind2.txt"), new_bytes);
}

TEST_F(Updater, NamesFromTheServerWriteNothingOutsideTheBaseFolder) {
  fs::create_directories(Path("outside"));
  fs::create_directory_symlink(Path("outside"), base_ + "lnk");
  fs::create_directory_symlink(Path("outside"), apps_ + "alnk");
  Write(apps_ + "x", "escaped");
  Write(Path("x"), "mine");
  auto zip_with = [&](const std::string& entry) {
    int error = 0;
    std::string path = apps_ + "pack.zip";
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static const std::string data = "escaped";
    zip_file_add(z, "fine.txt", zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_RAW);
    zip_file_add(z, entry.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_RAW);
    zip_close(z);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::set<std::string> before = Outside();
  struct {
    const char* what;
    std::string name;
    std::function<void(const std::string&)> publish;
    bool raises;
  } cases[] = {
      {"module ../x", "../x", [&](const std::string&) {}, true},
      {"module /etc/x", "/etc/x", [&](const std::string&) {}, true},
      {"module ..\\p", "..\\p", [&](const std::string&) {}, true},
      {"source ../x", "s1.txt",
       [&](const std::string& n) { Descriptor(n, "CheckSum=1\r\nAge=1\r\n", "[source]\r\nELSE=../x\r\n"); }, true},
      {"source absolute", "s2.txt",
       [&](const std::string& n) { Descriptor(n, "CheckSum=1\r\nAge=1\r\n", "[source]\r\nLINUX=/etc/x\r\n"); }, true},
      {"dependency ..\\p", "d.txt",
       [&](const std::string& n) { Publish(n, "d", "", kAge); Write(apps_ + n + ".upd", Slurp(apps_ + n + ".upd") + "[hard_dependencies]\r\n..\\p=\r\n"); },
       true},
      {"patch ../x falls back to the file", "p.txt",
       [&](const std::string& n) {
         Install(n, "old");
         Publish(n, "new", "");
         Write(apps_ + n + ".upd", Slurp(apps_ + n + ".upd") + "[Diff_Files]\r\n" + std::to_string(Sum("old")) + "=../x\r\n");
       },
       false},
      {"through a link in the base folder", "lnk\\f.txt", [&](const std::string&) { Publish("lnk/f.txt", "f"); },
       true},
      {"pack entry ../e", "pack.zip", [&](const std::string& n) { Publish(n, zip_with("../e"), "IsPack=1\r\n"); }, false},
      {"pack entry absolute", "pack.zip", [&](const std::string& n) { Publish(n, zip_with("/tmp/e"), "IsPack=1\r\n"); },
       false},
  };
  for (const auto& c : cases) {
    DoneDmUpd();
    c.publish(c.name);
    auto loader = Loader();
    bool raised = false;
    try {
      loader->LoadModule(c.name, "", false);
    } catch (const std::exception& e) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    EXPECT_EQ(Outside(), before) << c.what;
    EXPECT_EQ(Slurp(Path("x")), "mine") << c.what;
    EXPECT_FALSE(fs::exists("/etc/x")) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/e")) << c.what;
  }
  // The patch case fell back to the full file; the packs were refused whole.
  EXPECT_EQ(Slurp(base_ + "p.txt"), "new");
  EXPECT_FALSE(fs::exists(base_ + "fine.txt"));
  EXPECT_NE(Slurp(base_ + "_updcache/pack.zip.upd").find("MsgUnzipPack="), std::string::npos);

  // The server's side: names outside its apps folder or through a link there
  // give no file.
  auto loader = Loader();
  for (const char* name : {"apps\\..\\x", "apps/../x", "x", "apps\\/etc/passwd", "apps\\C:\\x"}) {
    TStringStream got;
    EXPECT_THROW(loader->FetchFile(name, "", 0, &got), ERemoteFileError) << name;
    EXPECT_EQ(got.DataString(), "") << name;
  }
  Write(Path("outside/secret"), "secret");
  TStringStream got;
  loader->FetchFile("apps\\alnk\\secret", "", 0, &got);
  EXPECT_EQ(got.DataString(), "");
}

TEST_F(Updater, ProgramsAndComponentLibrariesAreNeverRun) {
  const std::string marker = Path("marker");
  const std::string script = "#!/bin/sh\ntouch " + marker + "\n";
  Publish("tool.sh", script, "ExecWhenUpd=1\r\nIsCOMObj=1\r\n");
  Publish("main.txt", "main", "", kAge);
  Write(apps_ + "main.txt.upd", Slurp(apps_ + "main.txt.upd") + "[hard_dependencies]\r\ntool.sh=\r\n");
  auto loader = Loader();
  EXPECT_EQ(loader->LoadModule("main.txt", "", false), base_ + "main.txt");
  EXPECT_EQ(Slurp(base_ + "tool.sh"), script);
  EXPECT_FALSE(fs::exists(marker));
  // Not executable either; what was asked is reported.
  EXPECT_EQ(::access((base_ + "tool.sh").c_str(), X_OK), -1);
  std::string reported;
  for (const auto& r : loader->NotRun) reported += r + "\n";
  EXPECT_NE(reported.find(base_ + "tool.sh: program not run"), std::string::npos) << reported;
  EXPECT_NE(reported.find(base_ + "tool.sh: component library not loaded or registered"), std::string::npos) << reported;
}

TEST_F(Updater, AnEmptyReplyIsNoDataAndTheInstalledFileStays) {
  Install("e.txt", "installed");
  const std::string installed_descriptor = Slurp(base_ + "e.txt.upd");
  // The descriptor names a file the server does not have: the temporary file
  // holds its header alone.
  Descriptor("e.txt", "CheckSum=" + std::to_string(Sum("other")) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  EXPECT_EQ(Loader()->LoadModule("e.txt", "", false), base_ + "e.txt");
  EXPECT_EQ(Slurp(base_ + "e.txt"), "installed");
  EXPECT_EQ(Slurp(base_ + "e.txt.upd"), installed_descriptor);  // not copied as if updated
  EXPECT_FALSE(fs::exists(base_ + "e.txt.~tmp"));
  // The file is recorded as missing.
  TIniFile missing(base_ + "_updcache/" + EncodeCacheName("e.txt"));
  EXPECT_FALSE(missing.ReadBool("Attributes", "Exists", true));
}

TEST_F(Updater, AFailingDownloadKeepsTheOldFile) {
  Install("c.txt", "installed");
  Write(apps_ + "c.txt", "corrupted on the server");
  Descriptor("c.txt", "CheckSum=" + std::to_string(Sum("expected")) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  try {
    Loader()->LoadModule("c.txt", "", false);
    ADD_FAILURE() << "nothing raised";
  } catch (const std::exception& e) {
    const std::string head =
        "N\xC3\xA3o foi poss\xC3\xADvel atualizar o arquivo " + base_ + "c.txt mesmo ap\xC3\xB3s 3 tentativas. ";
    EXPECT_EQ(Utf8(e).substr(0, head.size()), head);
    EXPECT_NE(Utf8(e).find("\r\n\r\n\xC3\x9Altimo erro:"), std::string::npos) << Utf8(e);
  }
  EXPECT_EQ(Slurp(base_ + "c.txt"), "installed");
  // Nothing half-written is left beside it.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(base_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"_updcache", "c.txt", "c.txt.upd"}));
}

// With no server to answer, the update says so, never that the server's file
// may be damaged; the installed file stays. Whether no server listened from
// the start or the one that answered went away between two files.
TEST_F(Updater, NoServerAnsweringIsToldAsSuchAndKeepsTheInstalledFile) {
  for (const bool went_away : {false, true}) {
    SCOPED_TRACE(went_away ? "the server went away" : "no server from the start");
    if (pid_ < 0) {
      StartServer();
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
      reg.WriteString("FORCEADDRESS", address_);
      TorvClientCfg::Load();
    }
    Publish("first.txt", "first");
    Install("c.txt", "installed");
    Publish("c.txt", "new on the server");
    auto loader = Loader();
    if (went_away) {
      ASSERT_EQ(loader->LoadModule("first.txt", "", false), base_ + "first.txt");
    }
    StopServer();
    try {
      loader->LoadModule("c.txt", "", true);
      ADD_FAILURE() << "nothing raised";
    } catch (const std::exception& e) {
      EXPECT_EQ(Utf8(e).find("corrompido"), std::string::npos) << Utf8(e);
      EXPECT_TRUE(Utf8(e).rfind("N\xC3\xA3o foi poss\xC3\xADvel conectar ao servidor", 0) == 0 ||
                  Utf8(e).rfind("Sem conex\xC3\xA3o com o servidor", 0) == 0)
          << Utf8(e);
    }
    EXPECT_EQ(Slurp(base_ + "c.txt"), "installed");
    CacheClear();
  }
}

TEST_F(Updater, FileListIsCachedByTheGlobalVersion) {
  Write(apps_ + "_version.ini", "[Attributes]\r\nGlobalVersion=1\r\n");
  Write(apps_ + "Q!a.orv", "a");
  Write(apps_ + "Q!b.orv", "b");
  Write(apps_ + "Q.orv", "q");
  fs::create_directories(base_ + "_updcache");
  const std::vector<std::string> two = {"Q!a.orv", "Q!b.orv"};
  EXPECT_EQ(Loader()->ListFiles("apps\\*!*.orv"), two);
  Write(apps_ + "Q!c.orv", "c");
  EXPECT_EQ(Loader()->ListFiles("apps\\*!*.orv"), two);  // same global version: the cached list
  // A new global version asks the server again.
  Write(apps_ + "_version.ini", "[Attributes]\r\nGlobalVersion=2\r\n");
  DoneDmUpd();
  EXPECT_EQ(Loader()->ListFiles("apps\\*!*.orv"), (std::vector<std::string>{"Q!a.orv", "Q!b.orv", "Q!c.orv"}));
  EXPECT_EQ(TIniFile(base_ + "_updcache/" + EncodeCacheName("apps\\*!*.orv")).ReadString("Attributes", "GlobalVersion", ""),
            "2");
}

TEST_F(Updater, DependenciesComeFirstAndTheirDescriptorsInOneBatch) {
  Publish("one.txt", "one");
  Publish("two.txt", "two");
  Publish("main.txt", "main");
  Write(apps_ + "main.txt.upd", Slurp(apps_ + "main.txt.upd") + "[hard_dependencies]\r\none.txt=\r\ntwo.txt=\r\nskip.UPD=\r\n");
  EXPECT_EQ(Loader()->LoadModule("main.txt", "", false), base_ + "main.txt");
  EXPECT_EQ(Slurp(base_ + "one.txt"), "one");
  EXPECT_EQ(Slurp(base_ + "two.txt"), "two");
  EXPECT_EQ(Slurp(base_ + "main.txt"), "main");
  // The batch brought the dependencies' descriptors into the cache.
  EXPECT_EQ(Slurp(base_ + "_updcache/one.txt.upd"), Slurp(apps_ + "one.txt.upd"));
  EXPECT_EQ(Slurp(base_ + "_updcache/two.txt.upd"), Slurp(apps_ + "two.txt.upd"));
}

TEST_F(Updater, SourceForThisSystemOrElseAndStagedCopiesFromTheBaseFolder) {
  // "LINUX" is this system's name: a Windows entry is not taken, ELSE is.
  Write(apps_ + "win.bin", "for windows");
  Write(apps_ + "else.bin", "for the rest");
  Descriptor("tool.bin", "CheckSum=" + std::to_string(Sum("for the rest")) + "\r\nAge=" + std::to_string(kAge) + "\r\n",
             "[source]\r\nWIN_10=win.bin\r\nELSE=else.bin\r\n");
  EXPECT_EQ(Loader()->LoadModule("tool.bin", "", false), base_ + "tool.bin");
  EXPECT_EQ(Slurp(base_ + "tool.bin"), "for the rest");
  Descriptor("lx.bin", "CheckSum=" + std::to_string(Sum("for linux")) + "\r\nAge=" + std::to_string(kAge) + "\r\n",
             "[source]\r\nLINUX=linux.bin\r\nELSE=else.bin\r\n");
  Write(apps_ + "linux.bin", "for linux");
  EXPECT_EQ(Loader()->LoadModule("lx.bin", "", false), base_ + "lx.bin");
  EXPECT_EQ(Slurp(base_ + "lx.bin"), "for linux");
  // A source beginning with two backslashes is rooted in the apps folder.
  Write(apps_ + "rooted.bin", "rooted");
  Descriptor("sub/r.bin", "CheckSum=" + std::to_string(Sum("rooted")) + "\r\nAge=" + std::to_string(kAge) + "\r\n",
             "[source]\r\nELSE=\\\\rooted.bin\r\n");
  EXPECT_EQ(Loader()->LoadModule("sub\\r.bin", "", false), base_ + "sub/r.bin");
  EXPECT_EQ(Slurp(base_ + "sub/r.bin"), "rooted");

  // A staged copy with the expected checksum in the base folder's _new is
  // taken instead of the server's bytes; one in the current folder is not.
  const std::string staged = "staged bytes";
  Write(apps_ + "st.bin", "the server's bytes, which do not match");
  Descriptor("st.bin", "CheckSum=" + std::to_string(Sum(staged)) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  Write(base_ + "_new/st.bin", staged);
  EXPECT_EQ(Loader()->LoadModule("st.bin", "", false), base_ + "st.bin");
  EXPECT_EQ(Slurp(base_ + "st.bin"), staged);

  // The current folder's copy would be the only way to the expected bytes.
  Write(apps_ + "cw.bin", "the server's bytes, which do not match");
  Descriptor("cw.bin", "CheckSum=" + std::to_string(Sum("expected")) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  Write(Path("cwd/_new/cw.bin"), "expected");
  const fs::path was = fs::current_path();
  fs::current_path(Path("cwd"));
  bool raised = false;
  try {
    Loader()->LoadModule("cw.bin", "", false);
  } catch (const std::exception&) {
    raised = true;
  }
  fs::current_path(was);
  EXPECT_TRUE(raised);
  EXPECT_FALSE(fs::exists(base_ + "cw.bin"));
}

// Raw requests to the server: a record of an unknown command, or a batch
// beyond its limit, ends the connection without a reply.
TEST_F(Updater, ServerClosesTheConnectionOnMalformedFileRequests) {
  auto record = [](uint8_t command) {
    TFileRequest r = TFileRequest::Make(frBatchFetch, "apps\\x", 0);
    r.Command = command;
    uint8_t bytes[TFileRequest::SIZE];
    r.Serialize(bytes);
    return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
  };
  std::string too_many;
  for (size_t i = 0; i <= kMaxBatchFiles; ++i) too_many += record(frBatchFetch);
  for (const std::string& request : {"ORFT" + record(9), "ORFT" + record(frBatchFetch) + record(0),
                                     "ORFT" + too_many + record(frBatchEnd)}) {
    const size_t colon = address_.rfind(':');
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(address_.substr(colon + 1))));
    ASSERT_EQ(::inet_pton(AF_INET, address_.substr(0, colon).c_str(), &a.sin_addr), 1);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char c;
    EXPECT_LE(::recv(fd, &c, 1, 0), 0) << request.size();  // closed, nothing sent
    ::close(fd);
  }
}

TEST_F(Updater, CancelledLoadStopsAtTheNextProgress) {
  Publish("big.bin", std::string(100000, 'b'));
  auto loader = Loader();
  loader->OnProgress = [&](void*, const std::string&, int32_t) { loader->Cancel(); };
  try {
    loader->LoadModule("big.bin", "", false);
    ADD_FAILURE() << "nothing raised";
  } catch (const std::exception& e) {
    EXPECT_EQ(Utf8(e), "Carga de m\xC3\xB3" "dulo cancelada.");
  }
  EXPECT_FALSE(fs::exists(base_ + "big.bin"));
}

// A file whose descriptor the server publishes but that it sends empty (it has
// no such file) and that was never here: no path, also when asked again.
TEST_F(Updater, AFileTheServerSendsEmptyHasNoPath) {
  Descriptor("none.txt", "CheckSum=" + std::to_string(Sum("x")) + "\r\nAge=" + std::to_string(kAge) + "\r\n");
  EXPECT_EQ(Loader()->LoadModule("none.txt", "", false), "");
  EXPECT_EQ(Loader()->LoadModule("none.txt", "", false), "");  // loaded once in this process
  EXPECT_FALSE(fs::exists(base_ + "none.txt"));
}

// The per-file locks (and the dependency batch's) exist only while held.
TEST_F(Updater, UpdatesLeaveNoLockBehind) {
  Publish("one.txt", "one");
  Publish("main.txt", "main");
  Write(apps_ + "main.txt.upd", Slurp(apps_ + "main.txt.upd") + "[hard_dependencies]\r\none.txt=\r\n");
  EXPECT_EQ(Loader()->LoadModule("main.txt", "", false), base_ + "main.txt");
  EXPECT_EQ(Slurp(base_ + "one.txt"), "one");
  EXPECT_EQ(LockObjects(), std::vector<std::string>{});
}

// No other account can take the updater's names first: with the per-file
// locks' names (they follow from the paths) and DMUPD_DEPS made first by
// another account in the namespace every account may make names in
// (/dev/shm) and wherever else it can, the update installs all the same.
TEST_F(Updater, NamesAnotherAccountMadeFirstStopNoUpdate) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as another account needs root";
  Publish("one.txt", "one");
  Publish("main.txt", "main");
  Write(apps_ + "main.txt.upd", Slurp(apps_ + "main.txt.upd") + "[hard_dependencies]\r\none.txt=\r\n");
  TRemoveSharedNamespaceNames names{::geteuid(), {kUpdaterDepsLockName}};
  for (const char* file : {"main.txt", "one.txt", "_updcache/main.txt.upd", "_updcache/one.txt.upd"}) {
    names.Names.push_back(kUpdaterLockPrefix + EncodeLockName(base_ + file));
    ASSERT_LE(names.Names.back().size(), 200u) << "a longer name is cut and hashed";
  }
  std::vector<std::string> paths;
  for (const std::string& name : names.Names) paths.push_back(NamedObjectPath(name));
  TAccountProcess other(kOtherAccount, [&] { return TakeNamesFirst(names.Victim, names.Names, paths); });
  std::string made;
  ASSERT_TRUE(other.Said(made));
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_NE(made.find("made " + SharedNamespaceName(names.Victim, names.Names[i]) + "\n"), std::string::npos)
        << made;
    EXPECT_NE(made.find("could not make " + paths[i] + ": Permission denied"), std::string::npos) << made;
  }
  try {
    EXPECT_EQ(Loader()->LoadModule("main.txt", "", false), base_ + "main.txt");
  } catch (const std::exception& e) {
    ADD_FAILURE() << Utf8(e);
  }
  EXPECT_EQ(Slurp(base_ + "main.txt"), "main");
  EXPECT_EQ(Slurp(base_ + "one.txt"), "one");
}

// A service account whose home gives it no folder of named objects (home
// /nonexistent; no home, and its temporary folder's name made first by
// another account) installs its updates all the same: the per-file locks and
// the dependency batch's hold within the process where nothing else can.
TEST_F(Updater, AServiceAccountWithoutAUsableHomeInstallsItsUpdates) {
  if (!CanActAsAnotherAccount()) GTEST_SKIP() << "acting as a service account needs root";
  if (const std::string why = PrivateTmpProblem(kServiceAccount, dir_); !why.empty()) GTEST_SKIP() << why;
  Publish("one.txt", "one");
  Publish("main.txt", "main");
  Write(apps_ + "main.txt.upd", Slurp(apps_ + "main.txt.upd") + "[hard_dependencies]\r\none.txt=\r\n");
  const std::string credential = Slurp(Path("credential"));
  int n = 0;
  for (const TUnusableHome& c : kUnusableHomes) {
    SCOPED_TRACE(c.What);
    const std::string own = Path("service" + std::to_string(++n));
    ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(::chown(own.c_str(), kServiceAccount, kServiceAccount), 0);
    TAccountProcess service(::geteuid(), [&] {
      // A temporary folder of its own: the one whose name another account took is no other test's.
      const TServiceSetup setup = TServiceSetup().WithPrivateTmp(dir_, c.TempTaken);
      if (std::string why = BecomeServiceAccount(kServiceAccount, c.Home, own, setup); !why.empty()) return why;
      // The service's own settings and credential.
      ::setenv("ORV_REGISTRY_DIR", (own + "/hive").c_str(), 1);
      Write(own + "/credential", credential);
      ::chmod((own + "/credential").c_str(), 0600);
      fs::create_directories(own + "/base");
      TRegistry reg;
      if (!reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true)) return std::string("no settings");
      reg.WriteString("FORCEADDRESS", address_);
      reg.WriteString("TIMEOUT", "20000");
      reg.WriteString("BROADCAST", "0");
      reg.WriteString("CREDENTIALFILE", own + "/credential");
      TorvClientCfg::Load();
      CacheClear();
      DoneDmUpd();
      TorvLoader loader;
      loader.BaseFolder = own + "/base/";
      try {
        const std::string installed = loader.LoadModule("main.txt", "", false);
        return installed + " " + Slurp(own + "/base/one.txt");
      } catch (const std::exception& e) {
        return Utf8(e);
      }
    });
    std::string said;
    ASSERT_TRUE(service.Said(said));
    EXPECT_EQ(said, own + "/base/main.txt one");
  }
}

// Another host can answer the broadcast: a server found so updates nothing.
// "127.1" reaches this machine's server but is no address this machine is
// known by (names are not resolved), as another host's would be.
TEST_F(Updater, AServerTheBroadcastFoundOnAnotherHostUpdatesNothing) {
  Publish("m.txt", "from a stranger");
  const std::string port = address_.substr(address_.rfind(':') + 1);
  TLoopbackUdp responder;
  std::thread answer = responder.AnswerNext({"#RESPONSE#SERVER_IMPLEMENTS_LIBRARY_3 127.1:" + port + "#END#"});
  ByBroadcast(std::to_string(responder.Port()));
  std::string error;
  try {
    Loader()->LoadModule("m.txt", "", false);
  } catch (const std::exception& e) {
    error = Utf8(e);
  }
  answer.join();
  EXPECT_EQ(error, "O servidor de aplica\xC3\xA7\xC3\xA3o 127.1:" + port +
                       " foi achado por broadcast em outra m\xC3\xA1quina: nenhum arquivo \xC3\xA9 atualizado a partir "
                       "dele. Informe o endere\xC3\xA7o do servidor de localiza\xC3\xA7\xC3\xA3o na configura\xC3\xA7\xC3\xA3o "
                       "FORCEADDRESS do cliente");
  for (const auto& entry : fs::recursive_directory_iterator(base_))
    EXPECT_TRUE(entry.is_directory()) << entry.path() << " written";
}

// Runs Body with a folder that is a file system of Bytes of its own: a child
// process mounts it on Folder in a private mount namespace (inside a user
// namespace when not root) and holds it while Body uses it through the
// child's root (/proc/PID/root + Folder). Body runs here, as this account:
// inside a user namespace root's folders would show as another owner's, and
// the user's files (the credential) would be refused. Returns what Body
// reported; "skip: ..." when no such mount can be made here.
std::string WithSmallFileSystem(const std::string& Folder, size_t Bytes,
                                const std::function<std::string(const std::string&)>& Body) {
  int ready[2], hold[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return "skip: no pipe";
  if (::pipe2(hold, O_CLOEXEC) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return "skip: no pipe";
  }
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t kid = ::fork();
  if (kid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    auto finish = [&](const std::string& report) {
      (void)!::write(ready[1], report.data(), report.size());
      ::_exit(0);
    };
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    if (uid != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        finish(std::string("skip: no user namespace: ") + std::strerror(errno));
    } else if (::unshare(CLONE_NEWNS) != 0) {
      finish(std::string("skip: no mount namespace: ") + std::strerror(errno));
    }
    // Nothing mounted here reaches the rest of the system.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", Folder.c_str(), "tmpfs", 0, ("size=" + std::to_string(Bytes) + ",mode=0700").c_str()) != 0)
      finish(std::string("skip: no private file system: ") + std::strerror(errno));
    (void)!::write(ready[1], "\n", 1);
    char c;
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  std::string said;
  char piece[512];
  // A line once the file system is mounted; a reason to skip, then the end, when not.
  while (said.find('\n') == std::string::npos) {
    const ssize_t n = ::read(ready[0], piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(piece, size_t(n));
  }
  ::close(ready[0]);
  std::string report = kid < 0 ? "skip: no child process" : said.empty() ? "skip: the child ended" : said;
  if (report == "\n") {
    try {
      report = Body("/proc/" + std::to_string(kid) + "/root" + Folder);
    } catch (const std::exception& e) {
      report = std::string("raised: ") + e.what();
    }
  }
  ::close(hold[1]);  // the child lets the file system go
  if (kid > 0) ::waitpid(kid, nullptr, 0);
  return report;
}

// A download that fills the disk ends at once: the message says the disk is
// full (not that the server's file may be corrupt), and nothing of the new
// file is left to keep the disk full; the old copy stays.
TEST_F(Updater, ADiskWithoutRoomEndsTheUpdateSayingSoAndKeepsNothingOfIt) {
  const std::string small = Path("small/");
  fs::create_directories(small);
  Publish("big.bin", std::string(size_t(2) << 20, 'z'));
  std::string seen;  // the small file system, as this process reaches it
  const std::string report = WithSmallFileSystem(small, 256 * 1024, [&](const std::string& folder) {
    seen = folder;
    Write(folder + "big.bin", "installed");
    Write(folder + "big.bin.upd", "[Attributes]\r\nCheckSum=" + std::to_string(Sum("installed")) + "\r\n");
    auto loader = Loader();
    loader->BaseFolder = folder;
    std::string got;
    try {
      loader->LoadModule("big.bin", "", false);
      got = "no error";
    } catch (const std::exception& e) {
      got = Utf8(e);
    }
    got += "\n";
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
      got += it->path().string().substr(folder.size()) + "\n";
    return got + "old copy: " + Slurp(folder + "big.bin");
  });
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report;
  std::istringstream lines(report);
  std::string message;
  std::getline(lines, message);
  EXPECT_EQ(message, "N\xC3\xA3o foi poss\xC3\xADvel atualizar o arquivo " + seen +
                         "big.bin: o disco est\xC3\xA1 cheio. Libere espa\xC3\xA7o em disco e tente novamente.");
  std::set<std::string> names;
  std::string line, old;
  while (std::getline(lines, line)) {
    if (line.rfind("old copy: ", 0) == 0) old = line.substr(10);
    else names.insert(line);
  }
  EXPECT_EQ(names, (std::set<std::string>{"_updcache", "_updcache/big.bin.upd", "big.bin", "big.bin.upd"}));
  EXPECT_EQ(old, "installed");
}

}  // namespace

namespace {

// A desktop-like host program (no broker bridge beside it) whose folder holds
// the connection library and the definition files the catalogue reads; the
// user's cache folder is the test's.
class DefinitionFetch : public Updater {
protected:
  void SetUp() override {
    Updater::SetUp();
    host_ = Path("host/");
    fetched_ = Path("cache/orv-definitions/");
    fs::create_directories(host_);
    fs::create_symlink(ORV_BIN_DIR "/orvconn.so", host_ + "orvconn.so");
    setenv("ORV_HOST_PROGRAM", (host_ + "desktop").c_str(), 1);
    if (const char* cache = getenv("XDG_CACHE_HOME")) cache_was_ = cache;
    setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
    TorvClientCfg::Load();
    SetORVDefinitionsFolder(host_);
  }
  void TearDown() override {
    DoneDefinitionFetcher();
    DoneORVInterfaces();
    SetORVDefinitionsFolder("");
    if (cache_was_.empty()) unsetenv("XDG_CACHE_HOME");
    else setenv("XDG_CACHE_HOME", cache_was_.c_str(), 1);
    Updater::TearDown();
  }
  // Each entry of the folder: a file's size and checksum, where a link leads;
  // the program's own trace log (trace/) is left out.
  static std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == fs::path(folder) / "trace") {
        it.disable_recursion_pending();
        continue;
      }
      std::string& entry = files[it->path().string()];
      if (it->is_symlink()) {
        entry = "-> " + fs::read_symlink(it->path()).string();
      } else if (it->is_directory()) {
        entry = "(folder)";
      } else {
        const std::string bytes = Slurp(it->path().string());
        entry = std::to_string(bytes.size()) + " bytes, sum " + std::to_string(Sum(bytes));
      }
    }
    return files;
  }
  void FetchSetting(const char* value) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("FETCHDEFINITIONS", value);
    TorvClientCfg::Load();
  }
  std::string host_, fetched_, cache_was_;
};

TEST_F(DefinitionFetch, CatalogueReadsLocalFilesUnlessTheSettingAsksForTheServers) {
  // Whether this process is a server environment is decided once.
  if (IsServerEnvironment()) GTEST_SKIP() << "this process decided earlier that it runs in the server environment";
  const std::string defs = Slurp(ORV_BIN_DIR "/QUINTARIS_SIGEP.orv");
  ASSERT_FALSE(defs.empty());
  Publish("QUINTARIS_SIGEP.orv", defs);
  const char kMethod[] = "QUINTARIS_SIGEP.SIGEP.VerificaDisp";

  // Default: the local folder as it is (nothing there).
  InstallDefinitionFetcher();
  EXPECT_FALSE(GetORVInterfaces()->MethodExists(kMethod));
  EXPECT_FALSE(fs::exists(host_ + "QUINTARIS_SIGEP.orv"));
  DoneDefinitionFetcher();
  DoneORVInterfaces();

  FetchSetting("1");
  InstallDefinitionFetcher();
  EXPECT_TRUE(GetORVInterfaces()->MethodExists(kMethod));
  // Into a private folder of their own, not the program's.
  EXPECT_EQ(Slurp(fetched_ + "QUINTARIS_SIGEP.orv"), defs);
  EXPECT_FALSE(fs::exists(host_ + "QUINTARIS_SIGEP.orv"));
  for (const std::string& folder : {Path("cache"), fetched_}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// A server found by the broadcast (here a real one on this machine, which any
// program of any user may run) names the program folder's library and
// settings file as a definition's dependencies and as entries of a pack: the
// definitions come, into their own folder, and nothing else is written.
TEST_F(DefinitionFetch, AHostileServerFoundByBroadcastChangesNothingInTheProgramFolder) {
  if (IsServerEnvironment()) GTEST_SKIP() << "this process decided earlier that it runs in the server environment";
  const std::string defs = Slurp(ORV_BIN_DIR "/QUINTARIS_SIGEP.orv");
  ASSERT_FALSE(defs.empty());
  Write(host_ + "orvclient.ini", "[CLIENT]\r\nTIMEOUT=20000\r\n");
  const std::string pack_path = Path("pack.zip");
  {
    static const std::string library = "not a library", settings = "[CLIENT]\r\nFORCEADDRESS=192.0.2.1\r\n";
    int error = 0;
    zip_t* z = zip_open(pack_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    zip_file_add(z, "orvconn.so", zip_source_buffer(z, library.data(), library.size(), 0), ZIP_FL_ENC_RAW);
    zip_file_add(z, "orvclient.ini", zip_source_buffer(z, settings.data(), settings.size(), 0), ZIP_FL_ENC_RAW);
    ASSERT_EQ(zip_close(z), 0);
  }
  Publish("orvconn.so", "not a library");
  Publish("orvclient.ini", "[CLIENT]\r\nFORCEADDRESS=192.0.2.1\r\n");
  Publish("QUINTARIS_SIGEP.PACK.orvo", Slurp(pack_path), "IsPack=1\r\n");
  Publish("QUINTARIS_SIGEP.orv", defs, "",
          kAge);
  Write(apps_ + "QUINTARIS_SIGEP.orv.upd", Slurp(apps_ + "QUINTARIS_SIGEP.orv.upd") +
                                               "[hard_dependencies]\r\norvconn.so=\r\norvclient.ini=\r\n"
                                               "QUINTARIS_SIGEP.PACK.orvo=\r\n");
  StopServer();
  StartServer(true);
  ByBroadcast(locator_port_);
  const auto before = Snapshot(host_);

  FetchSetting("1");
  InstallDefinitionFetcher();
  EXPECT_TRUE(GetORVInterfaces()->MethodExists("QUINTARIS_SIGEP.SIGEP.VerificaDisp"));
  EXPECT_EQ(Snapshot(host_), before);
  EXPECT_EQ(Slurp(fetched_ + "QUINTARIS_SIGEP.orv"), defs);
  for (const auto& [path, bytes] : Snapshot(fetched_)) {
    const std::string name = fs::path(path).filename().string();
    EXPECT_NE(name, "orvconn.so") << path;
    EXPECT_NE(name, "orvclient.ini") << path;
  }
}

}  // namespace
