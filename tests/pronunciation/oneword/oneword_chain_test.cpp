// The lookup chain and the sentence call: dictionary multi-word entries,
// word and token lengths, canonical forms, placeholders, points of
// interest, the hand-over to the multi-token step, the position repair
// after a text shift, the per-call settings and fault sweeps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "oneword_fixture.h"
#include "platform/heap.h"

namespace {

using owtest::Component;
using owtest::Describe;
using owtest::Span;

// Each test calls Open first, then runs sentences and compares Words(), which lists records as
// type, byte range and transcription in brackets, such as "4 0-13 [n u]". Type 4 is a dictionary
// result and type 5 the user's span.
struct Chain : ::testing::Test {
  void Open(const std::string &source, const kxtest::FrontEndEnv::Params &params = {}) {
    // The old component is destroyed before the new one is built, so two never live on the same
    // test heap at once.
    component.reset();
    component = std::make_unique<Component>(heap);
    ASSERT_EQ(c().Open(source, params), 0u);
  }
  Component &c() { return *component; }
  std::string Words(const std::string &fields = "") { return Describe(c().env.Words(), fields); }
  // Declared before the component: members are destroyed in reverse order, so the heap is still
  // there when the component goes.
  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
};

// ---- the multi-token step as the chain calls it ----

struct NTokensCall {
  // Start of the first record and end of the last one in the range handed over, as byte positions
  // in the text at the time of the call.
  TAMR_U16 firstFrom, lastTo;
  int uncovered;
};
// Global because the step is installed as a plain function pointer, which cannot carry state of
// its own.
std::vector<NTokensCall> g_calls;
TAMR_S16 g_shift = 0;  // bytes the first call inserts after its word

// Reads one 16-bit field of a record, whichever field is named. The error code is dropped; the
// result is 0 unless the read stores something.
TAMR_U16 From(FeOneword *o, KX_HSAFE hDb, TAMR_U16 rec, uint8_t field) {
  TAMR_U16 v = 0, n = 0;
  o->ld->LD_readField(hDb, rec, field, 1, &v, &n);
  return v;
}

// Records each call; with a shift, the first word is spelled into a longer
// text (as an acronym would be) and every word gets a cross-token record.
TAMR_ERROR RecordingNTokens(FeOneword *o, MosyntWS *, char **text, const char *, KX_HSAFE hDb, TAMR_U16 first,
                            TAMR_U16 last, MarkerT *, TAMR_U16 *, TAMR_U16 *, TAMR_U32, int uncovered) {
  // Later words are written back below with the positions read here, so the caller must already
  // have moved their records past the inserted bytes.
  const TAMR_U16 from = From(o, hDb, first, LD_W_FROMPOS), to = From(o, hDb, last, LD_W_TOPOS);
  g_calls.push_back({from, to, uncovered});
  if (g_shift == 0) return 0;
  const bool firstCall = g_calls.size() == 1;
  TAMR_U16 rec = 0, w = 0;
  const TAMR_U32 type = WORD_CROSSTOKEN;
  // Only the first word grows: "ab" at 0-2 with a shift of 3 gets the record 0-5.
  const TAMR_U16 end = firstCall ? (TAMR_U16)(to + g_shift) : to;
  TAMR_ERROR e = o->ld->LD_createPrev(hDb, first, &rec);
  if (e == 0) e = o->ld->LD_writeField(hDb, rec, LD_W_TYPE, 1, &type, &w);
  if (e == 0) e = o->ld->LD_writeField(hDb, rec, LD_W_FROMPOS, 1, &from, &w);
  if (e == 0) e = o->ld->LD_writeField(hDb, rec, LD_W_TOPOS, 1, &end, &w);
  // Later calls add their record and stop; the text is lengthened once.
  if (e != 0 || !firstCall) return e;
  const size_t n = std::strlen(*text);
  // The text pointer is replaced only once the larger block has been obtained, so on failure the
  // caller still sees its old one.
  char *grown = static_cast<char *>(tts_kx_heap_Realloc(o->rsrc->pHeap, *text, n + g_shift + 1));
  if (grown == nullptr) return KX_ONEWORD_ERR_NO_MEMORY;
  // The count includes the terminating zero. For "ab cd ef" (n 8, to 2, shift 3) seven bytes move
  // from 2 to 5, and the gap 2-4 is filled to give "abXXX cd ef".
  std::memmove(grown + to + g_shift, grown + to, n - to + 1);
  std::memset(grown + to, 'X', (size_t)g_shift);
  *text = grown;
  // Added to what is there, not assigned: the sentence call learns from this field how far later
  // words and markers have to move.
  o->textShift = (TAMR_S16)(o->textShift + g_shift);
  // The records that start inside the spelled word have been moved.
  for (TAMR_U16 r = o->repairCursor; r != 0 && From(o, hDb, r, LD_W_FROMPOS) < to;)
    o->ld->LD_nextInSent(hDb, r, &r), o->repairCursor = r;
  return 0;
}

// The globals outlive a test, so SetUp clears them before each one.
struct Handover : Chain {
  void SetUp() override {
    g_calls.clear();
    g_shift = 0;
  }
  // Call it after Open: Open builds a new component, and the hook set in the old record would be
  // lost with it.
  void Hook() { c().Record()->pfProcessNTokens = &RecordingNTokens; }
  // One item per call, "from-to:uncovered", in calling order; "0-2:0 3-5:1" means two calls, the
  // second with letters left uncovered.
  std::string Calls() {
    std::string s;
    for (const auto &k : g_calls)
      s += (s.empty() ? "" : " ") + std::to_string(k.firstFrom) + "-" + std::to_string(k.lastTo) + ":" +
           std::to_string(k.uncovered);
    return s;
  }
};

// ---- dictionary multi-word entries ----

TEST_F(Chain, MultiWordEntryExtendsTheRegionOverLaterSpans) {
  // "\s" in a key stands for the blank between words, and the numbers under [femwg2p] are entry
  // lengths in words. The WRONG entries would show up if a shorter entry or a single word won over
  // the three-word one.
  Open("[femwg2p]\nnew\t3\nnew\t2\n[g2p]\nnew\\syork\\scity\tn u j O r k s I t i\nnow\tn a&U\nnew\\syork\tWRONG\n"
       "york\tWRONG\ncity\tWRONG\n");
  // Each word its own span: the entry of three words covers three spans,
  // and the next span is transcribed as usual.
  ASSERT_EQ(c().Run("new york city now", {Span(0, 4), Span(4, 9), Span(9, 14), Span(14, 17)}), 0u);
  // The entry ends at 13, before the blank that still belongs to the third span (9-14). The user's
  // spans keep their own records.
  EXPECT_EQ(Words(), "4 0-13 [n u j O r k s I t i]; 5 0-4; 5 4-9; 5 9-14; 4 14-17 [n a&U]; 5 14-17");
  // The blanks inside the entry become hyphens, one byte for one byte, so no position changes.
  EXPECT_EQ(c().env.Text(), "new-york-city now");
}

TEST_F(Chain, MultiWordEntryReturnsTheCursorAtTheLastSpanConsumed) {
  Open("[femwg2p]\nnew\t3\n[g2p]\nnew\\syork\\scity\tn u j O r k s I t i\n");
  const std::string text = "new york city now";
  ASSERT_EQ(c().env.NewSentence(text), 0u);
  ASSERT_EQ(c().env.AddTokens({Span(0, 4), Span(4, 9), Span(9, 14), Span(14, 17)}), 0u);
  // A writable copy, since the lookup puts its hyphens straight into the text it is given.
  std::string work = text;
  OnewordCall call{};
  call.hDb = c().env.Db();
  call.sentence = 1;
  call.text = work.data();
  std::strcpy(call.nativeTag, "normal");
  // The lookup walks word records, so they have to be built before it is called directly.
  ASSERT_EQ(oneword_BuildWordRecords(c().Record(), &call), 0u);
  const auto words = c().env.Words();
  std::vector<TAMR_U16> spans;
  for (const auto &w : words)
    if (w.type == WORD_USER_TN) spans.push_back(w.id);
  ASSERT_EQ(spans.size(), 4u);
  char *p = work.data();
  // Both end and cursor go in and come out: the region starts as the first span, 0-4, with the
  // cursor on the first record.
  TAMR_U16 end = 4, cursor = words[0].id, index = 0, count = 0;
  ASSERT_EQ(tts_kx_oneword_G2PLookup(c().Record(), &p, 0, &end, "normal", &cursor, c().env.Db(), nullptr, &index,
                                     &count, 0, 0),
            0u);
  // The region ends with the third word; the scan resumes at the third span.
  EXPECT_EQ(end, 13);
  EXPECT_EQ(cursor, spans[2]);
  EXPECT_EQ(work, "new-york-city now");
}

TEST_F(Chain, MultiWordEntryStopsAtPhoneticSpans) {
  Open("[femwg2p]\nnew\t2\n[g2p]\nnew\\syork\tWRONG\nnew\tn u\n");
  // The second span carries its own phonetics, so the two-word entry must not swallow it; "new"
  // then falls back to its one-word entry.
  kxtest::FeToken phon = Span(4, 8, "phon");
  phon.norm = "jOrk";
  ASSERT_EQ(c().Run("new york", {Span(0, 4), phon}), 0u);
  EXPECT_EQ(Words(), "4 0-3 [n u]; 5 0-4; 10 4-8 [Ork]; 5 4-8 [jOrk]");
}

TEST_F(Chain, CompoundsTryTheEntryWithBlanks) {
  // The entry is written with a blank, the input with an underscore. Only with usecompound on is
  // the underscore tried as a blank; otherwise just the span's record remains.
  const std::string source = "[femwg2p]\nice\t2\n[g2p]\nice\\scream\tA j s k r i m\n";
  Open("usecompound\tyes\n" + source);
  ASSERT_EQ(c().RunSpan("ice_cream"), 0u);
  EXPECT_EQ(Words(), "4 0-9 [A j s k r i m]; 5 0-9");
  EXPECT_EQ(c().env.Text(), "ice-cream");
  Open(source);
  ASSERT_EQ(c().RunSpan("ice_cream"), 0u);
  EXPECT_EQ(Words(), "5 0-9");
}

// ---- words and tokens ----

TEST_F(Chain, WordsOf127BytesAreLookedUp128AreNot) {
  const std::string a127(127, 'a'), a128(128, 'a');
  // Both lengths have an entry, so the miss at 128 bytes comes from the length limit and not from
  // a missing word.
  Open("[g2p]\n" + a127 + "\tlong\n" + a128 + "\ttoo long\n");
  ASSERT_EQ(c().RunSpan(a127), 0u);
  EXPECT_EQ(Words(), "4 0-127 [long]; 5 0-127");
  ASSERT_EQ(c().RunSpan(a128), 0u);
  EXPECT_EQ(Words(), "5 0-128");
}

TEST_F(Chain, CanonicalWordAndTokenForms) {
  Open("[g2p]\nhello\th @ l o&U\nbar\tb_A r\nfoo\tf u\n");
  // The canonical word form stands for the whole word with its punctuation.
  ASSERT_EQ(c().RunSpan("Hello,"), 0u);
  // Found as "hello", yet the record covers all six bytes, comma included.
  EXPECT_EQ(Words(), "4 0-6 [h @ l o&U]; 5 0-6");
  // Tokens of a word of several: their canonical forms, '_' read as '.'.
  ASSERT_EQ(c().RunSpan("Foo.Bar"), 0u);
  EXPECT_EQ(Words(), "4 0-3 [f u]; 5 0-7; 4 4-7 [b.A r]");
}

TEST_F(Chain, DigitsAndPunctuationGetPlaceholders) {
  Open("[g2p]\nab\ta b\n");
  ASSERT_EQ(c().RunSpan("ab 42 !"), 0u);
  // A placeholder has an empty transcription and '*' as pos and cgn. It counts as covering its
  // token, so digits and punctuation do not make a word uncovered.
  EXPECT_EQ(Words("pos cgn lng prio"),
            "4 0-2 [a b] lng= prio=1; 5 0-7; 4 3-5 [] pos=* cgn=* lng= prio=1; 4 6-7 [] pos=* cgn=* lng= prio=1");
  ASSERT_EQ(c().RunSpan("ab7"), 0u);
  EXPECT_EQ(Words(), "4 0-2 [a b]; 5 0-3; 4 2-3 []");
}

TEST_F(Chain, InputSpaceTagOfNormalisedWordsGoesWithLookups) {
  Open("[g2p]\nab\ta b\ncd\tc d\n");
  // This token lies inside the user's span 0-5. Its tag reaches its own record and the lookup at
  // 3-5, while "ab" outside it gets none.
  kxtest::FeToken tn = Span(3, 5, "normal");
  tn.type = TOKEN_INT_TN;
  tn.inputSpaceTag = "nospace";
  ASSERT_EQ(c().Run("ab cd", {Span(0, 5), tn}), 0u);
  EXPECT_EQ(Words("space"), "4 0-2 [a b]; 5 0-5; 6 3-5 space=nospace; 4 3-5 [c d] space=nospace");
}

TEST_F(Chain, LookupsDependOnTheSysdctSwitch) {
  // "42" has an entry too, so its empty transcription shows that the placeholder is made without
  // the dictionary.
  Open("[g2p]\nab\ta b\n42\tf O r t i t u\n", {{"sysdctlookup", "no"}});
  ASSERT_EQ(c().RunSpan("ab 42"), 0u);
  EXPECT_EQ(Words(), "5 0-5; 4 3-5 []");
}

// ---- points of interest ----

TEST_F(Chain, PointsOfInterestLookUpChineseLettersInEverySentence) {
  const std::string zw = "\xE4\xB8\xAD\xE6\x96\x87";  // two letters, 6 bytes
  Open("[g2p]\n" + zw + "\tzh o N w @ n\n\xE4\xB8\xAD\tzh o N\n\xE6\x96\x87\tw @ n\n");
  // Marker positions count from the sentence's first marker: a second
  // sentence starts at base 100.
  for (TAMR_U32 base : {0u, 100u}) {
    ASSERT_EQ(c().Run(zw, {Span(0, 6)},
                      {kxtest::FeMarker(MARKER_SYNC, base, nullptr, 6), kxtest::FeMarker(MARKER_BEGIN, base, "POI"),
                       kxtest::FeMarker(MARKER_END, base + 6, "POI")}),
              0u)
        << base;
    // The whole word comes first, then each three-byte letter. With base 100 the region end 106
    // counts as 106 - 100 = 6, giving the same records as base 0.
    EXPECT_EQ(Words(), "4 0-6 [zh o N w @ n]; 4 0-3 [zh o N]; 4 3-6 [w @ n]; 5 0-6") << base;
  }
  // Without a region only the word.
  ASSERT_EQ(c().Run(zw, {Span(0, 6)}, {kxtest::FeMarker(MARKER_SYNC, 100, nullptr, 6)}), 0u);
  EXPECT_EQ(Words(), "4 0-6 [zh o N w @ n]; 5 0-6");
  // A word of one letter is not looked up twice.
  ASSERT_EQ(c().Run("\xE4\xB8\xAD", {Span(0, 3)},
                    {kxtest::FeMarker(MARKER_SYNC, 7, nullptr, 3), kxtest::FeMarker(MARKER_BEGIN, 7, "POI"),
                     kxtest::FeMarker(MARKER_END, 10, "POI")}),
            0u);
  EXPECT_EQ(Words(), "4 0-3 [zh o N]; 5 0-3");
}

// ---- hand-over to the multi-token step ----

TEST_F(Handover, CoveredWordsAreNotHandedOverUncoveredTokensAre) {
  Open("[g2p]\nab\ta b\nknown\tn o&U n\n");
  Hook();
  // "known" is covered whole; "ab12" by a token and a placeholder; in
  // "xy12" the letters stay uncovered.
  ASSERT_EQ(c().RunSpan("known ab12 xy12"), 0u);
  // The step is called for all three words; what differs is the last argument, which is 1 only
  // where letters have no transcription.
  EXPECT_EQ(Calls(), "0-5:0 6-10:0 11-15:1");
}

TEST_F(Handover, TextShiftMovesLaterWordsMarkersAndTheRuleOffset) {
  Open("");
  Hook();
  g_shift = 3;
  // Value 0 is a text position behind the first word, so it must follow the shift, 5 + 3 = 8.
  // Value 1 must stay as set.
  c().env.depes.SetValue(0, 5);
  c().env.depes.SetValue(1, 40);
  const std::vector<MarkerT> markers = {
      kxtest::FeMarker(MARKER_SYNC, 0, nullptr, 8), kxtest::FeMarker(MARKER_WORD, 0, nullptr, 2),
      kxtest::FeMarker(MARKER_WORD, 3, nullptr, 2), kxtest::FeMarker(MARKER_WORD, 6, nullptr, 2)};
  ASSERT_EQ(c().Run("ab cd ef", {Span(0, 8)}, markers), 0u);
  EXPECT_EQ(c().env.Text(), "abXXX cd ef");
  // The inserted bytes push "cd" from 3-5 to 6-8 and "ef" from 6-8 to 9-11; the user's span record
  // keeps 0-8.
  EXPECT_EQ(Words(), "9 0-5; 5 0-8; 9 6-8; 9 9-11");
  const auto out = c().env.Markers();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].curPos, 0u);
  // The sync marker spans the sentence, so its length grows from 8 to 11 while its position stays.
  EXPECT_EQ(out[0].curLen, 11u);
  EXPECT_EQ(out[1].curPos, 0u);
  EXPECT_EQ(out[2].curPos, 6u);
  EXPECT_EQ(out[3].curPos, 9u);
  EXPECT_EQ(c().env.depes.Value(0), 8u);
  EXPECT_EQ(c().env.depes.Value(1), 40u);
}

TEST_F(Handover, WithoutShiftNothingMovesAndNoRawWordIsLeft) {
  Open("[g2p]\nab\ta b\n");
  Hook();
  c().env.depes.SetValue(0, 5);
  ASSERT_EQ(c().Run("ab cd", {Span(0, 5)}, {kxtest::FeMarker(MARKER_SYNC, 20, nullptr, 5),
                                             kxtest::FeMarker(MARKER_WORD, 23, nullptr, 2)}),
            0u);
  // Raw words have types up to 3. The hook adds no records when the shift is 0, so the component
  // itself has to remove them.
  for (const auto &w : c().env.Words()) EXPECT_GT(w.type, 3u) << w.from;
  EXPECT_EQ(c().env.Markers()[1].curPos, 23u);
  EXPECT_EQ(c().env.depes.Value(0), 5u);
  EXPECT_EQ(Calls(), "0-2:0 3-5:1");
}

// ---- the sentence call ----

TEST_F(Chain, EmptySentencesBuildNothing) {
  Open("[g2p]\nab\ta b\n");
  ASSERT_EQ(c().Run("", {}), 0u);
  EXPECT_EQ(Words(), "");
  // A sentence without text keeps its tokens.
  ASSERT_EQ(c().env.Ld()->LD_clear(c().env.Db()), 0u);
  ASSERT_EQ(c().env.Ld()->LD_reset(c().env.Db()), 0u);
  ASSERT_EQ(c().env.AddTokens({Span(0, 2)}), 0u);
  // A value the call would not leave by chance, so the 1 below must have been written by it.
  TAMR_U32 result = 99;
  ASSERT_EQ(c().t->pfProcess(c().h, c().env.Db(), &result), 0u);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(c().env.Tokens().size(), 1u);
}

TEST_F(Chain, OutputTranscriptionCountReloadsTheTreesOnlyWhenItChanges) {
  Open("dpsmultitrans\t5\n");
  FeOneword *o = c().Record();
  EXPECT_EQ(o->multiTrans, 5);
  ASSERT_EQ(c().env.SetParam("numberoutputtranscriptions", "2"), 0u);
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  EXPECT_EQ(o->outTrans, 2);
  // The 5 from the configuration gives way to the requested count.
  EXPECT_EQ(o->multiTrans, 2);
  // The same count: no reload (the loader would read 5 again).
  o->multiTrans = 1;
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  EXPECT_EQ(o->multiTrans, 1);
  // 4 differs from the last count, 2, so the trees are loaded again and the 1 planted above is
  // overwritten.
  ASSERT_EQ(c().env.SetParam("numberoutputtranscriptions", "4"), 0u);
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  EXPECT_EQ(o->multiTrans, 4);
  // Without the parameter the count is 1 and the other stays.
  ASSERT_EQ(c().env.RemoveParam("numberoutputtranscriptions"), 0u);
  ASSERT_EQ(c().RunSpan("ab"), 0u);
  EXPECT_EQ(o->outTrans, 1);
  EXPECT_EQ(o->multiTrans, 4);
}

TEST_F(Chain, PerCallSettings) {
  struct Row {
    const char *label;
    kxtest::FrontEndEnv::Params params;
    TAMR_U32 noRich, clmVariants, extraMainMl;
  };
  // Values are compared without regard to case. When fecfg is given, norichtranscription takes
  // effect only for the two names shown; without fecfg it needs no partner.
  const Row rows[] = {
      {"none", {}, 0, 0, 0},
      {"norich any value", {{"norichtranscription", "1"}}, 1, 0, 0},
      {"norich false", {{"norichtranscription", "FALSE"}}, 0, 0, 0},
      {"norich with fecfg vadvde", {{"norichtranscription", "yes"}, {"fecfg", "VadVde"}}, 1, 0, 0},
      {"norich with fecfg mpthreeml", {{"norichtranscription", "yes"}, {"fecfg", "mpthreeml"}}, 1, 0, 0},
      {"norich with another fecfg", {{"norichtranscription", "yes"}, {"fecfg", "std"}}, 0, 0, 0},
      {"clm variants", {{"clmvariants", "yes"}, {"clcmlextramaintrans", "1"}}, 0, 1, 1},
      {"clm variants no", {{"clmvariants", "No"}, {"clcmlextramaintrans", "NO"}}, 0, 0, 0},
  };
  for (const Row &r : rows) {
    // A new component for each row, so no setting carries over from the row before.
    Open("", r.params);
    ASSERT_EQ(c().RunSpan("ab"), 0u) << r.label;
    EXPECT_EQ(c().Record()->noRich, r.noRich) << r.label;
    EXPECT_EQ(c().Record()->clmVariants, r.clmVariants) << r.label;
    EXPECT_EQ(c().Record()->extraMainMl, r.extraMainMl) << r.label;
  }
  // Extra main variants need a language that has them, or "extramaintrans".
  FeOneword *o = c().Record();
  for (const char *lang : {"deu", "ged", "iti", "xyz"}) {
    // The language code is overwritten in the record and the data loaded again, so "xyz" after
    // "iti" also shows that the flag is reset.
    std::strcpy(o->langCode, lang);
    ASSERT_EQ(oneword_loc_LoadDTData(o), 0u);
    EXPECT_EQ(o->extraMain, lang[0] == 'g' || lang[0] == 'i' ? 1u : 0u) << lang;
  }
  // The value is 0 and the flag still comes on: the presence of the key counts, not what it says.
  Open("extramaintrans\t0\n");
  // The record is fetched again because Open has destroyed the component that o pointed into.
  std::strcpy(c().Record()->langCode, "xyz");
  ASSERT_EQ(oneword_loc_LoadDTData(c().Record()), 0u);
  EXPECT_EQ(c().Record()->extraMain, 1u);
}

TEST_F(Chain, TagsFromInputEscapesOfAnyLength) {
  const std::string tag300(300, 'q');
  Open("mdemaxnrmorph\t7\n[g2p]\nab\ta b\n");
  ASSERT_EQ(c().RunSpan("ab", tag300), 0u);
  EXPECT_EQ(Words(), "4 0-2 [a b]; 5 0-2");
  // A long tag sets only this flag and does not stop the lookup or the loading of the
  // decomposition settings; the next short tag clears it.
  EXPECT_EQ(c().Record()->tagNameLong, 1u);
  EXPECT_EQ(c().Record()->mde.maxMorphemes, 7);
  ASSERT_EQ(c().RunSpan("ab", "normal"), 0u);
  EXPECT_EQ(c().Record()->tagNameLong, 0u);
  EXPECT_STREQ(c().Record()->tagName, "normal");
}

TEST(OnewordFaults, ProcessOfASentence) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // Built inside the callback on the heap passed in, so each run of the sweep starts from
        // the same state.
        Component c(heap);
        TAMR_ERROR e = c.Open(
            "versioninfo\t5.0.0\nesctn\tlatin;\n[femwg2p]\nnew\t2\n[g2p]\nnew\\syork\tn u j O r k\nab\ta b\n");
        // Errors are returned, not asserted, because failing allocations are what the sweep
        // provokes.
        if (e != 0) return e;
        kxtest::FeToken phon = Span(19, 24, "phon");
        phon.norm = "h@l";
        // One sentence takes several roads: a two-word entry within a span, a tagged span with
        // letters, digits and punctuation, and a phonetic span at 19-24.
        return c.Run("new york ab 12 cd. hello", {Span(0, 9), Span(9, 19, "latin"), phon},
                     {kxtest::FeMarker(MARKER_SYNC, 0, nullptr, 24), kxtest::FeMarker(MARKER_WORD, 9, nullptr, 2)});
      },
      100000, true);
}

}  // namespace
