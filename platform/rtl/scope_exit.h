#pragma once
// Clean-up that runs on every way out of a scope:
//
//   TScopeExit close([&] { ::close(fd); });
//
// Release() disarms it, for clean-up wanted on failure only (arm it, do the work,
// release it at the end). When the scope is left by an exception, an exception
// raised by the clean-up itself is dropped so that the first error reaches the
// caller; otherwise it propagates as from any other statement.
#include <exception>
#include <type_traits>
#include <utility>

template <class F>
class [[nodiscard]] TScopeExit {
public:
  explicit TScopeExit(F f) : f_(std::move(f)), uncaught_(std::uncaught_exceptions()) {}
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

  ~TScopeExit() noexcept(false) {
    if (!armed_) return;
    if (std::uncaught_exceptions() > uncaught_) {
      try {
        f_();
      } catch (...) {
        // The error already on its way out is the one the caller must see.
      }
    } else {
      f_();
    }
  }

  void Release() { armed_ = false; }

private:
  F f_;
  int uncaught_;
  bool armed_ = true;
};

template <class F>
TScopeExit(F) -> TScopeExit<F>;

// Runs Body, then Cleanup on either way out, with TScopeExit's rules (an error
// of Cleanup is dropped while Body's own error leaves), and answers Body's
// result. For hot paths: it needs no count of the exceptions in flight.
template <class Body, class Cleanup>
decltype(auto) RunThenCleanUp(Body&& body, Cleanup&& cleanup) {
  auto failed = [&] {
    try {
      cleanup();
    } catch (...) {
      // The error already on its way out is the one the caller must see.
    }
  };
  if constexpr (std::is_void_v<decltype(body())>) {
    try {
      body();
    } catch (...) {
      failed();
      throw;
    }
    cleanup();
  } else {
    auto result = [&]() -> decltype(body()) {
      try {
        return body();
      } catch (...) {
        failed();
        throw;
      }
    }();
    cleanup();
    return result;
  }
}
