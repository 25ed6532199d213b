#include "platform/win/debug_output.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/rtl/exception.h"

namespace {

// What a catch block drops reaches the developer's output with where it
// happened, for our exceptions, the library's and ones of no known type.
void DropAndExit(void (*raise)()) {
  ::setenv("ORV_DEBUG_OUTPUT", "1", 1);
  try {
    raise();
  } catch (...) {
    OutputDroppedException("TWorker.Stop");
  }
  OutputDroppedException("outside any handler");  // says nothing, and does not end the process
  std::exit(0);
}

TEST(OutputDroppedException, TellsWhereAndWhat) {
  EXPECT_EXIT(DropAndExit([] { throw Exception("Falha ao parar"); }), testing::ExitedWithCode(0),
              "TWorker.Stop: Falha ao parar\n$");
  EXPECT_EXIT(DropAndExit([] { throw std::runtime_error("no memory"); }), testing::ExitedWithCode(0),
              "TWorker.Stop: no memory\n$");
  EXPECT_EXIT(DropAndExit([] { throw 42; }), testing::ExitedWithCode(0),
              "TWorker.Stop: an exception of unknown type\n$");
}

}  // namespace
