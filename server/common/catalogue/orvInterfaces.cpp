// The interface catalogue over the definition files (".orv", and ".orvo" parts).
//
// File layout (little-endian):
//   0    6 bytes   tag: characters 4-5 the format version in digits ("S" reads as
//                  "0"); a tag starting with "S" names a split library whose bodies
//                  live in "<library>.<object>.orvo" beside it
//   6    u16       number of index entries
//   ...            entry bodies at the positions the index gives: before version
//                  13 the entry header, groups and symbol records; from 13 two
//                  block sequences (u16 length + block, ending at length 0; each
//                  block 0x80 = stored, else LZRW1/KH): the header, then the rest
//   end            the index:
//                  version < 36: entries of 68 bytes (u8 length + 58 characters of
//                    name, flag, kind, 3 bytes, u32 body position), then u32
//                    position of the first entry as the last 4 bytes
//                  version >= 36: a table of 256-byte texts (u8 length + 255),
//                    u32 table position, entries of 139 bytes (u8 length + 127
//                    characters of name, mode, flag, kind, u32 body position, u16
//                    caption text index or FFFF, u16 value), then u32 position of
//                    the first entry as the last 4 bytes
#include "server/common/catalogue/orvInterfaces.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "platform/rtl/host_program.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "server/common/base/host_libraries.h"
#include "server/common/base/orvFileWatcher.h"
#include "server/common/base/orvLog.h"
#include "server/common/catalogue/lookup_list.h"
#include "server/common/support/fastlzw.h"

namespace {
constexpr const char* kLogCategory = "ORVINTERFACES";
constexpr size_t kIndex1Entry = 68;
constexpr size_t kIndex2Entry = 139;
constexpr size_t kTextEntry = 256;
// The largest value a u16 block length can hold, so the input buffer fits whatever length the file
// gives.
constexpr size_t kMaxBlock = 65535;

// Also guards g_fetched_extension_list. It is not recursive: code running under it must not call
// the settings functions below.
std::mutex g_config_lock;
// The catalogue's settings, under g_config_lock. Made on first use: a
// plug-in's start-up (from its library's constructor) sets them before this
// file's static initialisers would run, which would then wipe them.
struct TConfig {
  std::string definitions_folder;  // empty: the host program's folder
  std::string cache_folder;
  TORVDefinitionFetcher fetcher;
};
TConfig& Config() {
  static TConfig* const config = new TConfig;  // never destroyed: a late call at exit still finds it
  return *config;
}
// Null until the fetcher is first asked for its list; SetORVDefinitionFetcher drops it, as the
// names came from the former fetcher.
std::vector<std::string>* g_fetched_extension_list = nullptr;  // once per process

// Guards the pointer, not the registry's contents, which have the mutex of TORVInterfaces.
std::mutex g_registry_lock;
TORVInterfaces* g_registry = nullptr;

// Definitions made from the catalogue, kept while it stays as it was: a
// recordset asks for its method's definitions on every call, and reading them
// again (library, entry, copy, names) costs several times the copy of kept
// ones. Every change of the catalogue moves the generation on, so that
// definitions kept before it are made anew.
std::atomic<uint64_t> g_catalogue_generation{0};
struct TKeptDefs {
  uint64_t generation = 0;
  std::shared_ptr<const TORVSymbolDefs> defs;  // never changed once kept: copies are made outside the lock
};
constexpr size_t kMaxKeptDefs = 512;  // past it they are all dropped: a plain bound, not a cache policy
std::mutex g_kept_lock;
std::unordered_map<std::string, TKeptDefs>* g_kept_defs = nullptr;  // under g_kept_lock; never destroyed

// Side 1 without merging of "Lib.Obj.Method" gives "10Lib.Obj.Method". The two leading characters
// have a fixed place, so no separator is needed. The name goes in as written, so another letter
// case makes an entry of its own.
std::string KeptDefsKey(std::string_view TypeName, int Side, int MergeFlag) {
  std::string key;
  key.reserve(TypeName.size() + 2);
  key += char('0' + (Side & 7));
  key += MergeFlag != 0 ? '1' : '0';
  key += TypeName;
  return key;
}

std::unique_ptr<TORVSymbolDefs> CopyOfDefs(const TORVSymbolDefs& Defs) {
  auto copy = std::make_unique<TORVSymbolDefs>(Defs.TypeByte);
  copy->Assign(Defs);
  return copy;
}

std::string WithSlash(std::string folder) {
  // An empty folder stays empty; a slash added to it would turn a relative name into one at the
  // root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool FileExists(const std::string& path) {
  struct stat st{};
  // Regular files only: a folder of that name counts as missing.
  return ::stat(SysFileName(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileDateAndSize(const std::string& path, struct timespec& date, int64_t& size) {
  struct stat st{};
  if (::stat(SysFileName(path).c_str(), &st) != 0) return false;
  date = st.st_mtim;
  size = st.st_size;
  return true;
}

bool Newer(const struct timespec& a, const struct timespec& b) {
  // The nanoseconds decide only when the seconds are equal; equal dates are not newer.
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

TORVDefinitionFetcher Fetcher() {
  std::lock_guard l(g_config_lock);
  return Config().fetcher;
}

// A server environment reads its files from disk even when a fetcher is set.
bool UseFetcher(const TORVDefinitionFetcher& f) { return !IsServerEnvironment() && f.Fetch; }

// The file of that name in the folder, its letter case ignored as callers
// write application names in any case; empty when there is none.
std::string FindInFolder(const std::string& folder, const std::string& file_name) {
  // The exact spelling is tried first, which saves listing the folder and wins when several
  // spellings exist side by side.
  std::string exact = WithSlash(folder) + file_name;
  if (FileExists(exact)) return exact;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (dirent* de = readdir(dir)) {
    if (SameText(de->d_name, file_name)) {
      found = WithSlash(folder) + de->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// Definitions folder first, then the cache of fetched files (the other way
// round while files are fetched); when neither has it, the definitions
// folder's path (whose opening then fails).
std::string ResolveDefinitionFile(const std::string& file_name) {
  // While files are fetched, the fetched copy is the server's current one.
  std::string cache = ORVDefinitionsCacheFolder();
  if (!cache.empty() && UseFetcher(Fetcher())) {
    std::string fetched = FindInFolder(cache, file_name);
    if (!fetched.empty()) return fetched;
  }
  std::string primary = FindInFolder(ORVDefinitionsFolder(), file_name);
  if (!primary.empty()) return primary;
  if (!cache.empty()) {
    std::string cached = FindInFolder(cache, file_name);
    if (!cached.empty()) return cached;
  }
  return WithSlash(ORVDefinitionsFolder()) + file_name;
}

std::string FolderOf(const std::string& path) {
  size_t p = path.rfind('/');
  return p == std::string::npos ? std::string("./") : path.substr(0, p + 1);
}

bool EndsWithText(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// Version digits in characters 4 and 5 of the tag ("S" in 4 counts as "0").
int VersionOfTag(const char tag[6]) {
  // Characters '3' and '6' give version 36, 'S' and '7' give 7, and anything else that is not a
  // digit gives -1.
  char a = tag[3] == 'S' ? '0' : tag[3];
  char b = tag[4];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

[[noreturn]] void Corrupt(const std::string& path, const std::string& what) {
  throw EORVDefinitionError("Invalid definition file " + path + ": " + what);
}

// The tags serve as extension keys: an extension entry captioned "[READ]" is merged into entries
// of kind 6, whatever their name. Null means the kind has no tag.
const char* KindTag(int kind) {
  switch (kind) {
    case 1: return "[CREATE]";
    case 2: return "[UPDATE]";
    case 3: return "[DELETE]";
    case 6: return "[READ]";
    case 10: return "[DESCRIPTOR]";
    default: return nullptr;
  }
}

int64_t NowMs() {
  // A steady clock: the values can be compared with each other but are no calendar time.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string AfterColon(std::string name) {
  // "x:NAME" becomes "NAME". A name with a backslash is left whole, as its colon may belong to a
  // drive.
  if (name.find(':') != std::string::npos && name.find('\\') == std::string::npos)
    name.erase(0, name.find(':') + 1);
  return name;
}

// The pairs of the own "list:" lookup, then each pair of the other's whose
// value the own list lacks, in the other's order.
std::string UnionOfLists(std::string_view own, std::string_view other) {
  std::vector<TLookupListPair> pairs = ReadLookupList(own);
  // The count is fixed before anything is added, so the other's pairs are compared with the own
  // ones only. Own 'A','x' with other 'A','y';'B','z' gives 'A','x';'B','z'.
  size_t own_count = pairs.size();
  for (auto& pair : ReadLookupList(other)) {
    bool have = false;
    for (size_t i = 0; i < own_count && !have; ++i) have = pairs[i].Value == pair.Value;
    if (!have) pairs.push_back(std::move(pair));
  }
  return WriteLookupList(pairs);
}
}  // namespace

// --- configuration -------------------------------------------------------------------

void SetORVDefinitionsFolder(const std::string& Folder) {
  {
    std::lock_guard l(g_config_lock);
    Config().definitions_folder = Folder;
  }
  // Follows the new setting, so that definitions kept under the old folder no longer match the
  // generation. A library already loaded keeps its path, because Load resolves a file name only
  // when it is asked for a new name.
  NoteCatalogueChange();
}

std::string ORVDefinitionsFolder() {
  std::lock_guard l(g_config_lock);
  return Config().definitions_folder.empty() ? HostProgramFolder() : Config().definitions_folder;
}

void SetORVDefinitionsCacheFolder(const std::string& Folder) {
  {
    std::lock_guard l(g_config_lock);
    Config().cache_folder = Folder;
  }
  NoteCatalogueChange();
}

std::string ORVDefinitionsCacheFolder() {
  std::lock_guard l(g_config_lock);
  return Config().cache_folder;
}

void SetORVDefinitionFetcher(TORVDefinitionFetcher F) {
  {
    std::lock_guard l(g_config_lock);
    Config().fetcher = std::move(F);
    delete g_fetched_extension_list;
    g_fetched_extension_list = nullptr;
  }
  NoteCatalogueChange();
}

// Pairs with the acquire load in CreateFromCatalog. The number is only compared for equality, so
// extra steps cost a new reading and nothing more.
void NoteCatalogueChange() { g_catalogue_generation.fetch_add(1, std::memory_order_acq_rel); }

bool IsServerEnvironment() {
  // Worked out once, at the first call, and kept for the life of the process.
  static const bool server = [] {
    // The start-up has loaded the bridge already when it is there; a probe of
    // our own is released at once.
    std::string bridge = SysFileName(HostProgramFolder() + orvbrokerbridge::kFileName);
    // RTLD_NOLOAD yields a handle only when the library is in the process already; the second
    // attempt really loads it, and RTLD_NODELETE then keeps it mapped after dlclose.
    void* handle = ::dlopen(bridge.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle && FileExists(HostProgramFolder() + orvbrokerbridge::kFileName))
      handle = ::dlopen(bridge.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NODELETE);
    if (handle) {
      ::dlclose(handle);
      return true;
    }
    // Without the bridge the program's own name decides, with its extension cut off and its case
    // ignored: "MyOrvDev.exe" is searched as "myorvdev" and counts as a server.
    std::string name = AnsiLowerCase(HostProgramName());
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name.find("orvdev") != std::string::npos;
  }();
  return server;
}

// "Lib.Obj.Method" splits into its three parts, "Obj.Method" leaves the library empty and "Method"
// leaves the object empty too. With more points the first and the last one cut: "A.B.C.D" gives A,
// B.C and D.
void SplitInterfacePath(std::string_view Path, std::string& Library, std::string& Object, std::string& Method) {
  size_t first = Path.find('.');
  size_t last = Path.rfind('.');
  Library.clear();
  if (first == std::string_view::npos) {
    Object.clear();
    Method = Path;
    return;
  }
  if (first == last) {
    Object = Path.substr(0, first);
  } else {
    Library = Path.substr(0, first);
    Object = Path.substr(first + 1, last - first - 1);
  }
  Method = Path.substr(last + 1);
}

// Slashes, backslashes, colons and a leading point are refused, so an accepted name cannot lead
// out of the folder it is joined to. "!" is allowed because extension files have it in their
// names.
bool IsDefinitionFileName(std::string_view Name) {
  if (Name.empty() || Name[0] == '.') return false;
  for (char c : Name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '!' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

// --- entry definitions ---------------------------------------------------------------

TORVInterfaceSymbolDefs::TORVInterfaceSymbolDefs(TORVInterface* Entry, uint8_t Side)
    : TORVCustomSymbolDefs(Side), entry_(Entry) {}

std::string TORVInterfaceSymbolDefs::GetTypeName() const {
  return entry_->Library()->Name() + "." + entry_->FullName();
}
std::string TORVInterfaceSymbolDefs::GetLibraryName() const { return entry_->Library()->Name(); }
// The kind is a signed 16-bit value: an entry without one (FFFF) reads as -1.
int TORVInterfaceSymbolDefs::GetKind() const { return static_cast<int16_t>(entry_->Value); }
int TORVInterfaceSymbolDefs::GetMethodType() const { return entry_->Kind; }
std::string TORVInterfaceSymbolDefs::GetCaption() const {
  // The header caption belongs to the parameter side and exists from version 30 on; the result
  // side falls back to the type name.
  if (TypeByte == 0 && entry_->Library()->FormatVersion() >= 30 && !entry_->HeaderCaption().empty())
    return entry_->HeaderCaption();
  return GetTypeName();
}

TORVInterface::TORVInterface(TORVInterfaceLib* Lib, std::string FullName) : lib_(Lib), full_name_(std::move(FullName)) {}

std::string TORVInterface::ObjectName() const {
  size_t p = full_name_.rfind('.');
  return p == std::string::npos ? std::string() : full_name_.substr(0, p);
}

// The definitions are read on first demand and stay owned by the entry. The registry's mutex is
// taken before the library's lock, the order Load and GetEntry follow too; reversing it in one
// place could deadlock. Both get locked again by the same thread during merging, so they have to
// be recursive.
TORVInterfaceSymbolDefs* TORVInterface::Side(int S) {
  std::lock_guard reg(GetORVInterfaces()->Mutex());
  lib_->ReadEntryDefinitions(this);
  return side_[S == 0 ? 0 : 1].get();
}
TORVInterfaceSymbolDefs* TORVInterface::Params() { return Side(0); }

std::string TORVInterface::GetCaption() {
  // Called for its effect: header_caption_ is filled only when the entry's body has been read.
  Params();
  return header_caption_.empty() ? Caption : header_caption_;
}
TORVInterfaceSymbolDefs* TORVInterface::Results() { return Side(1); }

// --- one library ------------------------------------------------------------------------

TORVInterfaceLib::TORVInterfaceLib(bool WatchFile) : watch_(WatchFile), table_(10000), descriptors_(1000) {
  // ReadIndex looks for duplicates itself before adding and raises an error, so this policy is not
  // what reports them.
  table_.DuplicatePolicy = THashList::hdIgnore;
  descriptors_.CaseMode = THashList::hlCaseInsensitive;
  descriptors_.DuplicatePolicy = THashList::hdIgnore;
  block_in_.resize(kMaxBlock);
  block_out_.resize(kMaxBlock);
}

TORVInterfaceLib::~TORVInterfaceLib() {
  // An exception leaving a destructor would end the process, so it is written to the debug output
  // and dropped.
  try {
    Unwatch();
  } catch (...) {
    OutputDroppedException("TORVInterfaceLib.Destroy");
  }
}

void TORVInterfaceLib::Watch() {
  if (!watch_) return;
  // Gives back the watcher of the former path first, which keeps each Acquire matched by one
  // Release.
  Unwatch();
  // Without a watcher the definitions are still good; only changes go unseen.
  try {
    watcher_ = TFileWatcher::Acquire();
  } catch (const std::exception& e) {
    WriteLog(0, "Not watching " + path_ + ": " + e.what(), kLogCategory);
    return;
  }
  // The callback only marks the change. The index is read again later by ReloadIfChanged, on the
  // thread that next asks for an entry.
  watcher_->Add(path_, this, [this] { RaiseReloadPending(); });
}

void TORVInterfaceLib::Unwatch() {
  if (!watcher_) return;
  // The registration goes first, while the watcher is still held; its callback captures this
  // library and must not outlive it.
  watcher_->Remove(this);
  watcher_ = nullptr;
  TFileWatcher::Release();
}

bool InterfaceFileExists(std::string_view Name) {
  std::string name(Name);
  // ".orv" is cut off here and added again below, so both forms of a name work. A name with a
  // backslash stays whole and then fails the name test.
  if (name.find('\\') == std::string::npos) {
    if (EndsWithText(name, ".orv")) name.resize(name.size() - 4);
    name = AfterColon(name);
  }
  return IsDefinitionFileName(name) && FileExists(ResolveDefinitionFile(name + ".orv"));
}

// For the name already loaded this merely looks for a pending change. For a new one it fetches the
// file where fetching is in use, settles its path, reads the index and starts watching.
void TORVInterfaceLib::Load(std::string_view Name) {
  std::lock_guard reg(GetORVInterfaces()->Mutex());
  std::lock_guard l(lock_);
  std::string name(Name);
  if (EndsWithText(name, ".orv") && name.find('\\') == std::string::npos) name.resize(name.size() - 4);
  name = AfterColon(name);
  if (!asked_name_.empty() && (SameText(name, asked_name_) || SameText(name, name_))) {
    ReloadIfChanged();
    return;
  }
  // Only plain names become file names: no folders, no search elsewhere.
  if (!IsDefinitionFileName(name)) throw EORVFileAccessError("N\xE3o foi poss\xEDvel acessar arquivo " + name);
  asked_name_ = name;
  TORVDefinitionFetcher fetcher = Fetcher();
  if (UseFetcher(fetcher)) {
    // A failed fetch is logged and not fatal: a copy already on disk can still serve.
    try {
      fetcher.Fetch(name + ".orv");
    } catch (const std::exception& e) {
      WriteLog(0, "Fetching " + name + ".orv: " + e.what(), kLogCategory);
    }
  }
  std::string path = ResolveDefinitionFile(name + ".orv");
  // Another name that leads to the same file needs no second reading.
  if (path == path_) return;
  path_ = path;
  name_ = name;
  ReadIndex();
  Watch();
}

// Opens the main file, or for a split library the part of the given object, and counts one more
// user. A library has one open file at a time, and each successful call needs one CloseFile. The
// stream stays owned by the library.
TStream* TORVInterfaceLib::OpenFile(const std::string& Part) {
  std::string key = split_ ? Part : std::string();
  if (!key.empty()) {
    TORVDefinitionFetcher fetcher = Fetcher();
    if (UseFetcher(fetcher)) {
      try {
        fetcher.Fetch(name_ + "." + key + ".orvo");
      } catch (const std::exception& e) {
        WriteLog(0, "Fetching " + name_ + "." + key + ".orvo: " + e.what(), kLogCategory);
      }
    }
  }
  ++use_count_;
  // Takes the count back when an exception leaves the function; both successful ways out release
  // it first.
  TScopeExit unuse([this] { --use_count_; });  // on failure only
  if (file_ && file_part_ == key) {
    unuse.Release();
    return file_.get();
  }
  std::string path = path_;
  if (!key.empty()) {
    // The object's name comes from the index and becomes part of a file name, so it must meet the
    // same rule as a library name.
    if (!IsDefinitionFileName(key)) throw EORVFileAccessError("N\xE3o foi poss\xEDvel acessar arquivo " + key);
    // The last four characters are ".orv": "/defs/Sales.orv" with part "Order" becomes
    // "/defs/Sales.Order.orvo".
    path = path_.substr(0, path_.size() - 4) + "." + key + ".orvo";
  }
  if (!FileExists(path)) throw EORVFileAccessError("N\xE3o foi poss\xEDvel acessar arquivo " + path);
  // Handles stay open while data of this library is open; a read-file cache
  // shared with the rest of the process can take their place here.
  try {
    file_ = std::make_unique<TFileStream>(path, fmOpenRead | fmShareDenyNone);
  } catch (const Exception&) {
    throw EORVFileAccessError("N\xE3o foi poss\xEDvel abrir o arquivo " + path);
  }
  file_part_ = key;
  unuse.Release();
  return file_.get();
}

void TORVInterfaceLib::CloseFile() {
  // The file closes when its last user is done; the first test stops the count from going below
  // zero.
  if (use_count_ > 0 && --use_count_ == 0) ReleaseIdleHandles();
}

void TORVInterfaceLib::ReleaseIdleHandles() {
  if (use_count_ == 0) file_.reset();
}

// Replaces the whole index with what the file holds now, then gathers the extensions. Bodies are
// not read here; ReadEntryDefinitions does that when an entry's fields are first asked for.
void TORVInterfaceLib::ReadIndex() {
  NoteCatalogueChange();
  loading_ = true;
  // An empty part is the main file, where the index of a split library lies too.
  TStream* f = OpenFile("");
  TScopeExit close([this] {
    CloseFile();
    loading_ = false;
  });
  // Entries handed out before stay valid: a caller may still hold one.
  for (auto& e : entries_) retired_.push_back(std::move(e));
  entries_.clear();
  table_.Clear();
  descriptors_.Clear();
  extensions_.clear();
  for (auto& lib : extension_libs_) retired_libs_.push_back(std::move(lib));
  extension_libs_.clear();
  version_ = -1;
  split_ = false;

  std::vector<TORVInterface*> collected;
  int64_t size = f->Size();
  // An empty file gives a library without entries, not an error.
  if (size > 0) {
    // The least a file can hold is 8 bytes of header and the 4 bytes of the index position.
    if (size < 12) Corrupt(path_, "no header");
    char header[8];
    f->SetPosition(0);
    f->ReadBuffer(header, 8);
    version_ = VersionOfTag(header);
    split_ = header[0] == 'S';
    const bool index2 = version_ >= 36;
    const size_t entry_size = index2 ? kIndex2Entry : kIndex1Entry;
    f->SetPosition(size - 4);
    int64_t first = ReadDefInt(f);
    if (first < 8 || first > size - 4) Corrupt(path_, "index position");
    // The count comes from the space and not from the header: with version 20, size 340 and first
    // 200, (340 - 200 - 4) / 68 gives 2 entries.
    size_t count = static_cast<size_t>(size - first - 4) / entry_size;
    std::vector<std::string> texts;
    if (index2) {
      // The table position takes the 4 bytes before the index and the header the first 8, so the
      // index cannot begin before 12.
      if (first < 12) Corrupt(path_, "text table position");
      f->SetPosition(first - 4);
      int64_t table = ReadDefInt(f);
      if (table < 8 || table > first - 4) Corrupt(path_, "text table position");
      size_t n = static_cast<size_t>(first - 4 - table) / kTextEntry;
      std::vector<uint8_t> raw(n * kTextEntry);
      f->SetPosition(table);
      if (!raw.empty()) f->ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
      for (size_t i = 0; i < n; ++i) {
        const uint8_t* t = raw.data() + i * kTextEntry;
        // The length byte is at most 255 and a record holds 255 characters after it, so the text
        // stays within its record.
        texts.emplace_back(reinterpret_cast<const char*>(t + 1), t[0]);
      }
    }
    std::vector<uint8_t> raw(count * entry_size);
    f->SetPosition(first);
    if (!raw.empty()) f->ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* r = raw.data() + i * entry_size;
      size_t max_name = index2 ? 127 : 58;
      // The length byte is limited to the width of the name field; a damaged value of 200 would
      // otherwise take in the bytes that follow the name.
      std::string name(reinterpret_cast<const char*>(r + 1), std::min<size_t>(r[0], max_name));
      uint8_t mode = 0, flag, kind;
      uint32_t pos;
      std::string caption;
      uint16_t value = 0xFFFF;
      if (index2) {
        mode = r[128];
        flag = r[129];
        kind = r[130];
        // The top byte is widened to unsigned before its shift, because as a plain int a value of
        // 128 or more would reach the sign bit.
        pos = static_cast<uint32_t>(r[131] | (r[132] << 8) | (r[133] << 16)) | (static_cast<uint32_t>(r[134]) << 24);
        uint16_t text = static_cast<uint16_t>(r[135] | (r[136] << 8));
        // FFFF means no caption; an index past the table is treated the same way.
        if (text != 0xFFFF && text < texts.size()) caption = texts[text];
        value = static_cast<uint16_t>(r[137] | (r[138] << 8));
      } else {
        flag = r[59];
        kind = r[60];
        pos = static_cast<uint32_t>(r[64] | (r[65] << 8) | (r[66] << 16)) | (static_cast<uint32_t>(r[67]) << 24);
      }
      // From version 17 on a flagged entry is left out of the index; in older files it is kept
      // with its flag.
      if (flag != 0 && version_ >= 17) continue;
      // FindEntry and HasMethod look names up in upper case, so the key must be stored that way.
      std::string key = AnsiUpperCase(name);
      if (table_.Exists(key)) {
        size_t dot = name.rfind('.');
        std::string object = dot == std::string::npos ? std::string() : name.substr(0, dot);
        std::string method = dot == std::string::npos ? name : name.substr(dot + 1);
        throw EORVDefinitionError("Interface duplicada " + object + "." + method);
      }
      auto e = std::make_unique<TORVInterface>(this, name);
      e->Kind = kind;
      e->Flag = flag;
      e->Mode = mode;
      e->Caption = caption;
      e->Value = value;
      e->BodyPosition = pos;
      // The table has bare pointers while entries_ owns the objects; they do not move when
      // entries_ grows, since it holds pointers as well.
      table_.Add(key, e.get());
      // Kind 10 describes its object; the first one found for an object is the one DescriptorOf
      // returns.
      if (kind == 10 && !descriptors_.Exists(e->ObjectName())) descriptors_.Add(e->ObjectName(), new std::string(name));
      // Mode 2 entries extend the method their caption names. They are registered after the index
      // is complete.
      if (!caption.empty() && mode == 2) collected.push_back(e.get());
      entries_.push_back(std::move(e));
    }
  }
  int64_t ignored;
  // With no date to be had, zero makes a later known date count as a change.
  if (!FileDateAndSize(path_, date_, ignored)) date_ = {0, 0};
  // The extensions open files of their own: this one closes first.
  close.Release();
  CloseFile();
  loading_ = false;
  ReadExtensions(collected);
}

void TORVInterfaceLib::Register(const std::string& Key, TORVInterface* Entry) {
  // Several entries may extend the same key; they stay in the order of registration, which is the
  // order they are merged in.
  extensions_[AnsiUpperCase(Key)].push_back(Entry);
}

std::vector<TORVInterface*> TORVInterfaceLib::ExtensionsOf(const std::string& Key) const {
  auto it = extensions_.find(AnsiUpperCase(Key));
  return it == extensions_.end() ? std::vector<TORVInterface*>() : it->second;
}

// Registers the library's own extending entries first, then those of the extension files. Each
// file is read as a library with its own index, and kept in extension_libs_ because the registered
// entries belong to it.
void TORVInterfaceLib::ReadExtensions(const std::vector<TORVInterface*>& Collected) {
  std::string lib, object, method;
  for (TORVInterface* e : Collected) {
    SplitInterfacePath(e->Caption, lib, object, method);
    Register(object + "." + method, e);
  }
  // Extension files: "<this library>!<module>.orv" (any depth of "!").
  std::vector<std::string> files;
  TORVDefinitionFetcher fetcher = Fetcher();
  const bool fetched = UseFetcher(fetcher) && fetcher.ListExtensionFiles;
  if (fetched) {
    std::lock_guard l(g_config_lock);
    if (!g_fetched_extension_list) {
      // The callback runs with g_config_lock held, so it must not use the settings functions.
      // Sorting here and below makes the merge order independent of how the files are listed.
      g_fetched_extension_list = new std::vector<std::string>(fetcher.ListExtensionFiles());
      std::sort(g_fetched_extension_list->begin(), g_fetched_extension_list->end());
    }
    files = *g_fetched_extension_list;
  } else if (DIR* dir = ::opendir(SysFileName(FolderOf(path_)).c_str())) {
    while (struct dirent* ent = ::readdir(dir)) files.push_back(ent->d_name);
    ::closedir(dir);
    std::sort(files.begin(), files.end());
  }
  for (const auto& file : files) {
    if (file.find('!') == std::string::npos || !EndsWithText(file, ".orv") || !IsDefinitionFileName(file)) continue;
    std::string stem = file.substr(0, file.size() - 4);
    bool mine = false;
    // Cuts one "!" part at a time from the end: "Sales!North!Store" is tried as "Sales!North" and
    // then as "Sales", so it belongs to both libraries. A match is shorter than the file's own
    // name, so the nested reading of extensions comes to an end.
    for (std::string cut = stem; !mine && cut.find('!') != std::string::npos;) {
      cut.erase(cut.rfind('!'));
      mine = SameText(cut, name_);
    }
    if (!mine) continue;
    std::string path = FolderOf(path_) + file;
    if (fetched) {
      try {
        fetcher.Fetch(file);
      } catch (const std::exception& e) {
        WriteLog(0, "Fetching " + file + ": " + e.what(), kLogCategory);
      }
      path = ResolveDefinitionFile(file);
    }
    auto ext = std::make_unique<TORVInterfaceLib>(false);
    try {
      // The names and the path are set by hand and ReadIndex is called directly, as the file is
      // already found; Load would resolve it anew.
      ext->asked_name_ = stem;
      ext->name_ = stem;
      ext->path_ = path;
      ext->ReadIndex();
    } catch (const std::exception& e) {
      WriteLog(0, "Extension library " + path + " skipped: " + e.what(), kLogCategory);
      // A file that cannot be read costs its own additions only, and the library still loads.
      continue;
    }
    for (const auto& entry : ext->entries_) {
      if (entry->Caption.empty()) continue;
      // A mode 0 caption is the key itself, such as "Order.Read" or a kind tag. A mode 2 caption
      // is a full path, and it counts only when its library part is this one. Mode 1 is not
      // registered: its caption names a base and is used when the entry is read.
      if (entry->Mode == 0) {
        Register(entry->Caption, entry.get());
      } else if (entry->Mode == 2) {
        SplitInterfacePath(entry->Caption, lib, object, method);
        if (SameText(lib, name_)) Register(object + "." + method, entry.get());
      }
    }
    // date_ becomes the newest date among the library and its extensions.
    if (Newer(ext->date_, date_)) date_ = ext->date_;
    extension_libs_.push_back(std::move(ext));
  }
}

bool TORVInterfaceLib::HasMethod(std::string_view ObjectAndMethod) const {
  return table_.Exists(AnsiUpperCase(ObjectAndMethod));
}

TORVInterface* TORVInterfaceLib::FindEntry(std::string_view ObjectAndMethod) const {
  return table_.Find(AnsiUpperCase(ObjectAndMethod));
}

std::string TORVInterfaceLib::DescriptorOf(std::string_view Object) const {
  const std::string* name = descriptors_.Find(Object);
  return name ? *name : std::string();
}

TORVInterface* TORVInterfaceLib::GetEntry(std::string_view Object, std::string_view Method) {
  std::lock_guard reg(GetORVInterfaces()->Mutex());
  std::lock_guard l(lock_);
  // The name is already loaded, so this call does no more than take in a pending change before the
  // search.
  if (!name_.empty()) Load(name_);
  std::string full = std::string(Object) + "." + std::string(Method);
  TORVInterface* e = FindEntry(full);
  if (!e) throw Exception("Interface n\xE3o encontrada:" + full);
  e->LastUse = NowMs();
  // The pointer stays usable after a later reload, since ReadIndex moves old entries to retired_
  // and does not delete them.
  return e;
}

void TORVInterfaceLib::ReloadIfChanged() {
  // Takes all marks at once, so several changes in a row cause one reading; a mark raised after
  // this point is left for the next call.
  if (reload_pending_.exchange(0) <= 0) return;
  // A file being replaced may be missing for a moment.
  for (int waited = 0; !FileExists(path_) && waited < 9999; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // After 100 waits of 100 ms, about 10 seconds, the old definitions stay in use. Load comes here
  // with its locks held, so other callers wait as well.
  if (!FileExists(path_)) return;
  TORVInterfaces* reg = GetORVInterfaces();
  std::lock_guard r(reg->Mutex());
  // OpenFile would reuse an open handle, and that one may still show the replaced file.
  ReleaseIdleHandles();
  struct timespec date{};
  int64_t size = 0;
  bool known = FileDateAndSize(path_, date, size);
  // Any difference counts, so a file put back with an older date is read as well.
  if (known && date.tv_sec == date_.tv_sec && date.tv_nsec == date_.tv_nsec) return;
  // A size of 0 can mean that the file is still being written; the definitions in memory are kept.
  if (known && size <= 0) return;
  ReadIndex();
  // Runs with the registry's mutex held, when the new index is complete.
  if (reg->OnLibraryReloaded) reg->OnLibraryReloaded(this);
}

// Joins the unpacked blocks in Out and rewinds it: lengths 300, 120 and 0 mean two blocks and the
// end. The stream is left just after the closing zero, where the next sequence begins. The block
// buffers belong to the library, so its lock must be held.
void TORVInterfaceLib::ReadBlockSequence(TStream* Data, TMemoryStream& Out) {
  Out.Clear();
  for (;;) {
    uint16_t len = ReadDefWord(Data);
    if (len == 0) break;
    Data->ReadBuffer(block_in_.data(), len);
    size_t n = LZRWDecompressBlock(block_in_.data(), len, block_out_.data(), kMaxBlock);
    if (n) Out.WriteBuffer(block_out_.data(), static_cast<int32_t>(n));
  }
  Out.SetPosition(0);
}

// Takes the counts and the caption from the header and reads past the rest. On return the stream
// stands at the groups and symbols, or at the second block sequence from version 13 on.
void TORVInterfaceLib::ReadEntryHeader(TORVInterface* Entry, TStream* Data) {
  const int v = version_;
  TStream* src = Data;
  if (v >= 13) {
    ReadBlockSequence(Data, body_);
    src = &body_;
  }
  std::string full;
  if (v <= 2) {
    // Up to version 2 the header also holds the full name; later it is put together from object
    // and method below.
    ReadDefByte(src);
    full = ReadSizedString(src, 2);
  }
  const int sel = v < 8 ? 2 : 0;
  std::string object = ReadSizedString(src, sel);
  std::string method = ReadSizedString(src, sel);
  ReadSizedString(src, 2);  // long text the libraries do not use
  ReadSizedString(src, sel);
  // The first count is for the parameters and the second for the results, the same order as side_.
  Entry->counts_[0] = ReadDefWord(src);
  Entry->counts_[1] = ReadDefWord(src);
  Entry->group_count_ = 0;
  if (v >= 9)
    Entry->group_count_ = ReadDefWord(src);
  else
    ReadDefWord(src);
  // The values are dropped, but each must be read in the versions that have it, or everything
  // after it would be taken from the wrong place. Version 12, for one, has a byte, a word and
  // three more bytes here.
  if (v >= 3) ReadDefByte(src);
  if (v >= 6) ReadDefWord(src);
  if (v >= 7) ReadDefByte(src);
  if (v >= 10) ReadDefByte(src);
  if (v >= 11 && v <= 16) ReadDefByte(src);
  if (v >= 20) ReadSizedString(src, v < 8 ? 2 : 1);
  if (v >= 21) ReadDefByte(src);
  Entry->header_caption_ = v >= 30 ? ReadSizedString(src, 1) : std::string();
  std::string named = object + "." + method;
  if (full.empty()) full = named;
  // The header must describe the entry the index points at.
  if (!SameText(full, named) || !SameText(named, Entry->FullName()))
    Corrupt(path_, "entry header " + full + " for " + Entry->FullName());
}

// Reads both sides of an entry once, then merges its base and its extensions into them. The caller
// holds the registry's mutex, as merging can lead to other libraries.
void TORVInterfaceLib::ReadEntryDefinitions(TORVInterface* Entry) {
  std::lock_guard l(lock_);
  // A filled side means the work is done. reading_ stops the circle when a merged entry leads back
  // to this one; the inner call then finds the sides as far as they have been read.
  if (Entry->reading_ || Entry->side_[0]) return;
  Entry->reading_ = true;
  // Both sides exist before anything is read, so such an inner call gets objects and not null.
  for (uint8_t s = 0; s < 2; ++s) Entry->side_[s] = std::make_unique<TORVInterfaceSymbolDefs>(Entry, s);
  TORVInterfaceSymbolDefs* sides[2] = {Entry->side_[0].get(), Entry->side_[1].get()};
  try {
    {
      // This block ends before merging starts. Merging may read another entry of the same library,
      // which needs the file and the shared body_ for itself.
      TStream* data = OpenFile(split_ ? Entry->ObjectName() : std::string());
      TScopeExit close([this] { CloseFile(); });
      if (Entry->BodyPosition >= data->Size()) Corrupt(path_, "body position of " + Entry->FullName());
      data->SetPosition(Entry->BodyPosition);
      ReadEntryHeader(Entry, data);
      TStream* src = data;
      if (version_ >= 13) {
        // Overwrites the unpacked header in body_, which ReadEntryHeader has finished with.
        ReadBlockSequence(data, body_);
        src = &body_;
      }
      // Holds the groups in file order for the symbol records, including those that a side does
      // not take because it has the name already.
      std::vector<std::unique_ptr<TORVGroupDef>> groups;
      if (version_ >= 9) {
        for (int i = 0; i < Entry->group_count_; ++i) {
          groups.push_back(std::make_unique<TORVGroupDef>());
          TORVGroupDef& g = *groups.back();
          g.LoadFromStream(src, version_, 2);
          TORVInterfaceSymbolDefs* side = sides[g.Side != 0 ? 1 : 0];
          if (version_ >= 15 || !side->FindGroup(g.Name)) side->AddGroupCopy(g);
        }
      }
      TSymbolRecordForm form;
      form.Version = version_;
      form.Compact = false;
      form.DefsVersion = 2;
      form.LibraryName = name_;
      form.Groups = &groups;
      for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < Entry->counts_[s]; ++i) sides[s]->ReadSymbol(src, form);
        sides[s]->FormatVersion = static_cast<int16_t>(std::max(version_, 1));
        sides[s]->Rebuild();
      }
    }
    TORVInterfaces* reg = GetORVInterfaces();
    if (Entry->Mode == 1 && !Entry->Caption.empty()) {
      // Cuts the last "!" part: in "Sales!North" the caption "Order.Read" leads to
      // "Sales.Order.Read". A library without "!" finds its base in itself.
      size_t bang = name_.rfind('!');
      std::string base_path = (bang == std::string::npos ? name_ : name_.substr(0, bang)) + "." + Entry->Caption;
      if (reg->MethodExists(base_path)) {
        TORVInterface* base = reg->GetInterface(base_path);
        // In a library without "!" the caption can name the entry itself, which has nothing to
        // merge.
        if (base != Entry) {
          MergeDefinitions(*sides[1], *base->Results(), TMergeMode::Base);
          MergeDefinitions(*sides[0], *base->Params(), TMergeMode::Base);
        }
      }
    }
    if (Entry->MergeFlag) {
      std::vector<TORVInterface*> exts = ExtensionsOf(Entry->FullName());
      if (const char* tag = KindTag(Entry->Kind)) {
        // Extensions for the kind come after those for the method's name.
        std::vector<TORVInterface*> tagged = ExtensionsOf(tag);
        exts.insert(exts.end(), tagged.begin(), tagged.end());
      }
      for (TORVInterface* ext : exts) {
        if (ext == Entry) continue;
        MergeDefinitions(*sides[1], *ext->Results(), TMergeMode::Extension);
        MergeDefinitions(*sides[0], *ext->Params(), TMergeMode::Extension);
      }
    }
    if (version_ < 14) {
      // Old files: the groups are the ones the fields name.
      for (TORVInterfaceSymbolDefs* side : sides) {
        // One group for each name the fields use, compared without case and in the order of first
        // use. A name without a group record gets an empty group that has just the name.
        std::vector<TORVGroupDef> used;
        for (int i = 0; i < side->Count(); ++i) {
          const std::string& g = side->GetItem(i)->GroupName;
          if (g.empty()) continue;
          bool have = false;
          for (const auto& u : used) have = have || SameText(u.Name, g);
          if (have) continue;
          TORVGroupDef* existing = side->FindGroup(g);
          used.push_back(existing ? *existing : TORVGroupDef{});
          used.back().Name = existing ? existing->Name : g;
        }
        // used holds copies, so clearing the side's groups does not take away what is added back.
        side->ClearGroups();
        for (const auto& u : used) side->AddGroupCopy(u);
      }
    }
    for (TORVInterfaceSymbolDefs* side : sides) side->Rebuild();
  } catch (...) {
    // Drops both sides, so that the next request reads the entry anew and does not take half-read
    // ones for complete.
    Entry->side_[0].reset();
    Entry->side_[1].reset();
    Entry->reading_ = false;
    throw;
  }
  Entry->reading_ = false;
}

// --- merging --------------------------------------------------------------------------------

void MergeDefinitions(TORVCustomSymbolDefs& T, const TORVCustomSymbolDefs& S, TMergeMode Mode) {
  const bool base = Mode == TMergeMode::Base;
  const std::string source_type = S.GetTypeName();
  // 1. Groups T lacks.
  for (const auto& g : S.Groups())
    if (!T.FindGroup(g->Name)) T.AddGroupCopy(*g);
  // 2. Display position of each group.
  std::map<std::string, int32_t> pos;
  int32_t top = 0;
  // The positions come from the side whose order will stand in the result.
  const TORVCustomSymbolDefs& ranked = base ? S : T;
  for (int i = 0; i < ranked.Count(); ++i) {
    const TORVSymbolDef* d = ranked.GetItem(i);
    std::string key = AnsiUpperCase(d->GroupName);
    auto it = pos.find(key);
    // Keeps the highest order found in the group, which is the place of its last field.
    if (it == pos.end() || d->Order > it->second) pos[key] = d->Order;
    top = std::max(top, d->Order);
  }
  int32_t c = top;
  for (const auto& g : T.Groups()) {
    std::string key = AnsiUpperCase(g->Name);
    if (pos.count(key)) continue;
    // Groups without fields go past the end with room between them: with top 12 and 5 fields in T
    // the first gets 18 and the next 24.
    c = c + T.Count() + 1;
    pos[key] = c;
  }
  // Makes room for one field by moving those at or after the given position up by one.
  auto shift_from = [&](int32_t from, const TORVSymbolDef* except) {
    for (int j = 0; j < T.Count(); ++j) {
      TORVSymbolDef* o = T.GetItem(j);
      if (o != except && o->Order >= from) ++o->Order;
    }
  };
  // 3. Fields of S.
  for (int i = 0; i < S.Count(); ++i) {
    const TORVSymbolDef* src = S.GetItem(i);
    TORVSymbolDef* own = T.Find(src->Name);
    if (!own) {
      TORVSymbolDef* copy = T.AddCopy(*src);
      std::string key = AnsiUpperCase(copy->GroupName);
      if (!base) {
        auto it = pos.find(key);
        if (it != pos.end()) {
          // With the group's last field at 4, the third field of S (i = 2) with order 1 gets 4 + 2
          // + 1 = 7, and fields from 8 on move up.
          copy->Order = static_cast<uint16_t>(it->second + i + copy->Order);
          shift_from(copy->Order + 1, copy);
        } else {
          if (!copy->GroupName.empty() && !T.FindGroup(copy->GroupName)) {
            if (const TORVGroupDef* g = S.FindGroup(copy->GroupName))
              T.AddGroupCopy(*g);
            else
              T.AddGroup(copy->GroupName);
          }
          // A field whose group has no position goes to the end: c = 20, i = 3 and order 2 give
          // 25. Its place then becomes the group's position for the fields that follow.
          copy->Order = copy->Order + c + i;
          pos[key] = copy->Order;
        }
        copy->Origin = source_type;
      } else {
        copy->BaseOrigin = source_type;
      }
      if (!copy->Lookup.empty() && !IsValueListLookup(copy->Lookup)) {
        // A lookup is written relative to its own library. Copied from library Sales, "Order.List"
        // becomes "Sales.Order.List" if that method exists, and otherwise stays as it was.
        std::string qualified = S.GetLibraryName() + "." + copy->Lookup;
        if (GetORVInterfaces()->MethodExists(qualified)) copy->Lookup = qualified;
      }
    } else if (own->Origin != source_type) {
      if (base) own->Order = src->Order;
      if (IsValueListLookup(own->Lookup)) {
        own->Lookup = UnionOfLists(own->Lookup, src->Lookup);
      } else if (!base && own->Lookup != src->Lookup) {
        // The default, format and validator go along with the lookup they were written for. Base
        // mode leaves all four as the target has them.
        own->Lookup = src->Lookup;
        own->DefaultText = src->DefaultText;
        own->EditFormat = src->EditFormat;
        own->Validator = src->Validator;
      }
    }
  }
  // 4. Base mode: the target's own fields go right after their group.
  if (base) {
    for (int i = 0; i < T.Count(); ++i) {
      TORVSymbolDef* d = T.GetItem(i);
      if (S.Find(d->Name)) continue;
      // A field that came from another base and has no edit condition keeps its place.
      if (!d->BaseOrigin.empty() && d->EditCondition.empty()) continue;
      auto it = pos.find(AnsiUpperCase(d->GroupName));
      if (it == pos.end()) continue;
      // With the group at 10 the first such field gets 11, after all fields from 11 on have moved
      // up; the group is then at 11 and the next field gets 12.
      int32_t p = it->second + 1;
      shift_from(p, nullptr);
      d->Order = p;
      it->second = p;
    }
  }
  T.Rebuild();
}

// --- the registry -------------------------------------------------------------------------------

TORVInterfaces::~TORVInterfaces() = default;

TORVInterfaceLib* TORVInterfaces::FindOrLoadLibrary(std::string_view Name) {
  std::lock_guard l(lock_);
  std::string name = AfterColon(std::string(Name));
  // A library already present is returned without looking for changes; GetEntry does that through
  // Load.
  for (const auto& lib : libs_)
    if (SameText(lib->Name(), name)) return lib.get();
  if (static_cast<int>(libs_.size()) >= kMaxLibraries)
    throw Exception("Too many interface libraries: " + name + " not loaded");
  auto lib = std::make_unique<TORVInterfaceLib>(WatchFiles);
  lib->Load(name);
  // Added only after Load succeeds, so a library that failed to load is tried again at the next
  // request.
  libs_.push_back(std::move(lib));
  return libs_.back().get();
}

TORVInterfaceLib* TORVInterfaces::InternalGetItem(std::string_view Name) {
  TORVInterfaceLib* lib = FindOrLoadLibrary(Name);
  if (!lib)
    throw Exception("Error at TORVInterfaces.InternalGetItem. Could not get item to " + std::string(Name));
  return lib;
}

// Loads the library if needed but turns failures into false. A missing file gives no log line
// because that is an ordinary answer; other errors, such as a damaged file, are logged.
bool TORVInterfaces::MethodExists(std::string_view Path) {
  std::lock_guard l(lock_);
  try {
    std::string library, object, method;
    SplitInterfacePath(Path, library, object, method);
    TORVInterfaceLib* lib = FindOrLoadLibrary(library);
    return lib && lib->HasMethod(object + "." + method);
  } catch (const EORVFileAccessError&) {
    return false;  // not installed
  } catch (const std::exception& e) {
    WriteLog(0, "MethodExists " + std::string(Path) + ": " + e.what(), kLogCategory);
    return false;
  }
}

// Throws when the library or the method is not found. A path without a library part fails as well,
// since Load refuses the empty name. The entry belongs to its library and must not be deleted.
TORVInterface* TORVInterfaces::GetInterface(std::string_view Path) {
  std::lock_guard l(lock_);
  std::string library, object, method;
  SplitInterfacePath(Path, library, object, method);
  return InternalGetItem(library)->GetEntry(object, method);
}

TORVInterfaces* GetORVInterfaces() {
  std::lock_guard l(g_registry_lock);
  // Made on first use, and again on the first use after DoneORVInterfaces.
  if (!g_registry) g_registry = new TORVInterfaces;
  return g_registry;
}

void InitORVInterfaces() {
  GetORVInterfaces();
  // Called for its effect: the answer is worked out now and not in the middle of a first lookup.
  IsServerEnvironment();
}

// Entries and definitions obtained from the registry are invalid afterwards, while copies from
// CreateFromCatalog belong to their callers and stay. The registry is deleted under its lock, so
// destructors reached from here must not call GetORVInterfaces.
void DoneORVInterfaces() {
  NoteCatalogueChange();
  {
    std::lock_guard l(g_kept_lock);
    if (g_kept_defs) g_kept_defs->clear();
  }
  std::lock_guard l(g_registry_lock);
  try {
    delete g_registry;
  } catch (const std::exception& e) {
    WriteLog(0, std::string("Erro liberando lista de interfaces: ") + e.what(), kLogCategory);
  }
  g_registry = nullptr;
}

std::unique_ptr<TORVSymbolDefs> TORVSymbolDefs::CreateFromCatalog(std::string_view TypeName, int Side,
                                                                  int MergeFlag) {
  // Taken before the catalogue is asked: a change while it answers leaves what
  // is kept below already out of date.
  const uint64_t generation = g_catalogue_generation.load(std::memory_order_acquire);
  std::string key = KeptDefsKey(TypeName, Side, MergeFlag);
  std::shared_ptr<const TORVSymbolDefs> kept;
  {
    std::lock_guard l(g_kept_lock);
    if (g_kept_defs) {
      auto it = g_kept_defs->find(key);
      // An entry of another generation is ignored here and overwritten after the new reading.
      if (it != g_kept_defs->end() && it->second.generation == generation) kept = it->second.defs;
    }
  }
  // Copied outside the lock; the shared pointer keeps the definitions alive even if the map is
  // cleared meanwhile.
  if (kept) return CopyOfDefs(*kept);
  std::unique_ptr<TORVSymbolDefs> defs = ReadFromCatalog(TypeName, Side, MergeFlag);
  // The caller may change what it receives, so the kept definitions are a separate copy.
  std::shared_ptr<const TORVSymbolDefs> copy = CopyOfDefs(*defs);
  std::lock_guard l(g_kept_lock);
  if (!g_kept_defs) g_kept_defs = new std::unordered_map<std::string, TKeptDefs>;
  if (g_kept_defs->size() >= kMaxKeptDefs) g_kept_defs->clear();
  (*g_kept_defs)[std::move(key)] = TKeptDefs{generation, std::move(copy)};
  return defs;
}

std::unique_ptr<TORVSymbolDefs> TORVSymbolDefs::ReadFromCatalog(std::string_view TypeName, int Side, int MergeFlag) {
  TORVInterfaces* reg = GetORVInterfaces();
  // Held to the end, so that another thread cannot reload the library between finding the entry
  // and copying its side.
  std::lock_guard l(reg->Mutex());
  TORVInterface* e = reg->GetInterface(TypeName);
  auto defs = std::make_unique<TORVSymbolDefs>(static_cast<uint8_t>(Side));
  // Set ahead of the calls to Side and Params, because the reading they start looks at it.
  e->MergeFlag = MergeFlag != 0;
  if (Side == 0 || Side == 1) {
    defs->Assign(*e->Side(Side));
  } else {
    // Any other side gives the names alone, without fields.
    defs->LibraryName = e->Library()->Name();
    defs->TypeName = e->Library()->Name() + "." + e->FullName();
  }
  // Set after Assign, so these values stand whatever Assign copied. The caption comes from the
  // parameter side even when the results were asked for.
  defs->TypeByte = static_cast<uint8_t>(Side);
  defs->FormatVersion = static_cast<int16_t>(std::max(e->Library()->FormatVersion(), 1));
  defs->Caption = e->Params()->GetCaption();
  defs->TypeName = NormaliseTypeName(defs->TypeName, defs->LibraryName);
  return defs;
}
