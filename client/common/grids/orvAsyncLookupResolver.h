#pragma once
// Values of fields filled lazily by a lookup method (the pictures of a grid),
// resolved on one worker thread so painting never waits for the server.
//
// A grid asks TryGetResult while painting a cell; with no answer yet it calls
// Request and shows the cell as pending. The worker takes up to 50 queued
// requests at a time, newest first (the cells painted last), and makes one
// server call per lookup method carrying all its keys as rows of the
// parameter recordset. Answers are matched to requests by the answer's key
// fields when it has fields named as the parameters, else row by row in
// order. Each key has one entry: queued, in flight, resolved or failed; a
// key is queued once however often its cell is repainted, a failed key is
// asked again only after RetryFailed (the grid's refresh), and resolved
// values are kept within a byte budget, the least recently read going first.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/rtl/variant.h"

// The key of one request: the method path (ignoring case) and each key
// value with its kind and length, so that no two different requests share
// a key ("A|B" and "A","B"; null and "" are apart). Numbers of any kind are
// keyed by their value.
std::string ResolverKey(const std::string& method, const std::vector<Variant>& keys);

enum class TLookupState { Unknown, Pending, Resolved, Failed };

class TAsyncLookupResolver {
public:
  static constexpr int kBatchLimit = 50;
  static constexpr size_t kDefaultResultBytes = 32u << 20;

  TAsyncLookupResolver();
  ~TAsyncLookupResolver();
  TAsyncLookupResolver(const TAsyncLookupResolver&) = delete;
  TAsyncLookupResolver& operator=(const TAsyncLookupResolver&) = delete;

  // A grid joins / leaves; when the last leaves, the worker stops (cancelling
  // the call in progress) and every entry is dropped.
  void AddRef();
  void Release();
  int Users() const;

  // The resolved value: an IStream over the answer's bytes, or empty when the
  // answer had none. False while unknown, pending or failed.
  bool TryGetResult(const std::string& method, const std::vector<Variant>& keys, Variant& value);
  TLookupState State(const std::string& method, const std::vector<Variant>& keys);
  // Queues the key unless it is queued (then it moves to the front), in
  // flight, resolved or failed.
  void Request(const std::string& method, const std::vector<Variant>& keys);
  // Whether a request of that method (any, when empty) is queued or in flight.
  bool IsPending(const std::string& method);
  // Failed keys become unknown again, so their cells ask once more.
  void RetryFailed();
  // While suspended the worker takes nothing from the queue.
  void SuspendWork(bool suspended);
  void SetResultLimit(size_t bytes);
  size_t ResultBytes() const;

  // Told on the worker after each server call, before its keys are stored:
  // the method, the keys of its rows in order and whether it failed.
  std::function<void(const std::string& method, const std::vector<std::vector<Variant>>& keys, bool failed)>
      OnCallDone;

private:
  struct TEntry;
  struct TBatchItem;
  using TEntryMap = std::unordered_map<std::string, std::unique_ptr<TEntry>>;
  void EnsureWorker();
  // Stops the worker; with cancel_call the server ends the call in progress.
  void StopWorker(bool cancel_call);
  void Execute();
  void RunMethod(const std::string& method, std::vector<TBatchItem>& items);
  void Store(TBatchItem& item, TLookupState state, std::shared_ptr<const std::string> bytes, bool has_value);
  void Touch(TEntry& e);
  void Trim();
  TEntry* Find(const std::string& key);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  TEntryMap entries_;
  std::list<TEntry*> queue_;     // newest first
  std::list<TEntry*> resolved_;  // most recently read first
  size_t result_bytes_ = 0, result_limit_ = kDefaultResultBytes;
  int users_ = 0;
  int in_flight_ = 0;
  bool stop_ = false, suspended_ = false, wake_flag_ = false;
  int32_t request_id_ = 0;  // the server call in progress, 0 when none
  std::thread worker_;
};

// The process's resolver, made on first use.
TAsyncLookupResolver& GetLookupResolver();
