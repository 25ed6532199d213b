#pragma once
// Copies a file of the application server into a local file, 128000 bytes a
// call, through the server's "orvsystem.files.fileinfo" (the size) and
// "orvsystem.files.readfile" (each chunk, deflated with zlib). The copy is
// written beside the local file and renamed over it once whole: a cancelled
// or failed copy leaves no file at the local name.
#include <cstdint>
#include <functional>
#include <string>

class TorvFiles {
public:
  using TCheckCancelEvent = std::function<void(TorvFiles* Sender, bool& Cancel)>;
  using TProgressEvent = std::function<void(TorvFiles* Sender, const std::string& Text, int32_t Percent)>;

  static constexpr int32_t kChunkSize = 128000;

  // Goes in front of the method paths as their data source; names the
  // server in the progress text.
  std::string Server;
  TCheckCancelEvent OnCheckCancel;
  TProgressEvent OnProgress;

  // Raises "Arquivo NAME não encontrado no servidor SERVER" when the server
  // has no such file (or an empty one), and the call layer's or zlib's
  // errors; a chunk longer than asked for is refused.
  void ReadFile(const std::string& ServerFileName, const std::string& LocalFileName);
};
