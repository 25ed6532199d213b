// Named workers: sharing by name, the queue's limit, dropped and cancelled
// tasks, and release from inside a completion. No server is reachable here: a
// task fails after the connect window (TIMEOUT), which keeps its worker busy
// for that long.
#include <chrono>
#include <thread>

#include "client/common/calls/orvclient.h"
#include "client/common/calls/orvexecute.h"
#include "client/common/calls/tests/client_fixture.h"
#include "platform/vcl/forms.h"

namespace {

const char* const kConsulta = kListaVolumes;

class Execute : public ClientTest {
protected:
  void SetUp() override {
    ClientTest::SetUp();
    Settings({{"TIMEOUT", "200"}});  // no locator, no broadcast: each call fails after 200 ms
  }
  // A task of nobody's that occupies the worker until the main thread takes its completion.
  void Block(TorvExecuteThread* w) {
    TorvRequestInfo r;
    r.MethodPath = kConsulta;
    w->Enqueue("", nullptr, "", 2, nullptr, std::make_unique<TorvRecordset>(),
               TorvRecordset::CreateOnStream(new TMemoryStream, true), 0, r, nullptr);
    ASSERT_TRUE(WaitForCondition([w] { return w->Count() == 0; }, 2000));
  }
  std::unique_ptr<TorvRecordset> Params() {
    auto p = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    p->SetStructureName(kConsulta);
    p->AppendRecord({1, "S"});
    return p;
  }
};

TEST_F(Execute, WorkersAreSharedByName) {
  TorvExecuteThread* a = GetWorker("fila");
  EXPECT_EQ(GetWorker("fila"), a);
  EXPECT_EQ(a->UserCount, 2);
  EXPECT_NE(GetWorker("Fila"), a);  // names compare case-sensitively
  ReleaseWorker("Fila", true);
  ReleaseWorker("fila", true);
  EXPECT_EQ(GetWorker("fila"), a);  // one user left: still the same worker
  EXPECT_EQ(a->UserCount, 2);
  ReleaseWorker("fila", true);
  ReleaseWorker("fila", true);
  TorvExecuteThread* b = GetWorker("fila");
  EXPECT_EQ(b->UserCount, 1);  // a new worker
  ReleaseWorker("fila", true);
}

TEST_F(Execute, TheHundredAndFirstTaskIsRefused) {
  TorvExecuteThread* w = GetWorker("cheia");
  Block(w);
  TorvRequestInfo r;
  auto add = [&] {
    w->Enqueue("", nullptr, "", 2, nullptr, std::make_unique<TorvRecordset>(),
               TorvRecordset::CreateOnStream(new TMemoryStream, true), 0, r, nullptr);
  };
  for (int i = 0; i < 100; ++i) add();
  try {
    add();
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), SQueueFull);
  }
  EXPECT_EQ(w->Count(), 100);
  ReleaseWorker("cheia", true);  // stops without running the queue
}

TEST_F(Execute, TaskCancelledWhileQueuedEndsItsOwnersCallWithAFailure) {
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.SetQueueName("espera");
  rs.SetAsync(true);
  TorvExecuteThread* w = GetWorker("espera");
  Block(w);
  auto params = Params();
  rs.Refresh(params.get());
  ASSERT_EQ(rs.InFlight, 1);
  CancelAsyncTask(rs.Request.RequestId);
  CancelAsyncTask(12345);  // an id nobody knows: nothing happens
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 3000));
  EXPECT_EQ(rs.Request.Status, 2);
  EXPECT_EQ(rs.LastErrorMessage(), std::string("Erro chamando ") + kConsulta + ":" + SRequestCancelled);
  // It failed before trying to connect: only the blocking task's window passed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  ReleaseWorker("espera", true);
}

TEST_F(Execute, OnlyTheNewestCallOfAnOwnerIsDelivered) {
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.SetQueueName("nova");
  rs.SetAsync(true);
  int delivered = 0;
  rs.OnAfterExecute = [&](TorvClientRecordset*) { ++delivered; };
  TorvExecuteThread* w = GetWorker("nova");
  Block(w);
  auto params = Params();
  rs.Refresh(params.get());
  int32_t first = rs.Request.RequestId;
  rs.Refresh(params.get());
  EXPECT_NE(rs.Request.RequestId, first);
  EXPECT_EQ(rs.InFlight, 1);  // the dropped call no longer counts
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 3000));
  ASSERT_TRUE(WaitForCondition([&] { return w->Count() == 0; }, 3000));
  EXPECT_EQ(delivered, 1);
  ReleaseWorker("nova", true);
}

TEST_F(Execute, WorkerReleasedFromItsOwnCompletionIsNotWaitedFor) {
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.SetQueueName("propria");
  rs.SetAsync(true);
  bool released = false;
  rs.OnAfterExecute = [&](TorvClientRecordset* r) {
    r->SetAsync(false);  // lets go of the worker from inside its completion
    released = r->Worker == nullptr;
  };
  auto params = Params();
  rs.Refresh(params.get());
  ASSERT_TRUE(WaitForCondition([&] { return rs.InFlight == 0; }, 3000));
  EXPECT_TRUE(released);
}

std::vector<std::string> g_boxes;
int RecordBox(intptr_t, const char* text, const char* caption, uint32_t style) {
  g_boxes.push_back(std::string(caption ? caption : "") + "|" + (text ? text : "") + "|" + std::to_string(style));
  return IDOK;
}

TEST_F(Execute, ExceptionInACompletionIsShownInAnErrorBoxAndTheWorkerGoesOn) {
  g_boxes.clear();
  SetMessageBoxRedirect(RecordBox);
  TorvClientRecordset rs;
  rs.SetStructureName(kConsulta);
  rs.SetQueueName("falha");
  rs.SetAsync(true);
  int completions = 0;
  rs.OnAfterExecute = [&](TorvClientRecordset*) {
    if (++completions == 1) throw Exception("Falha ao mostrar o resultado");
  };
  auto params = Params();
  rs.Refresh(params.get());
  ASSERT_TRUE(WaitForCondition([&] { return !g_boxes.empty(); }, 3000));
  EXPECT_EQ(g_boxes, std::vector<std::string>{"Erro|Falha ao mostrar o resultado|16"});
  rs.Refresh(params.get());  // the same worker takes the next call
  ASSERT_TRUE(WaitForCondition([&] { return completions == 2; }, 3000));
  EXPECT_EQ(g_boxes.size(), 1u);
  SetMessageBoxRedirect(nullptr);
  rs.SetAsync(false);
}

TEST_F(Execute, StoppingTheWorkersEndsThemAndRefusesNewOnesUntilStartedAgain) {
  TorvExecuteThread* w = GetWorker("parada");
  Block(w);
  std::weak_ptr<TorvExecuteThread> alive = w->weak_from_this();
  ExecuteThreadsStop();  // as at unload: the running task's worker is waited for
  EXPECT_TRUE(alive.expired());
  try {
    GetWorker("parada");
    ADD_FAILURE() << "a worker after the stop";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Async execution not avaliable");
  }
  ExecuteThreadsStart();
  TorvExecuteThread* again = GetWorker("parada");
  EXPECT_EQ(again->UserCount, 1);
  ReleaseWorker("parada", true);
}

}  // namespace
