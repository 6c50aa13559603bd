// XML escaping helpers.
#include <gtest/gtest.h>

#include <string>

#include "platform/xmlaux.h"

namespace {

// Escapes into a buffer of exactly the announced size plus a terminator. Because it is filled with
// '#', a missing terminator or a later write shows up. For "a<b" it has 3 + 3 + 1 = 7 bytes.
std::string Escape(const std::string &in, unsigned long len) {
  unsigned long extra = tts_kx_xmlaux_calculateExtraEscapeBytes(in.c_str(), len);
  std::string out(len + extra + 1, '#');
  tts_kx_xmlaux_escape(out.data(), in.c_str(), len);
  size_t end = out.find('\0');
  EXPECT_NE(end, std::string::npos) << "escape did not terminate within the size it announced";
  for (size_t i = end + 1; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "write after the terminator";
  out.resize(end);
  EXPECT_LE(out.size(), len + extra);
  return out;
}

}  // namespace

TEST(XmlAux, EscapeTable) {
  struct Case {
    std::string in;
    unsigned long len;
    // Growth over the raw bytes, not the total size: '<' becomes the four bytes of "&lt;", which
    // is 3 extra.
    unsigned long extra;
    std::string out;
  };
  const Case cases[] = {
      {"a<b", 3, 3, "a&lt;b"},
      {"\"'<>&\x1b", 6, 5 + 5 + 3 + 3 + 4 + 4, "&quot;&apos;&lt;&gt;&amp;\\ESC\\"},
      {"plain", 5, 0, "plain"},
      {"a&b<c", 2, 4, "a&amp;"},        // only the first length bytes
      {std::string("ab\0<<", 5), 5, 0, "ab"},  // stops at a NUL
      {"", 0, 0, ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(tts_kx_xmlaux_calculateExtraEscapeBytes(c.in.c_str(), c.len), c.extra) << c.in;
    EXPECT_EQ(Escape(c.in, c.len), c.out) << c.in;
  }
  EXPECT_EQ(tts_kx_xmlaux_calculateExtraEscapeBytes(nullptr, 5), 0u);
}

TEST(XmlAux, Unescape) {
  struct Case {
    // The full unescape handles entities and the ESC form; the other function handles the ESC form
    // alone.
    const char *in, *all, *escOnly;
  };
  const Case cases[] = {
      {"&lt;a&gt; &amp;amp;", "<a> &amp;", "&lt;a&gt; &amp;amp;"},
      {"&quot;&apos;\\ESC\\", "\"'\x1b", "&quot;&apos;\x1b"},
      {"&nbsp; & &am", "&nbsp; & &am", "&nbsp; & &am"},
      {"\\ESC", "\\ESC", "\\ESC"},
  };
  for (const Case &c : cases) {
    // Each function rewrites its buffer in place, so each gets its own copy.
    std::string a = c.in, b = c.in;
    tts_kx_xmlaux_unescape(a.data());
    tts_kx_xmlaux_unescapeESC(b.data());
    // Read through c_str because the string object keeps its old length after shortening.
    // "&amp;amp;" becomes "&amp;", so replaced text is not scanned again.
    EXPECT_STREQ(a.c_str(), c.all) << c.in;
    EXPECT_STREQ(b.c_str(), c.escOnly) << c.in;
  }
  tts_kx_xmlaux_unescape(nullptr);
}
