#include "client/common/pictures/image_loader.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <optional>

#include "client/common/pictures/image_cache.h"
#include "platform/vcl/controls.h"
#include "platform/win/debug_output.h"
#include "platform/win/named_mutex.h"
#include "platform/win/object_folder.h"

const char* const SFetchFailed = "N\xE3o foi poss\xEDvel carregar arquivo";

namespace {
constexpr unsigned kLockBuckets = 64;

// A bucket of the item's name: items that share one only wait for each other.
unsigned ImageLoadBucket(const std::string& Location, const std::string& Name) {
  uint32_t h = 2166136261u;
  for (const std::string* part : {&Location, &Name}) {
    for (unsigned char c : std::to_string(part->size()) + ":" + *part) h = (h ^ c) * 16777619u;
  }
  return h % kLockBuckets;
}

// The lock of an item's bucket while it loads: the account's named mutex, so
// that its processes fetch an item once. When that mutex cannot be had (no
// folder of named objects, or an object there that is not the account's own,
// which is never waited on), the loads of this process still wait for each
// other and the picture loads all the same.
class TItemLock {
public:
  TItemLock(const std::string& Location, const std::string& Name) {
    const unsigned bucket = ImageLoadBucket(Location, Name);
    try {
      shared_.emplace(ImageLoadLockName(Location, Name));
    } catch (const std::exception&) {
      // Losing the shared lock only risks a second fetch of the item by another
      // process of the account; refusing the picture for it would stop the
      // pictures for a lock's sake. A developer is told why.
      OutputDroppedException("Picture lock");
      static std::mutex local[kLockBuckets];
      local_ = std::unique_lock(local[bucket]);
      return;
    }
    shared_->Acquire();
  }
  ~TItemLock() {
    if (shared_) shared_->Release();
  }
  TItemLock(const TItemLock&) = delete;
  TItemLock& operator=(const TItemLock&) = delete;

private:
  std::optional<TNamedMutex> shared_;
  std::unique_lock<std::mutex> local_;
};
}  // namespace

std::string ImageLoadLockName(const std::string& Location, const std::string& Name) {
  return kPictureLockPrefix + std::to_string(ImageLoadBucket(Location, Name));
}

PGraphic LoadPicture(const TLoadRequest& Request) {
  TItemLock lock(Request.Location, Request.Name);
  if (Request.FindLive)
    if (PGraphic live = Request.FindLive()) return live;
  std::string cached;
  if (ImageCacheLookup(Request.Location, Request.Name, cached) && Request.UseCached && Request.UseCached())
    return LoadGraphicFromFile(cached, Request.MaxSize);
  std::string path;
  if (!Request.Fetch || !Request.Fetch(path)) throw EPictureError(SFetchFailed);
  // The fetched file is the caller's: the cache takes a copy and leaves it.
  if (!Request.Location.empty()) path = ImageCacheAdd(Request.Location, Request.Name, path, false);
  return LoadGraphicFromFile(path.empty() ? Request.Name : path, Request.MaxSize);
}

std::shared_ptr<TPictureLoader> TPictureLoader::Start(TLoadRequest Request) {
  std::shared_ptr<TPictureLoader> loader(new TPictureLoader(std::move(Request)));
  loader->thread_ = std::thread([self = loader] { self->Run(); });
  return loader;
}

TPictureLoader::~TPictureLoader() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
  }
}

void TPictureLoader::Run() {
  PGraphic graphic;
  std::string error;
  try {
    graphic = LoadPicture(request_);
  } catch (const std::exception& e) {
    error = e.what();
    if (error.empty()) error = SFetchFailed;
  } catch (...) {
    error = SFetchFailed;
  }
  auto* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(
      app, [self = shared_from_this(), graphic, error] { GuardEvent([&] { self->Finish(graphic, error); }); },
      Qt::QueuedConnection);
}

void TPictureLoader::Finish(PGraphic Graphic, std::string Error) {
  std::function<void(PGraphic, const std::string&)> done;
  {
    std::lock_guard guard(lock_);
    if (cancelled_ || finished_) return;
    finished_ = true;
    done = std::move(request_.Done);
  }
  if (thread_.joinable()) thread_.join();
  DropCallbacks();
  if (done) done(std::move(Graphic), Error);
}

// What the request holds of its caller goes once the thread is over, so a
// caller that holds the loader is not kept alive by it.
void TPictureLoader::DropCallbacks() {
  request_.FindLive = nullptr;
  request_.UseCached = nullptr;
  request_.Fetch = nullptr;
}

void TPictureLoader::Cancel() {
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    request_.Done = nullptr;
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
    DropCallbacks();
  }
}

bool TPictureLoader::Running() const {
  std::lock_guard guard(lock_);
  return !finished_ && !cancelled_;
}
