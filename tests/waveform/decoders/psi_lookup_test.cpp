// Polyphone voice fonts and the unit lookup "synth_rhelp2_lkp": fonts of
// hand-packed 1175mrf22 chunks from the voice-font builder over a broker of
// in-memory files; attributes, the unit table and its chains, refused ids
// and ranges, and demi-units loaded with their context.
#include "backend/waveform/decoders/rhelp2_lkp.h"

#include <gtest/gtest.h>

#include "poly_fixture.h"
#include "fxd_overflow.h"
#include "tools/vfnt_builder.h"
#include "test_log.h"
#include "test_rsrc.h"
#include "voice_env.h"

namespace {

using kxtools::PolyVfntChunk;
using kxtools::PolyVfntSpec;

// Two chunks: demi-units 0, 1, 2 (400, 300, 500 samples) and 3, 4 (250, 350).
PolyVfntSpec TwoChunks() {
  using kxtest::polyfix::Chunk;
  // The unequal lengths make a wrong unit or a wrong chunk show up as a different count. The
  // offsets expected below are running sums of them: 400 and 700 in the first chunk, 250 in the
  // second.
  return kxtest::polyfix::Font({Chunk({400, 300, 500}, 1), Chunk({250, 350}, 7)});
}

class Fonts {
 public:
  // ASSERT macros cannot be used in a constructor, so a failed Open is recorded and the test goes
  // on.
  Fonts() : env_(heap_, 3) { EXPECT_EQ(env_.Open(), 0u); }
  void Add(const std::string &name, const PolyVfntSpec &spec) { env_.AddVoice(name, kxtools::BuildPolyVfnt(spec)); }
  TAMR_ERROR Open(const std::string &name, KxRhelp2Lookup **h) {
    return tts_kx_Rhelp2_Lookup_ObjOpen(env_.Handle(), name.c_str(), h);
  }
  // The module has to match exactly, the text only as a part of the logged line.
  bool Logged(const std::string &module, const std::string &text) const {
    for (const auto &t : env_.log.Texts())
      if (t.module == module && t.text.find(text) != std::string::npos) return true;
    return false;
  }
  kxtest::VoiceEnv &Env() { return env_; }

 private:
  // Declared before env_, which is constructed over it and so has to be destroyed first.
  kxtest::TestHeap heap_;
  kxtest::VoiceEnv env_;
};

// Closes on scope exit. Declare it after the Fonts it was opened from, so that the lookup closes
// before the environment goes. After a refused open h is null, and closing that must also return
// 0.
struct Opened {
  KxRhelp2Lookup *h = nullptr;
  ~Opened() { EXPECT_EQ(tts_kx_Rhelp2_Lookup_ObjClose(&h), 0u); }
};

// The raw lookup record of a font, for unit-table queries.
struct Record {
  kxtest::TestHeap heap;
  kxtest::TestResource rsrc{heap};
  // Kept as a member so that the loaded bytes live as long as l; the destructor unloads l before
  // any member is destroyed.
  std::string bytes;
  PolyphoneLookup l{};
  TAMR_ERROR rc = 0;
  // rc keeps the first failure: the count check runs only on a font that loaded. Tests that expect
  // a good font assert rc themselves.
  explicit Record(const PolyVfntSpec &spec) : bytes(kxtools::BuildPolyVfnt(spec)) {
    EXPECT_EQ(rsrc.OpenAll(nullptr), 0u);
    rc = tts_kx_psi_VFDat__loadMemory(&l, rsrc.Handle(), bytes.data(), (TAMR_U32)bytes.size(), "mem");
    if (rc == 0) rc = tts_kx_psi_Lookup__InitFromDatFiles(&l, 1);
  }
  // Unloading has to succeed even when the load or the count check was refused.
  ~Record() { EXPECT_EQ(tts_kx_psi_VFDat__unloadData(&l), 0u); }
  // The unit starts zeroed and the code is checked here, so callers testing a refusal can ignore
  // the result.
  PsiDemiUnit Unit(TAMR_U32 id, TAMR_ERROR want = 0) {
    PsiDemiUnit u{};
    EXPECT_EQ(tts_kx_psi_Lookup__getPreviousDemiID(&l, id, &u), want) << "id " << id;
    return u;
  }
};

TEST(PolyFont, TheUnitTableGivesChunksAndOffsets) {
  Record r(TwoChunks());
  ASSERT_EQ(r.rc, 0u) << "the count check agrees with the two chunks";
  EXPECT_EQ(r.l.entryCount, 5u);
  // The first unit of a chunk has no predecessor, given as -1. An offset is the sum of the samples
  // before the unit in its own chunk: 400 + 300 = 700 for id 2, and again 0 for id 3.
  struct Row {
    TAMR_U32 id;
    TAMR_S32 previous;
    TAMR_U32 isStart, last, samples, offset;
    int chunk;
  } rows[] = {
      {0, -1, 1, 0, 400, 0, 0}, {1, 0, 0, 0, 300, 400, 0}, {2, 1, 0, 1, 500, 700, 0},
      {3, -1, 1, 0, 250, 0, 1}, {4, 3, 0, 1, 350, 250, 1},
  };
  // Units share the data offset and coded size of their chunk, so the starting units 0 and 3 serve
  // as the reference for the rest.
  const PsiDemiUnit first = r.Unit(0), second = r.Unit(3);
  for (const Row &w : rows) {
    const PsiDemiUnit u = r.Unit(w.id);
    EXPECT_EQ(u.previousId, w.previous) << w.id;
    EXPECT_EQ(u.isStart, w.isStart) << w.id;
    EXPECT_EQ(u.lastInChunk, w.last) << w.id;
    EXPECT_EQ(u.sampleCount, w.samples) << w.id;
    EXPECT_EQ(u.sampleOffset, w.offset) << w.id;
    const PsiDemiUnit &c = w.chunk == 0 ? first : second;
    EXPECT_EQ(u.dataOffset, c.dataOffset) << w.id;
    EXPECT_EQ(u.codedBytes, c.codedBytes) << w.id;
  }
  EXPECT_EQ(first.dataOffset, 4u) << "after the chunk header";
  // The first chunk's 4-byte header and its coded bytes come first, then the second chunk's own
  // header of 4 bytes.
  EXPECT_EQ(second.dataOffset, 4u + first.codedBytes + 4u);
  TAMR_S32 freq = 0, speed = 0;
  EXPECT_EQ(tts_kx_psi_Lookup_Freq(&r.l, &freq), 0u);
  EXPECT_EQ(tts_kx_psi_Lookup_AvgSpeed(&r.l, &speed), 0u);
  EXPECT_EQ(freq, 22050);
  EXPECT_EQ(speed, 150);
}

TEST(PolyFont, TheCountCheckComparesStartingEntriesWithTheHeader) {
  PolyVfntSpec s = TwoChunks();
  // The header now claims three polyphones while the table still has two starting entries, ids 0
  // and 3.
  s.polyphoneCount = 3;
  kxtest::TestLog log;
  kxtest::TestHeap heap;
  kxtest::TestResource rsrc{heap};
  // Record opens its resources without a log; this test needs one to see the message, so it does
  // the loading steps itself.
  ASSERT_EQ(rsrc.OpenAll(&log), 0u);
  const std::string bytes = kxtools::BuildPolyVfnt(s);
  PolyphoneLookup l{};
  ASSERT_EQ(tts_kx_psi_VFDat__loadMemory(&l, rsrc.Handle(), bytes.data(), (TAMR_U32)bytes.size(), "mem"), 0u);
  EXPECT_EQ(tts_kx_psi_Lookup__InitFromDatFiles(&l, 0), 0u) << "no check unless asked";
  EXPECT_EQ(tts_kx_psi_Lookup__InitFromDatFiles(&l, 1), KX_PSI_ERR_FAILED);
  EXPECT_TRUE(log.HasText("Number of counted polyphones don't match"));
  EXPECT_EQ(tts_kx_psi_VFDat__unloadData(&l), 0u);
}

TEST(PolyFont, ChainsAreSummedAndCutAfter10001Steps) {
  PolyVfntSpec s = TwoChunks();
  // The four widths line up with the four values of an entry override below, the last being the
  // predecessor. Ids up to 10001 need 14 bits there, while a sample count of 1 is content with
  // few.
  s.continuingWidths = {1, 1, 4, 16};
  // One chunk of 10003 units with one sample each, so a unit's offset equals its id. Its coded
  // bytes are filler, as this test queries the unit table and decodes nothing.
  s.chunks = {PolyVfntChunk{std::vector<uint32_t>(10003, 1), std::string(8, '\0'), std::nullopt}};
  Record r(s);
  ASSERT_EQ(r.rc, 0u);
  EXPECT_EQ(r.Unit(10001).sampleOffset, 10001u) << "10001 steps reach the chunk's start";
  // Id 10002 is one step further from the start than the walk may go, so it fails instead of
  // returning a partial sum.
  r.Unit(10002, KX_PSI_ERR_FAILED);
  // An entry that names itself as its predecessor.
  PolyVfntSpec loop = TwoChunks();
  // Entry 1 is no start, has 300 samples and points to itself. The walk would never meet a
  // starting entry; the step limit is what ends it.
  loop.entryOverrides = {{1, {0, 0, 300, 1}}};
  Record l(loop);
  l.Unit(1, KX_PSI_ERR_FAILED);
}

// Ids at or past entryCount, entries past the table, and chunk headers or
// coded ranges outside the speech data are refused.
TEST(PolyFont, IdsEntriesAndRangesOutsideTheirChunkAreRefused) {
  // The font has ids 0 to 4, so 5 is the first one refused.
  Record r(TwoChunks());
  r.Unit(5, KX_PSI_ERR_ID);
  r.Unit(0xffffffffu, KX_PSI_ERR_ID);
  // The id is chosen to reach the edited entry. With a count of 9 over five entries, id 7 passes
  // the count but has no entry. Id 4 is itself intact and fails through its predecessor 3, whose
  // chunk offset is out of range. Masking turns 0x80000000 into offset 0, the real place of the
  // first chunk, so id 2 still resolves.
  struct Case {
    const char *what;
    void (*edit)(PolyVfntSpec &);
    TAMR_U32 id;
    TAMR_ERROR want;
  } cases[] = {
      {"count past the table", [](PolyVfntSpec &s) { s.entryCount = 9; }, 7, KX_PSI_ERR_FAILED},
      {"predecessor past the count", [](PolyVfntSpec &s) { s.entryOverrides = {{1, {0, 0, 300, 70}}}; }, 1,
       KX_PSI_ERR_ID},
      {"chunk header past SPCH", [](PolyVfntSpec &s) { s.entryOverrides = {{3, {1, 0, 0x7ffffff0u}}}; }, 4,
       KX_PSI_ERR_FAILED},
      {"offset bit 31 is masked", [](PolyVfntSpec &s) { s.entryOverrides = {{0, {1, 0, 0x80000000u}}}; }, 2, 0},
      {"coded bytes past SPCH", [](PolyVfntSpec &s) { s.chunks[1].codedBytes = 5000; }, 3, KX_PSI_ERR_FAILED},
  };
  for (const Case &c : cases) {
    PolyVfntSpec s = TwoChunks();
    c.edit(s);
    Record e(s);
    PsiDemiUnit u{};
    // The result of loading, e.rc, is not looked at; what counts is the code of the query.
    EXPECT_EQ(tts_kx_psi_Lookup__getPreviousDemiID(&e.l, c.id, &u), c.want) << c.what;
  }
}

TEST(PolyFont, AttributesAndMissingChunks) {
  struct Case {
    const char *what;
    void (*edit)(PolyVfntSpec &);
    // 0 and the KX_PSI codes are compared exactly; 1 stands for any failure.
    TAMR_ERROR want;
  } cases[] = {
      {"empty coder accepted", [](PolyVfntSpec &s) { s.vinf[2].second = ""; }, 0},
      {"another coder", [](PolyVfntSpec &s) { s.vinf[2].second = "155mrf22"; }, KX_PSI_ERR_CODER},
      {"no unit table", [](PolyVfntSpec &s) { s.writeUnits = false; }, KX_PSI_ERR_MISSING},
      {"no coder data", [](PolyVfntSpec &s) { s.codr.reset(); }, KX_PSI_ERR_MISSING},
      {"unknown and skipped chunks", [](PolyVfntSpec &s) { s.extra = {{"CTUN", "1234"}, {"VFFP", "x"}}; }, 0},
      {"a newer version", [](PolyVfntSpec &s) { s.version = "5.1.3"; }, 1},
  };
  for (const Case &c : cases) {
    Fonts f;
    PolyVfntSpec s = TwoChunks();
    c.edit(s);
    f.Add("synth/p/full/1175mrf22/22", s);
    Opened o;
    const TAMR_ERROR e = f.Open("synth/p/full/1175mrf22/22", &o.h);
    if (c.want == 1)
      EXPECT_NE(e, 0u) << c.what;
    else
      EXPECT_EQ(e, c.want) << c.what;
    // A handle comes back exactly when the open succeeds.
    EXPECT_EQ(o.h == nullptr, e != 0) << c.what;
    if (c.want == KX_PSI_ERR_CODER) {
      EXPECT_TRUE(f.Logged("SYNTH", "Incompatible encoding of")) << c.what;
    }
    if (c.want == 0) {
      EXPECT_TRUE(f.Logged("LOOKUP", "VF attribute Freq=22050"));
    }
  }
}

TEST(PolyLookup, CountsAndFingerprints) {
  Fonts f;
  PolyVfntSpec empty = TwoChunks();
  // A font without chunks is still valid to open, but it has no units to count.
  empty.chunks.clear();
  f.Add("synth/e", empty);
  const std::string font = kxtools::BuildPolyVfnt(TwoChunks());
  Opened a, b;
  // The lookup is opened over the caller's bytes; font is declared before a and so outlives it.
  // The fingerprint below drops the name up to the ':' and appends the unit count, 5, which turns
  // "22" into "225".
  ASSERT_EQ(tts_kx_Rhelp2_Lookup_ObjOpenMemory(f.Env().Handle(), font.data(), (TAMR_U32)font.size(),
                                               "pkg:synth/p/full/1175mrf22/22", &a.h),
            0u);
  ASSERT_EQ(f.Open("synth/e", &b.h), 0u);
  TAMR_U32 n = 9;
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_NrUnits(a.h, &n), 0u);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_NrUnits(b.h, &n), KX_PSI_ERR_NOT_SUPPORTED);
  char text[64];
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_Fingerprint(a.h, text, sizeof text), 0u);
  EXPECT_STREQ(text, "synth/p/full/1175mrf22/225");
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_Fingerprint(b.h, text, sizeof text), 0u);
  EXPECT_STREQ(text, "synth/e") << "no ':' and no units: the name alone";
  // "synth/e" has 7 characters and needs 8 bytes with its terminator.
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_Fingerprint(b.h, text, 7), KX_PSI_ERR_NOT_SUPPORTED) << "no room for the terminator";
  const void *t = nullptr;
  EXPECT_EQ(tts_kx_rhelp2_lookup_GetInterface(1, &t), 0u);
  EXPECT_EQ(static_cast<const IRhelp2Lookup *>(t)->pfLoadUnitData, &tts_kx_Rhelp2_LoadUnitData);
  EXPECT_EQ(tts_kx_rhelp2_lookup_GetInterface(2, &t), KX_PSI_ERR_NOT_SUPPORTED);
}

// before and after go in as the context asked for and come back as the context granted.
struct Loaded {
  TAMR_ERROR rc;
  TAMR_S32 before, after;
  std::vector<int16_t> samples;
};

Loaded Load(KxRhelp2Lookup *h, TAMR_U32 id, TAMR_S32 before, TAMR_S32 after, TAMR_U32 capacity = 8000) {
  Loaded l{0, before, after, std::vector<int16_t>(capacity)};
  TAMR_U32 count = 0;
  kxtest::FxdOverflowAllowed allowed;  // stand-in gains
  l.rc = tts_kx_Rhelp2_LoadUnitData(h, id, &l.before, &l.after, &count, l.samples.data(), capacity);
  // Cut to the samples delivered, so the size of the vector is the count the lookup reported.
  l.samples.resize(count);
  return l;
}

TEST(PolyLookup, DemiUnitsWithTheirContext) {
  Fonts f;
  f.Add("synth/p", TwoChunks());
  Opened o;
  ASSERT_EQ(f.Open("synth/p", &o.h), 0u);
  // The count is the context granted before, the unit's own length and the context granted after:
  // 1560 + 500 + 100 = 2160 for id 2, and 100 + 400 + 1300 = 1800 for id 0. Requests beyond what
  // the chunk can give are shortened, not refused.
  struct Case {
    TAMR_U32 id;
    TAMR_S32 before, after;
    TAMR_S32 grantedBefore, grantedAfter;
    size_t count;
  } cases[] = {
      {1, 0, 0, 0, 0, 300},          // the demi-unit alone
      {0, 5000, 0, 860, 0, 1260},    // all the chunk holds before its first
      {2, 5000, 100, 1560, 100, 2160},  // 860 + 400 + 300 before the third
      {0, 100, 2000, 100, 1300, 1800},  // 440 and 860 of what follows
      {2, 0, 2000, 0, 440, 940},     // the last of its chunk: its trailing context only
  };
  for (const Case &c : cases) {
    const Loaded l = Load(o.h, c.id, c.before, c.after);
    ASSERT_EQ(l.rc, 0u) << c.id;
    EXPECT_EQ(l.before, c.grantedBefore) << c.id;
    EXPECT_EQ(l.after, c.grantedAfter) << c.id;
    EXPECT_EQ(l.samples.size(), c.count) << c.id;
  }
  // A demi-unit is the same alone and as its predecessor's context.
  const Loaded alone = Load(o.h, 1, 0, 0), withNext = Load(o.h, 0, 0, 2000);
  ASSERT_EQ(alone.rc, 0u);
  ASSERT_EQ(withNext.rc, 0u);
  // Unit 0 was loaded without context before it and has 400 samples, so unit 1 lies at 400 to 700.
  EXPECT_EQ(alone.samples, std::vector<int16_t>(withNext.samples.begin() + 400, withNext.samples.begin() + 700));
  int nonZero = 0;
  for (int16_t v : alone.samples) nonZero += v != 0;
  EXPECT_GT(nonZero, 100) << "decoded speech, not fill";
  // One sample less than the 300 of unit 1.
  EXPECT_EQ(Load(o.h, 1, 0, 0, 299).rc, KX_PSI_ERR_CAPACITY);
  EXPECT_EQ(Load(o.h, 5, 0, 0).rc, KX_PSI_ERR_ID);
  EXPECT_EQ(Load(o.h, 4, 0, 0).rc, 0u) << "the lookup recovers after refusals";
  // The destructor of o still closes the handle after this, so Deinit has to leave it closable.
  EXPECT_EQ(tts_kx_Rhelp2_Lookup_Deinit(o.h), 0u);
}

TEST(PolyLookup, OpenFaultSweep) {
  // Built once outside the sweep, so that building the font is not among the steps made to fail.
  const std::string font = kxtools::BuildPolyVfnt(TwoChunks());
  kxtest::FaultSweep([&](kxtest::TestHeap &heap) -> TAMR_ERROR {
    kxtest::VoiceEnv env(heap, 3);
    TAMR_ERROR e = env.Open();
    if (e != 0) return e;
    env.AddVoice("synth/p", font);
    KxRhelp2Lookup *h = nullptr;
    e = tts_kx_Rhelp2_Lookup_ObjOpen(env.Handle(), "synth/p", &h);
    if (e == 0) {
      // At most 900 + 300 + 500 = 1700 samples are asked for, well inside the 4000, so room is not
      // what fails here.
      TAMR_S32 before = 900, after = 500;
      TAMR_U32 count = 0;
      std::vector<int16_t> out(4000);
      kxtest::FxdOverflowAllowed allowed;
      e = tts_kx_Rhelp2_LoadUnitData(h, 1, &before, &after, &count, out.data(), 4000);
      tts_kx_Rhelp2_Lookup_ObjClose(&h);
    }
    // Holds on both paths: a failed open leaves h null, and closing an open one resets it.
    EXPECT_EQ(h, nullptr);
    return e;
  }, 100000, true);  // the attribute log drops what it cannot format
}

}  // namespace
