// The demo speech voice with its data files mapped from disk (as the
// benchmarks run it) speaks a paragraph sample for sample and mark for mark
// as it does with the files read into memory, twice in a row on one
// instance (the second request on warm, shared data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_engine.h"

#ifdef KX_DEMO_SPEECH_DIR

namespace {

const char *const kParagraph =
    "Good morning, and welcome. This is a test of the speech voice. The quick brown fox jumps over the lazy dog. "
    "Hello world, one two three.";

struct Spoken {
  TAMR_ERROR rc = 0;
  std::vector<int16_t> samples[2];
  std::vector<kxtest::DemoMark> marks[2];
  std::string diagnostics;
};

Spoken SpeakTwice(kxtest::DemoEngine::Data data) {
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, "", data);
  Spoken s;
  EXPECT_TRUE(e.Loaded());
  s.rc = e.Open("demovox", 22, {kxtest::NumberParam(KX_PARAM_MARKER_MODE, 10007)});
  for (int i = 0; i < 2 && s.rc == 0; ++i) {
    s.rc = e.Speak(kParagraph);
    s.samples[i] = e.samples;
    s.marks[i] = e.marks;
  }
  s.diagnostics = e.Diagnostics();
  return s;
}

TEST(DemoVoiceMappedData, SpeaksTheSameSamplesAndMarksAsDataInMemory) {
  const Spoken memory = SpeakTwice(kxtest::DemoEngine::Data::kInMemory);
  const Spoken mapped = SpeakTwice(kxtest::DemoEngine::Data::kMapped);
  ASSERT_EQ(memory.rc, 0u) << memory.diagnostics;
  ASSERT_EQ(mapped.rc, 0u) << mapped.diagnostics;
  ASSERT_GT(memory.samples[0].size(), 22050u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(mapped.samples[i], memory.samples[i]) << "request " << i;
    ASSERT_EQ(mapped.marks[i].size(), memory.marks[i].size()) << "request " << i;
    for (size_t m = 0; m < memory.marks[i].size(); ++m) {
      const kxtest::DemoMark &a = mapped.marks[i][m], &b = memory.marks[i][m];
      EXPECT_TRUE(a.type == b.type && a.srcPos == b.srcPos && a.srcLen == b.srcLen && a.destPos == b.destPos &&
                  a.destLen == b.destLen && a.phoneme == b.phoneme)
          << "request " << i << " mark " << m;
    }
  }
  EXPECT_EQ(memory.samples[1], memory.samples[0]);
}

}  // namespace

#endif
