#pragma once
// The abstract connection to the application server: a stream with the few
// operations the package channel drives. Read and Write return the bytes moved,
// -1 when nothing could be moved yet (the caller retries), -2 when the connection
// is lost.
#include <cstdint>

#include "platform/rtl/streams.h"

constexpr int32_t CONN_NOTHING_YET = -1;
constexpr int32_t CONN_LOST = -2;

class TCustomConn : public TStream {
public:
  // A connection has no position.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return 0; }

  // Re-establishes the connection within the time.
  virtual void Reconnect(int32_t Milliseconds) = 0;
  // Timeout of later reads and writes; returns the previous one.
  virtual int32_t SetTimeout(int32_t Milliseconds) = 0;
  virtual void Reserved() {}
  // A send burst begins / ends.
  virtual void BeginSend() = 0;
  virtual void EndSend() = 0;
  virtual bool Ready() {
    BeginSend();
    return true;
  }
  // Closes the connection.
  virtual void Release() = 0;
  // Pushes out what the connection buffers.
  virtual void Flush() {}
  // A step of the package exchange; a connection that logs shows it.
  virtual void Trace(const char* Text) {}
};
