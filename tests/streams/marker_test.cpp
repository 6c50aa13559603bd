// Marker catalogue, text form and its reading.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "streams/marker.h"
#include "test_heap.h"

namespace {

// Output callback for the serializer: user is the std::string to fill. It appends and never
// assigns, so text delivered in several calls still joins up.
void AppendTo(void *user, const char *text) { static_cast<std::string *>(user)->append(text); }

// is64 has to match what m points to, 0 for MarkerT and 1 for IntMarkerT. The void pointer hides a
// mismatch from the compiler.
std::string Serialize(const void *m, int is64) {
  std::string out;
  tts_kx_marker_serialize(&AppendTo, &out, m, is64);
  return out;
}

// The fixed positions are why the expected lines built from it start with "12 9" and end with "7
// 0"; only type and argument vary.
MarkerT Mk(TAMR_U32 type, uint64_t number = 0) {
  MarkerT m{};
  m.type = type;
  m.refPos = 12;
  m.refLen = 9;
  m.curPos = 7;
  m.curLen = 0;
  m.arg.number = number;
  return m;
}

// Borrows s without copying. The const_cast merely fits the field type, so a marker made here must
// not have its string passed to tts_kx_heap_Free.
MarkerT MkStr(TAMR_U32 type, const char *s) {
  MarkerT m = Mk(type);
  m.arg.str = const_cast<char *>(s);
  return m;
}

}  // namespace

TEST(MarkerCatalogue, TablesAgree) {
  EXPECT_EQ(MARKER2STRING_COUNT, 49u);
  EXPECT_EQ(markerTableRows, 46u);
  // The row just past the counted ones ends the table, with an empty name and id 0.
  EXPECT_STREQ(markerTable[46].name, "");
  EXPECT_EQ(markerTable[46].id, 0u);
  std::set<TAMR_U32> tableIds;
  for (unsigned i = 0; i < markerTableRows; ++i) {
    tableIds.insert(markerTable[i].id);
    // Catalogue names carry a prefix that table names lack: "WORD" in the table pairs with
    // "MARKER_WORD".
    std::string full = std::string("MARKER_") + markerTable[i].name;
    EXPECT_EQ(full, tts_kx_marker_CatalogueName(markerTable[i].id));
    TAMR_U32 id = 77, a = 9, b = 9;
    EXPECT_EQ(tts_kx_marker_string2tag(markerTable[i].name, &id, &a, &b), 0);
    EXPECT_EQ(id, markerTable[i].id);
  }
  for (unsigned i = 0; i < MARKER2STRING_COUNT; ++i) {
    TAMR_U32 id = MARKER2STRING[i].id;
    bool inTable = tableIds.count(id) != 0;
    // These three ids are in the catalogue but have no table row, which accounts for the
    // difference between 49 and 46.
    EXPECT_EQ(inTable, !(id == 39 || id == 41 || id == 998)) << id;
  }
  // Gaps in the numbering give null, so a caller has to test the result before printing it.
  for (TAMR_U32 unused : {15u, 17u, 23u, 27u, 28u, 30u, 35u, 43u, 49u})
    EXPECT_EQ(tts_kx_marker_CatalogueName(unused), nullptr) << unused;
}

TEST(MarkerCatalogue, LookupsAndFlags) {
  TAMR_U32 id = 5, a = 5, b = 5;
  EXPECT_EQ(tts_kx_marker_string2tag("PHONEME", &id, &a, &b), 0);
  EXPECT_EQ(id, 33u);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(tts_kx_marker_string2tag("SET_RATE_100", &id, &a, &b), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  // A miss does more than return 20: it also overwrites the id left by the previous lookup with 0.
  EXPECT_EQ(tts_kx_marker_string2tag("phoneme", &id, &a, &b), 20);  // case-sensitive
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(tts_kx_marker_string2tag("INT_HEXA", &id, &a, &b), 20);
  const MarkerTableRow *row = nullptr;
  EXPECT_EQ(tts_kx_marker_tag2string(MARKER_SYNC, &row, &a, &b), 0);
  EXPECT_STREQ(row->name, "SYNC");
  // Id 41 has no table row. The lookup fails but still points row at an empty name, so row->name
  // stays readable.
  EXPECT_EQ(tts_kx_marker_tag2string(41, &row, &a, &b), 20);
  EXPECT_STREQ(row->name, "");

  // Argument kinds.
  EXPECT_TRUE(tts_kx_marker_HasStringArg(MARKER_PHONEME_WZP));
  // Carrying a string and owning it are separate properties: PHONEME_WZP has a string argument
  // that it does not own.
  EXPECT_FALSE(tts_kx_marker_OwnsString(MARKER_PHONEME_WZP));
  EXPECT_TRUE(tts_kx_marker_OwnsString(MARKER_SET_LANG_BIAS));
  EXPECT_TRUE(tts_kx_marker_OwnsString(MARKER_INT_HEXA));
  EXPECT_FALSE(tts_kx_marker_HasStringArg(MARKER_PHONEME));
  EXPECT_FALSE(tts_kx_marker_HasStringArg(MARKER_SYNC));
}

TEST(MarkerText, WritesTheTextForm) {
  struct Case {
    MarkerT m;
    const char *text;
  };
  // WORD takes no argument, so its 4 is dropped along with the parentheses. Types without a table
  // name leave the name empty, hence two blanks in a row; a string argument is still written, as
  // for INT_HEXA.
  const Case cases[] = {
      {Mk(MARKER_SET_RATE_100, 150), "12 9 SET_RATE_100 (150) 7 0"},
      {Mk(MARKER_WORD, 4), "12 9 WORD 7 0"},
      {Mk(MARKER_PHONEME, 0x1234500000007ull), "12 9 PHONEME (7) 7 0"},  // low 32 bits only
      {MkStr(MARKER_PHONEME_WZP, "a:"), "12 9 PHONEME_WZP (a:) 7 0"},
      {MkStr(MARKER_SET_LANG_BIAS, "ger"), "12 9 SET_LANG_BIAS (ger) 7 0"},
      {MkStr(MARKER_BRK, "x(y)"), "12 9 BRK (x(y)) 7 0"},
      {MkStr(MARKER_INSERT_BOOKMARK, nullptr), "12 9 INSERT_BOOKMARK () 7 0"},
      {MkStr(MARKER_INT_HEXA, "ab"), "12 9  (ab) 7 0"},
      {Mk(MARKER_INT_WORD), "12 9  7 0"},
      {Mk(MARKER_UDCTREF), "12 9  7 0"},
      {Mk(12345), "12 9  7 0"},
  };
  for (const Case &c : cases) EXPECT_EQ(Serialize(&c.m, 0), c.text);

  IntMarkerT im{};
  im.type = MARKER_WORD;
  im.refPos = 1;
  im.refLen = 2;
  im.curPos = 3;
  im.curLen = 4;
  im.extValue = 2;
  // A nonzero extValue brings the brackets even when ext is null; they are then empty, with no
  // length.
  EXPECT_EQ(Serialize(&im, 1), "1 2 EXT 2 [] WORD 3 4");
  im.internal = 1;
  im.ext = const_cast<char *>("latin x");
  // 7 is the length of "latin x". It is written first because the text itself may contain blanks.
  EXPECT_EQ(Serialize(&im, 1), "1 2 INT 2 [7 latin x] WORD 3 4");
  im.extValue = 0;
  // With extValue 0 the bracket part is left out, although ext is still set.
  EXPECT_EQ(Serialize(&im, 1), "1 2 INT 0 WORD 3 4");
}

TEST(MarkerText, RoundTripsEveryTableType) {
  kxtest::TestHeap heap;
  for (unsigned i = 0; i < markerTableRows; ++i) {
    for (int is64 = 0; is64 <= 1; ++is64) {
      TAMR_U32 type = markerTable[i].id;
      IntMarkerT src{};
      src.type = type;
      src.refPos = 100 + i;
      src.refLen = i;
      // Above 2147483647, so a reader that went through a signed 32-bit number would not return it
      // intact.
      src.curPos = 4000000000u;
      src.curLen = 3;
      if (is64) {
        // The row index mixes the variants: odd rows are internal, and i % 3 gives no brackets
        // (0), brackets with text (1) or empty brackets (2). Row 4, for example, is external with
        // text. The "]" inside that text means only the stored length can tell where it ends.
        src.internal = i & 1;
        src.extValue = i % 3;
        if (src.extValue == 1) src.ext = const_cast<char *>("ext ] text");
      }
      bool str = tts_kx_marker_HasStringArg(type);
      // The inner parentheses check that reading does not stop at the first ")". Types with
      // neither flag keep number 0, because the text form would not carry a value and the
      // comparison below would fail.
      if (str)
        src.arg.str = const_cast<char *>("arg (with) parens");
      else if (markerTable[i].flagA || markerTable[i].flagB)
        src.arg.number = 42 + i;
      std::string text;
      if (is64) {
        text = Serialize(&src, 1);
      } else {
        // Positional initialisers depend on the member order of MarkerT; the 0 fills the member
        // between curLen and arg.
        MarkerT s{src.type, src.refPos, src.refLen, src.curPos, src.curLen, 0, src.arg};
        text = Serialize(&s, 0);
      }
      // The reader takes a mutable buffer, so it works on a copy and text stays intact for the
      // failure messages.
      std::string buf = text;
      IntMarkerT back{};
      MarkerT back32{};
      int rc = tts_kx_marker_deserialize(heap.Engine(), buf.data(), is64 ? (void *)&back : (void *)&back32, is64);
      ASSERT_EQ(rc, 0) << text;
      if (!is64) {
        // Copies the short form into the wide one so that both share the checks below.
        back.type = back32.type;
        back.refPos = back32.refPos;
        back.refLen = back32.refLen;
        back.curPos = back32.curPos;
        back.curLen = back32.curLen;
        back.arg = back32.arg;
      }
      EXPECT_EQ(back.type, type) << text;
      EXPECT_EQ(back.refPos, src.refPos);
      EXPECT_EQ(back.refLen, src.refLen);
      EXPECT_EQ(back.curPos, src.curPos);
      EXPECT_EQ(back.curLen, src.curLen);
      if (str) {
        ASSERT_NE(back.arg.str, nullptr);
        EXPECT_STREQ(back.arg.str, "arg (with) parens");
        // The reader allocates string arguments on the given heap and the caller frees them. This
        // goes by HasStringArg, not OwnsString, so PHONEME_WZP is released too.
        tts_kx_heap_Free(heap.Engine(), back.arg.str);
      } else {
        EXPECT_EQ(back.arg.number, src.arg.number) << text;
      }
      if (is64) {
        EXPECT_EQ(back.internal, src.internal);
        EXPECT_EQ(back.extValue, src.extValue);
        if (src.ext) {
          ASSERT_NE(back.ext, nullptr) << text;
          EXPECT_STREQ(back.ext, src.ext);
          tts_kx_heap_Free(heap.Engine(), back.ext);
        } else {
          EXPECT_EQ(back.ext, nullptr);
        }
      }
    }
  }
}

TEST(MarkerText, QuirkyAndBadLines) {
  kxtest::TestHeap heap;
  struct Case {
    const char *text;
    int rc;
    TAMR_U32 type;
  };
  // Runs of blanks count as one separator. In the first line "(ab)" is therefore taken as the
  // name; an unknown name gives type 0 without an error. In the second, "7" becomes the name and
  // the last number is missing.
  const Case cases[] = {
      {"12 9  (ab) 7 0", 0, 0},                 // INT_HEXA written with no name
      {"12 9  7 0", 20, 0},                     // INT_WORD / UDCTREF: one token short
      {"12\t9\r\nWORD 7\n0", 0, MARKER_WORD},   // any blank separates
      {"12 9 WORD 7", 20, MARKER_WORD},
      {"12", 20, 0},
      {"", 20, 0},
      {"x 9 WORD 7 0", 20, 0},
      {"12 9 SET_LANG (ger 7 0", 20, MARKER_SET_LANG},  // missing ')'
      {"12 9 SET_LANG ger) 7 0", 20, MARKER_SET_LANG},  // missing '('
      {"12 9 SET_RATE_100 (150 7 0", 20, MARKER_SET_RATE_100},
      {"12 9 INSERT_BOOKMARK () 7 0", 0, MARKER_INSERT_BOOKMARK},
  };
  for (const Case &c : cases) {
    std::string buf = c.text;
    MarkerT m;
    // The fill pattern proves that the reader sets the type even when it fails early, as on "". It
    // must also set arg.str for string types, or the cleanup below would free a garbage pointer.
    std::memset(&m, 0x55, sizeof m);
    EXPECT_EQ(tts_kx_marker_deserialize(heap.Engine(), buf.data(), &m, 0), c.rc) << c.text;
    EXPECT_EQ(m.type, c.type) << c.text;
    if (tts_kx_marker_HasStringArg(m.type) && m.arg.str) {
      // An empty argument reads back as "", not null, so a null string written as "()" does not
      // return as null.
      if (std::string(c.text).find("()") != std::string::npos) {
        EXPECT_STREQ(m.arg.str, "");
      }
      tts_kx_heap_Free(heap.Engine(), m.arg.str);
    }
  }

  // The extension length is bounded by the text that remains.
  const char *bad64[] = {"1 2 EXT 2 [99 abc] WORD 3 4", "1 2 EXT 2 [", "1 2 EXT 2 WORD 3 4", "1 2 EXT"};
  for (const char *t : bad64) {
    std::string buf = t;
    IntMarkerT m{};
    EXPECT_EQ(tts_kx_marker_deserialize(heap.Engine(), buf.data(), &m, 1), 20) << t;
    if (m.ext) tts_kx_heap_Free(heap.Engine(), m.ext);
  }
  std::string empty = "1 2 EXT 2 [] WORD 3 4";
  IntMarkerT m{};
  EXPECT_EQ(tts_kx_marker_deserialize(heap.Engine(), empty.data(), &m, 1), 0);
  // Empty brackets allocate nothing, so a null ext survives writing and reading.
  EXPECT_EQ(m.ext, nullptr);
  EXPECT_EQ(m.type, MARKER_WORD);
  EXPECT_EQ(m.curLen, 4u);
}

TEST(MarkerText, OutOfMemoryGivesTen) {
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // The line needs two strings, "abc" and "ger", so an allocation can fail after the first
        // one has already been stored.
        std::string buf = "1 2 INT 3 [3 abc] SET_LANG (ger) 3 4";
        IntMarkerT m{};
        int rc = tts_kx_marker_deserialize(heap.Engine(), buf.data(), &m, 1);
        // Runs before rc is looked at, because a failed read may leave ext allocated.
        tts_kx_heap_Free(heap.Engine(), m.ext);
        if (tts_kx_marker_HasStringArg(m.type)) tts_kx_heap_Free(heap.Engine(), m.arg.str);
        if (rc != 0) {
          // Running out of memory has its own code, 10, distinct from the 20 for malformed text.
          EXPECT_EQ(rc, 10);
        }
        return rc;
      });
}

TEST(MarkerText, ArgumentWords) {
  EXPECT_STREQ(tts_kx_getMarkerArgStr(0), "__TAMR_Normal");
  EXPECT_STREQ(tts_kx_getMarkerArgStr(1), "normal");
  EXPECT_STREQ(tts_kx_getMarkerArgStr(5), "spell:alphanumeric");
  EXPECT_STREQ(tts_kx_getMarkerArgStr(10), "ins_unknown");
  // Index 11 gives a placeholder word, not null.
  EXPECT_STREQ(tts_kx_getMarkerArgStr(11), "__not_defined__");
}
