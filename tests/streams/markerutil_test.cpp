// Marker utilities of the preprocessing parsers: readout defaults, last of
// a type, empty lists, traces, SYNC filtering, editor predicates, position
// mapping and injection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/datac.h"
#include "platform/extdata.h"
#include "streams/markerutil.h"
#include "test_heap.h"
#include "test_log.h"
#include "test_rsrc.h"

namespace {

// Runs the marker functions on a container holding a marker block, a string pool and a text block,
// or on plain marker arrays. A typical test writes a marker list into the block, calls a utility,
// then compares the return code, the block read back or the log lines. The block editor works on
// the same block that the tests overwrite directly and keeps its own cursor, so an injection that
// must search from the front is preceded by a move to index 0. String arguments are mostly byte
// offsets into the pool, which is why pool contents are spelled out with their zero bytes.
constexpr TAMR_U16 kBlock = 1011;
constexpr TAMR_U16 kPool = 1012;

IntMarkerT Mk(TAMR_U32 type, TAMR_U32 refPos = 0, TAMR_U32 refLen = 0, TAMR_U32 curPos = 0, TAMR_U32 curLen = 0,
              uint64_t arg = 0, TAMR_U32 internal = 0) {
  // Value initialisation clears the fields that are not parameters, such as ext, offsets and
  // offsetCount, so a marker has no extension or offset list unless a test adds one.
  IntMarkerT m{};
  m.type = type;
  m.refPos = refPos;
  m.refLen = refLen;
  m.curPos = curPos;
  m.curLen = curLen;
  m.arg.number = arg;
  m.internal = internal;
  return m;
}

// A container with a marker block and a string pool over a test heap.
struct Blocks {
  // Declaration order matters: res is built on heap, so heap must come first. Members are
  // destroyed in reverse, after the destructor body has closed the editor and the container that
  // use them.
  kxtest::TestHeap heap;
  kxtest::TestLog log{5};
  kxtest::TestResource res{heap};
  datac *c = nullptr;
  bed *editor = nullptr;

  Blocks() {
    EXPECT_EQ(res.Open(), 0u);
    EXPECT_EQ(res.OpenLog(&log), 0u);
    EXPECT_EQ(tts_kx_datac_ObjOpen(res.Handle(), &c, 213), 0u);
    EXPECT_EQ(tts_kx_datac_RegisterBlock(c, kBlock, sizeof(IntMarkerT), 8), 0u);
    EXPECT_EQ(tts_kx_datac_RegisterBlock(c, kPool, 1, 16), 0u);
    EXPECT_EQ(tts_kx_datac_RegisterBlock(c, 1010, 1, 16), 0u);
  }
  // The editor was opened over the container, so it is closed first. It is still null in tests
  // that never called Editor().
  ~Blocks() {
    if (editor) tts_kx_bed_ObjClose(editor);
    tts_kx_datac_ObjClose(c);
  }
  // The pointer goes into the container's own block. Callers fetch a fresh view for each access
  // instead of keeping one across calls that may grow the block.
  DatacBlockView *View(TAMR_U16 id, TAMR_U16 min = 1) {
    DatacBlockView *v = nullptr;
    EXPECT_EQ(tts_kx_datac_RequestBlock(c, id, min, &v), 0u);
    return v;
  }
  // Replaces the whole list. Requesting size + 1 elements keeps the request above zero for an
  // empty list, and the copy is skipped then because data() of an empty vector may be null. The
  // structs are copied byte by byte, so pointers inside them still refer to the test's own
  // variables.
  void SetMarkers(const std::vector<IntMarkerT> &ms) {
    DatacBlockView *v = View(kBlock, (TAMR_U16)(ms.size() + 1));
    if (!ms.empty()) std::memcpy(v->pBuffer, ms.data(), ms.size() * sizeof(IntMarkerT));
    v->u16Length = (TAMR_U16)ms.size();
  }
  // Returns a copy, so a result taken before an injection does not show the later change.
  std::vector<IntMarkerT> Markers() {
    DatacBlockView *v = View(kBlock);
    const IntMarkerT *m = static_cast<const IntMarkerT *>(v->pBuffer);
    return std::vector<IntMarkerT>(m, m + v->u16Length);
  }
  // The length counts just the given bytes. No terminator is added, so a string that must end
  // inside the pool has to bring its own zero byte.
  DatacBlockView *SetBytes(TAMR_U16 id, const std::string &bytes) {
    DatacBlockView *v = View(id, (TAMR_U16)(bytes.size() + 1));
    std::memcpy(v->pBuffer, bytes.data(), bytes.size());
    v->u16Length = (TAMR_U16)bytes.size();
    return v;
  }
  // Opened on first use and then shared for the rest of the test. SetMarkers does not go through
  // it, so its cursor is not reset when the list is replaced.
  bed *Editor() {
    if (!editor) {
      EXPECT_EQ(tts_kx_bed_ObjOpen(res.Handle(), c, kBlock, &editor, 213), 0u);
    }
    return editor;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto &t : log.Texts()) out.push_back(t.text);
    return out;
  }
};

std::vector<TAMR_U32> Types(const std::vector<IntMarkerT> &ms) {
  std::vector<TAMR_U32> t;
  for (const auto &m : ms) t.push_back(m.type);
  return t;
}

}  // namespace

TEST(MarkerUtil, ReadoutControlDefaults) {
  Blocks b;
  // "x\0normal\0norm\0" : offsets 0, 2, 9
  DatacBlockView *pool = b.SetBytes(kPool, std::string("x\0normal\0norm\0", 14));
  // What arg means depends on the type: a plain number for type of input and spell pause, a pool
  // offset for SET_TN and SET_LANG. Offset 2 is "normal" and gives 1, while offset 9 is "norm" and
  // gives 0, so a prefix is not enough. Without a pool a string argument is never a default.
  struct Case {
    TAMR_U32 type, arg;
    bool withPool;
    int expected;
  } cases[] = {
      {MARKER_SET_TYPE_OF_INPUT, 15, false, 1}, {MARKER_SET_TYPE_OF_INPUT, 16, false, 0},
      {MARKER_SET_TN, 2, true, 1},              {MARKER_SET_LANG, 2, true, 1},
      {MARKER_SET_LANG, 9, true, 0},            {MARKER_SET_LANG, 0, true, 0},
      {MARKER_SET_TN, 2, false, 0},             {MARKER_SET_TN, KX_MARKER_NO_STRING, true, 0},
      {MARKER_SET_TN, 10, true, 0},             // "orm" runs to the pool's end
      {MARKER_SET_SPELL_PAUSE, 250, false, 1},  {MARKER_SET_SPELL_PAUSE, 200, false, 0},
      {MARKER_SET_RATE_100, 15, false, 0},
  };
  // The last argument, 250, is the spell pause to compare with in each row, so 250 gives 1 and 200
  // gives 0.
  for (const Case &c : cases)
    EXPECT_EQ(tts_kx_marker_IsReadoutControlDefaultArg(c.type, c.arg, c.withPool ? pool : nullptr, 250), c.expected)
        << c.type << " " << c.arg;
}

TEST(MarkerUtil, ArgumentOfTheLastOfAType) {
  // For type of input a list that ends in 43 gives 15, whatever came before: {43, 43, 60, 43}
  // gives 15, not 60. Otherwise the last value wins, as in {43, 16}, which gives 16.
  struct Case {
    TAMR_U32 type;
    std::vector<uint64_t> args;
    uint64_t expected;
  } cases[] = {
      {MARKER_SET_TYPE_OF_INPUT, {15, 43, 43}, 15}, {MARKER_SET_TYPE_OF_INPUT, {15, 43}, 15},
      {MARKER_SET_TYPE_OF_INPUT, {43}, 15},         {MARKER_SET_TYPE_OF_INPUT, {16, 60}, 60},
      {MARKER_SET_TYPE_OF_INPUT, {43, 16}, 16},     {MARKER_SET_TYPE_OF_INPUT, {43, 43, 60, 43}, 15},
      {MARKER_SET_RATE_100, {100, 150, 80}, 80},    {MARKER_SET_RATE_100, {100}, 100},
      // The upper half of the first argument is kept for type of input.
      {MARKER_SET_TYPE_OF_INPUT, {0x500000000ull | 16, 60}, 0x500000000ull | 60},
  };
  for (const Case &c : cases) {
    std::vector<IntMarkerT> ms;
    for (uint64_t a : c.args) {
      ms.push_back(Mk(c.type, 0, 0, 0, 0, a));
      ms.push_back(Mk(MARKER_WORD, 0, 0, 0, 0, 77));  // other types do not count
    }
    // The type is not passed in; it is taken from the marker at the start index, here 0. The
    // interleaved words carry 77, which would show up in the result if they were counted.
    EXPECT_EQ(tts_kx_marker_GetArgOfLastOfType(ms.data(), 0, (TAMR_U32)ms.size(), 0), c.expected)
        << c.type << " first " << c.args[0];
  }
  std::vector<IntMarkerT> ms = {Mk(MARKER_SET_RATE_100, 0, 0, 0, 0, 1), Mk(MARKER_SET_RATE_100, 0, 0, 0, 0, 2),
                                Mk(MARKER_WORD), Mk(MARKER_SET_RATE_100, 0, 0, 0, 0, 3)};
  // The third argument is an end index, not a number of steps: from 1 to 3 the walk sees elements
  // 1 and 2 and returns 2, leaving out the 3 at index 3.
  EXPECT_EQ(tts_kx_marker_GetArgOfLastOfType(ms.data(), 1, 3, 1), 2u);  // count bounds the walk
  EXPECT_EQ(Types(ms), (std::vector<TAMR_U32>{18, 18, 1, 18}));
  // With the last argument 1, later markers of the type become MARKER_REF while the one at the
  // start index keeps its type. The call before this changed nothing because its range held one
  // marker of the type, the start itself.
  EXPECT_EQ(tts_kx_marker_GetArgOfLastOfType(ms.data(), 0, 4, 1), 3u);
  EXPECT_EQ(Types(ms), (std::vector<TAMR_U32>{18, MARKER_REF, 1, MARKER_REF}));
  // A start index at the end of the list and a null list both give 0.
  EXPECT_EQ(tts_kx_marker_GetArgOfLastOfType(ms.data(), 4, 4, 0), 0u);
  EXPECT_EQ(tts_kx_marker_GetArgOfLastOfType(nullptr, 0, 4, 0), 0u);
}

TEST(MarkerUtil, EmptyMarkerLists) {
  Blocks b;
  DatacBlockView *pool = b.SetBytes(kPool, std::string("normal\0ger\0", 11));
  const IntMarkerT sync = Mk(MARKER_SYNC);
  // Pool offset 0 is "normal", a default, and offset 7 in the next marker is "ger", which is not.
  // A list with langGer therefore counts as empty only if that marker is skipped as a repeat.
  const IntMarkerT tnNormal = Mk(MARKER_SET_TN, 5, 3, 0, 0, 0);
  const IntMarkerT langGer = Mk(MARKER_SET_LANG, 9, 4, 0, 0, 7);
  std::vector<IntMarkerT> onlyDefaults = {sync, sync, tnNormal, Mk(MARKER_SET_SPELL_PAUSE, 0, 0, 0, 0, 300),
                                          Mk(MARKER_SET_TYPE_OF_INPUT, 0, 0, 0, 0, 15), Mk(MARKER_REF)};
  // Each entry here is neutral: the SYNCs, the MARKER_REF, "normal", a spell pause equal to the
  // 300 passed in, and type of input 15. One MARKER_WORD in the next list is enough to turn the
  // result to 0.
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, onlyDefaults.data(), 6, nullptr, 0, 0), 1);
  std::vector<IntMarkerT> word = {sync, tnNormal, Mk(MARKER_WORD)};
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, word.data(), 3, nullptr, 0, 0), 0);
  // Element 0 is never examined; internal markers change nothing.
  std::vector<IntMarkerT> internal = {Mk(MARKER_WORD), Mk(MARKER_SET_RATE_100, 0, 0, 0, 0, 5, 1)};
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, internal.data(), 2, nullptr, 0, 0), 1);

  // An external marker that repeats an internal one of the previous list
  // is skipped; a repeat of an external one is not.
  std::vector<IntMarkerT> cur = {sync, langGer};
  IntMarkerT prevInternal = langGer;
  prevInternal.internal = 1;
  IntMarkerT prevExternal = langGer;
  std::vector<IntMarkerT> prevA = {sync, prevInternal};
  // The same span and argument appear twice, external first. The first match in the previous list
  // decides, so the order of these two entries matters.
  std::vector<IntMarkerT> prevB = {sync, prevExternal, prevInternal};
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, cur.data(), 2, prevA.data(), 2, 0), 1);
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, cur.data(), 2, prevB.data(), 3, 0), 0);
  // With two entries skipped the external one is not seen and the internal one decides.
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, cur.data(), 2, prevB.data(), 3, 2), 1);
  // A different reference span is no repeat.
  IntMarkerT moved = prevInternal;
  moved.refLen = 5;
  std::vector<IntMarkerT> prevC = {sync, moved};
  EXPECT_EQ(tts_kx_marker_CheckForEmptyMarkers(pool, 300, cur.data(), 2, prevC.data(), 2, 0), 0);
}

TEST(MarkerUtil, MarkerNames) {
  EXPECT_STREQ(tts_kx_getMarkerString(MARKER_WORD), "MARKER_WORD");
  EXPECT_STREQ(tts_kx_getMarkerString(41), "MARKER_INT_WORD");
  EXPECT_STREQ(tts_kx_getMarkerString(43), "MARKER_UNDEF");
  EXPECT_STREQ(tts_kx_getMarkerString(MARKER_SYNC), "MARKER_SYNC");
  // The code is built from its parts: 0x80000000, the component number 213 (0xd5) shifted left by
  // 20, and 0x2007, which together give 0x8d502007.
  EXPECT_EQ(tts_kx_marker_loc_GetGeneralError(213, KX_ERR_INVALID_ARG), 0x8d502007u);
}

TEST(MarkerUtil, FilterSyncMarkersKeepsTheLeadingOne) {
  Blocks b;
  // Two SYNC markers stand next to each other at 3 and 4, so a removal that stepped over the
  // following element would leave one behind.
  b.SetMarkers({Mk(MARKER_SYNC, 1), Mk(MARKER_WORD, 2), Mk(MARKER_SYNC, 3), Mk(MARKER_SYNC, 4),
                Mk(MARKER_SENTENCE_BOUNDARY, 5), Mk(MARKER_SYNC, 6)});
  ASSERT_EQ(tts_kx_marker_loc_FilterSyncMarkers(b.View(kBlock)), 0u);
  std::vector<IntMarkerT> ms = b.Markers();
  EXPECT_EQ(Types(ms), (std::vector<TAMR_U32>{MARKER_SYNC, MARKER_WORD, MARKER_SENTENCE_BOUNDARY}));
  EXPECT_EQ(ms[2].refPos, 5u);
  b.SetMarkers({});
  ASSERT_EQ(tts_kx_marker_loc_FilterSyncMarkers(b.View(kBlock)), 0u);
  EXPECT_TRUE(b.Markers().empty());
  // The pool has one-byte elements and is refused as not being a marker block. An empty marker
  // block, just above, is accepted.
  EXPECT_EQ(tts_kx_marker_loc_FilterSyncMarkers(b.View(kPool)), KX_MARKERUTIL_ERR_NULL);
  EXPECT_EQ(tts_kx_marker_loc_FilterSyncMarkers(nullptr), KX_MARKERUTIL_ERR_NULL);
}

TEST(MarkerUtil, EditorPredicatesDriveWalks) {
  Blocks b;
  b.SetMarkers({Mk(MARKER_SYNC), Mk(MARKER_SET_TYPE_OF_INPUT, 0, 0, 0, 0, 15), Mk(MARKER_WORD),
                Mk(MARKER_SET_TYPE_OF_INPUT, 0, 0, 0, 0, 60), Mk(MARKER_SENTENCE_BOUNDARY)});
  bed *e = b.Editor();
  TAMR_U16 index = 0;
  // Type lists end with 0. Their order does not matter: the walk goes through the block, so the
  // word at index 2 is found before the sentence boundary at 4, though the list names the boundary
  // first.
  TAMR_U32 types[] = {MARKER_SENTENCE_BOUNDARY, MARKER_WORD, 0};
  ASSERT_EQ(tts_kx_bed_FindForward(e, tts_kx_bed_marker_IsOfType, types, &index), 0u);
  EXPECT_EQ(index, 2);
  TAMR_U32 regions[] = {16, 60, 0};
  ASSERT_EQ(tts_kx_bed_FindForward(e, tts_kx_bed_marker_IsToiOfType, regions, &index), 0u);
  EXPECT_EQ(index, 3);
  // Index 1 has region 15, which is not in the list. The SYNC at index 0 is passed over because
  // the predicate accepts just type of input markers, listed or not.
  ASSERT_EQ(tts_kx_bed_FindForward(e, tts_kx_bed_marker_IsToiNotOfType, regions, &index), 0u);
  EXPECT_EQ(index, 1);
  // IsAt counts down in the caller's variable: elements 0 to 2 take it from 3 to 0, and element 3
  // matches at 0. The counter is used up by the walk and must be set again before another one.
  TAMR_U16 counter = 3;
  ASSERT_EQ(tts_kx_bed_FindForward(e, tts_kx_bed_marker_IsAt, &counter, &index), 0u);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(counter, 0);

  const IntMarkerT word = Mk(MARKER_WORD);
  EXPECT_EQ(tts_kx_bed_marker_IsOfType(nullptr, &word, sizeof word), 0);
  EXPECT_EQ(tts_kx_bed_marker_IsOfType(types, nullptr, sizeof word), 0);
  EXPECT_EQ(tts_kx_bed_marker_IsOfType(types, &word, 1), 0);  // not a marker block
  EXPECT_EQ(tts_kx_bed_marker_IsToiNotOfType(regions, &word, sizeof word), 0);
  EXPECT_EQ(tts_kx_bed_marker_IsAt(nullptr, &word, sizeof word), 0);
}

TEST(MarkerUtil, MapsCurrentPositionsBackToTheInput) {
  Blocks b;
  bed *e = b.Editor();
  TAMR_U32 ref = 0;
  EXPECT_EQ(tts_kx_bed_marker_MapPosCur(e, 7, &ref), 0u);  // no markers
  EXPECT_EQ(ref, 7u);
  // An external marker mapping input 10..20 to current 10..14, an internal
  // one that must not anchor, and one that anchors only up to 40.
  b.SetMarkers({Mk(MARKER_WORD, 10, 10, 10, 4), Mk(MARKER_WORD, 50, 50, 20, 2, 0, 1),
                Mk(MARKER_WORD, 30, 30, 25, 10)});
  struct Case {
    TAMR_U32 cur, ref;
  } cases[] = {{5, 5}, {10, 10}, {12, 12}, {14, 20}, {30, 36}, {34, 40}, {35, 60}, {100, 125}};
  // Positions are carried on from the end of an anchoring marker. For 30 the first marker, ending
  // at current 14 and input 20, gives 20 + (30 - 14) = 36. From 35 on the third marker has ended
  // too, so 100 gives 60 + (100 - 35) = 125. Before the first end, 5 and 12 map to themselves.
  for (const Case &c : cases) {
    ASSERT_EQ(tts_kx_bed_marker_MapPosCur(e, c.cur, &ref), 0u);
    EXPECT_EQ(ref, c.ref) << c.cur;
  }
  // A shorter reference end does not replace the anchor.
  b.SetMarkers({Mk(MARKER_WORD, 0, 20, 0, 10), Mk(MARKER_WORD, 5, 5, 12, 0)});
  // The first marker gives 20 + (15 - 10) = 25. The second ends later in the current text but at
  // input 10, and would take the result back to 13.
  ASSERT_EQ(tts_kx_bed_marker_MapPosCur(e, 15, &ref), 0u);
  EXPECT_EQ(ref, 25u);
  EXPECT_EQ(tts_kx_bed_marker_MapPosCur(nullptr, 1, &ref), KX_MARKERUTIL_ERR_NULL);
  EXPECT_EQ(tts_kx_bed_marker_MapPosCur(e, 1, nullptr), KX_MARKERUTIL_ERR_NULL);
}

TEST(MarkerUtil, InjectsInCurrentPositionOrder) {
  Blocks b;
  b.SetMarkers({Mk(MARKER_WORD, 3, 0, 3, 0), Mk(MARKER_WORD, 5, 0, 5, 0), Mk(MARKER_WORD, 5, 0, 5, 2),
                Mk(MARKER_WORD, 8, 0, 8, 0)});
  bed *e = b.Editor();
  // The lambdas take the marker by value, so a temporary can be passed although the functions want
  // a pointer.
  auto fixed = [e](IntMarkerT m) { return tts_kx_bed_marker_InjectFixedRefMarker(e, &m); };
  auto mapped = [e](IntMarkerT m) { return tts_kx_bed_marker_InjectMarker(e, &m); };
  // Both markers at 5 are at least as long as this one, so it goes in front of them at index 1.
  // The fixed variant keeps the given reference position, 99.
  ASSERT_EQ(fixed(Mk(MARKER_INSERT_PAUSE, 99, 1, 5, 0)), 0u);
  TAMR_U16 cursor = 0;
  ASSERT_EQ(tts_kx_bed_GetiElem(e, &cursor), 0u);
  EXPECT_EQ(cursor, 2);  // after the inserted marker
  std::vector<IntMarkerT> ms = b.Markers();
  ASSERT_EQ(ms.size(), 5u);
  EXPECT_EQ(ms[1].type, MARKER_INSERT_PAUSE);
  EXPECT_EQ(ms[1].refPos, 99u);
  // With length 1 it goes between the two markers at 5; from the cursor on.
  ASSERT_EQ(tts_kx_bed_Goto(e, 0), 0u);
  ASSERT_EQ(fixed(Mk(MARKER_PUT_WORD_STRESS_1, 0, 0, 5, 1)), 0u);
  EXPECT_EQ(b.Markers()[3].type, MARKER_PUT_WORD_STRESS_1);
  // Past every marker: appended.
  ASSERT_EQ(fixed(Mk(MARKER_TERM, 0, 0, 20, 0)), 0u);
  EXPECT_EQ(b.Markers().back().type, MARKER_TERM);

  // InjectMarker takes its reference span from the mapping.
  b.SetMarkers({Mk(MARKER_WORD, 10, 10, 10, 4)});
  ASSERT_EQ(tts_kx_bed_Goto(e, 0), 0u);
  // The marker present ends at current 14 and input 20, so 30 maps to 36 and the end, 34, maps to
  // 40. That gives the length 4 and replaces the zeros passed in.
  ASSERT_EQ(mapped(Mk(MARKER_INSERT_BOOKMARK, 0, 0, 30, 4)), 0u);
  ms = b.Markers();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].refPos, 36u);
  EXPECT_EQ(ms[1].refLen, 4u);
  ASSERT_EQ(tts_kx_bed_Goto(e, 0), 0u);
  // Position 2 lies before the first mapping and stays 2. The marker goes in front of the existing
  // one.
  ASSERT_EQ(mapped(Mk(MARKER_INSERT_BOOKMARK, 0, 0, 2, 0)), 0u);
  EXPECT_EQ(b.Markers()[0].refPos, 2u);
  EXPECT_EQ(b.Markers()[0].refLen, 0u);

  EXPECT_EQ(tts_kx_bed_marker_InjectFixedRefMarker(nullptr, &ms[0]), KX_MARKERUTIL_ERR_NULL);
  EXPECT_EQ(tts_kx_bed_marker_InjectMarker(e, nullptr), KX_MARKERUTIL_ERR_NULL);
}

TEST(MarkerUtil, InjectionFailsCleanlyWhenTheBlockCannotGrow) {
  // Five markers go into a block registered with 2. Their current positions fall from 10 to 6, and
  // the cursor returns to 0 before each, so each goes to the front and pushes the others back.
  // After an error the remaining steps are skipped, but what was opened is still closed, the
  // editor before its container.
  kxtest::FaultSweep(
      [](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::TestResource res(heap);
        TAMR_ERROR e = res.Open();
        datac *c = nullptr;
        bed *ed = nullptr;
        if (e == 0) e = tts_kx_datac_ObjOpen(res.Handle(), &c, 213);
        if (e == 0) e = tts_kx_datac_RegisterBlock(c, kBlock, sizeof(IntMarkerT), 2);
        if (e == 0) e = tts_kx_bed_ObjOpen(res.Handle(), c, kBlock, &ed, 213);
        for (TAMR_U32 i = 0; e == 0 && i < 5; ++i) {
          const IntMarkerT m = Mk(MARKER_WORD, i, 1, 10 - i, 1);
          if (e == 0) e = tts_kx_bed_Goto(ed, 0);
          if (e == 0) e = tts_kx_bed_marker_InjectMarker(ed, &m);
        }
        if (ed) tts_kx_bed_ObjClose(ed);
        if (c) tts_kx_datac_ObjClose(c);
        return e;
      });
}

TEST(MarkerUtil, TraceTextAndMarkerBlocks) {
  Blocks b;
  b.SetBytes(1010, "hello");
  ASSERT_EQ(tts_kx_marker_TraceTxt(211, &modPP, 1, b.res.Record(), b.c, 1010, "after"), 0u);
  b.SetBytes(1010, "");
  ASSERT_EQ(tts_kx_marker_TraceTxt(211, &modPP, 1, b.res.Record(), b.c, 1010, "empty"), 0u);
  b.SetBytes(1010, std::string(1024, 'x'));
  ASSERT_EQ(tts_kx_marker_TraceTxt(211, &modPP, 1, b.res.Record(), b.c, 1010, "long"), 0u);
  ASSERT_EQ(tts_kx_marker_TraceTxt(211, &modPP, 0, b.res.Record(), b.c, 1010, "off"), 0u);
  EXPECT_NE(tts_kx_marker_TraceTxt(211, &modPP, 1, b.res.Record(), b.c, 4242, "none"), 0u);
  // The call with 0 as its third argument succeeds without a line, and the unknown block 4242
  // fails without one. A text of 1024 bytes is already too long to print.
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{"(Txt) (after) (tag=1010) len=5 (UTF8) \"hello\"",
                                                 "(Txt) (empty) (tag=1010) len=0 (EMPTY TXT)",
                                                 "(Txt) (long) (tag=1010) len=1024 (TXT TOO LONG)"}));
  b.SetBytes(1010, "hello");
  // The armed allocation failure comes back as an error of component 211 (0xd3): 0x8d30200a.
  b.heap.FailAt(1);
  EXPECT_EQ(tts_kx_marker_TraceTxt(211, &modPP, 1, b.res.Record(), b.c, 1010, "x"), 0x8d30200au);
  b.log.Clear();

  // offsetCount counts pairs, so a count of 2 needs four numbers, printed as 1,2 and 3,4.
  TAMR_U32 offsets[] = {1, 2, 3, 4};
  IntMarkerT region = Mk(MARKER_SET_TYPE_OF_INPUT, 0, 4, 0, 2, 43, 1);
  region.offsets = offsets;
  region.offsetCount = 2;
  IntMarkerT ext = Mk(MARKER_SET_TYPE_OF_INPUT, 4, 1, 2, 0, 16);
  char sub[] = "alphanumeric";
  ext.ext = sub;
  ext.extValue = 3;
  b.SetMarkers({Mk(MARKER_SYNC), region, ext, Mk(MARKER_MULTIWORD, 5, 2, 3, 0, 1), Mk(43, 1, 1, 1, 1)});
  // With no array given, the markers are read from the block named by the tag.
  ASSERT_EQ(tts_kx_marker_TraceMrk(211, &modPP, 1, b.res.Record(), b.c, kBlock, "blk", 0, nullptr, 0), 0u);
  EXPECT_EQ(b.Lines(),
            (std::vector<std::string>{
                "(Mrk) (blk) (tag=1011)",
                "[0] Markers [type=16384 MARKER_SYNC]  Ref (0,0) Cur(0,0)  Ext=0 ",
                "[1] Markers [INT] [type=    7 UTOI_PHONEME_MARKER]  Ref (0,4) Cur(0,2)  Ext=0 ",
                "[UTOI] Offsets[0] 1,2",
                "[UTOI] Offsets[1] 3,4",
                "[2] Markers [type=    7 UTOI_PHON_PYT]  Ref (4,1) Cur(2,0)  Ext=3 alphanumeric",
                "[3] Markers [type=   32 MARKER_MULTIWORD]  Ref (5,2) Cur(3,0)  Ext=0 1",
                "[4] Markers [type=   43 MARKER_UNDEF]  Ref (1,1) Cur(1,1)  Ext=0 ",
            }));
  b.log.Clear();

  // Given arrays hold string pointers: printed with the flag, never an
  // extension or "[INT] ".
  char lang[] = "ger";
  std::string longArg(1025, 'a');
  IntMarkerT given[3] = {Mk(MARKER_SET_LANG, 1, 2, 3, 4, 0, 1), Mk(MARKER_SET_TN), Mk(MARKER_SET_TYPE_OF_INPUT)};
  given[0].arg.str = lang;
  given[1].arg.str = longArg.data();
  given[2].arg.number = 99;
  given[2].ext = sub;
  // Block 77 is not registered, yet the call succeeds: with an array given, the tag is just
  // printed. The 1025-character argument is replaced by a notice.
  ASSERT_EQ(tts_kx_marker_TraceMrk(211, &modPP, 1, b.res.Record(), b.c, 77, "arr", 1, given, 3), 0u);
  EXPECT_EQ(b.Lines(), (std::vector<std::string>{
                           "(Mrk) (arr) (tag=77)",
                           "[0] Markers [type=   36 MARKER_SET_LANG]  Ref (1,2) Cur(3,4) ger Ext=0 ",
                           "[1] Markers [type=   21 MARKER_SET_TN]  Ref (0,0) Cur(0,0) ARGSTR TOO LONG Ext=0 ",
                           "[2] Markers [type=    7 UTOI_UNDEF]  Ref (0,0) Cur(0,0)  Ext=0 ",
                       }));
  b.log.Clear();
  // With the string flag 0 the argument text is left out, although arg.str is set.
  ASSERT_EQ(tts_kx_marker_TraceMrk(211, &modPP, 1, b.res.Record(), b.c, 77, "arr", 0, given, 1), 0u);
  EXPECT_EQ(b.Lines()[1], "[0] Markers [type=   36 MARKER_SET_LANG]  Ref (1,2) Cur(3,4)  Ext=0 ");
  b.log.Clear();
  ASSERT_EQ(tts_kx_marker_TraceMrk(211, &modPP, 0, b.res.Record(), b.c, kBlock, "off", 0, nullptr, 0), 0u);
  EXPECT_TRUE(b.Lines().empty());
}
