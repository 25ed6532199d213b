#pragma once
// The interface catalogue: which server methods are installed and what the
// field definitions of a method or record type are, read from the interface
// definition files (one "<library>.orv" per application or module, optionally
// split into "<library>.<object>.orvo" part files) of one definitions folder.
// A library is read the first time it is named (header and index only), each
// entry's body on first use; a watcher thread notes changed files, which are
// re-read by the next lookup that names the library.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/support/GHash.h"

// A definition file that is missing or cannot be opened.
class EORVFileAccessError : public Exception {
public:
  using Exception::Exception;
};

// --- where the files come from ------------------------------------------------------

// The one folder the definition files are read from (default: the host
// program's folder, where the build puts the compiled definitions), and a
// writable folder for files fetched from the application server, searched
// after it (before it while a fetcher is installed). Set before first use.
void SetORVDefinitionsFolder(const std::string& Folder);
std::string ORVDefinitionsFolder();
void SetORVDefinitionsCacheFolder(const std::string& Folder);
std::string ORVDefinitionsCacheFolder();

// Outside the server environment the files are brought from the application
// server by the module and file updater. Until one is installed, both
// environments read the folders as they are.
struct TORVDefinitionFetcher {
  // Brings a file (e.g. "QUINTARIS.orv", "QUINTARIS.OBJ.orvo") into the cache folder.
  std::function<void(const std::string& FileName)> Fetch;
  // File names of the server's extension definition files ("*!*.orv").
  std::function<std::vector<std::string>()> ListExtensionFiles;
};
void SetORVDefinitionFetcher(TORVDefinitionFetcher Fetcher);

// True when the broker bridge could be loaded from the host program's folder,
// or the host program's name contains "orvdev" (the development environment).
bool IsServerEnvironment();

// Library, object and method of a path "LIB.OBJ.METHOD" (OBJ may hold points);
// with a single point the library is empty.
void SplitInterfacePath(std::string_view Path, std::string& Library, std::string& Object, std::string& Method);

// A name that may become part of a file name: letters, digits, "_", "!" and ".",
// not starting with ".".
bool IsDefinitionFileName(std::string_view Name);

// True when the definition file of a library exists ("LIB", "LIB.orv" or
// "PREFIX:LIB"); names that are not plain file names never exist.
bool InterfaceFileExists(std::string_view Name);

class TORVInterfaceLib;
class TORVInterface;
class TFileWatcher;

// Tells the catalogue's users that what it answers may have changed (a library
// read or re-read, a change on disk seen, a setting changed): definitions kept
// from earlier answers are made anew.
void NoteCatalogueChange();

// One side of an entry (0 parameters, 1 result fields).
class TORVInterfaceSymbolDefs : public TORVCustomSymbolDefs {
public:
  TORVInterfaceSymbolDefs(TORVInterface* Entry, uint8_t Side);
  std::string GetTypeName() const override;
  std::string GetLibraryName() const override;
  int GetKind() const override;
  int GetMethodType() const override;
  std::string GetCaption() const override;
  TORVInterface* Entry() const { return entry_; }

private:
  TORVInterface* entry_;
};

// One index entry of a library.
class TORVInterface {
public:
  TORVInterface(TORVInterfaceLib* Lib, std::string FullName);

  TORVInterfaceLib* Library() const { return lib_; }
  const std::string& FullName() const { return full_name_; }  // OBJECT.METHOD as stored
  std::string ObjectName() const;

  uint8_t Kind = 0;  // 1 create, 2 update, 3 delete, 6 read, 10 descriptor
  uint8_t Flag = 0;
  uint8_t Mode = 0;  // 1: merges a base entry; 2: extends the entry its caption names
  std::string Caption;
  uint16_t Value = 0;
  uint32_t BodyPosition = 0;
  bool MergeFlag = true;
  int64_t LastUse = 0;

  // The entry's definitions, read (and merged) on first use.
  TORVInterfaceSymbolDefs* Params();   // side 0
  TORVInterfaceSymbolDefs* Results();  // side 1
  TORVInterfaceSymbolDefs* Side(int Side);
  // The caption text of the entry header (format version 30 and later).
  const std::string& HeaderCaption() const { return header_caption_; }
  // Window and frame title: the header's caption once the entry is read, else
  // the index's.
  std::string GetCaption();

private:
  friend class TORVInterfaceLib;
  TORVInterfaceLib* lib_;
  std::string full_name_;
  std::unique_ptr<TORVInterfaceSymbolDefs> side_[2];
  bool reading_ = false;
  bool header_read_ = false;
  std::string header_caption_;
  uint16_t counts_[2] = {0, 0};
  uint16_t group_count_ = 0;
};

class TORVInterfaceLib {
public:
  TORVInterfaceLib(bool Watch);
  ~TORVInterfaceLib();
  TORVInterfaceLib(const TORVInterfaceLib&) = delete;
  TORVInterfaceLib& operator=(const TORVInterfaceLib&) = delete;

  // Loads the library of that name (first time), or re-reads it when its file
  // changed. Raises EORVFileAccessError when there is no such file.
  void Load(std::string_view Name);
  bool HasMethod(std::string_view ObjectAndMethod) const;
  // Loads (re-reading a changed file) and returns the entry, or raises
  // "Interface não encontrada:" + object + "." + method.
  TORVInterface* GetEntry(std::string_view Object, std::string_view Method);
  TORVInterface* FindEntry(std::string_view ObjectAndMethod) const;
  // Full name of the object's descriptor entry (kind 10), or empty.
  std::string DescriptorOf(std::string_view Object) const;
  void ReloadIfChanged();

  const std::string& Name() const { return name_; }
  const std::string& Path() const { return path_; }
  bool Split() const { return split_; }
  int FormatVersion() const { return version_; }
  int EntryCount() const { return static_cast<int>(entries_.size()); }
  TORVInterface* Entry(int Index) const { return entries_.at(static_cast<size_t>(Index)).get(); }
  int ReloadPending() const { return reload_pending_.load(); }
  void RaiseReloadPending() {
    ++reload_pending_;
    NoteCatalogueChange();
  }

  // Entries that extend the named entry (upper-cased "OBJ.METHOD" or a kind tag
  // such as "[CREATE]"), in the order registered.
  std::vector<TORVInterface*> ExtensionsOf(const std::string& Key) const;

private:
  friend class TORVInterface;
  // Part: an object name for split libraries, empty for the main file.
  TStream* OpenFile(const std::string& Part);
  void CloseFile();
  void ReleaseIdleHandles();
  void ReadIndex();
  void ReadExtensions(const std::vector<TORVInterface*>& Collected);
  void ReadEntryDefinitions(TORVInterface* Entry);
  void ReadEntryHeader(TORVInterface* Entry, TStream* Data);
  void ReadBlockSequence(TStream* Data, TMemoryStream& Out);
  void Watch();
  void Unwatch();
  void Register(const std::string& Key, TORVInterface* Entry);

  std::recursive_mutex lock_;
  bool watch_;
  TFileWatcher* watcher_ = nullptr;
  std::string name_, asked_name_, path_;
  bool split_ = false;
  int version_ = -1;
  bool loading_ = false;
  std::vector<std::unique_ptr<TORVInterface>> entries_;
  THashListOf<TORVInterface> table_;         // upper-cased OBJECT.METHOD -> entry
  TObjectHashList<std::string> descriptors_;  // object -> full name of its descriptor entry
  std::map<std::string, std::vector<TORVInterface*>> extensions_;
  std::vector<std::unique_ptr<TORVInterfaceLib>> extension_libs_;
  // Entries and extension libraries of earlier readings: callers may hold them.
  std::vector<std::unique_ptr<TORVInterface>> retired_;
  std::vector<std::unique_ptr<TORVInterfaceLib>> retired_libs_;
  std::atomic<int> reload_pending_{0};
  struct timespec date_ = {0, 0};
  // The open definition file and the part it belongs to, kept while data is open.
  std::unique_ptr<TStream> file_;
  std::string file_part_;
  int use_count_ = 0;
  // Reused for every body.
  std::vector<uint8_t> block_in_, block_out_;
  TMemoryStream body_;
};

enum class TMergeMode { Base, Extension };
// Merges the source definitions into the target (groups, new fields, list
// lookups and display positions).
void MergeDefinitions(TORVCustomSymbolDefs& Target, const TORVCustomSymbolDefs& Source, TMergeMode Mode);

class TORVInterfaces {
public:
  TORVInterfaces() = default;
  ~TORVInterfaces();
  TORVInterfaces(const TORVInterfaces&) = delete;
  TORVInterfaces& operator=(const TORVInterfaces&) = delete;

  // Never raises: a missing library, a corrupt file or a missing entry give false.
  bool MethodExists(std::string_view Path);
  // Raises "Interface não encontrada:" + object + "." + method, or the file's error.
  TORVInterface* GetInterface(std::string_view Path);
  TORVInterfaceLib* FindOrLoadLibrary(std::string_view Name);
  TORVInterfaceLib* InternalGetItem(std::string_view Name);

  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  std::recursive_mutex& Mutex() { return lock_; }

  int LibraryCount() const { return static_cast<int>(libs_.size()); }
  // Called with a library after a change on disk made it re-read.
  std::function<void(TORVInterfaceLib*)> OnLibraryReloaded;
  bool WatchFiles = true;

  static constexpr int kMaxLibraries = 255;

private:
  std::recursive_mutex lock_;
  std::vector<std::unique_ptr<TORVInterfaceLib>> libs_;
};

// The process's catalogue, created on first use.
TORVInterfaces* GetORVInterfaces();
// Module start-up and unload: unload frees the catalogue and the watcher.
void InitORVInterfaces();
void DoneORVInterfaces();
