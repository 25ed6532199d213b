/*
 * Declares an abstract stream interface, its error values and the record its Stat call works on;
 * nothing here runs by itself. Calls answer with an HRESULT and hand counts, positions and new
 * streams back through pointer parameters. TorvStreamAdapter implements the interface over a
 * TStream, and TorvIStream goes the other way.
 */
#pragma once
// The standard COM stream interface through which streams cross library
// boundaries, with its result codes and status record.
#include <cstdint>

#include "platform/com/interface.h"

// The top bit marks a failure and puts these values beyond a signed 32-bit integer, hence the
// unsigned literals and the casts.
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_CANTSAVE = static_cast<HRESULT>(0x80030103u);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

enum : uint32_t { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum : uint32_t { STGTY_STORAGE = 1, STGTY_STREAM = 2 };
// Lock types (LOCK_WRITE of the COM headers; that name is taken by <fcntl.h>).
enum : uint32_t { STG_LOCK_WRITE = 1, STG_LOCK_EXCLUSIVE = 2, STG_LOCK_ONLYONCE = 4 };

struct STATSTG {
  wchar_t* pwcsName = nullptr;
  uint32_t type = 0;
  uint64_t cbSize = 0;
  uint64_t mtime = 0;
  uint64_t ctime = 0;
  uint64_t atime = 0;
  uint32_t grfMode = 0;
  uint32_t grfLocksSupported = 0;
  TGUID clsid{};
  uint32_t grfStateBits = 0;
  uint32_t reserved = 0;
};

class IStream : public IInterface {
public:
  // {0000000C-0000-0000-C000-000000000046}
  static constexpr TGUID IID{0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

  // The order of these methods is the binary layout callers in other libraries rely on, so none
  // may be moved, removed or inserted.
  virtual HRESULT Read(void* pv, uint32_t cb, uint32_t* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, uint32_t cb, uint32_t* pcbWritten) = 0;
  virtual HRESULT Seek(int64_t dlibMove, uint32_t dwOrigin, uint64_t* plibNewPosition) = 0;
  virtual HRESULT SetSize(uint64_t libNewSize) = 0;
  virtual HRESULT CopyTo(IStream* pstm, uint64_t cb, uint64_t* pcbRead, uint64_t* pcbWritten) = 0;
  virtual HRESULT Commit(uint32_t grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
  virtual HRESULT UnlockRegion(uint64_t libOffset, uint64_t cb, uint32_t dwLockType) = 0;
  virtual HRESULT Stat(STATSTG* pstatstg, uint32_t grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
  // Protected, so nobody can delete through an IStream pointer; lifetime goes by reference counts.
  ~IStream() = default;
};
