// Opening a method view of 100,000 rows and scrolling it end to end, against
// reading the same recordset directly. Both sides read the same three values
// of every row; the sums are checked equal. Time: thread CPU time, median of
// five repetitions. The rows are built before the clock starts and freed after
// it stops, on both sides.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "bench/bench_timing.h"
#include "client/common/views/orvMethodView.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {

constexpr int kRows = 100000;

std::unique_ptr<TorvRecordset> Rows() {
  auto rs = LocalRecordset({{"ID", 'N', 10}, {"NOME", 'A', 40}, {"PESO", 'N', 15, 4}});
  for (int i = 0; i < kRows; ++i)
    rs->AppendRecord({i, "Volume " + std::to_string(i), double(i % 1000) / 4});
  return rs;
}

struct TResult {
  double Seconds;
  double Sum;
};

TResult Median(const std::function<double()>& Run) {
  double sum = 0;
  const double seconds = MedianSeconds(5, [&] { sum = Run(); });
  return {seconds, sum};
}

}  // namespace

int main() {
  std::unique_ptr<TorvRecordset> direct = Rows();
  TResult peer = Median([&] {
    double sum = 0;
    for (int32_t r = 0; r < direct->RecordCount(); ++r) {
      direct->SetRecNo(r);
      sum += direct->FieldValueByIndex(0).AsInteger() + direct->FieldValueByIndex(2).AsFloat() +
             double(VarToStr(direct->FieldValueByIndex(1)).size());
    }
    return sum;
  });

  std::vector<std::unique_ptr<TorvRecordset>> rows;
  for (int r = 0; r < 5; ++r) rows.push_back(Rows());
  std::vector<std::unique_ptr<TorvMethodView>> done;
  TResult ours = Median([&] {
    auto view = std::make_unique<TorvMethodView>();
    view->AssignRecordset(std::move(rows[done.size()]));
    view->Open();
    TField* id = view->FieldByName("ID");
    TField* name = view->FieldByName("NOME");
    TField* weight = view->FieldByName("PESO");
    double sum = 0;
    for (view->First(); !view->Eof(); view->Next())
      sum += id->AsInteger() + weight->AsFloat() + double(name->AsString().size());
    done.push_back(std::move(view));
    return sum;
  });

  if (ours.Sum != peer.Sum) {
    std::printf("results differ: view %.4f, recordset %.4f\n", ours.Sum, peer.Sum);
    return 1;
  }
  const double view = ours.Seconds;
  std::printf("rows %d\nrecordset read  %.4f s\nview open+scroll %.4f s\nours/peer %.2f (goal <= 2.00)\n", kRows,
              peer.Seconds, view, view / peer.Seconds);
  return 0;
}
