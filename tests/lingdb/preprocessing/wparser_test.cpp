// The dictionary word parser: its SYMD and MERR data, the opening of the
// segmenting types, NormalizeWords with the re-synchronisation of the
// input markers, and InsertWordMarkers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "wparser_fixture.h"

using wpstest::SegRig;

namespace {

std::string Esc(const std::string &s) {
  std::string o;
  for (unsigned char c : s) {
    if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      o += b;
    } else {
      o += (char)c;
    }
  }
  return o;
}

}  // namespace

// A native and a Latin region through the core and the shaping of the
// output: the implementation's tags, the region tags, and what they become.
TEST(DictionaryWordParser, MixedPortionThroughCoreAndOutput) {
  SegRig r;
  ASSERT_EQ(r.Open(wpstest::SegPpwo(wpstest::StandardSymd().Data())), 0u);
  ASSERT_EQ(r.Fill("\xe4\xb8\xad\xe6\x96\x87 ab", "16384@0+9>0:9"), 0u);
  ASSERT_EQ(tts_kx_wordpar_Process(r.parser), 0u);
  EXPECT_EQ(Esc(r.Text()), "\\x1eP\\x10\xe4\xb8\xad\\x11\\x10\xe6\x96\x87\\x11\\x1f\\x1eL\\x10ab\\x11\\x1f");
  EXPECT_EQ(r.Markers(),
            "16384@0+9>0:9 7i@0+6>2:10=2 39i@0+3>2:3='\xe4\xb8\xad' 41i@0+3>2:3 39i@3+3>7:3='\xe6\x96\x87' "
            "41i@3+3>7:3 7i@6+3>16:2=3 41i@7+2>16:2");
  ASSERT_EQ(tts_kx_wordpar_loc_asian_Shape(r.parser, 100), 0u);
  EXPECT_EQ(r.Text(), "\xe4\xb8\xad \xe6\x96\x87 ab");
  EXPECT_EQ(r.Markers(),
            "16384@0+9>100:10 36i@0+0>100='normal' 37i@0+3>100:3='\xe4\xb8\xad' 1i@0+3>100:3 1i@3+3>104:3 "
            "37i@3+3>104:3='\xe6\x96\x87' 36i@3+0>108='latin' 1i@7+2>108:2");
}
