// Saves of the adjust-volumes screen whose outcome the clerk never heard, on
// both engines, through a relay between the desktop and `appserver serve`:
// - the relay holds the first save back and cuts the desktop off at once
//   (the clerk is told the server cannot be reached); the clerk saves again,
//   on that screen or on a new one, with success; only then does the held
//   save reach the server. It must not undo the later save;
// - the relay loses the first save's answer after the save was stored; the
//   clerk puts the value typed back and saves again: what the screen says
//   then is what is stored.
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
  // A desktop's whole session on the screen, through `proxy`.
  TRun Desktop(const CuttingProxy& proxy, const std::string& steps) {
    WriteClientSettings(proxy.Address(), Path("credential"));
    std::ofstream(Path("steps.txt")) << steps;
    return RunProgram("desktop", {"--size", "1012x443", "--script", QString::fromStdString(Path("steps.txt")), kOperation});
  }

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
    proxy.HoldRequestTo("VOLUMES_EVENTO.ALTERACAIXAS");
    TRun r = Desktop(proxy, std::string("click NavAppend\n"
                                        "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\ntype 3\n"
                                        "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n"
                                        "key Return+Ctrl\n"
                                        // On the new box, wherever the failed save left the screen.
                                        "click NavNext\nclick NavNext\nclick NavNext\n") +
                                c.between + "key Return+Ctrl\nprint document\n");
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

// Box 1 weighs 1.5; on a first screen the clerk types 9 and saves; the
// save is held back and the desktop cut off ("Sem conexao ..."). The clerk
// gives that screen up, opens the screen again, types 4 and saves: success.
// When the held save lands, box 1 still weighs 4: the first screen never
// knew of that 4, and its save is refused, nothing of it written (not its
// new box either).
TEST_P(LateSave, ALateSaveOfAScreenGivenUpNeverUndoesANewScreensSave) {
  CuttingProxy proxy(address_);
  proxy.HoldRequestTo("VOLUMES_EVENTO.ALTERACAIXAS");
  TRun first = Desktop(proxy, "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9\n"
                              "click NavAppend\n"
                              "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\ntype 3\n"
                              "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n"
                              "key Return+Ctrl\nprint document\n");
  ASSERT_EQ(first.rc, 0) << first.err << first.out;
  EXPECT_NE(first.err.find("Sem conex\xC3\xA3o com o servidor"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find(kSuccess), std::string::npos) << first.err;
  ASSERT_EQ(Column("PESO"), "1.5 2.25");

  TRun second = Desktop(proxy, "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 4\nkey Return+Ctrl\nprint document\n");
  ASSERT_EQ(second.rc, 0) << second.err << second.out;
  EXPECT_NE(second.err.find(kSuccess), std::string::npos) << second.err;
  EXPECT_NE(second.out.find("document: (none)"), std::string::npos) << second.out;
  ASSERT_EQ(Column("PESO"), "4 2.25");

  ASSERT_TRUE(proxy.Deliver());
  EXPECT_EQ(Column("PESO"), "4 2.25");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
}

// Box 1 weighs 1.5; the clerk types 9 and saves; the save is stored but its
// answer lost ("Sem conexao ..."). The clerk types 1.5 back (or 5) and
// saves: "sucesso", and box 1 weighs what was typed last.
TEST_P(LateSave, AWeightPutBackAfterALostReplyIsStored) {
  for (const char* last : {"1.5", "5"}) {
    SCOPED_TRACE(last);
    Sql("UPDATE VOLUMES_EVENTO SET PESO = 1.5 WHERE TIPO_VOLUME = 1");
    CuttingProxy proxy(address_);
    proxy.CutReplyTo("VOLUMES_EVENTO.ALTERACAIXAS");
    TRun r = Desktop(proxy, std::string("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9\n"
                                        "key Return+Ctrl\nprint document\n"
                                        "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype ") +
                                last + "\nkey Return+Ctrl\nprint document\n");
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(proxy.Cuts(), 1);
    const size_t lost = r.err.find("Sem conex\xC3\xA3o com o servidor");
    EXPECT_NE(lost, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kSuccess, lost == std::string::npos ? 0 : lost), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
    EXPECT_EQ(Column("PESO"), std::string(last) + " 2.25");
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LateSave, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
