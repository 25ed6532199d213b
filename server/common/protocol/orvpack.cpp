// The package protocol over a connection to the application server.
//
// Requests (little-endian):
//   text request   "ORLS", int32 1000, int32 n, n bytes of text
//   file requests  "ORFT" once, then TFileRequest records of 268 bytes:
//                    0  u8      command (2 fetch, 3 list, 4 batch fetch, 5 batch end)
//                    1  u8+255  name: length byte and up to 255 characters
//                  257  3       padding
//                  260  int32   value (bytes already held; 0 for a list)
//                  264  int32   0, or 2147483647 for a list
// Replies:
//   text reply     int32 1000, int32 n, n bytes (also an error in place of a file)
//   file reply     int32 1008, then (through the block decoder when compressed)
//                  int32 value, int32 size s, s bytes
// Compressed stream: blocks of int32 length L and L bytes; byte 0 of a block is
// 0x80 for stored bytes, else LZRW1/KH data (fastlzw.cpp).
#include "server/common/protocol/orvpack.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/scope_exit.h"
#include "server/common/protocol/serve_credential.h"

const char* const SReceiveError =
    "Erro recebendo dados do servidor.A rede pode estar temporariamente lenta ou danificada.Se o problema "
    "persistir contate o Administrador de Rede";
const char* const SNoConnectionError =
    "Sem conex\xE3o com o servidor.O sistema pode estar desconfigurado ou o servidor inacess\xEDvel.Aguarde e "
    "tente novamente.Se o problema persistir contate o Administrador do Sistema";
const char* const SInconsistentPackage = "Inconsistent package communication";

int32_t BandWidthRate = 0;

namespace {

constexpr int32_t kTextCode = 1000;
constexpr int32_t kFileCode = 1008;
constexpr int32_t kReconnectMs = 5000;
constexpr int32_t kSingleWaitMs = 10000;  // one wait of a read never exceeds this
// How long the rest of a server's notice begun is waited for: the server
// sends it whole and ends the connection, so its rest is on its way.
constexpr int32_t kNoticeRestWaitMs = 5000;
constexpr int32_t kRequestFlushMs = 15000;

int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

static_assert(TorvPackage::SEND_BUFFER_SIZE == TorvPackage::RECEIVE_BUFFER_SIZE, "one size of block for both buffers");
constexpr size_t kBlockSize = TorvPackage::SEND_BUFFER_SIZE;
constexpr size_t kSpareBlocks = 32;  // 2 MB at most, enough for a few dozen calls at once

// Blocks of the buffers' size kept for the next packages: every call makes a
// package of its own, and freeing a block this large makes the allocator merge
// its free lists each time. The blocks keep the bytes of earlier exchanges,
// which a package never sends or reads beyond what it wrote or received.
struct TSpareBlocks {
  std::mutex lock;
  std::vector<uint8_t*> blocks;
};
TSpareBlocks& Spares() {
  static TSpareBlocks* const spares = new TSpareBlocks;  // never destroyed: packages may end during exit
  return *spares;
}

TPackageBlock TakeBlock() {
  TSpareBlocks& spares = Spares();
  {
    std::lock_guard guard(spares.lock);
    if (!spares.blocks.empty()) {
      uint8_t* block = spares.blocks.back();
      spares.blocks.pop_back();
      return TPackageBlock(block);
    }
  }
  return TPackageBlock(new uint8_t[kBlockSize]);
}

// Restores a connection's timeout when the operation ends, also by an exception.
class TTimeoutScope {
public:
  TTimeoutScope(TCustomConn* conn, int32_t ms) : conn_(conn) {
    if (conn_) previous_ = conn_->SetTimeout(ms);
  }
  ~TTimeoutScope() {
    if (conn_) conn_->SetTimeout(previous_);
  }

private:
  TCustomConn* conn_;
  int32_t previous_ = 0;
};

}  // namespace

void TPackageBlockReturn::operator()(uint8_t* Block) const {
  if (!Block) return;
  TSpareBlocks& spares = Spares();
  {
    std::lock_guard guard(spares.lock);
    if (spares.blocks.size() < kSpareBlocks) {
      spares.blocks.push_back(Block);
      return;
    }
  }
  delete[] Block;
}

// --- TorvPackage -----------------------------------------------------------------

TorvPackage::TorvPackage(TStream* Connection)
    : conn_(Connection), custom_(dynamic_cast<TCustomConn*>(Connection)), buffer_(TakeBlock()) {
  if (custom_) custom_->SetTimeout(CONNECTION_TIMEOUT);
}

void TorvPackage::WriteBuffer(const void* Buffer, int32_t Count) {
  auto* p = static_cast<const uint8_t*>(Buffer);
  const int32_t capacity = SEND_BUFFER_SIZE;
  while (Count > 0) {
    int32_t n = std::min(Count, capacity - fill_);
    std::memcpy(buffer_.get() + fill_, p, size_t(n));
    fill_ += n;
    p += n;
    Count -= n;
    if (fill_ >= capacity - 1) SendBuffered(0);
  }
}

void TorvPackage::WriteInt(int32_t Value) {
  uint8_t b[4] = {uint8_t(Value), uint8_t(Value >> 8), uint8_t(Value >> 16), uint8_t(Value >> 24)};
  WriteBuffer(b, 4);
}

void TorvPackage::WriteData(const void* Buffer, int32_t Count) {
  WriteInt(Count);
  if (Count > 0) WriteBuffer(Buffer, Count);
}

void TorvPackage::Flush(int32_t Timeout) {
  if (custom_) custom_->BeginSend();
  TScopeExit endSend([this] {
    if (custom_) custom_->EndSend();
  });
  if (fill_ > 0) SendBuffered(Timeout);
  if (custom_) custom_->Flush();
}

void TorvPackage::SendBuffered(int32_t Timeout) {
  int32_t n = fill_;
  fill_ = 0;  // bytes of a failed send must not go out ahead of the next request
  Send(buffer_.get(), n, Timeout);
}

void TorvPackage::Send(const void* Buffer, int32_t Count, int32_t Timeout) {
  const int64_t start = TickMs();
  const int32_t timeout = Effective(Timeout);
  TTimeoutScope scope(custom_, timeout);
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (Count > 0) {
    int32_t n = conn_->Write(p, Count);
    if (n == CONN_LOST) RaiseBrokenOff();
    if (n > 0) {
      p += std::min(n, Count);
      Count -= std::min(n, Count);
    }
    if (Count > 0 && TickMs() - start > timeout) {
      RequestReconnect();
      throw EPackageError(SReceiveError);
    }
  }
}

void TorvPackage::RaiseBrokenOff(std::string Head) {
  // A server that refuses a request says why first: a notice (text, number,
  // flag) followed by the refusal. What has arrived is looked at, and the
  // rest of a notice begun is waited for (it may come in pieces).
  constexpr size_t kLongestNotice = 4 + 4 + 65536 + 5 + 4;
  if (in_pos_ < in_end_) Head.append(reinterpret_cast<const char*>(inbox_.get() + in_pos_), size_t(in_end_ - in_pos_));
  in_pos_ = in_end_ = 0;
  auto int_at = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(Head[at + size_t(i)]);
    return v;
  };
  // True while what arrived is a notice cut short.
  auto notice_begun = [&] {
    const size_t sign = std::min<size_t>(Head.size(), 4);
    if (sign == 0 || Head.compare(0, sign, "ORVN", sign) != 0) return false;
    return Head.size() < 8 || Head.size() < 8 + uint64_t(int_at(4)) + 5 + 4;
  };
  if (custom_) {
    const int64_t start = TickMs();
    char piece[4096];
    while (Head.size() < kLongestNotice) {
      const int64_t left = notice_begun() ? kNoticeRestWaitMs - (TickMs() - start) : 0;
      TTimeoutScope scope(custom_, int32_t(std::max<int64_t>(left, 0)));
      const int32_t n = conn_->Read(piece, sizeof piece);
      if (n > 0) {
        Head.append(piece, size_t(std::min<int32_t>(n, sizeof piece)));
      } else if (n != CONN_NOTHING_YET || left <= 0) {
        break;
      }
    }
  }
  std::string reason;
  if (Head.size() >= 8 && Head.compare(0, 4, "ORVN") == 0) {
    const uint64_t length = int_at(4);
    const uint64_t refusal = 8 + length + 5;
    if (refusal + 4 == Head.size() && Head.compare(size_t(refusal), 4, "ORVC") == 0)
      reason = Head.substr(8, size_t(length));
  }
  RequestReconnect();
  if (!reason.empty()) throw ERequestRefused(reason);
  throw ENoConnectionError(SNoConnectionError);
}

int32_t TorvPackage::TakeReceived(uint8_t*& Buffer, int32_t& Count) {
  int32_t n = std::min(Count, in_end_ - in_pos_);
  if (n <= 0) return 0;
  std::memcpy(Buffer, inbox_.get() + in_pos_, size_t(n));
  in_pos_ += n;
  Buffer += n;
  Count -= n;
  return n;
}

int32_t TorvPackage::Receive(uint8_t*& Buffer, int32_t& Count) {
  if (Count >= RECEIVE_BUFFER_SIZE) {
    int32_t n = conn_->Read(Buffer, Count);
    if (n <= 0) return n;
    n = std::min(n, Count);
    Buffer += n;
    Count -= n;
    return n;
  }
  if (!inbox_) inbox_ = TakeBlock();
  int32_t n = conn_->Read(inbox_.get(), RECEIVE_BUFFER_SIZE);
  if (n <= 0) return n;
  in_pos_ = 0;
  in_end_ = std::min(n, RECEIVE_BUFFER_SIZE);
  return TakeReceived(Buffer, Count);
}

bool TorvPackage::ReadExact(void* Buffer, int32_t Count, int32_t Timeout) {
  Flush(0);  // a request always goes out before its reply is awaited
  auto* p = static_cast<uint8_t*>(Buffer);
  TakeReceived(p, Count);
  if (Count <= 0) return true;
  const int64_t start = TickMs();
  const int32_t timeout = Effective(Timeout);
  TTimeoutScope scope(custom_, std::min(timeout, kSingleWaitMs));
  while (Count > 0) {
    int32_t n = Receive(p, Count);
    if (n == CONN_NOTHING_YET) {
      if (OnWait) {
        bool flag = false;
        OnWait(this, 0, flag);
      }
    } else if (n == CONN_LOST || n < 0) {
      RequestReconnect();
      throw ENoConnectionError(SNoConnectionError);
    }
    if (Count > 0 && TickMs() - start > timeout) return false;
  }
  return true;
}

void TorvPackage::ReadBuffer(void* Buffer, int32_t Count) {
  if (!ReadExact(Buffer, Count, 0)) {
    RequestReconnect();
    throw EPackageError(SReceiveError);
  }
}

int32_t TorvPackage::Read(void* Buffer, int32_t Count) {
  ReadBuffer(Buffer, Count);
  return Count;
}

int32_t TorvPackage::ReadInt() {
  uint8_t b[4];
  ReadBuffer(b, 4);
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

void TorvPackage::ExpectInt(int32_t Value) {
  if (ReadInt() != Value) throw EPackageError(SInconsistentPackage);
}

void TorvPackage::RequestReconnect() {
  // Bytes read ahead came from the connection being given up: the next read
  // must see only what the new one brings.
  in_pos_ = in_end_ = 0;
  if (custom_) custom_->Reconnect(kReconnectMs);
}

// --- TBandWidthControl ---------------------------------------------------------------

TBandWidthControl::TBandWidthControl(int32_t Rate) : limit_(int64_t(double(Rate) * 1.03 / 8 * 1024)) { Reset(); }

void TBandWidthControl::Reset() {
  sent_ = 0;
  started_ms_ = TickMs();
}

void TBandWidthControl::Feed(int64_t Bytes) {
  if (limit_ <= 0) return;
  sent_ += Bytes;
  int64_t due_ms = sent_ * 1000 / limit_;
  int64_t elapsed = TickMs() - started_ms_;
  if (due_ms > elapsed) std::this_thread::sleep_for(std::chrono::milliseconds(due_ms - elapsed));
}

// --- TFileRequest ------------------------------------------------------------------------

TFileRequest TFileRequest::Make(TFileRequestCommand Command, const std::string& Name, int32_t Value) {
  TFileRequest r;
  r.Command = Command;
  r.Name = Name;
  r.Value = Command == frList ? 0 : Value;
  r.Limit = Command == frList ? 2147483647 : 0;
  return r;
}

void TFileRequest::Serialize(uint8_t (&Out)[SIZE]) const {
  std::memset(Out, 0, SIZE);
  Out[0] = Command;
  size_t n = std::min<size_t>(Name.size(), 255);
  Out[1] = uint8_t(n);
  std::memcpy(Out + 2, Name.data(), n);
  for (int i = 0; i < 4; ++i) {
    Out[260 + i] = uint8_t(uint32_t(Value) >> (8 * i));
    Out[264 + i] = uint8_t(uint32_t(Limit) >> (8 * i));
  }
}

// --- TorvPackageWriter ----------------------------------------------------------------------

TorvPackageWriter::TorvPackageWriter(TorvPackage* Package) : package_(Package), limiter_(BandWidthRate) {}

int32_t TorvPackageWriter::Read(void*, int32_t) {
  throw EPackageError("Cant read from this stream (TorvPackageWriter.Read)");
}

int32_t TorvPackageWriter::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return Count < 0 ? 0 : Count;
  if (CompressRequests && Compressing)
    WriteCompressed(static_cast<const uint8_t*>(Buffer), Count);
  else
    package_->WriteBuffer(Buffer, Count);
  limiter_.Feed(Count);
  return Count;
}

void TorvPackageWriter::WriteCompressed(const uint8_t* Data, int32_t Count) {
  if (work_.empty()) work_.resize(LZRWCompressBound(COMPRESS_CHUNK));
  while (Count > 0) {
    int32_t n = std::min(Count, COMPRESS_CHUNK);
    int32_t len = int32_t(LZRWCompressBlock(Data, size_t(n), work_.data(), work_.size()));
    package_->WriteInt(len);
    package_->WriteBuffer(work_.data(), len);
    Data += n;
    Count -= n;
  }
}

int32_t TorvPackageWriter::GetChunkSize() {
  return CompressRequests && Compressing ? 10230 : TorvRemoteStream::GetChunkSize();
}

void TorvPackageWriter::WriteTextRequest(const std::string& Text) {
  CompressRequests = false;
  WriteBuffer("ORLS", 4);
  WriteTextBody(Text);
  package_->Flush(kRequestFlushMs);
}

void TorvPackageWriter::WriteTextBody(const std::string& Text) {
  TorvStream typed(this);
  typed.WriteInteger(kTextCode);
  typed.WriteString(Text);
}

void TorvPackageWriter::BeginFileRequests() {
  if (depth_ == 0) {
    CompressRequests = false;
    WriteBuffer("ORFT", 4);
    if (!package_->Credential.empty()) {
      uint8_t record[TFileRequest::SIZE];
      TFileRequest::Make(frCredential, std::string(SCredentialTag) + "=" + package_->Credential, 0).Serialize(record);
      WriteBuffer(record, TFileRequest::SIZE);
    }
  }
  ++depth_;
}

void TorvPackageWriter::EndFileRequests() {
  if (depth_ > 0 && --depth_ == 0) package_->Flush(kRequestFlushMs);
}

void TorvPackageWriter::WriteFileRequest(const TFileRequest& Request) {
  BeginFileRequests();
  TScopeExit end([this] { EndFileRequests(); });
  uint8_t record[TFileRequest::SIZE];
  Request.Serialize(record);
  WriteBuffer(record, TFileRequest::SIZE);
}

void TorvPackageWriter::FlushNow() { package_->Flush(0); }

// --- TorvPackageReader ----------------------------------------------------------------------

TorvPackageReader::TorvPackageReader(TorvPackage* Package) : package_(Package) {}

int32_t TorvPackageReader::Write(const void*, int32_t) {
  throw EPackageError("Can't write to this stream (TorvPackageWriter.Read)");
}

void TorvPackageReader::NextBlock() {
  out_fill_ = out_pos_ = 0;
  int32_t len = package_->ReadInt();
  if (len < 1) return;  // an empty block produces nothing
  // A longer body cannot expand within the output buffer; refuse it before
  // allocating what the peer asks for.
  if (size_t(len) > LZRWMaxBodyLength(OUTPUT_BLOCK_SIZE)) throw EPackageError("Corrupted compressed block");
  if (in_.size() < size_t(std::max(len, INPUT_BLOCK_SIZE))) in_.resize(size_t(std::max(len, INPUT_BLOCK_SIZE)));
  if (out_.size() < size_t(OUTPUT_BLOCK_SIZE)) out_.resize(OUTPUT_BLOCK_SIZE);
  package_->ReadBuffer(in_.data(), len);
  out_fill_ = int32_t(LZRWDecompressBlock(in_.data(), size_t(len), out_.data(), out_.size()));
}

int32_t TorvPackageReader::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  int32_t n = Count;
  if (!compressed_) {
    package_->ReadBuffer(Buffer, Count);
  } else {
    if (out_pos_ >= out_fill_) NextBlock();
    n = std::min(Count, out_fill_ - out_pos_);
    // An empty block may come before any output buffer exists.
    if (n > 0) std::memcpy(Buffer, out_.data() + out_pos_, size_t(n));
    out_pos_ += n;
    if (out_pos_ >= out_fill_ && in_.size() > size_t(INPUT_BLOCK_SIZE)) {
      in_.resize(INPUT_BLOCK_SIZE);
      in_.shrink_to_fit();
    }
  }
  if (in_file_ && OnProgress) {
    done_ += n;
    Report(total_ > 0 ? int32_t(done_ * 100 / total_) : 0);
  }
  return n;
}

void TorvPackageReader::Report(int32_t Percent) {
  if (!OnProgress) return;
  bool flag = false;
  OnProgress(this, Percent, flag);
}

void TorvPackageReader::ReadFully(void* Buffer, int32_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int32_t n = Read(p, Count);
    if (n <= 0) throw EPackageError(SInconsistentPackage);
    p += n;
    Count -= n;
  }
}

// int32 length and the bytes; the text grows as bytes arrive, so a length the
// peer does not back with data costs a timeout, not its size in memory.
std::string ReadPeerBytes(TorvPackage& Package, int32_t Count) {
  // The text grows with what arrives: a peer that announces a size and sends
  // less holds no more memory than it sent.
  std::string text;
  constexpr int32_t kPiece = 65536;
  for (int32_t got = 0; got < Count;) {
    int32_t piece = std::min(kPiece, Count - got);
    text.resize(size_t(got + piece));
    Package.ReadBuffer(text.data() + got, piece);
    got += piece;
  }
  return text;
}

std::string TorvPackageReader::ReadText() {
  int32_t n = package_->ReadInt();
  if (n > MAX_PEER_TEXT) throw EPackageError(SInconsistentPackage);
  return ReadPeerBytes(*package_, n);
}

int32_t TorvPackageReader::ReadString(std::string& Text) {
  package_->ExpectInt(kTextCode);
  Text = ReadText();
  return int32_t(Text.size());
}

void TorvPackageReader::ReadFile(TStream* Dest, int32_t& Value, bool Compressed, int32_t& Size) {
  compressed_ = Compressed;
  int32_t code = package_->ReadInt();
  if (code == kTextCode) throw ERemoteFileError(ReadText());
  if (code != kFileCode) throw EPackageError(SInconsistentPackage);

  uint8_t head[8];
  ReadFully(head, 8);
  auto le = [](const uint8_t* b) {
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  };
  // A size below zero is no file: refused before it reaches the caller.
  if (le(head + 4) < 0) throw EPackageError(SInconsistentPackage);
  Value = le(head);
  Size = le(head + 4);

  const int64_t current = Dest->Size();
  total_ = current + Size;
  done_ = current;
  Report(0);
  in_file_ = true;
  {
    TScopeExit leave([this] { in_file_ = false; });
    if (Size > 0) CopyStreams(this, Dest, Size, OnProgress);
  }
  Report(100);
}
