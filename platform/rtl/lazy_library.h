#pragma once
// A shared library opened at the first call of a function that needs it, not
// when the program starts: a library (and the libraries it needs) that only some
// runs use costs the others nothing. The build gives each library's soname.
#include <string>

#include "platform/rtl/exception.h"

// The library `file` could not be opened or lacks a function.
class ELazyLibraryError : public Exception {
public:
  using Exception::Exception;
};

// Opens `file` (kept open for the program's life); raises ELazyLibraryError with the loader's reason.
void* OpenLazyLibrary(const char* file);
// The address of `name` in `library` (opened from `file`); raises ELazyLibraryError when missing.
void* LazyLibrarySymbol(void* library, const char* file, const char* name);

// ORV_LAZY_LIBRARY(TApi, Api, file, LIST): a struct TApi with one pointer per
// function of the library's header that LIST(X) names (X(fn) for each), and
// `const TApi& Api()`, which opens `file` and finds every function at its first
// call (raising ELazyLibraryError and trying again at the next call when it fails).
#define ORV_LAZY_FIELD(fn) decltype(&::fn) fn = nullptr;
#define ORV_LAZY_FIND(fn) api.fn = reinterpret_cast<decltype(&::fn)>(LazyLibrarySymbol(library, file, #fn));
#define ORV_LAZY_LIBRARY(TApi, Api, libfile, LIST) \
  struct TApi {                                    \
    LIST(ORV_LAZY_FIELD)                           \
  };                                               \
  const TApi& Api() {                              \
    static const TApi loaded = [] {                \
      const char* file = libfile;                  \
      void* library = OpenLazyLibrary(file);       \
      TApi api;                                    \
      LIST(ORV_LAZY_FIND)                          \
      return api;                                  \
    }();                                           \
    return loaded;                                 \
  }
