#pragma once
// A connection through the connection library "orvconn.so" in the host program's
// folder, bound on the first connection and kept until the library's modules stop.
#include <string>

#include "server/common/protocol/orvConn.h"

class TClientConn : public TCustomConn {
public:
  // Raises when the library cannot be bound, when server access is disabled, or
  // when no connection to Address can be made.
  // Flag true: a pooled connection, which may be one kept from an earlier
  // exchange with the same address and may be kept for a later one
  // (ReleaseIdle).
  TClientConn(const std::string& Address, bool Flag);
  ~TClientConn() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  void Reconnect(int32_t Milliseconds) override;
  int32_t SetTimeout(int32_t Milliseconds) override;
  void BeginSend() override {}
  void EndSend() override {}
  bool Ready() override { return true; }
  void Release() override;
  // Gives the connection up after an exchange that ended whole: a pooled one
  // stays open for the next exchange with the same address. Only then: bytes
  // of an exchange left half way would reach the next one.
  void ReleaseIdle();
  void Flush() override {}

  int32_t Handle() const { return handle_; }

private:
  int32_t handle_ = 0;
};

// Loads "orvconn.so" from the host program's folder and resolves its entry points,
// once per process; raises "Não foi possível carregar orvconn.dll" when the
// library or one of the entry points that are called is missing.
void BindOrvConn();
// GetEnabled of the library when it has one, else true.
bool ServerAccessEnabled();
// Module stop: unloads the library.
void UnbindOrvConn();
