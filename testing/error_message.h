#pragma once
// The message of what a piece of code raises, for table-driven error tests.
#include <exception>
#include <functional>
#include <string>

#include "platform/rtl/exception.h"

inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}
