#pragma once
// Currency: fixed point, int64 scaled by 10^4.
#include <cmath>
#include <cstdint>

struct Currency {
  int64_t Raw = 0;  // value * 10000
  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.Raw = raw;
    return c;
  }
  // Halves to even, as the platform rounds floats into currency.
  static Currency FromDouble(double v) { return FromRaw(static_cast<int64_t>(std::nearbyint(v * 10000.0))); }
  double ToDouble() const { return static_cast<double>(Raw) / 10000.0; }
  friend constexpr bool operator==(Currency a, Currency b) { return a.Raw == b.Raw; }
  friend constexpr auto operator<=>(Currency a, Currency b) { return a.Raw <=> b.Raw; }
};
