#pragma once
// The rows of a lookup written into a field definition instead of a server
// method: "list:" pairs of quoted values and texts, or "prnlist:", the printers
// of this machine. Editors show them through a local method view with the
// columns "KEY" and "VALUE", like the rows of a method lookup.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TorvMethodView;

struct TLookupListItem {
  std::string Key;
  std::string Text;
  bool operator==(const TLookupListItem&) const = default;
};

// True for "list:" and "prnlist:" lookup texts.
bool IsLookupListSpec(const std::string& spec);

// The items of a "list:" lookup text, read as every reader of field definitions
// reads it (server/common/catalogue/lookup_list.h); an item written without a
// text shows its value.
std::vector<TLookupListItem> ParseListLookup(const std::string& spec);

// The width of a "list:" lookup's list part in characters: its longest text
// plus 1.
int LookupListWidth(const std::string& lookup);

// A "list:" lookup with the texts a stored customisation gives for its
// values (a "list:" text too, the prefix optional): a pair whose value the
// customisation lists with a text takes that text; the other pairs and their
// order stay; values only in the customisation are left out.
std::string MergeLookupListTexts(const std::string& lookup, const std::string& custom);

// The printers installed, by name, in the order the system lists them.
using TPrinterNamesSource = std::function<std::vector<std::string>()>;
// Replaces where printer names come from (tests give none or a fixed list);
// an empty source goes back to the system's printers.
void SetPrinterNamesSource(TPrinterNamesSource source);
std::vector<std::string> InstalledPrinterNames();

// The items of a list lookup text: a "list:" literal, or for "prnlist:" the default
// printer ("-1") followed by each installed printer with its index as key.
// Empty for a method lookup.
std::vector<TLookupListItem> LookupListItems(const std::string& spec);

extern const char* const kDefaultPrinterText;  // "(Impressora Padrao)", Windows-1252

// A view over the items: text columns "KEY" and "VALUE" as wide as their
// longest text, open, positioned on the first row.
void FillLookupListView(TorvMethodView& view, const std::vector<TLookupListItem>& items);
std::unique_ptr<TorvMethodView> NewLookupListView(const std::string& spec);
