// The adjust-volumes road as a user walks it: `appserver serve` holds the
// operation's boxes in a SQLite file, `desktop` opens the screen link offscreen,
// a script edits a box and presses Ctrl+Enter; the database, the messages the
// host received and the screen's state are read back.
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/registry.h"
#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = std::string(ORV_BINARY_DIR) + "/bin/";
const char kOperation[] = "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\"";
const char kSuccess[] = "message: : Altera\xC3\xA7\xC3\xA3o de volumes executado com sucesso.";

class AdjustVolumes : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = Path("erp.db");
    // The first statement makes and seeds the database.
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 1, 10, 20, 30, 1.5)");
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 2, 11, 21, 31, 2.25)");
    server_.start(QString::fromStdString(kBin + "appserver"),
                  {"--db", QString::fromStdString(db_), "serve", "--listen", "127.0.0.1:0", "--credential",
                   QString::fromStdString(Path("credential"))});
    ASSERT_TRUE(server_.waitForStarted(10000));
    std::string line;
    for (int i = 0; i < 200 && line.find('\n') == std::string::npos; ++i) {
      server_.waitForReadyRead(100);
      line += server_.readAllStandardOutput().toStdString();
    }
    const std::string prefix = "listening on ";
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    std::string address = line.substr(prefix.size(), line.find('\n') - prefix.size());
    // The desktop's client settings: the server's address and the credential
    // the server made, in a private hive.
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("FORCEADDRESS", address);
    reg.WriteString("TIMEOUT", "20000");
    reg.WriteString("CREDENTIALFILE", Path("credential"));
  }
  void TearDown() override {
    if (server_.state() != QProcess::NotRunning) {
      server_.terminate();
      if (!server_.waitForFinished(10000)) server_.kill();
      server_.waitForFinished();
    }
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }

  std::string Sql(const std::string& statement) {
    TRun r = RunProgram("appserver", {"--db", QString::fromStdString(db_), "sql", QString::fromStdString(statement)});
    EXPECT_EQ(r.rc, 0) << statement << "\n" << r.err;
    return r.out;
  }
  // Weight of each box of the operation, in box order.
  std::string Weights() {
    std::string out = Sql("SELECT PESO FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4242 ORDER BY VOLUME_EVENTO");
    std::istringstream in(out);
    std::string line, all;
    std::getline(in, line);  // header
    while (std::getline(in, line)) all += (all.empty() ? "" : " ") + line;
    return all;
  }
  TRun Desktop(const std::string& steps, const char* link = kOperation) {
    std::string file = Path("steps.txt");
    std::ofstream(file) << steps;
    return RunProgram("desktop", {"--size", "1012x443", "--script", QString::fromStdString(file), link});
  }

  std::string db_;
  QProcess server_;
};

TEST_F(AdjustVolumes, EditedBoxIsSavedWithTheSuccessMessageAndTheScreenCloses) {
  std::string shot = Path("ajusta.png");
  TRun r = Desktop("print document\n"
                   "screenshot " + shot + "\n"
                   "focus CMFrame_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 9.75\n"
                   "key Return+Ctrl\n"
                   "print messages\n"
                   "print document\n"
                   "print notices\n");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  // The change reached the host as a notice on the object's channel.
  EXPECT_NE(r.out.find("notices: QUINTARIS!GF_CORREIOS_API.VOLUMES_EVENTO {\"operation\":"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;  // closed after the message
  // The first box took the new weight; the other box is untouched.
  EXPECT_EQ(Weights(), "9.75 2.25");
  QImage img(QString::fromStdString(shot));
  EXPECT_FALSE(img.isNull());
}

TEST_F(AdjustVolumes, ARefusedBoxLeavesTheScreenOpenWithTheServersMessage) {
  TRun r = Desktop("focus CMFrame_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 0\n"
                   "key Return+Ctrl\n"
                   "print document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("o peso deve ser maior que zero."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << r.out;
  EXPECT_EQ(Weights(), "1.5 2.25");
}

TEST_F(AdjustVolumes, AnOperationWithoutBoxesHasNothingToApply) {
  TRun r = Desktop("key Return+Ctrl\n"
                   "print document\n",
                   "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4343,TIPO_OPERACAO=\"S\"");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("n\xC3\xA3o tem volumes"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << r.out;
  // No box was made up for the operation.
  EXPECT_NE(Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4343").find("\n0"), std::string::npos);
}

TEST_F(AdjustVolumes, ScreenshotShowsTheBoxesOfTheOperation) {
  std::string png = Path("boxes.png");
  TRun r = RunProgram("desktop", {"--size", "1012x443", "--screenshot", QString::fromStdString(png), kOperation});
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_FALSE(img.isNull());
  // Another weight draws other pixels where the boxes are shown.
  Sql("UPDATE VOLUMES_EVENTO SET PESO = 7.5 WHERE COD_OPERACAO = 4242");
  std::string other = Path("other.png");
  ASSERT_EQ(RunProgram("desktop", {"--size", "1012x443", "--screenshot", QString::fromStdString(other), kOperation}).rc, 0);
  EXPECT_NE(img, QImage(QString::fromStdString(other)));
}

TEST_F(AdjustVolumes, ACommandWithoutTheOperationsCodeIsRefused) {
  TRun r = Desktop("print document\n", "_blank,Shipdesk.TuAjustaVolumes&TIPO_OPERACAO=\"S\"");
  EXPECT_NE(r.err.find("COD_OPERACAO"), std::string::npos) << r.err;
  // Lower-case names are not the screen's parameters.
  r = Desktop("print document\n", "_blank,Shipdesk.TuAjustaVolumes&cod_operacao=4242,tipo_operacao=\"S\"");
  EXPECT_NE(r.err.find("COD_OPERACAO"), std::string::npos) << r.err;
}

}  // namespace
