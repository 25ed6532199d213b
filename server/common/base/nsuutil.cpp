#include "server/common/base/nsuutil.h"

#include <unistd.h>

#include <algorithm>

#include "platform/rtl/exception.h"
#include "platform/rtl/host_program.h"
#include "platform/rtl/text.h"
#include "platform/win/ini_file.h"
#include "platform/win/registry.h"

namespace {
// Created on first use (start-up may run before this unit's static initialisers)
// and freed by the unload step.
constinit TNsuRanges* g_ranges = nullptr;
TNsuRanges& Ranges() {
  if (!g_ranges) g_ranges = new TNsuRanges;
  return *g_ranges;
}

int32_t IntOr(const std::string& text, int32_t def) {
  auto v = TryStrToInt64(text);
  return v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int32_t>(*v) : def;
}
}  // namespace

TNsuRanges ComputeNsuRanges(const TNsuSettings& s, const std::string& host_folder) {
  TNsuRanges r;
  r.RangeStart = IntOr(s.RangeStart, -1);
  r.RangeEnd = IntOr(s.RangeEnd, -1);
  r.RangeIndex = IntOr(s.RangeIndex, -1);
  r.RangeMax = IntOr(s.RangeMax, -1);
  if (!s.RangeStart.empty() && !s.RangeEnd.empty()) {
    r.First = IntOr(s.RangeStart, 1);
    r.Last = IntOr(s.RangeEnd, 2147483647);
  } else {
    int64_t i = IntOr(s.RangeIndex, 1);
    int64_t m = IntOr(s.RangeMax, 1);
    if (m <= 0) m = 1;  // a zero or negative count of ranges would divide by zero
    int64_t step = 2147000000 / m;
    auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    r.First = clamp(step * (i - 1));
    r.Last = clamp(step * i);
  }
  r.CounterFolder = s.CounterPath.empty() ? host_folder : s.CounterPath;
  return r;
}

TNsuSettings ReadNsuSettings() {
  TNsuSettings s;
  const std::string ini = HostProgramFolder() + "orvserver.ini";
  if (access(ini.c_str(), F_OK) == 0) {
    TIniFile f(ini);
    s.CounterPath = f.ReadString("NSULIB", "CounterPath", "");
    s.RangeStart = f.ReadString("NSULIB", "RangeStart", "");
    s.RangeEnd = f.ReadString("NSULIB", "RangeEnd", "");
    s.RangeIndex = f.ReadString("NSULIB", "RangeIndex", "");
    s.RangeMax = f.ReadString("NSULIB", "RangeMax", "");
    return s;
  }
  TRegistry reg;
  try {
    if (!reg.OpenKey("SOFTWARE\\KESTRAN\\BRAQ\\NSULIB", true)) return s;
  } catch (const Exception&) {
    // A hive that cannot be changed reads as empty (why is said on stderr):
    // the defaults hold, and the library starts all the same.
    return s;
  }
  s.CounterPath = reg.ReadString("CounterPath");
  auto read = [&](const char* name, std::string& out) {
    if (reg.ValueExists(name)) out = reg.ReadString(name);
  };
  read("RangeStart", s.RangeStart);
  read("RangeEnd", s.RangeEnd);
  read("RangeIndex", s.RangeIndex);
  read("RangeMax", s.RangeMax);
  return s;
}

void LoadNsuRanges() { Ranges() = ComputeNsuRanges(ReadNsuSettings(), HostProgramFolder()); }

const TNsuRanges& NsuRanges() { return Ranges(); }

void DoneNsuRanges() {
  delete g_ranges;
  g_ranges = nullptr;
}
