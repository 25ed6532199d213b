#pragma once
// The SIGEP plug-in in the application-server stand-in: the ERP tables on
// SQLite or PostgreSQL (the test's parameter), the seeded SIGEP contract
// pointing at the SOAP services of the loopback fake.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "testing/db_fixture.h"
#include "testing/host_folder.h"
#include "testing/own_process.h"
#include "testing/postal/fake_soap.h"
#include "testing/temp_folder.h"

class SigepStandIn : public ::testing::TestWithParam<std::string> {
protected:
  // False (and the test skipped) when the engine is not available here. A
  // `hidden_library` is left out of the interface catalogue; false too where
  // the case then ran in a process of its own (ran_elsewhere_).
  bool StartStandIn(const std::string& tag, const std::string& hidden_library = {}) {
    // A plug-in keeps each library of its catalogue as it first read it, for
    // the life of the process: plug-ins an earlier case loaded would still
    // see the hidden one, and plug-ins loaded here would keep reading this
    // case's folder after it is gone.
    if (!hidden_library.empty() && !InOwnProcess()) {
      ran_elsewhere_ = true;
      return false;
    }
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The plug-ins read the catalogue beside the host program: this test acts
    // as the appserver program of the build. A plug-in traces into the folder
    // of the host program it was first loaded with for the life of the
    // process, so that is the tests' shared one; a catalogue without a
    // library is a folder of the test's own.
    if (hidden_library.empty()) {
      setenv("ORV_HOST_PROGRAM", SharedHostProgram(ORV_BIN_DIR, "appserver").c_str(), 1);
    } else {
      host_folder_.emplace("orv_host_");
      host_.emplace(ORV_BIN_DIR, host_folder_->Path(), "appserver", std::set<std::string>{hidden_library + ".orv"});
    }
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

  void TearDown() override {
    host_.reset();
    unsetenv("ORV_HOST_PROGRAM");
    host_folder_.reset();
  }

  bool ran_elsewhere_ = false;  // the case's body has nothing to do here
  std::optional<TTempFolder> host_folder_;
  std::optional<THostProgram> host_;
  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
  std::unique_ptr<FakePostal> fp_;
  std::unique_ptr<FakeSoapServices> soap_;
};
