/*
 * Packs or unpacks a whole body in memory with zlib. CompressGZip picks the direction, and the
 * helpers write to a separate string that replaces the caller's data after success.
 */
#include "platform/http/gzip_codec.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "platform/http/http_connection.h"

namespace {

constexpr int kGzipWindowBits = 15 + 16;  // zlib's switch for the gzip wrapper

bool GzipEncode(const std::string& in, std::string& out) {
  z_stream zs;
  // Zeroed allocator fields make zlib use its own memory functions.
  std::memset(&zs, 0, sizeof zs);
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return false;
  // The output is sized for the worst case up front, so a single Z_FINISH call can take all the
  // input; a result other than Z_STREAM_END counts as failure.
  out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

// A few bytes can inflate to gigabytes: the decoded body is held to the reply limit.
bool GzipDecode(const std::string& in, std::string& out) {
  const uint64_t limit = HttpReplyLimit();
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit2(&zs, kGzipWindowBits) != Z_OK) return false;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  out.clear();
  char chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_OK || rc == Z_STREAM_END) {
      const size_t n = sizeof chunk - zs.avail_out;
      // out never exceeds limit, so the subtraction cannot wrap: with limit 100 and 90 bytes held,
      // a chunk of 11 is refused. inflateEnd must come before the throw, as nothing else frees the
      // zlib state.
      if (n > limit - out.size()) {
        inflateEnd(&zs);
        throw EHttpReplyTooLarge(limit);
      }
      out.append(chunk, n);
    }
    // Input used up without the end of the stream: the body was cut short.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) rc = Z_DATA_ERROR;
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

std::string CompressGZip(std::string& data, bool compress) {
  std::string result;
  if (compress) {
    if (!GzipEncode(data, result)) return "";
  } else if (!GzipDecode(data, result)) {
    return "";
  }
  // Reached on success alone, so after a failure or an exception data still holds the original
  // bytes.
  data.swap(result);
  return "gzip";
}
