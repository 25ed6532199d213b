#pragma once
// The process-information text: a named shared memory of 8196 bytes,
// "QUINTARIS_GLOBAL_PROCESS_INFO_" + the process id, holding a 32-bit length and
// that many bytes of text. The host program publishes it; the client library
// only reads it.
#include <string>

constexpr size_t PROCESS_INFO_SIZE = 8196;
constexpr size_t PROCESS_INFO_MAX_TEXT = PROCESS_INFO_SIZE - 4;

std::string ProcessInfoName();
// Host side: creates the mapping (only when no one else did: never adopts an
// object someone else made, mode 0600) and writes Text, refused when longer
// than the mapping holds. A second publish in the same process rewrites it.
void PublishProcessInfo(const std::string& Text);
// Removes the mapping's name (host shutdown).
void WithdrawProcessInfo();
// Library side: the text, empty when there is no mapping, it is not this
// user's private object, or its length is out of bounds.
std::string ReadProcessInfoText();
