// A save of the adjust-volumes screen that reaches the server after the
// clerk's next save, on both engines: a relay between the desktop and
// `appserver serve` holds the first save back and cuts the desktop off at
// once (the clerk is told the server cannot be reached); the clerk changes
// or deletes the new box and saves again, with success; only then does the
// held save reach the server. It must not undo the later save.
#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/cutting_proxy.h"
#include "testing/db_fixture.h"
#include "testing/temp_dir.h"

namespace {

const char kSuccess[] = "message: : Altera\xC3\xA7\xC3\xA3o de volumes executado com sucesso.";
const char kOperation[] = "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\"";

class LateSave : public TempDirTest, public ::testing::WithParamInterface<std::string> {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = TTestDatabase::Make(GetParam(), "latesave");
    if (db_.Spec.empty()) GTEST_SKIP() << "ORV_TEST_PG not set: run scripts/test (it starts PostgreSQL)";
    setenv("LC_ALL", "C", 1);  // numbers typed as "9.75"
    for (const char* box : {"1, 10, 20, 30, 1.5", "2, 11, 21, 31, 2.25"})
      Sql(std::string("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, "
                      "COMPRIMENTO, PESO) VALUES (4242, 'S', ") + box + ")");
    StartAppServe(server_, db_.Spec, Path("credential"), Path("hive"), {}, &address_);
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    unsetenv("LC_ALL");
    TempDirTest::TearDown();
  }
  std::string Sql(const std::string& statement) { return AppserverSql(db_.Spec, statement); }
  std::string Column(const std::string& name) { return BoxColumn(db_.Spec, name); }

  TTestDatabase db_;
  QProcess server_;
  std::string address_;
};

// The clerk adds a box; its save is held back and the desktop cut off; the
// clerk then changes the new box's weight (or deletes the box) and saves
// with success; then the held save arrives. The later save stands.
TEST_P(LateSave, ASaveArrivingAfterTheNextOneChangesNothing) {
  const struct {
    const char* name;
    const char* between;  // on the new box (the third), after the held save
    const char* types;
    const char* weights;
  } cases[] = {
      {"weight changed", "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9\n", "1 2 3", "1.5 2.25 9"},
      {"box deleted", "click NavDelete\n", "1 2", "1.5 2.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM VOLUMES_EVENTO WHERE TIPO_VOLUME = 3");
    CuttingProxy proxy(address_);
    WriteClientSettings(proxy.Address(), Path("credential"));
    proxy.HoldRequestTo("VOLUMES_EVENTO.ALTERACAIXAS");
    std::ofstream(Path("steps.txt")) << "click NavAppend\n"
                                        "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\ntype 3\n"
                                        "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n"
                                        "key Return+Ctrl\n"
                                        // On the new box, wherever the failed save left the screen.
                                        "click NavNext\nclick NavNext\nclick NavNext\n"
                                     << c.between << "key Return+Ctrl\nprint document\n";
    TRun r = RunProgram("desktop", {"--size", "1012x443", "--script", QString::fromStdString(Path("steps.txt")), kOperation});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    const size_t lost = r.err.find("Sem conex\xC3\xA3o com o servidor");
    EXPECT_NE(lost, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kSuccess, lost == std::string::npos ? 0 : lost), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
    EXPECT_EQ(Column("TIPO_VOLUME"), c.types);
    EXPECT_EQ(Column("PESO"), c.weights);

    ASSERT_TRUE(proxy.Deliver());
    EXPECT_EQ(Column("TIPO_VOLUME"), c.types);
    EXPECT_EQ(Column("PESO"), c.weights);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LateSave, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
