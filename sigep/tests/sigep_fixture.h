#pragma once
// The SIGEP plug-in in the application-server stand-in: the ERP tables on
// SQLite or PostgreSQL (the test's parameter), the seeded SIGEP contract
// pointing at the SOAP services of the loopback fake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "testing/db_fixture.h"
#include "testing/postal/fake_soap.h"
#include "testing/temp_folder.h"

class SigepStandIn : public ::testing::TestWithParam<std::string> {
protected:
  // False (and the test skipped) when the engine is not available here. A
  // `hidden_library` is left out of the interface catalogue: the host program
  // then lives in a folder of its own holding every other definition file.
  bool StartStandIn(const std::string& tag, const std::string& hidden_library = {}) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The plug-ins read the catalogue beside the host program: this test acts
    // as the appserver program of the build.
    if (hidden_library.empty())
      setenv("ORV_HOST_PROGRAM", ORV_BIN_DIR "/appserver", 1);
    else
      HideDefinitions(hidden_library);
    db_ = TTestDatabase::Make(GetParam(), tag);
    if (db_.Spec.empty()) {
      [] { GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)"; }();
      return false;
    }
    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    EXPECT_TRUE(EnsureErpDatabase(*server_));
    fp_ = std::make_unique<FakePostal>();
    soap_ = std::make_unique<FakeSoapServices>(*fp_);
    server_->Sql("UPDATE INFO_SIGEPFILIAIS SET URL_SIGEP = :URL, URL_LOGISTICA_REVERSA = :REV WHERE TRANSPORTADORA = 20",
                 {{"URL", fp_->BaseUrl() + kFakeSigepPath}, {"REV", fp_->BaseUrl() + kFakeLogisticaReversaPath}});
    return true;
  }

  void HideDefinitions(const std::string& library) {
    namespace fs = std::filesystem;
    host_folder_.emplace("orv_host_");
    host_dir_ = host_folder_->Path();
    for (const auto& e : fs::directory_iterator(ORV_BIN_DIR))
      if (e.path().extension() == ".orv" && e.path().stem() != library) fs::copy_file(e.path(), host_dir_ / e.path().filename());
    setenv("ORV_HOST_PROGRAM", (host_dir_ / "appserver").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORV_HOST_PROGRAM");
    host_folder_.reset();
  }

  std::optional<TTempFolder> host_folder_;
  std::filesystem::path host_dir_;
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
  std::unique_ptr<FakePostal> fp_;
  std::unique_ptr<FakeSoapServices> soap_;
};
