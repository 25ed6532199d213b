// The recordset stream: header, tag bag, field definitions, rows and index,
// written and read whole or opened in place.
//
// Layout (integers int32 little-endian; "block" = int32 length n, then n bytes):
//
//   when   | bytes
//   -------+--------------------------------------------------------------------
//   0x02   | int32 total: bytes that follow (2 + every block with its length)
//   always | u8 version (1 when written)
//   always | u8 flags (below)
//   always | block: tag bag = int32 count, then per tag name and value, each
//          |   int32 length + bytes, in sorted order
//   0x01   | block: field-definition block (orvSymbolDefs.cpp)
//   0x08   | two names, u16 length + bytes each: the data file, the index file
//   0x20   | int32 0, int32 0: no rows (when 0x08 is clear)
//   else   | block: data (the rows, orvRecordset.cpp); block: index, 8 bytes a
//          |   row: int32 offset of the row in data, int32 its length
//
// Flags: 0x01 definitions; 0x02 total length first; 0x04 definitions in the
// current format version; 0x08 data and index in files opened by name; 0x10 full
// symbol records; 0x20 rows left out; 0x40 group definitions; 0x80 kept only.
// Saving with flags 0 uses the stored flags AND 0xD1.
#include <climits>
#include <cstring>

#include "server/common/catalogue/orvSymbolDefs.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"
#include "server/common/support/substre.h"

namespace {

uint8_t ReadByte(TStream* s) {
  uint8_t b;
  s->ReadBuffer(&b, 1);
  return b;
}

void WriteI32(TStream* s, int32_t v) { s->WriteBuffer(&v, 4); }

int32_t ReadI32(TStream* s) {
  int32_t v;
  s->ReadBuffer(&v, 4);
  return v;
}

std::string ReadName16(TStream* s) {
  uint16_t n;
  s->ReadBuffer(&n, 2);
  std::string name(n, '\0');
  if (n) s->ReadBuffer(name.data(), n);
  return name;
}

void WriteName16(TStream* s, const std::string& name) {
  uint16_t n = static_cast<uint16_t>(std::min<size_t>(name.size(), 65535));
  s->WriteBuffer(&n, 2);
  if (n) s->WriteBuffer(name.data(), n);
}

int32_t CheckedSize(int64_t n) {
  if (n > INT32_MAX) RaiseRecordsetError("Recordset data exceeds 2 GB");
  return static_cast<int32_t>(n);
}

}  // namespace

void TorvRecordset::WriteSizedStream(TStream* Dest, TStream* Source) {
  WriteI32(Dest, CheckedSize(Source->Size()));
  CopyStreams(Source, Dest, 0);
}

void TorvRecordset::ReadSizedBlockInto(TStream* Source, TStream* Dest) {
  int32_t n = ReadI32(Source);
  if (n <= 0) return;
  // A length beyond what the source holds is refused before any room is made.
  // A remote source has no size: its bytes grow the destination as they arrive.
  if (!dynamic_cast<TorvRemoteStream*>(Source)) {
    int64_t left = Source->Size() - Source->Position();
    if (n > left) throw Exception("Stream copy error at orvStreams.CopyStreams");
    Dest->SetSize(Dest->Position() + n);
  }
  TorvProgressEvent progress;
  if (OnProgress)
    progress = [this](void*, int32_t Percent, bool&) {
      bool abort = false;
      OnProgress(this, progress_base_ + static_cast<int32_t>(Percent / 100.0 * progress_span_), abort);
    };
  CopyStreams(Source, Dest, n, progress);
}

void TorvRecordset::ReadBlock(TStream* Source, TStream* Dest, int32_t Base, int32_t Span) {
  progress_base_ = Base;
  progress_span_ = Span;
  ReadSizedBlockInto(Source, Dest);
}

void TorvRecordset::SaveToStream(TStream* Stream, uint8_t Flags) {
  WriteStreamForm(Stream, Flags == 0 ? stored_flags_ & 0xD1 : Flags);
}

void TorvRecordset::WriteStreamForm(TStream* Stream, uint8_t Flags) {
  TMemoryStream tags;
  tags_->SaveToStream(&tags);
  TMemoryStream defs;
  if (Flags & rsfDefinitions) {
    if (!defs_) defs_ = std::make_unique<TORVSymbolDefs>();
    defs_->SaveToStream(&defs, !(Flags & rsfFullSymbols), (Flags & rsfGroups) != 0, defs_version_,
                        (Flags & rsfRefreshedVersion) != 0);
  }
  if (Flags & rsfTotalLength) {
    int64_t total = 2 + (4 + tags.Size()) + (4 + data_->Size()) + (4 + index_->Size());
    if (Flags & rsfDefinitions) total += 4 + defs.Size();
    WriteI32(Stream, CheckedSize(total));
  }
  uint8_t head[2] = {1, Flags};
  Stream->WriteBuffer(head, 2);
  WriteSizedStream(Stream, &tags);
  if (Flags & rsfDefinitions) WriteSizedStream(Stream, &defs);
  if (Flags & rsfFileNames) {
    WriteName16(Stream, HandOverFileName(data_.get()));
    WriteName16(Stream, HandOverFileName(index_.get()));
  } else if (Flags & rsfNoRows) {
    WriteI32(Stream, 0);
    WriteI32(Stream, 0);
  } else {
    WriteSizedStream(Stream, data_.get());
    WriteSizedStream(Stream, index_.get());
  }
}

void TorvRecordset::ReadTags(TStream* Stream) {
  TMemoryStream block;
  ReadBlock(Stream, &block, 0, 20);
  if (block.Size() > 0) {
    block.SetPosition(0);
    tags_->LoadFromStream(&block);
  }
}

void TorvRecordset::LoadDefinitions(TStream* Stream, bool Force, bool WithGroups) {
  if (!defs_) defs_ = std::make_unique<TORVSymbolDefs>();
  TMemoryStream block;
  ReadBlock(Stream, &block, 20, 30);
  if (block.Size() > 0 && (Force || defs_->Count() == 0)) {
    block.SetPosition(0);
    defs_->LoadFromStream(&block, Force, WithGroups, defs_version_);
  }
  structure_name_ = defs_->GetTypeName();
  is_input_ = defs_->GetTypeByte() == 0;
  PrepareFields();
  StructureChanged();
}

void TorvRecordset::OpenNamedFiles(TStream* Stream) {
  std::string dataName = ReadName16(Stream);
  std::string indexName = ReadName16(Stream);
  auto [data, index] = OpenHandOverFiles(dataName, indexName);
  LeaveSource();
  SetStorage(std::move(data), std::move(index));
}

void TorvRecordset::LoadFromStream(TStream* Stream, bool ForceDefinitions) {
  Clear();
  uint8_t version = ReadByte(Stream);
  if (version > 1) RaiseRecordsetError("Unsupported recordset version");
  stored_flags_ = ReadByte(Stream);
  ReadTags(Stream);
  if (stored_flags_ & rsfDefinitions) LoadDefinitions(Stream, ForceDefinitions, (stored_flags_ & rsfGroups) != 0);
  if (stored_flags_ & rsfFileNames) {
    OpenNamedFiles(Stream);
  } else {
    data_->SetPosition(0);
    ReadBlock(Stream, data_.get(), 30, 60);
    index_->SetPosition(0);
    ReadBlock(Stream, index_.get(), 90, 10);
  }
  Resync();
  CalcAllRows();
}

void TorvRecordset::OpenReadOnly(TStream* Stream) {
  ReleaseDependents();
  read_only_ = false;
  LeaveSource();
  SetStorage(NewPrivateStorage(), NewPrivateStorage());
  Clear();
  // Only a stream handed over by the constructor is owned.
  if (source_ != Stream) owned_source_.reset();
  source_ = Stream;
  ReadByte(Stream);  // the version is not checked here
  stored_flags_ = ReadByte(Stream);
  ReadTags(Stream);
  if (stored_flags_ & rsfDefinitions) LoadDefinitions(Stream, true, (stored_flags_ & rsfGroups) != 0);
  if (stored_flags_ & rsfFileNames) {
    OpenNamedFiles(Stream);
  } else {
    std::unique_ptr<TorvStream> windows[2];
    for (auto& w : windows) {
      int32_t n = ReadI32(Stream);
      int64_t at = Stream->Position();
      if (n < 0 || n > Stream->Size() - at) throw EReadError();
      w = std::make_unique<TorvStream>(new TSubStream(Stream, false, n, at), true);
      Stream->SetPosition(at + n);
    }
    SetStorage(std::move(windows[0]), std::move(windows[1]));
  }
  int64_t end = Stream->Position();
  Resync();
  read_only_ = true;
  Stream->SetPosition(end);
}

void TorvRecordset::SaveToString(std::string& Text) {
  // Values in text form carry neither definitions nor the flags that only
  // describe how one stream was sent (length prefix, file names, rows left out).
  TStringStream s;
  WriteStreamForm(&s, stored_flags_ & 0xD1 & ~rsfDefinitions);
  Text = s.DataString();
}

void TorvRecordset::SaveToStringWithDefinitions(std::string& Text) {
  TStringStream s;
  SaveToStream(&s, rsfDefinitions | rsfFullSymbols);
  Text = s.DataString();
}

void TorvRecordset::LoadFromString(const std::string& Text) {
  EmptyData();
  if (Text.empty()) return;
  TorvBytesStream s(Text);
  LoadFromStream(&s, true);
}
