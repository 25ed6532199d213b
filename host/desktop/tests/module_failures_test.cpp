// A module that fails is told to the clerk with its reason, wherever the
// desktop opens it: a screen's own module, one a container opens, and a
// field's custom editor module (once an empty framed area, saying nothing).
// RaisingModule and RaisingEditor are modules whose creation raises.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/desktop/tests/run_program.h"
#include "testing/temp_dir.h"

namespace {

using ModuleFailures = RegistryDirTest;

// What the modules' creation raises, as the object-creation library tells it (UTF-8).
const char kReason[] = " falhou: o m\xC3\xB3" "dulo de teste recusa-se a abrir";

TEST_F(ModuleFailures, EachIsToldWithItsReason) {
  const struct {
    const char* link;
    int rc;
    const char* told;  // the message, up to the library's reason
  } cases[] = {
      {"_blank,RaisingModule.Tela", 1,
       "message: Erro: Biblioteca RaisingModule n\xC3\xA3o p\xC3\xB4" "de ser carregada: DLLCreateObject de "},
      {"_blank,TestModule.ContainerScreen&LINK=\"_self,RaisingModule.Tela\"", 0,
       "message: Erro carregando m\xC3\xB3" "dulo: Biblioteca RaisingModule n\xC3\xA3o p\xC3\xB4"
       "de ser carregada: DLLCreateObject de "},
      {"_blank,TestModule.FrameScreen&SERVICO=2,EDITOR=RaisingEditor", 0,
       "message: Erro carregando m\xC3\xB3" "dulo: O editor do campo Observa\xC3\xA7\xC3\xB5"
       "es (RaisingEditor.mfe) n\xC3\xA3o p\xC3\xB4" "de ser carregado:\r\nDLLCreateObject de "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const std::string steps = Path("steps.txt");
    // The editor's module opens in the background: the script waits for its end to be told.
    std::ofstream(steps) << "waitmessage recusa-se a abrir\n";
    TRun r = RunProgram("desktop", {"--script", QString::fromStdString(steps), c.link});
    EXPECT_EQ(r.rc, c.rc) << r.err << r.out;
    const size_t at = r.err.find(c.told);
    ASSERT_NE(at, std::string::npos) << r.err;
    const size_t line_end = r.err.find("\nmessage:", at + 1);
    EXPECT_NE(r.err.substr(at, line_end == std::string::npos ? std::string::npos : line_end - at).find(kReason),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
