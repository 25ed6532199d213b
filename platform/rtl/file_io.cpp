#include "platform/rtl/file_io.h"

#include <cerrno>

#include <unistd.h>

bool WriteAll(int fd, std::string_view bytes, TWriteCall write_call) {
  if (!write_call) write_call = ::write;
  while (!bytes.empty()) {
    const ssize_t n = write_call(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}
