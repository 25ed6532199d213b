#pragma once
// A mutex shared by name between the processes of one account: a robust
// process-shared pthread mutex in a shared-memory object created with mode
// 0600, under a name that carries the account. A holder that dies leaves the
// mutex "abandoned"; the next waiter gets it. An object of that name that
// another account made, or that others may open, is refused, never waited on.
#include <string>

class TNamedMutex {
public:
  // Creates the named mutex or opens it when another process of the account
  // created it. Raises Exception when the shared-memory object cannot be had
  // or is refused (see CreateSharedObject).
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  void Acquire();                 // infinite wait; raises on failure
  bool TryAcquire(int timeout_ms);  // true when taken (also when abandoned)
  void Release();
  const std::string& Name() const { return name_; }
  // The shared-memory name used for `name`: the account's user id, then the
  // name (unsafe characters replaced).
  static std::string ShmName(const std::string& name);

private:
  struct Shared;
  std::string name_;
  Shared* shared_ = nullptr;
};
