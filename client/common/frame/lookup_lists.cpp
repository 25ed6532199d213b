/*
 * Turns a lookup text into key and text rows and puts them behind a local method view, so that
 * editors can read them like the rows of any lookup. LookupListItems chooses between the printers
 * and the pairs written in the text, and FillLookupListView copies the chosen items into an
 * in-memory recordset. The source of printer names is the one piece of shared state; a mutex
 * guards it.
 */
#include "client/common/frame/lookup_lists.h"

#include <QPrinterInfo>
#include <algorithm>
#include <mutex>

#include "client/common/views/orvMethodView.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/controls.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"

const char* const kDefaultPrinterText = "(Impressora Padr\xE3o)";

namespace {

std::mutex g_printerLock;
TPrinterNamesSource g_printers;

std::vector<std::string> SystemPrinterNames() {
  std::vector<std::string> names;
  for (const QString& n : QPrinterInfo::availablePrinterNames()) names.push_back(FromQString(n));
  return names;
}

}  // namespace

bool IsLookupListSpec(const std::string& spec) { return IsListLookup(spec); }

std::vector<TLookupListItem> ParseListLookup(const std::string& spec) {
  std::vector<TLookupListItem> items;
  if (!IsValueListLookup(spec)) return items;
  for (TLookupListPair& p : ReadLookupList(spec)) items.push_back({p.Value, p.HasText ? std::move(p.Text) : p.Value});
  return items;
}

int LookupListWidth(const std::string& lookup) {
  size_t widest = 0;
  for (const TLookupListItem& item : ParseListLookup(lookup)) widest = std::max(widest, item.Text.size());
  // A text without items gives width 1.
  return static_cast<int>(widest) + 1;
}

std::string MergeLookupListTexts(const std::string& lookup, const std::string& custom) {
  std::vector<TLookupListPair> pairs = ReadLookupList(lookup);
  const std::vector<TLookupListPair> texts = ReadLookupList(custom);
  // The first customised entry with the same value and a text decides. An entry without a text is
  // passed over, so a later one for that value can still supply it.
  for (TLookupListPair& p : pairs)
    for (const TLookupListPair& t : texts)
      if (t.Value == p.Value && t.HasText) {
        p.Text = t.Text;
        p.HasText = true;
        break;
      }
  return WriteLookupList(pairs);
}

void SetPrinterNamesSource(TPrinterNamesSource source) {
  std::lock_guard<std::mutex> g(g_printerLock);
  g_printers = std::move(source);
}

std::vector<std::string> InstalledPrinterNames() {
  TPrinterNamesSource source;
  {
    // The source is copied under the lock and called after it is released, so a slow printer
    // listing, or a source that sets another source, does not block on the mutex.
    std::lock_guard<std::mutex> g(g_printerLock);
    source = g_printers;
  }
  return source ? source() : SystemPrinterNames();
}

std::vector<TLookupListItem> LookupListItems(const std::string& spec) {
  if (IsPrinterListLookup(spec)) {
    std::vector<TLookupListItem> items{{"-1", kDefaultPrinterText}};
    const std::vector<std::string> names = InstalledPrinterNames();
    // Keys are positions in the list as read now: two printers give the keys "-1", "0" and "1".
    for (size_t i = 0; i < names.size(); ++i) items.push_back({std::to_string(i), names[i]});
    return items;
  }
  return ParseListLookup(spec);
}

void FillLookupListView(TorvMethodView& view, const std::vector<TLookupListItem>& items) {
  // Starting at 1 gives both columns a width even when there are no items.
  size_t keyWidth = 1, textWidth = 1;
  for (const TLookupListItem& it : items) {
    keyWidth = std::max(keyWidth, it.Key.size());
    textWidth = std::max(textWidth, it.Text.size());
  }
  auto defs = std::make_unique<TORVSymbolDefs>();
  auto add = [&](const char* name, size_t width) {
    TORVSymbolDef* d = defs->AddSymbol(name);
    d->SetTypeLetter('A');
    d->Flags = 0x01;  // shown
    // A longest text of 5 characters gives size 6; the cap keeps the value within 16 bits.
    d->SetSize(static_cast<uint16_t>(std::min<size_t>(width + 1, 0xFFFF)));  // with the terminator
  };
  add("KEY", keyWidth);
  add("VALUE", textWidth);
  defs->Rebuild();
  auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  rs->SetDefinitions(std::move(defs));
  for (const TLookupListItem& it : items) rs->AppendRecord({Variant(it.Key), Variant(it.Text)});
  // The view is closed while its recordset is exchanged.
  view.Close();
  view.AssignRecordset(std::move(rs));
  view.Open();
  view.First();
}

std::unique_ptr<TorvMethodView> NewLookupListView(const std::string& spec) {
  auto view = std::make_unique<TorvMethodView>();
  FillLookupListView(*view, LookupListItems(spec));
  return view;
}
