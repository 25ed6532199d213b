#include "platform/rtl/oserror.h"

#include <cerrno>
#include <cstring>

#include "platform/rtl/text.h"

std::string SysErrorMessage(int Code) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(Code, buf, sizeof buf);
  return Utf8ToCp1252(text ? text : "", '\xBF');
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int Code) {
  throw EOSError(Code, "System Error.  Code: " + IntToStr(Code) + ".\n" + SysErrorMessage(Code));
}
