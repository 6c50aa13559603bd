// Bounded strings, messages, the paged character store, the facade's string
// helpers and the field alignment of text layers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "frontend/morphosyntax/mosyntbase.h"
#include "mosynt_fixture.h"

namespace {

using mstest::Env;

// The flag says whether the whole source fitted. A capacity includes the closing NUL, so a target
// of 1 can hold only the empty string: "abc" gives an incomplete copy, while "" is complete.
TEST(MosyntBounded, CopyAndAppendStopBeforeTheCapacity) {
  char out[8];
  // Starts at a value that is neither 0 nor 1, so the first check fails if the flag is not
  // written.
  uint8_t complete = 9;
  tts_kx_mosyntbase_Copy("abc", 3, out, 1, &complete);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(complete, 0);
  tts_kx_mosyntbase_Copy("", 3, out, 1, &complete);
  EXPECT_EQ(complete, 1);
  tts_kx_mosyntbase_Copy("abcdef", 4, out, 8, &complete);  // the source ends at its capacity
  EXPECT_STREQ(out, "abcd");
  EXPECT_EQ(complete, 1);
  // A source capacity of 0 means no limit: the text is read up to its NUL.
  tts_kx_mosyntbase_CCopy("abcdef", 0, out, 8, &complete);
  EXPECT_STREQ(out, "abcdef");

  char six[6] = "abc";
  TAMR_S32 pos = 3;
  // Six bytes leave room for five characters, so after "abc" only "uv" fits. The position moves on
  // to 5, the index of the NUL.
  tts_kx_mosyntbase_App(six, 6, &pos, "uvwxyz", 6, &complete);
  EXPECT_STREQ(six, "abcuv");
  EXPECT_EQ(pos, 5);
  EXPECT_EQ(complete, 0);
  char to[6] = "ab";
  // Takes no position, since it finds the end of the target itself.
  tts_kx_mosyntbase_AppendTo(to, 6, "cd", 2, &complete);
  EXPECT_STREQ(to, "abcd");
  EXPECT_EQ(complete, 1);
}

// An order of 1 means that the first text sorts before the second. Capacities cut both sides
// before comparing, so "abX" limited to 2 equals "ab".
TEST(MosyntBounded, SearchCompareAndRemove) {
  TAMR_S32 order = -1;
  tts_kx_mosyntbase_Compare("ab", 2, "abc", 3, &order);
  EXPECT_EQ(order, 1);
  // As an unsigned byte 0xC3 is larger than "b"; with signed characters it would be negative and
  // the order would turn round.
  tts_kx_mosyntbase_Compare("b", 1, "\xC3", 1, &order);  // unsigned bytes
  EXPECT_EQ(order, 1);
  tts_kx_mosyntbase_Compare("abX", 2, "ab", 5, &order);
  EXPECT_EQ(order, 0);
  EXPECT_TRUE(tts_kx_mosyntbase_Equal("abX", 2, "ab", 0 + 2));
  EXPECT_TRUE(tts_kx_mosyntbase_CEqual("ab", 0, "ab", 0));
  TAMR_S32 at = 0;
  // The fifth argument is the occurrence wanted, counted from 1. The second "b" of "abab" is at
  // index 3; a fourth "a" does not exist, which gives -1, as does an empty search text.
  tts_kx_mosyntbase_FindSubstring("b", 1, "abab", 4, 2, &at);
  EXPECT_EQ(at, 3);
  tts_kx_mosyntbase_FindSubstring("a", 1, "abab", 4, 4, &at);
  EXPECT_EQ(at, -1);
  tts_kx_mosyntbase_FindSubstring("", 0, "", 0, 1, &at);
  EXPECT_EQ(at, -1);
  char text[8] = "abcdef";
  uint8_t ok = 0;
  tts_kx_mosyntbase_RemoveSubstring(1, 2, text, 8, &ok);
  EXPECT_STREQ(text, "adef");
  EXPECT_EQ(ok, 1);
  // Only two characters are left from index 2, so asking for five removes "ef" and reports
  // failure. The next call starts at the end, removes nothing and fails too.
  tts_kx_mosyntbase_RemoveSubstring(2, 5, text, 8, &ok);
  EXPECT_STREQ(text, "ad");
  EXPECT_EQ(ok, 0);
  tts_kx_mosyntbase_RemoveSubstring(2, 1, text, 8, &ok);
  EXPECT_STREQ(text, "ad");
  EXPECT_EQ(ok, 0);
  char sub[8];
  // The result "XcXX" and its NUL fill the five bytes exactly.
  tts_kx_mosyntbase_DoSubstrSubst("ab", 2, "X", 1, "abcabab", 7, sub, 5);
  EXPECT_STREQ(sub, "XcXX");

  const char words[] = "  one two";
  TAMR_S32 p = 0;
  char word[4];
  tts_kx_mosyntbase_GetStr(words, 9, &p, word, 4, &ok);
  EXPECT_STREQ(word, "one");
  EXPECT_EQ(ok, 1);
  // The word is cut to "tw", but the position moves past all of "two": the next call finds no word
  // at all, not a leftover "o".
  tts_kx_mosyntbase_GetStr(words, 9, &p, word, 3, &ok);
  EXPECT_STREQ(word, "tw");
  EXPECT_EQ(ok, 0);
  tts_kx_mosyntbase_GetStr(words, 9, &p, word, 4, &ok);
  EXPECT_EQ(ok, 0);
  const char parts[] = "a|bc";
  p = 0;
  tts_kx_mosyntbase_GetSepPartStr(parts, 4, &p, '|', word, 4, &ok);
  EXPECT_STREQ(word, "a");
  EXPECT_EQ(p, 2);
  // The length 5 includes the NUL. Reaching it sets the position to -1, and a further call with -1
  // gives an empty part and failure.
  tts_kx_mosyntbase_GetSepPartStr(parts, 5, &p, '|', word, 4, &ok);
  EXPECT_STREQ(word, "bc");
  EXPECT_EQ(p, -1);  // at the NUL
  tts_kx_mosyntbase_GetSepPartStr(parts, 5, &p, '|', word, 4, &ok);
  EXPECT_STREQ(word, "");
  EXPECT_EQ(ok, 0);
}

// Strings and integers are counted apart, with %d and %i drawing on the same three integers; a
// fourth directive is copied as it stands. A backslash followed by n becomes a line end, but one
// followed by t does not. With capacity 6 the text stops at "a and", five characters and the NUL.
TEST(MosyntMessages, ComposeReplacesThreeOfEachDirective) {
  struct Case {
    const char *format;
    TAMR_S32 capacity;
    const char *out;
  };
  const Case cases[] = {
      {"%s-%s-%s-%s", 100, "a-b-c-%s"},
      {"%d %i %d %d!", 100, "1 -2 3 %d!"},
      {"100%", 100, "100%"},
      {"%x\\t\\n.", 100, "%x\\t\n."},
      {"%s and %s", 6, "a and"},
  };
  for (const Case &c : cases) {
    char out[100];
    tts_kx_mosyntbase_ComposeMessage(c.format, "a", "b", "c", 1, -2, 3, out, c.capacity);
    EXPECT_STREQ(out, c.out) << c.format;
  }
}

// Level 1 output is suppressed and level 0 is written. Pieces collect on one line until a line end
// comes, so "shown " and -5 are read back as a single line.
TEST(MosyntMessages, WritersGoThroughTheTraceLine) {
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  MosyntContext *c = t.Context();
  EXPECT_EQ(tts_kx_mosynt_TraceString(c, 1, "hidden"), 0u);
  EXPECT_EQ(tts_kx_mosynt_TraceInt(c, 1, 5), 0u);
  EXPECT_EQ(tts_kx_mosynt_TraceString(c, 0, "shown "), 0u);
  EXPECT_EQ(tts_kx_mosynt_TraceInt(c, 0, -5), 0u);
  tts_kx_mosyntbase_WLn(c);
  tts_kx_mosyntbase_WInt3Ln(c, "n=", 12, ";");
  tts_kx_mosyntbase_WriteMessage(c, "two\\nlines %s\\n", "x");
  // Four header numbers yield three tags, so one of them writes nothing.
  for (TAMR_S32 k : {0, 3, 7, 8}) tts_kx_mosyntknowl_WriteTraceHeader(c, k);
  tts_kx_mosyntbase_WLn(c);
  tts_kx_mosyntbase_ShowMemStat(c);
  EXPECT_EQ(t.Lines(), (std::vector<std::string>{"shown -5", "n=12;", "two", "lines x", "[XXXX] [WPHO] [SGAD] ",
                                                 "total allocated memory: 0"}));
}

// A store over `text` from index 0, in pages of 512.
struct Store {
  // Builds only the first branch of the directory tree, which is enough for texts that start at
  // index 0. The store holds plain pointers into the unique_ptr members, so it is valid only as
  // long as this object lives.
  explicit Store(const std::string &text) {
    dir1 = std::make_unique<MosyntStoreDir1>();
    dir2 = std::make_unique<MosyntStoreDir2>();
    store.top[0] = dir1.get();
    dir1->dir[0] = dir2.get();
    for (size_t i = 0; i < text.size(); i += KX_MOSYNT_STORE_PAGE) {
      pages.push_back(std::make_unique<MosyntStorePage>());
      dir2->page[i / KX_MOSYNT_STORE_PAGE] = pages.back().get();
    }
    for (size_t i = 0; i < text.size(); ++i) pages[i / KX_MOSYNT_STORE_PAGE]->c[i % KX_MOSYNT_STORE_PAGE] = text[i];
    store.dataLength = (TAMR_S32)text.size();
  }
  MosyntCharStore store{};
  std::unique_ptr<MosyntStoreDir1> dir1;
  std::unique_ptr<MosyntStoreDir2> dir2;
  std::vector<std::unique_ptr<MosyntStorePage>> pages;
};

TEST(MosyntStore, RecallAcrossPagesAndOutsideTheData) {
  // With 510 fillers, "abcdef" starts two bytes before the page end at 512: "ab" lies on the first
  // page and "cdef" on the second. "tail" follows at 517, and the data is 522 bytes long with both
  // NULs.
  std::string text(510, 'x');
  text += "abcdef";
  text.push_back(0);
  text += "tail";
  text.push_back(0);
  Store s(text);
  Env t;
  ASSERT_EQ(t.Open(), 0u);
  char out[8];
  ASSERT_EQ(tts_kx_auxkbcommondef_RecallString(t.Context(), &s.store, 510, out, 8), 0u);
  EXPECT_STREQ(out, "abcdef");
  ASSERT_EQ(tts_kx_auxkbcommondef_RecallString(t.Context(), &s.store, 517, out, 8), 0u);
  EXPECT_STREQ(out, "tail");
  EXPECT_TRUE(t.Lines().empty());
  ASSERT_EQ(tts_kx_auxkbcommondef_RecallString(t.Context(), &s.store, 510, out, 6), 0u);
  EXPECT_EQ(std::string(out, 6), "abcdef");  // full, unterminated
  // Fills the buffer first, so the empty string seen afterwards must have been written by the
  // call. Position 522 is one past the last byte; it is reported as an error in the trace, yet the
  // call returns 0.
  std::memcpy(out, "zzzzzzz", 8);
  ASSERT_EQ(tts_kx_auxkbcommondef_RecallString(t.Context(), &s.store, s.store.dataLength, out, 8), 0u);
  EXPECT_STREQ(out, "");
  ASSERT_EQ(tts_kx_auxkbcommondef_RecallString(t.Context(), &s.store, -1, out, 8), 0u);
  EXPECT_EQ(t.Lines(),
            (std::vector<std::string>{"*** RecallString: output array too small",
                                      "*** error in dynamic array reading position: start 522, length 1, actual data "
                                      "length: 522",
                                      "*** error in dynamic array reading position: start -1, length 1, actual data "
                                      "length: 522"}));
}

TEST(MosyntFacadeStrings, SubstituteRemoveAndSplit) {
  char out[16];
  // "~" becomes the two bytes of "¡": one byte longer per occurrence.
  tts_kx_mosynt_SubstAllSubstrOcc("a~b~", "~", "\xC2\xA1", out, 16);
  // The literal is split because "b" is a hexadecimal digit and would otherwise be read as part of
  // the escape before it.
  EXPECT_STREQ(out, "a\xC2\xA1" "b\xC2\xA1");
  // Five bytes hold "a", the two-byte mark, "b" and the NUL. The second mark would not fit and is
  // left out whole instead of being cut in half.
  tts_kx_mosynt_SubstAllSubstrOcc("a~b~c", "~", "\xC2\xA1", out, 5);
  EXPECT_STREQ(out, "a\xC2\xA1" "b");
  // An empty search text empties the output; it does not copy the source.
  tts_kx_mosynt_SubstAllSubstrOcc("abc", "", "x", out, 16);
  EXPECT_STREQ(out, "");

  char del[32] = "a{DEL}b{DEL}{DEL";
  tts_kx_mosynt_RemoveAllSubstrOcc(del, "{DEL}");
  EXPECT_STREQ(del, "ab{DEL");
  char prefix[16] = "pre-text";
  tts_kx_mosynt_RemoveInitSubstr(prefix, "pre-");
  EXPECT_STREQ(prefix, "text");
  // Only a match at the very start is removed, so the "ex" inside "text" stays.
  tts_kx_mosynt_RemoveInitSubstr(prefix, "ex");
  EXPECT_STREQ(prefix, "text");
  char padded[6] = "ab";
  // Nine characters are asked for, but padding stops at five, the most that six bytes can hold
  // with the NUL.
  tts_kx_mosynt_PadWithChar(padded, 6, '~', 9);
  EXPECT_STREQ(padded, "ab~~~");

  const char list[] = "ab|c";
  TAMR_S32 pos = 0;
  uint8_t found = 0;
  char part[2];
  // A part buffer of two bytes cuts "ab" to "a". The position still moves past the separator to 3,
  // so the next call reads "c" and not the rest of the first part.
  tts_kx_mosynt_GetTermSubstr(list, &pos, '|', &found, part, 2);
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(part, "a");
  EXPECT_EQ(pos, 3);
  tts_kx_mosynt_GetTermSubstr(list, &pos, '|', &found, part, 2);
  EXPECT_STREQ(part, "c");
  tts_kx_mosynt_GetTermSubstr(list, &pos, '|', &found, part, 2);
  EXPECT_EQ(found, 0);

  char app[5] = "";
  TAMR_S32 at = 0;
  uint8_t ok = 0;
  tts_kx_mosynt_App(app, 5, &at, "abcdef", &ok);
  EXPECT_STREQ(app, "abcd");
  EXPECT_EQ(ok, 0);
}

const std::string kLeft = "\xE2\x97\x84";   // ◄
const std::string kRight = "\xE2\x96\xBA";  // ►
const std::string kUp = "\xE2\x96\xB2";     // ▲
const std::string kDown = "\xE2\x96\xBC";   // ▼

// Each replaced character gives one blank, counted in characters and not bytes. A three-byte mark
// therefore counts once, and with the two letters after it makes three blanks; an opening and a
// closing mark around "12" make four.
TEST(MosyntLayers, NormalizeTurnsSpaceRunsIntoBlanks) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a" + kLeft + "xyb", "a   b"},              // the mark and the two characters after it
      {"a_b" + kRight + "c", "a b c"},
      {"x" + kUp + "12" + kDown + "y", "x    y"},  // everything up to the closing mark
      {"# a /", "# a /"},                        // no alignment mode: fields
      {"\xC3\xA9" "_\xC3\xA9", "\xC3\xA9 \xC3\xA9"},
  };
  for (const Case &c : cases) {
    char out[64];
    tts_kx_mosynt_NormalizeSpaceFields(c.in.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.out) << c.in;
  }
  char small[4];
  tts_kx_mosynt_NormalizeSpaceFields("abcdef", small, 4);
  EXPECT_STREQ(small, "abc");
}

// The reference dictates every column: each source field is padded with the fill character or cut
// to the width of the reference field in the same place. For "abc de" and "x yz" that gives "x~~",
// a blank and "yz".
TEST(MosyntLayers, AlignPutsTheSourceInTheReferenceColumns) {
  struct Case {
    std::string reference, source;
    char fill;
    std::string out;
  };
  const Case cases[] = {
      {"abc de", "x yz", '~', "x~~ yz"},
      {"abc de", "wxyz1 yz", '~', "wxy yz"},                // cut to the reference's width
      {"ab  c", "xy z", '~', "xy  z"},                     // space runs padded with blanks
      {"ab c", "x y", 0, "xx y"},                          // NUL fill repeats the last character
      {"a" + kLeft + "xy b", "c d", '~', "c    d"},        // the mark's three positions
      {"# ab", "# x", '~', "# x~"},                        // a lone "#" is a space run here
      {"#a b", "#ab c", '~', "#a c"},                      // "#" inside a field is not
      {"ab", "", '~', "~~"},
  };
  for (const Case &c : cases) {
    char out[64];
    tts_kx_mosynt_AlignFieldsWithRef(c.reference.c_str(), c.source.c_str(), out, sizeof out, c.fill);
    EXPECT_EQ(std::string(out), c.out) << c.reference << " / " << c.source;
  }
}

TEST(MosyntLayers, ReplaceKeepsTheReferenceSpacesAndBracedFields) {
  char out[64];
  // Short fields are padded to the reference width, but longer ones are not cut: "zzz" stays whole
  // over the one-character "e". The underscore comes from the reference.
  tts_kx_mosynt_ReplaceNonSpaceFields("ab_cd e", "x y zzz", out, sizeof out, '~', 1);
  EXPECT_STREQ(out, "x~_y~ zzz");
  // With the last argument 1, a braced source field leaves the reference text in place, so "ab"
  // survives. With 0 the braces are copied like any other field.
  tts_kx_mosynt_ReplaceNonSpaceFields("ab cd", "{x} y", out, sizeof out, '~', 1);
  EXPECT_STREQ(out, "ab y~");
  tts_kx_mosynt_ReplaceNonSpaceFields("ab cd", "{x} y", out, sizeof out, '~', 0);
  EXPECT_STREQ(out, "{x} y~");
}

}  // namespace
