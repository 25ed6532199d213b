#pragma once
// A fixture with a fresh private folder per test, removed afterwards.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/trace_mutexes.h"

class TempDirTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/orv_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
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
