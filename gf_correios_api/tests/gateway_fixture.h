#pragma once
// Handlers of the gateway run in-process behind the application-server
// stand-in, on a seeded SQLite file or a PostgreSQL schema, against the fake
// postal service; the clock is injectable and the trace folder is private.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gf_correios_api/gateway_methods.h"
#include "host/appserver/appserver.h"
#include "host/appserver/erp_model.h"
#include "platform/rtl/datetime.h"
#include "server/common/base/orvLog.h"
#include "server/common/base/orvModules.h"
#include "testing/db_fixture.h"
#include "testing/postal/fake_postal.h"
#include "testing/postal/postal_scenario.h"
#include "testing/temp_folder.h"
#include "testing/trace_mutexes.h"

// The time every handler and the fake see while a test sets it.
inline TDateTime g_gateway_now{0};
inline TDateTime GatewayTestNow() { return g_gateway_now; }

class GatewayHost : public ::testing::TestWithParam<std::string> {
public:
  static std::string Cell(const TCallResult& r, const std::string& column, size_t row = 0) {
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c], column))
        return row < r.Rows.size() && c < r.Rows[row].size() ? VarToStr(r.Rows[row][c]) : "";
    return "<no column " + column + ">";
  }

  // A cell, "" where the column was never set.
  static std::string CellOrEmpty(const TCallResult& r, const std::string& column, size_t row = 0) {
    const std::string text = Cell(r, column, row);
    return text.rfind("<no column ", 0) == 0 ? std::string() : text;
  }
  // One field's texts over the rows of a nested record in a call result's first row.
  static std::vector<std::string> NestedTexts(const TCallResult& r, const std::string& column,
                                              const std::string& field) {
    std::vector<std::string> out;
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c], column) && !r.Rows.empty() && r.Rows[0].size() > c &&
          r.Rows[0][c].Type() == VarType::Interface) {
        ComPtr<IorvData> d = Supports<IorvData>(r.Rows[0][c].AsInterface());
        for (d->First(); !d->Eof(); d->Next()) out.push_back(d->GetText(field));
      }
    return out;
  }
  // The message of a failed call of a gateway method; "" when it succeeds.
  std::string GatewayFailure(const std::string& method, const TParamList& params) {
    try {
      Gateway(method, params);
      return "";
    } catch (const Exception& e) {
      return e.Message();
    }
  }
  // The error log's rows as "PROCESSO_ORIGEM|MENSAGEM|DOCUMENTO", oldest first.
  std::vector<std::string> ErrorLogRows() {
    std::vector<std::string> out;
    for (const auto& row : Sql("SELECT PROCESSO_ORIGEM, MENSAGEM, DOCUMENTO FROM GF_CORREIOS_API_LOGERRO "
                               "ORDER BY GF_CORREIOS_API_LOG_ERRO").Rows)
      out.push_back(VarToStr(row[0]) + "|" + VarToStr(row[1]) + "|" + VarToStr(row[2]));
    return out;
  }
  // Requests the fake received whose path starts with `prefix`.
  std::vector<FakeRequest> RequestsTo(const std::string& prefix) const {
    std::vector<FakeRequest> out;
    for (const auto& r : fake_->Requests())
      if (r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

protected:
  void SetUp() override {
    db_ = TTestDatabase::Make(GetParam(), "gw");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    folder_.emplace(std::string("orv_gw_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
    dir_ = folder_->Path();
    setenv("ORV_HOST_PROGRAM", (dir_ / "appsrv").c_str(), 1);
    DoneTraceLogs();
    InitTraceLogs();
    g_gateway_now = EncodeDateTime({2026, 12, 14, 10, 0, 0, 0});
    SetNowOverride(GatewayTestNow);
    StartLibraryModules({{"GatewayMethods", RegisterGatewayMethods, nullptr}});

    server_ = std::make_unique<TAppServer>(ORV_BIN_DIR, db_.Spec);
    InstallErpModel(*server_);
    EnsureErpDatabase(*server_);
    server_->LinkLibrary("quintaris_gf_correios_api.so", orvLibEntryImpl);
    fake_ = std::make_unique<FakePostal>();
    TPostalScenarioData data = DefaultPostalScenario();
    data.Clock = GatewayTestNow;
    scenario_ = std::make_unique<TPostalScenario>(*fake_, std::move(data));
    PointCarrierAt(fake_->BaseUrl());
  }
  void TearDown() override {
    scenario_.reset();
    fake_.reset();
    server_.reset();
    SetNowOverride(nullptr);
    DoneTraceLogs();
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
    folder_.reset();
  }

  // The seeded carrier 10 and its branch 1 send their requests to `url`.
  void PointCarrierAt(const std::string& url) {
    server_->Sql("UPDATE TRANSP_CORREIOS_API SET CA_BASE_URL = :URL WHERE TRANSPORTADORA = 10; "
                 "UPDATE TRANSP_CORREIOS_API_FILIAL SET BASE_URL = :URL WHERE TRANSPORTADORA = 10",
                 {{"URL", url}});
  }
  // A method of the gateway by its name inside the plug-in ("TOKEN.OBTERTOKEN").
  TCallResult Gateway(const std::string& method, const TParamList& params) {
    return server_->Call("QUINTARIS!GF_CORREIOS_API." + method, params);
  }
  TCallResult Sql(const std::string& statement, const TParamList& params = {}) {
    return server_->Sql(statement, params);
  }
  // The first column of every row as text.
  static std::vector<std::string> Column(const TCallResult& r, size_t col = 0) {
    std::vector<std::string> out;
    for (const auto& row : r.Rows) out.push_back(col < row.size() ? VarToStr(row[col]) : "");
    return out;
  }
  // Everything the trace files hold.
  std::string Traces() const {
    std::string all;
    if (!std::filesystem::exists(dir_ / "trace")) return all;
    for (const auto& f : std::filesystem::directory_iterator(dir_ / "trace")) {
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }
  static void Advance(double minutes) { g_gateway_now = TDateTime(g_gateway_now.Value + minutes / 1440.0); }

  TTestDatabase db_;
  std::optional<TTempFolder> folder_;
  std::filesystem::path dir_;
  std::unique_ptr<TAppServer> server_;
  std::unique_ptr<FakePostal> fake_;
  std::unique_ptr<TPostalScenario> scenario_;
};

// Both engines: SQLite always, PostgreSQL when scripts/test started it.
#define GATEWAY_ENGINES(Suite) \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values("sqlite", "postgresql"))
