// The demo speech voice with its data files mapped from disk (as the
// benchmarks run it) speaks a paragraph sample for sample and mark for mark
// as it does with the files read into memory, twice in a row on one
// instance (the second request on warm, shared data).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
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

// The resident kB of this process's mappings of files whose path ends in
// `name`, from /proc/self/smaps.
long ResidentKbOf(const std::string &name) {
  std::ifstream smaps("/proc/self/smaps");
  long kb = 0;
  bool inFile = false;
  for (std::string line; std::getline(smaps, line);) {
    std::istringstream words(line);
    std::string first, rest, last;
    words >> first;
    if (first == "Rss:") {
      long n = 0;
      words >> n;
      if (inFile) kb += n;
    } else if (first.find('-') != std::string::npos && first.back() != ':') {
      while (words >> rest) last = rest;
      inFile = last.size() >= name.size() && last.compare(last.size() - name.size(), name.size(), name) == 0;
    }
  }
  return kb;
}

// Windows into the coded speech are scattered over a file of tens of
// megabytes; each is read on its own and given back after use, so a long
// text leaves next to nothing of the file resident, not the pages the
// kernel maps around every fault into one whole-file mapping.
TEST(DemoVoiceMappedData, GivesBackEveryWindowIntoTheSpeechFile) {
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, "", kxtest::DemoEngine::Data::kMapped);
  ASSERT_TRUE(e.Loaded());
  ASSERT_EQ(e.Open("demovox", 22), 0u) << e.Diagnostics();
  e.keepSamples = false;
  std::string text;
  for (int i = 0; i < 4; ++i) text += kParagraph, text += ' ';
  ASSERT_EQ(e.Speak(text), 0u) << e.Diagnostics();
  ASSERT_GT(e.sampleCount, 22050u * 8);
  EXPECT_GT(e.OwnWindowsMapped(), 100u);
  // The voice's lookup keeps its last window until its next unit.
  EXPECT_LE(e.OwnWindowsOpen(), 1u);
  const long kb = ResidentKbOf("/synth_demovox_full_vssq5_22.dat");
  EXPECT_LT(kb, 1024) << "kB of the speech file resident";
}

}  // namespace

#endif
