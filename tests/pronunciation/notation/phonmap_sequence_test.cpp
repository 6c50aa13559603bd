// W&Z+ strings to TTS phoneme text: durations and breakpoints spread over
// the phonemes of a value by its shares, dropped and malformed symbols,
// map choice, and outputs that end after the last whole unit.
#include <gtest/gtest.h>

#include <string>

#include "phonmap_fixture.h"

namespace {

using pmtest::Env;

// enu: a->a  t&S->C  a&I->xyz|30:40:30  o&U->ou (no shares)  e->e|100
//      n->"" (nothing)  s->s      deu: Y->y
std::string SequenceVoice() {
  kxtools::PhmpBuilder b;
  b.Info("VINF", {{"language", "enu"}});
  b.Map("VOIC", {{"a", "a"}, {"t&S", "C"}, {"a&I", "xyz|30:40:30"}, {"o&U", "ou"}, {"e", "e|100"}, {"n", ""}, {"s", "s"}});
  b.Info("VINF", {{"language", "deu"}});
  b.Map("VOIC", {{"Y", "y"}});
  b.Map("LANG", {{"a", "L"}});
  return b.Build();
}

struct Row {
  const char *in;
  const char *out;
  TAMR_ERROR code;  // of slot 20
};

TEST(PhonmapSequence, GoldenConversions) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", SequenceVoice());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  const Row rows[] = {
      {"a t&S", "aC", 0},
      {"Y a", "ya", 0},  // in the second map only, and the symbols after it too
      // One phoneme: the prosody bracket as it was read.
      {"a[100 (50,120)]", "a[100(50,120)]", 0},
      {"a[-10]", "a[-10]", 0},
      {"a[+10]", "a[+10]", 0},
      {"a[007]", "a[7]", 0},
      {"a[(-5,100)]", "a[(-5,100)]", 0},
      {"e[10]", "e[10]", 0},  // a single share stays out of the text
      {"e", "e", 0},
      // Shares: absolute durations split the breakpoints by span.
      {"a&I[100 (50,120)]", "x[30]y[40(20,120)]z[30]", 0},
      {"a&I[100 (0,1)(30,2)(31,3)(100,4)(101,5)]", "x[30(0,1)(30,2)]y[40(1,3)]z[30(30,4)]", 0},
      {"a&I[7]", "x[2]y[3]z[2]", 0},
      // Relative durations: every phoneme its share, the first all breakpoints.
      {"a&I[-10 (5,100)]", "x[-2(5,100)]y[-3]z[-2]", 0},
      {"a&I[+10]", "x[+3]y[+4]z[+3]", 0},
      {"a&I[+1]", "x[0]y[0]z[0]", 0},
      // Breakpoints only: on the first phoneme.
      {"a&I[(5,100)(60,90)]", "x[(5,100)(60,90)]yz", 0},
      {"a&I", "xyz", 0},
      // Several phonemes without shares cannot take a prosody bracket.
      {"o&U", "ou", 0},
      {"o&U[10] a", "a", 1},
      // An empty value gives nothing, prosody bracket or not.
      {"n[10] a n", "a", 0},
      // Unknown symbols are dropped; malformed bytes are skipped.
      {"z a", "a", 1},
      {"a%% a", "aa", 0},
      {"a [10] s", "as", 0},
      {"*! a", "a", 1},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.in);
    TAMR_ERROR rc = 99;
    EXPECT_EQ(env.Sequence(0, r.in, 64, nullptr, &rc), r.out);
    EXPECT_EQ(rc, r.code);
  }
}

TEST(PhonmapSequence, ShortOutputsEndAfterTheLastWholeUnit) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", SequenceVoice());
  Env env(heap, files);
  ASSERT_EQ(env.Open(), 0u);
  struct SizeRow {
    const char *in;
    TAMR_U16 size;
    const char *out;
    TAMR_ERROR code;
  };
  const SizeRow rows[] = {
      {"a t&S a", 4, "aCa", 0},
      {"a t&S a", 3, "aC", 0},
      {"a t&S a", 2, "a", 0},
      {"a t&S a", 1, "", 0},
      {"a a&I[100]", 17, "ax[30]y[40]z[30]", 0},
      {"a a&I[100]", 16, "a", 0},  // the unit's text does not fit as a whole
      {"z a t&S", 2, "a", 1},      // a drop before the end is still reported
  };
  for (const SizeRow &r : rows) {
    SCOPED_TRACE(testing::Message() << r.in << " " << r.size);
    TAMR_ERROR rc = 99;
    EXPECT_EQ(env.Sequence(0, r.in, r.size, nullptr, &rc), r.out);
    EXPECT_EQ(rc, r.code);
  }
}

TEST(PhonmapSequence, MapsArgumentsAndSlots) {
  kxtest::TestHeap heap;
  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", SequenceVoice());
  files.Add("phonmap/enu/bert", pmtest::StandardIpa());  // no voice or language map
  Env env(heap, files, true, 4);
  ASSERT_EQ(env.Open(), 0u);
  TAMR_ERROR rc = 0;
  EXPECT_EQ(env.Sequence(0, "Y a", 16, "enu", &rc), "a");
  EXPECT_EQ(rc, 1u);
  EXPECT_EQ(env.Sequence(0, "Y a", 16, "DEU", &rc), "y");
  EXPECT_EQ(rc, 1u);
  EXPECT_EQ(env.Sequence(0, "a", 16, "fra", &rc), "");
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.Sequence(1, "a z", 16, nullptr, &rc), "L");
  EXPECT_EQ(rc, 1u);
  for (TAMR_S32 selector : {2, 3, 4}) {
    env.Sequence(selector, "a", 16, nullptr, &rc);
    EXPECT_EQ(rc, KX_PHONMAP_ERR_INVALID_ARG) << selector;
  }
  bool traced = false;
  for (const auto &t : env.log.Texts()) traced |= t.text == "Wrong W&Z+ phoneme";
  EXPECT_TRUE(traced);

  // Slot 6 reports dropped symbols as success, slot 7 passes them on.
  char out[16];
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, "z a", sizeof out, out, nullptr), 0u);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(env.t->pfWzPToWzTtsSequenceWithCheck(env.h, 0, "z a", sizeof out, out), 1u);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, "a", sizeof out, out, "fra"), KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, "", sizeof out, out, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, nullptr, sizeof out, out, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, "a", 0, out, nullptr), KX_PHONMAP_ERR_INVALID_ARG);
  EXPECT_EQ(env.t->pfWzPToWzTtsSequence(env.h, 0, "a", sizeof out, nullptr, nullptr), KX_PHONMAP_ERR_INVALID_ARG);

  // A voice without maps: selector 0 has none to use, selector 1 gives an
  // empty text.
  ASSERT_EQ(env.SetParam("voice", "bert"), 0u);
  ASSERT_EQ(env.t->pfObjReopen(env.h), 0u);
  EXPECT_EQ(env.Sequence(0, "a", 16, nullptr, &rc), "");
  EXPECT_EQ(rc, KX_PHONMAP_ERR_NOT_FOUND);
  EXPECT_EQ(env.Sequence(1, "a", 16, nullptr, &rc), "");
  EXPECT_EQ(rc, 0u);
}

TEST(PhonmapSequence, FaultSweepOverAConversion) {
  kxtest::TestDataStreams files;
  files.Add("phonmap/enu/anna", SequenceVoice());
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) {
        Env env(heap, files);
        TAMR_ERROR e = env.Open();
        if (e != 0) return e;
        char out[32];
        e = env.t->pfWzPToWzTtsSequenceWithCheckEx(env.h, 0, "a a&I[100 (50,120)] z", sizeof out, out, nullptr);
        if (e == 1) {
          EXPECT_STREQ(out, "ax[30]y[40(20,120)]z[30]");
          e = 0;
        }
        return e;
      },
      100000, true);
}

}  // namespace
