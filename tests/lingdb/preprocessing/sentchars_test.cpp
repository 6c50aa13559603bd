// Character scanning of the sentence scanner: blank heads over text and
// marker blocks, forward scans, back-scans over blanks, to blanks and by
// characters, abbreviation starts and phrase boundaries, on ASCII and
// multi-byte text, never past the text's length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/lingdb/preprocessing/pp_sentchars.h"
#include "frontend/lingdb/preprocessing/pp_sentcodes.h"
#include "streams/marker.h"

namespace {

// Three bytes, so with the blank after it the row below expects a head of 4.
const char kBom[] = "\xef\xbb\xbf";
// Used as a list of single bytes with a count, not as a terminated string.
const std::string kScanBack = "([\"";

// A text block view over a string (not terminated inside the view: the
// string is copied into a buffer one byte longer that holds 'X' there).
struct TextView {
  // The view points into this buffer, so the two have to live together and the object must not be
  // copied or moved.
  std::string bytes;
  DatacBlockView view{};
  explicit TextView(const std::string &text) : bytes(text + "X") {
    view.u16ElemSize = 1;
    view.pBuffer = bytes.data();
    // The length leaves out the extra 'X' and the capacity includes it. In the all-blank row "
    // \t\n" a scan reading past 3 would meet a non-blank and report allBlank as 0.
    view.u16Length = (TAMR_U16)text.size();
    view.u16Capacity = (TAMR_U16)bytes.size();
  }
};

struct MarkerView {
  std::vector<IntMarkerT> markers;
  DatacBlockView view{};
  explicit MarkerView(const std::vector<TAMR_U32> &positions) {
    for (TAMR_U32 p : positions) {
      IntMarkerT m{};
      // The first marker is the SYNC whose position is the base for the others: with a base of 10,
      // a marker at 12 stands at text offset 2.
      m.type = markers.empty() ? MARKER_SYNC : MARKER_INSERT_BOOKMARK;
      m.curPos = p;
      markers.push_back(m);
    }
    view.u16ElemSize = sizeof(IntMarkerT);
    // Taken after the loop, since push_back may move the storage while the list grows.
    view.pBuffer = markers.data();
    view.u16Length = view.u16Capacity = (TAMR_U16)markers.size();
  }
};

}  // namespace

// A marker standing exactly at the end of the head counts as found: with base 10 and head 2,
// positions 10, 11, 12, 13 give index 2. If there is none, the index is the number of markers, as
// for 10, 11 with the same head.
TEST(SentenceChars, BlankHeadAndTheFirstMarkerBeyondIt) {
  struct Case {
    const char *name;
    std::string text;
    std::vector<TAMR_U32> markers;  // current positions, marker 0 the base
    TAMR_U16 head;
    TAMR_U32 allBlank;
    TAMR_U16 index;
  } cases[] = {
      {"empty", "", {0}, 0, 1, 0},
      {"no blanks", "Hi", {10, 10}, 0, 0, 0},
      {"blanks then text", "  Hi", {10, 11, 12, 13}, 2, 0, 2},
      {"all blank", " \t\n", {10, 13}, 3, 1, 1},
      {"none beyond", "  Hi", {10, 11}, 2, 0, 2},
      {"byte-order mark is blank", std::string(kBom) + " Hi", {0}, 4, 0, 1},
      {"no-break space is blank", "\xc2\xa0Hi", {0}, 2, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TextView t(c.text);
    MarkerView m(c.markers);
    // No row expects 99, so a result that was not written is noticed.
    TAMR_U16 head = 99, index = 99;
    TAMR_U32 allBlank = 99;
    ASSERT_EQ(tts_kx_chars_ScanBlankHead(&t.view, &head, &m.view, &index, &allBlank, 0), 0u);
    EXPECT_EQ(head, c.head);
    EXPECT_EQ(allBlank, c.allBlank);
    EXPECT_EQ(index, c.index);
  }
  // Mode 1 leaves the index alone, mode 2 takes the head as given.
  TextView t("   ab");
  MarkerView m({0, 1, 2, 4});
  TAMR_U16 head = 0, index = 77;
  TAMR_U32 allBlank = 0;
  ASSERT_EQ(tts_kx_chars_ScanBlankHead(&t.view, &head, &m.view, &index, &allBlank, 1), 0u);
  EXPECT_EQ(head, 3);
  EXPECT_EQ(index, 77);
  // The text has three leading blanks, but mode 2 keeps the 1 it is given and searches from there,
  // finding the marker at position 1.
  head = 1;
  ASSERT_EQ(tts_kx_chars_ScanBlankHead(&t.view, &head, &m.view, &index, &allBlank, 2), 0u);
  EXPECT_EQ(head, 1);
  EXPECT_EQ(index, 1);
  // Missing pieces are refused.
  EXPECT_EQ(tts_kx_chars_ScanBlankHead(nullptr, &head, nullptr, nullptr, &allBlank, 0), KX_SENTPAR_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_chars_ScanBlankHead(&t.view, nullptr, nullptr, nullptr, &allBlank, 0), KX_SENTPAR_ERR_INVALID_ARG);
  EXPECT_EQ(tts_kx_chars_ScanBlankHead(&t.view, &head, nullptr, nullptr, nullptr, 0), KX_SENTPAR_ERR_INVALID_ARG);
  // An index is asked for without a marker block to search, which is refused even though text,
  // head and allBlank are all there.
  EXPECT_EQ(tts_kx_chars_ScanBlankHead(&t.view, &head, nullptr, &index, &allBlank, 0), KX_SENTPAR_ERR_INVALID_ARG);
}

TEST(SentenceChars, ForwardScansStopAtTheLength) {
  // Byte offsets: blank at 2, the accented word from 3 to 7, blanks at 8 and 9, "x" at 10, line
  // feed at 11, "y" at 12, so the size is 13.
  const std::string text = "ab \xc3\xa9t\xc3\xa9  x\ny";
  struct Case {
    const char *name;
    // The position goes in and comes out through the pointer, and the last argument is the length
    // to stop at. From 8 with length 9 the result is 9, although byte 9 is a blank as well.
    void (*scan)(const char *, TAMR_U32 *, TAMR_U32);
    TAMR_U32 from, length, to;
  } cases[] = {
      {"non-blanks to the blank", tts_kx_chars_ScanNonBlanks, 0, (TAMR_U32)text.size(), 2},
      {"over a multi-byte word", tts_kx_chars_ScanNonBlanks, 3, (TAMR_U32)text.size(), 8},
      {"blanks", tts_kx_chars_ScanBlanks, 8, (TAMR_U32)text.size(), 10},
      {"blanks cut by the length", tts_kx_chars_ScanBlanks, 8, 9, 9},
      {"line end", tts_kx_chars_ScanForLineEnd, 0, (TAMR_U32)text.size(), 11},
      {"line feed at the position", tts_kx_chars_ScanForLineEnd, 11, (TAMR_U32)text.size(), 11},
      {"no line feed before the length", tts_kx_chars_ScanForLineEnd, 0, 11, 11},
      {"at the length", tts_kx_chars_ScanNonBlanks, 5, 5, 5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TAMR_U32 pos = c.from;
    c.scan(text.c_str(), &pos, c.length);
    EXPECT_EQ(pos, c.to);
  }
  // A byte that announces no length still moves the scan on.
  const std::string bad = "\xff\xc0z ";
  TAMR_U32 pos = 0;
  tts_kx_chars_ScanNonBlanks(bad.c_str(), &pos, (TAMR_U32)bad.size());
  EXPECT_EQ(pos, 3u);
  // A lead byte cut by the length counts only what is there.
  EXPECT_EQ(tts_kx_chars_CharLength("\xe2\x82\xac", 0, 2), 2u);
}

TEST(SentenceChars, BackScans) {
  struct Case {
    const char *name;
    std::string text;
    int which;  // 0 over blanks, 1 to a blank, 2 back two characters
    // A result of 0 is ambiguous: it comes back when the scan runs out of text as well as when it
    // reaches a character at offset 0. On multi-byte text the result is the lead byte, so "x", a
    // two-byte letter and two blanks give 1 and not 2.
    TAMR_U32 from, to;
  } cases[] = {
      {"blanks only give 0", "    ", 0, 3, 0},
      {"over blanks to the word", "ab   ", 0, 4, 1},
      {"on a non-blank stays", "ab c", 0, 1, 1},
      {"over blanks onto a multi-byte character", "x\xc3\xa9  ", 0, 4, 1},
      {"to the blank before", "ab cd", 1, 4, 2},
      {"no blank gives 0", "abcd", 1, 3, 0},
      {"two characters back", "a\xc3\xa9\xe2\x82\xac", 2, 6, 1},
      {"stops at 0", "ab", 2, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TAMR_U32 pos = c.from;
    const TAMR_U32 length = (TAMR_U32)c.text.size();
    if (c.which == 0) tts_kx_chars_BackScanBlanks(c.text.c_str(), &pos, length);
    if (c.which == 1) tts_kx_chars_BackScanToBlank(c.text.c_str(), &pos, length);
    // The last argument is a number of characters here, not the text length. From 6, two steps go
    // over the three-byte character to 3 and over the two-byte one to 1.
    if (c.which == 2) tts_kx_chars_BackScanNChars(c.text.c_str(), &pos, 2);
    EXPECT_EQ(pos, c.to);
  }
  TAMR_U32 pos = 5;
  // Without a text the position stays as it was.
  tts_kx_chars_BackScanBlanks(nullptr, &pos, 10);
  EXPECT_EQ(pos, 5u);
}

TEST(SentenceChars, AbbreviationStart) {
  const unsigned char *list = reinterpret_cast<const unsigned char *>(kScanBack.data());
  const TAMR_U16 count = (TAMR_U16)kScanBack.size();
  struct Case {
    const char *name;
    std::string text;
    bool chinese;
    // Both are byte offsets: the full stop where the scan begins and the first byte of the
    // abbreviation. In "see Dr." the blank at 3 ends the scan from 6, so the start is 4. A listed
    // character right at the beginning of the scan leaves the position alone, as "ab(" shows.
    TAMR_U32 dot, start;
  } cases[] = {
      {"after the blank", "see Dr.", false, 6, 4},
      {"after a listed parenthesis", "(Dr.", false, 3, 1},
      {"after a listed character inside the text", "x (Dr.", false, 5, 3},
      {"at the text start", "Dr.", false, 2, 0},
      {"a blank at offset 0", " e.g.", false, 4, 1},
      {"a listed character at offset 0", "\"e.g.", false, 4, 1},
      {"over earlier full stops", "a e.g.", false, 5, 2},
      {"a listed character at the start position ends the scan", "ab(", false, 2, 2},
      {"Chinese letters stop the second form", "\xe4\xb8\xad" "Dr.", true, 5, 3},
      {"Chinese letters do not stop the first", "\xe4\xb8\xad" "Dr.", false, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TAMR_U32 pos = c.dot;
    const TAMR_U32 length = (TAMR_U32)c.text.size();
    // Both forms take the same arguments. They part on Chinese letters: for the same text the
    // second form stops behind the three-byte letter at 3, the first runs on to 0.
    if (c.chinese)
      tts_kx_chars_BackScan2NonBlanksNonChinese(c.text.c_str(), &pos, length, list, count);
    else
      tts_kx_chars_BackScanNonBlanks(c.text.c_str(), &pos, length, list, count);
    EXPECT_EQ(pos, c.start);
  }
}

TEST(SentenceChars, PhraseBoundary) {
  const std::string commaEtc = ",;\xe3\x80\x81";  // ',' ';' and the ideographic comma
  const unsigned char *list = reinterpret_cast<const unsigned char *>(commaEtc.data());
  // Counted in bytes, 1 + 1 + 3 = 5, so the scan has to match the ideographic comma as a whole
  // character.
  const TAMR_U16 count = (TAMR_U16)commaEtc.size();
  struct Case {
    const char *name;
    std::string text;
    // startPosition is the position that belongs to the byte at startOffset, and position and
    // result count on the same scale. For offset 6 and position 200, 212 means byte 18; the comma
    // at byte 9 gives byte 10, so 204. The comma at byte 2 lies before the start and plays no
    // part.
    TAMR_U32 startOffset, startPosition, position, result;
  } cases[] = {
      // The comma wins over the closer blank.
      {"just after the comma", "one, two three", 0, 100, 112, 104},
      {"the blank without a listed character", "one two three", 0, 100, 110, 108},
      {"a listed multi-byte character", "one\xe3\x80\x81two three", 0, 100, 112, 106},
      {"relative to the start offset", "xx,yy one, two three", 6, 200, 212, 204},
      {"nothing before a lone word", "onetwothree", 0, 100, 108, 108},
      {"a position not beyond the start", "one, two", 0, 100, 100, 100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TAMR_U32 pos = c.position;
    tts_kx_eos_BackScanPhraseBoundary(list, count, c.text.c_str(), c.startOffset, c.startPosition, &pos,
                                      (TAMR_U32)c.text.size());
    EXPECT_EQ(pos, c.result);
  }
  // The relative scan reports the character's start.
  TAMR_U32 pos = 11;
  tts_kx_chars_BackScanPhraseBoundary(list, count, "one, two three", &pos, 14);
  // The comma itself is at 3. The positional form above gives 104 for the same text, one byte
  // further, because it reports the place behind the character.
  EXPECT_EQ(pos, 3u);
}
