#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "platform/vcl/db/db.h"

namespace {

// Rows of (ID integer, NAME string 10) in memory. Buffer: per field a null
// byte then its data; then the row number (4 bytes) and the bookmark flag.
class TRowsDataSet : public TDataSet {
public:
  struct Row {
    int32_t Id;
    std::string Name;
  };
  std::vector<Row> Rows;
  int32_t Cursor = -1;
  bool FailNext = false;  // the next forward fetch fails

  TRowsDataSet() {
    FieldDefs().Add("ID", TFieldType::ftInteger);
    FieldDefs().Add("NAME", TFieldType::ftString, 10);
  }
  int32_t RecordCount() const override { return int32_t(Rows.size()); }
  int32_t BufferSizeForTest() const { return RecordBufferSize(); }
  int32_t RecNo() const override {
    if (!Active() || BufferRecordCount() == 0) return 0;
    int32_t r;
    std::memcpy(&r, ActiveBuffer() + kBook, 4);
    return r + 1;
  }

protected:
  static constexpr int32_t kId = 0, kName = 5, kBook = 5 + 12;
  void InternalOpen() override {
    SetDefaultFields(FieldCount() == 0);
    if (DefaultFields()) CreateFields();
    BindFields(true);
    SetBookmarkSize(4);
    SetCursorOpen(true);
    Cursor = -1;
  }
  void InternalClose() override { SetCursorOpen(false); }
  int32_t RecordBufferSize() const override { return kBook + 5; }
  void InternalInitRecord(TRecordBuffer B) override {
    std::memset(B, 0, size_t(RecordBufferSize()));
    B[kId] = B[kName] = 1;
  }
  TGetResult GetRecord(TRecordBuffer B, TGetMode Mode, bool) override {
    if (Rows.empty()) return TGetResult::grEOF;
    switch (Mode) {
      case TGetMode::gmNext:
        if (std::exchange(FailNext, false)) DatabaseError("fetch failed");
        if (Cursor >= int32_t(Rows.size()) - 1) {
          Cursor = int32_t(Rows.size());
          return TGetResult::grEOF;
        }
        ++Cursor;
        break;
      case TGetMode::gmPrior:
        if (Cursor <= 0) {
          Cursor = -1;
          return TGetResult::grBOF;
        }
        --Cursor;
        break;
      case TGetMode::gmCurrent:
        if (Cursor < 0 || Cursor >= int32_t(Rows.size())) return TGetResult::grError;
        break;
    }
    const Row& r = Rows[size_t(Cursor)];
    B[kId] = 0;
    std::memcpy(B + kId + 1, &r.Id, 4);
    B[kName] = 0;
    std::memset(B + kName + 1, 0, 11);
    std::memcpy(B + kName + 1, r.Name.data(), std::min<size_t>(r.Name.size(), 10));
    std::memcpy(B + kBook, &Cursor, 4);
    B[kBook + 4] = uint8_t(TBookmarkFlag::bfCurrent);
    return TGetResult::grOK;
  }
  void InternalFirst() override { Cursor = -1; }
  void InternalLast() override { Cursor = int32_t(Rows.size()); }
  void InternalSetToRecord(TRecordBuffer B) override { std::memcpy(&Cursor, B + kBook, 4); }
  void InternalGotoBookmark(const uint8_t* Bm) override { std::memcpy(&Cursor, Bm, 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer B) const override { return TBookmarkFlag(B[kBook + 4]); }
  void SetBookmarkFlag(TRecordBuffer B, TBookmarkFlag F) override { B[kBook + 4] = uint8_t(F); }
  void GetBookmarkData(TRecordBuffer B, uint8_t* D) const override { std::memcpy(D, B + kBook, 4); }
  void SetBookmarkData(TRecordBuffer B, const uint8_t* D) override { std::memcpy(B + kBook, D, 4); }
  void InternalPost() override {
    TRecordBuffer B = ActiveBuffer();
    Row r{};
    std::memcpy(&r.Id, B + kId + 1, 4);
    r.Name = reinterpret_cast<const char*>(B + kName + 1);
    if (State() == TDataSetState::dsInsert) {
      Rows.push_back(r);
      Cursor = int32_t(Rows.size()) - 1;
    } else {
      Rows[size_t(Cursor)] = r;
    }
  }
  void InternalDelete() override {
    Rows.erase(Rows.begin() + Cursor);
    if (Cursor >= int32_t(Rows.size())) Cursor = int32_t(Rows.size()) - 1;
  }

public:
  bool GetFieldData(const TField* F, void* Out) override {
    TRecordBuffer B = ActiveBuffer();
    if (BufferRecordCount() == 0 && State() != TDataSetState::dsInsert) return false;
    int32_t at = F->FieldNo() == 1 ? kId : kName;
    if (B[at]) return false;
    std::memcpy(Out, B + at + 1, size_t(F->DataSize()));
    return true;
  }
  void SetFieldData(TField* F, const void* In) override {
    TRecordBuffer B = ActiveBuffer();
    int32_t at = F->FieldNo() == 1 ? kId : kName;
    B[at] = In ? 0 : 1;
    if (In) std::memcpy(B + at + 1, In, size_t(F->DataSize()));
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(F));
  }
};

// A link that writes down what it is told.
class TLogLink : public TDataLink {
public:
  explicit TLogLink(std::string Name, std::vector<std::string>* Log) : name_(std::move(Name)), log_(Log) {}
  std::vector<int> Events;

protected:
  void ActiveChanged() override { log_->push_back(name_ + ":active=" + (Active() ? "1" : "0")); }
  void DataSetChanged() override { log_->push_back(name_ + ":changed"); }
  void DataSetScrolled(int32_t d) override { log_->push_back(name_ + ":scrolled " + std::to_string(d)); }
  void RecordChanged(TField* f) override { log_->push_back(name_ + ":record " + (f ? f->FieldName() : "-")); }
  void EditingChanged() override { log_->push_back(name_ + ":editing=" + (Editing() ? "1" : "0")); }
  void UpdateData() override { log_->push_back(name_ + ":update"); }
  void DataEvent(int Event, intptr_t Info) override {
    Events.push_back(Event);
    TDataLink::DataEvent(Event, Info);
  }

private:
  std::string name_;
  std::vector<std::string>* log_;
};

TRowsDataSet* Filled(TRowsDataSet& ds, int n) {
  for (int i = 1; i <= n; ++i) ds.Rows.push_back({i * 10, "n" + std::to_string(i)});
  return &ds;
}

// An open data set of `rows` rows that a grid's link shows `buffers` at a time.
struct TShownRows {
  TShownRows(int rows, int buffers) {
    Filled(ds, rows);
    grid.SetBufferCount(buffers);
    grid.SetDataSource(&src);
    ds.Open();
  }
  TRowsDataSet ds;
  TDataSource src{&ds};
  std::vector<std::string> log;
  TLogLink grid{"grid", &log};
};

TEST(DataSet, NavigationThroughWindowsOfEverySize) {
  struct Case {
    int Rows, Buffers;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{5, 1}, Case{5, 3}, Case{5, 5}, Case{5, 8}}) {
    SCOPED_TRACE("rows " + std::to_string(c.Rows) + " buffers " + std::to_string(c.Buffers));
    TRowsDataSet ds;
    Filled(ds, c.Rows);
    TDataSource src(&ds);
    std::vector<std::string> log;
    TLogLink link("grid", &log);
    link.SetBufferCount(c.Buffers);
    link.SetDataSource(&src);
    ds.Open();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.Eof(), c.Rows == 0);
    EXPECT_EQ(ds.IsEmpty(), c.Rows == 0);
    std::vector<int> seen;
    for (ds.First(); !ds.Eof(); ds.Next()) seen.push_back(ds.FieldByName("ID")->AsInteger());
    ASSERT_EQ(int(seen.size()), c.Rows);
    for (int i = 0; i < c.Rows; ++i) EXPECT_EQ(seen[size_t(i)], (i + 1) * 10);
    std::vector<int> back;
    for (ds.Last(); !ds.Bof(); ds.Prior()) back.push_back(ds.FieldByName("ID")->AsInteger());
    ASSERT_EQ(int(back.size()), c.Rows);
    if (c.Rows) {
      EXPECT_EQ(back.front(), c.Rows * 10);
      EXPECT_EQ(ds.RecNo(), 1);
      EXPECT_EQ(ds.MoveBy(3), std::min(3, c.Rows - 1));
      EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "n" + std::to_string(std::min(4, c.Rows)));
    }
  }
}

// The window grown and shrunk while open: every buffer of the window holds
// its own row, in order, and starts a cache line; scrolling goes on from there.
TEST(DataSet, AWindowResizedWhileOpenKeepsItsRowsInSeparateAlignedBuffers) {
  TRowsDataSet ds;
  Filled(ds, 12);
  TDataSource src(&ds);
  std::vector<std::string> log;
  TLogLink link("grid", &log);
  link.SetDataSource(&src);
  ds.Open();
  ds.MoveBy(4);
  for (int buffers : {3, 8, 8, 2, 12, 1}) {
    SCOPED_TRACE("buffers " + std::to_string(buffers));
    link.SetBufferCount(buffers);
    const int32_t n = ds.BufferRecordCount();
    EXPECT_EQ(n, std::min(buffers, 12));
    int32_t first = 0;
    for (int32_t i = 0; i < n; ++i) {
      const TRecordBuffer b = ds.BufferAt(i);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
      for (int32_t j = 0; j < i; ++j) EXPECT_GE(std::abs(b - ds.BufferAt(j)), 64);
      int32_t id;
      std::memcpy(&id, b + 1, 4);
      if (i == 0) first = id;
      EXPECT_EQ(id, first + 10 * i);
    }
    const int32_t id = ds.FieldByName("ID")->AsInteger();
    if (id < 120) {
      ds.Next();
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id + 10);
      ds.Prior();
    }
  }
}

// A grid's window of rows shrinks (the grid lets go of the data set, or
// shows fewer rows) with the cursor low in it: the current row stays the one
// the grid moved to, never the window's first, and scrolling goes on from it.
TEST(DataSet, AWindowShrunkUnderTheCurrentRowKeepsThatRow) {
  for (int moved : {0, 1, 2, 4}) {
    for (int buffers : {1, 2}) {
      SCOPED_TRACE("moved " + std::to_string(moved) + " buffers " + std::to_string(buffers));
      TShownRows shown(6, 3);
      TRowsDataSet& ds = shown.ds;
      ds.MoveBy(moved);
      const int id = (moved + 1) * 10;
      ASSERT_EQ(ds.FieldByName("ID")->AsInteger(), id);
      shown.grid.SetBufferCount(buffers);
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id);
      EXPECT_EQ(ds.RecNo(), moved + 1);
      ds.Next();
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), id + 10);
      ds.Prior();
      ds.Prior();
      EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), std::max(10, id - 10));
    }
  }
}

#if defined(__SANITIZE_ADDRESS__)
// The buffers share one block: a write past a record's end still faults.
TEST(DataSetDeathTest, AWritePastARecordBufferIsCaught) {
  TRowsDataSet ds;
  Filled(ds, 3);
  ds.Open();
  volatile uint8_t* end = ds.BufferAt(0) + ds.BufferSizeForTest();
  EXPECT_DEATH(end[0] = 1, "");
}
#endif

// A fetch failing halfway through a scroll: the links still learn where the
// window stands and AfterScroll runs, and the caller gets the fetch's error,
// even when AfterScroll fails too.
TEST(DataSet, AFetchFailingInAScrollStillTellsTheLinksAndKeepsItsError) {
  for (bool handlerFails : {false, true}) {
    SCOPED_TRACE(handlerFails ? "AfterScroll fails too" : "AfterScroll succeeds");
    TShownRows shown(5, 2);
    TRowsDataSet& ds = shown.ds;
    std::vector<std::string>& log = shown.log;
    int afterScroll = 0;
    ds.AfterScroll = [&](TDataSet*) {
      ++afterScroll;
      if (handlerFails) DatabaseError("handler failed");
    };
    log.clear();
    ds.FailNext = true;
    try {
      ds.MoveBy(3);  // one step inside the window, then a fetch
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), "fetch failed");
    }
    EXPECT_EQ(log, std::vector<std::string>{"grid:scrolled 0"});
    EXPECT_EQ(afterScroll, 1);
    EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 20);
    // The same for First, whose whole window is fetched afresh.
    log.clear();
    ds.FailNext = true;
    try {
      ds.First();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), "fetch failed");
    }
    EXPECT_EQ(log, std::vector<std::string>{"grid:changed"});
    EXPECT_EQ(afterScroll, 2);
    EXPECT_TRUE(ds.Bof());
  }
}

TEST(DataSet, EditingStatesAndEventsInOrder) {
  TRowsDataSet ds;
  Filled(ds, 2);
  TDataSource src(&ds);
  std::vector<std::string> log;
  TLogLink link("c", &log);
  link.SetDataSource(&src);
  ds.BeforePost = [&](TDataSet*) { log.push_back("BeforePost"); };
  ds.AfterPost = [&](TDataSet*) { log.push_back("AfterPost"); };
  ds.OnNewRecord = [&](TDataSet* d) {
    log.push_back("OnNewRecord");
    d->FieldByName("ID")->SetValue(99);
  };
  ds.Open();
  log.clear();

  struct Step {
    std::function<void()> Do;
    TDataSetState State;
    std::vector<std::string> Log;
  };
  TField* name = ds.FieldByName("NAME");
  std::vector<Step> steps = {
      {[&] { ds.Edit(); }, TDataSetState::dsEdit, {"c:editing=1", "c:record -"}},
      {[&] { name->SetAsString("x"); }, TDataSetState::dsEdit, {"c:record NAME"}},
      {[&] { ds.Post(); }, TDataSetState::dsBrowse, {"c:update", "BeforePost", "c:editing=0", "c:changed", "AfterPost"}},
      {[&] { ds.Append(); },
       TDataSetState::dsInsert,
       {"c:editing=1", "OnNewRecord", "c:record ID", "c:changed"}},
      {[&] { ds.Cancel(); }, TDataSetState::dsBrowse, {"c:editing=0", "c:changed"}},
      {[&] { ds.Delete(); }, TDataSetState::dsBrowse, {"c:changed"}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    log.clear();
    steps[i].Do();
    EXPECT_EQ(ds.State(), steps[i].State);
    EXPECT_EQ(log, steps[i].Log);
  }
  ASSERT_EQ(ds.Rows.size(), 1u);
  // The cancelled append leaves the cursor on the last row, which goes.
  EXPECT_EQ(ds.Rows[0].Name, "x");
}

TEST(DataSet, ControlsAreToldBeforeDetailLinksAndNothingWhileDisabled) {
  TRowsDataSet ds;
  Filled(ds, 3);
  TDataSource src(&ds);
  std::vector<std::string> log;
  TLogLink detail1("d1", &log), grid("g", &log), detail2("d2", &log);
  grid.VisualControl = true;
  detail1.SetDataSource(&src);
  grid.SetDataSource(&src);
  detail2.SetDataSource(&src);
  ds.Open();
  log.clear();
  ds.DataEvent(101, 0);
  ds.Next();
  EXPECT_EQ(log, (std::vector<std::string>{"g:scrolled -1", "d2:scrolled -1", "d1:scrolled -1"}));
  EXPECT_EQ(grid.Events.back(), deDataSetScroll);
  EXPECT_NE(std::find(grid.Events.begin(), grid.Events.end(), 101), grid.Events.end());

  log.clear();
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Edit();
  ds.Cancel();
  ds.EnableControls();
  EXPECT_TRUE(log.empty());
  ds.EnableControls();
  EXPECT_EQ(log, (std::vector<std::string>{"g:changed", "d2:changed", "d1:changed"}));
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
}

TEST(DataSet, AFieldMovedInTheListKeepsItsValuesAndLinksReLayOut) {
  TRowsDataSet ds;
  Filled(ds, 2);
  TDataSource src(&ds);
  std::vector<std::string> log;
  TLogLink grid("g", &log);
  grid.SetDataSource(&src);
  ds.Open();
  TField* name = ds.FieldByName("NAME");
  struct Case {
    int32_t To;
    int32_t Index;
    bool Event;
  };
  for (Case c : {Case{0, 0, true}, Case{0, 0, false}, Case{9, 1, true}, Case{-3, 0, true}}) {
    SCOPED_TRACE(c.To);
    grid.Events.clear();
    name->SetIndex(c.To);
    EXPECT_EQ(name->Index(), c.Index);
    EXPECT_EQ(ds.Fields(1 - c.Index)->FieldName(), "ID");
    EXPECT_EQ(std::count(grid.Events.begin(), grid.Events.end(), deLayoutChange), c.Event ? 1 : 0);
  }
  EXPECT_EQ(ds.Fields(0)->AsString(), "n1");  // values follow the field, not its place
  EXPECT_EQ(ds.Fields(1)->AsInteger(), 10);
}

TEST(DataSet, ALinkThatFreesAnotherWhenItsSourceGoesLeavesTheFreedOneUntold) {
  TRowsDataSet ds;
  Filled(ds, 1);
  ds.Open();
  std::vector<std::string> log;
  auto second = std::make_unique<TLogLink>("second", &log);
  struct TFreeing : TDataLink {
    std::unique_ptr<TLogLink>* other;
    void ActiveChanged() override {
      if (!Active()) other->reset();
    }
  } first;
  first.other = &second;
  {
    TDataSource src(&ds);
    first.SetDataSource(&src);
    second->SetDataSource(&src);
    log.clear();
  }  // the first link told frees the second
  EXPECT_EQ(second, nullptr);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(first.DataSource(), nullptr);
}

TEST(DataSet, ASourceGoingAwayDetachesEveryLinkEvenWhenOneFailsToHearOfIt) {
  TRowsDataSet ds;
  Filled(ds, 1);
  ds.Open();
  struct TRaising : TDataLink {
    void ActiveChanged() override {
      if (!Active()) throw Exception("link refused");
    }
  } first, second;
  {
    TDataSource src(&ds);
    first.SetDataSource(&src);
    second.SetDataSource(&src);
  }  // must not end the program
  EXPECT_EQ(first.DataSource(), nullptr);
  EXPECT_EQ(second.DataSource(), nullptr);
  EXPECT_FALSE(second.Active());
}

// A link that writes down its name when told kToldEvent, and may then act once
// on what is around it while the others are still to be told.
constexpr int kToldEvent = 101;
struct TToldLink : TDataLink {
  TToldLink(std::string Name, std::vector<std::string>* Told, bool Visual, TDataSource* Source)
      : Name(std::move(Name)), Told(Told) {
    VisualControl = Visual;
    SetDataSource(Source);
  }
  std::string Name;
  std::vector<std::string>* Told;
  std::function<void()> Act;  // run once, the first time it is told
  void DataEvent(int Event, intptr_t Info) override {
    if (Event != kToldEvent) return TDataLink::DataEvent(Event, Info);
    Told->push_back(Name);
    if (Act) std::exchange(Act, nullptr)();
  }
};

// Links freed, detached, moved or attached by a link while the others are
// told of an event: a link still attached when its turn comes is told, one
// gone is not; one attached meanwhile is told only in a later group.
TEST(DataSet, LinksChangedWhileOthersAreToldAreToldOnlyIfStillAttached) {
  struct TWorld {
    TRowsDataSet Ds;
    TDataSource Src{&Ds}, Other;  // Other: a source of no data set
    std::vector<std::string> Told;
    std::map<std::string, std::unique_ptr<TToldLink>> Links;
    TToldLink* Add(const std::string& Name, bool Visual, TDataSource* Source) {
      auto& l = Links[Name];
      l = std::make_unique<TToldLink>(Name, &Told, Visual, Source);
      return l.get();
    }
  };
  struct Case {
    const char* What;
    const char* Actor;
    std::function<void(TWorld&)> Act;
    std::vector<std::string> Told;
  };
  // Told in turn: g2, g1 (controls), then d2, d1.
  const std::vector<Case> cases{
      {"nothing", "g2", [](TWorld&) {}, {"g2", "g1", "d2", "d1"}},
      {"frees the next control", "g2", [](TWorld& w) { w.Links.erase("g1"); }, {"g2", "d2", "d1"}},
      {"frees a detail link", "g2", [](TWorld& w) { w.Links.erase("d1"); }, {"g2", "g1", "d2"}},
      {"frees the next detail link", "d2", [](TWorld& w) { w.Links.erase("d1"); }, {"g2", "g1", "d2"}},
      {"frees one already told", "g1", [](TWorld& w) { w.Links.erase("g2"); }, {"g2", "g1", "d2", "d1"}},
      {"frees all the others", "g2",
       [](TWorld& w) {
         for (const char* n : {"g1", "d1", "d2"}) w.Links.erase(n);
       },
       {"g2"}},
      {"detaches the next", "g2", [](TWorld& w) { w.Links["g1"]->SetDataSource(nullptr); }, {"g2", "d2", "d1"}},
      {"moves the next to another source", "g2", [](TWorld& w) { w.Links["g1"]->SetDataSource(&w.Other); },
       {"g2", "d2", "d1"}},
      {"detaches and attaches again the next", "g2",
       [](TWorld& w) {
         w.Links["g1"]->SetDataSource(nullptr);
         w.Links["g1"]->SetDataSource(&w.Src);
       },
       {"g2", "g1", "d2", "d1"}},
      {"detaches itself", "g2", [](TWorld& w) { w.Links["g2"]->SetDataSource(nullptr); }, {"g2", "g1", "d2", "d1"}},
      {"attaches a control", "g2", [](TWorld& w) { w.Add("g3", true, &w.Src); }, {"g2", "g1", "d2", "d1"}},
      {"attaches a detail link", "g2", [](TWorld& w) { w.Add("d3", false, &w.Src); },
       {"g2", "g1", "d3", "d2", "d1"}},
      {"attaches a detail link while details are told", "d2", [](TWorld& w) { w.Add("d3", false, &w.Src); },
       {"g2", "g1", "d2", "d1"}},
      {"frees the next and attaches one", "g2",
       [](TWorld& w) {
         w.Links.erase("g1");
         w.Add("d3", false, &w.Src);
       },
       {"g2", "d3", "d2", "d1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TWorld w;
    Filled(w.Ds, 1);
    for (auto [name, visual] : {std::pair{"d1", false}, {"g1", true}, {"g2", true}, {"d2", false}})
      w.Add(name, visual, &w.Src);
    w.Ds.Open();
    w.Links[c.Actor]->Act = [&w, &c] { c.Act(w); };
    w.Ds.DataEvent(kToldEvent, 0);
    EXPECT_EQ(w.Told, c.Told);
    // Whatever is left is told in full next time.
    w.Told.clear();
    w.Ds.DataEvent(kToldEvent, 0);
    EXPECT_EQ(w.Told.size(), size_t(std::count_if(w.Links.begin(), w.Links.end(),
                                                 [&](auto& l) { return l.second->DataSource() == &w.Src; })));
  }
}

// Sources freed, detached, moved or attached by a link of one of them while a
// data set tells its sources of an event (a handler freeing a form that owns
// another source of the same data set): a source still attached when its turn
// comes is told, one gone is not, and one attached meanwhile waits for the next.
TEST(DataSet, SourcesChangedWhileOthersAreToldAreToldOnlyIfStillAttached) {
  struct TWorld {
    TRowsDataSet Ds, OtherDs;
    std::vector<std::string> Told;
    std::map<std::string, std::unique_ptr<TDataSource>> Sources;
    std::map<std::string, std::unique_ptr<TToldLink>> Links;  // one per source, named after it
    void Add(const std::string& Name) {
      auto& s = Sources[Name];
      s = std::make_unique<TDataSource>(&Ds);
      // A control: told first, with the source's detail links still to come.
      Links[Name] = std::make_unique<TToldLink>(Name, &Told, true, s.get());
    }
  };
  struct Case {
    const char* What;
    std::function<void(TWorld&)> Act;  // run by the link of s1, the first source told
    std::vector<std::string> Told;
  };
  const std::vector<Case> cases{
      {"nothing", [](TWorld&) {}, {"s1", "s2", "s3"}},
      {"frees the next source", [](TWorld& w) { w.Sources.erase("s2"); }, {"s1", "s3"}},
      {"frees all the others",
       [](TWorld& w) {
         w.Sources.erase("s2");
         w.Sources.erase("s3");
       },
       {"s1"}},
      {"detaches the next source", [](TWorld& w) { w.Sources["s2"]->SetDataSet(nullptr); }, {"s1", "s3"}},
      {"moves the next source to another data set", [](TWorld& w) { w.Sources["s2"]->SetDataSet(&w.OtherDs); },
       {"s1", "s3"}},
      {"detaches and attaches again the next source",
       [](TWorld& w) {
         w.Sources["s2"]->SetDataSet(nullptr);
         w.Sources["s2"]->SetDataSet(&w.Ds);
       },
       {"s1", "s2", "s3"}},
      {"frees its own source", [](TWorld& w) { w.Sources.erase("s1"); }, {"s1", "s2", "s3"}},
      {"frees its own source and the next",
       [](TWorld& w) {
         w.Sources.erase("s1");
         w.Sources.erase("s2");
       },
       {"s1", "s3"}},
      {"frees its own source in an event it starts",
       [](TWorld& w) {
         w.Links["s1"]->Act = [&w] { w.Sources.erase("s1"); };
         w.Ds.DataEvent(kToldEvent, 0);
       },
       {"s1", "s1", "s2", "s3", "s2", "s3"}},
      {"attaches a new source", [](TWorld& w) { w.Add("s4"); }, {"s1", "s2", "s3"}},
      // Attached before the other is freed, so it cannot take the freed one's place.
      {"attaches a new source and frees the next",
       [](TWorld& w) {
         w.Add("s4");
         w.Sources.erase("s2");
       },
       {"s1", "s3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TWorld w;
    Filled(w.Ds, 1);
    Filled(w.OtherDs, 1);
    w.OtherDs.Open();
    for (const char* name : {"s1", "s2", "s3"}) w.Add(name);
    w.Ds.Open();
    w.Links["s1"]->Act = [&w, &c] { c.Act(w); };
    w.Ds.DataEvent(kToldEvent, 0);
    EXPECT_EQ(w.Told, c.Told);
    // Whatever is left is told in full next time.
    w.Told.clear();
    w.Ds.DataEvent(kToldEvent, 0);
    EXPECT_EQ(w.Told.size(), size_t(std::count_if(w.Sources.begin(), w.Sources.end(),
                                                 [&](auto& s) { return s.second->DataSet() == &w.Ds; })));
  }
}

// A link of one source freeing the data set itself (closing the form that owns
// it) while the data set tells its sources of an event, also of one it sends
// from within another: the sources not yet told are not, and they are left
// without a data set.
TEST(DataSet, ADataSetFreedWhileItTellsItsSourcesTellsNoMore) {
  struct Case {
    const char* What;
    bool Nested;  // freed in an event sent while the first is told
    std::vector<std::string> Told;
  };
  const std::vector<Case> cases{
      {"freed in the event", false, {"s1"}},
      {"freed in an event sent from within it", true, {"s1", "s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto ds = std::make_unique<TRowsDataSet>();
    Filled(*ds, 1);
    std::vector<std::string> told;
    std::map<std::string, std::unique_ptr<TDataSource>> sources;
    std::map<std::string, std::unique_ptr<TToldLink>> links;
    for (const char* name : {"s1", "s2", "s3"}) {
      sources[name] = std::make_unique<TDataSource>(ds.get());
      links[name] = std::make_unique<TToldLink>(name, &told, true, sources[name].get());
    }
    ds->Open();
    auto free = [&] { ds.reset(); };
    if (c.Nested)
      links["s1"]->Act = [&] {
        links["s1"]->Act = free;
        ds->DataEvent(kToldEvent, 0);
      };
    else
      links["s1"]->Act = free;
    ds->DataEvent(kToldEvent, 0);
    EXPECT_EQ(ds, nullptr);
    EXPECT_EQ(told, c.Told);
    for (auto& [name, source] : sources) EXPECT_EQ(source->DataSet(), nullptr) << name;
  }
}

// A control that frees its own source (closing the form that owns it) when
// the data set closes: the source's detail links and handler are left alone.
TEST(DataSet, AControlThatFreesItsSourceWhenTheDataSetClosesLeavesTheFreedSourceAlone) {
  TRowsDataSet ds;
  Filled(ds, 1);
  ds.Open();
  std::vector<std::string> log;
  auto source = std::make_unique<TDataSource>(&ds);
  source->OnStateChange = [&](TDataSource*) { log.push_back("state"); };
  struct TFreeing : TDataLink {
    std::unique_ptr<TDataSource>* Source;
    void ActiveChanged() override {
      if (!Active()) Source->reset();
    }
  } control;
  control.Source = &source;
  control.VisualControl = true;
  control.SetDataSource(source.get());
  TLogLink detail("detail", &log);
  detail.SetDataSource(source.get());
  log.clear();
  ds.Close();
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(control.DataSource(), nullptr);
  EXPECT_EQ(detail.DataSource(), nullptr);
  EXPECT_EQ(log, std::vector<std::string>{"detail:active=0"});  // told as it was detached, not as a link
}

TEST(DataSet, RefusalsAndTheirMessages) {
  TRowsDataSet ds;
  Filled(ds, 1);
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "";
  };
  EXPECT_EQ(message([&] { ds.Edit(); }), "Cannot perform this operation on a closed dataset");
  ds.Open();
  TField* id = ds.FieldByName("ID");
  EXPECT_EQ(message([&] { id->SetValue(1); }), "Dataset not in edit or insert mode");
  EXPECT_EQ(message([&] { ds.FieldByName("NOPE"); }), "Field 'NOPE' not found");
  id->ReadOnly = true;
  ds.Edit();
  EXPECT_EQ(message([&] { id->SetValue(1); }), "Field 'ID' cannot be modified");
  ds.Cancel();
  ds.Delete();
  EXPECT_EQ(message([&] { ds.Delete(); }), "Cannot perform this operation on an empty dataset");

  TRowsDataSet other;
  TDataSource a(&ds);
  struct TMasterOf : TRowsDataSet {
    TDataSource* Master = nullptr;
    TDataSource* GetDataSource() const override { return Master; }
  } detail;
  TDataSource b(&detail);
  detail.Master = &a;
  EXPECT_TRUE(detail.IsLinkedTo(&b));
  EXPECT_TRUE(ds.IsLinkedTo(&b));  // a master of b's data set
  EXPECT_FALSE(other.IsLinkedTo(&b));
  EXPECT_EQ(message([&] { a.SetDataSet(&detail); }), "Circular datalinks are not allowed");
}

TEST(DataSet, BookmarksAndStringFieldsCutToTheirSize) {
  TRowsDataSet ds;
  Filled(ds, 4);
  ds.Open();
  ds.MoveBy(2);
  TBookmark third = ds.GetBookmark();
  ASSERT_EQ(third.size(), 4u);
  ds.First();
  ds.GotoBookmark(third);
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 30);
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("0123456789ABC");
  ds.Post();
  EXPECT_EQ(ds.Rows[2].Name, "0123456789");
  ds.Edit();
  ds.FieldByName("NAME")->Clear();
  EXPECT_TRUE(ds.FieldByName("NAME")->IsNull());
  EXPECT_TRUE(ds.FieldByName("NAME")->Value().IsNull());
  ds.Cancel();
}

// The rows' data set giving its field data in place, as many bytes of each
// field as told; its copy through GetFieldData gives the same bytes, so every
// typed read must come out the same either way.
class TInPlaceRows : public TRowsDataSet {
public:
  bool InPlace = true;
  int32_t IdBytes = 4, NameBytes = 11;
  bool FieldDataInPlace(const TField* F, const uint8_t*& Data, int32_t& Size) override {
    if (!InPlace) return false;
    Data = Bytes(F, Size);
    return true;
  }
  bool GetFieldData(const TField* F, void* Out) override {
    int32_t n = 0;
    const uint8_t* p = Bytes(F, n);
    if (p && Out) std::memcpy(Out, p, size_t(n));
    return p != nullptr;
  }

private:
  const uint8_t* Bytes(const TField* F, int32_t& Size) {
    if (BufferRecordCount() == 0 && State() != TDataSetState::dsInsert) return nullptr;
    const bool id = F->FieldNo() == 1;
    const uint8_t* at = ActiveBuffer() + (id ? kId : kName);
    if (at[0]) return nullptr;
    Size = id ? IdBytes : NameBytes;
    return at + 1;
  }
};

TEST(DataSet, TypedReadsInPlaceGiveWhatACopyGives) {
  struct Case {
    int32_t IdBytes, NameBytes;
    int32_t Id;
    std::string Name, Text;  // Text: what a read of the name gives
    int32_t Read;            // what a read of the id gives
  };
  const Case cases[] = {
      {4, 11, 70000, "abcdefghij", "abcdefghij", 70000},
      // A text filling the bytes given has no end byte among them.
      {4, 4, -5, "abcdefgh", "abcd", -5},
      {4, 0, 1, "abc", "", 1},
      // A value in fewer bytes than its type reads as if zeros followed.
      {2, 11, 0x12345, "x", "x", 0x2345},
      {0, 11, 7, "y", "y", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name + " " + std::to_string(c.IdBytes) + "/" + std::to_string(c.NameBytes));
    TInPlaceRows ds;
    ds.IdBytes = c.IdBytes;
    ds.NameBytes = c.NameBytes;
    ds.Rows.push_back({c.Id, c.Name});
    ds.Open();
    TField* id = ds.FieldByName("ID");
    TField* name = ds.FieldByName("NAME");
    for (bool inPlace : {true, false}) {
      SCOPED_TRACE(inPlace ? "in place" : "copied");
      ds.InPlace = inPlace;
      EXPECT_EQ(id->AsInteger(), c.Read);
      EXPECT_EQ(id->AsFloat(), double(c.Read));
      EXPECT_EQ(id->Value().AsInteger(), c.Read);
      EXPECT_EQ(id->AsString(), std::to_string(c.Read));
      EXPECT_FALSE(id->IsNull());
      EXPECT_EQ(name->AsString(), c.Text);
      EXPECT_EQ(name->Text(), c.Text);
      EXPECT_EQ(name->Value().AsString(), c.Text);
      EXPECT_FALSE(name->IsNull());
      ds.Edit();
      name->Clear();
      EXPECT_TRUE(name->IsNull());
      EXPECT_TRUE(name->Value().IsNull());
      EXPECT_EQ(name->AsString(), "");
      ds.Cancel();
    }
  }
}

TEST(DataSet, NativeDatesRoundTrip) {
  struct Case {
    TDateTime Value;
  };
  for (double v : {0.0, 1.5, 45000.25, -700.75}) {
    TDateTime d(v);
    EXPECT_DOUBLE_EQ(NativeDateTimeToDateTime(DateTimeToNativeDateTime(d)).Value, v);
    EXPECT_DOUBLE_EQ(NativeDateToDateTime(DateTimeToNativeDate(d)).Value, std::trunc(v));
  }
  EXPECT_EQ(DateTimeToNativeDate(TDateTime(0)), 693594);
  EXPECT_EQ(DateTimeToNativeTime(TDateTime(0.5)), 43200000);
}

}  // namespace
