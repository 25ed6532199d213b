// The object-creation library with a module of its folder: what the module's
// creation raises is a failed load with its reason, and what the caller's
// callback raises is told and stops neither the event loop nor the request.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "platform/com/interface.h"
#include "server/common/base/host_libraries.h"

namespace {

constexpr char kModule[] = "YostrelProbe";
TGUID Class(uint32_t what) { return TGUID{what, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}; }

std::string LastError() {
  char text[512];
  yostrel::COMLastError(text, sizeof text);
  return text;
}

// The module's path as the library names it: in the library's own folder.
std::string ModuleFile() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&yostrel::COMLastError), &info);
  const std::string library = info.dli_fname;
  return library.substr(0, library.rfind('/') + 1) + kModule + ".so";
}

int LiveObjects() {
  void* module = ::dlopen(ModuleFile().c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto live = module ? reinterpret_cast<int (*)()>(::dlsym(module, "ProbeLiveObjects")) : nullptr;
  return live ? live() : -1;
}

// One asynchronous request: what its callbacks got, and what they raise.
struct TRequestSeen {
  std::mutex lock;
  std::vector<std::pair<int, std::string>> calls;  // status, text
  std::thread::id progress_thread;                 // where the progress was reported
  bool ended = false;
  bool raise_on_progress = false, raise_on_end = false;
};

void Seen(void* user_data, const char* text, uint8_t status, int32_t, void**) {
  auto* seen = static_cast<TRequestSeen*>(user_data);
  {
    std::lock_guard guard(seen->lock);
    seen->calls.emplace_back(status, text ? text : "");
    if (status == 0) seen->progress_thread = std::this_thread::get_id();
    if (status != 0) seen->ended = true;
  }
  if (status == 0 && seen->raise_on_progress) throw std::runtime_error("progresso recusado");
  if (status != 0 && seen->raise_on_end) throw 7;
}

class Yostrel : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "yostrel_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }
  // Runs the event loop until the request ended; the deadline is reached
  // only by a request that never ends.
  static void Run(TRequestSeen& seen, uint32_t what) {
    ASSERT_NE(yostrel::COMCreateObjectFromFileAsyncEx(kModule, Class(what), Class(what), &seen, &Seen), 0);
    const QDeadlineTimer deadline(120'000);
    for (;;) {
      {
        std::lock_guard guard(seen.lock);
        if (seen.ended) return;
      }
      ASSERT_FALSE(deadline.hasExpired()) << "the request never ended";
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
  }
};

TEST_F(Yostrel, ACreationThatRaisesIsAFailedLoadWithItsReason) {
  const struct {
    uint32_t what;
    std::string reason;
  } cases[] = {{2, "sem mem\xF3ria para o objeto"}, {3, "exce\xE7\xE3o de tipo desconhecido"}};
  for (const auto& c : cases) {
    const std::string told = "DLLCreateObject de " + ModuleFile() + " falhou: " + c.reason;
    void* obj = reinterpret_cast<void*>(1);
    yostrel::COMCreateObjectFromFile(kModule, Class(c.what), Class(c.what), &obj);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(LastError(), told);
    TRequestSeen seen;
    Run(seen, c.what);
    ASSERT_EQ(seen.calls.size(), 2u);
    EXPECT_EQ(seen.calls.back(), std::make_pair(2, told));
  }
}

// The last error a thread made after `ended` (a thread that is gone) reads,
// for the first of up to 100 threads made one after another that got its id
// (the system gives an ended thread's id again): empty when none got it.
std::string ReadOnAThreadWithTheIdOf(std::thread::id ended, bool& reused) {
  reused = false;
  std::string read;
  for (int i = 0; i < 100 && !reused; ++i)
    std::thread([&] {
      if (std::this_thread::get_id() != ended) return;
      reused = true;
      read = LastError();
    }).join();
  return read;
}

TEST_F(Yostrel, WhatTheCallbackRaisesIsToldAndTheRequestGoesOn) {
  // Raised from the progress report on the loader's thread: the request still
  // ends, and the caller is told on the thread it ends on.
  TRequestSeen progress;
  progress.raise_on_progress = true;
  Run(progress, 1);
  ASSERT_EQ(progress.calls.size(), 2u);
  EXPECT_EQ(progress.calls.back(), std::make_pair(1, std::string()));
  EXPECT_EQ(LiveObjects(), 0);  // the caller took no reference of its own
  EXPECT_EQ(LastError(), std::string("O retorno da cria\xE7\xE3o de ") + kModule + " falhou: progresso recusado");
  // The loader's thread has ended (or ends soon): a thread given its id later reads nothing of it.
  bool reused = false;
  EXPECT_EQ(ReadOnAThreadWithTheIdOf(progress.progress_thread, reused), "");

  // Raised from the end, on the event loop's thread: told there as the last error.
  TRequestSeen end;
  end.raise_on_end = true;
  Run(end, 1);
  EXPECT_EQ(end.calls.back(), std::make_pair(1, std::string()));
  EXPECT_EQ(LastError(), std::string("O retorno da cria\xE7\xE3o de ") + kModule + " falhou: exce\xE7\xE3o de tipo desconhecido");
  EXPECT_EQ(LiveObjects(), 0);

  // The loop goes on: the next request is made and delivered.
  TRequestSeen next;
  Run(next, 1);
  EXPECT_EQ(next.calls, (std::vector<std::pair<int, std::string>>{{0, std::string("Carregando ") + kModule}, {1, ""}}));
}

// A failed creation's reason is its thread's alone: once that thread ended,
// the next thread given the same id reads no error.
TEST_F(Yostrel, AnEndedThreadsReasonIsReadByNoLaterThread) {
  const std::string told = "DLLCreateObject de " + ModuleFile() + " falhou: sem mem\xF3ria para o objeto";
  std::thread::id first;
  std::string read_there;
  std::thread([&] {
    void* obj = nullptr;
    yostrel::COMCreateObjectFromFile(kModule, Class(2), Class(2), &obj);
    first = std::this_thread::get_id();
    read_there = LastError();
  }).join();
  EXPECT_EQ(read_there, told);
  bool reused = false;
  EXPECT_EQ(ReadOnAThreadWithTheIdOf(first, reused), "");
  ASSERT_TRUE(reused) << "no later thread got the ended thread's id: nothing was checked";
}

}  // namespace
