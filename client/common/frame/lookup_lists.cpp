#include "client/common/frame/lookup_lists.h"

#include <QPrinterInfo>
#include <algorithm>
#include <mutex>

#include "client/common/views/orvMethodView.h"
#include "platform/rtl/streams.h"
#include "platform/vcl/controls.h"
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

bool IsLookupListSpec(const std::string& spec) {
  return spec.rfind("list:", 0) == 0 || spec.rfind("prnlist:", 0) == 0;
}

std::vector<TLookupListItem> ParseListLookup(const std::string& spec) {
  std::vector<TLookupListItem> items;
  if (spec.rfind("list:", 0) != 0) return items;
  std::vector<std::string> quoted;  // the quoted strings of the current item
  std::string current;
  bool inQuotes = false;
  auto endItem = [&] {
    if (quoted.empty()) return;
    items.push_back({quoted[0], quoted.size() > 1 ? quoted[1] : quoted[0]});
    quoted.clear();
  };
  for (size_t i = 5; i < spec.size(); ++i) {
    const char ch = spec[i];
    if (ch == '\'') {
      if (inQuotes && i + 1 < spec.size() && spec[i + 1] == '\'') {
        current += ch;
        ++i;
      } else if (inQuotes) {
        inQuotes = false;
        quoted.push_back(current);
      } else {
        inQuotes = true;
        current.clear();
      }
    } else if (inQuotes) {
      current += ch;
    } else if (ch == ';') {
      endItem();
    }
  }
  endItem();
  return items;
}

void SetPrinterNamesSource(TPrinterNamesSource source) {
  std::lock_guard<std::mutex> g(g_printerLock);
  g_printers = std::move(source);
}

std::vector<std::string> InstalledPrinterNames() {
  TPrinterNamesSource source;
  {
    std::lock_guard<std::mutex> g(g_printerLock);
    source = g_printers;
  }
  return source ? source() : SystemPrinterNames();
}

std::vector<TLookupListItem> LookupListItems(const std::string& spec) {
  if (spec.rfind("prnlist:", 0) == 0) {
    std::vector<TLookupListItem> items{{"-1", kDefaultPrinterText}};
    const std::vector<std::string> names = InstalledPrinterNames();
    for (size_t i = 0; i < names.size(); ++i) items.push_back({std::to_string(i), names[i]});
    return items;
  }
  return ParseListLookup(spec);
}

void FillLookupListView(TorvMethodView& view, const std::vector<TLookupListItem>& items) {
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
    d->SetSize(static_cast<uint16_t>(std::min<size_t>(width + 1, 0xFFFF)));  // with the terminator
  };
  add("KEY", keyWidth);
  add("VALUE", textWidth);
  defs->Rebuild();
  auto rs = TorvRecordset::CreateOnStream(new TMemoryStream, false);
  rs->SetDefinitions(std::move(defs));
  for (const TLookupListItem& it : items) rs->AppendRecord({Variant(it.Key), Variant(it.Text)});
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
