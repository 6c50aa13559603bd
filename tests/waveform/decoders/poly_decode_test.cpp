// Segment geometry and the frame-by-frame polyphone decoder over a stub
// frame codec whose output is a ramp: every decoded sample tells where it
// came from, so join starts, frame cuts, the dropped delay and request
// splitting show as exact values.
#include "backend/waveform/decoders/poly_decode.h"

#include <gtest/gtest.h>

#include <vector>

#include "test_heap.h"
#include "tools/vfnt_builder.h"

namespace {

// The stub: 4-byte frames; frame k outputs the values 320k ... in order,
// one subframe of 80 per subframe asked for.
struct Stub {
  // Counts the frames put out since the last reset, and so gives the base value of the next one.
  TAMR_U32 frames = 0;
};
Stub &Of(KX_HSAFE h) { return *static_cast<Stub *>(h.pHandleData); }

TAMR_ERROR StubSize(KX_HSAFE, const uint8_t *, TAMR_U32, TAMR_U32 *frameSize, TAMR_U32 *outBytes, TAMR_U32,
                    TAMR_U32 *subframes) {
  *frameSize = 4;
  // A request for 640 bytes or more is a whole frame; a smaller one is cut to its samples and
  // rounded up to subframes of 80. For 122 bytes that is 61 samples and (61 + 79) / 80 = 1
  // subframe, for 500 bytes 250 samples and 4.
  const TAMR_U32 samples = *outBytes >= 640 ? 320 : (*outBytes / 2) % 320;
  *subframes = (samples + 79) / 80;
  return 0;
}
TAMR_ERROR StubSpectrum(KX_HSAFE, const uint8_t *, TAMR_U32, TAMR_S32 *idx, TAMR_S32 *set) {
  for (int k = 0; k < 5; ++k) idx[k] = 0;
  *set = 0;
  return 0;
}
// The count goes up by one per call however few samples are written, so a frame decoded in part
// still shifts the next one by 320. Frame 2 starts at 640, and the 40 frames of the driver end at
// 12799, well within 16 bits.
void Ramp(Stub &stub, TAMR_S16 *out, TAMR_U32 n) {
  for (TAMR_U32 k = 0; k < n; ++k) out[k] = (TAMR_S16)(stub.frames * 320 + k);
  ++stub.frames;
}
// The first frame is put out whole, whatever number of subframes is asked for. The output size is
// added to and not set.
TAMR_ERROR StubFirst(KX_HSAFE h, const uint8_t *, TAMR_U32 *bytes, TAMR_S16 *out, void *, TAMR_U32 *outBytes,
                     const TAMR_S32 *, TAMR_S32, TAMR_U32) {
  *bytes = 4;
  Ramp(Of(h), out, 320);
  *outBytes += 640;
  return 0;
}
TAMR_ERROR StubProcess(KX_HSAFE h, const uint8_t *, TAMR_U32 *bytes, TAMR_S16 *out, void *, TAMR_U32 *outBytes,
                       const TAMR_S32 *, TAMR_S32, TAMR_U32 subframes, TAMR_U32, TAMR_U32) {
  *bytes = 4;
  Ramp(Of(h), out, 80 * subframes);
  *outBytes += 160 * subframes;
  return 0;
}
// Going back to frame 0 makes the ramp start over, which is how the tests see that a new unit
// begins at the chunk's first frame.
TAMR_ERROR StubReset(KX_HSAFE h) {
  Of(h).frames = 0;
  return 0;
}
const PolyFrameCodec kStub = {&StubSize, &StubSpectrum, &StubFirst, &StubProcess, &StubReset};

struct Driver {
  kxtest::TestHeap heap;
  std::string coder = kxtools::M1175CoderData(0, 0, kxtools::M1175SmallSets());
  // The zero bytes carry no meaning, since the stub never looks at its input; just the length
  // counts, as it sets how many frames the chunk has.
  std::string coded = std::string(4 * 40, '\0');  // 40 frames
  PolyCodecInfo info{};
  PolyDecoder d{};
  PolySegment s{};
  Stub stub;
  Driver() {
    tts_kx_xi_CodecInfo__Default(&info);
    EXPECT_EQ(tts_kx_chi_DecodePolyphone__Create(&d, heap.Engine(), reinterpret_cast<const uint8_t *>(coder.data()),
                                                 (TAMR_U32)coder.size(), &info),
              0u);
    // Create needs real coder data and a filled info, so the stub can replace the codec only
    // afterwards. The handle carries the address that Of() casts back.
    tts_kx_chi_DecodePolyphone__SetCodec(&d, &kStub, KX_HSAFE{&stub, 1});
  }
  ~Driver() { tts_kx_chi_DecodePolyphone__Delete(&d); }
  // The mode decides how the unit's start is placed: the psola form takes it as a decoded sample
  // number, while the plain form adds a lead-in, so start 0 with a plosive join becomes sample
  // 860. The steps run in this order and stop at the first error.
  TAMR_ERROR Unit(bool lookupMode, TAMR_S32 start, TAMR_S32 length, uint8_t join, uint8_t end = 0) {
    if (lookupMode)
      tts_kx_xi_Segment__Init_for_psola(&s, &info);
    else
      tts_kx_xi_Segment__Init(&s, &info);
    const PolyUnit u{start, length, join, end};
    TAMR_ERROR e = tts_kx_xi_Segment__InitPoly_withDur(&s, &u, 0, (TAMR_U32)coded.size(),
                                                       reinterpret_cast<const uint8_t *>(coded.data()), nullptr);
    if (e == 0) e = tts_kx_chi_DecodePolyphone__InitPoly(&d, &s);
    if (e == 0) e = tts_kx_chi_DecodePolyphone__DeinitPoly(&d);
    return e;
  }
  // n goes in as the samples wanted and comes back as the samples delivered, so a short result is
  // a shorter vector and not an error.
  std::vector<int16_t> Take(TAMR_U32 n, TAMR_ERROR want = 0) {
    std::vector<int16_t> out(n);
    EXPECT_EQ(tts_kx_chi_DecodePolyphone__SmpRequested(&d, &s, &n, out.data()), want);
    out.resize(n);
    return out;
  }
};

TEST(PolySegment, JoinsStartDecodingAtTheirLead) {
  struct Case {
    const char *what;
    uint8_t join;
    // D and lead always add up to 860 here: a match join starts 220 samples early and a silence
    // join 110. The frame and offset are D split by 320, so 750 is frame 2, offset 110.
    TAMR_S32 D, lead, firstFrame, firstOffset;
  } cases[] = {
      {"match", KX_POLY_JOIN_MATCH | KX_POLY_FULL_OUTPUT, 640, 220, 2, 0},
      {"plosive", KX_POLY_JOIN_PLOSIVE | KX_POLY_FULL_OUTPUT, 860, 0, 2, 220},
      {"silence", KX_POLY_JOIN_SILENCE | KX_POLY_FULL_OUTPUT, 750, 110, 2, 110},
  };
  for (const Case &c : cases) {
    Driver t;
    ASSERT_EQ(t.Unit(false, 0, 300, c.join), 0u) << c.what;
    EXPECT_EQ(t.s.decodeStart, c.D) << c.what;
    EXPECT_EQ(t.s.lead, c.lead) << c.what;
    EXPECT_EQ(t.s.firstFrame, c.firstFrame) << c.what;
    EXPECT_EQ(t.s.firstOffset, c.firstOffset) << c.what;
    EXPECT_EQ(t.s.decodeEnd, 860 + 440 + 300 - 1) << c.what << ": through the trailing context";
    // The first sample handed out is decoded sample D, and every later one
    // follows it.
    const std::vector<int16_t> got = t.Take(5000);
    ASSERT_EQ(got.size(), (size_t)t.s.wanted) << c.what;
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], c.D + (TAMR_S32)k) << c.what << " sample " << k;
  }
}

TEST(PolySegment, EndsAndTheirLastSubframes) {
  struct Case {
    bool lookup;
    TAMR_S32 start, length;
    uint8_t join;
    // E splits by 320 as D does, and the last offset sets the subframes: 700 is frame 2, offset
    // 60, so 61 samples and 1 subframe. The same end with KX_POLY_PLOSIVE_END decodes all 4.
    // Without KX_POLY_FULL_OUTPUT the last row ends 110 samples after the unit instead of 440.
    TAMR_S32 E, lastFrame, lastOffset, lastSubframes;
  } cases[] = {
      {true, 0, 960, KX_POLY_JOIN_PLOSIVE | KX_POLY_FULL_OUTPUT, 959, 2, 319, 4},
      {true, 0, 701, KX_POLY_JOIN_PLOSIVE | KX_POLY_FULL_OUTPUT, 700, 2, 60, 1},
      {true, 0, 890, KX_POLY_JOIN_PLOSIVE | KX_POLY_FULL_OUTPUT, 889, 2, 249, 4},
      {true, 0, 821, KX_POLY_JOIN_PLOSIVE | KX_POLY_FULL_OUTPUT, 820, 2, 180, 3},
      {true, 0, 701, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END, 700, 2, 60, 4},
      {false, 0, 300, KX_POLY_JOIN_PLOSIVE, 860 + 300 - 1 + 110, 3, 309, 4},
  };
  for (const Case &c : cases) {
    Driver t;
    ASSERT_EQ(t.Unit(c.lookup, c.start, c.length, c.join), 0u);
    EXPECT_EQ(t.s.decodeEnd, c.E) << c.length;
    EXPECT_EQ(t.s.lastFrame, c.lastFrame) << c.length;
    EXPECT_EQ(t.s.lastOffset, c.lastOffset) << c.length;
    EXPECT_EQ(t.s.lastSubframes, c.lastSubframes) << c.length;
    const std::vector<int16_t> got = t.Take(5000);
    ASSERT_EQ(got.size(), (size_t)t.s.wanted);
    EXPECT_EQ(got.back(), c.E) << "the last sample is E";
  }
}

TEST(PolySegment, TheDelayIsDroppedInFrameZeroOnly) {
  Driver t;
  ASSERT_EQ(t.Unit(true, 0, 900, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END), 0u);
  const std::vector<int16_t> got = t.Take(900);
  ASSERT_EQ(got.size(), 900u);
  // Dropping 40 samples leaves 280 of frame 0, the last with value 319. The indexes 280 to 319
  // therefore have no decoded sample of their own and are not compared.
  for (int k = 0; k < 280; ++k) ASSERT_EQ(got[k], k + 40) << "frame 0 starts after the delay";
  for (int k = 320; k < 900; ++k) ASSERT_EQ(got[k], k) << "later frames as decoded";
  // A second unit starts over at the chunk's first frame, with the delay.
  ASSERT_EQ(t.Unit(true, 0, 100, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END), 0u);
  EXPECT_EQ(t.Take(1)[0], 40);
}

TEST(PolySegment, RequestsAreSplitIntoStepsOfAFrame) {
  Driver t;
  ASSERT_EQ(t.Unit(true, 100, 2000, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END), 0u);
  TAMR_U32 n = 321;
  std::vector<int16_t> out(400);
  // 321 is one more than a frame, the most a single step accepts. The refusal sets the count to 0
  // and uses up no samples: t is asked for 1000 further down and must match a fresh decoder.
  EXPECT_EQ(tts_kx_chi_DecodePolyphone__OneFrameX(&t.d, &t.s, &n, out.data()), KX_PSI_ERR_FAILED);
  EXPECT_EQ(n, 0u);
  // 1000 at once equal 320, 320, 320, 40 asked one after another.
  Driver u;
  ASSERT_EQ(u.Unit(true, 100, 2000, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END), 0u);
  std::vector<int16_t> pieces;
  for (TAMR_U32 step : {320u, 320u, 320u, 40u}) {
    const std::vector<int16_t> p = u.Take(step);
    EXPECT_EQ(p.size(), step);
    pieces.insert(pieces.end(), p.begin(), p.end());
  }
  EXPECT_EQ(t.Take(1000), pieces);
  EXPECT_EQ(pieces.front(), 140) << "decoded sample 100 lies in frame 0, after the delay";
  // The 1000 samples start at decoded sample 100, so the last is 100 + 999, and the delay no
  // longer shows.
  EXPECT_EQ(pieces.back(), 1099);
  // A chunk whose bytes end before the range ends stops early: its three
  // frames cover decoded samples 0 ... 959.
  Driver w;
  // Has to come before Unit, which hands the chunk's size to the segment.
  w.coded.resize(4 * 3);
  ASSERT_EQ(w.Unit(true, 0, 2000, KX_POLY_JOIN_PLOSIVE | KX_POLY_PLOSIVE_END), 0u);
  const std::vector<int16_t> short3 = w.Take(2000);
  ASSERT_EQ(short3.size(), 960u);
  EXPECT_EQ(short3.back(), 959);
}

TEST(PolySegment, FrameBoundaries) {
  TAMR_S32 frame = -1;
  EXPECT_EQ(tts_kx_staFrameBoundary(700, 320, &frame), 640);
  EXPECT_EQ(frame, 2);
  EXPECT_EQ(tts_kx_staFrameBoundary(0, 320, &frame), 0);
  EXPECT_EQ(tts_kx_endFrameBoundary(700, 320, 5, 800, &frame), 5) << "the fallback unless the limit is below";
  // With the limit below the position the result is the last sample of its frame, 2 * 320 + 319 =
  // 959.
  EXPECT_EQ(tts_kx_endFrameBoundary(700, 320, 5, 600, &frame), 959);
  EXPECT_EQ(frame, 2);
  // A position on the first sample of a frame is returned as it is and not moved to the frame's
  // end at 959.
  EXPECT_EQ(tts_kx_endFrameBoundary(640, 320, 5, 600, &frame), 640);
  EXPECT_EQ(tts_kx_endFrameBoundary(959, 320, 5, 600, &frame), 959);
}

}  // namespace
