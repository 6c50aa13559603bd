// The voice-font lookup "synth_lkp": fonts built by the voice-font builder
// over a broker of in-memory files; shared records, unit-table fields,
// attributes and their field sizes, fingerprints, mapped windows, and
// decoded ranges compared with the coder's own reconstruction.
#include "backend/waveform/decoders/synth_lkp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "backend/waveform/synthesiser/synth_bet1_local.h"
#include "dec_fixture.h"
#include "platform/objc.h"
#include "tools/vfnt_builder.h"
#include "tools/vssq5_encode.h"
#include "voice_env.h"

namespace {

using kxtools::UselLabel;
using kxtools::VfntSpec;
using kxtools::VfntUnit;

constexpr unsigned kRate = 16000;

// Four utterances of five phones, a tone each.
struct Recording {
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
};

// Built on first use and shared by the tests, which compare decoded speech with it and must not
// change it. It has 20 phones and 28800 samples, 1.8 seconds.
const Recording &TheRecording() {
  static const Recording r = [] {
    Recording rec;
    const char phones[] =
        "abcab"
        "cabca"
        "bcabc"
        "abcab";
    for (unsigned u = 0; u < 4; ++u) {
      for (unsigned p = 0; p < 5; ++p) {
        // Lengths run from 1200 to 1680 samples in steps of 160 and shift with the utterance, so
        // the same phone does not keep one length throughout.
        const uint32_t start = (uint32_t)rec.samples.size(), length = 1200 + 160 * ((u + p) % 4);
        // 120, 160 and 200 Hz for a, b and c, so speech taken from the wrong phone differs in
        // pitch.
        const double hz = 120 + 40 * (phones[u * 5 + p] - 'a');
        const std::vector<int16_t> tone = kxtest::Tones({{hz, 6000}, {3 * hz, 2000}}, kRate, length);
        rec.samples.insert(rec.samples.end(), tone.begin(), tone.end());
        // The end is exclusive and equals the start of the next label; the recording has no gaps.
        rec.labels.push_back(UselLabel{u, (uint8_t)phones[u * 5 + p], start, start + length});
      }
    }
    return rec;
  }();
  return r;
}

// Returns the spec and not the bytes, so that a test can edit it before it is built. Tests address
// attributes by position: vinf[0] is the rate, vinf[2] the duration size and the last one the
// coder.
VfntSpec Font(const std::string &coder, unsigned frameSamples = 320) {
  kxtools::VfntVoiceOptions o;
  o.coder = coder;
  o.frameSamples = frameSamples;
  o.componentId = "test-voice";
  o.sch1ChunkSamples = 8000;
  VfntSpec spec;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(
      kxtools::VfntFromRecording(TheRecording().samples, kRate, TheRecording().labels, o, &spec, &error))
      << error;
  return spec;
}

// A broker, registry, parameters and log over in-memory files.
class Fonts {
 public:
  // withMapping is handed on to the environment; the test that counts mapped windows turns it on.
  explicit Fonts(bool withMapping = false) : env_(heap_, 3, nullptr, "", withMapping) {
    EXPECT_EQ(env_.Open(), 0u);
  }
  void Add(const std::string &name, const std::string &bytes) { env_.AddVoice(name, bytes); }
  void Add(const std::string &name, const VfntSpec &spec) { Add(name, kxtools::BuildVfnt(spec)); }
  TAMR_ERROR Open(const std::string &name, KxLookup **l) {
    return tts_kx_Lookup_ObjOpen(env_.Handle(), nullptr, name.c_str(), l);
  }
  kxtest::VoiceEnv &Env() { return env_; }
  kxtest::TestHeap &Heap() { return heap_; }
  // Matches the level and the module "LOOKUP" exactly and the text as a part of the line.
  bool Logged(TAMR_U32 level, const std::string &text) const {
    for (const auto &t : env_.log.Texts())
      if (t.level == level && t.module == "LOOKUP" && t.text.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  // Must stay ahead of env_, which is constructed over it.
  kxtest::TestHeap heap_;
  kxtest::VoiceEnv env_;
};

// Closes on scope exit.
struct Opened {
  KxLookup *l = nullptr;
  ~Opened() { EXPECT_EQ(tts_kx_Lookup_ObjClose(&l), 0u); }
};

TEST(Lookup, TwoUsersShareOneRecordUntilTheLastCloses) {
  Fonts f;
  f.Add("synth/v/full/vssq5/16", Font("vssq5"));
  KxLookup *a = nullptr, *b = nullptr;
  ASSERT_EQ(f.Open("synth/v/full/vssq5/16", &a), 0u);
  ASSERT_EQ(f.Open("synth/v/full/vssq5/16", &b), 0u);
  KxObjc *registry = f.Env().Registry();
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(registry, "synth/v/full/vssq5/16", &entry), 0u);
  // Two users and the reference GetObject itself has just taken. That third one is given back
  // below; kept, it would hold the record in the registry past the last close.
  EXPECT_EQ(entry->u16RefCount, 3u);
  ASSERT_EQ(tts_kx_objc_ReleaseObject(registry, "synth/v/full/vssq5/16"), 0u);
  EXPECT_EQ(tts_kx_Lookup_ObjClose(&a), 0u);
  EXPECT_EQ(a, nullptr);
  KxLookupUnitData u{};
  EXPECT_EQ(tts_kx_Lookup_GetUnitData(b, 3, &u), 0u) << "the record outlives the first user";
  EXPECT_EQ(tts_kx_Lookup_ObjClose(&b), 0u);
  // GetObject finds nothing now, so there is no reference to give back this time.
  EXPECT_EQ(tts_kx_objc_GetObject(registry, "synth/v/full/vssq5/16", &entry), KX_OBJC_ERR_NOT_FOUND)
      << "freed with the last user";
  EXPECT_EQ(tts_kx_Lookup_ObjClose(&b), 0u) << "closing a null holder is harmless";
}

TEST(Lookup, UnitTableFields) {
  // Two entries of 8 bytes, written with explicit lengths because they contain zero bytes. The
  // first word is little-endian: 0x80000010 is start 16 with bit 31 as the break flag.
  const std::string entries = std::string("\x10\x00\x00\x80", 4) + std::string("\x12\x3f\xff\xff", 4) +
                              std::string("\x20\x00\x00\x00", 4) + std::string("\x00\x01\x00\x00", 4);
  // Sizes 12 and 16 are expected to give the same durations; only 32 reads the whole second word.
  for (const char *bits : {"12", "16", "32"}) {
    VfntSpec spec = Font("vssq5");
    spec.vinf[2].second = bits;  // DurSizeBits
    // The builder's own table is left out and the hand-written one goes in as an extra chunk, so
    // the count of 2 has to be set by hand as well.
    spec.writeUnits = false;
    spec.unitCount = 2;
    spec.extra = {{"UNIT", entries}};
    Fonts f;
    f.Add("synth/u", spec);
    Opened o;
    ASSERT_EQ(f.Open("synth/u", &o.l), 0u);
    KxLookupUnitData u{};
    ASSERT_EQ(tts_kx_Lookup_GetUnitData(o.l, 0, &u), 0u);
    EXPECT_EQ(u.u32Index, 0u);
    EXPECT_EQ(u.u32Start, 16u);
    EXPECT_EQ(u.u8Break, 1u);
    // As 32 bits the bytes 12 3f ff ff are the little-endian 0xffff3f12. Otherwise the duration is
    // the first 12 bits, high byte first: 0x12 and the upper half of 0x3f give 0x123, which is
    // 291.
    EXPECT_EQ(u.u32Duration, std::string(bits) == "32" ? 0xffff3f12u : 291u) << bits;
    ASSERT_EQ(tts_kx_Lookup_GetUnitData(o.l, 1, &u), 0u);
    EXPECT_EQ(u.u32Start, 32u);
    EXPECT_EQ(u.u8Break, 0u);
    // The bytes 00 01 00 00 are 256 as a little-endian word, but the 1 lies in the half byte that
    // the 12-bit reading drops, which leaves 0.
    EXPECT_EQ(u.u32Duration, std::string(bits) == "32" ? 256u : 0u);
    // Unit indexes reach the lookup from unit streams, prompts and user
    // text: the count bounds them.
    EXPECT_EQ(tts_kx_Lookup_GetUnitData(o.l, 2, &u), 0x81002007u);
    // The largest index, which would read as -1 if it were taken as signed.
    EXPECT_EQ(tts_kx_Lookup_GetUnitData(o.l, 0xffffffffu, &u), 0x81002007u);
  }
}

TEST(Lookup, AttributesAndTheirFields) {
  Fonts f;
  VfntSpec spec = Font("vssq5");
  // An attribute and a chunk the lookup does not know are logged and passed over; neither stops
  // the open.
  spec.vinf.emplace_back("Colour", "blue");
  spec.extra = {{"ZZZZ", "what"}};
  f.Add("synth/a", spec);
  {
    Opened o;
    ASSERT_EQ(f.Open("synth/a", &o.l), 0u);
    TAMR_U16 freq = 0, speed = 0;
    TAMR_U32 units = 0;
    EXPECT_EQ(tts_kx_Lookup_Freq(o.l, &freq), 0u);
    EXPECT_EQ(freq, 16000);
    EXPECT_EQ(tts_kx_Lookup_AvgSpeed(o.l, &speed), 0u);
    EXPECT_EQ(speed, 150);
    EXPECT_EQ(tts_kx_Lookup_NrUnits(o.l, &units), 0u);
    // Two units for each of the 20 phones.
    EXPECT_EQ(units, 40u);
    const char *id = nullptr;
    EXPECT_EQ(tts_kx_Lookup_GetComponentID(o.l, &id), 0u);
    EXPECT_STREQ(id, "test-voice");
    // A null result pointer is refused with a code of its own.
    EXPECT_EQ(tts_kx_Lookup_GetComponentID(o.l, nullptr), 0x81002012u);
  }
  EXPECT_TRUE(f.Logged(3, "VF attribute Colour=blue"));
  EXPECT_TRUE(f.Logged(3, "VF attribute Coder=vssq5"));
  EXPECT_TRUE(f.Logged(3, "Unknown data: ZZZZ for synth/a"));
  // Values of 0 are not answered.
  VfntSpec zero = Font("vssq5");
  // The coder stays because an open without one is refused; rate, speed and unit count are all
  // left at 0.
  zero.vinf = {{"Coder", "vssq5"}};
  zero.units.clear();
  f.Add("synth/zero", zero);
  Opened z;
  ASSERT_EQ(f.Open("synth/zero", &z.l), 0u);
  TAMR_U16 v16 = 9;
  TAMR_U32 v32 = 9;
  EXPECT_EQ(tts_kx_Lookup_Freq(z.l, &v16), 0x81002001u);
  EXPECT_EQ(tts_kx_Lookup_AvgSpeed(z.l, &v16), 0x81002001u);
  EXPECT_EQ(tts_kx_Lookup_NrUnits(z.l, &v32), 0x81002001u);
  const char *none = nullptr;
  // Unlike the numbers above, an absent component id is answered, with an empty string.
  EXPECT_EQ(tts_kx_Lookup_GetComponentID(z.l, &none), 0u);
  EXPECT_STREQ(none, "");
}

TEST(Lookup, OpenRefusals) {
  struct Case {
    const char *what;
    void (*edit)(VfntSpec &);
    TAMR_ERROR code;  // 0: any failure
  };
  // The limits are met as closely as possible: 65536 is one past a 16-bit rate, 41 one past the 40
  // units in the table, and 64 characters one past the longest component id, which opens at the
  // end of this test.
  const Case cases[] = {
      {"empty coder", [](VfntSpec &s) { s.vinf.back().second = ""; }, 0x81002019},
      {"coder past its field", [](VfntSpec &s) { s.vinf.back().second = std::string(56, 'v'); }, 0x81002009},
      {"component id past its field", [](VfntSpec &s) { s.vinf.emplace_back("GUID", std::string(64, 'g')); },
       0x81002009},
      {"rate past 16 bits", [](VfntSpec &s) { s.vinf[0].second = "65536"; }, 0x81002009},
      {"count past the table", [](VfntSpec &s) { s.unitCount = 41; }, 0x81002004},
      {"count without a table", [](VfntSpec &s) { s.writeUnits = false, s.unitCount = 1; }, 0x81002004},
      {"short count",
       [](VfntSpec &s) {
         // Three bytes are too few for the count, which is refused and not read in part.
         s.extra = {{"CTUN", "xyz"}};
       },
       0x81002004},
      {"newer version", [](VfntSpec &s) { s.version = "6.3.3"; }, 0},
      {"attribute without its value",
       [](VfntSpec &s) {
         // The explicit length of 5 keeps the zero byte: the name is terminated, and nothing
         // follows as its value.
         s.extra = {{"VINF", std::string("Freq\0", 5)}};
       },
       0},
      {"unknown coder", [](VfntSpec &s) { s.vinf.back().second = "nocoder"; }, 0},
      {"decoder refuses its data", [](VfntSpec &s) { s.codr = "xx"; }, 0x8ad06009},
  };
  for (const Case &c : cases) {
    VfntSpec spec = Font("vssq5");
    c.edit(spec);
    Fonts f;
    f.Add("synth/bad", spec);
    // Starts as a pointer that is not null, so the null found below shows that the refused open
    // cleared it.
    KxLookup *l = reinterpret_cast<KxLookup *>(1);
    const TAMR_ERROR e = f.Open("synth/bad", &l);
    if (c.code != 0) {
      EXPECT_EQ(e, c.code) << c.what;
    } else {
      EXPECT_NE(e, 0u) << c.what;
    }
    EXPECT_EQ(l, nullptr) << c.what;
    KxObjcEntry *entry = nullptr;
    // A refused open must not leave its half-made record in the registry, where the next open of
    // that name would find it.
    EXPECT_EQ(tts_kx_objc_GetObject(f.Env().Registry(), "synth/bad", &entry), KX_OBJC_ERR_NOT_FOUND)
        << c.what;
  }
  Fonts f;
  VfntSpec empty = Font("vssq5");
  empty.vinf.back().second = "";
  f.Add("synth/empty", empty);
  KxLookup *l = nullptr;
  EXPECT_EQ(f.Open("synth/empty", &l), 0x81002019u);
  EXPECT_TRUE(f.Logged(1, "undefined coder for (Sorvel) synth data synth/empty: Coder"));
  EXPECT_NE(f.Open("synth/missing", &l), 0u);
  // A name too long for its field gets the same code as an overlong coder or component id.
  EXPECT_EQ(f.Open(std::string(256, 'n'), &l), 0x81002009u);
  // The longest values that fit.
  VfntSpec longest = Font("vssq5");
  // 63 characters fit; OpenRefusals above shows 64 refused.
  longest.vinf.emplace_back("ComponentID", std::string(63, 'c'));
  f.Add("synth/longest", longest);
  Opened o;
  ASSERT_EQ(f.Open("synth/longest", &o.l), 0u);
}

TEST(Lookup, Fingerprints) {
  Fonts f;
  VfntSpec spec = Font("vssq5");
  // The count goes into the fingerprint with its digits reversed: 1234 units add "4321" to the
  // data name. A count of one digit would not show this.
  spec.units.assign(1234, VfntUnit{});
  f.Add("synth/v/full/vssq5/22", spec);
  f.Add(":synth/c/full/vssq5/22", spec);  // a leading ':' stays part of a plain data name
  // A fingerprint stored in the font is returned as it is, without name or count.
  spec.fingerprint = "fp-0123";
  f.Add("synth/x", spec);
  // The same spec is edited from font to font, so the order of these steps matters. With neither
  // units nor a stored fingerprint, the name alone is the answer.
  spec.units.clear();
  spec.fingerprint.reset();
  f.Add("synth/none", spec);
  // The derived text has 21 + 4 = 25 characters, so 26 bytes hold it with its terminator and 25 do
  // not; for "fp-0123" the limit lies between 8 and 7. The text of a refused row is not compared.
  const struct {
    const char *name;
    size_t capacity;
    TAMR_ERROR code;
    const char *text;
  } rows[] = {
      {"synth/v/full/vssq5/22", 64, 0, "synth/v/full/vssq5/224321"},
      {"synth/v/full/vssq5/22", 26, 0, "synth/v/full/vssq5/224321"},
      {"synth/v/full/vssq5/22", 25, 0x81002001, ""},
      {":synth/c/full/vssq5/22", 64, 0, "synth/c/full/vssq5/224321"},
      {"synth/x", 8, 0, "fp-0123"},
      {"synth/x", 7, 0x81002001, "fp-0123"},
      {"synth/none", 16, 0, "synth/none"},
  };
  for (const auto &r : rows) {
    Opened o;
    ASSERT_EQ(f.Open(r.name, &o.l), 0u);
    char buffer[64] = "?";
    EXPECT_EQ(tts_kx_Lookup_Fingerprint(o.l, buffer, r.capacity), r.code) << r.name << " " << r.capacity;
    if (r.code == 0) {
      EXPECT_STREQ(buffer, r.text) << r.name;
    } else {
      // What a refused call leaves in the buffer is open, but it has to end within the given
      // capacity.
      EXPECT_LT(std::string(buffer).size(), r.capacity) << "terminated inside the buffer";
    }
  }
}

// Samples of a unit from its start and duration (tenths of a millisecond).
// Where the synthesiser looks for a unit: its tenths converted as it does.
std::pair<TAMR_U32, TAMR_U32> Span(const KxLookupUnitData &u) {
  // Start and duration are converted by two separate calls; the pair is the first sample and the
  // number of samples.
  return {(TAMR_U32)tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)u.u32Start),
          (TAMR_U32)tts_kx_TenthOfMsToSamples(kRate, (TAMR_S32)u.u32Duration)};
}

TEST(Lookup, DecodedRangesEqualTheCodersReconstruction) {
  // Coded here a second time, with the frame size Font uses by default. Another size would give
  // another reconstruction and the exact comparison below would fail.
  const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(TheRecording().samples, 320);
  Fonts f;
  f.Add("synth/v", Font("vssq5"));
  Opened o;
  ASSERT_EQ(f.Open("synth/v", &o.l), 0u);
  TAMR_U32 units = 0;
  ASSERT_EQ(tts_kx_Lookup_NrUnits(o.l, &units), 0u);
  for (TAMR_U32 i = 0; i < units; ++i) {
    KxLookupUnitData u{};
    ASSERT_EQ(tts_kx_Lookup_GetUnitData(o.l, i, &u), 0u);
    const auto [first, count] = Span(u);
    // With a margin on both sides, as overlap-add reads.
    const TAMR_U32 from = first > 100 ? first - 100 : 0, n = count + 200;
    std::vector<TAMR_S16> got(n);
    ASSERT_EQ(tts_kx_Lookup_GetDecodedData(o.l, from, n, got.data()), 0u);
    // The margin behind the last units can run past the recording. The wanted samples stop at its
    // end and are filled up with zeros, which is what the lookup has to deliver there.
    const size_t end = std::min<size_t>(from + n, coded.reconstruction.size());
    std::vector<int16_t> want(coded.reconstruction.begin() + from, coded.reconstruction.begin() + end);
    want.resize(n, 0);
    ASSERT_EQ(std::vector<int16_t>(got.begin(), got.end()), want) << "unit " << i;
  }
  // A range read again comes from the cache: no further reads.
  KxLookupUnitData u{};
  ASSERT_EQ(tts_kx_Lookup_GetUnitData(o.l, 7, &u), 0u);
  const auto [first, count] = Span(u);
  std::vector<TAMR_S16> a(count), b(count / 2);
  ASSERT_EQ(tts_kx_Lookup_GetDecodedData(o.l, first, count, a.data()), 0u);
  // Taken after the first read, so that only the second one can change the counts.
  const auto counts = f.Env().files.Count();
  // The range from a quarter to three quarters of the unit lies wholly inside the one just
  // decoded.
  ASSERT_EQ(tts_kx_Lookup_GetDecodedData(o.l, first + count / 4, count / 2, b.data()), 0u);
  EXPECT_EQ(f.Env().files.Count().reads, counts.reads);
  EXPECT_EQ(f.Env().files.Count().maps, counts.maps);
  EXPECT_EQ(std::vector<TAMR_S16>(a.begin() + count / 4, a.begin() + count / 4 + count / 2), b);
}

TEST(Lookup, DecodedRangesOfACodedSpeechBase) {
  Fonts f;
  // This coder is compared with the recording itself and by signal-to-noise ratio, since its
  // output is close to the source but not equal to it.
  const VfntSpec spec = Font("sch1");
  f.Add("synth/s", spec);
  Opened o;
  ASSERT_EQ(f.Open("synth/s", &o.l), 0u);
  const std::vector<int16_t> &source = TheRecording().samples;
  TAMR_U32 units = 0;
  ASSERT_EQ(tts_kx_Lookup_NrUnits(o.l, &units), 0u);
  // In recording order, so that one cached run meets the chunk ends.
  std::vector<std::pair<TAMR_U32, TAMR_U32>> spans;
  for (TAMR_U32 i = 0; i < units; ++i) {
    KxLookupUnitData u{};
    ASSERT_EQ(tts_kx_Lookup_GetUnitData(o.l, i, &u), 0u);
    spans.push_back(Span(u));
  }
  // Pairs sort by their first member, the start; the order of the unit table need not be the order
  // of time.
  std::sort(spans.begin(), spans.end());
  // One request never delivers the last D (decoder delay) samples of a
  // chunk: a unit that reaches them ends in zeros, and only the rest is
  // compared.
  size_t cut = 0;
  for (const auto &[first, count] : spans) {
    std::vector<TAMR_S16> got(count);
    ASSERT_EQ(tts_kx_Lookup_GetDecodedData(o.l, first, count, got.data()), 0u);
    // Trailing zeros are taken off, but at most 400 of them, so a silent result cannot escape the
    // comparison: of 600 zeros, 200 would still be held against the speech.
    size_t n = count;
    while (n > 0 && count - n < 400 && got[n - 1] == 0) --n;
    if (n + 2 > count) n = count;  // a zero or two of speech itself
    cut += count - n;
    const std::vector<int16_t> want(source.begin() + first, source.begin() + first + n);
    // The ratio is taken over the samples that remain, so zeros owed to the decoder delay do not
    // lower it.
    EXPECT_GT(kxtest::SnrDb(want, std::vector<int16_t>(got.begin(), got.begin() + n)), 10.0) << "from " << first;
  }
  // Bounds the trimming over all units together; without it, a decoder that ended many units in
  // zeros could still pass.
  EXPECT_LT(cut, 2000u);
}

TEST(Lookup, WindowsAndDecoding) {
  Fonts f(true);
  f.Add("synth/v", Font("vssq5", 80));
  const size_t total = TheRecording().samples.size();
  Opened o;
  ASSERT_EQ(f.Open("synth/v", &o.l), 0u);
  // Window counts below are relative to this one, taken before any speech is mapped.
  const long unitTable = f.Env().files.OpenWindows();  // the unit table stays mapped
  std::vector<TAMR_S16> out(4000);
  TAMR_U32 n = 10;
  EXPECT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0x81002011u) << "no window";
  // A request for no samples succeeds even without a window, where one for 10 has just been
  // refused.
  n = 0;
  EXPECT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0u);
  // A window near the end of "SPCH" is cut there: fewer samples come.
  ASSERT_EQ(tts_kx_Lookup_Init(o.l, (TAMR_U32)total - 100, 3000), 0u);
  // n goes in as the number wanted and comes back as the number delivered.
  n = 3000;
  ASSERT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0u);
  // Whole frames are coded, so the data runs to the end of the last one. 28800 is a multiple of 80
  // and the term adds nothing; a recording of 28810 samples would give 100 + 70 = 170.
  EXPECT_EQ(n, 100u + (80 - total % 80) % 80) << "to the end of the last frame";
  // Refused for its size, with the code that an index past the unit table also gets.
  n = 0x40000000;
  EXPECT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0x81002007u);
  // Successive calls continue; a second Init replaces the window.
  ASSERT_EQ(tts_kx_Lookup_Init(o.l, 1000, 500), 0u);
  ASSERT_EQ(tts_kx_Lookup_Init(o.l, 1000, 500), 0u);
  // Two calls of Init leave one window more than before, not two.
  EXPECT_EQ(f.Env().files.OpenWindows(), unitTable + 1) << "the first window was released";
  std::vector<TAMR_S16> whole;
  // The steps ask for 510 samples of a window of 500, so the last call finds nothing left and must
  // still succeed. The uneven sizes make calls stop and resume inside a frame.
  for (TAMR_U32 step : {1u, 99u, 400u, 10u}) {
    n = step;
    ASSERT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0u);
    whole.insert(whole.end(), out.begin(), out.begin() + n);
  }
  EXPECT_EQ(whole.size(), 500u);
  const kxtools::Vssq5Coded coded = kxtools::Vssq5Encode(TheRecording().samples, 80);
  // Sample 1000 lies 40 samples into the frame that starts at 960, so this also shows that a
  // window can begin inside a frame.
  EXPECT_EQ(std::vector<int16_t>(whole.begin(), whole.end()),
            std::vector<int16_t>(coded.reconstruction.begin() + 1000, coded.reconstruction.begin() + 1500));
  EXPECT_EQ(tts_kx_Lookup_DeInit(o.l), 0u);
  EXPECT_EQ(f.Env().files.OpenWindows(), unitTable);
  // The decoder's own range arguments; nothing mapped for no bytes.
  TAMR_U32 start = 160, count = 0;
  ASSERT_EQ(tts_kx_Lookup_Init_II(o.l, &start, &count), 0u);
  EXPECT_EQ(f.Env().files.OpenWindows(), unitTable);
  // After an Init for an empty range, Decode succeeds with no samples, whereas before any Init the
  // same kind of request was an error.
  n = 5;
  EXPECT_EQ(tts_kx_Lookup_Decode(o.l, &n, out.data()), 0u);
  EXPECT_EQ(n, 0u);
}

TEST(Lookup, CheckForDataFileAndTheInterface) {
  Fonts f;
  f.Add("synth/v", Font("vssq5"));
  // A RIFF header of another form, with the length given because it contains zero bytes. The file
  // exists, yet it is no voice font.
  f.Add("uselect/v", std::string("RIFF\x04\x00\x00\x00USEL", 12));
  // Neither 0 nor 1, so each value read below must have been written by the call.
  int found = 7;
  EXPECT_EQ(tts_kx_Lookup_CheckForDataFile(f.Env().Handle(), "synth/v", &found), 0u);
  EXPECT_EQ(found, 1);
  EXPECT_NE(tts_kx_Lookup_CheckForDataFile(f.Env().Handle(), "uselect/v", &found), 0u);
  EXPECT_EQ(found, 0);
  EXPECT_NE(tts_kx_Lookup_CheckForDataFile(f.Env().Handle(), "synth/none", &found), 0u);
  EXPECT_EQ(found, 0);
  const void *t = nullptr;
  // Version 1 of the interface is the one on offer.
  EXPECT_EQ(tts_kx_lookup_GetInterface(2, &t), 0x81002001u);
  ASSERT_EQ(tts_kx_lookup_GetInterface(1, &t), 0u);
  const ILookup *il = static_cast<const ILookup *>(t);
  EXPECT_EQ(il->pfReserved[3], nullptr);
  EXPECT_EQ(il->pfObjOpen, &tts_kx_Lookup_ObjOpen);
  EXPECT_EQ(il->pfCheckForDataFile, &tts_kx_Lookup_CheckForDataFile);
}

TEST(Lookup, OpenFaultSweep) {
  // The font is built before the sweep, so the failures fall on opening and reading, not on the
  // builder.
  const std::string font = kxtools::BuildVfnt(Font("vssq5"));
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::VoiceEnv env(heap);
        // Any nonzero code tells the sweep that this run failed; the environment's own code is not
        // passed on.
        if (env.Open() != 0) return 0x8000000a;
        env.AddVoice("synth/v", font);
        KxLookup *l = nullptr;
        TAMR_ERROR e = tts_kx_Lookup_ObjOpen(env.Handle(), nullptr, "synth/v", &l);
        if (e == 0) {
          TAMR_S16 s[10];
          // A short read is part of the sweep, so failures in decoding are met with the lookup
          // open, and closing it afterwards still has to succeed.
          e = tts_kx_Lookup_GetDecodedData(l, 500, 10, s);
          EXPECT_EQ(tts_kx_Lookup_ObjClose(&l), 0u);
        } else {
          // A failed open must not leave a handle that nobody would close.
          EXPECT_EQ(l, nullptr);
        }
        return e;
      },
      100000, true);
}

// Unit times in tenths of a millisecond come back to the recorded sample
// through the synthesiser's conversion, also late in a long recording at
// the rates whose conversion runs fast (16000 Hz at 16036.36 Hz would put a
// unit at 400 s some 14,500 samples late).
TEST(Lookup, UnitTimesLandOnTheirSamplesLateInALongRecording) {
  // At an hour and 22050 Hz the sample number is about 79 million and the time 36 million tenths,
  // both within 32 signed bits.
  for (unsigned rate : {8000u, 11025u, 16000u, 22050u}) {
    for (uint64_t seconds : {0ull, 1ull, 60ull, 400ull, 3600ull}) {
      for (uint64_t extra : {0ull, 1ull, 7ull, 333ull}) {
        const uint64_t sample = seconds * rate + extra;
        const TAMR_S32 back = tts_kx_TenthOfMsToSamples((TAMR_S32)rate, (TAMR_S32)kxtools::VfntTenths(sample, rate));
        // A tenth of a millisecond spans 1.6 samples at 16000 Hz and 2.205 at 22050 Hz, so not
        // every sample can come back exactly. One sample is allowed at any distance; an error that
        // grows with time is not.
        EXPECT_LE(std::llabs((long long)back - (long long)sample), 1) << rate << " Hz, sample " << sample;
      }
    }
  }
  // One second is 10000 tenths.
  EXPECT_EQ(kxtools::VfntTenths(48000, 48000), 10000u);  // a rate the synthesiser does not convert
}

// The demo's voice font numbers its units as the unit-selection voice
// compiled from the same labels: every unit's successor there starts where
// it ends here, and the last unit of an utterance carries the break flag.
TEST(Lookup, FontUnitsFollowTheUnitSelectionVoicesNumbering) {
  std::ifstream in(std::string(KX_SOURCE_DIR) + "/demo/uselvoice/demo.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kxtools::UselSource source;
  std::string error;
  ASSERT_TRUE(kxtools::ParseUselSource(text, &source, &error)) << error;
  std::vector<int16_t> samples;
  std::vector<UselLabel> labels;
  // The same samples and labels feed both the compiled voice and the font units, so any difference
  // below comes from the numbering.
  kxtools::UselGenerateRecording(source, &samples, &labels);
  kxtools::UselVoiceSpec usel;
  ASSERT_TRUE(kxtools::UselCompileVoice(source, samples, labels, &usel, &error)) << error;
  const std::vector<VfntUnit> units = kxtools::VfntUnitsFromLabels(labels, source.rate);
  // Has to hold before the loop, which uses one index for both tables.
  ASSERT_EQ((int32_t)units.size(), usel.unitCount.value());
  // The record size is derived from the table, so that the test depends only on the first four
  // bytes of each record.
  const size_t record = usel.unit.size() / units.size();
  size_t breaks = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t *p = (const uint8_t *)usel.unit.data() + i * record;
    // The successor is a little-endian signed number, negative where there is none. The top byte
    // is widened to unsigned before the shift, so that setting bit 31 is well defined.
    const int32_t next = (int32_t)(p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24);
    EXPECT_EQ(units[i].brk, next < 0) << i;
    breaks += units[i].brk;
    if (next >= 0) {
      // Both sides are in the font's own time units and must agree exactly, with no gap or
      // overlap.
      EXPECT_EQ(units[(size_t)next].start, units[i].start + units[i].duration) << i;
    }
  }
  // One break for each utterance. The check inside the loop compares two tables and would not
  // notice both lacking the same break.
  EXPECT_EQ(breaks, source.utterances.size());
}

}  // namespace
