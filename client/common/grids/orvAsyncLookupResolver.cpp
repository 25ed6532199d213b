/*
 * Serves lookup values to painting code from a cache that one background thread fills. Request
 * makes a pending entry and queues a pointer to it; Execute copies queued entries into batch
 * items, so that RunMethod can call the server without holding the lock; Store then finds each
 * entry again by its key and files the answer, which TryGetResult hands out as a stream. The map
 * owns the entries, while the queue and the list of resolved ones only point into it, so whatever
 * drops an entry must also see to those lists. All of this shared state is guarded by one mutex
 * that is not recursive.
 */
#include "client/common/grids/orvAsyncLookupResolver.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>

#include "client/common/calls/orvclient.h"
#include "client/common/core/DOM.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/recordset/held_rows.h"
#include "server/common/recordset/orvRecordset.h"

namespace {

// Bounds one sleep of the worker, not the delay of a request: a new request signals the condition,
// and a wait that times out with nothing to do just begins again.
constexpr auto kIdleWait = std::chrono::milliseconds(1000);
// What an entry costs beyond its bytes (key, bookkeeping).
constexpr size_t kEntryOverhead = 96;

// Writes the tag, the length as four bytes with the lowest first, then the bytes. "AB" under 'S'
// becomes S 2 0 0 0 A B, so a text that contains tag letters cannot be mistaken for the next part.
void AppendPart(std::string& out, char tag, std::string_view text) {
  out += tag;
  const auto n = static_cast<uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
  out.append(text);
}

// Whole numbers below 2^53 print as integers, so that 5.0 gives "5" just as an integer key does;
// 2.5 goes through to_chars and gives "2.5".
std::string ShortestNumber(double d) {
  if (std::isfinite(d) && std::fabs(d) < 9007199254740992.0 && d == std::trunc(d))
    return IntToStr(static_cast<int64_t>(d));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

// A read-only stream over bytes shared by every reader of one answer.
class TSharedBytesStream : public TStream {
public:
  // Holding a share of the bytes keeps them alive for this reader even after Trim has dropped the
  // entry they came from.
  explicit TSharedBytesStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t left = static_cast<int64_t>(bytes_->size()) - pos_;
    // Clamped at both ends: with 10 bytes, position 8 and a count of 5, it reads 2; at position
    // 12, where Seek may leave it, what is left is -2 and it reads 0.
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(count, left)));
    if (n > 0) std::memcpy(buffer, bytes_->data() + pos_, size_t(n));
    pos_ += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? pos_ : static_cast<int64_t>(bytes_->size());
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }

private:
  std::shared_ptr<const std::string> bytes_;
  int64_t pos_ = 0;
};

}  // namespace

// Used for the requests and again in RunMethod for the rows sent and received, so a change here
// alters how answers find their requests. Integer 5 and float 5.0 both become 'N' with "5", while
// a date of the same value keeps its own tag.
std::string ResolverKey(const std::string& method, const std::vector<Variant>& keys) {
  std::string out;
  AppendPart(out, 'M', UpperCase(method));
  for (const Variant& v : keys) {
    switch (v.Type()) {
      case VarType::Empty: AppendPart(out, 'E', {}); break;
      case VarType::Null: AppendPart(out, 'Z', {}); break;
      case VarType::Integer:
      case VarType::Int64: AppendPart(out, 'N', IntToStr(v.AsInt64())); break;
      case VarType::Float:
      case VarType::Currency: AppendPart(out, 'N', ShortestNumber(v.AsFloat())); break;
      case VarType::DateTime: AppendPart(out, 'D', ShortestNumber(v.AsFloat())); break;
      case VarType::Boolean: AppendPart(out, 'B', v.AsBoolean() ? "1" : "0"); break;
      case VarType::String: AppendPart(out, 'S', *v.StringPtr()); break;
      default: AppendPart(out, 'X', VarTypeName(v.Type())); break;
    }
  }
  return out;
}

// Pending covers two stages: Queued is true while the entry waits in the queue and false once the
// worker has taken it. QueuePos is valid only while Queued, ResolvedPos only in the Resolved
// state.
struct TAsyncLookupResolver::TEntry {
  std::string Key, Method;
  std::vector<Variant> Keys;
  TLookupState State = TLookupState::Pending;
  bool Queued = false;
  std::list<TEntry*>::iterator QueuePos, ResolvedPos;
  std::shared_ptr<const std::string> Bytes;
  bool HasValue = false;
  size_t Cost = 0;
};

// The worker's own copy of a request, filled in without the lock while the entry itself stays
// untouched until Store.
struct TAsyncLookupResolver::TBatchItem {
  std::string Key, Method;
  std::vector<Variant> Keys;
  bool HasValue = false;
  std::shared_ptr<const std::string> Bytes;
};

TAsyncLookupResolver::TAsyncLookupResolver() = default;

// At the process's end the call layer may be gone: the call in progress ends
// on its own.
TAsyncLookupResolver::~TAsyncLookupResolver() { StopWorker(false); }

void TAsyncLookupResolver::AddRef() {
  std::lock_guard l(lock_);
  ++users_;
}

// The lock is let go before StopWorker, which takes it again and then joins a worker that needs it
// to finish. A call with no users left over does nothing.
void TAsyncLookupResolver::Release() {
  {
    std::lock_guard l(lock_);
    if (users_ == 0 || --users_ > 0) return;
  }
  StopWorker(true);
  std::lock_guard l(lock_);
  // The two lists hold plain pointers into entries_, so all three are emptied under the same lock.
  queue_.clear();
  resolved_.clear();
  entries_.clear();
  result_bytes_ = 0;
  in_flight_ = 0;
}

int TAsyncLookupResolver::Users() const {
  std::lock_guard l(lock_);
  return users_;
}

// The caller holds the lock, and the pointer is good only as long as it does.
TAsyncLookupResolver::TEntry* TAsyncLookupResolver::Find(const std::string& key) {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : it->second.get();
}

// Splicing moves the list node itself, so ResolvedPos stays valid and needs no update.
void TAsyncLookupResolver::Touch(TEntry& e) {
  if (e.State == TLookupState::Resolved) resolved_.splice(resolved_.begin(), resolved_, e.ResolvedPos);
}

// A hit counts as a read and moves the entry away from the end that Trim cuts. Only the shared
// pointer is taken under the lock; the stream is built after it, and each call gets a new one with
// its own position.
bool TAsyncLookupResolver::TryGetResult(const std::string& method, const std::vector<Variant>& keys, Variant& value) {
  const std::string key = ResolverKey(method, keys);
  std::shared_ptr<const std::string> bytes;
  {
    std::lock_guard l(lock_);
    TEntry* e = Find(key);
    if (!e || e->State != TLookupState::Resolved) return false;
    Touch(*e);
    if (!e->HasValue) {
      value = Variant();
      return true;
    }
    bytes = e->Bytes;
  }
  ComPtr<COM::IStream> stream = StreamToIStream(new TSharedBytesStream(std::move(bytes)), true);
  value = Variant(ComPtr<IInterface>(static_cast<IInterface*>(stream.get())));
  return true;
}

// Unlike TryGetResult this does not count as a read. A key whose answer was trimmed is Unknown
// again.
TLookupState TAsyncLookupResolver::State(const std::string& method, const std::vector<Variant>& keys) {
  std::lock_guard l(lock_);
  TEntry* e = Find(ResolverKey(method, keys));
  return e ? e->State : TLookupState::Unknown;
}

void TAsyncLookupResolver::Request(const std::string& method, const std::vector<Variant>& keys) {
  std::string key = ResolverKey(method, keys);
  {
    std::lock_guard l(lock_);
    if (TEntry* e = Find(key)) {
      // A cell painted again is the newest request; anything else waits.
      if (e->Queued) queue_.splice(queue_.begin(), queue_, e->QueuePos);
      return;
    }
    auto e = std::make_unique<TEntry>();
    e->Key = key;
    e->Method = method;
    e->Keys = keys;
    e->Queued = true;
    queue_.push_front(e.get());
    e->QueuePos = queue_.begin();
    // Moving the unique_ptr into the map does not move the entry, so the pointer already in the
    // queue stays good.
    entries_.emplace(std::move(key), std::move(e));
    // Set under the lock, so a worker about to sleep sees the flag even if the notification comes
    // before its wait.
    wake_flag_ = true;
  }
  EnsureWorker();
  wake_.notify_one();
}

// A named method needs a walk over all entries; the empty name is answered from the queue and the
// in-flight count alone.
bool TAsyncLookupResolver::IsPending(const std::string& method) {
  std::lock_guard l(lock_);
  if (method.empty()) return !queue_.empty() || in_flight_ > 0;
  for (const auto& [key, e] : entries_)
    if (e->State == TLookupState::Pending && SameText(e->Method, method)) return true;
  return false;
}

void TAsyncLookupResolver::RetryFailed() {
  std::lock_guard l(lock_);
  // Failed entries are in neither the queue nor the resolved list, so they can be erased without
  // leaving a pointer behind.
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->second->State == TLookupState::Failed ? entries_.erase(it) : std::next(it);
}

void TAsyncLookupResolver::SuspendWork(bool suspended) {
  {
    std::lock_guard l(lock_);
    suspended_ = suspended;
    // Resuming raises the flag again so that requests still waiting are taken without a new one
    // having to arrive. A batch already taken is not held back by suspending.
    if (!suspended && !queue_.empty()) wake_flag_ = true;
  }
  wake_.notify_one();
}

void TAsyncLookupResolver::SetResultLimit(size_t bytes) {
  std::lock_guard l(lock_);
  result_limit_ = bytes;
  Trim();
}

size_t TAsyncLookupResolver::ResultBytes() const {
  std::lock_guard l(lock_);
  return result_bytes_;
}

// Drops the least recently read answers beyond the budget; the newest stays.
void TAsyncLookupResolver::Trim() {
  // Needs the lock held. With a limit of 1000 and a single answer costing 5000, that answer stays,
  // or it would be dropped as soon as it was stored.
  while (result_bytes_ > result_limit_ && resolved_.size() > 1) {
    TEntry* e = resolved_.back();
    resolved_.pop_back();
    result_bytes_ -= e->Cost;
    // Copied because erasing destroys the entry that holds the key.
    const std::string key = e->Key;
    entries_.erase(key);
  }
}

// ---- worker

void TAsyncLookupResolver::EnsureWorker() {
  std::lock_guard l(lock_);
  if (worker_.joinable()) return;
  stop_ = false;
  worker_ = std::thread([this] { Execute(); });
}

// The order matters: the stop flag is set under the lock, the worker woken, the call cancelled,
// and the join made without the lock, since the worker takes it in Execute and Store.
void TAsyncLookupResolver::StopWorker(bool cancel_call) {
  int32_t running = 0;
  {
    std::lock_guard l(lock_);
    if (!worker_.joinable()) return;
    stop_ = true;
    running = request_id_;
  }
  wake_.notify_all();
  // The call in progress is the server's to end.
  if (running != 0 && cancel_call) {
    // A failed cancel must not keep the join below from being reached.
    try {
      Variant row;
      CallMethodToRow("orvsystem.tasks.cancel", {}, {Variant(running)}, row, "");
    } catch (...) {
      OutputDroppedException("Cancelling a lookup call");
    }
  }
  // The stop flag is read only between batches, so this waits for the method groups already taken.
  worker_.join();
  std::lock_guard l(lock_);
  stop_ = false;
}

void TAsyncLookupResolver::Execute() {
  for (;;) {
    std::vector<std::pair<std::string, std::vector<TBatchItem>>> methods;
    {
      std::unique_lock l(lock_);
      wake_.wait_for(l, kIdleWait, [this] { return stop_ || (wake_flag_ && !suspended_); });
      if (stop_) return;
      // The wait also ends by timeout, when its condition may still be false.
      if (!wake_flag_ || suspended_) continue;
      wake_flag_ = false;
      int taken = 0;
      // With 120 requests waiting and none added, three cycles take 50, 50 and 20.
      while (taken < kBatchLimit && !queue_.empty()) {
        TEntry* e = queue_.front();
        queue_.pop_front();
        e->Queued = false;
        ++taken;
        // Grouped ignoring case, as the keys are; the first entry's spelling names the call.
        auto group = std::find_if(methods.begin(), methods.end(),
                                  [&](const auto& m) { return SameText(m.first, e->Method); });
        if (group == methods.end()) group = methods.insert(methods.end(), {e->Method, {}});
        group->second.push_back({e->Key, e->Method, e->Keys, false, nullptr});
      }
      // Balanced by Store, which counts down once per item whatever becomes of its entry.
      in_flight_ += taken;
      // More waiting: the next cycle starts at once.
      if (!queue_.empty()) wake_flag_ = true;
    }
    for (auto& [method, items] : methods) {
      try {
        RunMethod(method, items);
      } catch (const std::exception& e) {
        OutputDebugString(std::string("AsyncLookupResolver critical error:") + e.what());
        // Failures of the server call are handled inside RunMethod; this catches what is thrown
        // after them, for instance by OnCallDone, so that the keys do not stay pending.
        for (TBatchItem& item : items) Store(item, TLookupState::Failed, nullptr, false);
      }
    }
  }
}

void TAsyncLookupResolver::RunMethod(const std::string& method, std::vector<TBatchItem>& items) {
  bool failed = false;
  try {
    std::unique_ptr<TorvRecordset> owned = TorvRecordset::CreateOnStream(new TMemoryStream, true);
    TorvRecordset& params = *owned;
    params.SetStructureName(method);
    // One row per item in the same order, which the matching below relies on: row i belongs to
    // item i.
    for (const TBatchItem& item : items) {
      params.Append();
      for (size_t j = 0; j < item.Keys.size() && j < size_t(params.FieldCount()); ++j)
        params.WriteField(int32_t(j), item.Keys[j]);
      params.PostAppended();
    }
    params.First();
    TorvClientRecordset answer;
    answer.SetStructureName(method);
    // Publishes the call's id for StopWorker on another thread; it goes back to 0 when the call
    // returns or throws.
    answer.OnBeforeExecute = [this](TorvClientRecordset*, TorvRequestInfo& request, TorvRecordset*) {
      std::lock_guard l(lock_);
      request_id_ = request.RequestId;
    };
    answer.Refresh(&params);
    {
      std::lock_guard l(lock_);
      request_id_ = 0;
    }
    // Thrown so that an error reported in the answer takes the same path as a failed call and
    // marks the whole group failed.
    if (answer.LastErrorFlag()) throw Exception(answer.LastErrorMessage());

    auto read_value = [&answer](TBatchItem& item) {
      // The value is the answer's first field; when it is null the item keeps HasValue false and
      // is later resolved as empty, not failed.
      if (answer.FieldCount() == 0 || answer.IsFieldNull(0)) return;
      std::string bytes;
      if (auto blob = answer.GetBlobStream(answer.FieldInfo(0).Name, false)) {
        bytes.resize(size_t(blob->Size()));
        blob->SetPosition(0);
        bytes.resize(size_t(std::max(0, blob->Read(bytes.data(), static_cast<int32_t>(bytes.size())))));
      } else {
        bytes = std::string(answer.FieldBytes(0));
      }
      item.HasValue = true;
      item.Bytes = std::make_shared<const std::string>(std::move(bytes));
    };
    // The answer's rows belong to the requests whose keys they carry when the
    // answer has the parameters' fields; else row by row, in order.
    size_t key_count = items.empty() ? 0 : items.front().Keys.size();
    std::vector<int32_t> key_fields;
    for (size_t j = 0; j < key_count && j < size_t(params.FieldCount()); ++j)
      key_fields.push_back(answer.FieldIndex(params.FieldInfo(int32_t(j)).Name));
    const bool by_key = key_count > 0 && key_fields.size() == key_count &&
                        std::none_of(key_fields.begin(), key_fields.end(), [](int32_t f) { return f < 0; });
    if (by_key) {
      // The keys as the server saw them (converted to the parameters' types).
      std::vector<std::string> sent;
      // A key given as the string "5" for an integer field reads back as an integer, and so gets
      // the same key as the answer's row.
      ForEachHeldRow(params, [&] {
        std::vector<Variant> v;
        for (size_t j = 0; j < key_count; ++j) v.push_back(params.FieldValueByIndex(int32_t(j)));
        sent.push_back(ResolverKey(method, v));
      });
      std::unordered_map<std::string, TBatchItem> rows;
      // The rows that came: an answer cut short leaves the rest without a value.
      ForEachHeldRow(answer, [&] {
        std::vector<Variant> v;
        for (int32_t f : key_fields) v.push_back(answer.FieldValueByIndex(f));
        std::string k = ResolverKey(method, v);
        // The first row of a key wins, even if its value is null, since rows[k] makes the entry
        // either way.
        if (!rows.count(k)) read_value(rows[k]);
      });
      // Items whose converted keys are equal share one row, so its bytes are shared and not moved
      // out.
      for (size_t i = 0; i < items.size() && i < sent.size(); ++i)
        if (auto it = rows.find(sent[i]); it != rows.end()) {
          items[i].HasValue = it->second.HasValue;
          items[i].Bytes = it->second.Bytes;
        }
    } else {
      size_t next = 0;
      ForEachHeldRow(answer, [&] {
        // Stops the walk once every item has had its row; with fewer rows the remaining items
        // resolve without a value.
        if (next == items.size()) return false;
        read_value(items[next++]);
        return true;
      });
    }
  } catch (const std::exception& e) {
    failed = true;
    OutputDebugString(std::string("AsyncLookResolverError:") + e.what());
    std::lock_guard l(lock_);
    request_id_ = 0;
  }
  // Told while its keys are still pending, so a waiter sees it told.
  if (OnCallDone) {
    std::vector<std::vector<Variant>> keys;
    for (const TBatchItem& item : items) keys.push_back(item.Keys);
    OnCallDone(method, keys, failed);
  }
  for (TBatchItem& item : items)
    Store(item, failed ? TLookupState::Failed : TLookupState::Resolved, item.Bytes, item.HasValue);
}

void TAsyncLookupResolver::Store(TBatchItem& item, TLookupState state, std::shared_ptr<const std::string> bytes,
                                 bool has_value) {
  std::lock_guard l(lock_);
  if (in_flight_ > 0) --in_flight_;
  TEntry* e = Find(item.Key);
  // An entry back in the queue is not the one this item was copied from; resolving it would let
  // Trim delete it while the queue still points to it.
  if (!e || e->State != TLookupState::Pending || e->Queued) return;
  e->State = state;
  if (state != TLookupState::Resolved) return;
  e->HasValue = has_value;
  e->Bytes = has_value ? std::move(bytes) : nullptr;
  // A key of 40 bytes with an answer of 10000 costs 40 + 96 + 10000 = 10136; an empty answer still
  // costs its key and the overhead.
  e->Cost = e->Key.size() + kEntryOverhead + (e->Bytes ? e->Bytes->size() : 0);
  result_bytes_ += e->Cost;
  // Put in front before Trim runs, so the answer just stored is the last that could be dropped.
  resolved_.push_front(e);
  e->ResolvedPos = resolved_.begin();
  Trim();
}

TAsyncLookupResolver& GetLookupResolver() {
  static TAsyncLookupResolver resolver;
  return resolver;
}
