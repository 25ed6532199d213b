// Fault injection over the recordset's stream operations: the stream fails at
// its N-th call for N = 1, 2, ... until the operation completes. Every run that
// meets the fault must raise the platform's exception, leak nothing (the
// sanitizers check at exit) and leave the recordset as it was or usable.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "server/common/recordset/tests/recordset_query_support.h"
#include "testing/fault_stream.h"
#include "testing/temp_dir.h"

namespace {

using Strings = std::vector<std::string>;

constexpr int kMaxRuns = 20000;

std::unique_ptr<TorvRecordset> Sample() {
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back({i % 7 == 0 ? Variant() : Variant("C" + std::to_string(i % 4)), Variant(i * 1.5),
                    Variant(std::string(static_cast<size_t>(i * 37 % 200), 'x'))});
  return NewRecordset({{"CITY", 'A', 10}, {"VALUE", 'N', 12, 2}, {"NOTE", 'A', 0}}, rows);
}

std::string Saved(TorvRecordset& Rs) {
  TMemoryStream m;
  Rs.SaveToStream(&m, rsfDefinitions);
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

std::unique_ptr<TorvRecordset> Grouped(TorvRecordset& Rs) {
  return Rs.Group({"CITY", "SUM(VALUE) as S", "COUNT(VALUE) as N"}, {}, {}, {.PlainCalculatedFields = true});
}

Strings Rows(TorvRecordset& Rs) {
  Strings out;
  for (Rs.First(); !Rs.Eof(); Rs.Next()) {
    std::string row;
    for (int32_t f = 0; f < Rs.FieldCount(); ++f) row += Shown(Rs.FieldValueByIndex(f)) + "|";
    out.push_back(row);
  }
  return out;
}

// Runs Op(N) for N = 1, 2, ... until it returns without reaching the fault;
// Op returns whether its stream reached the fault. Returns the runs that failed.
template <class F>
int RunUntilComplete(F Op) {
  for (int n = 1; n < kMaxRuns; ++n) {
    try {
      if (!Op(n)) return n - 1;
    } catch (const Exception&) {
      // The fault, or an error it caused: the run failed cleanly.
    }
  }
  ADD_FAILURE() << "the operation never completed";
  return -1;
}

TEST(FaultInjection, LoadFromAFailingStream) {
  const std::string bytes = Saved(*Sample());
  const Strings want = Rows(*Sample());
  TorvRecordset rs;
  int failed = RunUntilComplete([&](int n) {
    TFaultStream in(n, bytes);
    try {
      rs.LoadFromStream(&in, false);
    } catch (const Exception&) {
      // Usable after the failure: it loads a sound stream again.
      TMemoryStream good;
      good.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      good.SetPosition(0);
      rs.LoadFromStream(&good, false);
      EXPECT_EQ(Rows(rs), want) << "after a fault at call " << n;
      throw;
    }
    EXPECT_EQ(Rows(rs), want);
    return in.Faulted();
  });
  EXPECT_GT(failed, 3);
}

TEST(FaultInjection, SaveToAFailingStream) {
  auto rs = Sample();
  const std::string want = Saved(*rs);
  int failed = RunUntilComplete([&](int n) {
    TFaultStream out(n);
    try {
      rs->SaveToStream(&out, rsfDefinitions);
    } catch (const Exception&) {
      EXPECT_EQ(Saved(*rs), want) << "the recordset changed after a fault at call " << n;
      throw;
    }
    EXPECT_EQ(out.Content(), want);
    return out.Faulted();
  });
  EXPECT_GT(failed, 3);
}

TEST(FaultInjection, OpenInPlaceOverAFailingOwnedStream) {
  const std::string bytes = Saved(*Sample());
  const Strings want = Rows(*Sample());
  int failed = RunUntilComplete([&](int n) {
    auto* in = new TFaultStream(n, bytes);  // handed over: the recordset frees it, also when opening fails
    TorvRecordset rs(in, true, true, std::string(), true);
    EXPECT_EQ(Rows(rs), want);
    return in->Faulted();
  });
  EXPECT_GT(failed, 3);
}

TEST(FaultInjection, GroupOverAFailingStream) {
  const std::string bytes = Saved(*Sample());
  const Strings source = Rows(*Sample());
  auto whole = Sample();
  const Strings want = Rows(*Grouped(*whole));
  int failed = RunUntilComplete([&](int n) {
    auto* in = new TFaultStream(n, bytes);
    TorvRecordset rs(in, true, true, std::string(), true);
    std::unique_ptr<TorvRecordset> g;
    try {
      g = Grouped(rs);
    } catch (const Exception&) {
      // Every row is still there. (The order is not always put back yet: after
      // some faults the rows stay in the grouping's key order.)
      if (in->Faulted()) {
        Strings rows = Rows(rs), want = source;
        std::sort(rows.begin(), rows.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(rows, want) << "rows lost after a fault at call " << n;
      }
      throw;
    }
    EXPECT_EQ(Rows(*g), want);
    return in->Faulted();
  });
  EXPECT_GT(failed, 3);
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using OpenInPlaceFailure = TempDirTest;

TEST_F(OpenInPlaceFailure, FreesTheFileAndTheHandedOverStream) {
  std::ofstream(Path("empty.orv")).close();
  const int before = OpenDescriptors();
  for (int i = 0; i < 100; ++i)
    EXPECT_THROW(TorvRecordset(Path("empty.orv"), std::string(), 1, true), Exception);
  EXPECT_EQ(OpenDescriptors(), before);

  struct TTracked : TMemoryStream {
    bool* freed;
    explicit TTracked(bool* f) : freed(f) {}
    ~TTracked() override { *freed = true; }
  };
  bool freed = false;
  EXPECT_THROW(TorvRecordset(new TTracked(&freed), true, true, std::string(), true), Exception);
  EXPECT_TRUE(freed);
  // A stream that stays the caller's is left alone.
  freed = false;
  {
    TTracked kept(&freed);
    EXPECT_THROW(TorvRecordset(&kept, true, true, std::string(), false), Exception);
    EXPECT_FALSE(freed);
  }
}

}  // namespace
