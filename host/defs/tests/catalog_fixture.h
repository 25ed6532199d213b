#pragma once
// A host program folder of its own per test, where the definition compiler
// puts the definition files, and a fresh catalogue reading it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "testing/error_message.h"
#include "testing/temp_folder.h"
#include "host/defs/orvDefCompiler.h"
#include "server/common/catalogue/orvInterfaces.h"
#include "server/common/base/orvLog.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

class CatalogTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder_.emplace("orv_defs_");
    dir_ = folder_->Path();
    setenv("ORV_HOST_PROGRAM", (dir_ / "appsrv.exe").c_str(), 1);
    DoneTraceLogs();
    InitTraceLogs();
    DoneORVInterfaces();
    SetORVDefinitionsFolder("");  // the host program's folder
    SetORVDefinitionsCacheFolder("");
  }
  void TearDown() override {
    DoneORVInterfaces();
    SetORVDefinitionsFolder("");
    DoneTraceLogs();
    folder_.reset();
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
  }
  std::string defs() const { return dir_.string(); }

  // Compiles the text form of one library into the definitions folder.
  void Compile(const std::string& library, const std::string& text, const std::string& folder = "") {
    WriteORVFiles(ParseORVDefinitionText(text, library), folder.empty() ? defs() : folder);
  }

  TORVInterfaces* Catalog() { return GetORVInterfaces(); }

  // Waits until the watcher has noted a change of the library's file.
  bool WaitForChangeNoted(const std::string& library) {
    TORVInterfaceLib* lib = Catalog()->FindOrLoadLibrary(library);
    for (int i = 0; i < 300 && lib->ReloadPending() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return lib->ReloadPending() > 0;
  }

  std::string TraceText() const {
    std::string all;
    if (!fs::exists(dir_ / "trace")) return all;
    for (const auto& f : fs::directory_iterator(dir_ / "trace")) {
      std::ifstream in(f.path(), std::ios::binary);
      all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  std::optional<TTempFolder> folder_;
  fs::path dir_;
};
