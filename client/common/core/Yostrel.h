#pragma once
// Binding of the object-creation library: it opens a code module of the
// installation's plug-in folder and makes an object of a class id. Loaded from the
// host program's folder on first use (tried again at the next use when it failed); entry points
// are looked up by name. An entry point that is missing shows the message
// "Biblioteca YOSTREL.DLL não pôde ser carregada".
#include <cstdint>
#include <string>

#include "platform/com/interface.h"
#include "server/common/base/host_libraries.h"

using yostrel::TObjectCallback;

// Null when no object was made.
ComPtr<IInterface> CreateObjectFromFile(const char* file_name, const TGUID& class_id, const TGUID& iid);
// The same, telling the user (through the host's message handler) why no
// object was made: the library's own reason, naming the file.
ComPtr<IInterface> CreateObjectFromFileOrTell(const char* file_name, const TGUID& class_id, const TGUID& iid);
// Why the calling thread's last CreateObjectFromFile made no object, as the
// library tells it (empty when it does not); `text` followed by ": " and
// that reason, or `text` alone.
std::string LastCreationError();
std::string WithCreationError(const std::string& text);
// In a catch block of this library's DLLCreateObject, which lets nothing
// out: tells the object-creation library why no object was made, as what was
// caught says (nothing when the library is not there).
void TellCaughtCreationFailure() noexcept;
// The request handle, 0 when the request could not start.
int32_t CreateObjectFromFileAsync(const char* file_name, const TGUID& class_id, const TGUID& iid, void* user_data,
                                  TObjectCallback callback);
void CancelObjectRequest(int32_t handle);
bool AsyncCreationAvailable();

