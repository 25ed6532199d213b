#pragma once
// Errors of the operating system: the last error of a failed call as an exception.
#include <string>

#include "platform/rtl/exception.h"

class EOSError : public Exception {
public:
  EOSError(int Code, std::string Message) : Exception(std::move(Message)), code_(Code) {}
  int ErrorCode() const noexcept { return code_; }

private:
  int code_;
};

// The system's text for an error number, in Windows-1252.
std::string SysErrorMessage(int Code);
// Raises EOSError for errno ("System Error.  Code: N.\n" and the system's text).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int Code);
