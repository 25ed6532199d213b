// TorvBlobStream: a stream over one long value of a recordset's current row.
#include <algorithm>
#include <cstring>

#include "platform/win/debug_output.h"
#include "server/common/recordset/orvRecordset.h"
#include "server/common/recordset/orvRecordsetStorage.h"

// Mode 0 reads and mode 1 writes. IndexOrPosition is a field index when writing or when reading
// the row buffer; otherwise it is the offset in the recordset's data of a 4-byte length with the
// value right after it.
TorvBlobStream::TorvBlobStream(TorvRecordset* Recordset, bool FromRowBuffer, uint8_t Mode, int64_t IndexOrPosition)
    : recordset_(Recordset), mode_(Mode), field_or_pos_(IndexOrPosition), from_row_buffer_(FromRowBuffer) {
  if (Mode > 1) throw EorvBlobStreamError("Can not create a read/write stream!");
  if (Mode == 1) {
    buffer_ = std::make_unique<TMemoryStream>();
  } else if (!FromRowBuffer) {
    TStream* data = Recordset->data_.get();
    const uint8_t* p;
    int64_t n;
    int32_t len = 0;
    if (Recordset->DataView(p, n)) {
      // The length must lie wholly inside the data: with 100 bytes, offset 96 passes and 97
      // raises.
      if (IndexOrPosition < 0 || IndexOrPosition + 4 > n) throw EReadError();
      std::memcpy(&len, p + IndexOrPosition, 4);
    } else {
      // The data stream belongs to the recordset, so its position is put back after the read.
      int64_t keep = data->Position();
      data->SetPosition(IndexOrPosition);
      data->ReadBuffer(&len, 4);
      data->SetPosition(keep);
    }
    // Never more than the data holds after the length.
    size_ = std::clamp<int64_t>(len, 0, std::max<int64_t>(data->Size() - IndexOrPosition - 4, 0));
  } else {
    int32_t i = static_cast<int32_t>(IndexOrPosition);
    if (!Recordset->IsFieldNull(i)) size_ = static_cast<int64_t>(Recordset->GetFieldData(i).size());
  }
  Recordset->blobs_.push_back(this);
}

// Written bytes reach the field only here. After Detach there is no recordset to store them in,
// but OnClosed still runs. Exceptions are reported and dropped, as none may leave a destructor.
TorvBlobStream::~TorvBlobStream() {
  try {
    // A write stream closed empty counts as written, so opening and closing one without a Write
    // makes the field null.
    if (mode_ == 1 && buffer_->Size() == 0) written_ = true;
    if (written_ && recordset_ && field_or_pos_ < recordset_->FieldCount()) {
      TorvRecordset* rs = recordset_;
      auto i = static_cast<int32_t>(field_or_pos_);
      rs->EnsureLoaded();
      std::string bytes(reinterpret_cast<const char*>(buffer_->Memory()), static_cast<size_t>(buffer_->Size()));
      rs->nulls_.PutBit(i, bytes.empty());
      rs->values_[i] = std::move(bytes);
      rs->pending_[i] = 0;
      rs->long_pos_[i] = -1;
      rs->modified_ = true;
      rs->loaded_ = true;
      rs->InvalidateCalculated();
    }
    if (written_ && OnClosed) OnClosed(this);
  } catch (...) {
    OutputDroppedException("TorvBlobStream.Destroy");
  }
  // Outside the try block, so the stream leaves the list even when storing the value failed.
  if (recordset_) {
    auto& list = recordset_->blobs_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

int32_t TorvBlobStream::Read(void* Buffer, int32_t Count) {
  if (mode_ == 1) {
    buffer_->SetPosition(position_);
    int32_t n = buffer_->Read(Buffer, Count);
    position_ += n;
    return n;
  }
  // With size 10 and position 8, a Count of 5 becomes 2. A position past the end makes this
  // negative and reads nothing.
  int64_t n = std::min<int64_t>(Count, size_ - position_);
  if (n <= 0) return 0;
  // The copy is tried first because a detached stream has no recordset for the branches below.
  if (copy_) {
    std::memcpy(Buffer, copy_->data() + position_, static_cast<size_t>(n));
  } else if (from_row_buffer_) {
    // The fields may have changed under the stream: then there is nothing to read.
    if (field_or_pos_ >= static_cast<int64_t>(recordset_->values_.size())) return 0;
    recordset_->Materialize(static_cast<int32_t>(field_or_pos_));
    const std::string& v = recordset_->values_[static_cast<int32_t>(field_or_pos_)];
    // The value may have become shorter since size_ was taken, so the count is limited again.
    n = std::min<int64_t>(n, static_cast<int64_t>(v.size()) - position_);
    if (n <= 0) return 0;
    std::memcpy(Buffer, v.data() + position_, static_cast<size_t>(n));
  } else {
    TStream* data = recordset_->data_.get();
    // Skips the length: for a value at offset 100, stream position 10 reads from byte 114.
    int64_t at = field_or_pos_ + 4 + position_;
    const uint8_t* p;
    int64_t size;
    if (recordset_->DataView(p, size)) {
      n = std::min<int64_t>(n, size - at);
      if (n <= 0) return 0;
      std::memcpy(Buffer, p + at, static_cast<size_t>(n));
    } else {
      int64_t keep = data->Position();
      data->SetPosition(at);
      n = data->Read(Buffer, static_cast<int32_t>(n));
      data->SetPosition(keep);
      if (n <= 0) return 0;
    }
  }
  position_ += n;
  return static_cast<int32_t>(n);
}

int32_t TorvBlobStream::Write(const void* Buffer, int32_t Count) {
  if (mode_ != 1 || !recordset_) throw EorvBlobStreamError("Can not write to stream!");
  buffer_->SetPosition(position_);
  int32_t n = buffer_->Write(Buffer, Count);
  written_ = true;
  position_ += n;
  return n;
}

// A position past the end is accepted; in a reading stream, Read then returns 0. For soEnd the
// offset is added, so -4 on a size of 10 gives 6.
int64_t TorvBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t p;
  switch (Origin) {
    case soBeginning: p = Offset; break;
    case soCurrent: p = position_ + Offset; break;
    case soEnd: p = Offset + Size(); break;
    default: throw EStreamError("Invalid seek origin");
  }
  if (p < 0) throw EorvBlobStreamError("Can not seek before the start of the stream!");
  position_ = p;
  return p;
}

void TorvBlobStream::SetSize(int64_t NewSize) {
  if (mode_ != 1) throw EorvBlobStreamError("Can not set size of a read only stream!");
  buffer_->SetSize(NewSize);
}

int64_t TorvBlobStream::Size() { return mode_ == 1 ? buffer_->Size() : size_; }

// Lets the stream outlive its recordset. A reading stream first copies the whole value through
// Read, keeping its position; a writing stream keeps its buffer, but further writes raise.
void TorvBlobStream::Detach() {
  if (!recordset_) return;
  if (mode_ == 0 && !copy_) {
    auto copy = std::make_unique<std::string>(static_cast<size_t>(size_), '\0');
    int64_t keep = position_;
    position_ = 0;
    int64_t got = 0;
    while (got < size_) {
      // Read takes a 32-bit count, so long values are asked for in pieces of at most 1 GiB.
      int32_t n = Read(copy->data() + got, static_cast<int32_t>(std::min<int64_t>(size_ - got, 1 << 30)));
      if (n <= 0) break;
      got += n;
    }
    copy->resize(static_cast<size_t>(got));
    size_ = got;
    position_ = keep;
    // Set only after the loop, since Read would otherwise take its bytes from the copy still being
    // filled.
    copy_ = std::move(copy);
  }
  auto& list = recordset_->blobs_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  recordset_ = nullptr;
}
