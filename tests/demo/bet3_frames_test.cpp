// Frame generation end to end through the public functions: the demo
// speech voice's front end, then select/bet3 over the synthetic parametric
// voice "demo-bet3" of this build, then a component that records the
// speech-frames items and the markers that reach it. With trees that ask
// only the phoneme code the frames of a sentence are the sum of its
// phones' model durations.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backend/parametric/bet3gen.h"
#include "backend/parametric/bet3select.h"
#include "demo_engine.h"
#include "fake_component.h"
#include "streams/marker.h"
#include "streams/synthstream.h"
#include "test_install.h"

namespace {

std::string Read(const std::string &relative) { return kxtest::ReadFile(std::string(KX_DEMO_DIR) + "/" + relative); }

// demovox's header with select/bet3 and the recorder in place of its back
// end, under the voice "demoprm".
std::string Bet3Header() {
  std::string h = Read("voice/hdr_files/demovox.hdr");
  const size_t from = h.find("    <COMPONENT>be/featextract</COMPONENT>");
  const size_t to = h.find("  </COMPONENTS>");
  if (from == std::string::npos || to == std::string::npos) return "";
  h.replace(from, to - from, "    <COMPONENT>select/bet3</COMPONENT>\n    <COMPONENT>test/frames</COMPONENT>\n");
  for (size_t at = 0; (at = h.find("demovox", at)) != std::string::npos; at += 7) h.replace(at, 7, "demoprm");
  const std::string params = "<PARAMETERS>";
  h.insert(h.find(params) + params.size(), "\n    <voicemodel>demo-bet3</voicemodel>");
  // With a voice model the pipeline's name carries the operating point.
  const std::string plain = "pipeline/english/demoprm/22/text/pcm";
  if (h.find(plain) == std::string::npos) return "";
  h.replace(h.find(plain), plain.size(), "pipeline/english/demoprm/22/tessel-pro/text/pcm");
  return h;
}

// Model durations of the voice's phones, from its text source.
std::map<char, unsigned> Durations() {
  std::map<char, unsigned> out;
  const std::string text = kxtest::ReadFile(std::string(KX_DEMO_SOURCE_DIR) + "/parametric/demo-bet3.txt");
  size_t at = 0;
  while ((at = text.find("\nphone ", at)) != std::string::npos) {
    at += 7;
    out[text[at]] = static_cast<unsigned>(std::stoul(text.substr(at + 2)));
  }
  return out;
}

struct Recorder {
  const ISynthStream *ss = nullptr;
  KX_HSAFE frames{}, markers{};
  std::vector<uint64_t> items;
  std::vector<MarkerT> seen;
  std::vector<TAMR_S32> totals;  // the frame set's total at each item

  void Install(kxtest::FakeComponents &fakes) {
    kxtest::FakeSpec &s = fakes.Add("test/frames");
    s.processStart = [this](KX_HSAFE set) {
      TAMR_ERROR e = tts_kx_synthstream_GetInterface(1, &ss);
      if (e == 0) e = ss->StreamOpen(set, 1, KX_CONTENT_TYPE_BET3_FRAMES, nullptr, KX_SYNTHSTREAM_READ, &frames);
      if (e == 0) e = ss->StreamOpen(set, 1, KX_CONTENT_TYPE_MARKERS, nullptr, KX_SYNTHSTREAM_READ, &markers);
      return e;
    };
    s.processEx = [this](int, KX_HSAFE, KX_HSAFE, TAMR_U32 *result) {
      *result = KX_RESULTS_FULL;
      void *p = nullptr;
      TAMR_U32 n = 0;
      TAMR_ERROR e = ss->ReadDirectStart(frames, &p, &n);
      for (TAMR_U32 i = 0; e == 0 && i + 8 <= n; i += 8) {
        uint64_t v = 0;
        std::memcpy(&v, static_cast<const char *>(p) + i, 8);
        items.push_back(v);
        // The frame set stays valid until the next sentence starts.
        totals.push_back(reinterpret_cast<const VStream *>(static_cast<uintptr_t>(v))->utt.s32TotalFrames);
      }
      if (e == 0) e = ss->ReadDirectEnd(frames, n - n % 8);
      if (e == 0) e = ss->ReadDirectStart(markers, &p, &n);
      for (TAMR_U32 i = 0; e == 0 && i + sizeof(MarkerT) <= n; i += sizeof(MarkerT)) {
        MarkerT m;
        std::memcpy(&m, static_cast<const char *>(p) + i, sizeof m);
        seen.push_back(m);
      }
      if (e == 0) e = ss->ReadDirectEnd(markers, n - n % sizeof(MarkerT));
      return e;
    };
    s.processEnd = [this]() {
      TAMR_ERROR e = ss->StreamClose(frames);
      const TAMR_ERROR m = ss->StreamClose(markers);
      return e != 0 ? e : m;
    };
  }
};

TEST(Bet3FramesEndToEnd, FramesAndPhonemeMarksOfASentence) {
  if (!kxtest::DemoComponentBuilt("select/bet3")) GTEST_SKIP() << "select/bet3 is not built";
  const std::string header = Bet3Header();
  ASSERT_FALSE(header.empty());
  // The fakes outlive the engine that calls them.
  kxtest::FakeComponents fakes;
  Recorder rec;
  rec.Install(fakes);
  kxtest::DemoEngine e(KX_DEMO_DIR, 4096, header);
  ASSERT_TRUE(e.Loaded());
  // The voice's own copies of demovox's voice data.
  for (const char *name : {"phonmap/enu/", "depes/enu/", "crf/ne/enu/"}) {
    const std::string suffix = std::string(name) == "crf/ne/enu/" ? "/demo/ne" : "";
    const std::string file = std::string(name) + "demovox" + suffix;
    std::string dat = file;
    for (char &c : dat) c = c == '/' ? '_' : c;
    e.Install().Files().Add(std::string(name) + "demoprm" + suffix, Read("voice/dat_files/" + dat + ".dat"));
  }
  e.Install().ExtraComponents(fakes.Rows());
  ASSERT_EQ(e.Open("demoprm", 22), 0u) << e.Diagnostics();
  ASSERT_EQ(e.Speak("Bob sees the big dog."), 0u) << e.Diagnostics();

  // One item per chunk, all the sentence's one frame set.
  ASSERT_FALSE(rec.items.empty());
  for (uint64_t v : rec.items) EXPECT_EQ(v, rec.items[0]);
  EXPECT_GT(rec.items.size(), 1u);  // a chunk per word
  // PHONEME markers in text order, each at the running frame total with
  // its model's frames; the sentence's frames are the sum.
  const std::map<char, unsigned> frames = Durations();
  TAMR_U32 at = 0;
  std::string phones;
  for (const MarkerT &m : rec.seen) {
    EXPECT_EQ(m.curPos, at);
    if (m.type != MARKER_PHONEME) continue;
    const char c = static_cast<char>(m.arg.number);
    ASSERT_EQ(frames.count(c), 1u) << c;
    EXPECT_EQ(m.curLen, frames.at(c)) << c;
    at += m.curLen;
    phones.push_back(c);
  }
  EXPECT_EQ(static_cast<TAMR_S32>(at), rec.totals.back());
  ASSERT_GE(phones.size(), 3u);
  EXPECT_EQ(phones.front(), '#');
  EXPECT_EQ(phones.back(), '#');
  // "Bob" begins with b, "dog" ends with g.
  EXPECT_NE(phones.find('b'), std::string::npos) << phones;
  EXPECT_NE(phones.find('g'), std::string::npos) << phones;
  EXPECT_LT(phones.find('b'), phones.rfind('g')) << phones;
}

}  // namespace
