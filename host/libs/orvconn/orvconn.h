#pragma once
// The connection library's entry points. Callers bind them by name from
// "orvconn.so"; the declarations give the binding its pointer types.
//
// An address is "host" or "host:port" (ORVCONN_DEFAULT_PORT when no port is given).
// Read and write wait at most the connection's timeout and return the bytes moved,
// ORVCONN_NOTHING_YET when nothing could be moved in that time, or ORVCONN_LOST when
// the connection is gone.
#include <cstdint>

#define ORVCONN_API extern "C" __attribute__((visibility("default")))

constexpr int32_t ORVCONN_NOTHING_YET = -1;
constexpr int32_t ORVCONN_LOST = -2;
constexpr int ORVCONN_DEFAULT_PORT = 6016;

// A connection handle, or 0 when no connection could be made. The flag is the
// caller's kind of use; it does not change how this library connects.
ORVCONN_API int32_t UseConn(const char* address, bool flag);
ORVCONN_API void ReleaseConn(int32_t handle);
ORVCONN_API int32_t WriteConn(int32_t handle, const void* data, int32_t count);
ORVCONN_API int32_t ReadConn(int32_t handle, void* buffer, int32_t count);
// Sets the wait of later reads and writes; returns the previous one.
ORVCONN_API int32_t SetConnTimeout(int32_t handle, int32_t milliseconds);
// Closes the handle's socket and connects again to the same address within the time;
// on failure later reads and writes answer ORVCONN_LOST.
ORVCONN_API void ConnReconnect(int32_t handle, int32_t milliseconds);
ORVCONN_API void ConnSetPoolSize(int32_t size);
ORVCONN_API void SetEnabled(bool enabled);
ORVCONN_API bool GetEnabled();
