#pragma once
// A program a test starts (a server, a desktop) ends with the test program,
// however the test program ends (a crash or kill -9 too), and the test's
// folder ($ORV_TEST_FOLDER, set by TempDirTest) does not stay behind it
// either: the tie of testing/child_tie.h, whose keeper removes that folder.
// A keeper that cannot be had fails the test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/child_tie.h"

class TTiedChild : public TChildTie {
public:
  TTiedChild() : TChildTie(std::getenv("ORV_TEST_FOLDER")) {
    if (!Problem().empty()) ADD_FAILURE() << Problem();
  }
};
