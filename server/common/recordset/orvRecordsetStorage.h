#pragma once
// Storage streams of recordsets: private storage, the data and index files of a
// named recordset, read-only windows over a source stream, and the temporary
// files through which a recordset stream hands its rows over by name.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rtl/streams.h"
#include "server/common/streams/orvStream.h"

// Where a storage stream's bytes lie in memory, worked out once for the
// stream: what holds them (a memory stream, or bytes owned elsewhere) and the
// window onto them that windows over windows come down to. It holds pointers
// into the stream it was worked out for and must go (or be worked out anew)
// with that stream; the bytes themselves are looked up on each View, as writes
// to a memory stream move them.
class TorvMemoryView {
public:
  TorvMemoryView() = default;
  explicit TorvMemoryView(TStream* Stream);

  // The bytes, or false when they are not in memory or the window now reaches
  // past them.
  bool View(const uint8_t*& Data, int64_t& Size) const {
    const uint8_t* p;
    int64_t n;
    if (memory_) {
      p = memory_->Memory();
      n = memory_->Size();
    } else if (bytes_) {
      p = bytes_->Data();
      n = bytes_->Length();
    } else {
      return false;
    }
    if (window_ < 0) {
      Data = p;
      Size = n;
      return true;
    }
    if (end_ > n) return false;
    Data = p + start_;
    Size = window_;
    return true;
  }

private:
  static TorvMemoryView Resolve(TStream* Stream);

  TMemoryStream* memory_ = nullptr;
  TorvBytesStream* bytes_ = nullptr;
  // A window: its bytes start at start_ of the holder's, and the innermost
  // window needs the holder to reach end_; window_ is -1 for no window.
  int64_t start_ = 0;
  int64_t end_ = 0;
  int64_t window_ = -1;
};

// The memory stream under TorvStream wrappers, or null.
TMemoryStream* MemoryOf(TStream* Stream);
TMemoryStream* MemoryOf(TorvStream* Stream);
// Room for Bytes in all in Stream, and the pages up to Filled bytes made
// ready in one call (in large pages where the system offers them): a fault
// per page of fresh memory costs more than the copy that then fills it.
void ReserveFilled(TMemoryStream* Stream, int64_t Bytes, int64_t Filled);
// False for storage a recordset only reads (windows over a source stream,
// handed-over files).
bool OwnsWritableStorage(TStream* Stream);
bool OwnsWritableStorage(TorvStream* Stream);

// Storage of a recordset's own data or index.
std::unique_ptr<TorvStream> NewPrivateStorage();
// FileName opened, or created, for reading and writing; removed when the
// recordset lets it go.
std::unique_ptr<TorvStream> OpenStorageFile(const std::string& FileName);

// The name under which Stream's bytes can be opened by a reader of a
// recordset stream: the storage file's own name, or a new temporary file
// holding a copy, which stays until a reader (of any process) takes it.
std::string HandOverFileName(TStream* Stream);
// Opens the data and index files named in a recordset stream, read-only. Only
// regular files of this user directly inside the user's private temporary
// folder are opened (links are not followed); anything else raises EFOpenError
// before either file is opened. Copies leave the folder once both are open;
// storage files of live recordsets of this process stay.
std::pair<std::unique_ptr<TorvStream>, std::unique_ptr<TorvStream>> OpenHandOverFiles(const std::string& DataName,
                                                                                      const std::string& IndexName);
