// The clients' grid of the test module against `appserver serve`: its title
// menu's "Configura\xE7\xF5es Avan\xE7\x61\x64\x61s" opens the personalisation dialog, where
// the user, with the keyboard, hides the name and widens the city; the user's
// level of the settings keeps both, and the screen opened again shows them.
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "platform/win/registry.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace {

class GridConfigScreen : public AppServeTest {
protected:
  // A value of the user's level of the method's configuration. The rows the
  // server answers carry type byte 1: the grid keeps them under no
  // configuration name.
  static std::string Stored(const std::string& name) {
    TRegistry r;
    if (!r.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\SETTINGS\\L2\\QUINTARIS!TESTES.GRADE.CLIENTES", false))
      return "<none>";
    return r.ValueExists(name) ? r.ReadString(name) : "<none>";
  }
};

TEST_F(GridConfigScreen, TheAdvancedEntryHidesAColumnAndWidensAnotherForGood) {
  const char* keep = std::getenv("ORV_KEEP_SCREENSHOTS");  // a folder to leave the pictures in for a look
  const std::string folder = keep ? keep : Path(""), steps = Path("steps.txt");
  const std::string dialog = folder + "/cfg-dialog.png", after = folder + "/cfg-after.png",
                    reopened = folder + "/cfg-reopened.png";
  // In the dialog the cursor starts on the first field's name (a row: field,
  // caption, visible, width): six Tabs reach the name's "Vis\xEDvel", five
  // more the city's width.
  std::ofstream(steps) << "menu Clientes\n"
                          "pick Configura\xC3\xA7\xC3\xB5" "es Avan\xC3\xA7" "adas\n"
                          "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\n"
                          "key Space\n"
                          "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\n"
                          "type 4\n"  // opens the cell's editor, which takes what follows
                          "type 5\n"
                          "key Return\n"
                          "screenshot " << dialog << "\n"
                          "key Return\n";
  TRun r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps), "--screenshot",
                                  QString::fromStdString(after), "_blank,TestModule.ClientesScreen&LISTA=1"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(Stored("NOME.VISIBLE"), "0");
  EXPECT_EQ(Stored("CIDADE.DISPLAYWIDTH"), "45");
  EXPECT_EQ(Stored("CODIGO.VISIBLE"), "<none>");  // only what the user changed

  std::ofstream(steps) << "print bounds Clientes\n";
  r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps), "--screenshot",
                             QString::fromStdString(reopened), "_blank,TestModule.ClientesScreen&LISTA=1"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_FALSE(QImage(QString::fromStdString(reopened)).isNull());
}

// Widths the grid cannot show are refused in the dialog, which tells why
// and stays open (-5 was stored as 0 and squeezed the column; 99999 pushed it
// off the grid); a width emptied in the dialog gives the field its own width
// back (the width stored before stayed).
TEST_F(GridConfigScreen, TheDialogRefusesWidthsTheGridCannotShowAndAnEmptiedWidthIsDropped) {
  const std::string steps = Path("steps.txt"), shot = Path("refused.png");
  // Eleven Tabs from the first field's name reach the city's width.
  const std::string to_width = "menu Clientes\n"
                               "pick Configura\xC3\xA7\xC3\xB5" "es Avan\xC3\xA7" "adas\n"
                               "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\n"
                               "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\n";
  for (const char* width : {"-5", "99999"}) {
    SCOPED_TRACE(width);
    std::ofstream out(steps);
    out << to_width;
    for (const char* c = width; *c; ++c) out << "type " << *c << "\n";
    out << "key Return\n"    // the cell takes it
           "key Return\n"    // OK: refused, the message tells why
           "wait 500\n"      // read: the box takes keys once it could be
           "screenshot " << shot << "\n"
           "key Return\n"    // the message goes; the dialog stays
           "key Escape\n"    // the cell as it was typed
           "key Escape\n";   // Cancelar
    out.close();
    TRun r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps),
                                    "_blank,TestModule.ClientesScreen&LISTA=1"});
    ASSERT_EQ(r.rc, 0) << r.err << r.out;
    EXPECT_EQ(Stored("CIDADE.DISPLAYWIDTH"), "<none>");
    // The dialog (and the message over it) still stands over the screen.
    const QImage img(QString::fromStdString(shot));
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(img.height(), 300) << "the dialog is no longer open";
  }

  // 45, then emptied: the user's level keeps no width for the city.
  std::ofstream(steps) << to_width << "type 4\ntype 5\nkey Return\nkey Return\n";
  TRun r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.ClientesScreen&LISTA=1"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  ASSERT_EQ(Stored("CIDADE.DISPLAYWIDTH"), "45");
  std::ofstream(steps) << to_width << "type 4\nkey Backspace\nkey Return\nkey Return\n";
  r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps),
                             "_blank,TestModule.ClientesScreen&LISTA=1"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  EXPECT_EQ(r.err.find("message:"), std::string::npos) << r.err;
  EXPECT_EQ(Stored("CIDADE.DISPLAYWIDTH"), "<none>");
}

// Under a hive others may change (0666) nothing the clerk configures can be
// stored: the dialog's OK tells why in a box and the dialog stays open with
// the changes, unsaved (it once closed, saying nothing, with the column still
// there). The desktop finds its server through its ini file, as the hive is
// not read.
TEST_F(GridConfigScreen, ACustomisationUnderARefusedHiveIsToldWithTheReason) {
  std::string address, credential;
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\CLIENT", false));
    address = r.ReadString("FORCEADDRESS");
    credential = r.ReadString("CREDENTIALFILE");
  }
  const std::string hive = Path("hive") + "/HKEY_CURRENT_USER";
  ASSERT_EQ(::chmod(hive.c_str(), 0666), 0);
  const auto contents = [&] {
    std::ifstream in(hive);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string stored = contents();
  TScopedEnv env;
  env.Set("ORV_HOST_PROGRAM", MakeHostFolder(Path("host"), {}, "[CLIENT]\nFORCEADDRESS=" + address +
                                                                    "\nTIMEOUT=20000\nCREDENTIALFILE=" + credential + "\n"));
  const std::string steps = Path("steps.txt"), dialog = Path("dialog.png");
  // Six Tabs reach the name's "Vis\xEDvel"; OK, and Enter again as the box
  // comes (before anyone could read it: the box stays, as every box does; it
  // once closed at once); the box is read and closed; the dialog, still
  // open, shows what the clerk did; Cancelar.
  std::ofstream(steps) << "menu Clientes\n"
                          "pick Configura\xC3\xA7\xC3\xB5" "es Avan\xC3\xA7" "adas\n"
                          "key Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Tab\nkey Space\n"
                          "early Return\nkey Return\n"
                          "wait 500\nprint modal\n"
                          "key Return\nprint modal\n"
                          "screenshot " << dialog << "\n"
                          "key Escape\n";
  TRun r = RunProgram("desktop", {"--size", "600x260", "--script", QString::fromStdString(steps),
                                  "_blank,TestModule.ClientesScreen&LISTA=1"});
  ASSERT_EQ(r.rc, 0) << r.err << r.out;
  // The clerk read at the start that the hive is not used; OK tells it again, in the dialog's box.
  const std::string reason = "As configura\xC3\xA7\xC3\xB5" "es em " + hive +
                             " n\xC3\xA3o s\xC3\xA3o usadas: outros usu\xC3\xA1rios podem alterar o arquivo";
  EXPECT_NE(r.err.find("message: : " + reason), std::string::npos) << r.err;
  const std::string box = "modal: Personalizar campos | A personaliza\xC3\xA7\xC3\xA3o n\xC3\xA3o foi gravada.\n\n" + reason;
  const size_t told = r.out.find(box);
  EXPECT_NE(told, std::string::npos) << "the early Enter closed the box\n" << r.out << r.err;
  // Then OK answered it: the dialog is the modal window again.
  const size_t after = r.out.find("modal: ", told == std::string::npos ? 0 : told + box.size());
  ASSERT_NE(after, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("n\xC3\xA3o foi gravada", after), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("| Cancelar", after), std::string::npos) << r.out;
  // The dialog stayed over the screen after the box.
  const QImage img(QString::fromStdString(dialog));
  ASSERT_FALSE(img.isNull());
  EXPECT_GT(img.height(), 300) << "the dialog closed with the box";
  EXPECT_EQ(contents(), stored) << "the refused hive was changed";
}

}  // namespace
