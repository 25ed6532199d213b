/*
 * Unpacks a ZIP file into a folder in two passes over its entries. The first pass reads only the
 * directory and refuses the pack on a bad name, a special file or a path the caller's filter
 * rejects; it collects what it accepted in a list. The second pass works from that list, writing
 * each file to a temporary name beside its target and renaming it. Failures go through Refuse,
 * which raises, and scope guards then release the archive, the open entry and the temporary file.
 */
#include "server/common/updater/zip_pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/file_io.h"
#include "platform/rtl/lazy_library.h"
#include "platform/rtl/scope_exit.h"
#include "platform/rtl/unique_fd.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/text.h"
#include "server/common/updater/update_files.h"

namespace {

// libzip, opened at the first pack.
#define ORV_ZIP_CALLS(X) X(zip_discard) X(zip_error_fini) X(zip_error_init_with_code) X(zip_error_strerror) X(zip_fclose) X(zip_file_get_external_attributes) X(zip_file_strerror) X(zip_fopen_index) X(zip_fread) X(zip_get_num_entries) X(zip_open) X(zip_stat_index) X(zip_stat_init) X(zip_strerror)
ORV_LAZY_LIBRARY(TZip, Zip, ORV_LIBZIP_SONAME, ORV_ZIP_CALLS)

struct TEntry {
  // What the first pass hands to the second: the index reopens the entry, rel is the name already
  // checked, and size is the length the data must match exactly. The name is not read from the
  // archive again.
  zip_uint64_t index;
  std::string rel;  // inside the folder
  bool folder;
  zip_uint64_t size;
};

// Marked noreturn because callers go on as if the failed condition could not hold, for example
// using z after the null test.
[[noreturn]] void Refuse(const std::string& pack, const std::string& why) {
  throw Exception("Pack " + pack + " refused: " + why);
}

std::string ZipError(zip_t* z) { return Zip().zip_strerror(z); }

}  // namespace

void UnpackInto(const std::string& Pack, const std::string& Folder, const TPackLimits& Limits,
                const std::function<bool(const std::string& Path)>& MayWrite) {
  try {
    // The first call loads the library. Doing it here turns a missing library into the same
    // refusal as a bad pack, before anything else needs it.
    Zip();
  } catch (const ELazyLibraryError& e) {
    Refuse(Pack, e.Message());
  }
  int error = 0;
  zip_t* z = Zip().zip_open(SysFileName(Pack).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!z) {
    zip_error_t e;
    Zip().zip_error_init_with_code(&e, error);
    std::string text = Zip().zip_error_strerror(&e);
    Zip().zip_error_fini(&e);
    Refuse(Pack, text);
  }
  // Discard closes the archive without writing to it, on every way out.
  TScopeExit close([&] { Zip().zip_discard(z); });

  const zip_int64_t count = Zip().zip_get_num_entries(z, 0);
  if (count < 0 || count > Limits.Entries) Refuse(Pack, "too many entries");
  std::vector<TEntry> entries;
  int64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    Zip().zip_stat_init(&st);
    if (Zip().zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
      Refuse(Pack, ZipError(z));
    // Converted before checking, so the name that is judged is the very one later used on disk.
    std::string name = Utf8ToCp1252(st.name);
    // One trailing separator marks a folder and is taken off, since LocalRelativePath refuses an
    // empty last part. "dir/" becomes "dir"; "dir//" and "/" are still refused.
    const bool folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (folder) name.pop_back();
    std::string rel = LocalRelativePath(name);
    if (rel.empty()) Refuse(Pack, "entry name " + std::string(st.name));
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (Zip().zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // Type 0 means the archive recorded none and is accepted. Entries made on other systems skip
      // this test, but the second pass creates only folders and regular files, whatever the entry
      // claims to be.
      const mode_t type = mode_t(attributes >> 16) & S_IFMT;
      if (type != 0 && type != S_IFREG && type != S_IFDIR) Refuse(Pack, "entry " + rel + " is not a plain file");
    }
    if (!folder && int64_t(st.size) > Limits.EntryBytes) Refuse(Pack, "entry " + rel + " too large");
    // Folders are not put to the filter, only files.
    if (!folder && MayWrite && !MayWrite(rel)) Refuse(Pack, "entry " + rel + " is no file kept here");
    total += int64_t(st.size);
    if (total > Limits.PackBytes) Refuse(Pack, "too large");
    entries.push_back({zip_uint64_t(i), rel, folder, st.size});
  }

  std::vector<char> piece(65536);
  // Unlike in the first pass, a failure here leaves the entries already renamed in place.
  for (const auto& e : entries) {
    // The "_" is only a leaf name; no file is created under it.
    if (e.folder) {
      // The place of a file inside it makes the folder and its parents.
      TFilePlace(Folder, Folder + e.rel + "/_", true);
      continue;
    }
    TFilePlace place(Folder, Folder + e.rel, true);
    zip_file_t* f = Zip().zip_fopen_index(z, e.index, 0);
    if (!f) Refuse(Pack, ZipError(z));
    // Declared after the archive's guard, so it runs first: the entry is closed before the archive
    // is discarded.
    TScopeExit close_file([&] { Zip().zip_fclose(f); });
    std::string temp;
    TUniqueFd file(place.CreateBeside(temp));
    if (!file) Refuse(Pack, "cannot write " + e.rel);
    const int fd = file.Get();
    // From here a raise removes the temporary file, leaving whatever stood at the target
    // untouched.
    TScopeExit drop([&] { place.RemoveName(temp); });
    {
      // Takes over the descriptor so that the file is closed at the end of this block, before the
      // rename. The number was copied to fd beforehand because file is empty after Release.
      TUniqueFd closed_at_end(file.Release());
      zip_uint64_t written = 0;
      for (zip_int64_t n; (n = Zip().zip_fread(f, piece.data(), piece.size())) != 0;) {
        if (n < 0) Refuse(Pack, "entry " + e.rel + ": " + Zip().zip_file_strerror(f));
        written += zip_uint64_t(n);
        // Never more than the entry announced, whatever its data says.
        if (written > e.size) Refuse(Pack, "entry " + e.rel + " longer than announced");
        if (!WriteAll(fd, std::string_view(piece.data(), size_t(n)))) Refuse(Pack, "cannot write " + e.rel);
      }
      if (written != e.size) Refuse(Pack, "entry " + e.rel + " shorter than announced");
    }
    if (!place.RenameOver(temp)) Refuse(Pack, "cannot replace " + e.rel);
    // The temporary name no longer exists after the rename, so there is nothing left to remove.
    drop.Release();
  }
}
