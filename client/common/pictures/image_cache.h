#pragma once
// The disk cache of pictures fetched by location (a server) and name: one
// file each in a private folder (0700, files 0600), recorded in the user's
// registry under SOFTWARE\KESTRAN\IMAGEMAN\CACHE with the total size and a
// limit (1000000 bytes when unset, 0: no limit).
//
// An entry is found by its location and name both: its key is made of the two
// parts length-prefixed, and it keeps them to be compared on lookup; its file
// has a name of its own made when it is added, so no two items share a file
// whatever characters their names hold.
#include <cstdint>
#include <string>

extern const char* const kImageCacheKey;
extern const char* const SEmptyFetchedFile;  // "Arquivo não foi carregado com sucesso"

// The cache folder: "Temporary TOLV Files" in the hive's folder, made 0700 on
// first use; raises unless it and its way pass the checks of the user's own
// folders (user_folders.h). An entry's file is opened or deleted only when it
// is a file right inside this folder, whatever the entry names.
std::string ImageCacheFolder();
// The cached file of the item when it exists (its last access is noted).
bool ImageCacheLookup(const std::string& Location, const std::string& Name, std::string& CacheName);
// Copies SourcePath into the cache (trimming first when the limit asks for
// room) and answers the cached file's name. The source is deleted only when
// DeleteSource says it is a temporary file of the caller.
std::string ImageCacheAdd(const std::string& Location, const std::string& Name, const std::string& SourcePath,
                          bool DeleteSource);
// Deletes the least recently used entries until Bytes are freed.
void ImageCacheTrim(int64_t Bytes);
