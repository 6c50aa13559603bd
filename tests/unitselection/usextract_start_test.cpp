// The start of a sentence: the reservation of positions, the prompt-word
// count, the marker copy and the end-of-input flag; the layers sized from
// the voice's feature-need table; the signed 16-bit bounds of the counts.
#include <cstring>
#include <string>
#include <vector>

#include "featext_fixture.h"
#include "test_install.h"

namespace featest {
namespace {

// Every test here starts from the minimal voice, whose two units per phoneme explain the factor of
// 2 in the counts below: a sentence of 5 positions has 10 states.
class SentenceStart : public Extraction {
 protected:
  void SetUp() override {
    Extraction::SetUp();
    UseVoice(kxtools::UselMinimalVoice());  // phones "#aist"
  }
};

// Every expected count is the phones plus two edge pauses, plus one for each pause that may be
// inserted between words. "ai" with a silence, then "st", gives 4 + 2 + 1 = 7; without the silence
// it is 6.
TEST_F(SentenceStart, ReservationIsAnUpperBoundOfThePositions) {
  struct Row {
    const char *name;
    LdSentence sentence;
    TAMR_S16 positions, promptWords;
  };
  // The text is unset here, which is not the same as empty. The next two sentences are copies, so
  // langOnly differs only in its marker, while shortText keeps the pause marker and differs only
  // in having a text.
  LdSentence pauseOnly;
  pauseOnly.text.reset();
  pauseOnly.markers = {kxtest::PauseMarker(0, 300)};
  LdSentence langOnly = pauseOnly;
  langOnly.markers = {kxtest::TextMarker(MARKER_SET_LANG, 0, "enu")};
  LdSentence shortText = pauseOnly;
  shortText.text = "";  // one byte with its NUL
  LdSentence inputText = Sentence({Word("ais")});
  inputText.text.reset();
  inputText.inputText = "ais";
  // The recorded prompt has no phonetic string at all, yet it still takes one phone in the
  // reservation: 1 + 2 = 3 positions.
  LdWord recorded = Word("", 0, WORD_BEG_REC_PROMPT);
  recorded.phon.reset();
  const Row rows[] = {
      {"no text, a pause marker", pauseOnly, 2, 0},
      {"no text, only a language marker", langOnly, 0, 0},
      {"a text shorter than two bytes", shortText, 2, 0},
      {"text without words", Sentence({}), 2, 0},
      {"one word of three phones", Sentence({Word("ais")}), 5, 0},
      {"the input text when there is no text", inputText, 5, 0},
      {"tags between backslashes are no phones", Sentence({Word("a\\sat\\i")}), 4, 0},
      {"a lone backslash is passed over alone", Sentence({Word("a\\s")}), 4, 0},
      {"annotations are no phones", Sentence({Word("a-\"i's")}), 5, 0},
      {"a silence before the second word", Sentence({Silent(Word("ai"), 200), Word("st", 3)}), 7, 0},
      {"no silence, no audio", Sentence({Word("ai"), Word("st", 3)}), 6, 0},
      {"audio may ask for a pause", Sentence({Word("ai"), Word("st", 3)}, {kxtest::AudioMarker(3, "x.wav")}), 7, 0},
      {"a silence after the last word inserts nothing", Sentence({Word("ai"), Silent(Word("st", 3), 90)}), 6, 0},
      {"non-lexical records are skipped", Sentence({Word("xx", 0, WORD_ALPHA), Phrase(2), Word("a")}), 3, 0},
      {"an empty recorded prompt counts one phone", Sentence({recorded}), 3, 1},
      {"prompt words", Sentence({Word("a", 0, WORD_BEG_PROMPT), Word("i", 2, WORD_PROMPT), Word("s", 4, WORD_BEG_REC_PROMPT)}), 5, 2},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_EQ(Start(row.sentence), 0u);
    EXPECT_EQ(ctx.s16Positions, row.positions);
    EXPECT_EQ(ctx.s16PromptWords, row.promptWords);
    // The state total follows from the positions alone here: the "prompt words" row has 5
    // positions and 10 states, whatever its prompt-word count of 2.
    EXPECT_EQ(ctx.s16StateTotal, row.positions * 2);
  }
}

// Start must make a deep copy of the markers, because the context goes on using them after the
// database has dropped the sentence. ProcessEnd then gives the copy up.
TEST_F(SentenceStart, MarkersAreCopiedWithTheirStrings) {
  // The three markers cover a string argument, a number held in the argument itself, and an empty
  // string, which must come back as an empty string and not as a null pointer.
  LdSentence s = Sentence({Word("a")}, {kxtest::TextMarker(MARKER_INSERT_BOOKMARK, 4, "mark"),
                                        kxtest::NumberMarker(MARKER_SET_RATE_100, 5, 150),
                                        kxtest::TextMarker(MARKER_INSERT_AUDIO, 6, "")});
  s.eos = 1;
  ASSERT_EQ(Start(s), 0u);
  EXPECT_EQ(eos, 1u);
  ASSERT_EQ(ctx.u32MarkerCount, 3u);
  // The database keeps its own strings; the copy owns others.
  TAMR_U16 sentence = 0, count = 0;
  void *stored = nullptr;
  // The sentence record is looked up again to reach the database's own marker array, so that its
  // string pointers can be compared with those of the copy.
  ASSERT_EQ(env.ld->LD_findChild(env.db, LD_SENTENCE_REC, 0, &sentence), 0u);
  ASSERT_EQ(env.ld->LD_readDirectField(env.db, sentence, LD_SE_MARKERS, &stored, &count), 0u);
  const MarkerT *original = static_cast<const MarkerT *>(stored);
  EXPECT_NE(ctx.pMarkers[0].arg.str, original[0].arg.str);
  EXPECT_STREQ(ctx.pMarkers[0].arg.str, "mark");
  EXPECT_EQ(ctx.pMarkers[1].arg.number, 150u);
  EXPECT_STREQ(ctx.pMarkers[2].arg.str, "");
  EXPECT_EQ(ctx.pMarkers[1].curPos, 5u);
  // The copy outlives the database's sentence.
  ASSERT_EQ(env.ld->LD_clear(env.db), 0u);
  // Had the copy shared its pointers with the database, this string would be gone after the clear.
  EXPECT_STREQ(ctx.pMarkers[0].arg.str, "mark");
  EXPECT_EQ(tts_kx_usextract_ProcessEnd(env.Record(), &caller, &ctx), 0u);
  EXPECT_EQ(ctx.pMarkers, nullptr);
  EXPECT_EQ(ctx.u32MarkerCount, 0u);
}

// The counts are signed 16-bit and size the layers: a sentence that does not
// fit is refused rather than wrapped into a short allocation.
TEST_F(SentenceStart, ReservationsPastSigned16BitsAreRefused) {
  // The phones column is the total for the sentence, prompt words included. Each prompt word
  // weighs four further positions in the size check, so 20 of them add 80 and 21 add 84, which is
  // enough to pass 32767.
  struct Row {
    size_t phones;
    int promptWords;
    bool accepted;
  } rows[] = {
      {16381, 0, true},    // (16381 + 2) × 2 = 32766
      {16382, 0, false},   // 32768
      {16300, 20, true},   // (16302 + 80) × 2 = 32764
      {16300, 21, false},  // 32772
      {40000, 0, false},   // past 32767 positions
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.phones);
    env.log.Clear();
    std::vector<LdWord> words{Word(std::string(row.phones, 'a'))};
    // Words of this kind have no phonetic string and count one phone each. The first word is
    // shortened by as many below: for 16300 phones and 20 prompts it keeps 16280 letters.
    for (int k = 0; k < row.promptWords; ++k) {
      LdWord w = Word("", 0, WORD_BEG_REC_PROMPT);
      w.phon.reset();
      words.push_back(w);
    }
    // The prompt words each add a phone of their own.
    if (row.promptWords > 0) words[0] = Word(std::string(row.phones - row.promptWords, 'a'));
    const TAMR_ERROR e = Start(Sentence(words));
    if (row.accepted) {
      EXPECT_EQ(e, 0u);
      EXPECT_EQ(Messages(KX_USEXT_MSG_OVERFLOW), 0u);
    } else {
      // A refused sentence must leave the context as if none had been started: no positions and no
      // marker copy. The message gives the signed 16-bit limit as the allocated size.
      EXPECT_EQ(e, KX_USEXT_ERR_OUT_OF_RANGE);
      EXPECT_EQ(ctx.s16Positions, 0);
      EXPECT_EQ(ctx.pMarkers, nullptr);
      const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEXT_MSG_OVERFLOW);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->Value("allocated"), "32767");
    }
  }
  // The layers refuse such a count as well.
  ctx = UsFeatureContext{};
  // The last row was refused, so the reset above drops no marker copy. The allocator needs only
  // the voice, and 16384 positions × 2 units = 32768 is one past the limit.
  ctx.pVoice = voice;
  EXPECT_EQ(tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, 16384), KX_USEXT_ERR_OUT_OF_RANGE);
  EXPECT_EQ(ctx.pvLayerBlock, nullptr);
}

// A context whose reservation is smaller than the sentence (a caller's
// mistake) stops at the reservation instead of writing past it.
TEST_F(SentenceStart, TheWalkNeverWritesPastTheReservation) {
  // The layers are made for all 5 positions and only the count is lowered to 3. A write past the
  // count would thus land in allocated memory, where the loop at the end can see it.
  ASSERT_EQ(Start(Sentence({Word("ais")})), 0u);
  ASSERT_EQ(ctx.s16Positions, 5);
  ASSERT_EQ(tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, 5), 0u);
  ctx.s16Positions = 3;
  EXPECT_EQ(tts_kx_usextract_Process(env.Record(), &caller, env.ld, env.db, &ctx), KX_USEXT_ERR_OVERFLOW);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEXT_MSG_OVERFLOW);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("allocated"), "3");
  EXPECT_EQ(m->Value("required"), "5");
  // Positions 3 and 4 must still hold what allocation put there: zero in the layers and the free
  // mark in the units, which are indexed by position × 2.
  for (TAMR_S32 i = 3; i < 5; ++i) {
    EXPECT_EQ(At(US_F_PHONEME, i), 0u) << i;
    EXPECT_EQ(At(21, i), 0u) << i;
    EXPECT_EQ(ctx.ps32Units[2 * i], US_UNIT_FREE);
  }
}

// A single position cannot hold even the two edge pauses. This has its own error and message,
// distinct from the overflow of a count that is merely too small for the sentence.
TEST_F(SentenceStart, TooFewPositionsEndTheWalk) {
  ASSERT_EQ(Start(Sentence({Word("a")})), 0u);
  ASSERT_EQ(tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, 3), 0u);
  ctx.s16Positions = 1;
  EXPECT_EQ(tts_kx_usextract_Process(env.Record(), &caller, env.ld, env.db, &ctx), KX_USEXT_ERR_TOO_FEW_POSITIONS);
  EXPECT_EQ(Messages(KX_USEXT_MSG_TOO_FEW_POSITIONS), 1u);
}

// A storage kind that is not known costs only its own layer: allocation succeeds, the feature is
// reported, and the walk still runs without it.
TEST_F(SentenceStart, LayersFollowTheFeatureNeedTable) {
  Need({40});
  Need({41}, US_STORE_U16);
  voice->au8FeatureNeed[30] = 9;  // no special layer for feature 30
  ASSERT_EQ(Start(Sentence({Word("ai")})), 0u);
  ASSERT_EQ(tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, ctx.s16Positions), 0u);
  EXPECT_NE(ctx.apu8Layers[40], nullptr);
  EXPECT_EQ(ctx.apu16Layers[40], nullptr);
  EXPECT_NE(ctx.apu16Layers[41], nullptr);
  // Neither Need call above names these two features, yet both have 16-bit layers.
  EXPECT_NE(ctx.apu16Layers[US_F_PAUSE], nullptr);
  EXPECT_NE(ctx.apu16Layers[US_F_MARKERS], nullptr);
  EXPECT_EQ(ctx.apu8Layers[30], nullptr);
  EXPECT_EQ(ctx.apu16Layers[30], nullptr);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEXT_MSG_BAD_STORAGE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("feature"), "30");
  // The special layers of the minimal voice: target weights, no syllable
  // transitions or chunks; every unit free.
  EXPECT_NE(ctx.ps32PreselWeights, nullptr);
  EXPECT_EQ(ctx.u32PreselStride, 2u);
  EXPECT_EQ(ctx.u32TransStride, 1u);
  EXPECT_EQ(ctx.ps16SylTrans, nullptr);
  EXPECT_EQ(ctx.pu8SylChunk, nullptr);
  for (TAMR_S32 i = 0; i < 2 * ctx.s32Capacity; ++i) EXPECT_EQ(ctx.ps32Units[i], US_UNIT_FREE);
  ASSERT_EQ(tts_kx_usextract_Process(env.Record(), &caller, env.ld, env.db, &ctx), 0u);
  EXPECT_EQ(Phonemes(), "#ai#");
  // Freeing goes through the need table again, so the voice must still be loaded, and the bad
  // entry is reported a second time under a message of its own.
  EXPECT_EQ(tts_kx_usextract_freeLayers(env.Record(), &caller, &ctx), 0u);
  m = env.log.FindPublic(KX_USEXT_MSG_BAD_STORAGE_FREE);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("feature"), "30");
  EXPECT_EQ(ctx.pvLayerBlock, nullptr);
  EXPECT_EQ(ctx.apu8Layers[40], nullptr);
}

TEST_F(SentenceStart, MoreThanThreeUnitsPerPhonemeAreRefused) {
  ASSERT_EQ(Start(Sentence({Word("a")})), 0u);
  voice->u32UnitsPerPhoneme = 4;
  // Only the unit limit can refuse this: 3 positions × 4 units = 12 is far below the 16-bit bound,
  // which returns the same error code. The message tells the two apart.
  EXPECT_EQ(tts_kx_usextract_allocateLayers(env.Record(), &caller, &ctx, 3), KX_USEXT_ERR_OUT_OF_RANGE);
  const kxtest::TestLog::Public *m = env.log.FindPublic(KX_USEXT_MSG_ALLOC);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Value("current"), "4");
  EXPECT_EQ(m->Value("max"), "3");
  voice->u32UnitsPerPhoneme = 2;
}

// The range is half-open and need not end at a NUL. "T" must give 2 although two earlier entries
// begin with it, and "TQX" must not match "TQ".
TEST(UsExtractIndex, RangesMatchWholeEntries) {
  const char *const list[] = {"TM", "TQ", "T", nullptr};
  const char text[] = "TQX";
  EXPECT_EQ(tts_kx_usextract_getIndex(list, text, text + 2), 1);
  EXPECT_EQ(tts_kx_usextract_getIndex(list, text, text + 1), 2);
  EXPECT_EQ(tts_kx_usextract_getIndex(list, text, text + 3), -1);
  EXPECT_EQ(tts_kx_usextract_getIndex(list, text, text), -1);  // empty range
  EXPECT_EQ(tts_kx_usextract_getIndex(nullptr, text, text + 1), -1);
}

// Every allocation of a sentence's extraction may fail: each failure is
// reported, nothing leaks, and the counts stay those of no sentence.
TEST(UsExtractFaults, AllocationFailuresAreReported) {
  const std::string bytes = kxtools::BuildUsel(kxtools::UselRichVoice());
  // The environment, the voice entry and the context live outside the lambdas because setup, call
  // and teardown share them on every round of the sweep.
  std::unique_ptr<kxtest::FeatureEnv> env;
  KxObjcEntry *entry = nullptr;
  UsFeatureContext ctx{};
  const ModInfo caller = {"FEATEXTRACT", "5.0", 207};
  const auto setup = [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    env = std::make_unique<kxtest::FeatureEnv>(heap);
    TAMR_ERROR e = env->Open();
    env->UseVoice("rich", bytes);
    if (e == 0)
      e = tts_kx_objc_GetAddRefCountedObject(env->Record()->pObjc, "uselect/rich/full", &tts_kx_uselect_ObjcVoiceOpen,
                                             &tts_kx_uselect_ObjcVoiceClose, env->Record(), &entry);
    // The sentence has a marker to copy, a phrase record and an NLU string, so that the sweep also
    // reaches the allocations made for these.
    LdSentence s = Sentence({Word("a-\"in"), Phrase(1), Word("st'a", 4)}, {kxtest::PauseMarker(0, 100)});
    s.words[0].nlu = "BNDSHAPE:rise;EMPH:yes";
    if (e == 0) e = env->Fill(s);
    ctx = UsFeatureContext{};
    ctx.pVoice = tts_kx_uselect_EntryVoice(entry);
    return e;
  };
  // The order is fixed: the start counts the positions, the layers are sized from that count, and
  // the walk fills them. The first failure ends the chain, and its cause must be lack of memory.
  const auto call = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    TAMR_ERROR e = tts_kx_usextract_ProcessStart(env->Record(), &caller, env->ld, env->db, &ctx, nullptr);
    if (e == 0) e = tts_kx_usextract_allocateLayers(env->Record(), &caller, &ctx, ctx.s16Positions);
    if (e == 0) e = tts_kx_usextract_Process(env->Record(), &caller, env->ld, env->db, &ctx);
    if (e != 0) {
      EXPECT_EQ(tts_kx_err_Cause(e), KX_ERR_NO_MEMORY) << std::hex << e;
    }
    return e;
  };
  // This runs however far the call got, so both clean-up functions must accept a partly built
  // context. The layers go before the voice is released, since freeing them reads the voice, and
  // the environment goes last because it holds the object store.
  const auto teardown = [&](kxtest::TestHeap &) -> TAMR_ERROR {
    tts_kx_usextract_freeLayers(env->Record(), &caller, &ctx);
    tts_kx_usextract_ProcessEnd(env->Record(), &caller, &ctx);
    const TAMR_ERROR e = tts_kx_objc_ReleaseObject(env->Record()->pObjc, "uselect/rich/full");
    env.reset();
    return e;
  };
  EXPECT_GT(kxtest::CallFaultSweep(setup, call, teardown), 3);
}

}  // namespace
}  // namespace featest
