#pragma once
// Writing a whole buffer to a file descriptor.
#include <sys/types.h>

#include <string_view>

using TWriteCall = ssize_t (*)(int fd, const void* buffer, size_t count);

// Writes every byte of `bytes`, going on after a short write and retrying a write
// a signal interrupted (EINTR). False when a write fails (errno says why) or
// writes nothing. `write_call` is ::write except in tests.
bool WriteAll(int fd, std::string_view bytes, TWriteCall write_call = nullptr);
