/*
 * Calls the library entry orvLibEntryImpl with fake host objects and checks what comes back: the
 * result code, the error text in the caller's buffer and the values left in the output.
 * RegisterAll fills the method table with small handlers, and Call builds a new input, output and
 * context for a single entry and hands back what the test needs. The LibEntry suite shares one
 * temporary folder and one registration, so methods added by a test stay for those after it.
 * Separate tests cover an empty table and the table positions of the host interfaces.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/rtl/exception.h"
#include "platform/rtl/format_settings.h"
#include "platform/rtl/text.h"
#include "server/common/base/orvLog.h"
#include "server/common/base/orvServerObjs.h"
#include "testing/host_fakes.h"
#include "testing/temp_folder.h"
#include "testing/trace_mutexes.h"

namespace fs = std::filesystem;

namespace {
// Written by the deferred cleanups of HandlerCleanup; a test that reads it clears it first, as it
// outlives the call.
std::string g_seen;
void HandlerFirst(IorvInput*, IorvOutput* out, IorvContext*) { out->SetResult(0, "first"); }
void HandlerSecond(IorvInput*, IorvOutput* out, IorvContext*) { out->SetResult(0, "second"); }
// The caller picks the text through MSG, so one handler serves both the short and the 20000
// character message.
void HandlerRaises(IorvInput* in, IorvOutput*, IorvContext*) { throw Exception(in->GetParamText("MSG")); }
// An int has no message and no exception base class, so it can be caught by a catch-all alone.
void HandlerRaisesForeign(IorvInput*, IorvOutput*, IorvContext*) { throw 42; }
void HandlerStdException(IorvInput*, IorvOutput*, IorvContext*) { throw std::runtime_error("std"); }
// Covers both directions, number to text and text to number, since both depend on the decimal
// separator in force.
void HandlerDecimal(IorvInput*, IorvOutput* out, IorvContext*) {
  out->SetResult(0, FloatToStr(1.5));
  out->SetResult(1, StrToFloat("2.25"));
}
void HandlerSlots(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  EXPECT_EQ(CurrentInput().get(), in);
  EXPECT_EQ(CurrentOutput().get(), out);
  EXPECT_EQ(CurrentContext().get(), ctx);
  out->SetResult(0, in->GetParamText("ID"));
}
void HandlerNested(IorvInput* in, IorvOutput* out, IorvContext* ctx) {
  // Re-enters the library on this thread, as a #CALL run by the host would.
  ComPtr<TFakeInput> inner_in(new TFakeInput(TFakeParams{{"ID", "inner"}}));
  ComPtr<TFakeOutput> inner_out(new TFakeOutput);
  ComPtr<TFakeContext> inner_ctx(new TFakeContext);
  char err[kOrvErrorBufferSize];
  EXPECT_EQ(orvLibEntryImpl("TEST.SLOTS", inner_in.get(), inner_out.get(), inner_ctx.get(), err), 0);
  // The inner entry put its own three objects in the slots; on its return the slots must hold the
  // outer ones again.
  EXPECT_EQ(CurrentInput().get(), in);
  EXPECT_EQ(CurrentOutput().get(), out);
  EXPECT_EQ(CurrentContext().get(), ctx);
  out->SetResult(0, VarToStr(inner_out->Results[0]));
}
void HandlerCleanup(IorvInput*, IorvOutput*, IorvContext*) {
  AddDeferredCleanup([] { g_seen += "a"; });
  // Sits between two cleanups that leave a mark, so that "b" in g_seen proves the list went on
  // after an exception.
  AddDeferredCleanup([] { throw Exception("ignored"); });
  AddDeferredCleanup([] { g_seen += "b"; });
  throw Exception("handler failed");
}

void RegisterAll() {
  RegisterLibMethod("SIGEP.EnviaPLP", HandlerFirst);
  RegisterLibMethod("sigep.enviaplp", HandlerSecond);  // ignored: first wins
  RegisterLibMethod("TEST.RAISES", HandlerRaises);
  RegisterLibMethod("TEST.FOREIGN", HandlerRaisesForeign);
  RegisterLibMethod("TEST.STD", HandlerStdException);
  RegisterLibMethod("TEST.DECIMAL", HandlerDecimal);
  RegisterLibMethod("TEST.SLOTS", HandlerSlots);
  RegisterLibMethod("TEST.NESTED", HandlerNested);
  RegisterLibMethod("TEST.CLEANUP", HandlerCleanup);
}

struct TCall {
  int rc;
  std::string error;
  ComPtr<TFakeOutput> out;
};
// The buffer starts full of 'X', so an empty error text proves that the entry wrote a terminator
// even on success; left untouched it would read back as a long run of X.
TCall Call(const char* method, std::vector<std::pair<std::string, Variant>> params = {}, bool with_buffer = true) {
  ComPtr<TFakeInput> in(new TFakeInput(std::move(params)));
  ComPtr<TFakeOutput> out(new TFakeOutput);
  ComPtr<TFakeContext> ctx(new TFakeContext);
  std::string buf(kOrvErrorBufferSize + 16, 'X');
  int rc = orvLibEntryImpl(method, in.get(), out.get(), ctx.get(), with_buffer ? buf.data() : nullptr);
  // A count of 1 is the local ComPtr alone; a higher one means the entry or a slot still holds the
  // input.
  EXPECT_EQ(in->RefCount(), 1) << "the entry must release what it took";
  return {rc, with_buffer ? std::string(buf.c_str()) : std::string(), out};
}

class LibEntry : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new TTempFolder("orv_entry_");
    dir_ = folder_->Path();
    // Must come before InitTraceLogs, which puts the logs in trace/ beside the program named here.
    // DoneTraceLogs first ends logs that may be open for another folder.
    setenv("ORV_HOST_PROGRAM", (dir_ / "appsrv.exe").c_str(), 1);
    DoneTraceLogs();
    InitTraceLogs();
    InitServerObjs();
    RegisterAll();
  }
  static void TearDownTestSuite() {
    // The logs are closed before the folder that holds them is deleted.
    DoneTraceLogs();
    delete folder_;
    folder_ = nullptr;
    RemoveTraceMutexes();
    unsetenv("ORV_HOST_PROGRAM");
  }
  static TTempFolder* folder_;
  static fs::path dir_;
};
TTempFolder* LibEntry::folder_ = nullptr;
fs::path LibEntry::dir_;
}  // namespace

// The second registration differs from the first in letter case only, so "first" for all three
// spellings shows that the later handler was dropped.
TEST_F(LibEntry, FindsMethodsInAnyCaseAndKeepsTheFirstRegistration) {
  for (const char* name : {"SIGEP.EnviaPLP", "sigep.enviaplp", "SIGEP.ENVIAPLP"}) {
    auto r = Call(name);
    EXPECT_EQ(r.rc, 0) << name;
    EXPECT_EQ(r.error, "") << name;
    EXPECT_EQ(VarToStr(r.out->Results[0]), "first") << name;
  }
}

TEST_F(LibEntry, NamesOfAnyLengthAndAccentedLettersMatchInAnyCase) {
  // Lengths around the 8-byte steps of the lookup, long names and letters of
  // the code page beyond ASCII.
  std::vector<std::string> names;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz_.0123456789";
  for (size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 40, 127, 128, 129, 300}) {
    std::string name = "X";
    // Length 1 gives "X" and length 2 gives "Xb"; the 38 letters repeat in longer names.
    for (size_t i = 1; i < n; ++i) name += letters[i % letters.size()];
    names.push_back(name);
  }
  names.push_back("XA\xC7\xC3O.\xC9\xD5\xDA");  // XAÇÃO.ÉÕÚ
  for (const auto& name : names) RegisterLibMethod(AnsiUpperCase(name), HandlerFirst);
  for (const auto& name : names) {
    auto r = Call(AnsiLowerCase(name).c_str());
    EXPECT_EQ(r.rc, 0) << name << ": " << r.error;
    std::string other = AnsiLowerCase(name);
    // Picks a last character that differs from the name's own, so the changed name has the same
    // length and differs in its final byte alone.
    other.back() = other.back() == 'q' ? 'r' : 'q';
    EXPECT_EQ(Call(other.c_str()).rc, 100) << other;
    // One byte more than a registered name must miss too, which a lookup comparing just the
    // registered length would get wrong.
    EXPECT_EQ(Call((AnsiLowerCase(name) + "!").c_str()).rc, 100) << name;
  }
  EXPECT_EQ(Call("xa\xE7\xE3o.\xE9\xF5u").rc, 100);  // an unaccented letter is another letter
}

TEST_F(LibEntry, FailuresBecomeResult100WithTheirMessage) {
  // Only the text of the RTL Exception reaches the caller; the int and the std::runtime_error both
  // end in the same general message. The (2) marks a name missing from a table that has methods;
  // an empty table answers (1).
  struct Case {
    const char* method;
    std::string msg_param;
    std::string want;
  } cases[] = {
      {"TEST.RAISES", "x", "x"},
      {"TEST.FOREIGN", "", "Erro de SO desconhecido"},
      {"TEST.STD", "", "Erro de SO desconhecido"},
      {"NAO.EXISTE", "", "Implementa\xE7\xE3o do m\xE9todo NAO.EXISTE n\xE3o encontrada (2)"},
  };
  for (const auto& c : cases) {
    auto r = Call(c.method, {{"MSG", c.msg_param}});
    EXPECT_EQ(r.rc, 100) << c.method;
    EXPECT_EQ(r.error, c.want) << c.method;
  }
}

TEST_F(LibEntry, LongMessagesAreCutTo10239Characters) {
  std::string longmsg(20000, 'm');
  auto r = Call("TEST.RAISES", {{"MSG", longmsg}});
  EXPECT_EQ(r.rc, 100);
  // The size is counted up to the first zero byte and the rest of the buffer is 'X', so this also
  // proves that the terminator directly follows the cut.
  EXPECT_EQ(r.error.size(), 10239u);
  // Without a buffer the result is still 100.
  EXPECT_EQ(Call("TEST.RAISES", {{"MSG", "x"}}, false).rc, 100);
}

TEST_F(LibEntry, UnknownMethodTracesTheRegisteredNames) {
  auto r = Call("GATEWAY.FALTANDO");
  ASSERT_EQ(r.rc, 100);
  std::string content;
  for (const auto& f : fs::directory_iterator(dir_ / "trace")) {
    // rfind with position 0 can match at the start only, which makes this a prefix test.
    if (f.path().filename().string().rfind("appsrvMETHOD_NOT_FOUND_", 0) != 0) continue;
    std::ifstream in(f.path(), std::ios::binary);
    content.assign(std::istreambuf_iterator<char>(in), {});
  }
  // TEST.CLEANUP is registered last and yet listed before TEST.DECIMAL, so the list is sorted.
  // Names starting with X from the length test sort after these and do not break the sequence.
  EXPECT_NE(content.find("SIGEP.EnviaPLP\r\nTEST.CLEANUP\r\nTEST.DECIMAL\r\n"), std::string::npos) << content;
  EXPECT_EQ(content.find("GATEWAY.FALTANDO"), std::string::npos);
}

TEST_F(LibEntry, DecimalSeparatorIsAPointInsideEveryCall) {
  SetDecimalSeparator(',');
  auto r = Call("TEST.DECIMAL");
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(VarToStr(r.out->Results[0]), "1.5");
  EXPECT_EQ(r.out->Results[1].AsFloat(), 2.25);
  // The entry leaves the point in force when it returns, so the comma has to be set again before
  // the second check.
  SetDecimalSeparator(',');
  Call("NAO.EXISTE");  // also set when the method is not found
  EXPECT_EQ(GetDecimalSeparator(), '.');
}

TEST_F(LibEntry, NestedEntryRestoresTheOuterSlots) {
  auto r = Call("TEST.NESTED");
  EXPECT_EQ(r.rc, 0) << r.error;
  EXPECT_EQ(VarToStr(r.out->Results[0]), "inner");
  // Once the outermost call is over the slots of this thread are empty.
  EXPECT_FALSE(CurrentInput());
  EXPECT_FALSE(CurrentOutput());
  EXPECT_FALSE(CurrentContext());
}

TEST_F(LibEntry, EachThreadSeesItsOwnCall) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Eight threads make 200 calls each with ids such as "3:17"; an id from another call would
    // show that the slots are shared between threads.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 200; ++i) {
        std::string id = std::to_string(t) + ":" + std::to_string(i);
        auto r = Call("TEST.SLOTS", {{"ID", id}});
        if (r.rc != 0 || VarToStr(r.out->Results[0]) != id) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(LibEntry, DeferredCleanupRunsInOrderAndSwallowsErrors) {
  g_seen.clear();
  auto r = Call("TEST.CLEANUP");
  EXPECT_EQ(r.rc, 100);
  EXPECT_EQ(r.error, "handler failed");
  // The cleanups run although the handler failed, and the exception of the second one does not
  // replace the handler's message.
  EXPECT_EQ(g_seen, "ab");
  Call("TEST.SLOTS");  // the list was discarded
  // A list kept after the first call would have made this "abab".
  EXPECT_EQ(g_seen, "ab");
}

TEST_F(LibEntry, ShutdownRunsOnlyASetHook) {
  // Static, so that the hook's lambda needs no capture.
  static int calls = 0;
  orvLibShutdownImpl();
  SetShutdownHook([] { ++calls; });
  orvLibShutdownImpl();
  SetShutdownHook(nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(LibEntryEmpty, LibraryWithNothingRegisteredAnswers1) {
  // Done followed by Init leaves a table without methods; RegisterAll at the end fills it again
  // for later tests.
  DoneServerObjs();
  InitServerObjs();
  SetDecimalSeparator(',');
  auto r = Call("SIGEP.EnviaPLP");
  EXPECT_EQ(r.rc, 100);
  EXPECT_EQ(r.error, "Implementa\xE7\xE3o do m\xE9todo SIGEP.EnviaPLP n\xE3o encontrada (1)");
  EXPECT_EQ(GetDecimalSeparator(), ',') << "this path leaves the separator alone";
  SetDecimalSeparator('.');
  RegisterAll();
}

// The position of a virtual operation in its interface's table (Itanium C++
// ABI: a pointer to a virtual member holds 1 + the slot's byte offset). The
// positions are the contract between a host and its plug-ins.
template <class C, class M>
int Position(M C::*member) {
  struct {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } raw;
  static_assert(sizeof(member) == sizeof(raw));
  std::memcpy(&raw, &member, sizeof raw);
  return static_cast<int>((raw.ptr - 1) / sizeof(void*));
}

// Adding, removing or moving a virtual operation shifts the ones after it, and a host built with
// the old order would then call the wrong one.
TEST(HostInterfaces, OperationsSitAtTheHostsPositions) {
  const std::pair<int, int> command[] = {
      {Position(&IorvCommand::FieldCount), 3},    {Position(&IorvCommand::GetDataField), 5},
      {Position(&IorvCommand::First), 9},         {Position(&IorvCommand::Eof), 14},
      {Position(&IorvCommand::Next), 15},         {Position(&IorvCommand::SetParamData), 18},
      {Position(&IorvCommand::SetParam), 19},     {Position(&IorvCommand::Run), 20},
      {Position(&IorvCommand::GetData), 22},      {Position(&IorvCommand::Execute), 23},
  };
  for (auto [got, want] : command) EXPECT_EQ(got, want);
  const std::pair<int, int> data[] = {
      {Position(&IorvData::IsDataField), 17},       {Position(&IorvData::SetValueByName), 18},
      {Position(&IorvData::SetValue), 19},          {Position(&IorvData::Append), 20},
      {Position(&IorvData::Post), 21},              {Position(&IorvWriteData::PostNew), 23},
      {Position(&IorvWriteData::AppendFrom), 29},   {Position(&IorvWriteData::SetOrderText), 41},
  };
  for (auto [got, want] : data) EXPECT_EQ(got, want);
  EXPECT_EQ(Position(&IorvContext::OpenCommand), 8);
  EXPECT_EQ(Position(&IorvInput::GetParamText), 18);
  EXPECT_EQ(Position(&IorvOutput::AddMessage), 8);
}
