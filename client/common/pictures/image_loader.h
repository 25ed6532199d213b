#pragma once
// Loading a picture named by a location (a server, or empty for a local file)
// and a name on a thread of its own: a live picture of that name is reused,
// else a cached copy when the caller agrees, else the caller fetches the file
// (a fetched file of a location joins the disk cache). Loads of one item are
// serialised across the account's processes by a named mutex (within the
// process only, when another account holds its name). The result reaches the
// caller on the thread of the application's event loop.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/common/pictures/picture_core.h"

extern const char* const SFetchFailed;  // "Não foi possível carregar arquivo"

struct TLoadRequest {
  std::string Location, Name;
  int64_t MaxSize = 0;
  // On the loader's thread: a live picture of the item, or null.
  std::function<PGraphic()> FindLive;
  // On the loader's thread: whether a cached copy may be used.
  std::function<bool()> UseCached;
  // On the loader's thread: obtains the file; false when it could not. Path
  // may be left empty when the name itself is the local file.
  std::function<bool(std::string& Path)> Fetch;
  // On the event loop's thread: the picture, or null with the error text.
  std::function<void(PGraphic Graphic, const std::string& Error)> Done;
};

// The cross-process lock name of an item (one of a fixed set of buckets; the
// named mutex makes it the account's own).
std::string ImageLoadLockName(const std::string& Location, const std::string& Name);

// Runs one request; the steps between finding and delivering as a plain call
// (what the thread runs).
PGraphic LoadPicture(const TLoadRequest& Request);

class TPictureLoader : public std::enable_shared_from_this<TPictureLoader> {
public:
  static std::shared_ptr<TPictureLoader> Start(TLoadRequest Request);
  ~TPictureLoader();
  // Forgets the caller and waits for the thread; Done is never called after.
  void Cancel();
  bool Running() const;

private:
  explicit TPictureLoader(TLoadRequest Request) : request_(std::move(Request)) {}
  void Run();
  void Finish(PGraphic Graphic, std::string Error);
  void DropCallbacks();
  TLoadRequest request_;
  mutable std::mutex lock_;
  bool cancelled_ = false;
  bool finished_ = false;
  std::thread thread_;
};
