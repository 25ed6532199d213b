#pragma once
// The owner of one open file descriptor: closed when the owner goes, handed on by
// move, given up with Release() when another owner (a mapping, a stream) takes it.
//
//   TUniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) RaiseLastOSError();
#include <unistd.h>

#include <utility>

class TUniqueFd {
public:
  TUniqueFd() = default;
  explicit TUniqueFd(int fd) noexcept : fd_(fd) {}
  TUniqueFd(TUniqueFd&& other) noexcept : fd_(other.Release()) {}
  TUniqueFd& operator=(TUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  ~TUniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (its error is not wanted: use Close for that) and holds `fd`.
  void Reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes the descriptor held and answers close()'s result (0 when none was held), for
  // writers that must know their data reached the file.
  int Close() noexcept {
    const int fd = Release();
    return fd >= 0 ? ::close(fd) : 0;
  }

private:
  int fd_ = -1;
};
