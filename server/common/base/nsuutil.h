#pragma once
// The server's sequence-number range settings ("NSULIB"), read at start-up from
// orvserver.ini beside the host program, or else from the user's registry key
// SOFTWARE\KESTRAN\BRAQ\NSULIB.
#include <cstdint>
#include <string>

struct TNsuRanges {
  std::string CounterFolder;  // CounterPath, or the host program's folder when empty
  // The raw settings as integers, -1 when missing or not a number.
  int32_t RangeStart = -1, RangeEnd = -1, RangeIndex = -1, RangeMax = -1;
  int32_t First = 0, Last = 0;
};

struct TNsuSettings {
  std::string CounterPath, RangeStart, RangeEnd, RangeIndex, RangeMax;
};

// The ranges derived from the settings' texts.
TNsuRanges ComputeNsuRanges(const TNsuSettings& s, const std::string& host_folder);
// Reads the settings where they are (ini file first, then the registry).
TNsuSettings ReadNsuSettings();
void LoadNsuRanges();
void DoneNsuRanges();
const TNsuRanges& NsuRanges();
