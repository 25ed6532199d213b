/*
 * Checks the activity registry that client calls report their progress to, and the status display
 * computed from it. The tests drive Begin, Update and EndActivity and compare what the monitors
 * were told, feed progress lists straight to a display, and register from several threads at once.
 * The registry is shared by the whole process, so each test ends the activities it began.
 */
#include <thread>

#include <gtest/gtest.h>

#include "client/common/calls/ActivityMon.h"
#include "platform/vcl/timers.h"

namespace {

// Turns each notice into "tag:description:finished:progress". The handler captures this, so an
// instance must stay where it was built.
struct Seen {
  std::vector<std::string> events;
  TActivityMonitor monitor;
  explicit Seen(const char* tag) {
    monitor.OnActivity = [this, tag](TActivityMonitor*, const TActivity& a) {
      events.push_back(std::string(tag) + ":" + a.Description + ":" + std::to_string(a.Finished) + ":" +
                       std::to_string(a.Progress));
    };
  }
};

TEST(Activities, TransitionsReachEveryMonitorInCreationOrder) {
  TManualClock clock(1000, TDateTime(46000.5));
  std::vector<std::string> order;
  TActivityMonitor first, second;
  first.OnActivity = [&](TActivityMonitor*, const TActivity&) { order.push_back("first"); };
  second.OnActivity = [&](TActivityMonitor*, const TActivity&) { order.push_back("second"); };
  Seen seen("m");
  int a = BeginActivity("Consulta");
  clock.Advance(1500);
  int b = BeginActivity("Envio");
  EXPECT_NE(a, b);
  TActivity got;
  ASSERT_TRUE(GetActivity(a, got));
  EXPECT_DOUBLE_EQ(got.StartTime.Value, 46000.5);
  ASSERT_TRUE(GetActivity(b, got));
  // Times are in days: the 1500 ms advance is 1.5 of a day's 86400 seconds.
  EXPECT_DOUBLE_EQ(got.StartTime.Value, 46000.5 + 1.5 / 86400);
  got.Progress = 40;
  UpdateActivity(b, got);
  EndActivity(a);
  EndActivity(a);    // already gone: nobody is told
  EndActivity(999);  // never existed
  UpdateActivity(999, got);  // told in any case
  EXPECT_EQ(seen.events, (std::vector<std::string>{"m:Consulta:0:0", "m:Envio:0:0", "m:Envio:0:40", "m:Consulta:1:0",
                                                    "m:Envio:0:40"}));
  // Five notices, each reaching both monitors, give ten entries; the repeated EndActivity and the
  // one for 999 add none.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "first", "second", "first", "second", "first",
                                             "second", "first", "second"}));
  EndActivity(b);
  EXPECT_FALSE(GetActivity(b, got));
  int c = BeginActivity("Nova");
  EXPECT_GT(c, b);  // never reused
  EndActivity(c);
  EXPECT_TRUE(GetActivities().empty());
}

TEST(Activities, DisplayShowsCountAndAverageOnlyWhenItRises) {
  auto running = [](std::initializer_list<int> progress) {
    std::vector<TActivity> v;
    for (int p : progress) v.push_back(TActivity{0, "x", TDateTime(), p});
    return v;
  };
  TActivityDisplay d;
  auto s = d.Update(running({40, 60}));
  EXPECT_TRUE(s.Changed);
  EXPECT_EQ(s.Text, "Processando 2 tarefas...");
  EXPECT_EQ(s.Percent, 50);
  // 30 is below the 50 already shown, so this display stays unchanged; a fresh one accepts 30.
  EXPECT_FALSE(d.Update(running({30})).Changed);  // below what was shown
  TActivityDisplay fresh;
  s = fresh.Update(running({30}));
  EXPECT_EQ(s.Text, "Processando 1 tarefa...");
  EXPECT_EQ(s.Percent, 30);
  s = fresh.Update(running({0}));  // an average of 0 always shows
  EXPECT_TRUE(s.Changed);
  EXPECT_EQ(s.Percent, 0);
  // Halves to even: 41 and 42 average 41.5 -> 42; 40 and 41 -> 40.5 -> 40.
  TActivityDisplay h;
  EXPECT_EQ(h.Update(running({40, 41})).Percent, 40);
  // The rounded average rises from 40 to 42, so it is shown.
  EXPECT_EQ(h.Update(running({41, 42})).Percent, 42);
  // Nothing running: cleared, last value kept.
  std::vector<TActivity> ended = running({80});
  // A finished activity is left out, so its 80 counts for nothing.
  ended[0].Finished = 1;
  s = h.Update(ended);
  EXPECT_TRUE(s.Changed);
  EXPECT_EQ(s.Text, "");
  EXPECT_EQ(s.Percent, 0);
  EXPECT_EQ(h.LastProgress(), 42);
}

TEST(Activities, WorkersMayRegisterConcurrently) {
  std::atomic<int> told{0};
  TActivityMonitor m;
  m.OnActivity = [&](TActivityMonitor*, const TActivity&) { ++told; };
  std::vector<std::thread> threads;
  std::vector<int> numbers(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        int n = BeginActivity("w");
        TActivity a;
        GetActivity(n, a);
        a.Progress = i;
        UpdateActivity(n, a);
        EndActivity(n);
      }
      // Each thread writes only its own slot, so the vector needs no lock; it is read after the
      // joins.
      numbers[t] = BeginActivity("last");
    });
  for (auto& th : threads) th.join();
  // 400 rounds of begin, update and end make 1200 notices, and the eight last begins bring them to
  // 1208.
  EXPECT_EQ(told.load(), 8 * 50 * 3 + 8);
  std::sort(numbers.begin(), numbers.end());
  // std::unique compares neighbours only, hence the sort before it.
  EXPECT_EQ(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (int n : numbers) EndActivity(n);
}

}  // namespace
