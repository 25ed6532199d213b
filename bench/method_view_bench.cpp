// Opening a method view of 100,000 rows and scrolling it end to end, against
// reading the same rows directly from their recordset. Both sides read the
// same three values of every row; the sums are checked equal. Rounds of the
// two sides alternate (which goes first alternates too), each round on rows
// built afresh the same way for both, so neither reads rows the other left in
// the cache. Time: thread CPU time; printed are the medians of each side and
// of the rounds' ratios. The rows are built before the clock starts and freed
// after it stops, on both sides.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/views/orvMethodView.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {

int kRows = 100000;  // 2,000 in check mode

std::unique_ptr<TorvRecordset> Rows() {
  auto rs = LocalRecordset({{"ID", 'N', 10}, {"NOME", 'A', 40}, {"PESO", 'N', 15, 4}});
  for (int i = 0; i < kRows; ++i)
    rs->AppendRecord({i, "Volume " + std::to_string(i), double(i % 1000) / 4});
  return rs;
}

int kRounds = 7;  // 1 in check mode

// Thread CPU seconds of Run; Sum gets its result.
template <class F>
double Timed(F&& Run, double& Sum) {
  const double start = ThreadSeconds();
  Sum = Run();
  return ThreadSeconds() - start;
}

double ReadDirect(TorvRecordset* Rs) {
  double sum = 0;
  for (int32_t r = 0; r < Rs->RecordCount(); ++r) {
    Rs->SetRecNo(r);
    sum += Rs->FieldValueByIndex(0).AsInteger() + Rs->FieldValueByIndex(2).AsFloat() +
           double(VarToStr(Rs->FieldValueByIndex(1)).size());
  }
  return sum;
}

double OpenAndScroll(TorvMethodView* View, std::unique_ptr<TorvRecordset> Rs) {
  View->AssignRecordset(std::move(Rs));
  View->Open();
  TField* id = View->FieldByName("ID");
  TField* name = View->FieldByName("NOME");
  TField* weight = View->FieldByName("PESO");
  double sum = 0;
  for (View->First(); !View->Eof(); View->Next())
    sum += id->AsInteger() + weight->AsFloat() + double(name->AsString().size());
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kRows = 2000, kRounds = 1;
  std::vector<double> peer, ours, ratio;
  for (int round = 0; round < kRounds; ++round) {
    auto direct = Rows();
    auto shown = Rows();
    auto view = std::make_unique<TorvMethodView>();
    double peerSum = 0, oursSum = 0, tp, to;
    if (round % 2 == 0) {
      tp = Timed([&] { return ReadDirect(direct.get()); }, peerSum);
      to = Timed([&] { return OpenAndScroll(view.get(), std::move(shown)); }, oursSum);
    } else {
      to = Timed([&] { return OpenAndScroll(view.get(), std::move(shown)); }, oursSum);
      tp = Timed([&] { return ReadDirect(direct.get()); }, peerSum);
    }
    if (oursSum != peerSum) {
      std::printf("results differ: view %.4f, recordset %.4f\n", oursSum, peerSum);
      return 1;
    }
    peer.push_back(tp);
    ours.push_back(to);
    ratio.push_back(to / tp);
  }
  std::printf("rows %d, %d rounds\nrecordset read   %.4f s\nview open+scroll %.4f s\nours/peer %.2f (goal <= 1.25)\n",
              kRows, kRounds, Median(peer), Median(ours), Median(ratio));
  return 0;
}
