#pragma once
// A client process's settings in a private hive (locator list, time-outs,
// credential) and,
// for the tests that need one, the application-server stand-in serving on
// loopback with its ERP tables in a private SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "host/appserver/serve.h"
#include "platform/rtl/synchronize.h"
#include "platform/win/registry.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/serve_credential.h"
#include "testing/host_folder.h"
#include "testing/temp_dir.h"

// Flat methods over the boxes of an operation that only tests call (their
// definitions: host/defs/testdefs): one row per box, and one box changed per
// parameter row.
inline const char kListaVolumes[] = "QUINTARIS!TESTES.VOLUMES.LISTA";
inline const char kAlteraVolume[] = "QUINTARIS!TESTES.VOLUMES.ALTERA";

inline void ListaVolumes(IorvInput* input, IorvOutput* output, IorvContext* context) {
  ComPtr<IorvCommand> cmd = context->OpenCommand("quintaris");
  cmd->SetParam("COD_OPERACAO", input->GetParamByIndex(0));
  cmd->SetParam("TIPO_OPERACAO", input->GetParamByIndex(1));
  cmd->Run(
      "SELECT VOLUME_EVENTO, COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO, "
      "NUMERO_OBJETO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO "
      "ORDER BY VOLUME_EVENTO");
  for (cmd->First(); !cmd->Eof(); cmd->Next()) {
    output->NewRow();
    for (int i = 0; i < cmd->FieldCount(); ++i) output->SetValue(cmd->FieldName(i), cmd->GetValue(i));
  }
}

inline void AlteraVolume(IorvInput* input, IorvOutput*, IorvContext* context) {
  if (input->GetParam("COD_OPERACAO").IsClear()) return;
  context->OpenCommand("quintaris")->Run(
      "UPDATE VOLUMES_EVENTO SET TIPO_VOLUME = :TIPO_VOLUME, ALTURA = :ALTURA, LARGURA = :LARGURA, "
      "COMPRIMENTO = :COMPRIMENTO, PESO = :PESO WHERE VOLUME_EVENTO = :VOLUME_EVENTO "
      "AND COD_OPERACAO = :COD_OPERACAO AND TIPO_OPERACAO = :TIPO_OPERACAO");
}

class ClientTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The libraries a client loads sit beside its program.
    setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "desktop.exe").c_str(), 1);
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    SetMainThreadId(std::this_thread::get_id());
    CacheClear();
    // The credential of the test's own folder, never the user's default one;
    // no locator question leaves the process unless a test asks one.
    Settings({{"CREDENTIALFILE", CredentialFile()}, {"BROADCAST", "0"}});
  }
  void TearDown() override {
    serve_.reset();
    server_.reset();
    TorvClientCfg::Clear();
    CacheClear();
    SetLocatorBroadcastWait(kLocatorBroadcastWaitMs);
    unsetenv("ORV_HOST_PROGRAM");
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
  // Client settings as the registry holds them.
  void Settings(std::initializer_list<std::pair<const char*, std::string>> values) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    for (auto& [k, v] : values) reg.WriteString(k, v);
    TorvClientCfg::Load();
  }
  // The stand-in serving on an ephemeral loopback port, known to the client
  // as its only locator.
  void StartServer(int32_t TimeoutMs = 10000, TServeOptions options = {}) {
    std::filesystem::create_directories(Path("files"));
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, Path("erp.db"));
    InstallErpModel(*server_);
    EnsureErpDatabase(*server_);
    InstallServeMethods(*server_, Path("files"));
    server_->RegisterHostMethod(kListaVolumes, ListaVolumes);
    server_->RegisterHostMethod(kAlteraVolume, AlteraVolume);
    options.Credential = EnsureCredentialFile(CredentialFile());
    serve_ = std::make_unique<TAppServe>(*server_, "127.0.0.1", 0, options);
    serve_->Start();
    Settings({{"FORCEADDRESS", serve_->Address()},
              {"TIMEOUT", std::to_string(TimeoutMs)},
              {"CREDENTIALFILE", CredentialFile()}});
  }
  // The credential the test's server checks and its client shows (made on first use).
  std::string CredentialFile() { return Path("credential"); }

  std::unique_ptr<TAppServer> server_;
  std::unique_ptr<TAppServe> serve_;
};
