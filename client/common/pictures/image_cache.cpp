#include "client/common/pictures/image_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/rtl/datetime.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/oserror.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/user_folders.h"
#include "platform/win/registry.h"

const char* const kImageCacheKey = "SOFTWARE\\KESTRAN\\IMAGEMAN\\CACHE";
const char* const SEmptyFetchedFile = "Arquivo n\xE3o foi carregado com sucesso";

namespace {
constexpr int64_t kDefaultLimit = 1000000;

std::string Hex(std::string_view s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The entry's subkey: both parts in hex, which holds no ".", so no two pairs
// of location and name meet in one key.
std::string EntryKey(const std::string& Location, const std::string& Name) { return Hex(Location) + "." + Hex(Name); }

uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The name's extension (letters and digits only), kept so that a stored
// image (".img") is read as one from the cache.
std::string ExtensionOf(const std::string& Name) {
  size_t dot = Name.find_last_of('.');
  if (dot == std::string::npos || Name.find_first_of("/\\:", dot) != std::string::npos) return {};
  std::string ext = Name.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) return {};
  for (char c : ext)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  return "." + ext;
}

std::string Num(TDateTime v) { return FloatToStrSep(v.Value, '.'); }
double DateOf(const std::string& s) { return TryStrToFloatSep(s, '.').value_or(0); }
int64_t IntOf(const std::string& s) { return TryStrToInt64(s).value_or(0); }

int64_t FileSize(const std::string& SysPath) {
  struct stat st {};
  return ::stat(SysPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
}

// Whether an entry's CacheName is a file the cache made: a plain name right
// inside the cache folder. Entries are read back from the hive, and nothing
// else is ever opened or deleted through one.
bool InCache(const std::string& CacheName) {
  const std::string folder = ImageCacheFolder();
  if (CacheName.size() <= folder.size() || CacheName.compare(0, folder.size(), folder) != 0) return false;
  const std::string name = CacheName.substr(folder.size());
  return name.find('/') == std::string::npos && name != "." && name != "..";
}

// The size of an entry's file, -1 when it is not a regular file of the cache
// (a link there is not followed).
int64_t CachedFileSize(const std::string& CacheName) {
  struct stat st {};
  if (!InCache(CacheName) || ::lstat(SysFileName(CacheName).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return int64_t(st.st_size);
}

// Deletes an entry's file when it is one of the cache's (a link there is
// removed itself, never followed).
void RemoveCachedFile(const std::string& CacheName) {
  if (InCache(CacheName)) ::unlink(SysFileName(CacheName).c_str());
}

// Copies Source into a new private file of the cache folder; answers its name.
std::string CopyIntoCache(const std::string& Source, const std::string& Key, const std::string& Name) {
  std::string folder = ImageCacheFolder();
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(Key)));
  TUniqueFd fd;
  std::string path;
  for (int attempt = 0; !fd && attempt < 16; ++attempt) {
    path = folder + hash + "-" + RandomNameSuffix(8) + ExtensionOf(Name);
    fd.Reset(CreateNewPrivateFile(SysFileName(path), O_WRONLY));
    if (!fd && errno != EEXIST) RaiseLastOSError();
  }
  if (!fd) RaiseLastOSError(EEXIST);
  try {
    TFileStream in(Source, fmOpenRead | fmShareDenyWrite);
    char buf[65536];
    for (int32_t got; (got = in.Read(buf, sizeof buf)) > 0;)
      if (!WriteAll(fd.Get(), std::string_view(buf, size_t(got)))) RaiseLastOSError();
  } catch (...) {
    fd.Reset();
    ::unlink(SysFileName(path).c_str());
    throw;
  }
  return path;
}
}  // namespace

std::string ImageCacheFolder() {
  const std::string hive = TRegistry::HiveFolder();
  if (hive.empty()) throw EOSError(ENOENT, "No folder for the image cache (this account has no home folder)");
  const std::string folder = hive + "/Temporary TOLV Files";
  std::string why;
  if (!OpenUserFolder(folder, kMakeFolders | kPrivateFolder, why))
    throw EOSError(EACCES, "The image cache folder " + folder + " cannot be used: " + why);
  return Utf8ToCp1252(folder) + "/";
}

bool ImageCacheLookup(const std::string& Location, const std::string& Name, std::string& CacheName) {
  TRegistry reg;
  if (!reg.OpenKey(std::string(kImageCacheKey) + "\\" + EntryKey(Location, Name), false)) return false;
  if (reg.ReadString("Location") != Location || reg.ReadString("Name") != Name) return false;
  CacheName = reg.ReadString("CacheName");
  if (CacheName.empty() || CachedFileSize(CacheName) < 0) return false;
  reg.WriteString("LastAccessed", Num(Now()));
  return true;
}

std::string ImageCacheAdd(const std::string& Location, const std::string& Name, const std::string& SourcePath,
                          bool DeleteSource) {
  const std::string source = SourcePath.empty() ? Name : SourcePath;
  int64_t size = FileSize(SysFileName(source));
  if (size <= 0) throw Exception(SEmptyFetchedFile);
  TRegistry root;
  if (!root.OpenKey(kImageCacheKey, true)) throw Exception("Cache de imagens inacess\xEDvel");
  int64_t total = IntOf(root.ReadString("Size"));
  int64_t limit = root.ValueExists("Limit") ? IntOf(root.ReadString("Limit")) : kDefaultLimit;
  const std::string key = EntryKey(Location, Name);
  // An entry being replaced gives its room back first.
  TRegistry old;
  if (old.OpenKey(std::string(kImageCacheKey) + "\\" + key, false)) {
    total = std::max<int64_t>(0, total - IntOf(old.ReadString("Size")));
    RemoveCachedFile(old.ReadString("CacheName"));
    root.DeleteKey(key);
    root.WriteString("Size", IntToStr(total));
  }
  if (limit != 0 && limit < size + total) {
    ImageCacheTrim(size);
    total = IntOf(root.ReadString("Size"));
  }
  std::string cached = CopyIntoCache(source, key, Name);
  TRegistry entry;
  entry.OpenKey(std::string(kImageCacheKey) + "\\" + key, true);
  const std::string now = Num(Now());
  for (const char* stamp : {"LastModified", "LastAccessed", "LastChecked"}) entry.WriteString(stamp, now);
  entry.WriteString("Size", IntToStr(size));
  entry.WriteString("Location", Location);
  entry.WriteString("Name", Name);
  entry.WriteString("CacheName", cached);
  root.WriteString("Size", IntToStr(total + size));
  root.WriteString("Limit", IntToStr(limit));
  if (DeleteSource && source != cached) ::unlink(SysFileName(source).c_str());
  return cached;
}

void ImageCacheTrim(int64_t Bytes) {
  TRegistry root;
  if (!root.OpenKey(kImageCacheKey, false)) return;
  struct TEntry {
    std::string Key, CacheName;
    double LastAccessed;
    int64_t Size;
  };
  std::vector<TEntry> entries;
  for (const std::string& key : root.GetKeyNames()) {
    TRegistry e;
    if (!e.OpenKey(std::string(kImageCacheKey) + "\\" + key, false)) continue;
    entries.push_back({key, e.ReadString("CacheName"), DateOf(e.ReadString("LastAccessed")), IntOf(e.ReadString("Size"))});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    return a.LastAccessed != b.LastAccessed ? a.LastAccessed < b.LastAccessed : a.Size < b.Size;
  });
  int64_t freed = 0;
  for (const TEntry& e : entries) {
    if (freed >= Bytes) break;
    root.DeleteKey(e.Key);
    RemoveCachedFile(e.CacheName);
    freed += e.Size;
  }
  root.WriteString("Size", IntToStr(std::max<int64_t>(0, IntOf(root.ReadString("Size")) - freed)));
}
