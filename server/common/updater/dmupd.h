#pragma once
// Module and file updater: local copies, in the host program's folder, of the
// files the application server publishes under its "apps" folder. Every file
// has a descriptor (its name + ".upd", an ini file beside it on the server)
// telling its checksum, date, source and dependencies; files are brought up
// to date by block patch or full download (resumed from a temporary file), and
// packs are unpacked. TCustomLoader holds that logic; TorvLoader fetches over
// the package protocol.
//
// Nothing downloaded is ever loaded or run here: component libraries, programs
// marked to run after an update and the elevated registration tool are
// reported (NotRun) instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/streams.h"

class TCustomConn;
class TFilePlace;
class TorvPackage;

// One entry of a batch fetch: the server's bytes from Offset on are appended to Dest.
struct TRemoteFileDef {
  std::string RemoteName;
  std::string Suffix;
  TStream* Dest = nullptr;
  int32_t Offset = 0;
};

using TLoaderEvent = std::function<void(void* Sender)>;
using TLoaderProgressEvent = std::function<void(void* Sender, const std::string& FileName, int32_t Percent)>;

// The operating system's name in descriptors' "source" sections: "LINUX", so
// descriptors written for the other systems fall to their "ELSE" entry.
std::string GetOSName();
// Cache file name: "*", ":", "\" and "/" become "_", "_" becomes "__".
std::string EncodeCacheName(std::string_view Name);
// Lock name: ".", ":" and "\" become "_", "_" becomes "__", letters upper-cased.
std::string EncodeLockName(std::string_view Name);

class TCustomLoader {
public:
  TCustomLoader();
  virtual ~TCustomLoader();
  TCustomLoader(const TCustomLoader&) = delete;
  TCustomLoader& operator=(const TCustomLoader&) = delete;

  virtual void DoStart();
  virtual void DoFinish();
  virtual void DoProgress(const std::string& FileName, int32_t Percent);
  // The connection, opened when needed (none in the base class).
  virtual TCustomConn* Connect() { return nullptr; }
  // Appends the server's bytes of RemotePath from Offset on to Dest.
  virtual void FetchFile(const std::string& RemotePath, const std::string& Suffix, int32_t Offset, TStream* Dest) = 0;
  // Raises "Not supported" in the base class.
  virtual void FetchFiles(std::vector<TRemoteFileDef>& Batch);
  // Names of the server files matching Pattern ("apps\*!*.orv").
  virtual std::vector<std::string> ListFiles(const std::string& Pattern) = 0;
  virtual void Disconnect() {}

  // Brings Name (a path below the base folder, "\" or "/" separated) and its
  // dependencies up to date; the local path, empty when the file does not
  // exist on the server. Dest: where to put it (empty: base folder + name).
  std::string LoadModule(const std::string& Name, const std::string& Dest, bool Force);
  // The running load raises "Carga de módulo cancelada." at its next progress.
  void Cancel() { cancelled_ = true; }

  // The host program's folder (ending in "/"); every local file of the loader
  // lies below it.
  std::string BaseFolder;
  // A loader in a program fetches "_version.ini" before reading the global
  // version; in a library it reads the one it finds.
  bool InProgram;
  // Off after a temporary file could not be created beside its target.
  bool Resume = true;
  // Which names from the server this loader may write (the module, its
  // dependencies, patches and pack entries), each given as a path relative to
  // the base folder ("a/b.orv"); empty: every path inside it. A module refused
  // raises, a dependency or patch refused is left out, a pack with an entry
  // refused is not unpacked. The loader's own records (descriptors, the cache,
  // temporary files) are not asked about.
  std::function<bool(const std::string& Path)> MayWrite;
  TLoaderEvent OnStart, OnFinish;
  TLoaderProgressEvent OnProgress;
  // Files the descriptors asked to register or run: reported, never run
  // ("file: what was asked"). Kept for the loader's life.
  std::vector<std::string> NotRun;

  std::string CacheDir() const { return BaseFolder + "_updcache/"; }

protected:
  // Raises the cancellation; reports progress of the current file (not of
  // descriptors and "_version.ini"). An exception from OnProgress cancels.
  void Progress(int32_t Percent);
  void SetCurrentFile(const std::string& Name, const std::string& Suffix) {
    current_file_ = Name;
    suffix_ = Suffix;
  }
  const std::string& CurrentSuffix() const { return suffix_; }
  // The global version: loaded once per process.
  std::string GlobalVersion();

private:
  struct TNeed;
  void LoadModuleFiles(const std::string& Name, const std::string& Dest, bool Force, std::string& Local);
  void LoadDependencies(const std::string& Name, const std::vector<std::string>& Deps, bool Force);
  std::string OpenDescriptor(const std::string& Name, bool Refresh);
  TNeed NeedsUpdate(const std::string& Path, const std::string& RemoteName);
  std::string UpdateFile(const std::string& RemoteName, const std::string& LocalName, bool Force);
  bool TryPatch(const std::string& RemoteName, const std::string& Local, const std::string& Patch, uint32_t Age,
                uint32_t CheckSum);
  bool DownloadFile(const std::string& Name, const std::string& Local, uint32_t Age, uint32_t CheckSum);
  bool DownloadAttempt(const std::string& Name, const std::string& Local, uint32_t Age, uint32_t CheckSum,
                       int Attempt);
  void FillTemp(TStream& Temp, const std::string& Name, uint32_t CheckSum, int64_t Offset);
  static void CheckTemp(TStream& Temp, const std::string& Name, uint32_t CheckSum);
  bool InstallTemp(TStream& Temp, const TFilePlace& Target, const TFilePlace& TempPlace, bool Beside,
                   const std::string& Local, uint32_t Age, uint32_t CheckSum);
  void MarkMissing(const std::string& Name);
  void CopyDescriptor(const std::string& RemoteName, const std::string& Local);
  void PostUpdate(const std::string& RemoteName, const std::string& Local);
  void UnzipPack(const std::string& Name);
  void Report(const std::string& File, const std::string& What);
  std::string LocalOf(const std::string& Name) const;
  bool Allowed(const std::string& Name) const;

  bool cancelled_ = false;
  std::string current_file_;
  std::string suffix_;
};

// Fetches over one connection to the application server of the library
// "quintaris" (located as the client settings say).
class TorvLoader : public TCustomLoader {
public:
  TorvLoader();
  ~TorvLoader() override;

  // Up to 3 attempts, 1000 ms apart; then "Não foi possível conectar ao servidor".
  // A server that another host's answer to the broadcast named updates
  // nothing: that raises at once, naming the FORCEADDRESS setting.
  TCustomConn* Connect() override;
  void FetchFile(const std::string& RemotePath, const std::string& Suffix, int32_t Offset, TStream* Dest) override;
  void FetchFiles(std::vector<TRemoteFileDef>& Batch) override;
  // Answered from the cached list while the global version is the list's.
  std::vector<std::string> ListFiles(const std::string& Pattern) override;
  void Disconnect() override;

private:
  std::unique_ptr<TCustomConn> conn_;
  std::unique_ptr<TorvPackage> package_;
};

// Module stop: the loaded-module list and the global version are forgotten (a new
// start reads them afresh).
void DoneDmUpd();
