// The extension length of the 64-byte marker text form: bounded by the text
// that follows, also when the number does not fit into 32 bits.
#include <gtest/gtest.h>

#include <string>

#include "streams/marker.h"
#include "test_heap.h"

TEST(MarkerTextLength, ExtensionLengthNeverWrapsOrPassesTheText) {
  kxtest::TestHeap heap;
  struct Case {
    const char *text;
    int rc;
    const char *ext;  // null: none
  } cases[] = {
      {"1 2 EXT 2 [2 ab] WORD 3 4", 0, "ab"},
      {"1 2 EXT 2 [4294967298 ab] WORD 3 4", 20, nullptr},  // 2^32 + 2 must not read as 2
      {"1 2 EXT 2 [99999999999999999999999 ab] WORD 3 4", 20, nullptr},
      {"1 2 EXT 2 [3 abc", 20, "abc"},  // exactly the rest: taken, then the name is missing
      {"1 2 EXT 2 [4 abc", 20, nullptr},
  };
  for (const Case &c : cases) {
    std::string buf = c.text;
    IntMarkerT m{};
    EXPECT_EQ(tts_kx_marker_deserialize(heap.Engine(), buf.data(), &m, 1), c.rc) << c.text;
    if (c.ext == nullptr) {
      EXPECT_EQ(m.ext, nullptr) << c.text;
    } else {
      ASSERT_NE(m.ext, nullptr) << c.text;
      EXPECT_STREQ(m.ext, c.ext) << c.text;
    }
    tts_kx_heap_Free(heap.Engine(), m.ext);
    if (tts_kx_marker_HasStringArg(m.type)) tts_kx_heap_Free(heap.Engine(), m.arg.str);
  }
}
