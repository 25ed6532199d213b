#pragma once
// Where the updater may write: every name that comes from the server (a file
// to update, a descriptor's source, patch and dependency names, a pack's
// entries) becomes a path inside one folder, and every file below that folder
// is reached component by component without following a link, so neither a
// name nor a link planted in the folder leads out of it.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/unique_fd.h"

class EUnsafeFileName : public Exception {
public:
  using Exception::Exception;
};

// Name as a relative path ("a/b.orv"; "\" and "/" both separate parts), or
// empty when it is refused: empty, absolute (leading separator or a drive
// "X:"), a part that is empty, "." or "..", a control character or ":" in a
// part, longer than 1024 bytes.
std::string LocalRelativePath(std::string_view Name);
// LocalRelativePath, raising EUnsafeFileName when refused.
std::string CheckedRelativePath(std::string_view Name);

// A file's folder held open, and its name in it. Reached from Root (opened as
// it is: it is the caller's) through the folders of Rel without following a
// link; Create makes missing folders (0700).
class TFilePlace {
public:
  // Path is split at Root when it lies inside it, else at its own folder.
  // Raises EOSError when a folder is missing (without Create), is a link or
  // cannot be made.
  TFilePlace(const std::string& Root, const std::string& Path, bool Create);
  ~TFilePlace();
  TFilePlace(const TFilePlace&) = delete;
  TFilePlace& operator=(const TFilePlace&) = delete;

  int Dir() const { return dir_.Get(); }
  const std::string& Leaf() const { return leaf_; }
  // A regular file of that name (a link is none).
  bool Exists() const;
  bool Stat(struct stat& St) const;
  // O_NOFOLLOW; -1 with errno when it cannot be opened.
  int Open(int Flags) const;
  // A new file that did not exist (0600), under the leaf's own name after
  // removing what was there.
  int CreateAnew() const;
  // A new file of an unpredictable name beside the leaf (0600), for writing
  // before a rename; its name in Name.
  int CreateBeside(std::string& Name) const;
  // Renames the file Name of this folder over the leaf.
  bool RenameOver(const std::string& Name) const;
  void Remove() const;
  void RemoveName(const std::string& Name) const;

private:
  TUniqueFd dir_;
  std::string leaf_;
};

// A stream over a descriptor it closes.
class TOwnedHandleStream : public THandleStream {
public:
  explicit TOwnedHandleStream(int Fd) : THandleStream(Fd), owned_(Fd) {}

private:
  TUniqueFd owned_;
};

// The 32-bit DOS date and time (date in the high 16 bits) of a moment, read
// as local time; 0 for none.
uint32_t DosDateTime(time_t Time);
time_t DosDateTimeToTime(uint32_t Dos);
