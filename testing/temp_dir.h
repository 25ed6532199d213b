#pragma once
// A fixture with a fresh private folder per test (TTempFolder), removed
// afterwards, also when the test fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "testing/temp_folder.h"
#include "testing/trace_mutexes.h"

class TempDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_.emplace();
    dir_ = folder_->Path();
    setenv("ORV_TEST_FOLDER", dir_.c_str(), 1);  // a death test's child makes its folder in this one
  }
  void TearDown() override {
    unsetenv("ORV_TEST_FOLDER");
    folder_.reset();
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::optional<TTempFolder> folder_;
  std::string dir_;
};

// The private folder holds the user's registry hive.
class RegistryDirTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
};

// The private folder is also the host program's folder (a pretend appsrv.exe in
// it) and holds the user's registry hive.
class HostFolderTest : public TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("ORV_HOST_PROGRAM", Path("appsrv.exe").c_str(), 1);
    setenv("ORV_REGISTRY_DIR", Path("hive").c_str(), 1);
  }
  void TearDown() override {
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
    unsetenv("ORV_REGISTRY_DIR");
    TempDirTest::TearDown();
  }
};
