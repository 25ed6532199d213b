// Two clerks adjust the boxes of one operation at once, each on a desktop of
// their own against one `appserver serve`: what one saves while the other's
// screen is open stays; a change of the other to what the first changed is
// refused naming the box, nothing of it written.
#include <QProcess>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

const char kOperation[] = "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\"";
const char kSuccess[] = "message: : Altera\xC3\xA7\xC3\xA3o de volumes executado com sucesso.";

class TwoClerks : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("LC_ALL", "C", 1);  // numbers typed as "9.75"
    db_ = Path("erp.db");
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 1, 10, 20, 30, 1.5)");
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 2, 11, 21, 31, 2.25)");
    StartAppServe(server_, db_, Path("credential"), Path("hive"));
  }
  void TearDown() override {
    StopProgram(a_);
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    unsetenv("LC_ALL");
    TempDirTest::TearDown();
  }
  std::string Sql(const std::string& statement) { return AppserverSql(db_, statement); }
  std::string Column(const std::string& name) { return BoxColumn(db_, name); }

  // Clerk A's desktop: it opens the screen, and once the screen has read the
  // boxes its script waits for the go-ahead before `steps`.
  void StartA(const std::string& steps) {
    go_ = Path("go");
    std::ofstream(Path("a.txt")) << "print document\nwaitfor " << go_ << "\n" << steps;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("no_proxy", "127.0.0.1,localhost");
    a_.setProcessEnvironment(env);
    StartTied(a_, QString::fromStdString(std::string(ORV_BINARY_DIR) + "/bin/desktop"),
              {"--size", "1012x443", "--script", QString::fromStdString(Path("a.txt")), kOperation});
    ASSERT_TRUE(a_.waitForStarted(10000));
    while (a_out_.find("document: ") == std::string::npos && a_.waitForReadyRead(60000))
      a_out_ += a_.readAllStandardOutput().toStdString();
    ASSERT_NE(a_out_.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << a_out_;
  }
  // Clerk B's whole session on a desktop of their own; it saves with success.
  void RunB(const std::string& steps) {
    std::ofstream(Path("b.txt")) << steps;
    TRun b = RunProgram("desktop", {"--size", "1012x443", "--script", QString::fromStdString(Path("b.txt")), kOperation});
    ASSERT_EQ(b.rc, 0) << b.err << b.out;
    ASSERT_NE(b.err.find(kSuccess), std::string::npos) << b.err;
  }
  // A goes on to the end of its script; what it wrote to the error stream.
  std::string FinishA() {
    std::ofstream(go_) << "go\n";
    EXPECT_TRUE(a_.waitForFinished(120000));
    a_out_ += a_.readAllStandardOutput().toStdString();
    const std::string err = a_.readAllStandardError().toStdString();
    EXPECT_EQ(a_.exitCode(), 0) << err;
    return err;
  }

  std::string db_;
  QProcess server_;
  QProcess a_;
  std::string a_out_, go_;
};

// Clerk A opens the screen; clerk B changes the first box's height and the
// second box's weight, adds a third box and saves; then A changes the first
// box's weight, and saves. Both clerks' changes stay: each changed what the
// other did not.
TEST_F(TwoClerks, WhatAnotherClerkSavedMeanwhileStaysBesideWhatThisClerkChanged) {
  ASSERT_NO_FATAL_FAILURE(StartA("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.75\n"
                                 "key Return+Ctrl\n"
                                 "print document\n"));
  ASSERT_NO_FATAL_FAILURE(RunB("focus CMFrame_ctl_CAIXAS_ctl_ALTURA\nkey A+Ctrl\ntype 15\n"
                               "click NavNext\n"
                               "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 7\n"
                               "click NavAppend\n"
                               "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\ntype 3\n"
                               "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n"
                               "key Return+Ctrl\n"));
  ASSERT_EQ(Column("TIPO_VOLUME"), "1 2 3");
  ASSERT_EQ(Column("PESO"), "1.5 7 3.5");

  const std::string a_err = FinishA();
  EXPECT_NE(a_err.find(kSuccess), std::string::npos) << a_err;
  EXPECT_NE(a_out_.find("document: (none)"), std::string::npos) << a_out_;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2 3");
  EXPECT_EQ(Column("PESO"), "9.75 7 3.5");
  EXPECT_EQ(Column("ALTURA").substr(0, 3), "15 ");
  EXPECT_EQ(Column("LARGURA").substr(0, 3), "20 ");
}

// Clerk A opens the screen; clerk B changes the first box's weight and
// saves; then A changes that weight too, and deletes the second box, and
// saves. A's save is refused naming the first box as A's screen shows it:
// nothing of it is written (the second box stays), and A's screen stays
// open on that box.
TEST_F(TwoClerks, TwoClerksChangingOneWeightTheSecondIsRefusedNamingTheBox) {
  ASSERT_NO_FATAL_FAILURE(StartA("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.75\n"
                                 "click NavNext\n"
                                 "click NavDelete\n"
                                 "key Return+Ctrl\n"
                                 "print document\n"
                                 "print text NavPosition\n"
                                 "print text CMFrame_ctl_CAIXAS_ctl_PESO\n"));
  ASSERT_NO_FATAL_FAILURE(RunB("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 5\nkey Return+Ctrl\n"));
  ASSERT_EQ(Column("PESO"), "5 2.25");

  const std::string a_err = FinishA();
  EXPECT_NE(a_err.find("Volume 1 de 1 foi alterado por outro usu\xC3\xA1rio enquanto esta tela estava aberta. Reabra a tela."),
            std::string::npos)
      << a_err;
  EXPECT_EQ(a_err.find(kSuccess), std::string::npos) << a_err;
  EXPECT_EQ(a_out_.find("document: (none)"), std::string::npos) << a_out_;
  EXPECT_NE(a_out_.find("text NavPosition: 1/1\n"), std::string::npos) << a_out_;
  EXPECT_NE(a_out_.find("text CMFrame_ctl_CAIXAS_ctl_PESO: 9.75\n"), std::string::npos) << a_out_;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
  EXPECT_EQ(Column("PESO"), "5 2.25");
}

// Clerk A opens the screen; clerk B deletes the second box and saves; A
// changes the weights of both boxes and saves. The save is refused naming
// the second box as A's screen shows it, nothing of A's is written, and A's
// screen stays open on that box.
TEST_F(TwoClerks, AChangeToABoxAnotherClerkDeletedIsRefusedAndTheScreenStaysOpen) {
  const std::string numbers = Column("VOLUME_EVENTO");
  const std::string first = numbers.substr(0, numbers.find(' '));
  ASSERT_NO_FATAL_FAILURE(StartA("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 5\n"
                                 "click NavNext\n"
                                 "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 8\n"
                                 "click NavPrior\n"
                                 "key Return+Ctrl\n"
                                 "print document\n"
                                 "print text NavPosition\n"));
  ASSERT_NO_FATAL_FAILURE(RunB("click NavNext\nclick NavDelete\nkey Return+Ctrl\n"));
  ASSERT_EQ(Column("VOLUME_EVENTO"), first);

  const std::string a_err = FinishA();
  EXPECT_NE(a_err.find("Volume 2 de 2 foi exclu\xC3\xAD" "do por outro usu\xC3\xA1rio enquanto esta tela estava aberta. Reabra a tela."),
            std::string::npos)
      << a_err;
  EXPECT_NE(a_out_.find("text NavPosition: 2/2\n"), std::string::npos) << a_out_;
  EXPECT_EQ(a_err.find(kSuccess), std::string::npos) << a_err;
  EXPECT_EQ(a_out_.find("document: (none)"), std::string::npos) << a_out_;
  EXPECT_NE(a_out_.rfind("document: Shipdesk.TuAjustaVolumes"), a_out_.find("document: Shipdesk.TuAjustaVolumes"))
      << a_out_;
  EXPECT_EQ(Column("VOLUME_EVENTO"), first);
  EXPECT_EQ(Column("PESO"), "1.5");
}

}  // namespace
