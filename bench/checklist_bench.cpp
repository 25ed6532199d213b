// A check list over a lookup of 20,000 rows whose bound field names 2,000 of
// them, against one pass over the same rows with a hash set of the keys.
//
// Ours: TDBFlatCheckListBox::SelectFromField, the list attached to its view
// and the field holding the keys as a text list ("(17,4,...)" for number
// keys, "('C00017',...)" for text keys) in an order unlike the rows'. It
// reads the field, ticks the rows and gathers the ticked rows' descriptions.
// Peer: the keys split out of the same text into a std::unordered_set of
// strings, then one pass over the recordset reading each row's key text and
// keeping the rows found, with their descriptions joined by commas.
// Both sides find the same rows (checked each round, by row).
//
// Time: thread CPU time, median of the rounds; prints ours/peer.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <QApplication>

#include "bench/bench_check.h"
#include "bench/bench_timing.h"
#include "client/common/lookups/checklist_editors.h"
#include "client/common/views/orvMethodView.h"
#include "platform/vcl/forms.h"
#include "server/common/recordset/orvRecordset.h"
#include "testing/recordset_builder.h"

namespace {
int kRows = 20000, kKeys = 2000, kRounds = 21;  // 2,000, 200 and 1 in check mode

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

std::string TextKey(int r) {
  char b[16];
  std::snprintf(b, sizeof b, "C%05d", r);
  return b;
}

// The lookup rows: a key (number or text) and a description.
std::unique_ptr<TorvRecordset> ListRows(bool text_keys) {
  auto rs = LocalRecordset({{"K", text_keys ? 'A' : 'N', 10}, {"NOME", 'A', 30}});
  for (int r = 0; r < kRows; ++r)
    rs->AppendRecord({text_keys ? Variant(TextKey(r)) : Variant(r), "Destinatario " + std::to_string(r)});
  return rs;
}

// Every tenth row's key, shuffled, as the field's text list.
std::string FieldText(bool text_keys, std::vector<int>& rows) {
  rows.clear();
  for (int r = 7; r < kRows && int(rows.size()) < kKeys; r += kRows / kKeys) rows.push_back(r);
  std::vector<int> order = rows;
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  std::string text = "(";
  for (size_t i = 0; i < order.size(); ++i) {
    if (i) text += ",";
    text += text_keys ? "'" + TextKey(order[i]) + "'" : std::to_string(order[i]);
  }
  return text + ")";
}

// The peer: the keys in a hash set, one pass over the rows.
std::vector<int> PeerPass(TorvRecordset& rs, const std::string& text, std::string& names) {
  std::unordered_set<std::string> keys;
  std::string_view body(text);
  body = body.substr(1, body.size() - 2);
  while (!body.empty()) {
    size_t comma = body.find(',');
    std::string_view item = body.substr(0, comma);
    if (item.size() >= 2 && item.front() == '\'') item = item.substr(1, item.size() - 2);
    keys.emplace(item);
    body = comma == std::string_view::npos ? std::string_view() : body.substr(comma + 1);
  }
  std::vector<int> found;
  names.clear();
  const int32_t key = rs.FieldIndex("K"), name = rs.FieldIndex("NOME");
  std::string k;
  for (int32_t r = 0; r < rs.RecordCount(); ++r) {
    rs.SetRecNo(r);
    k.assign(rs.FieldText(key));
    if (!keys.count(k)) continue;
    found.push_back(r);
    names.append(rs.FieldText(name)).append(",");
  }
  if (!names.empty()) names.pop_back();
  return found;
}

// The rows ticked in the list, by index.
std::vector<int> Ticked(TDBFlatCheckListBox& list, TorvMethodView& view) {
  std::vector<int> rows;
  for (int i = 0; i < list.SelectedRows().Count(); ++i) rows.push_back(view.RowOfBookmark(list.SelectedRows().Items(i)));
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct TResult {
  double Ours, Peer;
};

TResult Measure(bool text_keys) {
  std::vector<int> expected;
  const std::string text = FieldText(text_keys, expected);

  TorvMethodView master;
  master.AssignRecordset(LocalRecordset({{"KEYS", 'A', 0}}, {{text}}));
  master.Open();
  TDataSource source(&master);
  TorvMethodView view;
  view.AssignRecordset(ListRows(text_keys));
  view.Open();
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* list = new TDBFlatCheckListBox(&form);
  static_cast<TWinControl*>(list)->SetParent(&form);
  list->SetBounds(0, 0, 380, 280);
  list->DelayLoad = false;
  list->KeyField = "K";
  list->DisplayField = "NOME";
  list->SetListView(&view);
  list->SetFieldDataSource(&source);
  list->SetDataField("KEYS");
  form.Show();
  list->LoadList();

  auto peer_rows = ListRows(text_keys);
  std::vector<double> ours, peer;
  for (int round = 0; round < kRounds; ++round) {
    list->SelectedRows().Clear();
    double a = ThreadSeconds();
    list->SelectFromField();
    ours.push_back(ThreadSeconds() - a);

    std::string names;
    a = ThreadSeconds();
    std::vector<int> found = PeerPass(*peer_rows, text, names);
    peer.push_back(ThreadSeconds() - a);

    if (found != expected) Fail("peer: the rows found differ");
    if (Ticked(*list, view) != expected) Fail("check list: the rows ticked differ");
    if (!list->MissingKeys().empty()) Fail("check list: keys missing");
    if (list->NamesText() != names) Fail("check list: the descriptions differ");
  }
  list->SetListView(nullptr);
  delete list;
  return {Median(ours), Median(peer)};
}

}  // namespace

int main(int argc, char** argv) {
  if (BenchCheckMode(argc, argv)) kRows = 2000, kKeys = 200, kRounds = 1;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  std::printf("lookup of %d rows, %d keys in the field, %d rounds\n", kRows, kKeys, kRounds);
  for (bool text_keys : {false, true}) {
    const TResult r = Measure(text_keys);
    std::printf("%s keys\n", text_keys ? "text" : "number");
    std::printf("  SelectFromField            %.3f ms\n", r.Ours * 1e3);
    std::printf("  hash set + one pass        %.3f ms\n", r.Peer * 1e3);
    std::printf("  ours/peer %.2f (goal <= 2.00)\n", r.Ours / r.Peer);
  }
  return 0;
}
