#pragma once
// A mutex shared by name between processes: a robust process-shared pthread
// mutex in a shared-memory object created with mode 0600. A holder that dies
// leaves the mutex "abandoned"; the next waiter gets it.
#include <string>

class TNamedMutex {
public:
  // Creates the named mutex or opens it when another process created it.
  // Raises Exception when the shared-memory object cannot be had.
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  void Acquire();                 // infinite wait; raises on failure
  bool TryAcquire(int timeout_ms);  // true when taken (also when abandoned)
  void Release();
  const std::string& Name() const { return name_; }
  // The shared-memory name used for `name` (unsafe characters replaced).
  static std::string ShmName(const std::string& name);

private:
  struct Shared;
  std::string name_;
  Shared* shared_ = nullptr;
};
