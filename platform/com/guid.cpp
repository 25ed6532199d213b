/*
 * Turns the 36-character dashed text of a TGUID, bare or in braces, into its fields and back.
 * Parse checks the layout first and then lets ReadHex convert one digit group at a time, giving
 * nullopt at the first bad character.
 */
#include "platform/com/guid.h"

#include <cstdio>

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Does no bounds check of its own, so the caller must have checked the length. Digits shift in
// from the right: "1F" gives 1, then 1 << 4 | 15 = 31.
bool ReadHex(std::string_view s, size_t pos, size_t n, uint64_t& out) {
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    int h = Hex(s[pos + i]);
    if (h < 0) return false;
    out = out << 4 | static_cast<uint64_t>(h);
  }
  return true;
}
}  // namespace

std::optional<TGUID> TGUID::Parse(std::string_view s) {
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  TGUID g;
  uint64_t v;
  if (!ReadHex(s, 0, 8, v)) return std::nullopt;
  g.D1 = static_cast<uint32_t>(v);
  if (!ReadHex(s, 9, 4, v)) return std::nullopt;
  g.D2 = static_cast<uint16_t>(v);
  if (!ReadHex(s, 14, 4, v)) return std::nullopt;
  g.D3 = static_cast<uint16_t>(v);
  // Offsets of the last eight bytes; the jump from 21 to 24 steps over the dash at 23.
  const size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(s, pos[i], 2, v)) return std::nullopt;
    g.D4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string TGUID::ToString() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", D1, D2, D3, D4[0], D4[1],
                D4[2], D4[3], D4[4], D4[5], D4[6], D4[7]);
  return buf;
}

bool TGUID::IsNull() const { return *this == TGUID{}; }
