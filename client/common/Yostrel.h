#pragma once
// Binding of the object-creation library: it opens a code module of the
// installation's plug-in folder and makes an object of a class id. Loaded by
// name on first use (tried again at the next use when it failed); entry points
// are looked up by name. An entry point that is missing shows the message
// "Biblioteca YOSTREL.DLL não pôde ser carregada".
#include <cstdint>

#include "platform/com/interface.h"

// Status of a callback: 0 progress, 1 created, other values failed. `obj`
// points at the object's interface pointer; a caller that keeps the object
// takes its own reference when status is not 0.
using TObjectCallback = void (*)(void* user_data, const char* text, uint8_t status, int32_t progress, void** obj);

// Null when no object was made.
ComPtr<IInterface> CreateObjectFromFile(const char* file_name, const TGUID& class_id, const TGUID& iid);
// The request handle, 0 when the request could not start.
int32_t CreateObjectFromFileAsync(const char* file_name, const TGUID& class_id, const TGUID& iid, void* user_data,
                                  TObjectCallback callback);
void CancelObjectRequest(int32_t handle);
bool AsyncCreationAvailable();

// Entry points of the library (what the stand-in exports).
using TCOMCreateObjectFromFile = void (*)(const char* file_name, TGUID class_id, TGUID iid, void** obj);
using TCOMCreateObjectFromFileAsyncEx = int32_t (*)(const char* file_name, TGUID class_id, TGUID iid,
                                                    void* user_data, TObjectCallback callback);
using TCOMCancelAsync = void (*)(int32_t handle);
