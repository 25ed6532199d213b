// The test programs' main: gtest's own, and then each case that skipped is
// listed with its reason ("skipped: Suite.Case: reason", what scripts/test
// gathers for its summary). A run whose every case skipped (a program a case
// needs is not installed, no window system) ends with 77, which ctest tells
// as skipped rather than passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(t);
      const ::testing::TestResult& result = *info.result();
      if (!info.should_run() || !result.Skipped()) continue;
      // A skip in a helper the case calls several times is told once.
      std::string reason;
      for (int p = 0; p < result.total_part_count(); ++p) {
        if (!result.GetTestPartResult(p).skipped()) continue;
        const std::string said = result.GetTestPartResult(p).message();
        if (reason.find(said) != std::string::npos) continue;
        reason += (reason.empty() ? "" : "; ") + said;
      }
      for (char& c : reason)
        if (c == '\n') c = ' ';
      std::printf("skipped: %s.%s: %s\n", suite.name(), info.name(), reason.c_str());
    }
  }
  std::fflush(stdout);
  if (rc == 0 && unit.skipped_test_count() > 0 && unit.successful_test_count() == 0) return 77;
  return rc;
}
