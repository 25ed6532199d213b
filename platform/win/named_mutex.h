#pragma once
// A mutex shared by name between the processes of one account: a robust
// process-shared pthread mutex in a mapped file of mode 0600 in the account's
// folder of named objects (shared_memory.h), where no other account can make
// a name; the file is held (a shared flock) while the object is open. A holder
// that dies leaves the mutex "abandoned"; the next waiter gets it. An object
// of that name that is not the account's own private file is refused, never
// waited on. Where the account has no folder of named objects at all
// (NamedObjectsFolder), the mutex excludes the threads of this process
// only, and the work goes on.
#include <memory>
#include <string>

#include "platform/rtl/unique_fd.h"

class TNamedMutex {
public:
  // Creates the named mutex or opens it when another process of the account
  // created it. Raises Exception when the object cannot be had or is refused
  // (see CreateSharedObject).
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  void Acquire();                 // infinite wait; raises on failure
  bool TryAcquire(int timeout_ms);  // true when taken (also when abandoned)
  void Release();
  const std::string& Name() const { return name_; }

private:
  struct Shared;
  static std::shared_ptr<Shared> WithinProcess(const std::string& name);
  std::string name_;
  Shared* shared_ = nullptr;
  std::shared_ptr<Shared> local_;  // the mutex kept within the process, when it is
  TUniqueFd held_;                 // the object's file, held (shared_memory.h) while mapped
};
