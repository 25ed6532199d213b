#pragma once
// LZRW1/KH block codec: one block body compresses or expands on its own (back
// references never reach outside the block). The package protocol carries these
// bodies behind an int32 length; definition files carry them behind a 16-bit one.
#include <cstddef>
#include <cstdint>

#include "platform/rtl/exception.h"

// Protocol or receive error of the package channel; also raised for a block body
// that does not decode within its bounds.
class EPackageError : public Exception {
public:
  using Exception::Exception;
};

// First byte of a block body.
constexpr uint8_t LZRW_FLAG_COMPRESSED = 0x40;
constexpr uint8_t LZRW_FLAG_STORED = 0x80;

// Largest input one call of the compressor takes: positions live in 16-bit hash
// entries with 0xFFFF meaning empty.
constexpr size_t LZRW_MAX_INPUT = 65535;

// Output room the compressor needs for an input of n bytes: the stored form takes
// n + 1, and the compressed form may pass n by one item and a control word before
// it is abandoned.
constexpr size_t LZRWCompressBound(size_t n) { return n + 10; }

// Longest body that can decode into at most capacity bytes without being
// malformed: all literals, one control word per 16 of them.
constexpr size_t LZRWMaxBodyLength(size_t capacity) { return capacity + 3 + 2 * ((capacity + 15) / 16); }

// Compresses n bytes (n <= LZRW_MAX_INPUT) into out (room for at least
// LZRWCompressBound(n) bytes) and returns the body length; an input that does not
// shrink is stored (0x80 and the bytes, n + 1 long).
size_t LZRWCompressBlock(const uint8_t* in, size_t n, uint8_t* out, size_t out_capacity);

// Expands one block body of len bytes into out and returns the bytes produced.
// Raises EPackageError when the body would produce more than out_capacity bytes,
// refers back before the block's start or ends inside an item. A body shorter
// than one byte produces nothing.
// Bytes of out past the result (within out_capacity) may be overwritten.
size_t LZRWDecompressBlock(const uint8_t* body, size_t len, uint8_t* out, size_t out_capacity);
