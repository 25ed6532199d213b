#pragma once
// A static object that is never destroyed: a library's stop functions run from
// its unload, after the process's static destructors, and still use it.
template <typename T>
union TNoDestroy {
  constexpr TNoDestroy() : value() {}
  ~TNoDestroy() {}
  T value;
};
