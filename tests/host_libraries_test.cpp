#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "host/appserver/appserver.h"
#include "server/common/base/host_bindings.h"
#include "testing/host_folder.h"
#include "testing/temp_dir.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

namespace {
const std::string kBin = ORV_BIN_DIR;
const char* kCheckDigit = "call 'QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ(ETIQUETA=12345678)'";

struct TRun {
  int exit_code;
  std::string out;
};
TRun RunProgram(const std::string& program, const std::string& args) {
  FILE* p = popen((program + " " + args + " 2>&1").c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

class HostLibraries : public TempDirTest {
protected:
  void TearDown() override {
    RemoveTraceMutexes();
    host_.reset();
    unsetenv("ORV_HOST_PROGRAM");
    DoneBrokerBridge();
    DoneMemoryManager();
    TempDirTest::TearDown();
  }
  // The build's programs in a folder of the test's own.
  std::optional<THostProgram> host_;
};
}  // namespace

TEST_F(HostLibraries, BoundByAbsolutePathFromTheHostProgramsFolder) {
  host_.emplace(kBin, Path("host"), "appserver");
  EXPECT_EQ(HostLibraryPath(orvbrokerbridge::kFileName), Path("host/orvbrokerbridge.so"));
  InitBrokerBridge();
  const auto& b = BrokerBridge();
  ASSERT_NE(b.GetContext, nullptr);
  ASSERT_NE(b.SetContext, nullptr);
  ASSERT_NE(b.SetInServerEnv, nullptr);
  auto* fake = reinterpret_cast<IorvContext*>(0x1234);
  b.SetContext(fake);
  EXPECT_EQ(b.GetContext(), fake);
  std::thread([&] { EXPECT_EQ(b.GetContext(), nullptr); }).join();  // per thread
  b.SetContext(nullptr);

  InitMemoryManager();
  const auto& m = MemoryGroupEntries();
  ASSERT_NE(m.PushAllocationGroup, nullptr);
  ASSERT_NE(m.DumpMemoryUsage, nullptr);
  m.PushAllocationGroup("RECORDSET");
  m.PushAllocationGroup("RECORDSET");
  m.PopAllocationGroup();
  m.PopAllocationGroup();
  EXPECT_EQ(m.LogAllocationGroup("RECORDSET"), 2);
  char dump[256];
  m.DumpMemoryUsage(dump, sizeof dump);
  EXPECT_NE(std::string(dump).find("RECORDSET=2"), std::string::npos);
}

TEST_F(HostLibraries, MissingLibrariesLeaveTheRoutinesEmpty) {
  setenv("ORV_HOST_PROGRAM", Path("appsrv.exe").c_str(), 1);
  InitBrokerBridge();
  InitMemoryManager();
  EXPECT_EQ(BrokerBridge().GetContext, nullptr);
  EXPECT_EQ(BrokerBridge().SetContext, nullptr);
  EXPECT_EQ(MemoryGroupEntries().LogAllocationGroup, nullptr);
}

TEST_F(HostLibraries, ServerSetsTheContextAroundEachCall) {
  host_.emplace(kBin, Path("host"), "appserver");
  {
    TAppServer server(kBin);
    server.DeclareOutputs("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {"DIGITO"});
    auto r = server.Call("QUINTARIS!GF_CORREIOS_API.GATEWAY_FRETES.GERADIGITOETQ", {{"ETIQUETA", Variant("12345678")}});
    ASSERT_NE(r.Value("DIGITO"), nullptr);
    void* bridge = dlopen(Path("host/orvbrokerbridge.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(bridge, nullptr);  // the server loaded it
    auto in_server = reinterpret_cast<bool (*)()>(dlsym(bridge, "GetInServerEnv"));
    auto get = reinterpret_cast<IorvContext* (*)()>(dlsym(bridge, "GetContext"));
    EXPECT_TRUE(in_server());
    EXPECT_EQ(get(), nullptr);  // restored after the call
    dlclose(bridge);
  }
}

TEST_F(HostLibraries, CheckDigitCallWithAndWithoutTheBridge) {
  auto with = RunProgram(kBin + "/appserver", kCheckDigit);
  EXPECT_EQ(with.exit_code, 0) << with.out;
  EXPECT_NE(with.out.find("DIGITO=5"), std::string::npos) << with.out;

  // The same installation without orvbrokerbridge.so.
  for (const char* f : {"appserver", "quintaris_gf_correios_api.so", "orvmemorym.so"})
    fs::copy_file(kBin + "/" + f, Path(f));
  for (const auto& f : fs::directory_iterator(kBin))
    if (f.path().extension() == ".orv") fs::copy_file(f.path(), Path(f.path().filename().string()));
  ASSERT_FALSE(fs::exists(Path("orvbrokerbridge.so")));
  auto without = RunProgram(Path("appserver"), kCheckDigit);
  EXPECT_EQ(without.exit_code, 0) << without.out;
  EXPECT_NE(without.out.find("DIGITO=5"), std::string::npos) << without.out;
}

TEST_F(HostLibraries, ConnectionLibraryBesideAHostWithoutRunPath) {
  fs::copy_file(std::string(ORV_PROBE_DIR) + "/orvconn_probe", Path("orvconn_probe"));
  auto without = RunProgram("env -u ORV_HOST_PROGRAM " + Path("orvconn_probe"), "");
  EXPECT_EQ(without.exit_code, 1) << without.out;
  EXPECT_EQ(without.out, "N\xE3o foi poss\xEDvel carregar orvconn.dll\n");

  fs::copy_file(kBin + "/" + orvconn::kFileName, Path(orvconn::kFileName));
  auto with = RunProgram("env -u ORV_HOST_PROGRAM " + Path("orvconn_probe"), "");
  EXPECT_EQ(with.exit_code, 0) << with.out;
  EXPECT_EQ(with.out, "bound\n");
}
