#include "server/common/updater/dmupd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/rtl/host_program.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/string_list.h"
#include "platform/rtl/temp_folder.h"
#include "platform/rtl/text.h"
#include "platform/win/debug_output.h"
#include "platform/win/ini_file.h"
#include "platform/win/object_folder.h"
#include "platform/win/transient_mutex.h"
#include "server/common/base/orvLog.h"
#include "server/common/protocol/orvClientCfg.h"
#include "server/common/protocol/orvClientConn.h"
#include "server/common/protocol/orvlocatorclient.h"
#include "server/common/protocol/orvpack.h"
#include "server/common/updater/aCRC32.h"
#include "server/common/updater/aDiff.h"
#include "server/common/updater/update_files.h"
#include "server/common/updater/zip_pack.h"

namespace {

constexpr int kAttempts = 3;
constexpr int32_t kTempHeader = 12;
constexpr int kDepsWaitMs = 600000;
constexpr int kFileWaitMs = 300000;
constexpr int kFreshDescriptorSeconds = 300;
constexpr int32_t kTransferTimeoutMs = 60000;
constexpr int kConnectAttempts = 3;
const char kLibraryName[] = "quintaris";
const char kLogCategory[] = "DMUPD";
const char kCancelled[] = "Carga de m\xF3" "dulo cancelada.";

class ELoadCancelled : public Exception {
public:
  ELoadCancelled() : Exception(kCancelled) {}
};

// The disk (or the user's quota) had no room for a file being written. Not
// worth another attempt: what was written of it is removed.
class EDiskFull : public Exception {
public:
  explicit EDiskFull(const std::string& Path)
      : Exception("N\xE3o foi poss\xEDvel atualizar o arquivo " + Path +
                  ": o disco est\xE1 cheio. Libere espa\xE7o em disco e tente novamente.") {}
};

// The server was named by another host's answer to the broadcast: nothing is
// taken from it, and asking again changes nothing.
class EUntrustedServer : public Exception {
public:
  using Exception::Exception;
};

// No server could be reached: Connect made its attempts already, and the
// file is not to blame.
class EServerUnreachable : public Exception {
public:
  EServerUnreachable() : Exception("N\xE3o foi poss\xEDvel conectar ao servidor") {}
};

bool NoRoom(int Error) { return Error == ENOSPC || Error == EDQUOT; }

// A file being written that remembers when the disk had no room for it.
class TWrittenFile final : public TOwnedHandleStream {
public:
  using TOwnedHandleStream::TOwnedHandleStream;
  int32_t Write(const void* Buffer, int32_t Count) override {
    int32_t done = 0;
    while (done < Count) {
      const ssize_t n = ::write(Handle(), static_cast<const char*>(Buffer) + done, size_t(Count - done));
      if (n > 0) {
        done += int32_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        full_ = full_ || (n < 0 && NoRoom(errno));
        break;
      }
    }
    return done;
  }
  // Flushed to the disk; false when that failed (a full disk noted).
  bool Sync() {
    if (::fsync(Handle()) == 0) return true;
    full_ = full_ || NoRoom(errno);
    return false;
  }
  bool Full() const { return full_; }

private:
  bool full_ = false;
};

// The unit's process-wide state: the modules loaded and the global version.
struct TUnitState {
  std::mutex loaded_lock;
  std::vector<std::string> loaded;
  std::mutex version_lock;
  bool version_read = false;
  std::string version;
};
TUnitState& Unit() {
  static TUnitState* state = new TUnitState;  // outlives every loader
  return *state;
}

bool EndsText(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

bool IsDescriptor(std::string_view name) { return EndsText(name, ".upd"); }

// "apps\" + name; a name beginning with two backslashes is taken from its third character.
std::string RemotePathOf(const std::string& name) {
  if (name.size() > 2 && name[0] == '\\' && name[1] == '\\') return "\\apps\\" + name.substr(2);
  return "apps\\" + name;
}

// A remote name as a path below a local folder: a name that begins with two
// backslashes is rooted in the server's apps folder, so it stands for the rest.
std::string SourceRelativePath(const std::string& name) {
  const bool rooted = name.size() > 2 && name[0] == '\\' && name[1] == '\\';
  return CheckedRelativePath(rooted ? std::string_view(name).substr(2) : std::string_view(name));
}

// The per-file lock's name. Shared-memory names are cut at 250 characters, so
// a long path keeps its start and ends with a 64-bit FNV-1a hash of the whole
// name: two paths that share a long start (a file and its cached descriptor)
// never share a lock, which the thread holding one would wait on for good.
std::string FileLockName(const std::string& path) {
  std::string name = kUpdaterLockPrefix + EncodeLockName(path);
  if (name.size() <= 200) return name;
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return name.substr(0, 180) + "_" + hex;
}

uint32_t ReadNumber(const TIniFile& ini, const char* key) {
  return uint32_t(uint64_t(TryStrToInt64(ini.ReadString("Attributes", key, "0")).value_or(0)));
}

// A key written into an ini file whose folder is made first (inside the base folder, without links).
void WriteKey(const std::string& base, const std::string& path, const char* section, const char* key,
              const std::string& value) {
  TFilePlace(base, path, true);
  TIniFile(path).WriteString(section, key, value);
}

// Bytes of Source from its position into a new file beside Place's leaf, then
// renamed over it: the old file stays whole until the new one is complete.
// Before the rename, Check (when given) sees the written file. Path names the
// file in messages.
void WriteBeside(const TFilePlace& Place, const std::string& Path, TStream* Source, uint32_t Dos,
                 const std::function<void(TStream*)>& Check = {}) {
  std::string name;
  int fd = Place.CreateBeside(name);
  if (fd < 0 && NoRoom(errno)) throw EDiskFull(Path);
  if (fd < 0) throw EFCreateError("Cannot create " + Place.Leaf());
  TScopeExit drop([&] { Place.RemoveName(name); });
  {
    TWrittenFile out(fd);
    std::vector<uint8_t> piece(65536);
    for (int32_t n; (n = Source->Read(piece.data(), int32_t(piece.size()))) > 0;) {
      if (out.Write(piece.data(), n) != n) {
        if (out.Full()) throw EDiskFull(Path);
        throw EWriteError();
      }
    }
    if (Check) {
      out.Seek(0, soBeginning);
      Check(&out);
    }
    if (Dos != 0) {
      struct timespec times[2];
      times[0].tv_sec = times[1].tv_sec = DosDateTimeToTime(Dos);
      times[0].tv_nsec = times[1].tv_nsec = 0;
      ::futimens(fd, times);
    }
    if (!out.Sync()) {
      if (out.Full()) throw EDiskFull(Path);
      throw EWriteError();
    }
  }
  if (!Place.RenameOver(name)) throw EFCreateError("Cannot replace " + Place.Leaf());
  drop.Release();
}

// A regular file (not a link) at path; false also when its folder is missing.
bool StatFile(const std::string& base, const std::string& path, struct stat& st) {
  try {
    return TFilePlace(base, path, false).Stat(st) && S_ISREG(st.st_mode);
  } catch (const Exception&) {
    return false;
  }
}

bool FileExistsAt(const std::string& base, const std::string& path) {
  struct stat st{};
  return StatFile(base, path, st);
}

std::string FoundElsewhereMessage(const std::string& address) {
  return "O servidor de aplica\xE7\xE3o " + address +
         " foi achado por broadcast em outra m\xE1quina: nenhum arquivo \xE9 atualizado a partir dele. Informe o "
         "endere\xE7o do servidor de localiza\xE7\xE3o na configura\xE7\xE3o FORCEADDRESS do cliente";
}

std::string InUseMessage(const std::string& path) {
  return "O arquivo " + path + " foi atualizado, mas est\xE1 sendo utilizado por algum programa.\r\n"
         "Feche o programa e abra-o novamente.\r\n"
         "Persistindo a mensagem reinicie o computador.";
}

// This code runs in the program itself rather than in a library it loaded.
bool LinkedIntoProgram() {
  Dl_info mine{}, program{};
  const void* phdr = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  if (!phdr || !dladdr(reinterpret_cast<void*>(&LinkedIntoProgram), &mine) || !dladdr(phdr, &program)) return false;
  return mine.dli_fbase == program.dli_fbase;
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string GetOSName() { return "LINUX"; }

std::string EncodeCacheName(std::string_view Name) {
  std::string out;
  for (char c : Name) {
    if (c == '*' || c == ':' || c == '\\' || c == '/') out += '_';
    else if (c == '_') out += "__";
    else out += c;
  }
  return out;
}

std::string EncodeLockName(std::string_view Name) {
  std::string out;
  for (char c : Name) {
    if (c == '.' || c == ':' || c == '\\') out += '_';
    else if (c == '_') out += "__";
    else out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

// --- TCustomLoader ---------------------------------------------------------------------

struct TCustomLoader::TNeed {
  bool needed = false;
  std::string patch;
  uint32_t checksum = 0;
  uint32_t age = 0;
};

TCustomLoader::TCustomLoader() : BaseFolder(HostProgramFolder()), InProgram(LinkedIntoProgram()) {}

TCustomLoader::~TCustomLoader() = default;

void TCustomLoader::DoStart() {
  if (OnStart) OnStart(this);
}

void TCustomLoader::DoFinish() {
  if (OnFinish) OnFinish(this);
}

void TCustomLoader::DoProgress(const std::string& FileName, int32_t Percent) {
  if (OnProgress) OnProgress(this, FileName, Percent);
}

void TCustomLoader::FetchFiles(std::vector<TRemoteFileDef>&) { throw Exception("Not supported"); }

void TCustomLoader::Progress(int32_t Percent) {
  if (cancelled_) throw ELoadCancelled();
  if (IsDescriptor(current_file_) || SameText(current_file_, "_version.ini")) return;
  try {
    DoProgress(current_file_ + suffix_, Percent);
  } catch (...) {
    cancelled_ = true;
    throw;
  }
}

std::string TCustomLoader::LocalOf(const std::string& Name) const { return BaseFolder + CheckedRelativePath(Name); }

bool TCustomLoader::Allowed(const std::string& Name) const {
  if (!MayWrite) return true;
  const std::string rel = LocalRelativePath(Name);
  if (!rel.empty() && MayWrite(rel)) return true;
  WriteLog(0, "Not written: " + Name + " is no file this loader keeps", kLogCategory);
  return false;
}

void TCustomLoader::Report(const std::string& File, const std::string& What) {
  NotRun.push_back(File + ": " + What);
  OutputDebugString("Not done for " + File + ": " + What);
  WriteLog(0, "Not done for " + File + ": " + What, kLogCategory);
}

std::string TCustomLoader::LoadModule(const std::string& Name, const std::string& Dest, bool Force) {
  cancelled_ = false;
  DoStart();
  std::string local;
  LoadModuleFiles(Name, Dest, Force, local);
  DoFinish();
  return local;
}

void TCustomLoader::LoadModuleFiles(const std::string& Name, const std::string& Dest, bool Force, std::string& Local) {
  const int64_t started = NowMs();
  TScopeExit done([&] {
    Disconnect();
    OutputDebugString("Module loaded " + Name + ":" + IntToStr(NowMs() - started));
  });
  {
    std::lock_guard l(Unit().loaded_lock);
    for (const auto& loaded : Unit().loaded)
      if (SameText(loaded, Name)) {
        Local = Dest.empty() ? LocalOf(Name) : Dest;
        if (!FileExistsAt(BaseFolder, Local)) Local.clear();  // the server had none
        return;
      }
  }
  if (!Allowed(Name)) throw EUnsafeFileName("Refused file name " + Name);
  const std::string descriptor = OpenDescriptor(Name, true);
  TIniFile ini(descriptor);
  if (!ini.ReadBool("Attributes", "Exists", true)) {
    Local.clear();
    return;
  }
  std::vector<std::string> deps = ini.ReadSection("hard_dependencies");
  if (!deps.empty()) LoadDependencies(Name, deps, Force);
  Local = UpdateFile(Name, Dest, Force);
  if (!FileExistsAt(BaseFolder, Local)) {
    // The server sent nothing and no copy was here before: there is no file.
    WriteKey(BaseFolder, descriptor, "Attributes", "Exists", "0");
    WriteKey(BaseFolder, descriptor, "Attributes", "GlobalVersion", GlobalVersion());
    Local.clear();
  }
  std::lock_guard l(Unit().loaded_lock);
  Unit().loaded.push_back(Name);
}

void TCustomLoader::LoadDependencies(const std::string& Name, const std::vector<std::string>& Deps, bool Force) {
  const size_t cut = Name.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string() : Name.substr(0, cut + 1);
  std::vector<std::string> deps;
  for (const auto& dep : Deps)
    if (!EndsText(dep, ".UPD") && Allowed(folder + dep)) deps.push_back(dep);
  OutputDebugString("loading upds");
  TTransientMutex deps_mutex(kUpdaterDepsLockName);
  if (deps_mutex.TryAcquire(kDepsWaitMs)) {
    TScopeExit release([&] { deps_mutex.Release(); });
    // Each descriptor arrives in a new file beside its cached one and replaces
    // it once whole.
    struct TPending {
      std::unique_ptr<TFilePlace> place;
      std::string path;
      std::string temp;
      std::unique_ptr<TWrittenFile> stream;
    };
    std::vector<TPending> pending;
    TScopeExit drop([&] {
      for (auto& p : pending) p.place->RemoveName(p.temp);
    });
    std::vector<TRemoteFileDef> batch;
    for (const auto& dep : deps) {
      CheckedRelativePath(dep);
      const std::string cached = CacheDir() + EncodeCacheName(dep + ".upd");
      if (NeedsUpdate(cached, dep + ".upd").needed) {
        TPending p;
        p.place = std::make_unique<TFilePlace>(BaseFolder, cached, true);
        p.path = cached;
        int fd = p.place->CreateBeside(p.temp);
        if (fd < 0 && NoRoom(errno)) throw EDiskFull(cached);
        if (fd < 0) throw EFCreateError("Cannot create " + cached);
        p.stream = std::make_unique<TWrittenFile>(fd);
        batch.push_back({RemotePathOf(dep + ".upd"), "", p.stream.get(), 0});
        pending.push_back(std::move(p));
      }
      if (TIniFile(cached).ReadBool("Attributes", "UnzipPackPending", false)) UnzipPack(dep);
    }
    try {
      if (!batch.empty()) FetchFiles(batch);
    } catch (...) {
      for (auto& p : pending)
        if (p.stream->Full()) throw EDiskFull(p.path);
      throw;
    }
    for (auto& p : pending) {
      // An empty reply is no descriptor: the cached one stays.
      if (p.stream->Size() > 0 && p.place->RenameOver(p.temp)) p.temp.clear();
      else p.place->RemoveName(p.temp);
    }
    pending.clear();
  }
  OutputDebugString("finished loading upds");
  for (const auto& dep : deps) UpdateFile(folder + dep, "", Force);
}

std::string TCustomLoader::OpenDescriptor(const std::string& Name, bool Refresh) {
  if (!Refresh) return LocalOf(Name) + ".upd";
  CheckedRelativePath(Name);
  const std::string path = CacheDir() + EncodeCacheName(Name + ".upd");
  if (NeedsUpdate(path, Name + ".upd").needed) UpdateFile(Name + ".upd", path, true);
  const std::string version = GlobalVersion();
  if (!version.empty() && TIniFile(path).ReadString("Attributes", "GlobalVersion", "").empty())
    WriteKey(BaseFolder, path, "Attributes", "GlobalVersion", version);
  return path;
}

std::string TCustomLoader::GlobalVersion() {
  TUnitState& unit = Unit();
  std::lock_guard l(unit.version_lock);
  if (!unit.version_read) {
    if (InProgram) {
      try {
        DownloadFile("_version.ini", BaseFolder + "_version.ini", 0, 0);
      } catch (const ELoadCancelled&) {
        throw;
      } catch (const EUntrustedServer&) {
        throw;  // the version is read once a server may be asked
      } catch (const std::exception& e) {
        WriteLog(0, std::string("_version.ini: ") + e.what(), kLogCategory);
      }
    }
    unit.version = TIniFile(BaseFolder + "_version.ini").ReadString("Attributes", "GlobalVersion", "");
    unit.version_read = true;
  }
  return unit.version;
}

TCustomLoader::TNeed TCustomLoader::NeedsUpdate(const std::string& Path, const std::string& RemoteName) {
  TNeed need;
  if (IsDescriptor(RemoteName)) {
    std::string path = Path;
    if (path.compare(0, CacheDir().size(), CacheDir()) != 0) path = CacheDir() + EncodeCacheName(path);
    struct stat st{};
    if (!StatFile(BaseFolder, path, st)) {
      need.needed = true;
      return need;
    }
    const std::string version = GlobalVersion();
    if (!version.empty()) need.needed = TIniFile(path).ReadString("Attributes", "GlobalVersion", "") != version;
    else need.needed = std::abs(int64_t(time(nullptr)) - int64_t(st.st_mtime)) > kFreshDescriptorSeconds;
    return need;
  }
  const std::string installed = LocalOf(RemoteName);
  struct stat st{};
  const bool exists = StatFile(BaseFolder, installed, st);
  const uint32_t installed_sum = exists ? ReadNumber(TIniFile(installed + ".upd"), "CheckSum") : 0;
  TIniFile descriptor(OpenDescriptor(RemoteName, true));
  need.checksum = ReadNumber(descriptor, "CheckSum");
  need.age = ReadNumber(descriptor, "Age");
  if (exists) {
    need.patch = descriptor.ReadString("Diff_Files", std::to_string(installed_sum), "");
    need.needed = need.checksum != installed_sum && need.age != 0 && need.age != DosDateTime(st.st_mtime);
  } else {
    need.needed = descriptor.ReadBool("Attributes", "Exists", true);
  }
  return need;
}

std::string TCustomLoader::UpdateFile(const std::string& RemoteName, const std::string& LocalName, bool Force) {
  const std::string local = LocalName.empty() ? LocalOf(RemoteName) : LocalName;
  CheckedRelativePath(RemoteName);
  TTransientMutex lock(FileLockName(local));
  if (!lock.TryAcquire(kFileWaitMs)) throw Exception("Error waiting for file update of " + RemoteName);
  TScopeExit release([&] { lock.Release(); });

  const bool descriptor = IsDescriptor(RemoteName);
  std::string source = RemoteName;
  if (!descriptor) {
    TIniFile ini(OpenDescriptor(RemoteName, true));
    source = ini.ReadString("source", GetOSName(), "");
    if (source.empty()) source = ini.ReadString("source", "ELSE", "");
    if (source.empty()) source = RemoteName;
    SourceRelativePath(source);
  }
  TNeed need = NeedsUpdate(local, RemoteName);
  if (!Force && !need.needed) return local;

  bool patched = !descriptor && !need.patch.empty() && TryPatch(RemoteName, local, need.patch, need.age, need.checksum);
  if (!patched && !DownloadFile(source, local, need.age, need.checksum)) {
    // Nothing arrived: the old file and its descriptor stay as they were.
    MarkMissing(source);
    return local;
  }
  if (!descriptor) {
    CopyDescriptor(RemoteName, local);
    PostUpdate(RemoteName, local);
  }
  return local;
}

bool TCustomLoader::TryPatch(const std::string& RemoteName, const std::string& Local, const std::string& Patch,
                             uint32_t Age, uint32_t CheckSum) {
  if (!Allowed(Patch)) return false;
  try {
    const std::string patch_path = LocalOf(Patch);
    if (!DownloadFile(Patch, patch_path, Age, 0)) {
      MarkMissing(Patch);
      return false;
    }
    TFilePlace patch_place(BaseFolder, patch_path, false);
    TOwnedHandleStream patch(patch_place.Open(O_RDONLY));
    uint32_t patched_sum = 0;
    if (patch.Handle() < 0 || !ReadPatchHeader(&patch, patched_sum) || patched_sum != CheckSum) return false;
    TFilePlace old_place(BaseFolder, LocalOf(RemoteName), false);
    TOwnedHandleStream old(old_place.Open(O_RDONLY));
    if (old.Handle() < 0) return false;
    TMemoryStream result;
    ApplyPatch(&patch, &old, &result);
    result.Seek(0, soBeginning);
    if (StreamChecksum(&result) != CheckSum) throw EPatchError();
    result.Seek(0, soBeginning);
    WriteBeside(TFilePlace(BaseFolder, Local, true), Local, &result, Age);
    return true;
  } catch (const ELoadCancelled&) {
    throw;
  } catch (const EDiskFull&) {
    throw;  // the whole file would not fit either
  } catch (const EUntrustedServer&) {
    throw;
  } catch (const std::exception& e) {
    WriteLog(0, "Patch " + Patch + " of " + RemoteName + " not applied: " + e.what(), kLogCategory);
    return false;
  }
}

bool TCustomLoader::DownloadFile(const std::string& Name, const std::string& Local, uint32_t Age, uint32_t CheckSum) {
  std::string last_error;
  std::exception_ptr lost;  // the last attempt found no server: that is what to tell
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    try {
      return DownloadAttempt(Name, Local, Age, CheckSum, attempt);
    } catch (const ELoadCancelled&) {
      throw;
    } catch (const ERemoteFileError&) {
      throw;
    } catch (const EDiskFull&) {
      throw;
    } catch (const EUntrustedServer&) {
      throw;
    } catch (const EServerUnreachable&) {
      throw;
    } catch (const ENoConnectionError& e) {
      last_error = e.what();
      lost = std::current_exception();
    } catch (const std::exception& e) {
      last_error = e.what();
      lost = nullptr;
    }
  }
  if (lost) std::rethrow_exception(lost);
  throw Exception("N\xE3o foi poss\xEDvel atualizar o arquivo " + Local + " mesmo ap\xF3s " + IntToStr(kAttempts) +
                  " tentativas. O arquivo pode estar corrompido no servidor, por favor contacte o administrador."
                  "\r\n\r\n\xDAltimo erro:" + last_error);
}

// One attempt: true when data arrived and replaced the local file, false when
// the server had none. Raises on failure (the attempt failed), with the
// temporary file kept for the next attempt to resume when a checksum is known;
// a disk without room for it removes it (EDiskFull).
namespace {

// The temporary file an earlier attempt left, open at its end, when it is
// ours and names this checksum (`Offset`: the data it holds); else none.
TUniqueFd ResumableTemp(const TFilePlace& Place, uint32_t CheckSum, int64_t& Offset) {
  TUniqueFd fd(Place.Open(O_RDWR));
  uint8_t head[kTempHeader];
  const bool ours = fd && ::pread(fd.Get(), head, kTempHeader, 0) == kTempHeader &&
                    std::memcmp(head, "TMPD\0", 5) == 0 &&
                    (uint32_t(head[8]) | uint32_t(head[9]) << 8 | uint32_t(head[10]) << 16 |
                     uint32_t(head[11]) << 24) == CheckSum;
  if (!ours) return {};
  Offset = ::lseek(fd.Get(), 0, SEEK_END) - kTempHeader;
  return fd;
}

// A new temporary file beside the target; where none can be made there, one
// in the temporary folder (its path in `Fallback`), and no later attempt
// resumes (`Resume` cleared).
TUniqueFd NewTemp(const TFilePlace& Place, std::string& Fallback, bool& Resume) {
  TUniqueFd fd(Place.CreateAnew());
  if (fd) return fd;
  Resume = false;
  Fallback = TempFolder() + "dlXXXXXX";
  fd.Reset(::mkostemp(Fallback.data(), O_CLOEXEC));
  if (!fd) throw EFCreateError("Cannot create a temporary file");
  return fd;
}

// The header that lets a later attempt know the file as its own.
void WriteTempHeader(TStream& Temp, uint32_t CheckSum) {
  uint8_t head[kTempHeader] = {'T', 'M', 'P', 'D', 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) head[8 + i] = uint8_t(CheckSum >> (8 * i));
  Temp.WriteBuffer(head, kTempHeader);
}

}  // namespace

bool TCustomLoader::DownloadAttempt(const std::string& Name, const std::string& Local, uint32_t Age,
                                    uint32_t CheckSum, int Attempt) {
  SetCurrentFile(Name, Attempt > 1 ? " n. " + IntToStr(Attempt) : "");
  TFilePlace target(BaseFolder, Local, true);
  TFilePlace temp_place(BaseFolder, Local + ".~tmp", true);

  // The temporary file: resumed when it is ours and names this checksum.
  TUniqueFd fd;
  int64_t offset = 0;
  std::string fallback;  // a temporary file outside the target's folder
  if (CheckSum != 0 && Resume && temp_place.Exists()) fd = ResumableTemp(temp_place, CheckSum, offset);
  const bool resumed = bool(fd);
  if (!fd) fd = NewTemp(temp_place, fallback, Resume);
  TWrittenFile temp(fd.Release());
  bool keep_temp = false;
  TScopeExit remove_temp([&] {
    if (keep_temp) return;
    if (!fallback.empty()) ::unlink(fallback.c_str());
    else temp_place.Remove();
  });
  try {
    if (CheckSum != 0 && !resumed) WriteTempHeader(temp, CheckSum);
    temp.Seek(0, soEnd);
    FillTemp(temp, Name, CheckSum, offset);
  } catch (const EUntrustedServer&) {
    throw;  // nothing came from it: nothing is kept
  } catch (...) {
    // A full disk is not resumed: what it holds of the file only keeps it full.
    if (temp.Full()) throw EDiskFull(Local);
    keep_temp = CheckSum != 0;  // resumed by the next attempt
    throw;
  }
  const int64_t data_at = CheckSum != 0 ? kTempHeader : 0;
  if (temp.Size() <= data_at) return false;  // the server had no data
  CheckTemp(temp, Name, CheckSum);
  temp.Seek(data_at, soBeginning);
  keep_temp = InstallTemp(temp, target, temp_place, fallback.empty(), Local, Age, CheckSum);
  return true;
}

// The rest of the file after `Offset`: from a staged copy when it is the one
// expected (it saves the transfer), else from the server.
void TCustomLoader::FillTemp(TStream& Temp, const std::string& Name, uint32_t CheckSum, int64_t Offset) {
  const std::string staged_path = BaseFolder + "_new/" + SourceRelativePath(Name);
  if (CheckSum != 0 && FileExistsAt(BaseFolder, staged_path)) {
    TFilePlace staged_place(BaseFolder, staged_path, false);
    TOwnedHandleStream staged_file(staged_place.Open(O_RDONLY));
    if (staged_file.Handle() >= 0 && StreamChecksum(&staged_file) == CheckSum) {
      staged_file.Seek(Offset, soBeginning);
      Temp.CopyFrom(&staged_file, staged_file.Size() - Offset);
      return;
    }
  }
  FetchFile(RemotePathOf(Name), CurrentSuffix(), int32_t(Offset), &Temp);
}

// A wrong file is not resumed: the next attempt starts over.
void TCustomLoader::CheckTemp(TStream& Temp, const std::string& Name, uint32_t CheckSum) {
  if (CheckSum == 0) return;
  Temp.Seek(kTempHeader, soBeginning);
  if (StreamChecksum(&Temp) != CheckSum) throw Exception("Checksum error in " + Name);
}

// The downloaded file in the target's place: renamed over it when it is
// already beside it and carries no header, else written beside the target
// and checked again. True when the temporary file is gone with that.
bool TCustomLoader::InstallTemp(TStream& Temp, const TFilePlace& Target, const TFilePlace& TempPlace, bool Beside,
                                const std::string& Local, uint32_t Age, uint32_t CheckSum) {
  try {
    if (Beside && CheckSum == 0) {
      if (!Target.RenameOver(TempPlace.Leaf())) throw EFCreateError(Local);
      return true;  // nothing left to remove
    }
    WriteBeside(Target, Local, &Temp, Age, [&](TStream* written) {
      if (CheckSum != 0 && StreamChecksum(written) != CheckSum) throw Exception("Checksum error in " + Local);
    });
    return false;
  } catch (const EFCreateError&) {
    throw Exception(InUseMessage(Local));
  }
}

void TCustomLoader::MarkMissing(const std::string& Name) {
  const std::string path = CacheDir() + EncodeCacheName(Name);
  WriteKey(BaseFolder, path, "Attributes", "GlobalVersion", GlobalVersion());
  if (!IsDescriptor(Name)) WriteKey(BaseFolder, path, "Attributes", "Exists", "0");
}

void TCustomLoader::CopyDescriptor(const std::string& RemoteName, const std::string& Local) {
  const std::string cached = CacheDir() + EncodeCacheName(RemoteName + ".upd");
  TFilePlace from(BaseFolder, cached, false);
  TOwnedHandleStream source(from.Open(O_RDONLY));
  if (source.Handle() < 0) return;
  WriteBeside(TFilePlace(BaseFolder, Local + ".upd", true), Local + ".upd", &source, 0);
}

void TCustomLoader::PostUpdate(const std::string& RemoteName, const std::string& Local) {
  TIniFile installed(Local + ".upd");
  if (installed.ReadBool("Attributes", "IsPack", false)) UnzipPack(RemoteName);
  // Downloads are data: nothing here loads, registers or runs them.
  if (installed.ReadBool("Attributes", "IsFont", false)) Report(Local, "font not registered");
  if (installed.ReadBool("Attributes", "IsCOMObj", false)) Report(Local, "component library not loaded or registered");
  if (installed.ReadBool("Attributes", "ExecWhenUpd", false)) Report(Local, "program not run");
}

void TCustomLoader::UnzipPack(const std::string& Name) {
  const std::string descriptor = OpenDescriptor(Name, true);
  WriteKey(BaseFolder, descriptor, "Attributes", "UnzipPackPending", "1");
  try {
    UnpackInto(LocalOf(Name), BaseFolder, {}, MayWrite);
    TIniFile(descriptor).EraseKey("Attributes", "UnzipPackPending");
  } catch (const std::exception& e) {
    WriteLog(0, "Pack " + Name + " not unpacked: " + e.what(), kLogCategory);
    WriteKey(BaseFolder, descriptor, "Attributes", "MsgUnzipPack", e.what());
  }
}

// --- TorvLoader ---------------------------------------------------------------------------

TorvLoader::TorvLoader() = default;

TorvLoader::~TorvLoader() { Disconnect(); }

TCustomConn* TorvLoader::Connect() {
  if (conn_) {
    OutputDebugString("Loader Remote Connection");
    return conn_.get();
  }
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    std::string address;
    bool by_broadcast = false;
    try {
      ResolveLibraryServer(kLibraryName, address, &by_broadcast);
    } catch (const std::exception& e) {
      WriteLog(0, std::string("Loader connection: ") + e.what(), kLogCategory);
      address.clear();
    }
    // Any host on the network can answer the broadcast: only a server the
    // settings led to, or one on this machine, may put files here.
    if (!address.empty() && !CredentialMayGoTo(address, by_broadcast))
      throw EUntrustedServer(FoundElsewhereMessage(address));
    if (!address.empty()) {
      try {
        conn_ = std::make_unique<TClientConn>(address, false);
        package_ = std::make_unique<TorvPackage>(conn_.get());
        // File requests show the credential as calls do (the server is trusted by now).
        package_->Credential = TorvClientCfg::Credential();
        OutputDebugString("Loader Remote Connection");
        return conn_.get();
      } catch (const std::exception& e) {
        WriteLog(0, std::string("Loader connection: ") + e.what(), kLogCategory);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  throw EServerUnreachable();
}

void TorvLoader::Disconnect() {
  package_.reset();
  conn_.reset();
}

namespace {
// The connection's timeout for a transfer, restored afterwards.
class TTransferTimeout {
public:
  explicit TTransferTimeout(TCustomConn* Conn) : conn_(Conn), previous_(Conn->SetTimeout(kTransferTimeoutMs)) {}
  ~TTransferTimeout() { conn_->SetTimeout(previous_); }

private:
  TCustomConn* conn_;
  int32_t previous_;
};
}  // namespace

void TorvLoader::FetchFile(const std::string& RemotePath, const std::string& Suffix, int32_t Offset, TStream* Dest) {
  TCustomConn* conn = Connect();
  TTransferTimeout timeout(conn);
  Progress(0);
  try {
    TorvPackageWriter writer(package_.get());
    TorvPackageReader reader(package_.get());
    if (!IsDescriptor(RemotePath)) reader.OnProgress = [this](void*, int32_t Percent, bool&) { Progress(Percent); };
    writer.WriteFileRequest(TFileRequest::Make(frFetch, RemotePath, Offset));
    Dest->Seek(0, soEnd);
    int32_t value = 0, size = 0;
    reader.ReadFile(Dest, value, true, size);
  } catch (...) {
    package_->RequestReconnect();
    throw;
  }
  Progress(100);
}

void TorvLoader::FetchFiles(std::vector<TRemoteFileDef>& Batch) {
  if (Batch.empty()) return;
  TCustomConn* conn = Connect();
  TTransferTimeout timeout(conn);
  try {
    TorvPackageWriter writer(package_.get());
    TorvPackageReader reader(package_.get());
    writer.BeginFileRequests();
    {
      TScopeExit end([&] { writer.EndFileRequests(); });
      SetCurrentFile("Requisitando arquivos...", "");
      Progress(0);
      for (const auto& entry : Batch)
        writer.WriteFileRequest(TFileRequest::Make(frBatchFetch, entry.RemoteName, entry.Offset));
      Progress(100);
      writer.WriteFileRequest(TFileRequest::Make(frBatchEnd, Batch.back().RemoteName, Batch.back().Offset));
    }
    for (auto& entry : Batch) {
      SetCurrentFile(entry.RemoteName, entry.Suffix);
      Progress(0);
      entry.Dest->Seek(0, soEnd);
      int32_t value = 0, size = 0;
      reader.ReadFile(entry.Dest, value, true, size);
      Progress(100);
    }
  } catch (...) {
    package_->RequestReconnect();
    throw;
  }
}

std::vector<std::string> TorvLoader::ListFiles(const std::string& Pattern) {
  std::vector<std::string> files;
  struct stat st{};
  if (::stat(SysFileName(CacheDir()).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return files;
  const std::string list_path = CacheDir() + EncodeCacheName(Pattern);
  const std::string version = GlobalVersion();
  TIniFile list(list_path);
  if (!version.empty() && list.ReadString("Attributes", "GlobalVersion", "") == version) return list.ReadSection("files");

  TStringStream data;
  // The list is written also when the transfer breaks off, with the names received.
  auto store = [&] {
    TStringList lines;
    lines.SetText(data.DataString());
    std::string text = "[Attributes]\r\nGlobalVersion=" + version + "\r\n[files]\r\n";
    for (int i = 0; i < lines.Count(); ++i) {
      const std::string& line = lines[i];
      // A name that would not read back as one key is left out.
      if (line.empty() || line.find('=') != std::string::npos || line[0] == '[' || line[0] == ';' || Trim(line) != line)
        continue;
      files.push_back(line);
      text += line + "=\r\n";
    }
    TStringStream body(text);
    WriteBeside(TFilePlace(BaseFolder, list_path, true), list_path, &body, 0);
  };
  try {
    TCustomConn* conn = Connect();
    TTransferTimeout timeout(conn);
    TorvPackageWriter writer(package_.get());
    TorvPackageReader reader(package_.get());
    writer.WriteFileRequest(TFileRequest::Make(frList, Pattern, 0));
    int32_t value = 0, size = 0;
    reader.ReadFile(&data, value, true, size);
  } catch (const EUntrustedServer&) {
    throw;  // nothing came from it: nothing is recorded
  } catch (const ERemoteFileError&) {
    throw;  // refused (no credential shown): no list to keep until the next version
  } catch (...) {
    if (package_) package_->RequestReconnect();
    try {
      store();
    } catch (...) {
      // The transfer's error is the one to report.
    }
    throw;
  }
  store();
  return files;
}

void DoneDmUpd() {
  TUnitState& unit = Unit();
  {
    std::lock_guard l(unit.loaded_lock);
    unit.loaded.clear();
  }
  std::lock_guard l(unit.version_lock);
  unit.version_read = false;
  unit.version.clear();
}
