#pragma once
// The place of a virtual method in its class's table, for tests that pin the
// layout of the interfaces shared with the hosts (the three base methods being
// 0 to 2). A pointer to a virtual member holds one plus the byte offset of its
// slot (Itanium C++ ABI, as GCC and clang build for Linux); -1 for a method
// that is not virtual.
#include <cstddef>
#include <cstring>

template <class C, class F>
std::ptrdiff_t VtableSlotOf(F C::*method) {
  static_assert(sizeof(method) == 2 * sizeof(std::ptrdiff_t), "a member pointer of the Itanium C++ ABI");
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &method, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;
  return (raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// One pinned operation: its name for the message, where it is, where it must be.
struct TSlotCase {
  const char* name;
  std::ptrdiff_t slot, want;
};
