// Block bodies from the peer: decoding must stay inside every bound whatever the
// bytes, and whatever the bytes are, compressing them must give them back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/common/support/fastlzw.h"

namespace {

void Decode(const uint8_t* data, size_t size, size_t capacity) {
  std::vector<uint8_t> out(capacity);  // exact size: an overrun is caught
  try {
    size_t n = LZRWDecompressBlock(data, size, out.data(), out.size());
    if (n > capacity) std::abort();
  } catch (const EPackageError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decode(data, size, 12318);              // the package reader's output buffer
  Decode(data, size, (size * 7) % 257);   // small outputs reach the bounds first

  size_t n = size < LZRW_MAX_INPUT ? size : LZRW_MAX_INPUT;
  std::vector<uint8_t> body(LZRWCompressBound(n)), back(n);
  size_t len = LZRWCompressBlock(data, n, body.data(), body.size());
  if (len > n + 1) std::abort();
  if (LZRWDecompressBlock(body.data(), len, back.data(), back.size()) != n) std::abort();
  if (n && std::memcmp(back.data(), data, n) != 0) std::abort();
  return 0;
}
