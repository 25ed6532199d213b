#include "server/common/base/dmimgman.h"

int64_t IStreamAdapter::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: return stream_->Seek(Offset, 0);
    case soCurrent: return stream_->Seek(Offset, 1);
    case soEnd: return stream_->Seek(Offset, 2);
  }
  throw EStreamError("Invalid stream seek origin");
}
