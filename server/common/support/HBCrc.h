#pragma once
// CRC-32 with the reflected polynomial EDB88320 as the hash trie and the file
// updater use it: initial value all ones and no final inversion (the complement
// of the common CRC-32 of the same bytes).
#include <cstdint>
#include <string_view>

uint32_t StrCrc32(std::string_view Text);
void InitCrc32(uint32_t& Crc);
// One byte into the register.
void UpdateCrc32(uint8_t Byte, uint32_t& Crc);
