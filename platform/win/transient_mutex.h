#pragma once
// A lock shared by name between the processes of a user that leaves nothing
// behind: an exclusive flock on a shared-memory file (mode 0600, named for the
// account as TNamedMutex's are) that exists only while someone holds or waits
// for it. The holder removes the name as it lets go; a waiter that then finds
// its file unlinked opens the name afresh. A holder that dies frees the lock
// (the system drops its flock), and its file goes with the next holder's
// release. Threads exclude one another too: each lock object opens the file on
// its own.
#include <string>

class TTransientMutex {
public:
  // Name as TNamedMutex takes it (unsafe characters replaced, cut at 250).
  explicit TTransientMutex(std::string Name);
  ~TTransientMutex();  // releases a lock still held
  TTransientMutex(const TTransientMutex&) = delete;
  TTransientMutex& operator=(const TTransientMutex&) = delete;

  // True when taken within the time (also from a holder that died); raises
  // EOSError when the shared-memory file cannot be had, or is another
  // account's or open to others (refused at once, never waited on).
  bool TryAcquire(int TimeoutMs);
  void Release();

private:
  std::string shm_;
  int fd_ = -1;
};
