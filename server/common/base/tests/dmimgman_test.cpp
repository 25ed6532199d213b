// The platform stream over the maker's stream interface.
#include <gtest/gtest.h>

#include "server/common/base/dmimgman.h"
#include "server/common/streams/tests/maker_stream_fake.h"

// Drives one adapter through a running sequence over a reference-counted maker stream, so each
// step starts from the position and bytes the step before left.
TEST(IStreamAdapter, PassesReadWriteAndSizeThroughAndMapsTheSeekOrigins) {
  ComPtr<TMakerMemoryStream> maker(new TMakerMemoryStream("abcdef"));
  {
    IStreamAdapter s(maker.get());
    EXPECT_EQ(maker->RefCount(), 2) << "the adapter holds the interface while it lives";
    char buf[4] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");

    // The read left the position at 3; the seeks go to 1, then 1 + 2 = 3, then 6 - 1 = 5.
    struct Case {
      int64_t offset;
      TSeekOrigin origin;
      int32_t want_origin;
      int64_t want_pos;
    } cases[] = {{1, soBeginning, 0, 1}, {2, soCurrent, 1, 3}, {-1, soEnd, 2, 5}};
    for (const auto& c : cases) {
      EXPECT_EQ(s.Seek(c.offset, c.origin), c.want_pos);
      EXPECT_EQ(maker->LastOrigin, c.want_origin);
    }
    // Written at 5: X replaces f and Y grows the stream to seven bytes.
    EXPECT_EQ(s.Write("XY", 2), 2);
    EXPECT_EQ(maker->Bytes, "abcdeXY");
    EXPECT_EQ(s.Size(), 7);
    EXPECT_EQ(s.Position(), 7) << "Size restores the position";
    s.SetSize(2);
    EXPECT_EQ(maker->Bytes, "ab");
    EXPECT_THROW(s.Seek(0, static_cast<TSeekOrigin>(7)), EStreamError);
  }
  // The adapter's reference must be gone once its scope ends.
  EXPECT_EQ(maker->RefCount(), 1);
}
