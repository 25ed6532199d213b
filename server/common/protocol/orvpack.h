#pragma once
// The request and reply channel to the application server over one connection:
// TorvPackage buffers outgoing bytes and reads incoming bytes exactly, with
// timeouts; TorvPackageWriter writes "ORLS" text requests and "ORFT" file-request
// blocks, optionally as LZRW1/KH blocks; TorvPackageReader reads text replies,
// file data (optionally compressed) and remote errors.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/common/protocol/orvConn.h"
#include "server/common/streams/orvStream.h"
#include "server/common/support/fastlzw.h"

class TorvRecordset;

class ENoConnectionError : public Exception {
public:
  using Exception::Exception;
};
// The server refused the request and said why in a notice just before its
// refusal ("ORVN", then "ORVC"): the message is the notice's text.
class ERequestRefused : public ENoConnectionError {
public:
  using ENoConnectionError::ENoConnectionError;
};
// The server reported an error instead of a file; the message is its text.
class ERemoteFileError : public Exception {
public:
  using Exception::Exception;
};

extern const char* const SReceiveError;
extern const char* const SNoConnectionError;
extern const char* const SInconsistentPackage;
extern const char* const SNotConfirmed;

// The descriptor of one method call: 132 bytes on the wire, little-endian,
// copied into the request and overwritten by the reply's copy.
struct TorvRequestInfo {
  static constexpr int32_t SIZE = 132;
  static constexpr size_t PATH_MAX_LENGTH = 100;
  int32_t RequestId = 0;
  std::string MethodPath;  // at most 100 bytes travel
  int32_t DefinitionsKind = 0;
  // 0 running; 1 all rows delivered; 2 failed (the error text follows); 3 no
  // rows follow; other: rows follow and more may exist.
  uint8_t Status = 0;
  uint8_t Mode = 0;  // 0 all rows; 3 at most RowCount; 1 and 2 pages of 30
  int32_t RowCount = 0;
  int32_t RowsRead = 0;
  uint8_t Compression = 0;

  void Serialize(uint8_t (&Out)[SIZE]) const;
  void Deserialize(const uint8_t (&In)[SIZE]);
};

// Codes of the method-call exchange.
enum : int32_t {
  pkRecordset = 1001,
  pkCommand = 1002,
  pkContext = 1003,
  pkEndOfData = 1004,
  pkEndOfReply = 1005,
  pkCompressedRecordset = 1006,
  pkKeepWaiting = 1007,
  pkAbort = -1,
};

// Kinds of the signatures the server sends (RecvSignature).
enum TorvSignatureKind : int32_t {
  skNone = 0,
  skReply = 1,        // "ORV1"
  skRefused = 2,      // "ORVC"
  skKeepAlive = 3,    // "ORVF"
  skFileRequest = 4,  // "ORFT"
  skTextRequest = 6,  // "ORLS"
  skLost = 7,
  skGet = 9,
  skPost = 10,
  skPut = 11,
  skDelete = 12,
  skNotice = 13,  // "ORVN"
};

// Longest text a peer may announce (context text, error text, notice): longer
// announcements are refused before anything is allocated.
constexpr int32_t MAX_PEER_TEXT = 16 * 1024 * 1024;

// Called while a read finds no data yet: (Sender, 0, flag).
using TorvWaitEvent = std::function<void(void* Sender, int32_t Value, bool& Flag)>;

// A block of the packages' buffer size; given back to a process-wide store of
// spare blocks when its package ends (see orvpack.cpp).
struct TPackageBlockReturn {
  void operator()(uint8_t* Block) const;
};
using TPackageBlock = std::unique_ptr<uint8_t[], TPackageBlockReturn>;

class TorvPackage {
public:
  static constexpr int32_t SEND_BUFFER_SIZE = 65536;
  // Reads take what the connection has (up to this much) and serve the small
  // fields from it; a read at least this long goes to the connection directly.
  static constexpr int32_t RECEIVE_BUFFER_SIZE = 65536;
  static constexpr int32_t CONNECTION_TIMEOUT = 15000;

  // Connection is not owned; a TCustomConn gets a timeout of 15000 ms.
  explicit TorvPackage(TStream* Connection);
  TorvPackage(const TorvPackage&) = delete;
  TorvPackage& operator=(const TorvPackage&) = delete;

  // Appends to the send buffer, sending it whenever it is (nearly) full.
  void WriteBuffer(const void* Buffer, int32_t Count);
  void WriteInt(int32_t Value);
  // int32 Count, then the bytes when Count is positive.
  void WriteData(const void* Buffer, int32_t Count);
  // Sends what is buffered; Timeout 0 means DefaultTimeout.
  void Flush(int32_t Timeout);
  // Raises ENoConnectionError on a lost connection, EPackageError when the bytes
  // are not all sent within the timeout (after asking for a reconnection).
  void Send(const void* Buffer, int32_t Count, int32_t Timeout);
  // Flushes, then reads exactly Count bytes; false when the time runs out.
  bool ReadExact(void* Buffer, int32_t Count, int32_t Timeout);
  // ReadExact with the default timeout; raises the receive error when it fails.
  void ReadBuffer(void* Buffer, int32_t Count);
  int32_t Read(void* Buffer, int32_t Count);
  int32_t ReadInt();
  // Raises "Inconsistent package communication" when the next int32 differs.
  void ExpectInt(int32_t Value);
  void RequestReconnect();
  // Bytes received from the connection and not yet read.
  int32_t Received() const { return in_end_ - in_pos_; }

  // --- method-call exchange
  // Opens a request: "ORV1" and a probe of the connection; a request still
  // open is aborted first.
  void BeginSend();
  // Abandons a request begun and not ended (-1).
  void Abort();
  // Ends the request (1004) and waits for the peer's "RECVOK".
  void EndSend(int32_t TimeoutMs);
  // The next 4-byte signature within the time (TorvSignatureKind); skNone when
  // none arrived, skLost when the connection is lost or a signature was cut.
  int32_t RecvSignature(int32_t TimeoutMs);
  void SendRecvOK();
  // The acknowledgement written but not sent: it goes with the next bytes sent.
  void WriteRecvOK();
  void SendKeepWaiting();
  // A notice ("ORVN" was read): a string, 4 bytes, 1 byte.
  void ReadNotice(int32_t& Number, std::string& Text, uint8_t& Flag);
  // int32 length and bytes, refused beyond MAX_PEER_TEXT.
  std::string ReadSizedString();
  void WriteSizedString(const std::string& Text);

  // 0 nothing begun, 1 a request is being sent, 2 aborted.
  uint8_t SendState = 0;
  // The secret the file requests written through this package show (in a
  // credential record ahead of each block's requests); empty: none is sent.
  std::string Credential;
  // Time the caller allows for the whole reply; set by the call layer.
  int32_t Timeout = CONNECTION_TIMEOUT;

  TStream* Connection() const { return conn_; }
  TCustomConn* CustomConnection() const { return custom_; }
  // What a timeout of 0 stands for (30000 ms).
  int32_t DefaultTimeout = 30000;
  TorvWaitEvent OnWait;

private:
  void SendBuffered(int32_t Timeout);
  // The connection broke off a request: raises the server's reason when it
  // left one (ERequestRefused), else the no-connection error; either way after
  // asking for a reconnection. Head: bytes of the server's already read.
  [[noreturn]] void RaiseBrokenOff(std::string Head = {});
  int32_t Effective(int32_t Timeout) const { return Timeout == 0 ? DefaultTimeout : Timeout; }
  // Moves up to Count received bytes to Buffer, advancing it; returns how many.
  int32_t TakeReceived(uint8_t*& Buffer, int32_t& Count);
  // One read of the connection, with nothing received left: what it has goes to
  // Buffer (advancing it), the rest is kept. The bytes given or the connection's code.
  int32_t Receive(uint8_t*& Buffer, int32_t& Count);

  TStream* conn_;
  TCustomConn* custom_;
  // Neither buffer is cleared when made: a connection touches only the pages it
  // fills, instead of writing 128 KB (and faulting it in) for a short exchange.
  TPackageBlock buffer_;
  int32_t fill_ = 0;
  TPackageBlock inbox_;  // taken on the first read
  int32_t in_pos_ = 0;
  int32_t in_end_ = 0;
};

// Transfer-rate limiter of the writer: bytes per second = rate x 1.03 / 8 x 1024
// of the process-wide rate setting, which is 0 here, so it never delays.
class TBandWidthControl {
public:
  explicit TBandWidthControl(int32_t Rate);
  void Reset();
  void Feed(int64_t Bytes);
  int64_t Limit() const { return limit_; }

private:
  int64_t limit_;
  int64_t sent_ = 0;
  int64_t started_ms_ = 0;
};
extern int32_t BandWidthRate;

// frCredential: the caller's credential as a context entry ("ORVCREDENTIAL=
// secret") in the name; it goes ahead of the requests of its block.
enum TFileRequestCommand : uint8_t { frFetch = 2, frList = 3, frBatchFetch = 4, frBatchEnd = 5, frCredential = 6 };

// One 268-byte file-request record.
struct TFileRequest {
  static constexpr int32_t SIZE = 268;
  uint8_t Command = frFetch;
  std::string Name;   // at most 255 bytes go on the wire
  int32_t Value = 0;  // the bytes the caller already holds; 0 for a list
  int32_t Limit = 0;  // 2147483647 for a list

  // A record for Command with the wire defaults of that command.
  static TFileRequest Make(TFileRequestCommand Command, const std::string& Name, int32_t Value);
  void Serialize(uint8_t (&Out)[SIZE]) const;
};

// Count bytes from the peer, the text growing with what arrives.
std::string ReadPeerBytes(TorvPackage& Package, int32_t Count);

class TorvPackageWriter : public TorvRemoteStream {
public:
  static constexpr int32_t COMPRESS_CHUNK = 10240;

  explicit TorvPackageWriter(TorvPackage* Package);

  int32_t Read(void* Buffer, int32_t Count) override;  // raises
  // The bytes as they are, or as compressed blocks while both switches are on.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return 0; }
  void BeginTransfer() override { limiter_.Reset(); }
  int32_t GetChunkSize() override;

  void WriteTextRequest(const std::string& Text);
  void WriteTextBody(const std::string& Text);
  // Nested blocks write "ORFT" once and flush when the outermost one closes.
  void BeginFileRequests();
  void EndFileRequests();
  void WriteFileRequest(const TFileRequest& Request);
  void FlushNow();

  // A command section: 1002, the request record, 1003 and the context text.
  // Opens the request when none is open; EndCommand closes the section.
  void WriteCommandHeader(const TorvRequestInfo& Request, const std::string& ContextText);
  void EndCommand();
  // 1001 (or 1006 when the request asks for compression) and the recordset's
  // stream. Full writes the complete definitions; WithFiles hands files over.
  void WriteCommandAsRecordset(TorvRecordset* Recordset, bool Full, bool WithFiles);
  // The recordset's stream as WriteCommandAsRecordset writes it, made ahead
  // (a large one takes a while: a caller makes it before it connects).
  static void MakeCommandBody(TorvRecordset& Recordset, bool Full, bool WithFiles, TMemoryStream& Body);
  // 1001 or 1006 and a stream made by MakeCommandBody; none raises.
  void WriteCommandBody(TMemoryStream* Body);
  const TorvRequestInfo& Request() const { return request_; }

  TorvPackage* Package() const { return package_; }
  // The request asks for compression / the writer may compress: both must be on.
  bool CompressRequests = false;
  bool Compressing = true;

private:
  void WriteCompressed(const uint8_t* Data, int32_t Count);

  TorvPackage* package_;
  TBandWidthControl limiter_;
  std::vector<uint8_t> work_;  // allocated on first use
  int depth_ = 0;
  TorvRequestInfo request_;
  bool in_command_ = false;
};

class TorvPackageReader : public TorvRemoteStream {
public:
  // The first block gets the room of every later one, so that blocks of the
  // writer's chunk size are read back from the start.
  static constexpr int32_t INPUT_BLOCK_SIZE = 4106;
  static constexpr int32_t OUTPUT_BLOCK_SIZE = 3 * INPUT_BLOCK_SIZE;

  explicit TorvPackageReader(TorvPackage* Package);

  // Without compression exactly Count bytes; with it at most what is left of the
  // current block (a new block is read when it is used up).
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;  // raises
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return 0; }

  // A text reply: 1000, the length and the bytes. Returns the text's length (0
  // for a negative length).
  int32_t ReadString(std::string& Text);
  // A file reply appended at Dest's position; ERemoteFileError when the server
  // sent an error text instead.
  void ReadFile(TStream* Dest, int32_t& Value, bool Compressed, int32_t& Size);

  // True before a command section (1002), false at the end (1004 or 1005).
  bool HasNextCommand();
  // The section's request record and context text.
  void ReadCommandHeader(TorvRequestInfo& Request, std::string& Text);
  // A recordset body (1001 or 1006) into Recordset.
  void ReadCommandAsRecordset(TorvRecordset* Recordset);
  // Gives the package back its own wait handler.
  void EndRead();
  const TorvRequestInfo& Request() const { return request_; }

  TorvPackage* Package() const { return package_; }
  TorvProgressEvent OnProgress;

private:
  void ReadFully(void* Buffer, int32_t Count);
  std::string ReadText();
  void NextBlock();
  void Report(int32_t Percent);

  TorvPackage* package_;
  bool compressed_ = false;
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
  int32_t out_fill_ = 0;
  int32_t out_pos_ = 0;
  bool in_file_ = false;
  int64_t total_ = 0;
  int64_t done_ = 0;
  TorvRequestInfo request_;
  TorvWaitEvent saved_wait_;
  bool routed_ = false;
};
