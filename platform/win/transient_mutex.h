#pragma once
// A lock shared by name between the processes of a user that leaves nothing
// behind: an exclusive flock on a file (mode 0600) in the account's folder of
// named objects (shared_memory.h, where no other account can make a name)
// that exists only while someone holds or waits for it. The holder removes the
// name as it lets go; a waiter that then finds its file unlinked opens the name
// afresh (so does one whose file the folder's housekeeping removed). A holder
// that dies frees the lock (the system drops its flock), and its file goes
// with the next holder's release. Threads exclude one another too: each lock
// object opens the file on its own. Where the account has no folder of named
// objects at all (NamedObjectsFolder), the lock excludes the threads of this
// process only, and the work goes on.
#include <memory>
#include <string>

#include "platform/rtl/unique_fd.h"

struct TObjectFolder;

class TTransientMutex {
public:
  // Name as every named object takes it (NamedObjectName).
  explicit TTransientMutex(const std::string& Name);
  ~TTransientMutex();  // releases a lock still held
  TTransientMutex(const TTransientMutex&) = delete;
  TTransientMutex& operator=(const TTransientMutex&) = delete;

  // True when taken within the time (also from a holder that died); raises
  // EOSError when the file or its folder cannot be had, or the file is not the
  // account's own private file (refused at once, never waited on).
  bool TryAcquire(int TimeoutMs);
  void Release();

private:
  struct TWithinProcess;
  bool TryAcquireWithinProcess(int TimeoutMs);
  std::string file_;
  std::shared_ptr<TWithinProcess> local_;  // the lock kept within the process, when it is
  bool local_held_ = false;
  std::shared_ptr<const TObjectFolder> folder_;  // the folder the held file is in, while held
  TUniqueFd fd_;
};
