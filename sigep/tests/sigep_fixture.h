#pragma once
// The SIGEP plug-in in the application-server stand-in: the ERP tables on
// SQLite or PostgreSQL (the test's parameter), the seeded SIGEP contract
// pointing at the SOAP services of the loopback fake.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "testing/db_fixture.h"
#include "testing/postal/fake_soap.h"

class SigepStandIn : public ::testing::TestWithParam<std::string> {
protected:
  // False (and the test skipped) when the engine is not available here.
  bool StartStandIn(const std::string& tag) {
    setenv("no_proxy", "127.0.0.1,localhost", 1);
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

  TTestDatabase db_;
  std::unique_ptr<TAppServer> server_;
  std::unique_ptr<FakePostal> fp_;
  std::unique_ptr<FakeSoapServices> soap_;
};
