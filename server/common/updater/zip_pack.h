#pragma once
// Packs: ZIP files whose entries are unpacked, with their folders, into the
// base folder. Every entry is checked before anything is written: a name that
// is not a path inside the folder, a link or other special file, or sizes
// beyond the limits refuse the whole pack.
#include <cstdint>
#include <functional>
#include <string>

struct TPackLimits {
  int64_t EntryBytes = int64_t(256) << 20;
  int64_t PackBytes = int64_t(1) << 30;
  int64_t Entries = 65536;
};

// Unpacks the pack at Pack into Folder (ending in "/"); each file is written
// beside its target and renamed over it. Raises Exception with the reason.
// MayWrite (when given) is asked about each file's path inside the folder
// ("a/b.orv"): one it refuses refuses the pack.
void UnpackInto(const std::string& Pack, const std::string& Folder, const TPackLimits& Limits = {},
                const std::function<bool(const std::string& Path)>& MayWrite = {});
