#pragma once
// The gzip body codec (RFC 1952 over zlib) that HTTP clients register for
// Content-Encoding negotiation.
#include <string>

// Compresses (compress = true) or decompresses `data` in place and returns the
// encoding name "gzip". A failed decompression returns an empty text and leaves
// `data` as it was; a body that decodes to more than HttpReplyLimit raises
// EHttpReplyTooLarge.
std::string CompressGZip(std::string& data, bool compress);
