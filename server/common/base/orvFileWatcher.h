#pragma once
// One thread that watches files for changes (inotify on their folders) and calls
// the callbacks registered for a file when its modification time changes. Shared
// by its users: the first Acquire starts it, the last Release stops it.
#include <functional>
#include <string>

class TFileWatcher {
public:
  using TCallback = std::function<void()>;

  static TFileWatcher* Acquire();
  static void Release();

  // Owner identifies the items for Remove; callbacks run on the watcher's thread
  // and must be short.
  void Add(const std::string& Path, const void* Owner, TCallback Callback);
  void Remove(const void* Owner);

  TFileWatcher(const TFileWatcher&) = delete;
  TFileWatcher& operator=(const TFileWatcher&) = delete;

private:
  struct TImpl;
  TFileWatcher();
  ~TFileWatcher();
  TImpl* impl_;
};
