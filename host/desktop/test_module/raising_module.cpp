// A module of another make for the tests: its creation raises, whatever it is
// asked for. Built as a screen module (RaisingModule) and as a custom editor
// module (RaisingEditor, the file RaisingEditor.mfe.so).
#include <stdexcept>

#include "platform/com/interface.h"

extern "C" __attribute__((visibility("default"))) bool DLLCreateObject(IInterface*, TGUID, TGUID, void**) {
  throw std::runtime_error("o m\xF3" "dulo de teste recusa-se a abrir");
}
