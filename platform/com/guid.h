/*
 * A 128-bit identifier as a plain value: a default one is all zeros, and ordering follows
 * declaration order, D1 first and the bytes of D4 last.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};

  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional.
  static std::optional<TGUID> Parse(std::string_view text);
  std::string ToString() const;  // upper case, with braces
  bool IsNull() const;
  friend bool operator==(const TGUID&, const TGUID&) = default;
  friend auto operator<=>(const TGUID&, const TGUID&) = default;
};
