// The region normalisation: the range operations (blank removal, runs of
// equal regions), the per-type rewrites with a scripted word-parser
// implementation, the user-dictionary lookups inside regions, the passes of
// NormalizeRegions over crafted blocks, the region tags of InsertRegions,
// and fault sweeps over both calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/heap.h"
#include "utoi_fixture.h"

namespace {

using utoitest::Rig;

// A rig with a normaliser record over the scripted implementation and
// user dictionaries, as ProcessStart leaves it.
struct NormRig : Rig {
  explicit NormRig(TAMR_U32 logLevel = 4) : Rig(logLevel) {}
  // The base destructor calls Close again after this, which finds the container already null.
  ~NormRig() { Finish(); }
  // The word list freed, then everything else.
  void Finish() {
    // `rsrc` is null until OpenNorm has filled the record, and null again after the reset below,
    // so a second Finish frees nothing. The list must go before Close, while the environment that
    // supplies its heap is open.
    if (o.rsrc != nullptr) tts_kx_heap_Free(o.rsrc->pHeap, o.words.entries);
    o = utoin{};
    Close();
  }
  TAMR_ERROR OpenNorm(const std::string &lang = "zho", bool withScratch = true) {
    TAMR_ERROR e = Open(lang, withScratch);
    if (e != 0) return e;
    // The record keeps a pointer into `langStore`, so the string has to be set first and left
    // unchanged while `o` is in use.
    langStore = lang;
    o = utoin{};
    o.hRsrc = env.Handle();
    o.rsrc = env.Record();
    o.langcode = langStore.c_str();
    o.impl = impl.Table();
    o.hImpl = impl.Handle();
    o.udwl = udwl.Table();
    o.hUdwl = udwl.Handle();
    o.maxLookupLen = 512;
    o.maxDictRetLen = 512;
    o.numOutputTranscriptions = 1;
    o.byteDivisor = 2;
    // The ten entries match the capacity set below. WordListCutBackAfterALongRegion expects the
    // list to return to this size.
    o.words.entries = static_cast<WordAlignEntry *>(tts_kx_heap_Calloc(o.rsrc->pHeap, 10, sizeof(WordAlignEntry)));
    o.words.capacity = 10;
    o.words.unaligned = 1;
    o.words.enabled = 1;
    // The implementation gets the heap that Finish later frees the word list from, so a list it
    // has grown can be released there.
    impl.heap = o.rsrc->pHeap;
    return o.words.entries != nullptr ? 0 : 0x8d50200a;
  }
  // One operation on the region at `index`.
  TAMR_ERROR Op(TAMR_ERROR (*op)(utoin *, bed *, bed *, bed *), TAMR_U32 index) {
    // The marker cursor selects the region to work on. The editors are closed even when the
    // operation fails, so the next call starts with new ones.
    TAMR_ERROR e = OpenEditors((TAMR_S32)index);
    if (e == 0) e = op(&o, text, marks, scratch);
    CloseEditors();
    return e;
  }
  // The same as Op for operations that also need the container.
  TAMR_ERROR OpC(TAMR_ERROR (*op)(utoin *, bed *, bed *, bed *, datac *), TAMR_U32 index) {
    TAMR_ERROR e = OpenEditors((TAMR_S32)index);
    if (e == 0) e = op(&o, text, marks, scratch, container);
    CloseEditors();
    return e;
  }
  // Keeps the "PP" log texts that begin with `prefix`; rfind with position 0 tests the start of
  // the string only.
  std::vector<std::string> Lines(const std::string &prefix) {
    std::vector<std::string> lines;
    for (const auto &t : env.log.Texts())
      if (t.module == "PP" && t.text.rfind(prefix, 0) == 0) lines.push_back(t.text);
    return lines;
  }
  // The pairs lie flat in the marker, pair k at 2k and 2k+1. A marker without an offset array
  // gives an empty list.
  std::vector<std::pair<TAMR_U32, TAMR_U32>> Offsets(TAMR_U32 i) {
    std::vector<std::pair<TAMR_U32, TAMR_U32>> v;
    IntMarkerT *m = Marker(i);
    for (TAMR_U32 k = 0; m->offsets != nullptr && k < m->offsetCount; ++k)
      v.push_back({m->offsets[2 * k], m->offsets[2 * k + 1]});
    return v;
  }
  TAMR_ERROR Normalize(const UtoiMergeRules *rules = nullptr) {
    return tts_kx_utoin_NormalizeRegions(&o, container, rules);
  }

  kxtest::ScriptedWparserImpl impl;
  // Zeroed so that Finish works even if OpenNorm was never reached or failed early.
  utoin o{};
  std::string langStore;
};

using Pairs = std::vector<std::pair<TAMR_U32, TAMR_U32>>;

// ---- Range operations ----

TEST(UtoinRanges, RemoveBlankRegions) {
  struct Case {
    const char *name;
    std::string text, markers;
    // `from` is the marker index where the cursor starts. `limit` is an exclusive end index that
    // the call lowers by the markers it removes.
    TAMR_U32 from, limit;
    std::string expected;
    TAMR_U32 limitAfter;
    Pairs offsets;  // of marker `pairsAt` afterwards
    // Counted after the removal, so it is one lower than in the input when a blank before it has
    // gone.
    TAMR_U32 pairsAt;
  };
  // In the first case SYNC has reference 10 and the blank covers reference 12 to 14. Its two bytes
  // leave the text, the native region's reference grows from 14+2 to 12+4, and it records {2, 2}:
  // 12 - 10 = 2, two bytes removed. The type 5 marker at text position 3, inside the blank, falls
  // back to 2. Types 14, 15, 16 and 44 right after the blank stop the removal altogether; type 43
  // allows it but is not widened.
  const std::vector<Case> cases = {
      {"the blank goes, the next region records it", "AA  BB",
       "16384@10+6>0:6 7i@10+2>0:2=2 7i@12+2>2:2=1 5@3+0>3 7i@14+2>4:2=2", 1, 5,
       "AABB | 16384@10+6>0:6 7i@10+2>0:2=2 5@3+0>2 7i@12+4>2:2=2", 4, {{2, 2}}, 3},
      {"a spelled region right after the first blank keeps every blank", "AA BB",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=14", 1, 4,
       "AA BB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=14", 4, {}, 3},
      {"an orthographic region right after the first blank", "AA BB",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=15", 1, 4,
       "AA BB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=15", 4, {}, 3},
      {"pre-segmented words right after the first blank", "AA BB",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 998i@3+2>3:2=16 7i@3+2>3:2=16", 1, 5,
       "AA BB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 998i@3+2>3:2=16 7i@3+2>3:2=16", 5, {}, 4},
      {"letters-and-digits spelling right after the first blank", "AA BB",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=44", 1, 4,
       "AA BB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=44", 4, {}, 3},
      {"a phoneme region after the blank records nothing", "AA BB",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=43", 1, 4,
       "AABB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@3+2>2:2=43", 3, {}, 2},
      {"no blank before the limit", "AA BB", "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=2", 1, 2,
       "AA BB | 16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=2", 2, {}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    ASSERT_EQ(rig.OpenEditors((TAMR_S32)c.from), 0u);
    // A copy, because the call writes the new limit back through the pointer.
    TAMR_U32 limit = c.limit;
    EXPECT_EQ(utoin_RemoveBlankRegions(rig.env.Record(), rig.marks, &limit, rig.text), 0u);
    EXPECT_EQ(limit, c.limitAfter);
    rig.CloseEditors();
    EXPECT_EQ(rig.State(), c.expected);
    EXPECT_EQ(rig.Offsets(c.pairsAt), c.offsets);
  }
}

TEST(UtoinRanges, CollapseIdenticalRegions) {
  struct Case {
    const char *name;
    std::string markers;
    // Passed as the wide-space lookup flag. With 1, a run of type 43 is left as it is.
    TAMR_U32 wide;
    std::string expected;
  };
  // Merging widens the first region over the run: 0+2, 2+2 and 4+2 become 0+6. An internal region
  // that was merged disappears, an external one stays as type 999. A marker of another type, such
  // as the 5 at position 4, ends the run, so the region behind it is not joined. In the last case
  // the references 0+2 and 3+4 join to 0+7, and the word markers 41 keep the two separate spans.
  const std::vector<Case> cases = {
      {"three external native regions", "16384@0+6>0:6 7@0+2>0:2=2 7@2+2>2:2=2 7@4+2>4:2=2", 0,
       "16384@0+6>0:6 7@0+6>0:6=2 999@2+2>2:2=2 999@4+2>4:2=2"},
      {"internal regions go, another marker ends the run", "16384@0+6>0:6 7i@0+2>0:2=3 7i@2+2>2:2=3 5@4+0>4 7i@4+2>4:2=3",
       0, "16384@0+6>0:6 7i@0+4>0:4=3 5@4+0>4 7i@4+2>4:2=3"},
      {"the last external one at the first's position gives its span",
       "16384@0+6>0:6 7i@0+2>0:2=4 7@1+3>0:4=4", 0, "16384@0+6>0:6 7i@1+3>0:4=4 999@1+3>0:4=4"},
      {"phoneme runs with an extension stay", "16384@0+4>0:4 7i@0+2>0:2=43[x/0] 7i@2+2>2:2=43", 0,
       "16384@0+4>0:4 7i@0+2>0:2=43[x/0] 7i@2+2>2:2=43"},
      {"phoneme runs under wide-space lookup stay", "16384@0+4>0:4 7i@0+2>0:2=43 7i@2+2>2:2=43", 1,
       "16384@0+4>0:4 7i@0+2>0:2=43 7i@2+2>2:2=43"},
      {"pre-segmented words with references give word markers",
       "16384@0+6>0:6 998i@0+2>0:3=16 7i@0+2>0:3=16 7i@3+4>3:3=16 998i@3+4>3:3=16", 0,
       "16384@0+6>0:6 998i@0+2>0:3=16 41i@0+2>0:3 7i@0+7>0:6=16 41i@3+4>3:3 998i@3+4>3:3=16"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    ASSERT_EQ(rig.Fill("abcdef", c.markers), 0u);
    // The cursor starts on the SYNC marker, so the call itself walks on to the first region.
    ASSERT_EQ(rig.OpenEditors(), 0u);
    EXPECT_EQ(utoin_CollapseIdenticalRegions(rig.env.Record(), c.wide, rig.text, rig.marks), 0u);
    rig.CloseEditors();
    EXPECT_EQ(rig.Markers(), c.expected);
  }
  // The offset pairs of the merged regions go to the first.
  NormRig rig;
  // Fill's notation is given no offsets here, so they are set by hand afterwards. Only the first
  // number of each pair is written, and the expected zeros are what growOffsets leaves in the
  // second. The pair of the first region stays in front: {1, 0}, then {7, 0}.
  ASSERT_EQ(rig.OpenNorm(), 0u);
  ASSERT_EQ(rig.Fill("abcd", "16384@0+4>0:4 7i@0+2>0:2=2 7i@2+2>2:2=2"), 0u);
  ASSERT_EQ(growOffsets(rig.env.Record(), rig.Marker(1), 1), 0u);
  ASSERT_EQ(growOffsets(rig.env.Record(), rig.Marker(2), 1), 0u);
  rig.Marker(1)->offsets[0] = 1;
  rig.Marker(2)->offsets[0] = 7;
  ASSERT_EQ(rig.OpenEditors(), 0u);
  EXPECT_EQ(utoin_CollapseIdenticalRegions(rig.env.Record(), 0, rig.text, rig.marks), 0u);
  rig.CloseEditors();
  EXPECT_EQ(rig.Offsets(1), (Pairs{{1, 0}, {7, 0}}));
}

// ---- Native text through the implementation ----

TEST(UtoinNative, WordsGetHexaWordAndPartOfSpeechMarkers) {
  NormRig rig(5);
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // The scripted segmentation turns the region's four bytes into two words.
  rig.impl.segments["ABCD"] = {"AB", "CD"};
  rig.impl.givePos = true;
  // With one value for two words, the second part-of-speech marker is expected without a value,
  // and the log names the word by its zero-based index, 1.
  rig.impl.pos = {7};  // the second word has none
  ASSERT_EQ(rig.Fill("xABCD", "16384@0+5>0:5 7i@1+4>1:4=2"), 0u);
  EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeWord, 1), 0u);
  ASSERT_EQ(rig.impl.normalizeCalls.size(), 1u);
  EXPECT_EQ(rig.impl.normalizeCalls[0].text, "ABCD");
  EXPECT_EQ(rig.impl.normalizeCalls[0].wordMode, 1u);
  // Each 2-byte word gains two delimiters, so the region grows from 4 to 8 bytes and the words
  // start at 1 and 5, while their references stay 1+2 and 3+2. The literal is split because a hex
  // escape would otherwise swallow the A, B, C and D as further digits.
  EXPECT_EQ(rig.Text(), "x\x10" "AB\x11\x10" "CD\x11");
  EXPECT_EQ(rig.Markers(),
            "16384@0+5>0:5 7i@1+4>1:8=2 39i@1+2>1:2='AB' 41i@1+2>1:2 14i@1+2>1=7 39i@3+2>5:2='CD' 41i@3+2>5:2 "
            "14i@3+2>5");
  EXPECT_EQ(rig.Lines("[UTOI] (missing"), std::vector<std::string>{"[UTOI] (missing POS for normalized word 1"});
  // Text mode goes the same way with word mode 0.
  EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeText, 1), 0u);
  EXPECT_EQ(rig.impl.normalizeCalls.back().wordMode, 0u);
}

TEST(UtoinNative, ReferenceSpans) {
  struct Case {
    const char *name;
    std::string text, markers;
    Pairs offsets;  // of the region, relative to SYNC
    // Whether the scripted implementation fills in the word entries. Without them the references
    // have to be worked out from the lengths alone, and `perCharacter` then decides how.
    bool fillWords;
    TAMR_S32 perCharacter;
    std::vector<std::string> words;
    std::string expected;
  };
  // The reference "AB CD" has 5 bytes, the text "ABCD" has 4. With {2, 1} the second word starts
  // at text offset 2, so its reference is 2 + 1 = 3; with {1, 1} the result is the same, as the
  // removed byte also lies before it. Its text position is 4, because the first word takes 2 bytes
  // and two delimiters. Per character, two bytes count as one reference unit, giving 0+1 and 1+1.
  const std::vector<Case> cases = {
      {"a removed blank at the second word shifts it", "ABCD", "16384@0+5>0:5 7i@0+5>0:4=2", {{2, 1}}, true, 0,
       {"AB", "CD"}, "41i@0+2>0:2 41i@3+2>4:2"},
      {"a removed blank inside the first word shifts the second", "ABCD", "16384@0+5>0:5 7i@0+5>0:4=2",
       {{1, 1}}, true, 0, {"AB", "CD"}, "41i@0+2>0:2 41i@3+2>4:2"},
      {"no entries, per character: half the length each", "ABCD", "16384@0+4>0:4 7i@0+4>0:4=2", {}, false, 1,
       {"AB", "CD"}, "41i@0+1>0:2 41i@1+1>4:2"},
      {"no entries, one word: the reference length", "ABCD", "16384@0+4>0:4 7i@0+4>0:4=2", {}, false, 1,
       {"ABCD"}, "41i@0+4>0:4"},
      {"no entries, aligned: no length", "ABCD", "16384@0+4>0:4 7i@0+4>0:4=2", {}, false, 0, {"AB", "CD"},
       "41i@0+0>0:2 41i@0+0>4:2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    rig.impl.segments[c.text] = c.words;
    rig.impl.fillWords = c.fillWords;
    rig.impl.perCharacter = c.perCharacter;
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    if (!c.offsets.empty()) {
      // The array is grown to the wanted number of pairs before any is written. A case without
      // pairs leaves the marker with no array at all.
      ASSERT_EQ(growOffsets(rig.env.Record(), rig.Marker(1), (TAMR_U16)c.offsets.size()), 0u);
      for (size_t k = 0; k < c.offsets.size(); ++k) {
        rig.Marker(1)->offsets[2 * k] = c.offsets[k].first;
        rig.Marker(1)->offsets[2 * k + 1] = c.offsets[k].second;
      }
    }
    EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeWord, 1), 0u);
    // Only word markers are compared; the hexa word markers beside them are covered by the test
    // above.
    std::string words;
    for (const auto &m : kxtest::PpMarkerBlock(rig.container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK))
      if (m.type == MARKER_INT_WORD) words += (words.empty() ? "" : " ") + kxtest::PpMarkersText({m});
    EXPECT_EQ(words, c.expected);
  }
}

TEST(UtoinNative, WordListCutBackAfterALongRegion) {
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // A list grown to 30 entries is beyond 20, so after the region it goes back to the 10 it started
  // with.
  rig.impl.growWordsTo = 30;
  ASSERT_EQ(rig.Fill("ABC", "16384@0+3>0:3 7i@0+3>0:3=2"), 0u);
  EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeWord, 1), 0u);
  EXPECT_EQ(rig.o.words.capacity, 10u);
  rig.impl.growWordsTo = 20;  // not beyond 20: kept
  // The text is filled again because the first call replaced it with delimited words.
  ASSERT_EQ(rig.Fill("ABC", "16384@0+3>0:3 7i@0+3>0:3=2"), 0u);
  EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeWord, 1), 0u);
  EXPECT_EQ(rig.o.words.capacity, 20u);
  // A failing implementation is reported.
  rig.impl.normalizeResult = 0x8d502000;
  EXPECT_EQ(rig.OpC(utoin_NormalizeOrthNativeWord, 1), 0x8d502000u);
}

// ---- Transcoding, spelling, word boundaries ----

TEST(UtoinTranscode, Characters) {
  struct Case {
    const char *name;
    TAMR_U32 type;
    std::string text;
    bool word;
    std::string expected;  // the new text
    std::string words;     // the word markers
  };
  // In "ab\r\ncd" the two line-end bytes become one space, which belongs to the first entry:
  // reference 0+2, text 0:3. The second entry starts at reference 4 but at text 3. U+3000 takes
  // three bytes, so there it starts at reference 5. In the Latin case only E of the answer EX is
  // kept and the character without an answer is dropped, yet the entry still covers all five
  // reference bytes.
  const std::vector<Case> cases = {
      {"CR LF gives one space", 3, "ab\r\ncd", false, "ab cd", "41i@0+2>0:3 41i@4+2>3:2"},
      {"a lone CR and a tab give spaces", 3, "a\rb\tc", false, "a b c", "41i@0+1>0:2 41i@2+1>2:2 41i@4+1>4:1"},
      {"the section sign stays in phoneme regions", 43, "a\xC2\xA7\xC3\xA9z", false, "a\xC2\xA7z", ""},
      {"U+3000 starts a new entry", 3, "ab\xE3\x80\x80" "cd", false, "ab cd", "41i@0+2>0:3 41i@5+2>3:2"},
      {"the Latin slot converts, the first character of its answer", 3, "a\xC3\xA9\xC3\xB1", false,
       "aE", "41i@0+5>0:2"},
      {"word mode: delimiters around", 8, "ab", true, "\x10" "ab\x11", "41i@0+2>0:2"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    // The answer is set in all cases, so the type 43 case shows that the character is dropped
    // there although a conversion exists.
    rig.impl.latin["\xC3\xA9"] = "EX";  // \xC3\xB1 has none
    // The SYNC marker and the region both span the whole text, so the length is worked out in
    // bytes.
    const std::string n = std::to_string(c.text.size());
    ASSERT_EQ(rig.Fill(c.text, "16384@0+" + n + ">0:" + n + " 7i@0+" + n + ">0:" + n + "=" + std::to_string(c.type)),
              0u);
    EXPECT_EQ(rig.Op(c.word ? utoin_TranscodeWord : utoin_TranscodeText, 1), 0u);
    EXPECT_EQ(rig.Text(), c.expected);
    std::string words;
    for (const auto &m : kxtest::PpMarkerBlock(rig.container, WORDPAR_MARKER_BLOCK, WORDPAR_POOL_BLOCK))
      if (m.type == MARKER_INT_WORD) words += (words.empty() ? "" : " ") + kxtest::PpMarkersText({m});
    EXPECT_EQ(words, c.words);
  }
  // A conversion longer than the region does not fit.
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // One byte would become three, so the call ends with an error and the text stays as it was.
  rig.impl.latin["-"] = "\xEF\xBC\x8D";
  ASSERT_EQ(rig.Fill("-", "16384@0+1>0:1 7i@0+1>0:1=3"), 0u);
  EXPECT_EQ(rig.Op(utoin_TranscodeText, 1), 0x8d502009u);
  EXPECT_EQ(rig.Text(), "-");
}

TEST(UtoinTranscode, SpellingAndWordBoundaries) {
  // Type 14 asks for plain spelling, type 44 for letters and digits. The scripted implementation
  // shows which one it was asked for by the brackets it writes.
  for (TAMR_U32 type : {14u, 44u}) {
    SCOPED_TRACE(type);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    ASSERT_EQ(rig.Fill("xab", "16384@0+3>0:3 7i@1+2>1:2=" + std::to_string(type)), 0u);
    EXPECT_EQ(rig.OpC(utoin_SpellRegion, 1), 0u);
    ASSERT_EQ(rig.impl.spellCalls.size(), 1u);
    EXPECT_EQ(rig.impl.spellCalls[0].alphanumeric, type == 44 ? 1u : 0u);
    // The x before the region stays, because spelling replaces only bytes 1 to 3.
    EXPECT_EQ(rig.Text(), type == 44 ? "x{ab}" : "x[ab]");
  }
  // A new rig, so its list of spelling calls is still empty when it is checked at the end.
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  ASSERT_EQ(rig.Fill("a b", "16384@0+3>0:3 7i@1+1>1:1=1 7i@2+1>2:1=3"), 0u);
  EXPECT_EQ(rig.Op(utoin_MarkWordBoundary, 1), 0u);
  // The one blank byte is replaced by an end and a start delimiter. The region's length goes to 2
  // and the next region moves from 2 to 3, while both references keep their values.
  EXPECT_EQ(rig.State(), "a\x11\x10" "b | 16384@0+3>0:3 7i@1+1>1:2=1 7i@2+1>3:1=3");
  // An empty spelled region is left alone.
  ASSERT_EQ(rig.Fill("a", "16384@0+1>0:1 7i@1+0>1=14"), 0u);
  EXPECT_EQ(rig.OpC(utoin_SpellRegion, 1), 0u);
  EXPECT_TRUE(rig.impl.spellCalls.empty());
}

// ---- Lookups ----

TEST(UtoinLookups, WholeRegionsAndLongestPrefixes) {
  {
    SCOPED_TRACE("a digit region longer than the limit is not looked up");
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    // The limit is compared with the byte length: four bytes against 3 means the dictionary is not
    // asked at all. With the limit at 4 the same region is looked up, so the limit is inclusive.
    rig.o.maxLookupLen = 3;
    rig.udwl.Add("1234", 4, "X");
    ASSERT_EQ(rig.Fill("1234", "16384@0+4>0:4 7i@0+4>0:4=4"), 0u);
    EXPECT_EQ(rig.OpC(utoin_LookUpWord, 1), 0u);
    EXPECT_TRUE(rig.udwl.calls.empty());
    rig.o.maxLookupLen = 4;
    EXPECT_EQ(rig.OpC(utoin_LookUpWord, 1), 0u);
    // The replacement shortens the text length to 1, while the reference still covers the four
    // original digits.
    EXPECT_EQ(rig.State(), "X | 16384@0+4>0:4 7i@0+4>0:1=4");
    EXPECT_EQ(rig.udwl.calls.back().variants, 1u);
  }
  {
    SCOPED_TRACE("a phonetic entry retypes the region");
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    // The second argument is the kind of the entry. Kind 1 turns the digit region into type 43;
    // kind 4, used above, leaves the region's type alone.
    rig.udwl.Add("12", 1, "w a n");
    ASSERT_EQ(rig.Fill("12", "16384@0+2>0:2 7i@0+2>0:2=4"), 0u);
    EXPECT_EQ(rig.OpC(utoin_LookUpWord, 1), 0u);
    EXPECT_EQ(rig.State(), "w a n | 16384@0+2>0:2 7i@0+2>0:5=43");
  }
  {
    SCOPED_TRACE("the longest prefix of a native region, with the current language");
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm("zho"), 0u);
    // Both entries match the start of the text. The search begins with all nine bytes and
    // shortens, so the two-character entry is found first and the one-character entry is not used.
    rig.udwl.Add("\xE4\xB8\x80", 4, "\xE5\xA3\xB9");               // one character
    rig.udwl.Add("\xE4\xB8\x80\xE4\xBA\x8C", 4, "\xE5\xA3\xB9\xE8\xB4\xB0");  // two
    const std::string text = "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89";
    ASSERT_EQ(rig.Fill(text, "16384@0+9>0:9 7i@0+9>0:9=2"), 0u);
    EXPECT_EQ(rig.OpC(utoin_LookUpWordsInNativeRegion, 1), 0u);
    EXPECT_EQ(rig.Text(), "\xE5\xA3\xB9\xE8\xB4\xB0\xE4\xB8\x89");
    EXPECT_EQ(rig.Markers(), "16384@0+9>0:9 36@0+0>0='zho' 7i@0+9>0:9=2 998i@0+9>0:9=2");
    EXPECT_EQ(rig.udwl.calls.front().word, text);
    // Variants are switched off in this lookup, unlike the whole-region lookup above, which asks
    // with 1.
    EXPECT_EQ(rig.udwl.calls.front().variants, 0u);
  }
  {
    SCOPED_TRACE("failures inside the range lookup are not reported");
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    // The dictionary's error is swallowed and the call still returns 0.
    rig.udwl.matchResult = 0x8a80200a;
    ASSERT_EQ(rig.Fill("AB", "16384@0+2>0:2 7i@0+2>0:2=2"), 0u);
    EXPECT_EQ(rig.OpC(utoin_LookUpWordsInNativeRegion, 1), 0u);
    ASSERT_EQ(rig.OpenEditors(1), 0u);
    // Set after the editors are open, so the allocation that fails belongs to the lookup. Failed()
    // then proves that the fault was really hit, and the text must be unchanged.
    rig.heap.FailAt(1);
    EXPECT_EQ(utoin_LookUpWordsInNativeRegion(&rig.o, rig.text, rig.marks, rig.scratch, rig.container), 0u);
    EXPECT_TRUE(rig.heap.Failed());
    rig.CloseEditors();
    EXPECT_EQ(rig.Text(), "AB");
  }
}

TEST(UtoinLookups, LatinWordsAndMultiwords) {
  NormRig rig(5);
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // Needed for the "multiword found" line checked at the end.
  rig.o.traceFlag = 1;
  rig.udwl.Add("new york", 4, "NY");
  rig.udwl.Add("big", 4, "\xE5\xA4\xA7");  // a native result splits the region
  // The pair of type 32 markers encloses the multiword, bytes 4 to 12. After the replacement "big"
  // is a 3-byte character and the multiword two letters, so the text has 6 bytes and the closing
  // marker moves from 12 to 6. The references keep their original values.
  ASSERT_EQ(rig.Fill("big new york", "16384@0+12>0:12 7i@0+12>0:12=3 32@4+0>4=1 32@12+0>12"), 0u);
  EXPECT_EQ(rig.OpC(utoin_LookUpWordsInNativeRegion, 1), 0u);
  // "big" becomes a native region of its own; the multiword is replaced
  // inside the rest, with the current language.
  EXPECT_EQ(rig.State(),
            "\xE5\xA4\xA7 NY | 16384@0+12>0:12 36@0+0>0='zho' 7i@0+3>0:3=2 7i@3+9>3:3=3 998i@3+9>3:3=3 "
            "36@4+0>4='zho' 32@4+0>4=1 32@12+0>6");
  std::vector<std::string> words;
  for (const auto &c : rig.udwl.calls) words.push_back(c.word);
  // The words inside the multiword are not asked for one by one.
  EXPECT_EQ(words, (std::vector<std::string>{"big", "new york"}));
  EXPECT_EQ(rig.Lines("[UTOIN] (multiword found").size(), 1u);
}

TEST(UtoinLookups, WideSpaceSegmentsGetTheirBlankBack) {
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // With this flag the region is cut at the removed blanks that its offsets record, and each piece
  // is looked up separately.
  rig.o.wideSpaceLookup = 1;
  rig.udwl.Add("AB", 4, "\xE5\xA4\xA7");
  // "AB CD" with the blank removed: one native region over "ABCD".
  ASSERT_EQ(rig.Fill("ABCD", "16384@0+5>0:4 7i@0+5>0:4=2"), 0u);
  ASSERT_EQ(growOffsets(rig.env.Record(), rig.Marker(1), 1), 0u);
  // The pair says that one byte was removed at position 2, between AB and CD.
  rig.Marker(1)->offsets[0] = 2;
  rig.Marker(1)->offsets[1] = 1;
  EXPECT_EQ(rig.OpC(utoin_LookUpWordsInNativeRegion, 1), 0u);
  std::vector<std::string> words;
  for (const auto &c : rig.udwl.calls) words.push_back(c.word);
  // AB is found at once. CD is not, so its prefix C is tried, and then the remaining D. No lookup
  // crosses the place of the blank.
  EXPECT_EQ(words, (std::vector<std::string>{"AB", "CD", "C", "D"}));  // each segment alone
  // The space and an external blank region come back after the entry.
  EXPECT_EQ(rig.State(),
            "\xE5\xA4\xA7 CD | 16384@0+5>0:5 36@0+0>0='zho' 7i@0+5>0:6=2 998i@0+5>0:5=2 7@2+0>3:1=1");
}

// ---- NormalizeRegions ----

struct PassCase {
  // One whole run of NormalizeRegions: the blocks before it, and text and markers together
  // afterwards.
  const char *name;
  std::string text, markers, expected;  // State() afterwards
};

void RunPasses(const std::vector<PassCase> &cases, const UtoiMergeRules *rules = nullptr) {
  for (const PassCase &c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps scripted calls, log texts and the word list from carrying
    // over.
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    EXPECT_EQ(rig.Normalize(rules), 0u);
    EXPECT_EQ(rig.State(), c.expected);
  }
}

TEST(UtoinNormalizeRegions, LayoutAndRewrites) {
  // In the first case the blank goes, the two native regions join, and each letter becomes a word
  // of three bytes, so the words start at 0, 3, 6 and 9 and the region has 12. C has reference 3
  // because the blank was at 2. A symbol region above 96 bytes loses its marker too, while a
  // punctuation region above 32 bytes stays with length 0. The dots and commas vanish because no
  // Latin answer is scripted for them; after native text their delimiters remain. The bookmark at
  // 2 splits the region into two with 6 bytes of text each.
  RunPasses({
      {"native, blank, native loses the blank", "AB CD",
       "16384@0+5>0:5 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=2",
       "\x10" "A\x11\x10" "B\x11\x10" "C\x11\x10" "D\x11 | 16384@0+5>0:5 7i@0+5>0:12=2 39i@0+1>0:1='A' "
       "41i@0+1>0:1 39i@1+1>3:1='B' 41i@1+1>3:1 39i@3+1>6:1='C' 41i@3+1>6:1 39i@4+1>9:1='D' 41i@4+1>9:1"},
      {"a 97-byte symbol region is removed", std::string(97, '#'),
       "16384@0+97>0:97 7i@0+97>0:97=5", " | 16384@0+97>0:97"},
      {"a 33-byte punctuation region is removed", std::string(33, '.'),
       "16384@0+33>0:33 7i@0+33>0:33=8", " | 16384@0+33>0:33 7i@0+33>0=8"},
      {"a 32-byte punctuation region is transcoded as a word", std::string(32, '.'),
       "16384@0+32>0:32 7i@0+32>0:32=8", "\x10\x11 | 16384@0+32>0:32 7i@0+32>0:2=8"},
      {"punctuation after Latin text: text", "ab,", "16384@0+3>0:3 7i@0+2>0:2=3 7i@2+1>2:1=8",
       "ab | 16384@0+3>0:3 7i@0+2>0:2=3 41i@0+2>0:2 7i@2+1>2=8"},
      {"punctuation after native text: a word", "A,", "16384@0+2>0:2 7i@0+1>0:1=2 7i@1+1>1:1=8",
       "\x10" "A\x11\x10\x11 | 16384@0+2>0:2 7i@0+1>0:3=2 39i@0+1>0:1='A' 41i@0+1>0:1 7i@1+1>3:2=8"},
      {"a bookmark splits a native region", "ABCD", "16384@0+4>0:4 7i@0+4>0:4=2 29@2+0>2",
       "\x10" "A\x11\x10" "B\x11\x10" "C\x11\x10" "D\x11 | 16384@0+4>0:4 7i@0+4>0:6=2 39i@0+1>0:1='A' "
       "41i@0+1>0:1 39i@1+1>3:1='B' 41i@1+1>3:1 29@2+0>6 7i@2+0>6:6=2 39i@2+1>6:1='C' 41i@2+1>6:1 "
       "39i@3+1>9:1='D' 41i@3+1>9:1"},
      {"a bookmark at the region start splits nothing", "AB", "16384@0+2>0:2 29@0+0>0 7i@0+2>0:2=2",
       "\x10" "A\x11\x10" "B\x11 | 16384@0+2>0:2 29@0+0>0 7i@0+2>0:6=2 39i@0+1>0:1='A' 41i@0+1>0:1 "
       "39i@1+1>3:1='B' 41i@1+1>3:1"},
      {"a blank between Latin and digits goes", "ab 12", "16384@0+5>0:5 7i@0+2>0:2=3 7i@2+1>2:1=1 7i@3+2>3:2=4",
       "ab12 | 16384@0+5>0:5 7i@0+2>0:2=3 41i@0+2>0:2 7i@2+3>2:2=4 41i@3+2>2:2"},
      {"a blank between two Latin regions stays", "ab cd", "16384@0+5>0:5 7i@0+2>0:2=3 7i@2+1>2:1=1 7i@3+2>3:2=3",
       "ab\x11\x10" "cd | 16384@0+5>0:5 7i@0+2>0:2=3 41i@0+2>0:2 7i@2+1>2:2=1 7i@3+2>4:2=3 41i@3+2>4:2"},
      {"zero-length native regions go at the end", "ab", "16384@0+2>0:2 7i@0+0>0=2 7i@0+2>0:2=3",
       "ab | 16384@0+2>0:2 7i@0+2>0:2=3 41i@0+2>0:2"},
  });
}

TEST(UtoinNormalizeRegions, SymbolLimits) {
  // 96 bytes of full-width symbols are still normalised, as words.
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // This is the largest size that is still kept. Each symbol becomes a word of its own with two
  // delimiters, hence 3 x 96 = 288 bytes, all from a single call to the implementation.
  ASSERT_EQ(rig.Fill(std::string(96, '#'), "16384@0+96>0:96 7i@0+96>0:96=5"), 0u);
  EXPECT_EQ(rig.Normalize(), 0u);
  EXPECT_EQ(rig.Text().size(), 3u * 96);
  ASSERT_EQ(rig.impl.normalizeCalls.size(), 1u);
  EXPECT_EQ(rig.impl.normalizeCalls[0].wordMode, 1u);
  // After Latin text the same symbols go through as text.
  NormRig after;
  ASSERT_EQ(after.OpenNorm(), 0u);
  // What comes before the symbols decides the word mode: 0 after Latin text, 1 when nothing
  // precedes them.
  ASSERT_EQ(after.Fill("ab#", "16384@0+3>0:3 7i@0+2>0:2=3 7i@2+1>2:1=5"), 0u);
  EXPECT_EQ(after.Normalize(), 0u);
  ASSERT_EQ(after.impl.normalizeCalls.size(), 1u);
  EXPECT_EQ(after.impl.normalizeCalls[0].text, "#");
  EXPECT_EQ(after.impl.normalizeCalls[0].wordMode, 0u);
}

TEST(UtoinNormalizeRegions, MergeRules) {
  const TAMR_U16 left[] = {2}, right[] = {3}, next[] = {8}, blankOr3[] = {1, 3};
  // The values are the anchor type, the new type, the mode, the lengths of the left, right and
  // next lists, and then the three lists. The arrays are borrowed and must outlive the rule.
  const UtoiMergeRule rules[] = {{5, 60, 0, 1, 1, 0, left, right, nullptr}};
  // Only the layout passes: the types after the merge, before the rewrite.
  struct Case {
    const char *name;
    UtoiMergeRule rule;
    std::string markers, expected;
  };
  // With anchor 5, the neighbours 2 on the left and 3 on the right all become 60 and then collapse
  // into one region of three bytes. A blank keeps type 1 and so holds its neighbours apart, unless
  // the new type is 3, which takes it in. An anchor with no matching neighbour is left alone. In
  // the mode 1 case the first region is 5 although the rule names 4, and it still merges; the
  // later 2 and 3 do not, as the rule is applied once.
  const std::vector<Case> cases = {
      {"2, 5, 3 take the new type", rules[0], "16384@0+3>0:3 7i@0+1>0:1=2 7i@1+1>1:1=5 7i@2+1>2:1=3",
       "16384@0+3>0:3 7i@0+3>0:3=60"},
      {"a blank inside keeps its type", {5, 60, 0, 1, 2, 0, left, blankOr3, nullptr},
       "16384@0+3>0:3 7i@0+1>0:1=5 7i@1+1>1:1=1 7i@2+1>2:1=3", "16384@0+3>0:3 7i@0+1>0:1=60 7i@1+1>1:1=1 7i@2+1>2:1=60"},
      {"new type 3 takes the blank too", {5, 3, 0, 1, 2, 0, left, blankOr3, nullptr},
       "16384@0+3>0:3 7i@0+1>0:1=5 7i@1+1>1:1=1 7i@2+1>2:1=3", "16384@0+3>0:3 7i@0+3>0:3=3"},
      {"no range beyond the anchor", rules[0], "16384@0+2>0:2 7i@0+1>0:1=5 7i@1+1>1:1=4",
       "16384@0+2>0:2 7i@0+1>0:1=5 7i@1+1>1:1=4"},
      {"the next list", {5, 60, 0, 0, 0, 1, nullptr, nullptr, next}, "16384@0+2>0:2 7i@0+1>0:1=5 7i@1+1>1:1=8",
       "16384@0+2>0:2 7i@0+2>0:2=60"},
      {"mode 1: once, at the first region", {4, 60, 1, 0, 1, 0, nullptr, right, nullptr},
       "16384@0+4>0:4 7i@0+1>0:1=5 7i@1+1>1:1=3 7i@2+1>2:1=2 7i@3+1>3:1=3",
       "16384@0+4>0:4 7i@0+2>0:2=60 7i@2+1>2:1=2 7i@3+1>3:1=3"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    // No scratch block: the call ends before the rewrite.
    ASSERT_EQ(rig.OpenNorm("zho", false), 0u);
    ASSERT_EQ(rig.Fill("abcd", c.markers), 0u);
    // A list of one rule that points into the case, so nothing is copied.
    const UtoiMergeRules one{1, &c.rule};
    EXPECT_EQ(rig.Normalize(&one), 0u);
    EXPECT_EQ(rig.Markers(), c.expected);
  }
}

TEST(UtoinNormalizeRegions, SingleLatinLetterSpelled) {
  // A region of one letter is retyped from 3 to 14 and enclosed in two type 21 markers. The
  // scripted spelling gives "[x]", which puts the closing marker at 3. A blank behind the letter
  // does not prevent this and is itself turned into a word boundary. A type 40 marker at the
  // letter's start or a further region does prevent it, and the letter is transcoded as ordinary
  // Latin text.
  RunPasses({
      {"a lone letter between spell and normal", "x", "16384@0+1>0:1 7i@0+1>0:1=3",
       "[x] | 16384@0+1>0:1 21i@0+0>0='spell' 7i@0+1>0:3=14 21i@1+0>3='normal'"},
      {"a letter and a blank", "x ", "16384@0+2>0:2 7i@0+1>0:1=3 7i@1+1>1:1=1",
       "[x]\x11\x10 | 16384@0+2>0:2 21i@0+0>0='spell' 7i@0+1>0:3=14 21i@1+0>3='normal' 7i@1+1>3:2=1"},
      {"not after a prompt ending at it", "x", "16384@0+1>0:1 40@0+0>0 7i@0+1>0:1=3",
       "x | 16384@0+1>0:1 40@0+0>0 7i@0+1>0:1=3 41i@0+1>0:1"},
      {"not before a second region", "xy", "16384@0+2>0:2 7i@0+1>0:1=3 7i@1+1>1:1=4",
       "xy | 16384@0+2>0:2 7i@0+1>0:1=3 41i@0+1>0:1 7i@1+1>1:1=4 41i@1+1>1:1"},
  });
}

// ---- InsertRegions ----

TEST(UtoinInsertRegions, Tags) {
  struct Case {
    const char *name;
    std::string text, markers, expected;
  };
  // A phoneme tag puts three bytes before its text and one after it, so the second region starts
  // at 3 + 1 + 1 + 3 = 8. Latin text has a tag of two bytes plus a word delimiter and also starts
  // at 3; native text has two bytes only. The empty phoneme region keeps its tag and has no length
  // left. Text positions move with the inserted bytes, references do not.
  const std::vector<Case> cases = {
      {"two phoneme regions", "ab", "16384@0+2>0:2 7i@0+1>0:1=43 7i@1+1>1:1=43",
       "\x1E/+a\x1F\x1E/+b\x1F | 16384@0+2>0:2 7i@0+1>3:1=43 7i@1+1>8:1=43"},
      {"Latin to native", "aB", "16384@0+2>0:2 7i@0+1>0:1=3 7i@1+1>1:1=2",
       "\x1EL\x10" "a\x11\x1F\x1EPB\x1F | 16384@0+2>0:2 7i@0+1>3:1=3 7i@1+1>8:1=2"},
      {"a language marker moves with its tag", "aB", "16384@0+2>0:2 7i@0+1>0:1=3 36@1+0>1='zho' 7i@1+1>1:1=2",
       "\x1EL\x10" "a\x11\x1F\x1EPB\x1F | 16384@0+2>0:2 7i@0+1>3:1=3 36@1+0>8='zho' 7i@1+1>8:1=2"},
      {"an empty phoneme region", "b", "16384@0+1>0:1 7i@0+1>0:1=43 7i@0+1>0:1=2",
       "\x1E/+\x1F\x1E" "Pb\x1F | 16384@0+1>0:1 7i@0+1>3=43 7i@0+1>6:1=2"},
      {"symbols inside native text get no tag", "A,", "16384@0+2>0:2 7i@0+1>0:1=2 7i@1+1>1:1=7",
       "\x1E" "PA,\x1F | 16384@0+2>0:2 7i@0+1>2:1=2 7i@1+1>3:1=7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    NormRig rig;
    ASSERT_EQ(rig.OpenNorm(), 0u);
    ASSERT_EQ(rig.Fill(c.text, c.markers), 0u);
    // Called without NormalizeRegions before it, so all control bytes in the expected text come
    // from this call.
    EXPECT_EQ(tts_kx_utoin_InsertRegions(&rig.o, rig.container), 0u);
    EXPECT_EQ(rig.State(), c.expected);
  }
}

// ---- Trace, tuning data, failures ----

TEST(UtoinNormalizeRegions, TraceLabelsAndTuningRecords) {
  // Level 3 must give no tuning records at all; level 5 gives both records and the pass labels.
  for (TAMR_U32 level : {3u, 5u}) {
    SCOPED_TRACE(level);
    NormRig rig(level);
    ASSERT_EQ(rig.OpenNorm(), 0u);
    // The pass labels depend on this flag as well, so it is set together with the higher level.
    rig.o.traceFlag = level > 4;
    ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2 7i@0+2>0:2=3"), 0u);
    EXPECT_EQ(rig.Normalize(), 0u);
    std::vector<TAMR_U32> ids;
    for (const auto &t : rig.env.log.Traces()) ids.push_back(t.id);
    if (level == 3) {
      EXPECT_TRUE(ids.empty());
      continue;
    }
    EXPECT_EQ(ids, (std::vector<TAMR_U32>{105, 106}));
    std::vector<std::string> labels;
    // The prefix has 8 characters, so the label starts at index 8 and runs up to ") len=". Lines
    // of the same prefix without that part, such as the one about a missing part of speech, are
    // left out.
    for (const std::string &l : rig.Lines("[UTOI] ("))
      if (l.find(") len=") != std::string::npos) labels.push_back(l.substr(8, l.find(") len=") - 8));
    // The list fixes the order of the passes: blanks go before regions are merged, and equal
    // regions are collapsed both before and after the dictionary lookup. A pass that is added or
    // moved has to be entered here.
    EXPECT_EQ(labels, (std::vector<std::string>{"BEFORE utoin_RemoveNativeBlanks", "BEFORE utoin_MergeRegions",
                                                "BEFORE utoin_CollapseIdenticalRegions", "BEFORE utoin_LookUpWords",
                                                "BEFORE utoin_CollapseIdenticalRegions (second)",
                                                "BEFORE utoin_RemoveBlanksAtRegionBoundary",
                                                "BEFORE utoin_MarkSingleLatinForSpell",
                                                "BEFORE utoin_SplitRegionOnWordSeparatingMarkers",
                                                "BEFORE utoin_Normalize", "END utoin_NormalizeRegions()"}));
  }
}

TEST(UtoinNormalizeRegions, Failures) {
  NormRig rig;
  ASSERT_EQ(rig.OpenNorm(), 0u);
  // A null record and a null container give the same code, in both calls.
  EXPECT_EQ(tts_kx_utoin_NormalizeRegions(nullptr, rig.container, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_utoin_NormalizeRegions(&rig.o, nullptr, nullptr), 0x8d502007u);
  EXPECT_EQ(tts_kx_utoin_InsertRegions(&rig.o, nullptr), 0x8d502007u);
  ASSERT_EQ(rig.Fill("ab", "16384@0+2>0:2 7i@0+2>0:2=3"), 0u);
  // An error from the availability query ends the call with that code, unlike errors met while
  // looking up words inside a region.
  rig.udwl.availableResult = 0x8a802000;
  EXPECT_EQ(rig.Normalize(), 0x8a802000u);
  // Reset, or the next call would stop here again and not reach the Latin conversion.
  rig.udwl.availableResult = 0;
  rig.impl.latinResult = 0x8d502001;
  ASSERT_EQ(rig.Fill("a\xC3\xA9", "16384@0+3>0:3 7i@0+3>0:3=3"), 0u);
  EXPECT_EQ(rig.Normalize(), 0x8d502001u);
}

TEST(UtoinNormalizeRegions, FaultSweeps) {
  // The text mixes native, Latin, digit and punctuation regions with blanks between them, and ends
  // with an empty phoneme region, so many kinds of rewrite allocate. U+3000 takes bytes 8 to 11, x
  // is byte 11 and the comma byte 12, which makes 13 in all.
  const std::string text = "AB cd 12\xE3\x80\x80x,";
  const std::string markers =
      "16384@0+13>0:13 7i@0+2>0:2=2 7i@2+1>2:1=1 7i@3+2>3:2=3 7i@5+1>5:1=1 7i@6+2>6:2=4 7i@8+4>8:4=3 "
      "7i@12+1>12:1=8 7i@13+0>13=43";
  for (bool insert : {false, true}) {
    SCOPED_TRACE(insert ? "InsertRegions" : "NormalizeRegions");
    long runs = 0, reported = 0;
    // Run n lets allocation n fail. The sweep ends with the first run that finishes without
    // reaching its fault, as no allocation is left to try by then.
    for (long n = 1; n < 2000; ++n) {
      NormRig rig;
      ASSERT_EQ(rig.OpenNorm(), 0u);
      ASSERT_EQ(rig.Fill(text, markers), 0u);
      rig.udwl.Add("cd", 4, "\xE5\xA4\xA7");
      rig.impl.givePos = true;
      rig.impl.pos = {3, 4};
      rig.impl.latin["\xE3\x80\x81"] = "Q";
      if (insert) {
        // InsertRegions works on normalised blocks, so this step runs before the fault is armed
        // and its allocations are not counted.
        ASSERT_EQ(rig.Normalize(), 0u);
      }
      rig.heap.FailAt(n);
      const TAMR_ERROR e = insert ? tts_kx_utoin_InsertRegions(&rig.o, rig.container) : rig.Normalize();
      // Read before the fault is switched off, and kept because the checks below depend on it.
      const bool failed = rig.heap.Failed();
      rig.heap.FailAt(0);
      // Lookups inside regions do without what they could not get.
      if (!failed) {
        EXPECT_EQ(e, 0u);
      }
      // A swallowed fault counts as a run but not as reported, so the sweep accepts both outcomes
      // and asks for at least one reported fault at the end.
      reported += failed && e != 0;
      // Everything is released here instead of in the destructor, so that the count of live blocks
      // below shows real leaks.
      rig.Finish();
      EXPECT_EQ(rig.heap.LiveBlocks(), 0u) << "allocation " << n << "\n" << rig.heap.LeakReport();
      runs = n;
      if (!failed) break;
    }
    // More than one run means that at least the first allocation was made to fail.
    EXPECT_GT(runs, 1);
    EXPECT_GT(reported, 0);
  }
}

}  // namespace
