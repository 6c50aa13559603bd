// The passes of the one-word component over finished word records, each
// run on word records written directly into the sentence: annotation and
// forced parts of speech, alternative transcriptions from rule modules,
// native variants and conversion in mixed-language sets, the split of
// dictionary multi-word entries, the morpho-syntax clean-up and the NLU
// items; then a fault sweep over Process with every pass switched on.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clm_fixture.h"
#include "mosynt_env.h"
#include "oneword_fixture.h"
#include "platform/heap.h"
#include "tools/clmp_builder.h"

namespace {

using kxtest::FeMarker;
using kxtest::FeWord;
using owtest::Component;
using owtest::Describe;

using Pass = std::function<TAMR_ERROR(FeOneword *, OnewordCall *)>;

// An empty phon, pos or lng leaves its has-flag false, so the word lacks the field altogether. A
// field that is present but empty has to be set through With, both text and flag. from and to are
// byte offsets into the sentence, to being exclusive: "abc" is 0 to 3.
FeWord W(TAMR_U32 type, TAMR_U16 from, TAMR_U16 to, const std::string &phon = "", const std::string &pos = "",
         const std::string &lng = "") {
  FeWord w;
  w.type = type;
  w.from = from;
  w.to = to;
  w.phon = phon;
  w.hasPhon = !phon.empty();
  w.pos = pos;
  w.hasPos = !pos.empty();
  w.lng = lng;
  w.hasLng = !lng.empty();
  return w;
}

// Takes the word by value and returns the changed copy, so a word with unusual fields can be
// written inline in a list.
FeWord With(FeWord w, const std::function<void(FeWord &)> &change) {
  change(w);
  return w;
}

// The first marker of a sentence of `length` bytes.
MarkerT Start(TAMR_U32 length) { return FeMarker(MARKER_SYNC, 0, nullptr, length); }

MarkerT Number(TAMR_U32 type, TAMR_U32 pos, uint64_t value) {
  MarkerT m = FeMarker(type, pos);
  m.arg.number = value;
  return m;
}

// Runs one pass at a time on hand-written words. heap is declared before component, so the
// component is destroyed first and can still give its memory back. Each Open replaces the whole
// component, so modules, tables and flags set by a test must be set after it.
struct Passes : ::testing::Test {
  // "fecfg" lines, then "g2p" lines.
  void Open(const std::string &fecfg = "", const std::string &g2p = "", const kxtest::FrontEndEnv::Params &params = {}) {
    // The old component goes before the new one is built; assigning the result of make_unique
    // alone would have both alive on the same heap for a moment.
    component.reset();
    component = std::make_unique<Component>(heap, logLevel);
    // The "fecfg" lines are joined directly to the "[g2p]" heading, so each of them must bring its
    // own line end.
    ASSERT_EQ(c().Open(fecfg + "[g2p]\nzz\tz\n" + g2p, params), 0u);
  }
  Component &c() { return *component; }
  // Read when Open builds the component, so a test that wants another level sets it before Open.
  TAMR_U32 logLevel = 3;  // 5 keeps the traces
  FeOneword *o() { return c().Record(); }

  // One sentence of these words and markers, then `pass` with the call
  // state that Process hands its passes.
  TAMR_ERROR Run(const Pass &pass, const std::string &text, const std::vector<FeWord> &words,
                 const std::vector<MarkerT> &markers = {}) {
    // A failure while the sentence is being set up comes back as the result of Run, so the
    // callers' comparison with 0 covers the set-up as well as the pass.
    TAMR_ERROR e = c().env.NewSentence(text, markers);
    if (e == 0) e = c().env.AddWords(words);
    if (e != 0) return e;
    // The call takes a writable pointer, hence the copy; it lives until the pass returns.
    std::string work = text;
    OnewordCall call{};
    call.hDb = c().env.Db();
    call.sentence = 1;
    call.text = work.data();
    // Without markers the call keeps the null pointer and zero count from its initialisation. With
    // markers the pass works on the array read back from the sentence record, not on the caller's
    // vector.
    if (!markers.empty()) {
      void *stored = nullptr;
      EXPECT_EQ(o()->ld->LD_readDirectField(call.hDb, 1, LD_SE_MARKERS, &stored, &call.markerCount), 0u);
      call.markers = static_cast<MarkerT *>(stored);
      // Positions are based on the first marker, so a marker list has to begin with Start.
      call.base = call.markers[0].curPos;
    }
    return pass(o(), &call);
  }
  // Each word reads as type, from-to and [transcription], followed by the requested fields in an
  // order that does not follow the request. A field the word lacks is left out, whereas "lng=" is
  // a field present with empty text. In the expected strings 4 is WORD_DCT, 9 WORD_CROSSTOKEN, 10
  // WORD_USER and 16 WORD_VAR.
  std::string Words(const std::string &fields = "") { return Describe(c().env.Words(), fields); }

  kxtest::TestHeap heap;
  std::unique_ptr<Component> component;
};

const Pass kAnnotate = oneword_AnnotateWords;
const Pass kMulti = oneword_MultipleTranscriptions;
const Pass kExtra = oneword_ExtraMainVariants;
const Pass kConvert = oneword_CrossLanguageConversion;
// The split and the clean-up take only the database handle, so these two wrappers fit them to the
// common signature; markers and text of the call do not reach them.
const Pass kSplit = [](FeOneword *o, OnewordCall *call) { return tts_kx_fe_oneword_SplitMW(o, call->hDb); };
const Pass kCleanup = [](FeOneword *o, OnewordCall *call) { return tts_kx_fe_oneword_MosyntCleanup(o, call->hDb); };
const Pass kNlu = oneword_NluItems;

// ---- annotation ----

TEST_F(Passes, ForcedPartOfSpeechPrunesAlternatives) {
  Open();
  // All words of a case cover the same span. Those whose part of speech contains the forced N stay
  // and are narrowed to it: of A, N and VN the first is deleted and the other two both end as N.
  // When none contains it, nothing is deleted and N simply overwrites.
  struct Case {
    std::vector<std::string> pos;
    const char *result;
  } const cases[] = {
      {{"NV", "A"}, "4 0-3 [a] pos=N"},                    // the one that had it stays
      {{"A", "V"}, "4 0-3 [a] pos=N; 4 0-3 [b] pos=N"},    // none had it: both stay
      {{"A"}, "4 0-3 [a] pos=N"},                          // a single word is never deleted
      {{"A", "N", "VN"}, "4 0-3 [b] pos=N; 4 0-3 [c] pos=N"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.result);
    std::vector<FeWord> words;
    // The transcriptions are a, b, c by index, so the result shows which alternatives survived.
    for (size_t i = 0; i < k.pos.size(); ++i) words.push_back(W(WORD_DCT, 0, 3, std::string(1, (char)('a' + i)), k.pos[i]));
    ASSERT_EQ(Run(kAnnotate, "abc", words, {Start(3), Number(MARKER_SET_PARTOFSPEECH, 0, 'N')}), 0u);
    EXPECT_EQ(Words("pos"), k.result);
  }
}

TEST_F(Passes, ForcedPartOfSpeechReachesOnlyItsGroup) {
  Open();
  // The marker before the second word: the first keeps its own, and the
  // group after the second one starts without a forced part of speech.
  ASSERT_EQ(Run(kAnnotate, "ab cd ef",
                {W(WORD_DCT, 0, 2, "a", "A"), W(WORD_DCT, 3, 5, "c", "A"), W(WORD_DCT, 3, 5, "d", "N"),
                 W(WORD_DCT, 6, 8, "e", "V")},
                {Start(8), Number(MARKER_SET_PARTOFSPEECH, 3, 'N')}),
            0u);
  // At 3-5 the word c has only A and gives way to d, which has N. The neighbours keep A and V.
  EXPECT_EQ(Words("pos"), "4 0-2 [a] pos=A; 4 3-5 [d] pos=N; 4 6-8 [e] pos=V");
}

// The forced value is first looked up under "pos_" plus its letter, so N becomes the S of "Subst".
// The first word had only A, but as a single word it stays and takes the S.
TEST_F(Passes, PartOfSpeechKeysArgument64AndHexadecimalReadings) {
  Open("pos_N\tSubst\n");
  ASSERT_EQ(Run(kAnnotate, "ab cd",
                {W(WORD_DCT, 0, 2, "a", "A"), W(WORD_CROSSTOKEN, 3, 5, "c", "V")},
                {Start(5), Number(MARKER_SET_PARTOFSPEECH, 0, 'N'), Number(MARKER_SET_PARTOFSPEECH, 3, 64),
                 FeMarker(MARKER_SET_HEXA, 3, "0x41")}),
            0u);
  // "pos_N" gives its first byte; 64 changes nothing.
  EXPECT_EQ(Words("pos hexa"), "4 0-2 [a] pos=S; 9 3-5 [c] pos=V hexa=0x41");
}

// Only the alternative in the middle has the N, so 299 words are deleted, on both sides of the one
// that stays. Words are removed while the group is being walked, which a small group would test
// less well.
TEST_F(Passes, ManyAlternativesAtOnePositionAreAllPruned) {
  Open();
  std::vector<FeWord> words;
  for (int i = 0; i < 300; ++i) words.push_back(W(WORD_DCT, 0, 2, "x" + std::to_string(i), i == 150 ? "NA" : "A"));
  ASSERT_EQ(Run(kAnnotate, "ab", words, {Start(2), Number(MARKER_SET_PARTOFSPEECH, 0, 'N')}), 0u);
  EXPECT_EQ(Words("pos"), "4 0-2 [x150] pos=N");
}

TEST_F(Passes, StoredAlternativesAreCutBeforeTheClosingMark) {
  Open();
  // \x12 separates alternatives and ";_" closes the list. The cut falls at the first ";_" and
  // takes a separator directly before it along: in the first case the trailing "\x12;_c" goes and
  // two alternatives remain. In the second the mark after "a" already ends the list, so "b" is
  // lost too.
  struct Case {
    TAMR_U32 type;
    // The literals are broken after \x12 because a following b or c would be read as another
    // hexadecimal digit.
    const char *stored, *kept;
  } const cases[] = {
      {WORD_DCT, "a\x12" "b\x12;_c", "a\x12" "b"},
      {WORD_CROSSTOKEN, "a;_b\x12;_", "a"},
      {WORD_DCT, "a\x12" "b", "a\x12" "b"},
      {WORD_USER, "a\x12;_", "a\x12;_"},  // phonetic input keeps what it has
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stored);
    ASSERT_EQ(Run(kAnnotate, "ab", {With(W(k.type, 0, 2, "p"), [&](FeWord &w) { w.multiphon = k.stored; })}), 0u);
    EXPECT_EQ(c().env.Words().at(0).multiphon, k.kept);
  }
}

TEST_F(Passes, CrossTokenWordOfTwoPartsBecomesTwoWords) {
  Open();
  // The transcription has two parts and the text two words, so the parts pair up. Part of speech
  // and cgn are dealt out one each, language and priority are copied to both, and the silence of
  // 40 goes to the last part only, the first getting 0.
  FeWord w = With(W(WORD_CROSSTOKEN, 0, 5, "a b", "N V", "ged"), [](FeWord &x) {
    x.cgn = "k l";
    x.priority = 3;
    x.silDur = 40;
  });
  ASSERT_EQ(Run(kAnnotate, "ab cd ef", {w, W(WORD_DCT, 6, 8, "e")}), 0u);
  EXPECT_EQ(Words("pos cgn lng prio sil"),
            "9 0-2 [a] pos=N cgn=k lng=ged prio=3 sil=0; 9 3-5 [b] pos=V cgn=l lng=ged prio=3 sil=40; 4 6-8 [e]");
  // A part of speech of one part goes to every part.
  ASSERT_EQ(Run(kAnnotate, "ab_cd", {W(WORD_CROSSTOKEN, 0, 5, "a b", "N")}), 0u);
  EXPECT_EQ(Words("pos"), "9 0-2 [a] pos=N; 9 3-5 [b] pos=N");
}

TEST_F(Passes, BlanksBetweenSymbolsOfOneWordDoNotSplitIt) {
  Open();
  // Three blanks in the transcription, one in the text: no part has a word.
  ASSERT_EQ(Run(kAnnotate, "ab cd", {W(WORD_CROSSTOKEN, 0, 5, "h @ l o&U", "N")}), 0u);
  EXPECT_EQ(Words(), "9 0-5 [h @ l o&U]");
  // The reverse case: two parts in the transcription, but nothing in the text "abcd" that
  // separates two words.
  ASSERT_EQ(Run(kAnnotate, "abcd", {W(WORD_CROSSTOKEN, 0, 4, "a b")}), 0u);
  EXPECT_EQ(Words(), "9 0-4 [a b]");
}

// ---- alternative transcriptions from rule modules ----

struct MultiTrans : Passes {
  // Modules that set layer 0 to fixed results.
  void Modules(const std::vector<std::string> &results) {
    // Module names count from 1, and multiTrans holds how many of them the pass has to run. Both
    // belong to the current component, so this must follow Open.
    for (size_t i = 0; i < results.size(); ++i) {
      // The module runs long after this function has returned, so it captures a copy of its result
      // and not a reference into the caller's list.
      const std::string r = results[i];
      c().env.depes.AddModule("multi_trans_" + std::to_string(i + 1), [this, r](kxtest::FakeDepes &d) {
        // Records both layers as the module finds them, before its own result replaces layer 0.
        seen.push_back(d.Layer(0) + "|" + d.Layer(1));
        d.SetLayer(0, r);
        return 0u;
      });
    }
    o()->multiTrans = (uint8_t)results.size();
  }
  // Belongs to the fixture and is not emptied by Open, so it gathers the calls of every component
  // in a test.
  std::vector<std::string> seen;
};

TEST_F(MultiTrans, OnlyResultsThatDifferAreStored) {
  Open();
  // Each result is compared with the word's own "h a l o" only. Equal ones are dropped and the
  // rest joined with \x12, so two equal results that differ from the word are both stored, and a
  // single equal one stores nothing.
  struct Case {
    std::vector<std::string> results;
    const char *stored;
  } const cases[] = {
      {{"h a l o", "h E l o"}, "h E l o"},
      {{"h e l o", "h E l o"}, "h e l o\x12h E l o"},
      {{"h e l o", "h e l o"}, "h e l o\x12h e l o"},  // not compared with each other
      {{"h a l o"}, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.stored);
    Open();
    Modules(k.results);
    ASSERT_EQ(Run(kMulti, "Hello", {W(WORD_CROSSTOKEN, 0, 5, "h a l o")}), 0u);
    EXPECT_EQ(c().env.Words().at(0).multiphon, k.stored);
  }
  // The rules see the transcription and the canonical orthography.
  EXPECT_EQ(seen.at(0), "h a l o|hello");
}

TEST_F(MultiTrans, FillerCharacterTravelsAsTheInvertedMark) {
  Open();
  // On the way in '~' becomes the two bytes C2 A1, and on the way back these become '~' again.
  // Plain '~' signs in the module's result do not survive: a, mark, ~, c, ~~ is stored as "a~c".
  Modules({"a\xC2\xA1~c~~"});
  ASSERT_EQ(Run(kMulti, "ab", {W(WORD_CROSSTOKEN, 0, 2, "a~b")}), 0u);
  EXPECT_EQ(seen.at(0), "a\xC2\xA1" "b|ab");
  EXPECT_EQ(c().env.Words().at(0).multiphon, "a~c");
}

TEST_F(MultiTrans, DictionaryWordsAndWordsWithAlternativesAreLeftAlone) {
  Open();
  Modules({"x"});
  ASSERT_EQ(Run(kMulti, "ab cd",
                {W(WORD_DCT, 0, 2, "a"), With(W(WORD_CROSSTOKEN, 3, 5, "c"), [](FeWord &w) { w.multiphon = "k"; })}),
            0u);
  EXPECT_EQ(Words("multi"), "4 0-2 [a]; 9 3-5 [c] multi=k");
  // The words could look untouched even if the rules had run, so this checks that no module was
  // called.
  EXPECT_TRUE(seen.empty());
}

TEST_F(MultiTrans, MissingModuleEndsThePass) {
  Open();
  // The count announces one module, but none is registered under that name.
  o()->multiTrans = 1;
  EXPECT_NE(Run(kMulti, "ab", {W(WORD_CROSSTOKEN, 0, 2, "a")}), 0u);
}

// A canonical-form call that fails for lack of memory ends the pass with
// its code (the multiple-transcription and the extra-variant passes);
// any other failure means no canonical form, and the word's text is used.
TAMR_ERROR gCanonResult = 0;
// The table holds plain function pointers, which cannot carry state, so the result to return comes
// from a global. The output buffer is left as it was.
TAMR_ERROR FailingCanon(KX_HSAFE, const char *, char *, TAMR_U32) { return gCanonResult; }

TEST_F(MultiTrans, ACanonicalFormWithoutMemoryEndsThePass) {
  constexpr TAMR_ERROR kNoMemory = 0x8980200a, kNotFound = 0x89802014;
  for (TAMR_ERROR result : {kNoMemory, kNotFound}) {
    SCOPED_TRACE(result);
    Open("", "", {{"mlset", "enu,ged"}});
    // A copy of the real table with two entries replaced; the other calls keep working. It lives
    // only for this turn of the loop, so the record must get its own table back before the turn
    // ends.
    IFeDctLkp failing = *o()->dct;
    failing.ConvertToCanonicalWordUtf = &FailingCanon;
    failing.G2PConvertToCanonicalWordUtf = &FailingCanon;
    const IFeDctLkp *kept = o()->dct;
    o()->dct = &failing;
    gCanonResult = result;
    // Needed because index 0 is read below and would otherwise still belong to the previous turn.
    seen.clear();
    Modules({"h E l o"});
    c().env.depes.AddModule("one_word", [](kxtest::FakeDepes &d) {
      d.SetLayer(0, "N(" + d.Layer(0) + ")");
      return 0u;
    });
    const TAMR_ERROR multi = Run(kMulti, "Hello", {W(WORD_CROSSTOKEN, 0, 5, "h a l o")});
    const TAMR_ERROR extra = Run(kExtra, "abc", {W(WORD_DCT, 0, 3, "x", "", "eng")});
    // Restored before any check, so the component does not keep a pointer to the local table.
    o()->dct = kept;
    if (result == kNoMemory) {
      EXPECT_EQ(multi, kNoMemory);
      EXPECT_EQ(extra, kNoMemory);
    } else {
      EXPECT_EQ(multi, 0u);
      EXPECT_EQ(extra, 0u);
      // The capital H shows that the text was used as written; the canonical form would be
      // "hello".
      EXPECT_EQ(seen.at(0), "h a l o|Hello") << "the word's own text";
    }
  }
}

// ---- mixed-language variants ----

struct Mixed : Passes {
  // Opens with the set enu,ged, enu being the native language in the results below, and appends
  // the test's own parameters. The "one_word" module wraps its input as N(...), so a result shows
  // both that the rules ran and what they were given. The entry for "b" serves the single-letter
  // test.
  void OpenMixed(const kxtest::FrontEndEnv::Params &params = {}) {
    kxtest::FrontEndEnv::Params all = {{"mlset", "enu,ged"}};
    all.insert(all.end(), params.begin(), params.end());
    Open("", "b\t' b i\n", all);
    c().env.depes.AddModule("one_word", [](kxtest::FakeDepes &d) {
      d.SetLayer(0, "N(" + d.Layer(0) + ")");
      return 0u;
    });
  }
};

TEST_F(Mixed, ForeignAlternativesGetOneNativeVariant) {
  OpenMixed();
  // Words with the same span form one group. The two foreign words at 0-3 get one variant between
  // them, placed after the last of them, and the word at 4-6 gets its own. The native rules read
  // the text of the span, hence N(abc) and not N(x).
  ASSERT_EQ(Run(kExtra, "abc de", {W(WORD_DCT, 0, 3, "x", "", "eng"), W(WORD_CROSSTOKEN, 0, 3, "y", "", "eng"),
                                   W(WORD_DCT, 4, 6, "z", "", "eng")}),
            0u);
  EXPECT_EQ(Words("pos cgn lng prio"),
            "4 0-3 [x] lng=eng; 9 0-3 [y] lng=eng; 16 0-3 [N(abc)] pos=* cgn=* lng=enu prio=1; "
            "4 4-6 [z] lng=eng; 16 4-6 [N(de)] pos=* cgn=* lng=enu prio=1");
}

TEST_F(Mixed, NoVariantWhenOneAlternativeIsNativeOrTheSpanIsLong) {
  OpenMixed();
  // An empty language, "normal" and the native code in any case all count as native, and one such
  // alternative is enough to suppress the variant.
  for (const char *native : {"", "normal", "ENU"}) {
    SCOPED_TRACE(native);
    ASSERT_EQ(Run(kExtra, "abc", {W(WORD_DCT, 0, 3, "x", "", "eng"), With(W(WORD_DCT, 0, 3, "y"), [&](FeWord &w) {
                                    // Written by hand because W would leave an empty language out.
                                    w.lng = native;
                                    w.hasLng = true;
                                  })}),
              0u);
    EXPECT_EQ(c().env.Words().size(), 2u);
  }
  // The longest span that still gets a variant is 127 bytes; at 128 the foreign word is left
  // alone.
  const std::string text128(128, 'a'), text127(127, 'a');
  ASSERT_EQ(Run(kExtra, text128, {W(WORD_DCT, 0, 128, "x", "", "eng")}), 0u);
  EXPECT_EQ(c().env.Words().size(), 1u);
  ASSERT_EQ(Run(kExtra, text127, {W(WORD_DCT, 0, 127, "x", "", "eng")}), 0u);
  EXPECT_EQ(c().env.Words().size(), 2u);
}

TEST_F(Mixed, SingleLetterIsReadAsAnAcronym) {
  OpenMixed();
  // The variant takes the transcription of the dictionary entry for "b". Had the rules been used,
  // it would read N(b).
  ASSERT_EQ(Run(kExtra, "b", {W(WORD_DCT, 0, 1, "x", "", "ged")}), 0u);
  EXPECT_EQ(Words("lng"), "4 0-1 [x] lng=ged; 16 0-1 [' b i] lng=enu");
}

TEST_F(Mixed, LanguageWithoutGrammarGivesNoVariant) {
  OpenMixed();
  // This code means only that no variant can be made, so the pass succeeds and the sentence keeps
  // its one word. The other code below is a real failure and comes back unchanged.
  c().env.depes.FailExec(0x89702004);
  ASSERT_EQ(Run(kExtra, "abc", {W(WORD_DCT, 0, 3, "x", "", "eng")}), 0u);
  EXPECT_EQ(c().env.Words().size(), 1u);
  c().env.depes.FailExec(0x89702000);
  EXPECT_EQ(Run(kExtra, "abc", {W(WORD_DCT, 0, 3, "x", "", "eng")}), 0x89702000u);
}

// ---- conversion ----

// A converter that maps every byte to upper case for "GED", fails for
// "XXX" and warns for "WRN"; it records the calls.
struct FakeClm {
  // Serves as a C callback, so the object that records the calls is recovered from the handle. It
  // writes exactly length bytes and no closing zero.
  static TAMR_ERROR Convert(KX_HSAFE h, const char *language, const char *phon, TAMR_U32 length, char *out,
                            TAMR_U32 size) {
    FakeClm *self = static_cast<FakeClm *>(h.pHandleData);
    self->calls.push_back(std::string(language) + ":" + phon);
    // Fails before anything is written, unlike the warning below, which comes with a full result.
    if (std::strcmp(language, "XXX") == 0) return KX_CLM_ERR_LANGUAGE;
    if (length == 0 || size < length) return KX_CLM_ERR_BUFFER_TOO_SMALL;
    // The cast is needed because toupper is undefined for negative char values.
    for (TAMR_U32 i = 0; i < length; ++i) out[i] = (char)std::toupper((unsigned char)phon[i]);
    return std::strcmp(language, "WRN") == 0 ? KX_CLM_WARN_RESULT_CLEANED : 0;
  }
  ICLM table{};
  std::vector<std::string> calls;
};

// Fake replaces the converter in the current record, so it has to be called after OpenMixed. The
// check value makes the handle look like a converter handle.
struct Convert : Mixed {
  void Fake() {
    clm.table.pfConvertTranscription = &FakeClm::Convert;
    o()->clm = &clm.table;
    o()->hClm = KX_HSAFE{&clm, KX_CLM_CHECK};
  }
  FakeClm clm;
};

TEST_F(Convert, TreatmentFollowsTheParameters) {
  // With no setting the German word is converted and loses its language, while ori keeps "ged".
  // "clmged" decides before "noclmset" does: "yes" converts although ged is on the list, and any
  // other value, even "maybe", keeps the word. Without it, being on the list keeps the word. A
  // kept word gains a converted "map" variant only when variants are switched on.
  struct Case {
    kxtest::FrontEndEnv::Params params;
    const char *result;
  } const cases[] = {
      {{}, "4 0-2 [AB] lng= ori=ged"},
      {{{"clmged", "yes"}, {"noclmset", "ged"}}, "4 0-2 [AB] lng= ori=ged"},
      {{{"clmged", "no"}}, "4 0-2 [ab] lng=ged ori=ged"},
      {{{"clmged", "no"}, {"clmvariants", "yes"}}, "4 0-2 [ab] lng=ged ori=ged; 16 0-2 [AB] lng= ori=map"},
      {{{"clmged", "maybe"}}, "4 0-2 [ab] lng=ged ori=ged"},
      {{{"noclmset", "eng,ged"}}, "4 0-2 [ab] lng=ged ori=ged"},
      {{{"noclmset", "eng,ged"}, {"clmvariants", "1"}}, "4 0-2 [ab] lng=ged ori=ged; 16 0-2 [AB] lng= ori=map"},
      {{{"noclmset", "eng"}}, "4 0-2 [AB] lng= ori=ged"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.result);
    OpenMixed(k.params);
    Fake();
    o()->clmVariants = 0;
    // Any value except "no" switches the variants on, so "1" works like "yes".
    if (const char *v = oneword_loc_Param(o(), "clmvariants")) o()->clmVariants = std::strcmp(v, "no") != 0;
    ASSERT_EQ(Run(kConvert, "ab", {W(WORD_DCT, 0, 2, "ab", "", "ged")}), 0u);
    EXPECT_EQ(Words("lng ori"), k.result);
  }
}

TEST_F(Convert, NativeWordsAreNeverConverted) {
  OpenMixed();
  Fake();
  // Native here are ENU in capitals, "normal" and a word with no language at all. The fourth word
  // is German but already a variant, so it is passed over and does not even get an ori.
  ASSERT_EQ(Run(kConvert, "ab cd ef gh",
                {W(WORD_DCT, 0, 2, "ab", "", "ENU"), W(WORD_CROSSTOKEN, 3, 5, "cd", "", "normal"), W(WORD_USER, 6, 8, "ef"),
                 W(WORD_VAR, 9, 11, "gh", "", "ged")}),
            0u);
  EXPECT_EQ(Words("lng ori"), "4 0-2 [ab] lng=ENU ori=ENU; 9 3-5 [cd] lng=normal ori=normal; 10 6-8 [ef] ori=; "
                              "16 9-11 [gh] lng=ged");
  EXPECT_TRUE(clm.calls.empty());
}

TEST_F(Convert, AlternativesAreConvertedToo) {
  OpenMixed({{"clmged", "no"}, {"clmvariants", "yes"}});
  Fake();
  o()->clmVariants = 1;
  // The main transcription and each alternative go to the converter in separate calls, three in
  // all, and the results are joined with \x12 again. The original word keeps its own list.
  const FeWord w = With(W(WORD_CROSSTOKEN, 0, 2, "ab", "", "ged"), [](FeWord &x) { x.multiphon = "cd\x12" "ef"; });
  ASSERT_EQ(Run(kConvert, "ab", {w}), 0u);
  EXPECT_EQ(Words("lng ori multi"), "9 0-2 [ab] lng=ged multi=cd\x12" "ef ori=ged; 16 0-2 [AB] lng= multi=CD\x12" "EF ori=map");
  EXPECT_EQ(clm.calls, (std::vector<std::string>{"GED:ab", "GED:cd", "GED:ef"}));
}

TEST_F(Convert, FailedConversionKeepsTheWord) {
  // Set before opening, since the message checked at the end appears only among the traces.
  logLevel = 5;
  OpenMixed();
  Fake();
  // The failing word comes first to show that the pass goes on: the two after it are still
  // converted.
  ASSERT_EQ(Run(kConvert, "ab cd ef",
                {W(WORD_DCT, 0, 2, "ab", "", "xxx"), W(WORD_DCT, 3, 5, "cd", "", "wrn"),
                 With(W(WORD_DCT, 6, 8, "ef", "", "ged"), [](FeWord &x) { x.multiphon = "gh"; })}),
            0u);
  // A warning comes with a complete result; a failure leaves the word.
  EXPECT_EQ(Words("lng ori multi"), "4 0-2 [ab] lng=xxx ori=xxx; 4 3-5 [CD] lng= ori=wrn; 4 6-8 [EF] lng= multi=GH ori=ged");
  std::vector<std::string> failed;
  for (const auto &t : c().env.log.Texts())
    if (t.text.rfind("CLM failed", 0) == 0) failed.push_back(t.text);
  // The warning for "cd" must not be reported as a failure, so one message is expected and not
  // two.
  EXPECT_EQ(failed, std::vector<std::string>{"CLM failed for ab"});
}

TEST_F(Convert, RealConverterWithGermanSettings) {
  OpenMixed();
  kxtools::ClmpSettings settings("ENU");
  // German x is mapped to k, which the English inventory has, and the blanks between symbols go:
  // "b a x" becomes "bak".
  settings.Map("GED", "x", "k");
  settings.Inventory("ENU", {"b", "a", "k", "#"});
  settings.Inventory("GED", {"b", "a", "x", "#"});
  const std::string bytes = settings.Build();
  ASSERT_EQ(o()->clm->pfLoadSettings(o()->hClm, bytes.data(), (TAMR_U32)bytes.size()), 0u);
  // A language without an inventory fails: that word stays as it was.
  ASSERT_EQ(Run(kConvert, "Bach Bach", {W(WORD_DCT, 0, 4, "b a x", "", "ged"), W(WORD_DCT, 5, 9, "b a x", "", "fra")}),
            0u);
  EXPECT_EQ(Words("lng"), "4 0-4 [bak] lng=; 4 5-9 [b a x] lng=fra");
  EXPECT_EQ(o()->clm->pfUnloadSettings(o()->hClm), 0u);
}

// ---- multi-word split ----

TEST_F(Passes, DictionaryCompoundSplitsAtTheHyphen) {
  Open();
  // The transcription is cut at "-*" and the word at the '-' in the text, byte 2: 0-2 gets "a b"
  // and 3-8 gets "c d", keeping the original end. The part of speech is divided at the backslash;
  // cgn, tag, language and priority are copied to both halves.
  FeWord w = With(W(WORD_DCT, 0, 8, "a b-*c d", "N\\V", "ged"), [](FeWord &x) {
    x.cgn = "k";
    x.tntag = "normal";
    x.hasTag = true;
    x.priority = 2;
  });
  ASSERT_EQ(Run(kSplit, "ab-cd ef", {w, W(WORD_DCT, 6, 8, "e")}), 0u);
  EXPECT_EQ(Words("pos cgn lng prio tag oov"),
            "4 0-2 [a b] tag=normal pos=N cgn=k lng=ged prio=2; "
            "4 3-8 [c d] tag=normal pos=V cgn=k lng=ged prio=2 oov=0; 4 6-8 [e]");
  // The '-' becomes '_' in the sentence text, one byte for one, so the offsets of later words
  // still hold.
  EXPECT_EQ(c().env.Text(), "ab_cd ef");
  // A part of speech without '\' goes to both.
  ASSERT_EQ(Run(kSplit, "ab-cd", {W(WORD_DCT, 0, 5, "a-*c", "N")}), 0u);
  EXPECT_EQ(Words("pos"), "4 0-2 [a] pos=N; 4 3-5 [c] pos=N");
}

TEST_F(Passes, SplitMarkDependsOnTheMorphoSyntax) {
  Open();
  // Without morpho-syntax "_" is no mark; with it "-*" is none.
  ASSERT_EQ(Run(kSplit, "ab_cd", {W(WORD_DCT, 0, 5, "a_c")}), 0u);
  EXPECT_EQ(Words(), "4 0-5 [a_c]");
  // Only the flag is switched on, without opening the morpho-syntax itself, because the split
  // needs no more than that to choose its mark.
  o()->useMosynt = 1;
  ASSERT_EQ(Run(kSplit, "ab_cd", {W(WORD_DCT, 0, 5, "a_c")}), 0u);
  EXPECT_EQ(Words(), "4 0-2 [a]; 4 3-5 [c]");
  ASSERT_EQ(Run(kSplit, "ab-cd", {W(WORD_DCT, 0, 5, "a-*c")}), 0u);
  EXPECT_EQ(Words(), "4 0-5 [a-*c]");
  o()->useMosynt = 0;
}

TEST_F(Passes, NoSplitWithoutAJoiningCharacterInTheWord) {
  Open();
  ASSERT_EQ(Run(kSplit, "abcd", {W(WORD_DCT, 0, 4, "a-*c")}), 0u);
  EXPECT_EQ(Words(), "4 0-4 [a-*c]");
  // The '-' after the word is found first and lies outside it.
  o()->useMosynt = 1;
  // The '-' is at byte 7, outside the word 0-5. Since '-' is sought before '_', the '_' at byte 2
  // is not tried, and neither words nor text change.
  ASSERT_EQ(Run(kSplit, "ab_cd x-y", {W(WORD_DCT, 0, 5, "a_c"), W(WORD_DCT, 6, 9, "x")}), 0u);
  EXPECT_EQ(Words(), "4 0-5 [a_c]; 4 6-9 [x]");
  EXPECT_EQ(c().env.Text(), "ab_cd x-y");
  o()->useMosynt = 0;
}

TEST_F(Passes, TwoSplitsInOneSentence) {
  Open();
  // After the first split byte 2 holds '_', so the first '-' found for the last word is its own at
  // byte 11, giving 9-11 and 12-14.
  ASSERT_EQ(Run(kSplit, "ab-cd ef gh-ij",
                {W(WORD_DCT, 0, 5, "a-*c"), W(WORD_DCT, 6, 8, "e"), W(WORD_DCT, 9, 14, "g-*i")}),
            0u);
  EXPECT_EQ(Words(), "4 0-2 [a]; 4 3-5 [c]; 4 6-8 [e]; 4 9-11 [g]; 4 12-14 [i]");
  EXPECT_EQ(c().env.Text(), "ab_cd ef gh_ij");
}

// ---- morpho-syntax clean-up ----

TEST_F(Passes, PlaceholderSpansAndPlainFields) {
  Open("backtrans2_n\tNOUN\n");
  // The first word is a placeholder over 10-20 and disappears. The words that start at 10 or end
  // at 20 are widened to its whole span, while the one at 16-18 lies inside and stays. In cgn, the
  // part before '!' is kept, or "*" if empty, and the part after it gives the parts of speech; oov
  // is 0 only where there are some. A "*" without such a list becomes XN() if the transcription
  // has a stress mark and XX() if not.
  const std::vector<FeWord> words = {
      With(W(WORD_CROSSTOKEN, 10, 20, "y"), [](FeWord &w) { w.cgn = "Y"; }),
      With(W(WORD_CROSSTOKEN, 10, 14, "\xC2\xA1[KLOV]a'b", "*"), [](FeWord &w) { w.cgn = "c!"; }),
      With(W(WORD_MDE, 15, 20, "c", "n"), [](FeWord &w) { w.cgn = "!"; }),
      With(W(WORD_CROSSTOKEN, 16, 18, "d", "*", "ged"), [](FeWord &w) { w.cgn = "X"; }),
      With(W(WORD_DCT, 21, 23, "e", "*", "normal"), [](FeWord &w) { w.cgn = "k!A\\B"; }),
      W(WORD_PUNCT, 23, 24, "."),
  };
  ASSERT_EQ(Run(kCleanup, std::string(24, 'a'), words), 0u);
  EXPECT_EQ(Words("pos cgn lng oov"),
            "9 10-20 [~a'b] pos=XN() cgn=c lng=enu oov=1; 9 10-20 [c] pos=NOUN cgn=* lng=enu oov=1; "
            "9 16-18 [d] pos=XX() cgn=X lng=ged oov=1; 4 21-23 [e] pos=A\\B cgn=k lng=enu oov=0; 2 23-24 [.]");
}

TEST_F(Passes, DefaultPartsOfSpeechAndNumericLists) {
  // Constituents 0, 1 and 2 are named in the symbol table; 7 is not (its
  // expanded name is the empty "()").
  component.reset();
  // Opened in two steps, not through Open, because the symbol table must be in place before the
  // component loads it.
  component = std::make_unique<Component>(heap, logLevel);
  ASSERT_EQ(c().OpenEnvironment("mosynt_defaultpos_unstressed\tU()\nmosynt_usemosynt\tyes\n[g2p]\nzz\tz\n"), 0u);
  // Each name is stored in both directions: "ADJ" gives "2" and ":2" gives "ADJ". The clean-up
  // needs the second to turn numbers into names.
  const std::vector<kxtools::LexItem> names = {{"VERB", 1, 1, "1"}, {":1", 1, 1, "VERB"}, {"ADJ", 1, 1, "2"},
                                               {":2", 1, 1, "ADJ"}, {"NOUN", 1, 1, "0"},  {":0", 1, 1, "NOUN"}};
  c().env.files.Add(kxtest::MosyntLexName(4), kxtools::BuildLexFile(4, names));
  ASSERT_EQ(c().OpenComponent(), 0u);
  // Without a full-form lexicon file the component runs without one.
  EXPECT_NE(o()->symtab, nullptr);
  EXPECT_EQ(o()->lex[0], nullptr);
  EXPECT_NE(o()->lex[1], nullptr);
  EXPECT_NE(o()->lex[2], nullptr);
  ASSERT_EQ(Run(kCleanup, "ab cd ef",
                {With(W(WORD_DCT, 0, 2, "a", "*"), [](FeWord &w) { w.cgn = "k"; }),
                 With(W(WORD_DCT, 3, 5, "c", "*"), [](FeWord &w) { w.cgn = "!2\\0\\7"; }),
                 With(W(WORD_USER, 6, 8, "'e", "*"), [](FeWord &w) { w.cgn = "!"; })}),
            0u);
  EXPECT_EQ(Words("pos cgn oov"), "4 0-2 [a] pos=U() cgn=k oov=1; 4 3-5 [c] pos=ADJ()\\NOUN()\\() cgn=* oov=0; "
                                  "10 6-8 ['e] pos=XN() cgn=* oov=1");
}

TEST_F(Passes, KeptPartOfSpeechWithPkuSetting) {
  Open("mosynt_usepkupos\tyes\n");
  // The part of speech "nr" has no back-translation entry here and still comes through unchanged.
  ASSERT_EQ(Run(kCleanup, "ab", {With(W(WORD_DCT, 0, 2, "a", "nr"), [](FeWord &w) { w.cgn = "k!"; })}), 0u);
  EXPECT_EQ(Words("pos cgn oov"), "4 0-2 [a] pos=nr cgn=k oov=1");
}

// ---- NLU items ----

struct Nlu : Passes {
  // Words of two letters separated by blanks, with their boundaries.
  std::vector<FeWord> WordsOf(const std::string &text) {
    std::vector<FeWord> words;
    // Expects words of exactly two bytes with one blank between: "aa bb cc" gives 0-2, 3-5 and
    // 6-8.
    for (TAMR_U16 i = 0; i < text.size(); i += 3) words.push_back(W(WORD_DCT, i, (TAMR_U16)(i + 2), text.substr(i, 2)));
    return words;
  }
  std::vector<MarkerT> Bounds(const std::string &text, std::vector<MarkerT> extra = {}) {
    std::vector<MarkerT> m = {Start((TAMR_U32)text.size())};
    for (TAMR_U32 i = 0; i < text.size(); i += 3) m.push_back(FeMarker(MARKER_WORD, i));
    for (const MarkerT &x : extra) {
      // Starts at 1 so that nothing lands before the Start marker. An extra marker goes behind all
      // markers at its own position, which puts an NLU marker after the word marker there and
      // keeps several extras in the given order.
      size_t at = 1;
      while (at < m.size() && m[at].curPos <= x.curPos) ++at;
      m.insert(m.begin() + (long)at, x);
    }
    return m;
  }
  std::string Items() { return Describe(c().env.Words(), "nlu"); }
};

TEST_F(Nlu, ItemsOfAGroupAndTheBoundaryOnTheLastWord) {
  Open();
  // No word markers inside: the three words are one group.
  const std::string text = "aa bb cc";
  // Ordinary items go to every word of the group, but BND only to its last word.
  ASSERT_EQ(Run(kNlu, text, WordsOf(text), {Start(8), FeMarker(MARKER_NLU, 0, "POS:NN;BND:W")}), 0u);
  EXPECT_EQ(Items(), "4 0-2 [aa] nlu=POS:NN; 4 3-5 [bb] nlu=POS:NN; 4 6-8 [cc] nlu=POS:NN;BND:W");
}

TEST_F(Nlu, RangeStartInsideAndEnd) {
  Open();
  const std::string text = "aa bb cc dd";
  ASSERT_EQ(Run(kNlu, text, WordsOf(text),
                Bounds(text, {FeMarker(MARKER_NLU, 0, "S_POI:x"), FeMarker(MARKER_NLU, 6, "E_POI:x")})),
            0u);
  // The word between start and end gets an I_ item made by the pass, with the same value x. The
  // range closes with "cc", so "dd" has nothing.
  EXPECT_EQ(Items(), "4 0-2 [aa] nlu=S_POI:x; 4 3-5 [bb] nlu=I_POI:x; 4 6-8 [cc] nlu=E_POI:x; 4 9-11 [dd]");
  EXPECT_STREQ(o()->nluCarry.text, "");
}

TEST_F(Nlu, OpenRangeAndLateMarkersReachTheNextSentence) {
  Open();
  const std::string one = "aa bb";
  // The marker at 5 stands behind the last word, so its item is held back, and the range opened at
  // "bb" is still open. The second sentence runs on the same component and so finds both.
  ASSERT_EQ(Run(kNlu, one, WordsOf(one),
                Bounds(one, {FeMarker(MARKER_NLU, 3, "S_POI"), FeMarker(MARKER_NLU, 5, "TOPIC:z")})),
            0u);
  EXPECT_EQ(Items(), "4 0-2 [aa]; 4 3-5 [bb] nlu=S_POI");
  const std::string two = "cc dd";
  ASSERT_EQ(Run(kNlu, two, WordsOf(two), Bounds(two, {FeMarker(MARKER_NLU, 3, "E_POI")})), 0u);
  EXPECT_EQ(Items(), "4 0-2 [cc] nlu=TOPIC:z;I_POI; 4 3-5 [dd] nlu=E_POI");
  EXPECT_STREQ(o()->nluCarry.text, "");
  EXPECT_STREQ(o()->nluSentence.text, "");
}

TEST_F(Nlu, CloseAllEndsEveryOpenRange) {
  Open();
  const std::string text = "aa bb cc dd";
  // "R_" itself is not written to any word; it turns into one E_ item for each open range, in the
  // order they were opened.
  ASSERT_EQ(Run(kNlu, text, WordsOf(text),
                Bounds(text, {FeMarker(MARKER_NLU, 0, "S_POI;S_LOC"), FeMarker(MARKER_NLU, 6, "R_")})),
            0u);
  EXPECT_EQ(Items(), "4 0-2 [aa] nlu=S_POI;S_LOC; 4 3-5 [bb] nlu=I_POI;I_LOC; 4 6-8 [cc] nlu=E_POI;E_LOC; 4 9-11 [dd]");
  EXPECT_STREQ(o()->nluCarry.text, "");
}

TEST_F(Nlu, EndsWithoutAnOpenRangeAreDropped) {
  Open();
  const std::string text = "aa bb";
  // E_POI is dropped because no such range is open, while K:v from the same marker stays. S_A and
  // E_A in one marker make a range of a single word, so both are kept.
  ASSERT_EQ(Run(kNlu, text, WordsOf(text),
                Bounds(text, {FeMarker(MARKER_NLU, 0, "E_POI;K:v"), FeMarker(MARKER_NLU, 3, "S_A;E_A")})),
            0u);
  EXPECT_EQ(Items(), "4 0-2 [aa] nlu=K:v; 4 3-5 [bb] nlu=S_A;E_A");
  EXPECT_STREQ(o()->nluCarry.text, "");
}

TEST_F(Nlu, AlternativesShareTheirItems) {
  Open();
  const std::string text = "aa bb";
  std::vector<FeWord> words = WordsOf(text);
  // The added word has the span of "aa", so it is the same place in the range and gets S_POI too,
  // not I_POI. The white space gets no item.
  words.insert(words.begin() + 1, W(WORD_CROSSTOKEN, 0, 2, "AA"));
  words.insert(words.begin() + 2, W(WORD_WSPACE, 2, 3));
  ASSERT_EQ(Run(kNlu, text, words, Bounds(text, {FeMarker(MARKER_NLU, 0, "S_POI")})), 0u);
  EXPECT_EQ(Items(), "4 0-2 [aa] nlu=S_POI; 9 0-2 [AA] nlu=S_POI; 3 2-3; 4 3-5 [bb] nlu=I_POI");
}

// ---- the demo language ----

TEST(PassesDemo, GermanNamesMarkedGermanGetEnglishPhones) {
  kxtest::TestHeap heap;
  Component c(heap);
  const std::string dir = std::string(KX_DEMO_DIR) + "/voice/dat_files/";
  // The dictionary and map files have to be registered before the front end is opened.
  c.env.files.Add("sysdct/enu", clmtest::ReadFile(dir + "sysdct_enu.dat"));
  c.env.files.Add("sysdct", clmtest::ReadFile(dir + "sysdct.dat"));
  c.env.files.Add("lid", clmtest::ReadFile(dir + "lid.dat"));
  c.env.files.Add("phonmap/enu/anna", clmtest::ReadFile(dir + "phonmap_enu_demo.dat"));
  kxtest::FrontEndEnv::Params params = kxtest::FrontEndEnv::DefaultParams();
  params.push_back({"mlset", "enu,ged"});
  ASSERT_EQ(c.env.Open(params), 0u);
  ASSERT_EQ(c.OpenComponent(), 0u);
  const std::string settings = clmtest::DemoSettings("enu");
  FeOneword *o = c.Record();
  ASSERT_EQ(o->clm->pfLoadSettings(o->hClm, settings.data(), (TAMR_U32)settings.size()), 0u);
  struct Case {
    const char *name, *phon;
  } const cases[] = {
      {"Bach", "'bAk"},
      {"M\xC3\xBCller", "'mIl@"},
      {"Schr\xC3\xB6" "der", "'Sr@`d@"},
      {"Pfeiffer", "'pfa&If@"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Marked German, the name is found and converted.
    ASSERT_EQ(c.RunSpan(k.name, "ged"), 0u);
    auto words = c.env.Words();
    ASSERT_GE(words.size(), 1u);
    // The end offset counts bytes, so the name with \xC3\xBC ends at 7 although it has six
    // letters. Only the first word is compared.
    EXPECT_EQ(Describe({words[0]}, "lng ori"), std::string("4 0-") + std::to_string(std::strlen(k.name)) + " [" +
                                                   k.phon + "] lng= ori=ged");
    // In ordinary text the German entry is not taken.
    ASSERT_EQ(c.RunSpan(k.name), 0u);
    words = c.env.Words();
    for (const FeWord &w : words) EXPECT_NE(w.lng, "ged");
  }
  EXPECT_EQ(o->clm->pfUnloadSettings(o->hClm), 0u);
}

// ---- Process with every pass ----

// A mixed-language sentence with morpho-syntax, alternative transcriptions,
// a forced part of speech and NLU ranges: Process runs every pass.
TAMR_ERROR RunEveryPass(Component &c) {
  // (Only N of the class NV has a back-translation: V is left out.)
  TAMR_ERROR e = c.Open("dpsmultitrans\t1\nmosynt_usemosynt\tyes\nbacktrans2_N\tN\n[g2p]\nab\ta_b|||NV|k!|1|0|ged\n"
                        "cd\tc~d|||*||1|0|ged\nef\te\n",
                        {{"mlset", "enu,ged"}, {"numberoutputtranscriptions", "2"}, {"clcmlextramaintrans", "yes"},
                         {"clmvariants", "yes"}, {"noclmset", "ged"}});
  // Returns codes instead of asserting, because the fault sweep below calls this too and expects
  // failures.
  if (e != 0) return e;
  c.env.depes.AddModule("multi_trans_1", [](kxtest::FakeDepes &d) {
    d.SetLayer(0, d.Layer(0) + "x");
    return 0u;
  });
  // A fixed result, so every native variant in the sentence reads [o].
  c.env.depes.AddModule("one_word", [](kxtest::FakeDepes &d) {
    d.SetLayer(0, "o");
    return 0u;
  });
  // The first group runs from 0 to the word marker at 6, so "ab" and "cd" share POS:X. "ef" is
  // alone in its group and therefore takes BND:W. The marker at 11 stands at the end of the text,
  // behind the last word.
  const std::vector<MarkerT> markers = {Start(11), FeMarker(MARKER_NLU, 0, "S_POI;POS:X"),
                                        Number(MARKER_SET_PARTOFSPEECH, 0, 'N'), FeMarker(MARKER_WORD, 6),
                                        FeMarker(MARKER_NLU, 6, "E_POI;BND:W"), FeMarker(MARKER_WORD, 9),
                                        FeMarker(MARKER_NLU, 11, "K")};
  return c.Run("ab cd ef gh", {owtest::Span(0, 9, "ged"), owtest::Span(9, 11)}, markers);
}

TEST(PassesProcess, EveryPassRunsInOrder) {
  kxtest::TestHeap heap;
  Component c(heap);
  ASSERT_EQ(RunEveryPass(c), 0u);
  // The converter has no settings here: the German words keep theirs.
  EXPECT_EQ(Describe(c.env.Words(), "pos cgn lng oov nlu ori"),
            "4 0-2 [a_b] pos=N cgn=k lng=ged nlu=S_POI;POS:X ori=ged oov=1; 5 0-9; "
            "16 0-2 [o] pos=* cgn=* lng=enu; "
            "4 3-5 [c~d] pos=XX() cgn=* lng=ged nlu=POS:X;I_POI ori=ged oov=1; "
            "16 3-5 [o] pos=* cgn=* lng=enu; "
            "4 6-8 [e] pos=XX() cgn=* lng=enu nlu=E_POI;BND:W ori= oov=1; 5 9-11");
  // The item after the last word waits for the next sentence.
  EXPECT_STREQ(c.Record()->nluSentence.text, "K");
  EXPECT_STREQ(c.Record()->nluCarry.text, "");
}

TEST(PassesSweep, ProcessWithEveryPassSurvivesFailedAllocations) {
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        // Built inside the callable, so each run starts afresh and its component is closed before
        // the run returns, also after an error.
        Component c(heap);
        return RunEveryPass(c);
      },
      100000, true);
}

// The conversion's own path under failed allocations: settings that
// convert, and German words that keep their transcription and gain
// converted "map" variants.
TEST(PassesSweep, ConversionSurvivesFailedAllocations) {
  kxtools::ClmpSettings settings("ENU");
  settings.Map("GED", "x", "k");
  settings.Inventory("ENU", {"b", "a", "k", "#"});
  settings.Inventory("GED", {"b", "a", "x", "#"});
  const std::string bytes = settings.Build();
  std::string words;
  auto run = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    Component c(heap);
    TAMR_ERROR e = c.Open("[g2p]\nbach\tb a x|||||1||ged\nbax\tb a x|||||1||ged\n",
                          {{"mlset", "enu,ged"}, {"clmvariants", "yes"}, {"clmged", "no"}});
    if (e != 0) return e;
    FeOneword *o = c.Record();
    if ((e = o->clm->pfLoadSettings(o->hClm, bytes.data(), (TAMR_U32)bytes.size())) != 0) return e;
    e = c.RunSpan("bach bax", "ged");
    // Filled only when the sentence was processed, so the comparison below looks at a complete
    // result.
    if (e == 0) words = Describe(c.env.Words(), "lng ori");
    // Unloads even when the sentence failed, so the settings are released on that path too. The
    // first error wins; the unload code counts only if all went well before.
    const TAMR_ERROR u = o->clm->pfUnloadSettings(o->hClm);
    return e != 0 ? e : u;
  };
  // One run without faults comes first and checks the words, to prove that the sweep really goes
  // through the conversion and the added variants.
  kxtest::TestHeap heap;
  ASSERT_EQ(run(heap), 0u);
  EXPECT_EQ(words, "4 0-4 [b a x] lng=ged ori=ged; 16 0-4 [bak] lng= ori=map; 5 0-8; "
                   "4 5-8 [b a x] lng=ged ori=ged; 16 5-8 [bak] lng= ori=map");
  kxtest::FaultSweep(run, 100000, true);
}

}  // namespace
