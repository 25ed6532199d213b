#pragma once
// The first record of a lookup data set whose search field starts with a
// text, found without walking the data set: the field's texts are sorted once
// per load of the lookup data set, and the earliest record (in the data
// set's order) among those sharing a prefix is kept for each range.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/db/db.h"

class TLookupPrefixIndex {
public:
  TLookupPrefixIndex();
  ~TLookupPrefixIndex();
  TLookupPrefixIndex(const TLookupPrefixIndex&) = delete;
  TLookupPrefixIndex& operator=(const TLookupPrefixIndex&) = delete;

  // Makes current in the lookup data set its first record whose field's text
  // starts with the prefix (compared byte for byte, as a partial-key locate
  // compares); false, and the position unchanged, when none does. The index
  // is made again when the data set, the field or the data set's rows changed.
  bool LocateFirst(TDataSet& lookup, const std::string& field_name, const std::string& prefix);
  // How many times the texts were read from a data set.
  int Loads() const { return loads_; }

private:
  class TWatch;
  struct TEntry {
    std::string Text;
    int32_t Order;  // the record's place in the data set's order
  };
  void Build(TDataSet& lookup, TField* field);
  int32_t EarliestIn(size_t from, size_t to) const;  // [from, to) of entries_

  std::unique_ptr<TWatch> watch_;
  std::string field_name_;
  bool valid_ = false;
  std::vector<TEntry> entries_;      // by text, then order
  std::vector<TBookmark> records_;   // by order, unless rows_
  bool rows_ = false;                // orders are the rows of a method view's recordset
  int32_t count_ = 0;                // the data set's records when read
  std::vector<int32_t> earliest_;    // a tree of the minimal orders over entries_
  size_t leaves_ = 0;
  int loads_ = 0;
};
