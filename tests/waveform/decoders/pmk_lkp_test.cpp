// The pitch-mark lookup "synth_pmk_lkp": bit fields, files built by the
// pitch-mark builder over a broker of in-memory files, shared records, the
// location and decoding of unit records, the record's strings, and the
// refusals of damaged files.
#include "backend/waveform/decoders/pmk_lkp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "backend/waveform/decoders/pmk_bits.h"
#include "platform/objc.h"
#include "tools/pimk_builder.h"
#include "voice_env.h"

namespace {

using kxtools::PimkCoding;
using kxtools::PimkPeriod;
using kxtools::PimkSpec;
using kxtools::PimkUnit;

// 0xB4 is 1011 0100, so its first five bits, 10110, make 22. Signed fields are a sign bit followed
// by a magnitude, not two's complement: 1 and then 011 is -3, where two's complement would give
// -5. A width of 1 leaves no magnitude bits, so the value is 0 although the sign is set. The
// position counts bits and moves on by the width of each read.
TEST(PmkBits, FieldsReadMostSignificantBitFirst) {
  const uint8_t b4[] = {0xB4, 0x00};
  uint64_t pos = 0;
  EXPECT_EQ(tts_kx_unpackU32(b4, &pos, 5), 22u);
  EXPECT_EQ(pos, 5u);
  EXPECT_EQ(tts_kx_unpackU32(b4, &pos, 0), 0u) << "width 0 reads nothing";
  EXPECT_EQ(pos, 5u);
  const uint8_t minus3[] = {0xB0};  // 1, 0, 1, 1
  pos = 0;
  EXPECT_EQ(tts_kx_unpackS32(minus3, &pos, 4), -3);
  EXPECT_EQ(pos, 4u);
  pos = 0;
  EXPECT_EQ(tts_kx_unpackS32(minus3, &pos, 1), 0) << "a bare sign";
  EXPECT_EQ(pos, 1u);
  // Across byte boundaries, at every width, both forms.
  struct Row {
    uint32_t width;
    uint32_t u;
    int32_t s;
  };
  // Apart from the first row, the signed values are the largest magnitudes their widths can hold,
  // 2^(width-1) - 1: 3 in 3 bits, 255 in 9, 2147483647 in 32. The widths add up to 116 bits,
  // written once unsigned and once signed, so the fields take 232 bits of the 512 in the buffer.
  const Row rows[] = {{1, 1, 0},           {3, 5, -3},          {7, 100, 63},           {9, 300, -255},
                      {16, 0xbeef, -32767}, {17, 0x1abcd, 65535}, {31, 0x7fffffff, -1073741823},
                      {32, 0xfedcba98, 2147483647}};
  std::vector<uint8_t> bytes(64, 0);
  // Starting at bit 3 keeps the fields off byte boundaries, so even the 16 and 32 bit ones
  // straddle bytes. The reading loop must start at the same bit and keep the same order, because
  // nothing in the bytes marks where a field begins.
  uint64_t at = 3;
  for (const Row &r : rows) {
    tts_kx_packU32(bytes.data(), &at, r.width, r.u);
    tts_kx_packS32(bytes.data(), &at, r.width, r.s);
  }
  at = 3;
  for (const Row &r : rows) {
    EXPECT_EQ(tts_kx_unpackU32(bytes.data(), &at, r.width), r.u) << r.width;
    EXPECT_EQ(tts_kx_unpackS32(bytes.data(), &at, r.width), r.s) << r.width;
  }
  uint64_t end = 3;
  // Packing and unpacking share the one rule that a field moves the position by exactly its width,
  // which gives 3 + 2 * 116 = 235 here.
  for (const Row &r : rows) end += 2 * r.width;
  EXPECT_EQ(at, end);
}

// A broker, registry, parameters and log over in-memory files.
class Files {
 public:
  // env_ is built over heap_, so heap_ must stay declared first: members are constructed in
  // declaration order and destroyed in reverse, which lets the environment go while its heap still
  // exists.
  Files() : env_(heap_) { EXPECT_EQ(env_.Open(), 0u); }
  void Add(const std::string &name, const std::string &bytes) { env_.AddVoice(name, bytes); }
  void Add(const std::string &name, const PimkSpec &spec) { Add(name, kxtools::BuildPimk(spec)); }
  TAMR_ERROR Open(const std::string &name, KxPmkLookup **l) {
    return tts_kx_Pmk_Lookup_ObjOpen(env_.Handle(), nullptr, name.c_str(), l);
  }
  kxtest::VoiceEnv &Env() { return env_; }
  // Looks for a fragment of a message, so a case need not repeat the whole text. Messages of other
  // modules do not count.
  bool Logged(const std::string &text) const {
    for (const auto &t : env_.log.Texts())
      if (t.module == "PMK_LOOKUP" && t.text.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  kxtest::TestHeap heap_;
  kxtest::VoiceEnv env_;
};

// Closes on scope exit.
struct Opened {
  // Declare an Opened after its Files, so that it is destroyed first and closes the record while
  // the registry and broker still exist. A holder left null by a failed open is closed too, which
  // the lookup accepts with 0.
  KxPmkLookup *l = nullptr;
  ~Opened() { EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&l), 0u); }
};

// Gives all periods of the unit one type. An empty length list yields a unit that still has a
// first position and a nominal length; a unit without any record needs noRecord set as well.
PimkUnit Unit(int32_t first, int32_t nominal, std::vector<int32_t> lengths, uint32_t type = 1) {
  PimkUnit u;
  u.first = first;
  u.nominal = nominal;
  for (int32_t l : lengths) u.periods.push_back(PimkPeriod{l, type});
  return u;
}

// Fills the result with 0x5a so that a zero expected by a test must have been written by the
// decoder. It lives on the heap because its arrays take at least 10,000 entries each.
std::unique_ptr<PeriInfo> Info() {
  auto p = std::make_unique<PeriInfo>();
  std::memset(p.get(), 0x5a, sizeof(PeriInfo));
  return p;
}

// The decoded periods in the builder's terms.
PimkUnit Decoded(const PeriInfo &i) {
  PimkUnit u;
  // Read even when there are no periods: a record without periods still carries its first
  // position, and ExpectSame compares it.
  u.first = i.as16Pos[0];
  u.nominal = i.s16NomLen;
  // The periods are taken from the Beg count alone, so ExpectSame checks separately that the Nom
  // and End counts are zero.
  for (int k = 0; k < i.s16BegCnt; ++k) u.periods.push_back(PimkPeriod{i.as16Len[k], (uint32_t)i.as16Type[k]});
  return u;
}

// Compares a decoded unit with the one the file was built from. Positions are not part of the
// built unit, so they are recomputed as running sums: first -20 with lengths 0, 50, 47 must give
// positions -20, -20 and 30.
void ExpectSame(const PimkUnit &want, const PeriInfo &got, const std::string &what) {
  EXPECT_EQ(got.s16NomCnt, 0) << what;
  EXPECT_EQ(got.s16EndCnt, 0) << what;
  // Both conditions are needed. A unit may have no periods and still have a record, and then its
  // first position and nominal length must come back; with no record there is nothing to bring
  // back and zeros are expected.
  if (want.periods.empty() && want.noRecord) {
    EXPECT_EQ(got.s16NomLen, 0) << what;
    EXPECT_EQ(got.s16BegCnt, 0) << what;
    return;
  }
  const PimkUnit g = Decoded(got);
  EXPECT_EQ(g.first, want.first) << what;
  EXPECT_EQ(g.nominal, want.nominal) << what;
  // Must be fatal, since the loop below indexes the decoded periods by the wanted count. It leaves
  // this helper alone; the calling test goes on.
  ASSERT_EQ(g.periods.size(), want.periods.size()) << what;
  int32_t pos = want.first;
  for (size_t k = 0; k < want.periods.size(); ++k) {
    EXPECT_EQ(g.periods[k].length, want.periods[k].length) << what << " period " << k;
    EXPECT_EQ(g.periods[k].type, want.periods[k].type) << what << " period " << k;
    EXPECT_EQ(got.as16Pos[k], pos) << what << " period " << k;
    pos += want.periods[k].length;
  }
}

TEST(PmkLookup, TwoUsersShareOneRecordUntilTheLastCloses) {
  Files f;
  PimkSpec spec;
  spec.units = {Unit(-50, 300, {100, 100, 100, 100})};
  f.Add("synth/v/pmk", spec);
  KxPmkLookup *a = nullptr, *b = nullptr;
  ASSERT_EQ(f.Open("synth/v/pmk", &a), 0u);
  ASSERT_EQ(f.Open("synth/v/pmk", &b), 0u);
  KxObjc *registry = f.Env().Registry();
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(registry, "synth/v/pmk", &entry), 0u);
  // Two opens and the GetObject call just above make three references to one shared entry.
  EXPECT_EQ(entry->u16RefCount, 3u);
  // The test's own reference has to go before the two closes. Were it kept, the record would stay
  // registered after the last user and the lookup for KX_OBJC_ERR_NOT_FOUND below would find it.
  ASSERT_EQ(tts_kx_objc_ReleaseObject(registry, "synth/v/pmk"), 0u);
  EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&a), 0u);
  EXPECT_EQ(a, nullptr);
  auto info = Info();
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(b, 0, info.get()), 0u) << "the record outlives the first user";
  ExpectSame(spec.units[0], *info, "shared");
  EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&b), 0u);
  EXPECT_EQ(tts_kx_objc_GetObject(registry, "synth/v/pmk", &entry), KX_OBJC_ERR_NOT_FOUND) << "freed with the last";
  EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&b), 0u) << "closing a null holder is harmless";
  EXPECT_EQ(f.Env().files.OpenWindows(), 0);
}

// Random units survive the builder and the reader in every coding: with
// and without deltas, one or several units a block, format 1,0,0 with its
// fields A and B or without.
TEST(PmkLookup, UnitsReadBackAsBuilt) {
  // A fixed seed makes the same units on every run, so a failing unit number can be looked at
  // again.
  std::mt19937 rng(4242);
  SCOPED_TRACE("seed 4242");
  std::vector<PimkUnit> units;
  for (int u = 0; u < 23; ++u) {
    PimkUnit unit;
    unit.first = -(int32_t)(rng() % 400);
    unit.nominal = 100 + (int32_t)(rng() % 2000);
    unit.fieldA = rng() % 30, unit.fieldB = rng() % 7;
    int32_t length = 60 + (int32_t)(rng() % 200);
    // Units 3, 10 and 17 get no periods. Of these, 3 and 17 are odd and get no record either,
    // while 10 keeps a record with a first position and a nominal length but no periods, so both
    // empty forms are read back.
    const size_t n = u % 7 == 3 ? 0 : 1 + rng() % 40;
    for (size_t k = 0; k < n; ++k) {
      // Picks 0 and 3 leave the length as it was, so about half of the periods repeat the one
      // before. That mixes repeats, small changes of -10 to 10 and jumps within one unit.
      const unsigned pick = rng() % 4;
      if (pick == 1) length += (int32_t)(rng() % 21) - 10;  // a delta
      if (pick == 2) length = 16 + (int32_t)(rng() % 900);  // a jump
      unit.periods.push_back(PimkPeriod{length, rng() % 5 == 0 ? 0u : 1u});
    }
    unit.noRecord = n == 0 && u % 2 == 1;
    units.push_back(unit);
  }
  // The 23 units do not divide evenly into blocks of 4, 5 or 7, so those files end in a partly
  // filled block: 23 = 5 * 4 + 3. One unit a block and all 23 in a single block are the two
  // extremes.
  const struct {
    std::array<uint8_t, 3> format;
    uint32_t perBlock, delta;
  } codings[] = {{{0, 0, 0}, 4, 5}, {{0, 0, 0}, 1, 0}, {{1, 0, 0}, 5, 3}, {{1, 0, 1}, 23, 6}, {{3, 2, 1}, 7, 2}};
  for (const auto &c : codings) {
    const std::string what = "format " + std::to_string(c.format[0]) + std::to_string(c.format[1]) +
                             std::to_string(c.format[2]) + " block " + std::to_string(c.perBlock) + " delta " +
                             std::to_string(c.delta);
    PimkSpec spec;
    spec.format = c.format;
    spec.units = units;
    // The last argument is true for format 1,0,0 alone, which carries the fields A and B.
    // ExpectSame does not compare them, but a reader that misjudged their widths would get the
    // fields after them wrong.
    spec.coding = kxtools::PimkFitCoding(units, c.perBlock, c.delta, c.format == std::array<uint8_t, 3>{1, 0, 0});
    Files f;
    f.Add("p", spec);
    Opened o;
    ASSERT_EQ(f.Open("p", &o.l), 0u) << what;
    // One result is reused for all units of a coding, so a unit without a record is decoded over
    // the values of the unit before it and must overwrite the counts itself.
    auto info = Info();
    for (TAMR_U32 u = 0; u < units.size(); ++u) {
      ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, u, info.get()), 0u) << what;
      ExpectSame(units[u], *info, what + " unit " + std::to_string(u));
    }
    // Past the count: no periods.
    ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, (TAMR_U32)units.size(), info.get()), 0u);
    // Asking past the last unit is a success with an empty result, not an error. The result still
    // held the last unit's periods, so these zeros were written by the call.
    EXPECT_EQ(info->s16BegCnt, 0);
    EXPECT_EQ(info->s16NomLen, 0);
    EXPECT_EQ(info->as16Pos[0], 0);
    EXPECT_EQ(f.Env().files.OpenWindows(), 0) << "every record window released";
  }
}

// The reader's own table: records and offset tables that a builder would
// not write.
TEST(PmkLookup, RecordsAndTheirLocation) {
  // Coding: 2 units a block, first position 8 bits bias -128, nominal 8
  // bits, absolute 8 bits bias 10, delta 4 bits, type 1, run 3, offsets 8.
  PimkCoding c;
  c.unitsPerBlock = 2;
  // A stored code is unsigned and the bias is added on reading, so 8 bits with a bias of -128
  // cover -128 to 127: the first position -20 is stored as 108. In the same way an absolute length
  // of 50 with bias 10 is stored as 40.
  c.widthFirst = 8, c.biasFirst = (uint32_t)-128;
  c.widthNominal = 8, c.biasNominal = 0;
  c.widthAbs = 8, c.biasAbs = 10;
  c.widthDelta = 4, c.widthType = 1, c.widthRun = 3;
  c.widthBlock = 8, c.widthUnit = 8;
  PimkSpec spec;
  spec.coding = c;
  // Unit 0: a first length code 0 repeats "the length before the first
  // period", 0; then an absolute 50 and a delta of -3.
  spec.units.push_back(Unit(-20, 100, {0, 50, 47}));
  // Unit 1 has the same end offset as unit 0: no periods.
  PimkUnit empty;
  empty.noRecord = true;
  spec.units.push_back(empty);
  // Unit 2 opens block 1 at offset 0 whatever the entry before it holds.
  spec.units.push_back(Unit(5, 60, {30, 30, 31}, 0));
  // The second unit of a block starts where the first one ends. Unit 2 needs 37 bits, or 5 bytes,
  // so this record takes bytes 5 to 8 of its block: 8 + 8 + 4 + (2 + 8) = 30 bits, rounded up to 4
  // bytes.
  spec.units.push_back(Unit(0, 40, {40}));
  Files f;
  f.Add("p", spec);
  Opened o;
  ASSERT_EQ(f.Open("p", &o.l), 0u);
  auto info = Info();
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 0, info.get()), 0u);
  ExpectSame(spec.units[0], *info, "unit 0");
  // The repeat code is one bit: 8 + 8 bits of fields, 3 + 1 of run header,
  // 1 + (2 + 8) + (2 + 4) of codes: 37 bits, 5 bytes.
  EXPECT_EQ(kxtools::PimkUnitRecord(c, spec.units[0], false).size(), 5u);
  // Success again, although the unit has no bytes: its start and end offsets are both 5, and an
  // empty span means no periods.
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 1, info.get()), 0u);
  EXPECT_EQ(info->s16NomLen, 0);
  EXPECT_EQ(info->s16BegCnt + info->s16NomCnt + info->s16EndCnt, 0);
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 2, info.get()), 0u);
  ExpectSame(spec.units[2], *info, "unit 2");
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 3, info.get()), 0u);
  ExpectSame(spec.units[3], *info, "unit 3");

  // Damaged offsets and records, one change each.
  struct Case {
    const char *what;
    // Each edit works on a fresh copy of the good spec, so the cases cannot affect one another and
    // every refusal has a single cause.
    void (*edit)(PimkSpec &);
    TAMR_U32 unit;
    TAMR_ERROR code;
  };
  // With two units a block, unit 3 lies in block 1, so a block table of one entry is too short for
  // it. In the unit table, ends 4 and 2 make unit 3 run from 4 back to 2, and 0x30 puts its end at
  // byte 48 of the block, beyond the three records' 14 bytes. One raw byte cannot hold the 16 bits
  // of first position and nominal length.
  const Case cases[] = {
      {"unit entry past its table", [](PimkSpec &s) { s.replace = {{"PMUO", std::string("\x05\x05", 2)}}; }, 2,
       0x81002004},
      {"block entry past its table", [](PimkSpec &s) { s.replace = {{"PMBO", std::string("\x00", 1)}}; }, 3,
       0x81002004},
      {"end before start", [](PimkSpec &s) { s.replace = {{"PMUO", std::string("\x05\x05\x04\x02", 4)}}; }, 3,
       0x81002004},
      {"record past the period data",
       [](PimkSpec &s) { s.replace = {{"PMUO", std::string("\x05\x05\x04\x30", 4)}}; }, 3, 0x81002004},
      {"no period data", [](PimkSpec &s) { s.order = {"PMKH", "PMPP", "PMBO", "PMUO"}; }, 0, 0x81002004},
      {"record shorter than its fields", [](PimkSpec &s) { s.units[3].raw = std::string("\x80", 1); }, 3,
       0x81002004},
  };
  for (const Case &k : cases) {
    PimkSpec s = spec;
    k.edit(s);
    Files g;
    g.Add("p", s);
    Opened d;
    // Opening has to succeed here. Offsets and records are checked when a unit is asked for, so
    // the damage shows at the next call and not at this one.
    ASSERT_EQ(g.Open("p", &d.l), 0u) << k.what;
    EXPECT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(d.l, k.unit, info.get()), k.code) << k.what;
    EXPECT_EQ(g.Env().files.OpenWindows(), 0) << k.what;
  }
}

TEST(PmkLookup, LengthCodesThatRunPastTheRecordEndIt) {
  PimkCoding c;
  c.unitsPerBlock = 1;
  // A delta width of 0 means the coding has no deltas, and an absolute length then needs one
  // leading bit instead of two. That is why a single 1 stands before the 8 bit length in the
  // record packed below.
  c.widthFirst = 8, c.widthNominal = 8, c.widthAbs = 8, c.widthDelta = 0, c.widthType = 1, c.widthRun = 8;
  c.widthBlock = 8, c.widthUnit = 8;
  PimkSpec spec;
  spec.coding = c;
  // A run of 200 periods whose codes the record holds only 3 of.
  std::vector<uint8_t> bytes(5, 0);
  uint64_t pos = 0;
  // In order: first position 0, nominal length 90, a run of 200, type 1, then the code for an
  // absolute length and the length 30. That is 8 + 8 + 8 + 1 + 1 + 8 = 34 bits of the 40, and the
  // 6 left are zeros from the buffer.
  for (auto [w, v] : std::vector<std::pair<uint32_t, uint32_t>>{{8, 0}, {8, 90}, {8, 200}, {1, 1}, {1, 1}, {8, 30}})
    tts_kx_packU32(bytes.data(), &pos, w, v);
  PimkUnit raw;
  raw.raw = std::string(bytes.begin(), bytes.end());
  spec.units = {raw};
  Files f;
  f.Add("p", spec);
  Opened o;
  ASSERT_EQ(f.Open("p", &o.l), 0u);
  auto info = Info();
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 0, info.get()), 0u);
  // 30, then repeats in the 6 zero bits left.
  ASSERT_EQ(info->s16BegCnt, 7);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(info->as16Len[k], 30);
  EXPECT_EQ(info->as16Type[6], 1);
  EXPECT_EQ(info->as16Pos[6], 180);
}

// The two odd lengths sit on either side of the limit. Index 9999 is the last period kept and must
// show its 3, while the 99 at index 10000 is dropped. The call still returns 0, so a caller gets
// no error for a shortened unit.
TEST(PmkLookup, DecodingStopsAtTenThousandPeriods) {
  PimkSpec spec;
  PimkUnit u = Unit(-100, 20000, {});
  u.periods.assign(10500, PimkPeriod{2, 1});
  u.periods[9999].length = 3;
  u.periods[10000].length = 99;
  spec.units = {u, Unit(0, 100, {50, 50})};
  Files f;
  f.Add("p", spec);
  Opened o;
  ASSERT_EQ(f.Open("p", &o.l), 0u);
  auto info = Info();
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 0, info.get()), 0u);
  EXPECT_EQ(info->s16BegCnt, 10000);
  EXPECT_EQ(info->as16Len[9999], 3);
  // The 9999 periods before this one are 2 long each, so it starts at -100 + 19998 = 19898.
  EXPECT_EQ(info->as16Pos[9999], -100 + 2 * 9999);
  // The unit after the overlong one is located through the offset tables, so cutting the first
  // short must not shift where the second is read.
  ASSERT_EQ(tts_kx_Pmk_Lookup_UnitPeriInfo(o.l, 1, info.get()), 0u);
  ExpectSame(spec.units[1], *info, "the next unit");
}

TEST(PmkLookup, StringsOfTheFile) {
  Files f;
  PimkSpec spec;
  spec.units = {Unit(0, 100, {50, 50})};
  spec.fingerprint = "fp-0123";
  spec.preamble = "made by a test";
  // 65535 would come back as -1 if the values were read as signed 16 bit numbers.
  spec.deciles = std::array<uint16_t, 9>{1, 2, 3, 4, 5, 6, 7, 8, 65535};
  f.Add("with", spec);
  spec.fingerprint.reset();
  spec.preamble.reset();
  spec.deciles.reset();
  f.Add("without", spec);
  {
    // The inner scope closes the first record before the second file is opened.
    Opened o;
    ASSERT_EQ(f.Open("with", &o.l), 0u);
    const char *s = nullptr;
    EXPECT_EQ(tts_kx_Pmk_Lookup_Fingerprint(o.l, &s), 0u);
    EXPECT_STREQ(s, "fp-0123");
    EXPECT_EQ(tts_kx_Pmk_Lookup_Preamble(o.l, &s), 0u);
    EXPECT_STREQ(s, "made by a test");
    const TAMR_U16 *d = nullptr;
    EXPECT_EQ(tts_kx_Pmk_Lookup_Deciles(o.l, &d), 0u);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[8], 65535);
  }
  Opened o;
  ASSERT_EQ(f.Open("without", &o.l), 0u);
  // The pointers start out non-null so that the null results below must have been written. A
  // missing fingerprint is an error, whereas a missing preamble or missing deciles give success
  // with a null pointer, so callers must test the pointer and not just the code.
  const char *s = "x";
  EXPECT_EQ(tts_kx_Pmk_Lookup_Fingerprint(o.l, &s), 0x81002001u);
  EXPECT_EQ(s, nullptr);
  s = "x";
  EXPECT_EQ(tts_kx_Pmk_Lookup_Preamble(o.l, &s), 0u);
  EXPECT_EQ(s, nullptr);
  const TAMR_U16 *d = reinterpret_cast<const TAMR_U16 *>(1);
  EXPECT_EQ(tts_kx_Pmk_Lookup_Deciles(o.l, &d), 0u);
  EXPECT_EQ(d, nullptr);
}

TEST(PmkLookup, OpenRefusals) {
  PimkSpec good;
  good.units = {Unit(0, 100, {50, 50})};
  good.fingerprint = "fp";
  struct Case {
    const char *what;
    void (*edit)(PimkSpec &);
    TAMR_ERROR code;  // 0: any failure
    const char *logged;
  };
  // Chunk order matters: PMPP can be read only after a valid PMKH. A header whose first format
  // byte is above 3 therefore ends in the same message as a header that comes too late. The last
  // two rows pin neither a code nor a message, just that the open fails.
  const Case cases[] = {
      {"no PMPP", [](PimkSpec &s) { s.order = {"PMKH", "PMKF", "PMBO", "PMUO", "PMUD"}; }, 0x81002019, "no PMPP"},
      {"PMPP before PMKH", [](PimkSpec &s) { s.order = {"PMPP", "PMKH", "PMBO", "PMUO", "PMUD"}; }, 0x81002019,
       "PMPP without a header"},
      {"first format byte above 3", [](PimkSpec &s) { s.format = {4, 0, 0}; }, 0x81002019, "PMPP without"},
      {"short PMKH", [](PimkSpec &s) { s.replace = {{"PMKH", std::string("\0\0\0\1\0\0", 6)}}; }, 0x81002004,
       "short PMKH"},
      {"short PMPP", [](PimkSpec &s) { s.replace = {{"PMPP", std::string(44, '\1')}}; }, 0x81002004, "short PMPP"},
      {"short PMPP of format 1,0,0",
       [](PimkSpec &s) {
         s.format = {1, 0, 0};
         // 60 bytes are still too few for the PMPP of this format, although the case above already
         // fails with 44 in the default one.
         s.replace = {{"PMPP", std::string(60, '\1')}};
       },
       0x81002004, "short PMPP"},
      {"no units per block", [](PimkSpec &s) { s.coding = kxtools::PimkFitCoding(s.units, 0, 0); }, 0x81002004,
       "no units per block"},
      {"field wider than 32 bits",
       [](PimkSpec &s) {
         // Starts from a coding that fits the units, so the width of 33 set next is the one thing
         // wrong. 32 is the widest field the bit reader is tested with.
         PimkCoding c = kxtools::PimkFitCoding(s.units, 1, 0);
         c.widthType = 33;
         s.coding = c;
       },
       0x81002004, "wider than 32"},
      {"short PMFD", [](PimkSpec &s) { s.extra = {{"PMFD", std::string(17, '\1')}}; }, 0x81002004, "short PMFD"},
      {"fingerprint without its end", [](PimkSpec &s) { s.replace = {{"PMKF", "open"}}; }, 0, nullptr},
      {"newer version", [](PimkSpec &s) { s.version = "6.3.3"; }, 0, nullptr},
  };
  for (const Case &c : cases) {
    PimkSpec spec = good;
    c.edit(spec);
    Files f;
    f.Add("synth/v/pmk", spec);
    // A non-null start value shows that a failed open clears the caller's pointer.
    KxPmkLookup *l = reinterpret_cast<KxPmkLookup *>(1);
    const TAMR_ERROR e = f.Open("synth/v/pmk", &l);
    if (c.code != 0) {
      EXPECT_EQ(e, c.code) << c.what;
    } else {
      EXPECT_NE(e, 0u) << c.what;
    }
    EXPECT_EQ(l, nullptr) << c.what;
    if (c.logged != nullptr) {
      EXPECT_TRUE(f.Logged(c.logged)) << c.what;
    }
    KxObjcEntry *entry = nullptr;
    // A refused file must leave no entry behind, or the next open of the same name would find a
    // half-built record.
    EXPECT_EQ(tts_kx_objc_GetObject(f.Env().Registry(), "synth/v/pmk", &entry), KX_OBJC_ERR_NOT_FOUND) << c.what;
    EXPECT_EQ(f.Env().files.OpenWindows(), 0) << c.what;
  }
  Files f;
  KxPmkLookup *l = nullptr;
  // The limit is on the characters of the name: 256 is refused for its length, while 255 passes
  // that check and fails later with another code, as no such file was added.
  EXPECT_EQ(f.Open(std::string(256, 'n'), &l), 0x81002009u);
  EXPECT_NE(f.Open(std::string(255, 'n'), &l), 0x81002009u) << "255 characters are a name (of no file)";
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(tts_kx_Pmk_Lookup_ObjOpen(f.Env().Handle(), nullptr, "x", nullptr), 0x81002006u);
  // A name the registry holds for a record of another kind.
  KxObjcObject other{KX_OBJC_KIND_INTERFACE, nullptr, KX_HSAFE{&f, 1234}, 0};
  ASSERT_EQ(tts_kx_objc_RegisterObject(f.Env().Registry(), "taken", &other), 0u);
  EXPECT_EQ(f.Open("taken", &l), 0x81002008u);
  KxObjcEntry *entry = nullptr;
  ASSERT_EQ(tts_kx_objc_GetObject(f.Env().Registry(), "taken", &entry), 0u);
  // Registering counts as no reference, so this 1 is the test's own GetObject. A refused open that
  // forgot to give its reference back would make it 2.
  EXPECT_EQ(entry->u16RefCount, 1u) << "no reference kept";
  // The reference is released first and the entry unregistered after it. Both happen before the
  // local object that was registered goes out of scope, which is earlier than the registry in f.
  ASSERT_EQ(tts_kx_objc_ReleaseObject(f.Env().Registry(), "taken"), 0u);
  ASSERT_EQ(tts_kx_objc_UnregisterObject(f.Env().Registry(), "taken"), 0u);
  // Chunks of other ids are skipped.
  PimkSpec extra = good;
  extra.extra = {{"ZZZZ", "zz"}};
  f.Add("extra", extra);
  Opened o;
  EXPECT_EQ(f.Open("extra", &o.l), 0u);
}

TEST(PmkLookup, TheInterface) {
  const void *t = nullptr;
  // Versions 0 and 1 are served; 2 is the first one refused, and the refusal also clears the
  // output pointer.
  EXPECT_EQ(tts_kx_pmk_lookup_GetInterface(2, &t), 0x81002001u);
  EXPECT_EQ(t, nullptr);
  ASSERT_EQ(tts_kx_pmk_lookup_GetInterface(0, &t), 0u);
  ASSERT_EQ(tts_kx_pmk_lookup_GetInterface(1, &t), 0u);
  const IPmkLookup *il = static_cast<const IPmkLookup *>(t);
  for (auto slot : il->pfReserved) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(il->pfObjOpen, &tts_kx_Pmk_Lookup_ObjOpen);
  EXPECT_EQ(il->pfObjClose, &tts_kx_Pmk_Lookup_ObjClose);
}

TEST(PmkLookup, OpenFaultSweep) {
  PimkSpec spec;
  spec.units = {Unit(-30, 100, {40, 40, 40, 40}), Unit(0, 80, {40, 40})};
  spec.fingerprint = "fp";
  spec.preamble = "p";
  spec.deciles = std::array<uint16_t, 9>{};
  const std::string file = kxtools::BuildPimk(spec);
  // The lambda is one whole life of a lookup on the heap it is given: environment, open, one
  // decode, close. It returns the first error it meets, and the file's bytes are built once
  // outside it.
  kxtest::FaultSweep(
      [&](kxtest::TestHeap &heap) -> TAMR_ERROR {
        kxtest::VoiceEnv env(heap);
        if (env.Open() != 0) return 0x8000000a;
        env.AddVoice("synth/v/pmk", file);
        KxPmkLookup *l = nullptr;
        TAMR_ERROR e = tts_kx_Pmk_Lookup_ObjOpen(env.Handle(), nullptr, "synth/v/pmk", &l);
        if (e == 0) {
          auto info = std::make_unique<PeriInfo>();
          e = tts_kx_Pmk_Lookup_UnitPeriInfo(l, 0, info.get());
          // The close runs even when decoding failed and must itself succeed. Its result is
          // checked apart, so e still carries the decoding error out.
          EXPECT_EQ(tts_kx_Pmk_Lookup_ObjClose(&l), 0u);
        } else {
          EXPECT_EQ(l, nullptr);
        }
        return e;
      },
      100000, true);
}

// Marks of the tone-and-noise recordings: every voiced mark at an upward
// zero crossing of its tone, unvoiced phones on a fixed grid.
TEST(PimkBuilder, MarksOfToneRecordings) {
  kxtools::UselSource source;
  source.rate = 16000;
  kxtools::UselPhoneDef a, s, pause;
  // 16000 / 160 gives periods of 100 samples at the start of the tone.
  a.phone = 'a', a.f0 = 160, a.ms = 100;
  s.phone = 's', s.ms = 30;
  pause.phone = '#', pause.ms = 20;
  source.phones = {a, s, pause};
  source.utterances = {{'#', 'a', 's', 'a', '#'}};
  std::vector<int16_t> rec;
  std::vector<kxtools::UselLabel> labels;
  kxtools::UselGenerateRecording(source, &rec, &labels);
  const auto marks = kxtools::PimkMarksOfTones(source, labels, 80);
  ASSERT_FALSE(marks.empty());
  size_t voiced = 0;
  // Stops one short of the end because each step also looks at the following mark, for the order
  // and for the period.
  for (size_t k = 0; k + 1 < marks.size(); ++k) {
    ASSERT_LT(marks[k].position, marks[k + 1].position);
    const kxtools::UselLabel *in = nullptr;
    for (const auto &l : labels)
      if (marks[k].position >= l.start && marks[k].position < l.end) in = &l;
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(marks[k].type, in->phone == 'a' ? 1u : 0u) << k;
    if (in->phone != 'a') continue;
    ++voiced;
    // Away from the phone's 5 ms fades: periods of 100 samples growing as
    // the tone falls by 8%, and a rising crossing at every mark.
    const uint32_t m = marks[k].position;
    // 80 samples are the 5 ms fade at 16000 Hz. Skipping marks this close to either edge also
    // keeps the neighbours m - 1 and m + 1 inside the phone.
    if (m == in->start || m < in->start + 80 || m + 80 > in->end) continue;
    const uint32_t period = marks[k + 1].position - m;
    // A fall of 8% takes the tone from 160 Hz to 147.2 Hz, so a period grows from 100 to about
    // 108.7 samples. The bounds allow about one sample of rounding on each side.
    EXPECT_GE(period, 99u) << k;
    EXPECT_LE(period, 110u) << k;
    EXPECT_LT(rec[m - 1], rec[m + 1]) << k;
    EXPECT_LT(std::abs(rec[m]), 1000) << k;
  }
  // Each of the two voiced phones has 1600 samples at 100 to 109 a period, about 15 marks, so some
  // 30 in all.
  EXPECT_GT(voiced, 25u);
}

TEST(PimkBuilder, UnitsFromMarks) {
  // Marks every 10 samples from 0 to 90, the last period to sample 100.
  std::vector<kxtools::PimkMark> marks;
  for (uint32_t p = 0; p < 100; p += 10) marks.push_back(kxtools::PimkMark{p, p < 50 ? 1u : 0u});
  // Each pair is a unit's start and length, and the final 2 is the number of marks of context on
  // either side. Samples 35 to 54 hold the marks 40 and 50, for example, and 81 to 85 hold none.
  const auto units = kxtools::PimkUnitsFromMarks(marks, 100, {{35, 20}, {5, 10}, {81, 5}, {90, 10}}, 2);
  ASSERT_EQ(units.size(), 4u);
  // Marks 40 and 50 inside, two either side: 20 ... 70.
  EXPECT_EQ(units[0].first, 20 - 35);
  EXPECT_EQ(units[0].nominal, 20);
  ASSERT_EQ(units[0].periods.size(), 6u);
  EXPECT_EQ(units[0].periods[0].type, 1u);
  EXPECT_EQ(units[0].periods[5].type, 0u);
  // Context cut at the recording's start.
  EXPECT_EQ(units[1].first, -5);
  // Mark 10 is the one inside samples 5 to 14. Before it there is just mark 0 instead of two, and
  // after it come 20 and 30, which makes four periods.
  EXPECT_EQ(units[1].periods.size(), 4u);
  // No mark inside: no record.
  EXPECT_TRUE(units[2].noRecord);
  // The last period runs to the recording's end.
  ASSERT_FALSE(units[3].noRecord);
  EXPECT_EQ(units[3].periods.back().length, 100 - 90);
}

}  // namespace
