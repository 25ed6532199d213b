/*
 * Presents part of a parent stream as a stream of its own, turning window positions into parent
 * positions by adding start_. The current position is kept in position_, and each read, write or
 * seek repositions the parent, so several windows can share one.
 */
#include "server/common/support/substre.h"

#include <algorithm>

TSubStream::TSubStream(TStream* Parent, bool OwnsParent, int64_t Size, int64_t Start)
    : parent_(Parent), owns_parent_(OwnsParent), start_(Start), size_(Size) {
  parent_->SetPosition(start_);
}

TSubStream::~TSubStream() {
  if (owns_parent_) delete parent_;
}

int32_t TSubStream::Read(void* Buffer, int32_t Count) {
  // Cuts the request to what is left: size 10 at position 5 turns 20 into 5. A negative count or a
  // position past the end gives 0.
  Count = static_cast<int32_t>(std::clamp<int64_t>(size_ - position_, 0, std::max(Count, 0)));
  parent_->SetPosition(start_ + position_);
  int32_t n = parent_->Read(Buffer, Count);
  if (n > 0) position_ += n;
  return n;
}

int32_t TSubStream::Write(const void* Buffer, int32_t Count) {
  // Checked before the parent is touched, so a write that would cross the end stores nothing, not
  // a part.
  if (position_ + Count > size_) throw EWriteError("Can not write after stream boundaries");
  parent_->SetPosition(start_ + position_);
  int32_t n = parent_->Write(Buffer, Count);
  if (n > 0) position_ += n;
  return n;
}

int64_t TSubStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target;
  switch (Origin) {
    case soBeginning: target = start_ + Offset; break;
    case soCurrent: target = start_ + position_ + Offset; break;
    case soEnd: target = (size_ > 0 ? start_ + size_ : start_) + Offset; break;
    default: throw EStreamError("Invalid Origin in TSubStream.Seek");
  }
  // With size_ 0 there is no upper limit; the lower one holds for every window.
  if (size_ > 0 && target > start_ + size_) target = start_ + size_;
  if (target < start_) target = start_;
  parent_->SetPosition(target);
  position_ = target - start_;
  return position_;
}

void TSubStream::SetSize(int64_t NewSize) { parent_->SetSize(NewSize); }
