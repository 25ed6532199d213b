#pragma once
// The lookups of a frame follow the record being edited through their linked
// input parameters (flag 0x0002): each takes the value of the field of the
// same name and type in the frame's data set.
#include <string>
#include <vector>

class TDataSet;
class TorvMethodView;
struct TFieldInfo;

struct TLinkedCopy {
  // Some linked parameter has a field to follow.
  bool Found = false;
  // Some parameter took a value it did not hold.
  bool Changed = false;
  // The linked parameters that found their field.
  std::vector<std::string> Names;
  bool Links(const std::string& param) const;
};

// Copies the fields of `data` into the linked parameters of `view`; a record
// view's master fields go first, so its own fields win. A parameter is only
// written when its value differs.
TLinkedCopy CopyLinkedParams(TorvMethodView* view, TDataSet* data);

// The method a field's server lookup runs: the lookup's object and the
// method the frame names for it.
std::string LookupMethodOf(const TFieldInfo& info);
