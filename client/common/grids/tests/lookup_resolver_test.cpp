// The lookup resolver against the application-server stand-in serving on
// loopback: batches, order, key matching, failures and the result budget.
#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>

#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "client/common/grids/orvAsyncLookupResolver.h"
#include "server/common/base/COM.h"

namespace {

// Answered with the key fields beside the picture, so a row can be matched by its key. The method
// below answers the picture alone, which leaves only the row's position.
const char kFigura[] = "QUINTARIS!TESTES.ETIQUETAS.FIGURA";
const char kFiguraPos[] = "QUINTARIS!TESTES.ETIQUETAS.FIGURA_POS";

// Guards g_seen and the fixture's calls alike: callbacks fill both while the test waits, so they
// are written and copied under this lock.
std::mutex g_lock;
std::vector<std::string> g_seen;  // CHAVE of every parameter row the server handled
std::atomic<bool> g_fail{false};
// g_blocking tells the test that the long call has reached the server; g_cancelled records how
// that call ended.
std::atomic<bool> g_blocking{false}, g_cancelled{false};

// The quotes keep a null apart from an empty text: <null> against ''.
std::string Shown(const Variant& v) { return v.IsNull() ? "<null>" : "'" + VarToStr(v) + "'"; }

// One picture per key; "sem" has no row, "nada" a null picture, "falha"
// fails the whole call while g_fail is set.
void Figura(IorvInput* input, IorvOutput* output, IorvContext*, bool with_keys) {
  const Variant chave = input->GetParam("CHAVE"), sub = input->GetParam("SUB");
  {
    // Noted before the key is looked at, so a call that fails, blocks or answers no row is still
    // seen. The block frees the lock before the long wait below.
    std::lock_guard l(g_lock);
    g_seen.push_back(VarToStr(chave));
  }
  if (VarToStr(chave) == "falha" && g_fail) throw Exception("etiqueta indispon\xEDvel");
  if (VarToStr(chave) == "demorada") {
    // A long call: it runs until the client cancels it (bounded, so a
    // failing test ends).
    g_blocking = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!CurrentRequestCancelled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Asked again after the loop, which also ends at the deadline: running out of time leaves this
    // false.
    g_cancelled = CurrentRequestCancelled();
    throw Exception("cancelada");
  }
  // Leaves before NewRow, so the answer is one row shorter than the request; "nada" below does get
  // a row, with a null in it.
  if (VarToStr(chave) == "sem") return;
  output->NewRow();
  // Both key parts go into the picture, so a result given to the wrong key shows: "k1" and "a"
  // give fig:'k1'/'a'.
  output->SetValue("FIGURA", VarToStr(chave) == "nada" ? Null : Variant("fig:" + Shown(chave) + "/" + Shown(sub)));
  if (with_keys) {
    output->SetValue("CHAVE", chave);
    output->SetValue("SUB", sub);
  }
}
void FiguraComChaves(IorvInput* i, IorvOutput* o, IorvContext* c) { Figura(i, o, c, true); }
void FiguraPorPosicao(IorvInput* i, IorvOutput* o, IorvContext* c) { Figura(i, o, c, false); }

// Reads the whole stream from its start, wherever an earlier reader left it, and cuts the text to
// what Read returned; a negative count gives an empty text.
std::string Bytes(const Variant& value) {
  auto stream = Supports<COM::IStream>(value.AsInterface());
  if (!stream) return "<no stream>";
  std::string out(size_t(stream->GetSize()), '\0');
  stream->Seek(0, 0);
  out.resize(size_t(std::max(0, stream->Read(out.data(), static_cast<int32_t>(out.size())))));
  return out;
}

using Keys = std::vector<Variant>;

class LookupResolver : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartServer();
    server_->RegisterHostMethod(kFigura, FiguraComChaves);
    server_->RegisterHostMethod(kFiguraPos, FiguraPorPosicao);
    {
      std::lock_guard l(g_lock);
      g_seen.clear();
    }
    // The flags and g_seen are globals that outlive a test, so they are put back before each one.
    g_fail = false;
    g_blocking = false;
    g_cancelled = false;
    resolver.OnCallDone = [this](const std::string& method, const std::vector<Keys>& keys, bool failed) {
      std::lock_guard l(g_lock);
      calls.push_back({method, keys, failed});
    };
  }
  void TearDown() override {
    resolver.OnCallDone = nullptr;
    // A test may end with no reference held. The pair takes the count up and down again, so that
    // the Release below is the last one.
    resolver.AddRef();
    resolver.Release();  // stops the worker before the server goes
    ClientTest::TearDown();
  }
  // An empty method name asks about the requests of all methods. A timeout fails the test but
  // returns from Settle alone.
  void Settle() { ASSERT_TRUE(WaitForCondition([this] { return !resolver.IsPending(""); }, 20000)); }
  std::string Value(const char* method, const Keys& keys) {
    Variant v;
    if (!resolver.TryGetResult(method, keys, v)) return "<none>";
    return v.IsEmpty() ? "<empty>" : Bytes(v);
  }
  struct Call {
    std::string Method;
    std::vector<std::vector<Variant>> Rows;
    bool Failed;
  };
  // Returns a copy made under the lock, so the checks can read it while the callback may still add
  // calls.
  std::vector<Call> Calls() {
    std::lock_guard l(g_lock);
    return calls;
  }
  std::vector<std::string> Seen() {
    std::lock_guard l(g_lock);
    return g_seen;
  }
  TAsyncLookupResolver resolver;
  std::vector<Call> calls;
};

TEST_F(LookupResolver, ThreeKeysGoInOneCallAndEachGetsItsOwnPicture) {
  // Holds the worker until the three keys are queued; otherwise it could take the first one alone
  // and make more than one call.
  resolver.SuspendWork(true);
  for (const char* k : {"k1", "k2", "k3"}) resolver.Request(kFigura, {Variant(k), Variant("a")});
  EXPECT_TRUE(resolver.IsPending(kFigura));
  EXPECT_TRUE(resolver.IsPending("quintaris!testes.etiquetas.figura"));  // ignoring case
  EXPECT_FALSE(resolver.IsPending(kFiguraPos));
  resolver.SuspendWork(false);
  Settle();
  auto done = Calls();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].Rows.size(), 3u);
  EXPECT_FALSE(done[0].Failed);
  for (const char* k : {"k1", "k2", "k3"})
    EXPECT_EQ(Value(kFigura, {Variant(k), Variant("a")}), std::string("fig:'") + k + "'/'a'");
  // The second key part counts too: "k1" was resolved with "a", and with "b" it was never asked.
  EXPECT_EQ(resolver.State(kFigura, {Variant("k1"), Variant("b")}), TLookupState::Unknown);
}

TEST_F(LookupResolver, AnswerRowsGoToTheKeysTheyCarryNotToTheirPosition) {
  // The server has no row for "sem": the rows after it move up by one.
  for (const char* k : {"c", "sem", "a"}) resolver.Request(kFigura, {Variant(k), Variant("x")});
  Settle();
  EXPECT_EQ(Value(kFigura, {Variant("a"), Variant("x")}), "fig:'a'/'x'");
  EXPECT_EQ(Value(kFigura, {Variant("c"), Variant("x")}), "fig:'c'/'x'");
  // Answered without a row is a result as well: the key is empty, not missing, though its batch
  // had rows for others.
  EXPECT_EQ(Value(kFigura, {Variant("sem"), Variant("x")}), "<empty>");

  // An answer without the key fields is taken row by row: a missing last row
  // leaves its key empty; a null picture is empty too.
  resolver.SuspendWork(true);
  // Sent newest first as "b", "nada", "sem". The answer has two rows, a picture and a null, which
  // fall to "b" and "nada"; "sem" is left without one. This needs the three in one batch with
  // "sem" asked first, hence the suspended worker.
  for (const char* k : {"sem", "nada", "b"}) resolver.Request(kFiguraPos, {Variant(k), Variant("x")});
  resolver.SuspendWork(false);
  Settle();
  EXPECT_EQ(Value(kFiguraPos, {Variant("b"), Variant("x")}), "fig:'b'/'x'");  // newest first: row 1
  EXPECT_EQ(Value(kFiguraPos, {Variant("nada"), Variant("x")}), "<empty>");
  EXPECT_EQ(Value(kFiguraPos, {Variant("sem"), Variant("x")}), "<empty>");
}

TEST_F(LookupResolver, SixtyRequestsAreServedInTwoCyclesNewestFirst) {
  resolver.SuspendWork(true);
  for (int i = 0; i < 60; ++i) resolver.Request(kFigura, {Variant("k" + std::to_string(i)), Variant("a")});
  resolver.SuspendWork(false);
  Settle();
  auto done = Calls();
  // A call carries at most 50 keys. Newest first, k59 down to k10 fill the first call, and k9 down
  // to k0 are the 10 left for the second.
  ASSERT_EQ(done.size(), 2u);
  ASSERT_EQ(done[0].Rows.size(), 50u);
  ASSERT_EQ(done[1].Rows.size(), 10u);
  EXPECT_EQ(VarToStr(done[0].Rows.front()[0]), "k59");
  EXPECT_EQ(VarToStr(done[0].Rows.back()[0]), "k10");
  EXPECT_EQ(VarToStr(done[1].Rows.front()[0]), "k9");
  EXPECT_EQ(VarToStr(done[1].Rows.back()[0]), "k0");
  EXPECT_EQ(Value(kFigura, {Variant("k0"), Variant("a")}), "fig:'k0'/'a'");
}

TEST(ResolverKeys, KeysOfDifferentRequestsNeverMeet) {
  struct Pair {
    Keys A, B;
    bool Same;
  };
  // Pairs that a plain joining of the parts would confuse: "A|B" with "C" and "A" with "B|C" both
  // join to A|B|C. Null, unassigned and empty text differ from one another, and so do the number
  // 10 and the text "10".
  const Pair pairs[] = {
      {{Variant("A|B"), Variant("C")}, {Variant("A"), Variant("B|C")}, false},
      {{Variant("A"), Null}, {Variant("A"), Variant("")}, false},
      {{Variant("A"), Unassigned}, {Variant("A"), Null}, false},
      {{Variant(10)}, {Variant("10")}, false},
      {{Variant("A")}, {Variant("A"), Variant("")}, false},
      {{Variant(10)}, {Variant(10.0)}, true},  // numbers by value
      {{Variant(int64_t(7))}, {Variant(7)}, true},
  };
  for (const Pair& p : pairs)
    EXPECT_EQ(ResolverKey("M", p.A) == ResolverKey("M", p.B), p.Same) << VarToStr(p.A[0]) << " / " << VarToStr(p.B[0]);
  // The method's name is compared ignoring case, as IsPending does.
  EXPECT_EQ(ResolverKey("lib!obj.m", {Variant(1)}), ResolverKey("LIB!OBJ.M", {Variant(1)}));
  // The name must be set off from the keys: "M1" without keys and "M" with the key 1 would both
  // run together as M1.
  EXPECT_NE(ResolverKey("M1", {}), ResolverKey("M", {Variant(1)}));
}

TEST_F(LookupResolver, CollidingKeysAreResolvedApart) {
  // The same pair as in the key test, now through the server. Whether the two go in one call or in
  // two does not matter here.
  const Keys a{Variant("A|B"), Variant("C")}, b{Variant("A"), Variant("B|C")};
  resolver.Request(kFigura, a);
  resolver.Request(kFigura, b);
  Settle();
  EXPECT_EQ(Value(kFigura, a), "fig:'A|B'/'C'");
  EXPECT_EQ(Value(kFigura, b), "fig:'A'/'B|C'");
}

TEST_F(LookupResolver, AFailedBatchIsMarkedAndAskedAgainOnlyAfterARetry) {
  // Only "falha" makes the server throw; "ok" is there to show what happens to a good key that
  // shares its batch.
  g_fail = true;
  const Keys falha{Variant("falha"), Variant("a")}, outra{Variant("ok"), Variant("a")};
  resolver.SuspendWork(true);
  resolver.Request(kFigura, falha);
  resolver.Request(kFigura, outra);
  resolver.SuspendWork(false);
  Settle();
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(Calls()[0].Failed);
  EXPECT_EQ(resolver.State(kFigura, falha), TLookupState::Failed);
  EXPECT_EQ(resolver.State(kFigura, outra), TLookupState::Failed);  // the whole batch
  EXPECT_EQ(Value(kFigura, falha), "<none>");
  // Repainting the cells asks nothing while the failure stands.
  resolver.Request(kFigura, falha);
  EXPECT_FALSE(resolver.IsPending(""));
  // A refresh: the keys are asked again and now resolve.
  g_fail = false;
  // Lifts the failed marks, without which the requests below would be ignored like the repaint
  // above. The server's failure is switched off first, so the new call can succeed.
  resolver.RetryFailed();
  // Held, so that both keys go in one batch (else the worker may take the first alone).
  resolver.SuspendWork(true);
  resolver.Request(kFigura, falha);
  resolver.Request(kFigura, outra);
  resolver.SuspendWork(false);
  Settle();
  // The failed call and the retry: the repaint in between added none.
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Value(kFigura, falha), "fig:'falha'/'a'");
  EXPECT_EQ(Value(kFigura, outra), "fig:'ok'/'a'");
}

TEST_F(LookupResolver, ACellRepaintedWhilePendingIsQueuedOnce) {
  const Keys k{Variant("uma"), Variant("a")}, other{Variant("outra"), Variant("a")};
  resolver.SuspendWork(true);
  for (int i = 0; i < 5; ++i) resolver.Request(kFigura, k);
  resolver.Request(kFigura, other);
  // Asking again for a queued key moves it to the front instead of adding a row. Without the move
  // "outra", queued later, would come first.
  resolver.Request(kFigura, k);  // painted last: asked first
  resolver.SuspendWork(false);
  Settle();
  auto done = Calls();
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].Rows.size(), 2u);
  EXPECT_EQ(VarToStr(done[0].Rows[0][0]), "uma");
  // Resolved: repaints ask nothing more.
  for (int i = 0; i < 5; ++i) resolver.Request(kFigura, k);
  EXPECT_FALSE(resolver.IsPending(""));
  Settle();
  EXPECT_EQ(Calls().size(), 1u);
  // The server's side of it: one parameter row for each key, in the order sent, after eleven
  // requests for "uma".
  EXPECT_EQ(Seen(), (std::vector<std::string>{"uma", "outra"}));
}

TEST_F(LookupResolver, ResultsStayWithinTheByteBudgetDroppingTheLeastRecentlyRead) {
  const Keys a{Variant("a"), Variant("1")}, b{Variant("b"), Variant("1")}, c{Variant("c"), Variant("1")};
  resolver.Request(kFigura, a);
  Settle();
  resolver.Request(kFigura, b);
  Settle();
  // The size of two results becomes the limit. The three keys and pictures are equally long, so
  // dropping one result makes room for the third.
  const size_t two = resolver.ResultBytes();
  // This read is what saves a: by age alone a, resolved first, would be the one to go.
  EXPECT_EQ(Value(kFigura, a), "fig:'a'/'1'");  // a read last: b is the oldest
  resolver.SetResultLimit(two);
  resolver.Request(kFigura, c);
  Settle();
  EXPECT_LE(resolver.ResultBytes(), two);
  EXPECT_EQ(resolver.State(kFigura, b), TLookupState::Unknown);  // dropped: asked again when painted
  EXPECT_EQ(resolver.State(kFigura, a), TLookupState::Resolved);
  EXPECT_EQ(resolver.State(kFigura, c), TLookupState::Resolved);
}

TEST_F(LookupResolver, LeavingWhileACallRunsCancelsItOnTheServer) {
  resolver.AddRef();
  resolver.Request(kFigura, {Variant("demorada"), Variant("1")});
  // Release must find the call running on the server; a request still in the queue would show
  // nothing about cancelling.
  ASSERT_TRUE(WaitForCondition([] { return g_blocking.load(); }, 20000));
  resolver.Release();  // waits for the worker, which waits for the call
  EXPECT_TRUE(g_cancelled);
  EXPECT_FALSE(resolver.IsPending(""));
  // A cancelled call does not count as a failure: the key is unknown again, so it can be asked
  // without RetryFailed.
  EXPECT_EQ(resolver.State(kFigura, {Variant("demorada"), Variant("1")}), TLookupState::Unknown);
}

TEST_F(LookupResolver, TheLastGridLeavingDropsEveryResult) {
  // Two users, as two grids sharing the resolver: the first Release keeps the results, the second
  // drops them.
  resolver.AddRef();
  resolver.AddRef();
  resolver.Request(kFigura, {Variant("a"), Variant("1")});
  Settle();
  resolver.Release();
  EXPECT_EQ(resolver.State(kFigura, {Variant("a"), Variant("1")}), TLookupState::Resolved);
  resolver.Release();
  EXPECT_EQ(resolver.Users(), 0);
  EXPECT_EQ(resolver.State(kFigura, {Variant("a"), Variant("1")}), TLookupState::Unknown);
  EXPECT_EQ(resolver.ResultBytes(), 0u);
}

}  // namespace
