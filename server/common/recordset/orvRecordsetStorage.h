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

// A read-only stream over bytes owned by someone else.
class TorvBytesStream : public TStream {
public:
  explicit TorvBytesStream(std::string_view Bytes) : bytes_(Bytes) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override { return 0; }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }

private:
  std::string_view bytes_;
  int64_t pos_ = 0;
};

// The memory stream under TorvStream wrappers, or null.
TMemoryStream* MemoryOf(TStream* Stream);
// The stream's bytes when they lie in memory (directly or through windows).
bool MemoryView(TStream* Stream, const uint8_t*& Data, int64_t& Size);
// False for storage a recordset only reads (windows over a source stream,
// handed-over files).
bool OwnsWritableStorage(TStream* Stream);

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
