// The adjust-volumes road as a user walks it: `appserver serve` holds the
// operation's boxes in a SQLite file, `desktop` opens the screen link offscreen,
// a script edits a box and presses Ctrl+Enter; the database, the messages the
// host received and the screen's state are read back.
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/registry.h"
#include "server/common/updater/aCRC32.h"
#include "host/desktop/tests/run_program.h"
#include "testing/cutting_proxy.h"
#include "testing/temp_dir.h"

namespace {

const std::string kBin = std::string(ORV_BINARY_DIR) + "/bin/";
const char kOperation[] = "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\"";
const char kSuccess[] = "message: : Altera\xC3\xA7\xC3\xA3o de volumes executado com sucesso.";

class AdjustVolumes : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Numbers are typed as "9.75" unless a test asks for another locale.
    setenv("LC_ALL", "C", 1);
    db_ = Path("erp.db");
    // The first statement makes and seeds the database.
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 1, 10, 20, 30, 1.5)");
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', 2, 11, 21, 31, 2.25)");
    StartTied(server_, QString::fromStdString(kBin + "appserver"),
              {"--db", QString::fromStdString(db_), "serve", "--listen", "127.0.0.1:0", "--credential",
               QString::fromStdString(Path("credential")), "--locator-port", "0"});
    ASSERT_TRUE(server_.waitForStarted(10000));
    // "listening on ADDRESS", then "locator on UDP port N".
    std::string lines;
    for (int i = 0; i < 200 && std::count(lines.begin(), lines.end(), '\n') < 2; ++i) {
      server_.waitForReadyRead(100);
      lines += server_.readAllStandardOutput().toStdString();
    }
    const std::string prefix = "listening on ", locator = "\nlocator on UDP port ";
    ASSERT_EQ(lines.substr(0, prefix.size()), prefix) << lines;
    address_ = lines.substr(prefix.size(), lines.find('\n') - prefix.size());
    size_t at = lines.find(locator);
    ASSERT_NE(at, std::string::npos) << lines;
    locator_port_ = lines.substr(at + locator.size(), lines.find('\n', at + 1) - at - locator.size());
    // The desktop's client settings: the server's address and the credential
    // the server made, in a private hive.
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
    WriteClientSettings(address_, Path("credential"));
  }
  void TearDown() override {
    StopProgram(server_);
    unsetenv("ORV_REGISTRY_DIR");
    unsetenv("LC_ALL");
    TempDirTest::TearDown();
  }

  std::string Sql(const std::string& statement) {
    TRun r = RunProgram("appserver", {"--db", QString::fromStdString(db_), "sql", QString::fromStdString(statement)});
    EXPECT_EQ(r.rc, 0) << statement << "\n" << r.err;
    return r.out;
  }
  TRun Desktop(const std::string& steps, const char* link = kOperation, const char* size = "1012x443",
               const TRunBound& bound = {}) {
    std::string file = Path("steps.txt");
    std::ofstream(file) << steps;
    return RunProgram("desktop", {"--size", size, "--script", QString::fromStdString(file), link}, bound);
  }
  // One column of the operation's boxes, in box order.
  std::string Column(const std::string& name) {
    std::string out = Sql("SELECT " + name + " FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4242 ORDER BY VOLUME_EVENTO");
    std::istringstream in(out);
    std::string line, all;
    std::getline(in, line);  // header
    while (std::getline(in, line)) all += (all.empty() ? "" : " ") + line;
    return all;
  }
  std::string Weights() { return Column("PESO"); }

  // The part of a screenshot where a control was, as "print bounds NAME" told.
  static QImage Region(const std::string& png, const std::string& out, const std::string& name) {
    std::string key = "bounds " + name + ": ";
    size_t at = out.find(key);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) return {};
    int l = 0, t = 0, r = 0, b = 0;
    std::istringstream(out.substr(at + key.size())) >> l >> t >> r >> b;
    return QImage(QString::fromStdString(png)).copy(l, t, r - l, b - t);
  }

  // The boxes of an operation of 800, numbered from 1000000000, weight 1.
  void EightHundredBoxes(int operation) {
    Sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 799) "
        "INSERT INTO VOLUMES_EVENTO (VOLUME_EVENTO, COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, "
        "COMPRIMENTO, PESO) SELECT 1000000000 + i, " + std::to_string(operation) + ", 'S', 1, 1, 1, 1, 1 FROM n");
  }

  // The reply to "Efetivar" is lost after the request reached the server
  // whole (a relay between the desktop and the server cuts it as it begins):
  // the save was stored, the screen says the server cannot be reached and
  // stays open; the clerk does `between` and presses "Efetivar" again, which
  // succeeds and closes the screen. Returns the run.
  TRun SaveAgainAfterALostReply(const std::string& edits, const std::string& between) {
    CuttingProxy proxy(address_);
    WriteClientSettings(proxy.Address(), Path("credential"));
    proxy.CutReplyTo("VOLUMES_EVENTO.ALTERACAIXAS");
    TRun r = Desktop(edits + "key Return+Ctrl\nprint document\n" + between + "key Return+Ctrl\nprint document\n");
    EXPECT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(proxy.Cuts(), 1);
    const size_t lost = r.err.find("Sem conex\xC3\xA3o com o servidor");
    EXPECT_NE(lost, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kSuccess, lost == std::string::npos ? 0 : lost), std::string::npos) << r.err;
    const size_t open = r.out.find("document: Shipdesk.TuAjustaVolumes");
    EXPECT_NE(open, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("document: (none)", open == std::string::npos ? 0 : open), std::string::npos) << r.out;
    return r;
  }

  std::string db_;
  std::string address_;  // the server's
  std::string locator_port_;
  QProcess server_;
};

TEST_F(AdjustVolumes, EditedBoxIsSavedWithTheSuccessMessageAndTheScreenCloses) {
  std::string shot = Path("ajusta.png");
  TRun r = Desktop("print document\n"
                   "screenshot " + shot + "\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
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

// The status bar tells what is going on: once the screen's command has
// ended, failed as it may (the server gone, none answering the locator), it
// tells nothing, and the clerk learns the failure in a box.
TEST_F(AdjustVolumes, AfterACommandThatFailedTheStatusBarTellsNothing) {
  StopProgram(server_);
  const struct {
    const char* how;
    const char* address;  // FORCEADDRESS; empty: the locator is asked
  } cases[] = {{"the server gone", address_.c_str()}, {"no server found", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("FORCEADDRESS", c.address);
    reg.WriteString("BROADCASTADDRESS", "127.0.0.1");
    reg.WriteString("BROADCASTPORT", locator_port_);
    // (The screen's reading waits out the client's connect window.)
    TRun r = Desktop("print status\nprint document\n", kOperation, "1012x443", {.waits_ms = kConnectWindowMs});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_NE(r.err.find("message: "), std::string::npos) << "the failure is not told: " << r.err;
    EXPECT_EQ(r.out, "status: \ndocument: Shipdesk.TuAjustaVolumes\n");
  }
}

// Without a locator list the desktop asks the local network (here aimed at
// this machine's loopback) and `appserver serve` answers with its address:
// the screen reads the boxes and saves the change there.
TEST_F(AdjustVolumes, WithoutALocatorListTheDesktopFindsTheServerByBroadcast) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
  reg.WriteString("FORCEADDRESS", "");
  reg.WriteString("BROADCASTADDRESS", "127.0.0.1");
  reg.WriteString("BROADCASTPORT", locator_port_);
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 9.75\n"
                   "key Return+Ctrl\n");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("n\xC3\xA3o encontrado"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Weights(), "9.75 2.25");
}

// Every box of the operation is reachable: the navigator steps through
// them showing the position, each box is edited in place, and "Efetivar"
// sends them all in one call.
TEST_F(AdjustVolumes, EveryBoxIsReachedEditedAndSavedInOneCall) {
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (4242, 'S', 3, 12, 22, 32, 3.5)");
  const std::string first = Path("box1.png"), third = Path("box3.png");
  TRun r = Desktop("print text NavPosition\n"
                   "screenshot " + first + "\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 4.5\n"
                   "click NavNext\n"
                   "print text NavPosition\n"
                   "print text CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "click NavNext\n"
                   "print text NavPosition\n"
                   "print text CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_ALTURA\n"
                   "key A+Ctrl\n"
                   "type 13\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 6.5\n"
                   "screenshot " + third + "\n"
                   "click NavPrior\n"
                   "print text NavPosition\n"
                   "print text CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key Return+Ctrl\n"
                   "print document\n");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  const char* const steps[] = {"text NavPosition: 1/3\n",
                               "text NavPosition: 2/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 2.25\n",
                               "text NavPosition: 3/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 3.5\n",
                               "text NavPosition: 2/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 2.25\n"};
  size_t at = 0;
  for (const char* step : steps) {
    at = r.out.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << " in\n" << r.out;
  }
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  // Every edit is stored in its own box and field; nothing else moved.
  EXPECT_EQ(Weights(), "4.5 2.25 6.5");
  EXPECT_EQ(Column("ALTURA"), "10 11 13");
  EXPECT_EQ(Column("LARGURA"), "20 21 22");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2 3");
  // The third box is drawn with its own values.
  EXPECT_NE(QImage(QString::fromStdString(first)), QImage(QString::fromStdString(third)));
}

// The field being edited shows what is typed while the user types: the
// outline of the focused field goes around the edit, not over it.
TEST_F(AdjustVolumes, WhatIsTypedShowsInTheFocusedField) {
  const std::string before = Path("before.png"), after = Path("after.png");
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 0\n"
                   "screenshot " + before + "\n"
                   "type 123\n"
                   "screenshot " + after + "\n"
                   "print bounds CMFrame_ctl_CAIXAS_ctl_PESO\n");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  QImage field_before = Region(before, r.out, "CMFrame_ctl_CAIXAS_ctl_PESO");
  QImage field_after = Region(after, r.out, "CMFrame_ctl_CAIXAS_ctl_PESO");
  ASSERT_FALSE(field_before.isNull());
  EXPECT_NE(field_before, field_after);
  // The outline is drawn around the field, so the field keeps its face.
  const QColor face = field_after.pixelColor(field_after.width() - 6, field_after.height() / 2);
  EXPECT_EQ(face, QColor(Qt::white)) << face.name().toStdString();
}

// In a small window the frame scrolls as Tab walks down; the shared edit
// stays on the field it stands for and what is typed there is stored in it.
TEST_F(AdjustVolumes, AfterAScrollTheValueLandsInTheFieldUnderTheEdit) {
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
                   "key Tab\nkey Tab\nkey Tab\nkey Tab\n"
                   "print bounds CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "print bounds focus\n",
                   kOperation, "500x200");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  auto bounds = [&](const std::string& name) {
    size_t at = r.out.find("bounds " + name + ": ");
    return at == std::string::npos ? std::string() : r.out.substr(at + name.size() + 9, r.out.find('\n', at) - at - name.size() - 9);
  };
  ASSERT_FALSE(bounds("CMFrame_ctl_CAIXAS_ctl_PESO").empty()) << r.out;
  EXPECT_EQ(bounds("focus"), bounds("CMFrame_ctl_CAIXAS_ctl_PESO"));
  // The clerk clicks the field where it shows and types there.
  int l = 0, t = 0, rt = 0, b = 0;
  std::istringstream(bounds("CMFrame_ctl_CAIXAS_ctl_PESO")) >> l >> t >> rt >> b;
  r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
              "key Tab\nkey Tab\nkey Tab\nkey Tab\n"
              "click " + std::to_string((l + rt) / 2) + " " + std::to_string((t + b) / 2) + "\n"
              "key A+Ctrl\n"
              "type 4\n"
              "key Return+Ctrl\n",
              kOperation, "500x200");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Weights(), "4 2.25");
  EXPECT_EQ(Column("ALTURA"), "10 11");
  EXPECT_EQ(Column("LARGURA"), "20 21");
  EXPECT_EQ(Column("COMPRIMENTO"), "30 31");
}

// A value the field refuses is told once, however the clerk tries to leave
// it (Tab, a click on another field, closing the screen): the clerk stays in
// that field with the typed text selected, so the next keys go there, the
// field shown focused, until the text is corrected or Escape gives the
// field's value back.
TEST_F(AdjustVolumes, ARefusedValueKeepsTheFocusInItsFieldAndIsToldOnce) {
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto bounds = [](const std::string& out, const std::string& name) {
    const size_t at = out.find("bounds " + name + ": ");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 9;
    return out.substr(from, out.find('\n', from) - from);
  };
  TRun r = Desktop("print bounds CMFrame_ctl_CAIXAS_ctl_ALTURA\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_ALTURA\n"
                   "key A+Ctrl\n"
                   "type 123456789012345678\n"
                   "key Tab\n"
                   "click CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
                   "print bounds focus\n"
                   "type 5\n"
                   "key Return+Ctrl\n");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(count(r.err, "'123456789012345678'"), 1u) << r.err;
  ASSERT_FALSE(bounds(r.out, "CMFrame_ctl_CAIXAS_ctl_ALTURA").empty()) << r.out;
  EXPECT_EQ(bounds(r.out, "focus"), bounds(r.out, "CMFrame_ctl_CAIXAS_ctl_ALTURA"));
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Column("ALTURA"), "5 11");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
  EXPECT_EQ(Column("LARGURA"), "20 21");

  // Escape gives the field back its value and lets the clerk go; a refused
  // value the screen closes on is told once, as it closes.
  r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_ALTURA\n"
              "key A+Ctrl\n"
              "type abc\n"
              "key Tab\n"
              "click CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
              "key Escape\n"
              "click CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
              "print bounds focus\n"
              "print bounds CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
              "print text CMFrame_ctl_CAIXAS_ctl_ALTURA\n"
              "key A+Ctrl\n"
              "type xyz\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(count(r.err, "'abc'"), 1u) << r.err;
  EXPECT_EQ(count(r.err, "'xyz'"), 1u) << r.err;
  ASSERT_FALSE(bounds(r.out, "focus").empty()) << r.out;
  EXPECT_EQ(bounds(r.out, "focus"), bounds(r.out, "CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME"));
  EXPECT_NE(r.out.find("text CMFrame_ctl_CAIXAS_ctl_ALTURA: 5\n"), std::string::npos) << r.out;
  EXPECT_EQ(Column("ALTURA"), "5 11");
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
}

// The event router's SIGEP road: the movement's error log is cleared on the
// server, then the label-printing screen is asked for (its library is not
// part of this installation, so only that last step fails).
TEST_F(AdjustVolumes, TheSigepRouteClearsTheMovementsLogAndOpensLabelPrinting) {
  Sql("INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM, ORIGEM, TIPO_ORIGEM) VALUES ('a', 'P', 4242, 'S')");
  Sql("INSERT INTO GF_CORREIOS_API_LOGERRO (MENSAGEM, PROCESSO_ORIGEM, ORIGEM, TIPO_ORIGEM) VALUES ('b', 'P', 4243, 'S')");
  TRun r = Desktop("print document\n", "_blank,Shipdesk.TEventOpen&COD=4242,TIPO=S,TY=SIGEP");
  EXPECT_EQ(r.err.find("Interface"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vantreel"), std::string::npos) << r.err;
  EXPECT_NE(Sql("SELECT ORIGEM FROM GF_CORREIOS_API_LOGERRO ORDER BY ORIGEM").find("ORIGEM\n4243\n"), std::string::npos);
}

// Numbers are typed and shown as the user's locale writes them; the server
// gets the same number either way. A setting forces the form.
TEST_F(AdjustVolumes, NumbersAreTypedAndShownInTheUsersForm) {
  const struct {
    const char* locale;
    const char* forced;  // the client's LOCALE setting
    const char* shown;   // the first box's weight as shown
    const char* typed;
    const char* stored;
  } cases[] = {
      {"pt_BR.UTF-8", "", "1,5", "1.234,5", "1234.5"},
      {"C", "", "1.5", "3.5", "3.5"},
      {"C", "pt_BR", "1,5", "3,25", "3.25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.locale) + " " + c.forced);
    Sql("UPDATE VOLUMES_EVENTO SET PESO = 1.5 WHERE TIPO_VOLUME = 1");
    setenv("LC_ALL", c.locale, 1);
    {
      TRegistry reg;
      ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
      reg.WriteString("LOCALE", c.forced);
    }
    TRun r = Desktop("print text CMFrame_ctl_CAIXAS_ctl_PESO\n"
                     "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                     "key A+Ctrl\n"
                     "type " + std::string(c.typed) + "\n"
                     "key Return+Ctrl\n");
    setenv("LC_ALL", "C", 1);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("text CMFrame_ctl_CAIXAS_ctl_PESO: ") + c.shown + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
    EXPECT_EQ(Weights(), std::string(c.stored) + " 2.25");
  }
}

// A field activated by the program (or a label's accelerator) comes into
// view in a small window, as by Tab.
TEST_F(AdjustVolumes, AFieldActivatedByTheProgramIsScrolledIntoView) {
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "print bounds CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "print bounds lst1\n",
                   kOperation, "500x200");
  ASSERT_EQ(r.rc, 0) << r.err;
  auto bounds = [&](const std::string& name) {
    std::array<int, 4> b{};
    size_t at = r.out.find("bounds " + name + ": ");
    if (at != std::string::npos) std::istringstream(r.out.substr(at + name.size() + 9)) >> b[0] >> b[1] >> b[2] >> b[3];
    return b;
  };
  ASSERT_GT(bounds("lst1")[1], 0) << r.out;
  EXPECT_GE(bounds("CMFrame_ctl_CAIXAS_ctl_PESO")[1], 0) << r.out;
  EXPECT_LE(bounds("CMFrame_ctl_CAIXAS_ctl_PESO")[3], bounds("lst1")[1]) << r.out;
}

// The header band above the boxes shows the screen's caption.
TEST_F(AdjustVolumes, TheHeaderBandShowsTheScreensCaption) {
  const std::string png = Path("header.png");
  TRun r = Desktop("screenshot " + png + "\nprint bounds dmpnl1\nprint bounds CMFrame\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  QImage band = Region(png, r.out, "dmpnl1");
  ASSERT_FALSE(band.isNull());
  int dark = 0;
  for (int y = 0; y < 18 && y < band.height(); ++y)
    for (int x = 0; x < 300 && x < band.width(); ++x) dark += band.pixelColor(x, y).lightness() < 128;
  EXPECT_GT(dark, 40);
}

TEST_F(AdjustVolumes, ARefusedBoxLeavesTheScreenOpenWithTheServersMessage) {
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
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

// A refused save leaves the clerk on the refused box with what was typed,
// the box named as the screen shows it: box 3 of 3 refused for its weight
// stays shown, and the weight typed there next is stored in it, box 1
// untouched. A refused box other than the one shown is brought up.
TEST_F(AdjustVolumes, ARefusedSaveStaysOnTheRefusedBoxWithWhatWasTyped) {
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (4242, 'S', 3, 12, 22, 32, 3.5)");
  const char kShown[] = "print text NavPosition\nprint text CMFrame_ctl_CAIXAS_ctl_PESO\n"
                        "print text CMFrame_ctl_CAIXAS_ctl_ALTURA\n";
  const std::string png = Path("refused.png");
  TRun r = Desktop(std::string("click NavNext\nclick NavNext\n"
                               "focus CMFrame_ctl_CAIXAS_ctl_ALTURA\nkey A+Ctrl\ntype 14\n"
                               "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 0\n"
                               "key Return+Ctrl\n") +
                   kShown + "screenshot " + png + "\n" +
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 6.5\n"
                   "key Return+Ctrl\nprint document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("message: Quintaris: Volume 3 de 3: o peso deve ser maior que zero."), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("text NavPosition: 3/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 0\n"
                       "text CMFrame_ctl_CAIXAS_ctl_ALTURA: 14\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_EQ(Weights(), "1.5 2.25 6.5");
  EXPECT_EQ(Column("ALTURA"), "10 11 14");
  EXPECT_FALSE(QImage(QString::fromStdString(png)).isNull());

  // Box 2 refused while box 3 is shown: box 2 comes up, the clerk mends it there.
  r = Desktop(std::string("click NavNext\n"
                          "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 0\n"
                          "click NavNext\n"
                          "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 8\n"
                          "key Return+Ctrl\n") +
              kShown +
              "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 7\n"
              "key Return+Ctrl\nprint document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("Volume 2 de 3: o peso deve ser maior que zero."), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("text NavPosition: 2/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Weights(), "1.5 7 8");
}

// An operation without boxes shows the frame without rows: no box is made
// up, nothing is refused on opening, the header keeps the screen's caption;
// saving it stores nothing. A box added there (the rows read carry the
// operation, and there are none) is refused rather than dropped in silence.
TEST_F(AdjustVolumes, AnOperationWithoutBoxesShowsTheFrameWithNoRows) {
  TRun r = Desktop("print document\n"
                   "print text dmpnl1\n"
                   "print text NavPosition\n"
                   "print bounds CMFrame\n"
                   "key Return+Ctrl\n"
                   "print document\n",
                   "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4343,TIPO_OPERACAO=\"S\"");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err.find("message: "), r.err.find(kSuccess)) << r.err;  // no other message
  EXPECT_NE(r.out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("text dmpnl1: Altera\xC3\xA7\xC3\xA3o de Volumes\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("text NavPosition: 1/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("bounds CMFrame: "), std::string::npos) << r.out;
  // "Efetivar" runs its steps as for any operation: nothing to store, the success message, the screen closes.
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_NE(Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4343").find("\n0"), std::string::npos);

  // A box added there has no operation to go to: the save is refused, not told a success.
  r = Desktop("click NavAppend\n"
              "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n"
              "key Return+Ctrl\n"
              "print document\n",
              "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4343,TIPO_OPERACAO=\"S\"");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("Os volumes n\xC3\xA3o t\xC3\xAAm opera\xC3\xA7\xC3\xA3o (COD_OPERACAO): nada foi gravado."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << r.out;
  EXPECT_NE(Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE PESO = 3.5").find("\n0"), std::string::npos);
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

// Under pt_BR a weight is stored as the clerk meant it, or refused with a
// message naming the field and nothing stored: never another number with the
// success message ("2.5" once became 25). Four boxes take the four weights
// in one call; a refused weight keeps the screen open, so the refusals are
// tried one after the other, each given up with Escape.
TEST_F(AdjustVolumes, AWeightIsStoredAsTypedOrRefusedNamingTheField) {
  setenv("LC_ALL", "pt_BR.UTF-8", 1);
  for (int box = 3; box <= 4; ++box)
    Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
        "VALUES (4242, 'S', " + std::to_string(box) + ", 1, 1, 1, 1)");
  const struct {
    const char* typed;
    const char* stored;
  } taken[] = {{"2.5", "2.5"}, {"0.75", "0.75"}, {"1.234,5", "1234.5"}, {"0,5", "0.5"}};
  std::string steps, stored;
  for (const auto& c : taken) {
    steps += "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype " + std::string(c.typed) + "\nclick NavNext\n";
    stored += (stored.empty() ? "" : " ") + std::string(c.stored);
  }
  TRun r = Desktop(steps + "key Return+Ctrl\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Weights(), stored);

  const char* const refused[] = {"12.3.4", "1,234.5", "1.2.3,4", "abc"};
  steps.clear();
  for (const char* typed : refused)
    steps += "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype " + std::string(typed) +
             "\nkey Return+Ctrl\nprint document\nkey Escape\n";
  r = Desktop(steps);
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const char* typed : refused) {
    SCOPED_TRACE(typed);
    const std::string message =
        std::string("'") + typed + "' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero v\xC3\xA1lido para o campo Peso.";
    const size_t at = r.err.find(message);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << r.err;
  }
  EXPECT_EQ(r.err.find(kSuccess), std::string::npos) << r.err;
  size_t open = 0;
  for (size_t at = r.out.find("document: Shipdesk.TuAjustaVolumes"); at != std::string::npos;
       at = r.out.find("document: Shipdesk.TuAjustaVolumes", at + 1))
    ++open;
  EXPECT_EQ(open, std::size(refused)) << r.out;
  EXPECT_EQ(Weights(), stored);
}

// A number is refused, naming the field and quoting what was typed, unless
// its digits fit the field's definition (N 15.4: 11 digits before the point
// and 4 after; N 10: 10 whole digits); no typed digit is dropped to make it
// fit. The refusals keep the screen open; what fits is stored as typed.
TEST_F(AdjustVolumes, ANumberIsRefusedUnlessItsDigitsFitItsField) {
  const struct {
    const char* field;
    const char* typed;
    const char* message;
  } refused[] = {
      {"ALTURA", "123456789012345678", "Altura: no m\xC3\xA1ximo 11 d\xC3\xADgitos inteiros e 4 decimais."},
      {"TIPO_VOLUME", "12345678901", "Tipo de volume: no m\xC3\xA1ximo 10 d\xC3\xADgitos inteiros, sem decimais."},
      {"COMPRIMENTO", "99999999999999", "Comprimento: no m\xC3\xA1ximo 11 d\xC3\xADgitos inteiros e 4 decimais."},
      {"LARGURA", "0.00001", "Largura: no m\xC3\xA1ximo 11 d\xC3\xADgitos inteiros e 4 decimais."},
  };
  std::string steps;
  for (const auto& c : refused)
    steps += std::string("focus CMFrame_ctl_CAIXAS_ctl_") + c.field + "\nkey A+Ctrl\ntype " + c.typed +
             "\nkey Return+Ctrl\nprint document\nkey Escape\n";
  TRun r = Desktop(steps);
  ASSERT_EQ(r.rc, 0) << r.err;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.field);
    EXPECT_NE(r.err.find(std::string("'") + c.typed + "' n\xC3\xA3o cabe no campo " + c.message), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_EQ(Column("ALTURA") + " " + Column("LARGURA") + " " + Column("COMPRIMENTO") + " " + Column("TIPO_VOLUME"),
            "10 11 20 21 30 31 1 2");
  // What fits is stored as typed: the most digits of each kind, trailing
  // zeros of a fraction, the least fraction.
  r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_ALTURA\nkey A+Ctrl\ntype 12345678.1234\n"
              "focus CMFrame_ctl_CAIXAS_ctl_LARGURA\nkey A+Ctrl\ntype 99999999999.9999\n"
              "focus CMFrame_ctl_CAIXAS_ctl_COMPRIMENTO\nkey A+Ctrl\ntype 0.0001\n"
              "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 2.50000\n"
              "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\nkey A+Ctrl\ntype 2000000000\n"
              "key Return+Ctrl\n");
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Column("ALTURA"), "12345678.1234 11");
  EXPECT_EQ(Column("LARGURA"), "99999999999.9999 21");
  EXPECT_EQ(Column("COMPRIMENTO"), "0.0001 31");
  EXPECT_EQ(Weights(), "2.5 2.25");
  EXPECT_EQ(Column("TIPO_VOLUME"), "2000000000 2");
}

// "Apagar" on the navigator deletes the box for good, in the same call as
// the other changes; a refused box leaves every box as it was, the deleted
// one included.
TEST_F(AdjustVolumes, ADeletedBoxIsDeletedInTheSameCallAsTheOtherChanges) {
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (4242, 'S', 3, 12, 22, 32, 3.5)");
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (4343, 'S', 9, 1, 1, 1, 9)");
  TRun r = Desktop("click NavNext\n"
                   "click NavDelete\n"
                   "print text NavPosition\n"
                   "print text CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key A+Ctrl\n"
                   "type 6.5\n"
                   "key Return+Ctrl\n"
                   "print document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("text NavPosition: 2/2\ntext CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME: 3\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 3");
  EXPECT_EQ(Weights(), "1.5 6.5");
  // Another operation's box is not touched.
  EXPECT_NE(Sql("SELECT COUNT(*) FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4343").find("\n1"), std::string::npos);

  r = Desktop("click NavDelete\n"
              "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
              "key A+Ctrl\n"
              "type 0\n"
              "key Return+Ctrl\n"
              "print document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("o peso deve ser maior que zero."), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 3");
  EXPECT_EQ(Weights(), "1.5 6.5");
}

// From the last field (read-only "Objeto") Tab goes on to the navigator's
// buttons, then wraps to the first field; Shift+Tab walks back the same way;
// Enter works the focused button and Ctrl+Enter saves from anywhere.
TEST_F(AdjustVolumes, TabFromTheLastFieldReachesTheNavigatorAndWrapsToTheFirstField) {
  TRun r = Desktop("print bounds CMFrame_ctl_COD_OPERACAO\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\n"
                   "key Tab\n"
                   "print bounds focus\n"
                   "print bounds CMFrame_ctl_CAIXAS_ctl_NUMERO_OBJETO\n"
                   "key Tab\nprint focus\n"
                   "key Tab\nprint focus\n"
                   "key Return\n"
                   "print text NavPosition\n"
                   "key Tab\nkey Tab\nprint focus\n"
                   "key Tab\n"
                   "print bounds focus\n"
                   "key Tab+Shift\nprint focus\n"
                   "key Tab+Shift\nkey Tab+Shift\nkey Tab+Shift\nkey Tab+Shift\n"
                   "print bounds focus\n"
                   "key Tab\nkey Tab\n"
                   "key Return+Ctrl\n"
                   "print document\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  auto bounds = [&](const std::string& name, size_t nth) {
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i, ++at) {
      at = r.out.find("bounds " + name + ": ", at);
      if (at == std::string::npos) return std::string();
    }
    --at;
    size_t start = at + name.size() + 9;
    return r.out.substr(start, r.out.find('\n', at) - start);
  };
  const std::string objeto = bounds("CMFrame_ctl_CAIXAS_ctl_NUMERO_OBJETO", 0);
  const std::string first = bounds("CMFrame_ctl_COD_OPERACAO", 0);
  ASSERT_FALSE(objeto.empty()) << r.out;
  ASSERT_FALSE(first.empty()) << r.out;
  EXPECT_EQ(bounds("focus", 0), objeto);
  const char* const steps[] = {"focus: NavPrior\n", "focus: NavNext\n", "text NavPosition: 2/2\n",
                               "focus: NavDelete\n", "focus: NavDelete\n"};
  size_t at = 0;
  for (const char* step : steps) {
    at = r.out.find(step, at);
    ASSERT_NE(at, std::string::npos) << step << " in\n" << r.out;
  }
  EXPECT_EQ(bounds("focus", 1), first);   // Tab past the navigator: the first field
  EXPECT_EQ(bounds("focus", 2), objeto);  // back through the navigator to the last field
  // Ctrl+Enter from a navigator button saves: the second box was shown, nothing changed.
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_EQ(Weights(), "1.5 2.25");
}

// The conversion messages the clerk reads are Portuguese: a text in a number
// field names the field, a screen link with a code that is no number says so.
TEST_F(AdjustVolumes, ConversionMessagesArePortuguese) {
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_ALTURA\nkey A+Ctrl\ntype abc\nkey Tab\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("'abc' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero v\xC3\xA1lido para o campo Altura."), std::string::npos)
      << r.err;
  r = Desktop("print document\n", "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=abc,TIPO_OPERACAO=\"S\"");
  EXPECT_NE(r.err.find("'abc' n\xC3\xA3o \xC3\xA9 um n\xC3\xBAmero inteiro v\xC3\xA1lido"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" is not a valid "), std::string::npos) << r.err;
}

// While "Efetivar" waits for the server the cursor is the hourglass and the
// busy overlay covers the boxes; both go when the call ends, whether it
// succeeded, was refused, or found the server gone.
TEST_F(AdjustVolumes, TheBusySignShowsWhileTheCallRunsAndGoesAfter) {
  const std::string during = "hourglass+overlay";
  TRun r = Desktop("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 0\nkey Return+Ctrl\nprint busy\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.err.find("o peso deve ser maior que zero."), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(during), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("; now: arrow\n"), std::string::npos) << r.out;

  // The server goes away once the screen shows the boxes (a short wait for it).
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("TIMEOUT", "3000");
  }
  const std::string go = Path("go");
  std::ofstream(Path("steps.txt")) << "print document\n"
                                      "waitfor " << go << "\n"
                                      "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 4\nkey Return+Ctrl\n"
                                      "print busy\nprint document\n";
  QProcess desktop;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", env.value("QT_QPA_PLATFORM", "offscreen"));
  env.insert("no_proxy", "127.0.0.1,localhost");
  desktop.setProcessEnvironment(env);
  StartTied(desktop, QString::fromStdString(kBin + "desktop"),
            {"--size", "1012x443", "--script", QString::fromStdString(Path("steps.txt")), kOperation});
  ASSERT_TRUE(desktop.waitForStarted(10000));
  std::string out;
  while (out.find("document: ") == std::string::npos && desktop.waitForReadyRead(60000))
    out += desktop.readAllStandardOutput().toStdString();
  ASSERT_NE(out.find("document: Shipdesk.TuAjustaVolumes"), std::string::npos) << out;
  StopProgram(server_);
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(desktop.waitForFinished(120000));
  out += desktop.readAllStandardOutput().toStdString();
  const std::string err = desktop.readAllStandardError().toStdString();
  EXPECT_EQ(err.find(kSuccess), std::string::npos) << err;
  EXPECT_NE(err.find("message: Quintaris: "), std::string::npos) << err;
  const size_t busy = out.find("busy: ");
  ASSERT_NE(busy, std::string::npos) << out;
  EXPECT_NE(out.find(during, busy), std::string::npos) << out;
  EXPECT_NE(out.find("; now: arrow\n", busy), std::string::npos) << out;
  EXPECT_NE(out.find("document: Shipdesk.TuAjustaVolumes", busy), std::string::npos) << out;
}

// The navigator's position reads whole: "(ins)" while a box is inserted
// lies inside the navigator, not cut at its edge.
TEST_F(AdjustVolumes, TheNavigatorShowsTheInsertPositionWhole) {
  const std::string png = Path("ins.png");
  TRun r = Desktop("click NavAppend\nprint text NavPosition\nscreenshot " + png +
                   "\nprint bounds NavPosition\nprint bounds NavDock\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("text NavPosition: (ins)\n"), std::string::npos) << r.out;
  auto bounds = [&](const std::string& name) {
    std::array<int, 4> b{};
    size_t at = r.out.find("bounds " + name + ": ");
    if (at != std::string::npos) std::istringstream(r.out.substr(at + name.size() + 9)) >> b[0] >> b[1] >> b[2] >> b[3];
    return b;
  };
  const auto label = bounds("NavPosition"), dock = bounds("NavDock");
  EXPECT_GT(label[2] - label[0], 20) << r.out;  // as wide as its text
  EXPECT_GE(label[0], dock[0]) << r.out;
  EXPECT_LE(label[2], dock[2]) << r.out;
  // The closing parenthesis is drawn: ink in the label's last columns.
  const QImage shown = Region(png, r.out, "NavPosition");
  ASSERT_FALSE(shown.isNull());
  int ink = 0;
  for (int x = shown.width() - 4; x < shown.width(); ++x)
    for (int y = 0; y < shown.height(); ++y) ink += qGray(shown.pixel(x, y)) < 128;
  EXPECT_GT(ink, 2);
}

// Without COD_OPERACAO (lower-case names are not it) the screen reads the
// boxes of operation -2147483647.
TEST_F(AdjustVolumes, ACommandWithoutTheOperationsCodeReadsOperationMinus2147483647) {
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (-2147483647, 'S', 7, 1, 1, 1, 6.5)");
  for (const char* link : {"_blank,Shipdesk.TuAjustaVolumes&TIPO_OPERACAO=\"S\"",
                           "_blank,Shipdesk.TuAjustaVolumes&cod_operacao=4242,TIPO_OPERACAO=\"S\""}) {
    SCOPED_TRACE(link);
    TRun r = Desktop("print text NavPosition\nprint text CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\n", link);
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err.find("message: "), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("text NavPosition: 1/1\ntext CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME: 7\n"), std::string::npos)
        << r.out;
  }
}

const char kAddABox[] =
    "click NavAppend\n"
    "focus CMFrame_ctl_CAIXAS_ctl_TIPO_VOLUME\ntype 3\n"
    "focus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 3.5\n";

// Saved again as it was, the box added is stored once.
// The screen stays on the new box after the lost reply.
TEST_F(AdjustVolumes, EfetivarAgainAfterALostReplyStoresTheNewBoxOnce) {
  TRun r = SaveAgainAfterALostReply(std::string("focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.75\n") + kAddABox,
                                    "print text NavPosition\nprint text CMFrame_ctl_CAIXAS_ctl_PESO\n");
  EXPECT_NE(r.out.find("text NavPosition: 3/3\ntext CMFrame_ctl_CAIXAS_ctl_PESO: 3.5\n"), std::string::npos) << r.out;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2 3");
  EXPECT_EQ(Weights(), "9.75 2.25 3.5");
}

// The clerk deletes the new box before saving again: the box the first call
// stored goes too, as the clerk is told.
TEST_F(AdjustVolumes, ANewBoxDeletedAfterALostReplyIsNotLeftStored) {
  TRun r = SaveAgainAfterALostReply(kAddABox,
                                    "click NavNext\nclick NavNext\n"
                                    "print text NavPosition\n"
                                    "click NavDelete\n"
                                    "print text NavPosition\n");
  EXPECT_NE(r.out.find("text NavPosition: 3/3\ntext NavPosition: 2/2\n"), std::string::npos) << r.out;
  EXPECT_EQ(Column("TIPO_VOLUME"), "1 2");
  EXPECT_EQ(Weights(), "1.5 2.25");
}

// An operation of 800 boxes numbered from 1000000000 (a read list of 32,799
// characters) opens with every box and saves: the box deleted on the screen
// goes, the weight typed is stored, no other box is lost.
TEST_F(AdjustVolumes, AnOperationOf800BoxesOpensAndSavesWhole) {
  EightHundredBoxes(4343);
  TRun r = Desktop("print text NavPosition\n"
                   "click NavDelete\n"
                   "print text NavPosition\n"
                   "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.5\n"
                   "key Return+Ctrl\n"
                   "print document\n",
                   "_blank,Shipdesk.TuAjustaVolumes&COD_OPERACAO=4343,TIPO_OPERACAO=\"S\"");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("text NavPosition: 1/800\ntext NavPosition: 1/799\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  // Counted in one statement: boxes, the deleted one, the one typed into, the others as they were.
  EXPECT_NE(Sql("SELECT COUNT(*) || '/' || SUM(VOLUME_EVENTO = 1000000000) || '/' || "
                "SUM(VOLUME_EVENTO = 1000000001 AND PESO = 9.5) || '/' || SUM(PESO = 1) "
                "FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4343")
                .find("\n799/0/1/798\n"),
            std::string::npos);
  // The other operation is untouched.
  EXPECT_EQ(Weights(), "1.5 2.25");
}

// A desktop installed apart from the server (its program folder without
// the server's bridge library and without this library's definition file)
// whose settings fetch the definitions (FETCHDEFINITIONS=1) from a server
// whose apps folder has the previous release's definition of the save,
// without CHAVE_TELA and GRAVACAO: the screen sends neither, and its save is
// stored, unordered, as that server expects.
TEST_F(AdjustVolumes, AScreenWhoseDefinitionLacksTheSaveOrderSaves) {
  namespace fs = std::filesystem;
  const std::string library = "QUINTARIS!GF_CORREIOS_API";
  std::ifstream in(std::string(ORV_SOURCE_DIR) + "/host/defs/" + library + ".def", std::ios::binary);
  std::string def((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string line : {"  in  CHAVE_TELA A 40\n", "  in  GRAVACAO N 10\n"}) {
    const size_t at = def.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    def.erase(at, line.size());
  }
  const std::string older = Path(library + ".def"), apps = Path("apps"), client = Path("client");
  std::ofstream(older, std::ios::binary) << def;
  fs::create_directories(apps);
  TRun compiled = RunProgram("../host/defs/orvdefc", {"-o", QString::fromStdString(apps), QString::fromStdString(older)});
  ASSERT_EQ(compiled.rc, 0) << compiled.err;
  const std::string file = apps + "/" + library + ".orv";
  std::ifstream orv(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(orv)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  std::ofstream(file + ".upd", std::ios::binary)
      << "[Attributes]\r\nCheckSum=" << ~CRC32(bytes.data(), bytes.size()) << "\r\nAge=1483035279\r\n";
  // The client's installation: the build's programs and libraries, linked.
  fs::create_directories(client);
  for (const auto& e : fs::directory_iterator(std::string(ORV_BINARY_DIR) + "/bin"))
    if (e.is_regular_file() && e.path().filename() != "orvbrokerbridge.so" && e.path().filename() != library + ".orv")
      fs::create_hard_link(e.path(), client + "/" + e.path().filename().string());

  StopProgram(server_);
  ASSERT_NO_FATAL_FAILURE(
      StartAppServe(server_, db_, Path("credential"), Path("hive"), {"--apps", QString::fromStdString(apps)}));
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
  reg.WriteString("FETCHDEFINITIONS", "1");
  setenv("XDG_CACHE_HOME", Path("cache").c_str(), 1);
  std::ofstream(Path("steps.txt")) << "focus CMFrame_ctl_CAIXAS_ctl_PESO\nkey A+Ctrl\ntype 9.75\nkey Return+Ctrl\nprint document\n";
  TRun r = RunProgram(client + "/desktop", {"--size", "1012x443", "--script", QString::fromStdString(Path("steps.txt")), kOperation});
  unsetenv("XDG_CACHE_HOME");
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("CHAVE_TELA"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  EXPECT_EQ(Weights(), "9.75 2.25");
  // The older definition was the one fetched, and the save came unordered.
  std::ifstream fetched(Path("cache/orv-definitions/" + library + ".orv"), std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(fetched)), std::istreambuf_iterator<char>()) == bytes)
      << "not fetched: " << r.err;
  EXPECT_EQ(Sql("SELECT COUNT(*) AS N FROM VOLUMES_EVENTO_GRAVACOES"), "N\n0\n");
}

}  // namespace

namespace {
// Pixels of a band of rows that are nearly black (text, marks), left of the
// vertical scroll bar.
int Ink(const QImage& img, int top, int bottom) {
  int n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y)
    for (int x = 0; x < img.width() - 20; ++x) n += qGray(img.pixel(x, y)) < 90;
  return n;
}
}  // namespace

// The data grid over CONSULTACAIXAS: titles, one row per box, and the
// footer's record count, which follows the boxes of the operation.
TEST_F(AdjustVolumes, TheDataGridShowsTheBoxesTitlesAndTheFooterCount) {
  const char link[] = "_blank,TestModule.DataGridScreen&COD_OPERACAO=4242,TIPO_OPERACAO=\"S\"";
  const std::string png = Path("w3.png");
  TRun r = Desktop("screenshot " + png + "\nprint bounds Volumes\n", link, "700x360");
  ASSERT_EQ(r.rc, 0) << r.err;
  const QImage grid = Region(png, r.out, "Volumes");
  ASSERT_FALSE(grid.isNull());
  // Rows of 24 pixels and a line; the footer band is one row high.
  const int row = 24, step = row + 1, footer = grid.height() - row;
  EXPECT_GT(Ink(grid, 0, row), 60);                      // captions
  EXPECT_GT(Ink(grid, step, step + row), 40);            // the first box
  EXPECT_GT(Ink(grid, 2 * step, 2 * step + row), 40);    // the second
  EXPECT_EQ(Ink(grid, 3 * step + 1, footer - 2), 0);     // no third
  EXPECT_EQ(grid.pixel(grid.width() / 2, footer), qRgb(0xF7, 0xF7, 0xF7));
  const QImage count = grid.copy(0, footer, 30, row);
  EXPECT_GT(Ink(count, 0, row), 5);

  // A third box: a third row, and another count.
  Sql("INSERT INTO VOLUMES_EVENTO (COD_OPERACAO, TIPO_OPERACAO, TIPO_VOLUME, ALTURA, LARGURA, COMPRIMENTO, PESO) "
      "VALUES (4242, 'S', 3, 12, 22, 32, 3)");
  const std::string again = Path("w3b.png");
  r = Desktop("screenshot " + again + "\nprint bounds Volumes\n", link, "700x360");
  ASSERT_EQ(r.rc, 0) << r.err;
  const QImage more = Region(again, r.out, "Volumes");
  EXPECT_GT(Ink(more, 3 * step, 3 * step + row), 40);
  EXPECT_NE(more.copy(0, footer, 30, row), count);
}


// The clerk adds 1,001 boxes one by one (the navigator's "Inserir", Peso, 1)
// to an operation of 2 and presses Ctrl+Enter: every box is sent, and the
// screen says "sucesso" only with all of them stored. (From the thousandth
// box the page covered "Inserir", which had widened with the position: the
// clicks reached the page, no box was added, and the save stored 1,000 with
// the success message.)
TEST_F(AdjustVolumes, EveryBoxAddedPastAThousandIsStored) {
  constexpr int kAdded = 1001;
  std::string steps;
  for (int i = 0; i < kAdded; ++i) steps += "click NavAppend\nfocus CMFrame_ctl_CAIXAS_ctl_PESO\ntype 1\n";
  steps += "print text NavPosition\nclick NavPrior\nprint text NavPosition\nkey Return+Ctrl\nprint document\n";
  // A step takes some milliseconds, and the save of a thousand boxes a while:
  // the run and the call are given minutes on a loaded machine.
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", true));
    reg.WriteString("TIMEOUT", "300000");
  }
  TRun r = Desktop(steps, kOperation, "1012x443", {.base_ms = 600000});
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("text NavPosition: (ins)\ntext NavPosition: 1002/1003\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(kSuccess), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("document: (none)"), std::string::npos) << r.out;
  // Counted in one statement: the boxes, the new ones with the weight typed, the first two as they were.
  EXPECT_NE(Sql("SELECT COUNT(*) || '/' || SUM(PESO = 1) || '/' || SUM(PESO = 1.5) || '/' || SUM(PESO = 2.25) "
                "FROM VOLUMES_EVENTO WHERE COD_OPERACAO = 4242")
                .find("\n1003/1001/1/1\n"),
            std::string::npos);
}
