// The method-call exchange over the package channel: the opening signature and
// its probe, command sections carrying a request record and a context text,
// recordset bodies, the end-of-data code and the acknowledgements.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "server/common/protocol/orvpack.h"
#include "server/common/recordset/orvRecordset.h"

// Frames one method call over a package's byte channel. The sender opens with a signature, writes
// one or more commands (header first, then body), and closes with an end code that the peer must
// confirm; the reader takes the same pieces apart in the same order. SendState ties the sending
// steps together: 1 while a package is open, 0 once its end code is out, 2 after an abort. Writer
// and reader both remember the last request record, because the body depends on it. EndRead gives
// the package back its own wait handler.
const char* const SNotConfirmed = "Could not send data package (other peer did not confirm)";

namespace {

constexpr int32_t kDefaultWaitMs = 30000;
// Six bytes travel; the array's terminating zero is not sent or compared.
const char kRecvOK[] = "RECVOK";

// The steady clock keeps a change of the system time from shortening or stretching a wait.
int64_t TickMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Lowest byte first whatever the host's order: 258 becomes 02 01 00 00. The unsigned cast lets
// negative values shift cleanly.
void PutInt(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t GetInt(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

struct TSignature {
  char bytes[4];
  int32_t kind;
};
// Longer words are matched by their first four bytes only, so DELETE appears as "DELE" and GET
// needs its trailing space.
const TSignature kSignatures[] = {
    {{'O', 'R', 'V', '1'}, skReply},       {{'O', 'R', 'V', 'C'}, skRefused}, {{'O', 'R', 'V', 'F'}, skKeepAlive},
    {{'O', 'R', 'F', 'T'}, skFileRequest}, {{'O', 'R', 'L', 'S'}, skTextRequest}, {{'G', 'E', 'T', ' '}, skGet},
    {{'P', 'O', 'S', 'T'}, skPost},        {{'P', 'U', 'T', ' '}, skPut},     {{'D', 'E', 'L', 'E'}, skDelete},
    {{'O', 'R', 'V', 'N'}, skNotice},
};

// Reads through a compressed reader until each request is whole: the reader
// serves at most one block per read, the recordset reads exact counts.
class TWholeReads final : public TorvRemoteStream {
public:
  explicit TWholeReads(TStream* inner) : inner_(inner) {}
  // A short count means the inner stream ended or failed; a negative result is not passed on.
  int32_t Read(void* Buffer, int32_t Count) override {
    auto* p = static_cast<uint8_t*>(Buffer);
    int32_t done = 0;
    while (done < Count) {
      int32_t n = inner_->Read(p + done, Count - done);
      if (n <= 0) break;
      done += n;
    }
    return done;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

private:
  TStream* inner_;
};

void Trace(TCustomConn* Conn, const char* Text) {
  if (Conn) Conn->Trace(Text);
}

}  // namespace

// --- TorvRequestInfo -------------------------------------------------------------------

void TorvRequestInfo::Serialize(uint8_t (&Out)[SIZE]) const {
  // Gaps between fields and the unused end of the path go out as zeros, not as leftover stack
  // bytes.
  std::memset(Out, 0, SIZE);
  PutInt(Out, RequestId);
  // A longer path is cut without an error. Its length takes the single byte at 4 and the text
  // starts at 5.
  size_t n = std::min(MethodPath.size(), PATH_MAX_LENGTH);
  Out[4] = uint8_t(n);
  std::memcpy(Out + 5, MethodPath.data(), n);
  PutInt(Out + 108, DefinitionsKind);
  Out[116] = Status;
  Out[117] = Mode;
  PutInt(Out + 120, RowCount);
  PutInt(Out + 124, RowsRead);
  Out[128] = Compression;
}

void TorvRequestInfo::Deserialize(const uint8_t (&In)[SIZE]) {
  RequestId = GetInt(In);
  // The length byte comes from the peer and can say up to 255; the cap keeps the path from running
  // into the fields behind it.
  size_t n = std::min<size_t>(In[4], PATH_MAX_LENGTH);
  MethodPath.assign(reinterpret_cast<const char*>(In + 5), n);
  DefinitionsKind = GetInt(In + 108);
  Status = In[116];
  Mode = In[117];
  RowCount = GetInt(In + 120);
  RowsRead = GetInt(In + 124);
  Compression = In[128];
}

// --- TorvPackage -------------------------------------------------------------------------

void TorvPackage::BeginSend() {
  // State 1 here means the previous package was never ended, so the peer is told to drop it before
  // a new signature goes out.
  if (SendState == 1) {
    Trace(custom_, "!ABORT SEND!");
    Abort();
  }
  Trace(custom_, "sending signature");
  WriteBuffer("ORV1", 4);
  Trace(custom_, "sent signature OK");
  // A write of nothing tells whether the connection is still there.
  Trace(custom_, "testing send");
  if (conn_->Write("", 0) == CONN_LOST) {
    Trace(custom_, "testing send error");
    RequestReconnect();
    throw ENoConnectionError(SNoConnectionError);
  }
  // Set only after the probe: when that fails, the state is not 1 and EndSend and Abort do
  // nothing.
  SendState = 1;
  Trace(custom_, "sent begin OK");
}

void TorvPackage::Abort() {
  if (SendState != 1) return;
  WriteInt(pkAbort);
  Flush(0);
  SendState = 2;
}

void TorvPackage::EndSend(int32_t TimeoutMs) {
  if (SendState != 1) return;
  Trace(custom_, "sending pack_dt_eof");
  WriteInt(pkEndOfData);
  Flush(TimeoutMs);
  Trace(custom_, "sent pack_dt_eof");
  // Cleared before the confirmation is awaited: the package is fully written, so a failure below
  // must not make the next BeginSend abort it.
  SendState = 0;
  // Zeroed because the ORVN test also looks at these bytes when the read failed.
  char ack[6] = {};
  Trace(custom_, "recv ACK");
  if (!ReadExact(ack, 6, TimeoutMs) || std::memcmp(ack, kRecvOK, 6) != 0) {
    Trace(custom_, "recv ACK !ERROR!");
    // A server refusing the request sends its reason in place of the confirmation.
    if (std::memcmp(ack, "ORVN", 4) == 0) RaiseBrokenOff(std::string(ack, sizeof ack));
    RequestReconnect();
    throw EPackageError(SNotConfirmed);
  }
  Trace(custom_, "recv ACK OK");
}

// Returns skNone when nothing came in time or the four bytes match no entry, and skLost when the
// connection failed or only part of a signature came. A timeout of 0 means kDefaultWaitMs.
int32_t TorvPackage::RecvSignature(int32_t TimeoutMs) {
  // Buffered output must leave first, or both ends could wait for each other.
  Flush(0);
  Trace(custom_, "recv signature");
  const int32_t timeout = TimeoutMs == 0 ? kDefaultWaitMs : TimeoutMs;
  int32_t previous = custom_ ? custom_->SetTimeout(timeout) : 0;
  // The four bytes may arrive in pieces: they are gathered within the time. A
  // signature cut short leaves the stream out of step, as good as lost.
  uint8_t sig[4];
  uint8_t* at = sig;
  int32_t left = 4;
  int32_t kind = skNone;
  const int64_t start = TickMs();
  TakeReceived(at, left);
  while (left > 0) {
    int32_t n = Receive(at, left);
    // CONN_NOTHING_YET is no loss; the loop goes on until the time is up.
    if (n == CONN_LOST || n < CONN_NOTHING_YET) {
      kind = skLost;
      break;
    }
    // Checked only while bytes are missing, so a signature completed late still counts. At the
    // limit, two bytes received leave left at 2 and give skLost; none received gives skNone.
    if (left > 0 && TickMs() - start >= timeout) {
      kind = left == 4 ? skNone : skLost;
      break;
    }
  }
  const int32_t got = 4 - left;
  if (got == 4)
    for (const auto& s : kSignatures)
      if (std::memcmp(s.bytes, sig, 4) == 0) {
        kind = s.kind;
        break;
      }
  if (custom_) custom_->SetTimeout(previous);
  if (kind != skNone) Trace(custom_, ("recv signature OK - " + std::to_string(kind)).c_str());
  return kind;
}

void TorvPackage::SendRecvOK() {
  Trace(custom_, "sending RECVOK");
  WriteBuffer(kRecvOK, 6);
  Flush(0);
  Trace(custom_, "sent RECVOK");
}

// Unlike SendRecvOK this does not flush, so the confirmation can leave together with what is
// written next.
void TorvPackage::WriteRecvOK() { WriteBuffer(kRecvOK, 6); }

void TorvPackage::SendKeepWaiting() {
  WriteInt(pkKeepWaiting);
  Flush(0);
}

// The order on the wire is text, number, flag, not that of the parameters.
void TorvPackage::ReadNotice(int32_t& Number, std::string& Text, uint8_t& Flag) {
  Text = ReadSizedString();
  Number = ReadInt();
  ReadBuffer(&Flag, 1);
}

std::string TorvPackage::ReadSizedString() {
  int32_t n = ReadInt();
  // The peer's length is checked before any of the text is read.
  if (n < 0 || n > MAX_PEER_TEXT) throw EPackageError(SInconsistentPackage);
  return ReadPeerBytes(*this, n);
}

void TorvPackage::WriteSizedString(const std::string& Text) {
  WriteInt(int32_t(Text.size()));
  if (!Text.empty()) WriteBuffer(Text.data(), int32_t(Text.size()));
}

// --- TorvPackageWriter -------------------------------------------------------------------

void TorvPackageWriter::WriteCommandHeader(const TorvRequestInfo& Request, const std::string& ContextText) {
  in_command_ = true;
  try {
    // Later commands of an open package find state 1 and go out without a second signature.
    if (package_->SendState == 0) package_->BeginSend();
    request_ = Request;
    Trace(package_->CustomConnection(), "sending pack_dt_command_h");
    package_->WriteInt(pkCommand);
    uint8_t record[TorvRequestInfo::SIZE];
    Request.Serialize(record);
    Trace(package_->CustomConnection(), "sending SendBufferWithMarker");
    // The size goes ahead of the record so that ReadCommandHeader can refuse a peer with another
    // layout.
    package_->WriteInt(TorvRequestInfo::SIZE);
    package_->WriteBuffer(record, TorvRequestInfo::SIZE);
    package_->WriteInt(pkContext);
    package_->WriteSizedString(ContextText);
  } catch (...) {
    EndCommand();
    throw;
  }
}

void TorvPackageWriter::EndCommand() {
  if (!in_command_) return;
  in_command_ = false;
}

void TorvPackageWriter::WriteCommandAsRecordset(TorvRecordset* Recordset, bool Full, bool WithFiles) {
  TMemoryStream body;
  if (Recordset) MakeCommandBody(*Recordset, Full, WithFiles, body);
  WriteCommandBody(Recordset ? &body : nullptr);
}

void TorvPackageWriter::MakeCommandBody(TorvRecordset& Recordset, bool Full, bool WithFiles, TMemoryStream& Body) {
  uint8_t flags = Full ? uint8_t(rsfDefinitions | rsfRefreshedVersion | rsfFullSymbols) : 0;
  if (WithFiles) flags |= rsfFileNames;
  // The stream is made whole first, so compressed blocks are full chunks.
  Recordset.SaveToStream(&Body, flags);
}

void TorvPackageWriter::WriteCommandBody(TMemoryStream* Body) {
  // Taken from the record kept by WriteCommandHeader, so the header has to be written before the
  // body.
  const bool compress = request_.Compression != 0;
  package_->WriteInt(compress ? pkCompressedRecordset : pkRecordset);
  if (!Body) throw EPackageError("Recordset needed at TorvPackageWriter.WriteCommandAsRecordset");
  CompressRequests = compress;
  Compressing = compress;
  try {
    if (Body->Size() > 0) Write(Body->Memory(), int32_t(Body->Size()));
  } catch (...) {
    Compressing = false;
    throw;
  }
  // Switched off on both ways out, since the codes and headers that follow travel uncompressed.
  Compressing = false;
}

// --- TorvPackageReader -------------------------------------------------------------------

bool TorvPackageReader::HasNextCommand() {
  // This consumes the command code, so ReadCommandHeader starts at the record size and must follow
  // a true result.
  int32_t code = package_->ReadInt();
  if (code == pkCommand) return true;
  if (code == pkEndOfData || code == pkEndOfReply) return false;
  throw EPackageError(SInconsistentPackage);
}

void TorvPackageReader::ReadCommandHeader(TorvRequestInfo& Request, std::string& Text) {
  // Done once until EndRead: a second pass would save this reader's own handler as the one to
  // restore.
  if (!routed_) {
    saved_wait_ = package_->OnWait;
    routed_ = true;
    if (OnProgress) {
      auto progress = OnProgress;
      package_->OnWait = [this, progress](void*, int32_t Percent, bool& Flag) { progress(this, Percent, Flag); };
    }
  }
  package_->ExpectInt(TorvRequestInfo::SIZE);
  uint8_t record[TorvRequestInfo::SIZE];
  package_->ReadBuffer(record, TorvRequestInfo::SIZE);
  Request.Deserialize(record);
  package_->ExpectInt(pkContext);
  Text = package_->ReadSizedString();
  request_ = Request;
}

void TorvPackageReader::ReadCommandAsRecordset(TorvRecordset* Recordset) {
  int32_t code = package_->ReadInt();
  if (code != pkRecordset && code != pkCompressedRecordset) throw EPackageError(SInconsistentPackage);
  if (!Recordset) throw EPackageError("Recordset needed at TorvPackageReader.ReadCommandAsRecordset");
  // A name the caller has already set wins over the method path.
  if (Recordset->StructureName().empty() && !request_.MethodPath.empty()) Recordset->SetStructureName(request_.MethodPath);
  compressed_ = code == pkCompressedRecordset;
  out_fill_ = out_pos_ = 0;
  auto saved = Recordset->OnProgress;
  if (OnProgress) {
    auto progress = OnProgress;
    Recordset->OnProgress = [this, progress](TorvRecordset*, int32_t Percent, bool& Abort) {
      progress(this, Percent, Abort);
    };
  }
  try {
    // Reads go through this reader rather than the package, so compressed_ must be set before
    // loading starts.
    TWholeReads whole(this);
    Recordset->LoadFromStream(&whole, false);
  } catch (...) {
    compressed_ = false;
    Recordset->OnProgress = saved;
    throw;
  }
  compressed_ = false;
  Recordset->OnProgress = saved;
}

void TorvPackageReader::EndRead() {
  // Without this check a second call would replace the restored handler with an empty one.
  if (!routed_) return;
  package_->OnWait = saved_wait_;
  saved_wait_ = nullptr;
  routed_ = false;
}
