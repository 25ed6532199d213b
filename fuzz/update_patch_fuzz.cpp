// Block patches and names from the update server: applying a patch either
// rebuilds a file or raises "CRC Error", never reads or writes outside its
// buffers or allocates what a length merely announces; a name either becomes
// a path of plain parts or is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rtl/streams.h"
#include "server/common/updater/aDiff.h"
#include "server/common/updater/update_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is the old file's length; the old file, then the patch follow.
  if (size == 0) return 0;
  const size_t old_size = data[0] < size - 1 ? data[0] : size - 1;
  const std::string old(reinterpret_cast<const char*>(data) + 1, old_size);
  const std::string rest(reinterpret_cast<const char*>(data) + 1 + old_size, size - 1 - old_size);
  TStringStream patch(rest), old_file(old), out;
  try {
    ApplyPatch(&patch, &old_file, &out);
  } catch (const EPatchError&) {
  }

  const std::string rel = LocalRelativePath(rest.substr(0, 1100));
  if (!rel.empty()) {
    if (rel.front() == '/' || rel.back() == '/' || rel.find("//") != std::string::npos || rel.find('\\') != std::string::npos)
      std::abort();
    for (size_t at = 0; at <= rel.size();) {
      size_t end = rel.find('/', at);
      if (end == std::string::npos) end = rel.size();
      const std::string part = rel.substr(at, end - at);
      if (part == "." || part == ".." || part.find(':') != std::string::npos) std::abort();
      at = end + 1;
    }
  }
  return 0;
}
